// The menu tree against the published catalogue tables, kept here as text so that a slip in the
// code's own tables shows up as a difference.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "menu/edition_features.h"
#include "menu/label_table.h"
#include "menu/menu_catalogue.h"

namespace ulvetra::menu {
namespace {

// The top-level menus: # | title key | French | English | shown when.
constexpr const char* kTitleTable = R"table(
| 1 | `menu_file` | "Fichier" | "File" | always |
| 2 | `menu_quellix` | "Quellix" | "Quellix" | `edition_has_feature` "quellix_basic" |
| 3 | `menu_edit` | "Édition" | "Edit" | always |
| 4 | `menu_view` | "Affichage" | "View" | always |
| 5 | `menu_analysis` | "Analyse" | "Analysis" | "simulation_3d_basic" |
| 6 | `menu_tools` | "Outils" | "Tools" | always |
| 7 | `menu_plugins` | "Plugins" | "Plugins" | "quellix_basic" |
| 8 | `menu_data` | "Données" | "Data" | always |
| 9 | `menu_standards` | "Standards" | "Standards" | always |
| 10 | `menu_elements` | "Éléments" | "Elements" | always |
| 11 | `menu_crm` | "CRM" | "CRM" | always |
| 12 | `menu_user` | "Utilisateur" | "User" | "multi_user" |
| 13 | `menu_protection` | "Protection" | "Protection" | "aes_db_encryption" |
| 14 | `menu_ulvt_certs` | "Certificats" | "Certificates" | "ulvt_signing" or "ulvt_verify" |
| 15 | `menu_help` | "Aide" | "Help" | always |
)table";

// Each menu and submenu ("== key"), then its rows: # | entry | item id | label key | French | English.
constexpr const char* kMenuTables = R"table(
== menu_file
| 1 | item | `new_project` | same | "Nouveau projet" | "New project" |
| 2 | item | `open` | same | "Ouvrir..." | "Open..." |
| 3 | item | `manage_projects` | same | "Gérer les projets..." | "Manage projects..." |
| 4 | separator | | | | |
| 5 | item | `close_project` | same | "Fermer le projet" | "Close project" |
| 6 | separator | | | | |
| 7 | item | `save` | same | "Enregistrer" | "Save" |
| 8 | item | `save_as` | same | "Enregistrer sous..." | "Save as..." |
| 9 | separator | | | | |
| 10 | submenu | | `import_data` | "Importer données" | "Import data" |
| 11 | item | `export` | `export_results` | "Exporter résultats..." | "Export results..." |
| 12 | item | `export_project` | same | "Exporter projet (.uvp)..." | "Export project (.uvp)..." |
| 13 | separator | | | | |
| 14 | item | `quit` | same | "Quitter" | "Quit" |
== import_data
| 1 | item | `import_csv` | `from_csv` | "Depuis CSV" | "From CSV" |
| 2 | item | `import_excel` | `from_excel` | "Depuis Excel" | "From Excel" |
| 3 | item | `import_instrument` | `from_instrument` | "Depuis instrument" | "From instrument" |
| 4 | item | `import_database` | `from_database` | "Depuis base de données" | "From database" |
== menu_quellix
| 1 | item | `quellix` | `ulvetra_quellix` | "Ulvetra Quellix" | "Ulvetra Quellix" |
| 2 | separator | | | | |
| 3 | item | `new_workflow` | same | "Nouveau workflow" | "New workflow" |
| 4 | submenu | | `workflow_templates` | "Templates de workflow" | "Workflow templates" |
| 5 | separator | | | | |
| 6 | item | `save_workflow` | same | "Sauvegarder le workflow" | "Save workflow" |
| 7 | item | `save_workflow_as` | same | "Sauvegarder sous..." | "Save as..." |
| 8 | item | `save_project` | same | "Sauvegarder le projet..." | "Save project..." |
| 9 | separator | | | | |
| 10 | item | `load_workflow` | same | "Charger un workflow" | "Load workflow" |
| 11 | item | `load_project` | same | "Charger un projet..." | "Load project..." |
| 12 | item | `duplicate_tab` | same | "Dupliquer l'onglet actif" | "Duplicate active tab" |
| 13 | item | `import_ulvetra` | same | "Importer (.ulvetra)..." | "Import (.ulvetra)..." |
| 14 | separator | | | | |
| 15 | item | `run_workflow` | same | "Exécuter workflow" | "Run workflow" |
| 16 | item | `validate_workflow` | same | "Valider workflow" | "Validate workflow" |
| 17 | separator | | | | |
| 18 | item | `export_workflow_image` | same | "Exporter en image" | "Export as image" |
| 19 | item | `share_workflow` | same | "Partager workflow" | "Share workflow" |
| 20 | item | `workflow_history` | same | "Historique modifications" | "Modification history" |
| 21 | separator | | | | |
| 22 | item | `exit_quellix` | same | "Quitter Quellix" | "Exit Quellix" |
== workflow_templates
| 1 | item | `template_standard` | same | "Analyse isotopique standard" | "Standard isotopic analysis" |
| 2 | item | `template_geographic` | same | "Traçabilité géographique" | "Geographic traceability" |
| 3 | item | `template_purification` | same | "Purification avancée" | "Advanced purification" |
| 4 | separator | | | | |
| 5 | item | `template_custom` | same | "Workflow personnalisé..." | "Custom workflow..." |
== menu_edit
| 1 | item | `undo` | same | "Annuler" | "Undo" |
| 2 | item | `redo` | same | "Rétablir" | "Redo" |
| 3 | separator | | | | |
| 4 | native Cut | | | "Couper" | "Cut" |
| 5 | native Copy | | | "Copier" | "Copy" |
| 6 | native Paste | | | "Coller" | "Paste" |
| 7 | native Select All | | | "Tout sélectionner" | "Select All" |
| 8 | separator | | | | |
| 9 | item | `preferences` | same | "Préférences..." | "Preferences..." |
== menu_view
| 1 | item | `zoom_in` | same | "Zoom avant" | "Zoom in" |
| 2 | item | `zoom_out` | same | "Zoom arrière" | "Zoom out" |
| 3 | item | `zoom_reset` | same | "Zoom par défaut" | "Default zoom" |
| 4 | separator | | | | |
| 5 | item | `fullscreen` | same | "Plein écran" | "Fullscreen" |
| 6 | separator | | | | |
| 7 | item | `toggle_theme` | same | "Mode sombre / clair" | "Dark / Light mode" |
== menu_analysis
| 1 | item | `quick_analysis` | same | "Nouvelle analyse rapide" | "New quick analysis" |
| 2 | item | `recent_analyses` | same | "Analyses récentes" | "Recent analyses" |
| 3 | separator | | | | |
| 4 | item | `compare_samples` | same | "Comparer échantillons" | "Compare samples" |
| 5 | item | `batch_analysis` | same | "Analyse par lot" | "Batch analysis" |
| 6 | separator | | | | |
| 7 | item | `search_samples` | same | "Recherche d'échantillons" | "Search samples" |
| 8 | item | `advanced_filters` | same | "Filtres avancés" | "Advanced filters" |
== menu_tools
| 1 | item | `isotope_calculator` | same | "Calculatrice isotopique" | "Isotope calculator" |
| 2 | item | `unit_converter` | same | "Convertisseur d'unités" | "Unit converter" |
| 3 | separator | | | | |
| 4 | item | `data_validation` | same | "Validation des données" | "Data validation" |
| 5 | item | `python_console` | same | "Console Python" | "Python console" |
== menu_plugins
| 1 | item | `plugins_manager` | same | "Gestionnaire de plugins" | "Plugins manager" |
| 2 | item | `browse_plugins` | same | "Parcourir la bibliothèque" | "Browse library" |
| 3 | separator | | | | |
| 4 | item | `my_plugins` | same | "Mes plugins installés" | "My installed plugins" |
| 5 | item | `install_plugin` | same | "Installer un plugin..." | "Install plugin..." |
| 6 | separator | | | | |
| 7 | item | `plugin_settings` | same | "Paramètres des plugins" | "Plugin settings" |
| 8 | item | `check_plugin_updates` | same | "Vérifier mises à jour" | "Check updates" |
| 9 | separator | | | | |
| 10 | item | `create_plugin` | same | "Créer un plugin..." | "Create plugin..." |
| 11 | item | `plugin_documentation` | same | "Documentation développeurs" | "Developer documentation" |
== menu_data
| 1 | item | `add_sample_manual` | same | "Ajouter échantillon" | "Add sample" |
| 2 | item | `manage_samples` | same | "Gérer échantillons" | "Manage samples" |
| 3 | item | `import_batch_samples` | same | "Importer échantillons en lot" | "Import batch samples" |
| 4 | item | `download_csv_template` | same | "Télécharger modèle CSV" | "Download CSV template" |
| 5 | item | `export_selection` | same | "Exporter sélection" | "Export selection" |
| 6 | separator | | | | |
| 7 | item | `manage_geochem` | same | "Concentrations élémentaires..." | "Elemental concentrations..." |
| 8 | item | `molecule_catalogue` | same | "Catalogue molécules..." | "Molecule catalogue..." |
| 9 | separator | | | | |
| 10 | item | `normalize_data` | same | "Normaliser données" | "Normalize data" |
| 11 | item | `view_archives` | same | "Voir les archives" | "View archives" |
| 12 | item | `clean_database` | same | "Nettoyer base de données" | "Clean database" |
| 13 | item | `backup_database` | same | "Sauvegarder base locale" | "Backup local database" |
| 14 | item | `restore_database` | same | "Restaurer sauvegarde" | "Restore backup" |
| 15 | separator | | | | |
| 16 | item | `verify_reference_databases` | same | "Vérifier les bases de référence (en ligne)" | "Verify reference databases (online)" |
| 17 | item | `import_reference_database` | same | "Importer une base de référence..." | "Import a reference database..." |
== menu_standards
| 1 | item | `standards` | same | "Standards isotopiques" | "Isotopic standards" |
| 2 | item | `add_standard` | same | "Ajouter standard" | "Add standard" |
| 3 | separator | | | | |
| 4 | item | `normalization` | same | "Standardisation..." | "Standardization..." |
| 5 | item | `auto_normalize` | same | "Automatiser standardisation..." | "Automate standardization..." |
== menu_elements
| 1 | item | `elements` | same | "Gérer les éléments" | "Manage elements" |
| 2 | separator | | | | |
| 3 | item | `add_element` | same | "Ajouter un élément..." | "Add element..." |
== menu_crm
| 1 | item | `crm` | same | "Liste CRM" | "CRM list" |
| 2 | separator | | | | |
| 3 | item | `add_crm` | same | "Ajouter CRM" | "Add CRM" |
| 4 | item | `import_georem_crm` | same | "Import Georem" | "Import Georem" |
| 5 | item | `stats_crm` | same | "Statistiques CRM" | "CRM statistics" |
| 6 | item | `compare_crm` | same | "Comparaison CRM" | "CRM comparison" |
| 7 | separator | | | | |
| 8 | item | `import_export_crm` | same | "Import Export CRM" | "Import/Export CRM" |
== menu_user
| 1 | item | `my_profile` | same | "Mon Profil" | "My Profile" |
| 2 | item | `security` | same | "Sécurité" | "Security" |
| 3 | item | `preferences_user` | same | "Préférences" | "Preferences" |
| 4 | separator | | | | |
| 5 | item | `user_management` | same | "Gestion des Utilisateurs" | "User Management" |
| 6 | item | `logs_audit` | same | "Logs & Audit" | "Logs & Audit" |
| 7 | item | `system_config` | same | "Configuration Système" | "System Configuration" |
| 8 | separator | | | | |
| 9 | item | `lock_session` | same | "Verrouiller la session" | "Lock session" |
| 10 | item | `logout` | same | "Déconnexion" | "Logout" |
== menu_protection
| 1 | item | `activate_protection` | same | "Activer protection" | "Activate protection" |
| 2 | separator | | | | |
| 3 | item | `protection_status` | same | "Vérifier la protection" | "Check protection" |
| 4 | item | `setting_protection` | same | "Paramètres de protection" | "Protection settings" |
| 5 | item | `regenerate_recovery` | same | "Régénérer la clé de récupération" | "Regenerate recovery key" |
| 6 | separator | | | | |
| 7 | item | `audit_logs` | same | "Audit & Logs" | "Audit & Logs" |
| 8 | item | `code_protection` | same | "Code & Propriété Intellectuelle" | "Code & IP" |
== menu_ulvt_certs
| 1 | item | `ulvt_verify_file` | same | "Vérifier un fichier .ulvt..." | "Verify a .ulvt file..." |
| 2 | item | `ulvt_pki_status` | same | "Statut PKI Ulvetra" | "Ulvetra PKI status" |
| 3 | separator | | | | |
| 4 | item | `ulvt_export_ulvt` | same | "Exporter en .ulvt..." | "Export as .ulvt..." |
| 5 | item | `ulvt_import_ulvt` | same | "Importer un fichier .ulvt..." | "Import a .ulvt file..." |
| 6 | separator | | | | |
| 7 | item | `ulvt_sign_file` | same | "Signer un fichier .ulvt..." | "Sign a .ulvt file..." |
| 8 | separator | | | | |
| 9 | item | `ulvt_my_cert` | same | "Mon certificat laboratoire" | "My laboratory certificate" |
| 10 | item | `ulvt_request_cert` | same | "Demander un certificat..." | "Request a certificate..." |
| 11 | item | `ulvt_renew_cert` | same | "Renouveler le certificat" | "Renew certificate" |
| 12 | separator | | | | |
| 13 | item | `ulvt_keyring_manage` | same | "Gérer les destinataires..." | "Manage recipients..." |
| 14 | item | `ulvt_export_encrypted` | same | "Exporter chiffré pour un destinataire..." | "Export encrypted for recipient..." |
== menu_help
| 1 | item | `documentation` | same | "Documentation" | "Documentation" |
| 2 | item | `tutorials` | same | "Tutoriels interactifs" | "Interactive tutorials" |
| 3 | item | `keyboard_shortcuts` | same | "Raccourcis clavier" | "Keyboard shortcuts" |
| 4 | separator | | | | |
| 5 | item | `check_updates` | same | "Vérifier les mises à jour" | "Check for updates" |
| 6 | item | `changelog` | same | "Changelog / Nouveautés" | "Changelog / News" |
| 7 | separator | | | | |
| 8 | item | `report_bug` | same | "Signaler un bug" | "Report a bug" |
| 9 | item | `contact_support` | same | "Contacter le support" | "Contact support" |
| 10 | separator | | | | |
| 11 | item | `training_videos` | same | "Vidéos de formation" | "Training videos" |
| 12 | item | `community_forum` | same | "Forum communauté" | "Community forum" |
| 13 | separator | | | | |
| 14 | item | `about` | same | "À propos d'Ulvetra" | "About Ulvetra" |
| 15 | item | `license` | same | "Licence d'utilisation" | "License" |
)table";

