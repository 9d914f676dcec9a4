/*
 * Supplies menu texts in French or English from two constant tables. A language code becomes a
 * Language through language_from_code, and that value selects the column in both lookups.
 * label_for finds the application's own labels by string key, while native_item_label finds the
 * editing items by enum value. Nothing here changes at run time, so the functions need no set-up
 * and can be called in any order. The lookups differ on a miss: label_for hands back the key,
 * native_item_label an empty string.
 */
#include "menu/label_table.h"

#include <algorithm>
#include <iterator>

namespace ulvetra::menu {
namespace {

// The fields are filled by position, French before English, and swapping the two texts in a row
// still compiles. A row that leaves out its last text compiles as well, with an empty English
// label that label_for would return as it is, because its fallback covers a missing row and not a
// missing text. The views point at string literals, which live as long as the program.
struct LabelRow {
  std::string_view key;
  std::string_view french;
  std::string_view english;
};

// The search takes the first row whose key matches, so a key has to be unique: a second row with
// the same key would compile and never be used. Apart from that the order of the rows has no
// effect. Texts may repeat, and rows should not be merged because one language agrees: "save_as"
// and "save_workflow_as" are both "Save as..." in English but "Enregistrer sous..." and
// "Sauvegarder sous..." in French. Likewise "menu_crm" is "CRM" while "crm" is "CRM list".
constexpr LabelRow kLabels[] = {
    {"menu_file", "Fichier", "File"},
    {"menu_quellix", "Quellix", "Quellix"},
    {"menu_edit", "Édition", "Edit"},
    {"menu_view", "Affichage", "View"},
    {"menu_analysis", "Analyse", "Analysis"},
    {"menu_tools", "Outils", "Tools"},
    {"menu_plugins", "Plugins", "Plugins"},
    {"menu_data", "Données", "Data"},
    {"menu_standards", "Standards", "Standards"},
    {"menu_elements", "Éléments", "Elements"},
    {"menu_crm", "CRM", "CRM"},
    {"menu_user", "Utilisateur", "User"},
    {"menu_protection", "Protection", "Protection"},
    {"menu_ulvt_certs", "Certificats", "Certificates"},
    {"menu_help", "Aide", "Help"},
    {"new_project", "Nouveau projet", "New project"},
    {"open", "Ouvrir...", "Open..."},
    {"manage_projects", "Gérer les projets...", "Manage projects..."},
    {"close_project", "Fermer le projet", "Close project"},
    {"save", "Enregistrer", "Save"},
    {"save_as", "Enregistrer sous...", "Save as..."},
    {"import_data", "Importer données", "Import data"},
    {"export_results", "Exporter résultats...", "Export results..."},
    {"export_project", "Exporter projet (.uvp)...", "Export project (.uvp)..."},
    {"quit", "Quitter", "Quit"},
    {"from_csv", "Depuis CSV", "From CSV"},
    {"from_excel", "Depuis Excel", "From Excel"},
    {"from_instrument", "Depuis instrument", "From instrument"},
    {"from_database", "Depuis base de données", "From database"},
    {"ulvetra_quellix", "Ulvetra Quellix", "Ulvetra Quellix"},
    {"new_workflow", "Nouveau workflow", "New workflow"},
    {"workflow_templates", "Templates de workflow", "Workflow templates"},
    {"save_workflow", "Sauvegarder le workflow", "Save workflow"},
    {"save_workflow_as", "Sauvegarder sous...", "Save as..."},
    {"save_project", "Sauvegarder le projet...", "Save project..."},
    {"load_workflow", "Charger un workflow", "Load workflow"},
    {"load_project", "Charger un projet...", "Load project..."},
    {"duplicate_tab", "Dupliquer l'onglet actif", "Duplicate active tab"},
    {"import_ulvetra", "Importer (.ulvetra)...", "Import (.ulvetra)..."},
    {"run_workflow", "Exécuter workflow", "Run workflow"},
    {"validate_workflow", "Valider workflow", "Validate workflow"},
    {"export_workflow_image", "Exporter en image", "Export as image"},
    {"share_workflow", "Partager workflow", "Share workflow"},
    {"workflow_history", "Historique modifications", "Modification history"},
    {"exit_quellix", "Quitter Quellix", "Exit Quellix"},
    {"template_standard", "Analyse isotopique standard", "Standard isotopic analysis"},
    {"template_geographic", "Traçabilité géographique", "Geographic traceability"},
    {"template_purification", "Purification avancée", "Advanced purification"},
    {"template_custom", "Workflow personnalisé...", "Custom workflow..."},
    {"undo", "Annuler", "Undo"},
    {"redo", "Rétablir", "Redo"},
    {"preferences", "Préférences...", "Preferences..."},
    {"zoom_in", "Zoom avant", "Zoom in"},
    {"zoom_out", "Zoom arrière", "Zoom out"},
    {"zoom_reset", "Zoom par défaut", "Default zoom"},
    {"fullscreen", "Plein écran", "Fullscreen"},
    {"toggle_theme", "Mode sombre / clair", "Dark / Light mode"},
    {"quick_analysis", "Nouvelle analyse rapide", "New quick analysis"},
    {"recent_analyses", "Analyses récentes", "Recent analyses"},
    {"compare_samples", "Comparer échantillons", "Compare samples"},
    {"batch_analysis", "Analyse par lot", "Batch analysis"},
    {"search_samples", "Recherche d'échantillons", "Search samples"},
    {"advanced_filters", "Filtres avancés", "Advanced filters"},
    {"isotope_calculator", "Calculatrice isotopique", "Isotope calculator"},
    {"unit_converter", "Convertisseur d'unités", "Unit converter"},
    {"data_validation", "Validation des données", "Data validation"},
    {"python_console", "Console Python", "Python console"},
    {"plugins_manager", "Gestionnaire de plugins", "Plugins manager"},
    {"browse_plugins", "Parcourir la bibliothèque", "Browse library"},
    {"my_plugins", "Mes plugins installés", "My installed plugins"},
    {"install_plugin", "Installer un plugin...", "Install plugin..."},
    {"plugin_settings", "Paramètres des plugins", "Plugin settings"},
    {"check_plugin_updates", "Vérifier mises à jour", "Check updates"},
    {"create_plugin", "Créer un plugin...", "Create plugin..."},
    {"plugin_documentation", "Documentation développeurs", "Developer documentation"},
    {"add_sample_manual", "Ajouter échantillon", "Add sample"},
    {"manage_samples", "Gérer échantillons", "Manage samples"},
    {"import_batch_samples", "Importer échantillons en lot", "Import batch samples"},
    {"download_csv_template", "Télécharger modèle CSV", "Download CSV template"},
    {"export_selection", "Exporter sélection", "Export selection"},
    {"manage_geochem", "Concentrations élémentaires...", "Elemental concentrations..."},
    {"molecule_catalogue", "Catalogue molécules...", "Molecule catalogue..."},
    {"normalize_data", "Normaliser données", "Normalize data"},
    {"view_archives", "Voir les archives", "View archives"},
    {"clean_database", "Nettoyer base de données", "Clean database"},
    {"backup_database", "Sauvegarder base locale", "Backup local database"},
    {"restore_database", "Restaurer sauvegarde", "Restore backup"},
    {"verify_reference_databases", "Vérifier les bases de référence (en ligne)",
     "Verify reference databases (online)"},
    {"import_reference_database", "Importer une base de référence...", "Import a reference database..."},
    {"standards", "Standards isotopiques", "Isotopic standards"},
    {"add_standard", "Ajouter standard", "Add standard"},
    {"normalization", "Standardisation...", "Standardization..."},
    {"auto_normalize", "Automatiser standardisation...", "Automate standardization..."},
    {"elements", "Gérer les éléments", "Manage elements"},
    {"add_element", "Ajouter un élément...", "Add element..."},
    {"crm", "Liste CRM", "CRM list"},
    {"add_crm", "Ajouter CRM", "Add CRM"},
    {"import_georem_crm", "Import Georem", "Import Georem"},
    {"stats_crm", "Statistiques CRM", "CRM statistics"},
    {"compare_crm", "Comparaison CRM", "CRM comparison"},
    {"import_export_crm", "Import Export CRM", "Import/Export CRM"},
    {"my_profile", "Mon Profil", "My Profile"},
    {"security", "Sécurité", "Security"},
    {"preferences_user", "Préférences", "Preferences"},
    {"user_management", "Gestion des Utilisateurs", "User Management"},
    {"logs_audit", "Logs & Audit", "Logs & Audit"},
    {"system_config", "Configuration Système", "System Configuration"},
    {"lock_session", "Verrouiller la session", "Lock session"},
    {"logout", "Déconnexion", "Logout"},
    {"activate_protection", "Activer protection", "Activate protection"},
    {"protection_status", "Vérifier la protection", "Check protection"},
    {"setting_protection", "Paramètres de protection", "Protection settings"},
    {"regenerate_recovery", "Régénérer la clé de récupération", "Regenerate recovery key"},
    {"audit_logs", "Audit & Logs", "Audit & Logs"},
    {"code_protection", "Code & Propriété Intellectuelle", "Code & IP"},
    {"ulvt_verify_file", "Vérifier un fichier .ulvt...", "Verify a .ulvt file..."},
    {"ulvt_pki_status", "Statut PKI Ulvetra", "Ulvetra PKI status"},
    {"ulvt_export_ulvt", "Exporter en .ulvt...", "Export as .ulvt..."},
    {"ulvt_import_ulvt", "Importer un fichier .ulvt...", "Import a .ulvt file..."},
    {"ulvt_sign_file", "Signer un fichier .ulvt...", "Sign a .ulvt file..."},
    {"ulvt_my_cert", "Mon certificat laboratoire", "My laboratory certificate"},
    {"ulvt_request_cert", "Demander un certificat...", "Request a certificate..."},
    {"ulvt_renew_cert", "Renouveler le certificat", "Renew certificate"},
    {"ulvt_keyring_manage", "Gérer les destinataires...", "Manage recipients..."},
    {"ulvt_export_encrypted", "Exporter chiffré pour un destinataire...",
     "Export encrypted for recipient..."},
    {"documentation", "Documentation", "Documentation"},
    {"tutorials", "Tutoriels interactifs", "Interactive tutorials"},
    {"keyboard_shortcuts", "Raccourcis clavier", "Keyboard shortcuts"},
    {"check_updates", "Vérifier les mises à jour", "Check for updates"},
    {"changelog", "Changelog / Nouveautés", "Changelog / News"},
    {"report_bug", "Signaler un bug", "Report a bug"},
    {"contact_support", "Contacter le support", "Contact support"},
    {"training_videos", "Vidéos de formation", "Training videos"},
    {"community_forum", "Forum communauté", "Community forum"},
    {"about", "À propos d'Ulvetra", "About Ulvetra"},
    {"license", "Licence d'utilisation", "License"},
};

// Has the same column order as LabelRow but is keyed by the enum, so a misspelt item fails to
// compile, where a misspelt string key would only show at run time.
struct NativeLabelRow {
  shell::NativeItem which;
  std::string_view french;
  std::string_view english;
};

// The desktop's usual words (GTK's and Windows' own in each language); not label keys, so that no
// page and no custom item can reach them.
constexpr NativeLabelRow kNativeLabels[] = {
    {shell::NativeItem::cut, "Couper", "Cut"},
    {shell::NativeItem::copy, "Copier", "Copy"},
    {shell::NativeItem::paste, "Coller", "Paste"},
    {shell::NativeItem::select_all, "Tout sélectionner", "Select All"},
};

}  // namespace

// The comparison is exact and nothing is rejected: "en" gives English, while "fr", an empty code,
// "EN" and "en-US" all give French. A caller holding a regional or upper-case code has to reduce
// it to "en" first to get English.
Language language_from_code(std::string_view code) {
  return code == "en" ? Language::english : Language::french;
}

// With the key "save" the result is "Enregistrer" in French and "Save" in English. The key must
// match in full and in case. Adding a menu entry therefore means adding its row above, or the
// entry shows its raw key in both languages.
std::string label_for(std::string_view key, Language language) {
  // A linear scan over the table. The result is a pointer to the matching row, or the end pointer
  // when there is none, which must be ruled out before the row is read.
  const auto* row =
      std::find_if(std::begin(kLabels), std::end(kLabels), [key](const LabelRow& r) { return r.key == key; });
  // An unknown key such as "sav" comes back as "sav", so the gap is visible and the caller still
  // has a text to show. The copy also frees the result from the lifetime of the caller's key.
  if (row == std::end(kLabels)) return std::string(key);
  // Every value other than english takes the French column. A third language would need a new
  // column in both row types and a new case both here and in native_item_label.
  return std::string(language == Language::english ? row->english : row->french);
}

// For example, copy gives "Copier" in French and "Copy" in English.
std::string native_item_label(shell::NativeItem which, Language language) {
  for (const NativeLabelRow& row : kNativeLabels) {
    // Returns from inside the loop at the first match, so no end check is needed afterwards.
    if (row.which == which) return std::string(language == Language::english ? row.english : row.french);
  }
  // Reached only for an item without a row. There is no string key to fall back on as in
  // label_for, so the caller gets an empty label in either language; an item to be shown with a
  // text needs its row in kNativeLabels.
  return {};
}

}  // namespace ulvetra::menu