// Feature | ulvetra | ulvetra_essential | brelvan, castivo, dornelia, fennova | gravik.
constexpr const char* kFeatureTable = R"table(
| "core" | yes | yes | yes | yes |
| "report_pdf_full" | yes | no | yes | yes |
| "ulvt_signing" | yes | yes | yes | yes |
| "ulvt_verify" | yes | yes | yes | yes |
| "quellix_basic" | yes | no | no | yes |
| "quellix_advanced_full" | yes | no | no | yes |
| "quickmatch_origin" | yes | no | no | yes |
| "quickmatch_traceability" | yes | no | no | yes |
| "quickmatch_mixture" | yes | no | no | yes |
| "quickmatch_authenticity" | yes | no | no | yes |
| "quickmatch_monitoring" | yes | no | no | yes |
| "quickmatch_process" | yes | no | no | yes |
| "simulation_3d_basic" | yes | no | no | yes |
| "simulation_3d_full" | yes | no | no | yes |
| "simulation_3d_reactive_replay" | no | no | no | yes |
| "molecules_basic" | yes | yes | yes | yes |
| "molecules_extended" | yes | no | yes | yes |
| "molecules_sensitive" | yes | no | no | yes |
| "audit_trail" | yes | no | yes | yes |
| "aes_db_encryption" | yes | no | yes | yes |
| "multi_user" | yes | no | yes | yes |
| "forensic_chain_of_custody" | no | no | no | yes |
| "forensic_origin_tracing" | no | no | no | yes |
| "nuclear_material_traceability" | no | no | no | yes |
| "atmospheric_monitoring_sensitive" | no | no | no | yes |
| "airgap_strict_mode" | no | no | no | yes |
| "classified_data_handling" | no | no | no | yes |
| "crypto_hardened" | no | no | no | yes |
)table";

// Takes off one pair of matching quotes or backquotes, so "Fichier" loses its quotes while bare
// words such as same or yes come back unchanged. The size check keeps a lone quote whole: it would
// match itself as front and back, and size() - 2 would wrap around.
std::string unquote(std::string cell) {
  if (cell.size() >= 2 && (cell.front() == '"' || cell.front() == '`') && cell.back() == cell.front()) {
    return cell.substr(1, cell.size() - 2);
  }
  return cell;
}

// The cells of a "| a | b |" line, trimmed and unquoted.
std::vector<std::string> cells(const std::string& line) {
  // The line must not be empty, since substr(1) throws on an empty string; lines_of drops such
  // lines before they get here.
  std::vector<std::string> out;
  std::string cell;
  // Skipping the leading bar keeps an empty cell from appearing in front, and getline adds none
  // after the closing bar. A menu row therefore gives six cells: number, entry, item id, label
  // key, French, English.
  std::istringstream in(line.substr(1));
  while (std::getline(in, cell, '|')) {
    const auto first = cell.find_first_not_of(' ');
    const auto last = cell.find_last_not_of(' ');
    // A blank cell still takes its place as an empty string, which keeps the column indexes fixed.
    // The separator row "| 4 | separator | | | | |" gives "4", "separator" and four empty strings,
    // and a native row still has its French text at index 4.
    out.push_back(first == std::string::npos ? "" : unquote(cell.substr(first, last - first + 1)));
  }
  return out;
}

// Splits a table into its lines without the blank ones. Each raw string starts with a line break
// right after its opening parenthesis, so the first line read is empty and has to be dropped
// before the rows go to cells.
std::vector<std::string> lines_of(const char* text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// One row of the title table without its number; the key is what ties a title to the edition lists
// and to the headings of the menu tables.
struct Title {
  std::string key, french, english, shown_when;
};

std::vector<Title> titles() {
  std::vector<Title> out;
  for (const auto& line : lines_of(kTitleTable)) {
    const auto c = cells(line);
    // Cell 0 is the row number and is left out: the first row gives "menu_file", "Fichier", "File"
    // and "always".
    out.push_back({c[1], c[2], c[3], c[4]});
  }
  return out;
}

using MenuTables = std::map<std::string, std::vector<std::vector<std::string>>>;

// Files each row under the last heading seen. Submenus such as import_data have headings of their
// own and sit in the map beside the top-level menus, which is how render_expected finds them by
// key. The map sorts its keys, so the order of the menu bar has to come from the edition lists,
// while the rows of one menu keep their order in the text.
MenuTables menu_tables() {
  MenuTables out;
  std::string current;
  for (const auto& line : lines_of(kMenuTables)) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test: "==
    // menu_file" sets current to "menu_file", and rows start with a bar and never match.
    if (line.rfind("== ", 0) == 0) {
      current = line.substr(3);
    } else {
      // The key comes into being with its first row. A heading with no rows under it would leave
      // no key, and the lookup in render_expected would throw.
      out[current].push_back(cells(line));
    }
  }
  return out;
}

// One line per entry, nested entries indented: the shape both sides are compared in.
void render_expected(const MenuTables& tables, const std::string& key, bool english,
                     const std::string& indent, std::vector<std::string>& out) {
  // at throws on a key that has no table, so a misspelt heading or label key stops the test
  // instead of passing as an empty menu.
  for (const auto& row : tables.at(key)) {
    const std::string& entry = row[1];
    // Both texts stand in the same row, French at index 4 and English at index 5, so one table
    // serves both languages.
    const std::string& text = english ? row[5] : row[4];
    if (entry == "item") {
      // The label key in row[3] stays out of the line, as the built menu is compared by id and
      // final text: the import_csv row becomes "item import_csv = Depuis CSV" in French, although
      // its text is kept under from_csv.
      out.push_back(indent + "item " + row[2] + " = " + text);
    } else if (entry == "separator") {
      out.push_back(indent + "separator");
    } else if (entry == "submenu") {
      out.push_back(indent + "submenu " + text);
      // A submenu row has no item id; its label key is also the heading of its own rows. The
      // import_data row gives "submenu Importer données", followed by that table's rows indented
      // by two more spaces, such as "  item import_csv = Depuis CSV". The indent makes an entry at
      // the wrong depth show up as a difference.
      render_expected(tables, row[3], english, indent + "  ", out);
    } else {
      out.push_back(indent + entry + " = " + text);  // "native Cut = Couper", ...
    }
  }
}

// Gives a native entry the same words as the entry column of the menu tables, since
// render_expected copies that column as it stands. A changed word here must change there too, or
// the two sides no longer compare equal.
std::string native_name(shell::NativeItem which) {
  switch (which) {
    case shell::NativeItem::cut:
      return "native Cut";
    case shell::NativeItem::copy:
      return "native Copy";
    case shell::NativeItem::paste:
      return "native Paste";
    case shell::NativeItem::select_all:
      return "native Select All";
  }
  // Reached by a value outside the four cases. No table row says "native ?", so such an entry
  // shows up as a mismatch.
  return "native ?";
}

// Walks the built menu depth first and writes the same line shapes as render_expected, down to the
// spaces and the " = ". The two functions have to change together, because the test compares their
// lines as plain strings.
void render_actual(const shell::Menu& menu, const std::string& indent, std::vector<std::string>& out) {
  using Kind = shell::MenuEntry::Kind;
  for (const auto& entry : menu) {
    switch (entry.kind) {
      case Kind::item:
        out.push_back(indent + "item " + entry.id + " = " + entry.label);
        break;
      case Kind::separator:
        out.push_back(indent + "separator");
        break;
      case Kind::native:
        out.push_back(indent + native_name(entry.native) + " = " + entry.label);
        break;
      case Kind::submenu:
        // Only the label is written for a submenu, matching the expected side, so its id takes no
        // part in the comparison.
        out.push_back(indent + "submenu " + entry.label);
        render_actual(entry.entries, indent + "  ", out);
        break;
    }
  }
}

// Title keys in the order of the title table. The test uses this list twice: to look up the
// expected titles and, by position, to pick the table each built menu is checked against. Statics
// in one source file are initialized from top to bottom and kEditions copies the lists, so all
// three must stay above it.
const std::vector<std::string> kAllMenus = {"menu_file",       "menu_quellix",    "menu_edit",    "menu_view",
                                            "menu_analysis",   "menu_tools",      "menu_plugins", "menu_data",
                                            "menu_standards",  "menu_elements",   "menu_crm",     "menu_user",
                                            "menu_protection", "menu_ulvt_certs", "menu_help"};
// Leaves out Quellix, analysis, plugins, user and protection, because the feature table says no to
// quellix_basic, simulation_3d_basic, multi_user and aes_db_encryption for ulvetra_essential. The
// certificates menu stays, as ulvt_signing and ulvt_verify are both yes.
const std::vector<std::string> kEssentialMenus = {
    "menu_file",      "menu_edit",     "menu_view", "menu_tools",      "menu_data",
    "menu_standards", "menu_elements", "menu_crm",  "menu_ulvt_certs", "menu_help"};
// Differs from the essential list by the user and protection menus, since this column of the
// feature table has yes for multi_user and aes_db_encryption. Quellix, analysis and plugins are
// still left out.
const std::vector<std::string> kBrelvanMenus = {
    "menu_file",     "menu_edit", "menu_view", "menu_tools",      "menu_data",       "menu_standards",
    "menu_elements", "menu_crm",  "menu_user", "menu_protection", "menu_ulvt_certs", "menu_help"};

// An edition id with the menus its bar must show; the order counts, as the titles are compared as
// a sequence.
struct EditionCase {
  std::string edition_id;
  std::vector<std::string> menus;  // title keys, in order
};

// The last two rows expect the full bar for an id that is not known, in line with the feature test
// below, where unknown ids have every listed feature.
const std::vector<EditionCase> kEditions = {
    {"ulvetra", kAllMenus},
    {"gravik", kAllMenus},
    {"ulvetra_essential", kEssentialMenus},
    {"brelvan", kBrelvanMenus},
    {"castivo", kBrelvanMenus},
    {"dornelia", kBrelvanMenus},
    {"fennova", kBrelvanMenus},
    {"no_such_edition", kAllMenus},
    {"Ulvetra_Essential", kAllMenus},  // ids compare exactly: a case slip is an unknown edition
};

struct LanguageCase {
  std::string code;
  bool english;
};

// Only the exact code "en" is expected to give English. Another case, a region suffix as in
// "en-US", an empty code and another language are all expected to fall back to French.
const std::vector<LanguageCase> kLanguages = {
    {"en", true}, {"fr", false}, {"EN", false}, {"", false}, {"de", false}, {"en-US", false},
};

// Builds the menu for each pairing of the nine editions and six language codes, 54 in all. It
// first compares the titles of the bar and then the content of each menu, both as lists of lines,
// so a failure shows which line differs.
TEST(BuildMenu, EveryEditionInEveryLanguageMatchesTheTables) {
  const auto title_rows = titles();
  const auto tables = menu_tables();
  for (const auto& edition : kEditions) {
    for (const auto& language : kLanguages) {
      // The trace names the edition and language in each failure below, which the compared lines
      // alone would not tell.
      SCOPED_TRACE("edition " + edition.edition_id + ", language \"" + language.code + "\"");
      const shell::Menu menu = build_menu(language.code, {.edition_id = edition.edition_id});

      std::vector<std::string> expected_titles, actual_titles;
      // The outer loop runs over the edition's keys, so the expected titles follow that list's
      // order and not the title table's. A key without a title row adds nothing and leaves the
      // list short, which the comparison of titles then reports.
      for (const auto& key : edition.menus) {
        for (const auto& t : title_rows) {
          if (t.key == key) expected_titles.push_back(language.english ? t.english : t.french);
        }
      }
      for (const auto& top : menu) {
        EXPECT_EQ(top.kind, shell::MenuEntry::Kind::submenu);
        actual_titles.push_back(top.label);
      }
      // This has to be an ASSERT: the next loop indexes edition.menus by position in the built
      // menu, which holds only when both bars have the same titles in the same order. A mismatch
      // ends the whole test, so the remaining pairings are not run.
      ASSERT_EQ(actual_titles, expected_titles);

      for (size_t i = 0; i < menu.size(); ++i) {
        std::vector<std::string> expected, actual;
        // Rendering starts below the title with no indent, as the title itself was compared above;
        // only nested submenus add spaces.
        render_expected(tables, edition.menus[i], language.english, "", expected);
        render_actual(menu[i].entries, "", actual);
        EXPECT_EQ(actual, expected) << "menu " << edition.menus[i];
      }
    }
  }
}

// The ten titles are written out here and do not pass through the table parser, so this check
// still holds its ground if a change to cells or titles alters what the larger test expects.
TEST(BuildMenu, EssentialBarReadsInFrench) {
  std::vector<std::string> bar;
  for (const auto& top : build_menu("fr", {.edition_id = "ulvetra_essential"})) bar.push_back(top.label);
  EXPECT_EQ(bar, (std::vector<std::string>{"Fichier", "Édition", "Affichage", "Outils", "Données",
                                           "Standards", "Éléments", "CRM", "Certificats", "Aide"}));
}

// Gathers item ids depth first, including those inside submenus. Separators, native entries and
// the submenus themselves add nothing.
void collect_ids(const shell::Menu& menu, std::vector<std::string>& ids) {
  for (const auto& entry : menu) {
    if (entry.kind == shell::MenuEntry::Kind::item) ids.push_back(entry.id);
    if (entry.kind == shell::MenuEntry::Kind::submenu) collect_ids(entry.entries, ids);
  }
}

// Uses gravik because its column in the feature table is yes throughout and its bar has all
// fifteen menus, so ids that belong to different features are checked against each other in one
// tree.
TEST(BuildMenu, CustomItemIdsAreUniqueAcrossTheWholeTree) {
  std::vector<std::string> ids;
  collect_ids(build_menu("fr", {.edition_id = "gravik"}), ids);
  std::map<std::string, int> seen;
  // Counting, instead of putting the ids in a set, lets a failure name the repeated id and how
  // often it occurs.
  for (const auto& id : ids) ++seen[id];
  for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << id;
  // Without this check an empty tree would pass, as the loop above would have nothing to compare.
  EXPECT_FALSE(ids.empty());
}

// A key without a label comes back as it is in both languages, so a missing text shows as its key.
// The from_csv line is the counter-case: a key that does have a label gives its text.
TEST(LabelFor, FallsBackToTheKeyItself) {
  EXPECT_EQ(label_for("no_such_key", Language::french), "no_such_key");
  EXPECT_EQ(label_for("no_such_key", Language::english), "no_such_key");
  EXPECT_EQ(label_for("from_csv", Language::english), "From CSV");
  // An item id whose label lives under another key has no text of its own.
  EXPECT_EQ(label_for("import_csv", Language::french), "import_csv");
}

TEST(EditionHasFeature, EveryEditionAgainstTheFeatureTable) {
  // Each inner list holds the editions that share one column of the feature table, in the order of
  // the columns; the four ids of the third list are all checked against the same cell.
  const std::vector<std::vector<std::string>> columns = {
      {"ulvetra"}, {"ulvetra_essential"}, {"brelvan", "castivo", "dornelia", "fennova"}, {"gravik"}};
  // A different case, a trailing space and an empty id all count as unknown, so ids must match
  // exactly.
  const std::vector<std::string> unknown = {"no_such_edition", "GRAVIK", "brelvan ", ""};
  for (const auto& line : lines_of(kFeatureTable)) {
    const auto c = cells(line);
    const std::string& feature = c[0];
    for (size_t col = 0; col < columns.size(); ++col) {
      for (const auto& id : columns[col]) {
        // Cell 0 is the feature name, so list col reads cell col + 1. For "report_pdf_full" the
        // cells after the name are yes, no, yes, yes: brelvan is in list 2 and reads cell 3, yes,
        // while ulvetra_essential reads cell 2, no. Any text other than "yes" counts as no.
        EXPECT_EQ(edition_has_feature(feature, id), c[col + 1] == "yes") << feature << " in " << id;
      }
    }
    // Unknown editions must have each listed feature, even simulation_3d_reactive_replay, which
    // among the known ones only gravik has.
    for (const auto& id : unknown) EXPECT_TRUE(edition_has_feature(feature, id)) << feature << " in " << id;
  }
  // The open rule covers unknown editions, not unknown features: a name outside the table is
  // refused for a known edition.
  EXPECT_FALSE(edition_has_feature("no_such_feature", "ulvetra"));
}

}  // namespace
}  // namespace ulvetra::menu
