/*
 * Maps the id of a clicked menu item to a log line and a piece of JavaScript run in the clicked
 * window. One constant table holds an entry per id, and page_script expands its short form into
 * the full script text. Both public functions go through that expansion, so the scripts listed by
 * menu_action_table are the same ones handle_menu_event runs. The quit entry is the exception: it
 * has no script and calls back into the host instead.
 */
#include "menu/menu_event.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "platform/log.h"

namespace ulvetra::menu {
namespace {

// Selects how an action's text becomes a script. p1 to p5 each name a method on a different global
// page object, full takes the text as it is, and quit has no script. A new value needs a case in
// page_script, or its script comes out empty.
enum class Script { p1, p2, p3, p4, p5, full, quit };
constexpr Script P1 = Script::p1, P2 = Script::p2, P3 = Script::p3, P4 = Script::p4, P5 = Script::p5;
constexpr Script Full = Script::full, Quit = Script::quit;

// The views point at string literals, which last for the whole program; menu_action_table relies
// on this when it hands id and log_text out without copying them.
struct MenuAction {
  std::string_view id;
  std::string_view log_text;
  Script script;
  std::string_view text;  // P1 to P5: the method name; Full: the whole script
};

// Each item id in the menu catalogue needs a row here, because a click on an id without one is
// silently dropped. Ids must be unique, since the lookup stops at the first match. The method name
// can't be derived from the id: "license" calls usageLicense and "ulvt_export_ulvt" calls
// ulvtExport. Full rows hold what one guarded method call can't express, such as a fallback
// between two page objects or a move to another address. The log texts are fixed and don't follow
// the menu's language.
constexpr MenuAction kActions[] = {
    {"new_project", "Nouveau projet", Full,
     "if (window.projectMenu) window.projectMenu.showNewProjectModal(); else if (window.menuHandlers) "
     "window.menuHandlers.newProject();"},
    {"open", "Ouvrir", P1, "open"},
    {"manage_projects", "Gérer les projets", P1, "manageProjects"},
    {"close_project", "Fermer projet", Full,
     "if (window.projectMenu && window.projectMenu.hasProject) window.projectMenu.closeProject().then(() => "
     "window.projectMenu.init()); else if (window.menuHandlers) window.menuHandlers.closeProject();"},
    {"save", "Sauvegarder", P1, "save"},
    {"save_as", "Sauvegarder sous", P1, "saveAs"},
    {"import_csv", "Import CSV", P1, "importCSV"},
    {"import_excel", "Import Excel", P1, "importExcel"},
    {"import_instrument", "Import instrument", P1, "importInstrument"},
    {"import_database", "Import base de données", P1, "importDatabase"},
    {"export", "Exporter résultats", P1, "export"},
    {"export_project", "Exporter projet (.uvp)", Full,
     "if (window.projectMenu && window.projectMenu.hasProject) window.projectMenu.exportProject(); else "
     "showNotification('Aucun projet actif', 'warning');"},
    {"quit", "Quitter", Quit, ""},
    {"quellix", "Ulvetra Quellix", Full, "window.location.href = '/advanced_analysis'"},
    {"new_workflow", "Nouveau workflow", P1, "newWorkflow"},
    {"template_standard", "Template - Analyse standard", P1, "templateStandard"},
    {"template_geographic", "Template - Traçabilité géographique", P1, "templateGeographic"},
    {"template_purification", "Template - Purification", P1, "templatePurification"},
    {"template_custom", "Template - Personnalisé", P1, "templateCustom"},
    {"save_workflow", "Sauvegarder workflow", P1, "saveWorkflow"},
    {"save_workflow_as", "Sauvegarder workflow sous", P1, "saveWorkflowAs"},
    {"save_project", "Sauvegarder projet", P1, "saveProject"},
    {"load_workflow", "Charger workflow", P1, "loadWorkflow"},
    {"load_project", "Charger projet", P1, "loadProject"},
    {"duplicate_tab", "Dupliquer onglet", P1, "duplicateTab"},
    {"import_ulvetra", "Importer .ulvetra", P1, "importUlvetra"},
    {"run_workflow", "Exécuter workflow", P1, "runWorkflow"},
    {"validate_workflow", "Valider workflow", P1, "validateWorkflow"},
    {"export_workflow_image", "Exporter workflow en image", P1, "exportWorkflowImage"},
    {"share_workflow", "Partager workflow", P1, "shareWorkflow"},
    {"workflow_history", "Historique workflow", P1, "workflowHistory"},
    {"exit_quellix", "Quitter Quellix", Full, "window.location.href = '/'"},
    {"undo", "Annuler", P1, "undo"},
    {"redo", "Rétablir", P1, "redo"},
    {"preferences", "Préférences", Full,
     "if (typeof window.showPreferencesModal === 'function') { window.showPreferencesModal(); } else { "
     "console.error('showPreferencesModal not found'); }"},
    {"zoom_in", "Zoom avant", P1, "zoomIn"},
    {"zoom_out", "Zoom arrière", P1, "zoomOut"},
    {"zoom_reset", "Zoom par défaut", P1, "zoomReset"},
    {"fullscreen", "Plein écran", P1, "fullscreen"},
    {"toggle_theme", "Toggle theme", P1, "toggleTheme"},
    {"quick_analysis", "Analyse rapide", P1, "quickAnalysis"},
    {"recent_analyses", "Analyses récentes", P1, "recentAnalyses"},
    {"compare_samples", "Comparer échantillons", P1, "compareSamples"},
    {"batch_analysis", "Analyse par lot", P1, "batchAnalysis"},
    {"search_samples", "Recherche échantillons", P1, "searchSamples"},
    {"advanced_filters", "Filtres avancés", P1, "advancedFilters"},
    {"isotope_calculator", "Calculatrice isotopique", P1, "isotopeCalculator"},
    {"unit_converter", "Convertisseur unités", P1, "unitConverter"},
    {"data_validation", "Validation données", P1, "dataValidation"},
    {"python_console", "Console Python", P1, "pythonConsole"},
    {"plugins_manager", "Gestionnaire de plugins", P1, "pluginsManager"},
    {"browse_plugins", "Parcourir bibliothèque plugins", P1, "browsePlugins"},
    {"my_plugins", "Mes plugins installés", P1, "myPlugins"},
    {"install_plugin", "Installer un plugin", P1, "installPlugin"},
    {"plugin_settings", "Paramètres des plugins", P1, "pluginSettings"},
    {"check_plugin_updates", "Vérifier mises à jour plugins", P1, "checkPluginUpdates"},
    {"create_plugin", "Créer un plugin", P1, "createPlugin"},
    {"plugin_documentation", "Documentation développeurs plugins", P1, "pluginDocumentation"},
    {"add_sample_manual", "Ajouter échantillon", P1, "addSampleManual"},
    {"manage_samples", "Gérer échantillons", P1, "manageSamples"},
    {"import_batch_samples", "Import batch échantillons", P1, "importBatchSamples"},
    {"download_csv_template", "Télécharger modèle CSV", P5, "downloadCSVTemplate"},
    {"export_selection", "Export sélection", P1, "exportSelection"},
    {"manage_geochem", "Concentrations élémentaires", P1, "manageGeochem"},
    {"molecule_catalogue", "Catalogue molécules", P1, "moleculeCatalogue"},
    {"normalize_data", "Normaliser données", P1, "normalizeData"},
    {"view_archives", "Voir archives", P1, "viewArchives"},
    {"clean_database", "Nettoyer BDD", P1, "cleanDatabase"},
    {"backup_database", "Backup BDD", P1, "backupDatabase"},
    {"restore_database", "Restore BDD", P1, "restoreDatabase"},
    {"verify_reference_databases", "Vérifier bases de référence (en ligne)", P1, "verifyReferenceDatabases"},
    {"import_reference_database", "Importer une base de référence", P1, "importReferenceDatabase"},
    {"standards", "Standards isotopiques", P2, "openStandardsManager"},
    {"add_standard", "Ajouter standard", P2, "addStandard"},
    {"normalization", "Normalisation", P2, "showNormalizationModal"},
    {"auto_normalize", "Automatiser normalisation", P2, "showAutoNormalizeModal"},
    {"elements", "Gérer les éléments", P1, "elements"},
    {"add_element", "Ajouter un élément", P1, "addElement"},
    {"crm", "Liste CRM", P1, "crm"},
    {"add_crm", "Ajouter CRM", P1, "addCrm"},
    {"import_georem_crm", "Import Georem", P1, "importGeoremCrm"},
    {"stats_crm", "Statistiques CRM", P1, "statsCrm"},
    {"compare_crm", "Comparaison CRM", P1, "compareCrm"},
    {"import_export_crm", "Import/Export CRM", P1, "importExportCrm"},
    {"my_profile", "Mon Profil", P3, "showProfile"},
    {"security", "Sécurité", P3, "showSecurity"},
    {"preferences_user", "Préférences utilisateur", P3, "showPreferences"},
    {"user_management", "Gestion utilisateurs", P3, "showUserManagement"},
    {"logs_audit", "Logs & Audit", P3, "showLogsAudit"},
    {"system_config", "Configuration système", P3, "showSystemConfig"},
    {"lock_session", "Verrouiller session", P3, "lockSession"},
    {"logout", "Déconnexion", P3, "logout"},
    {"activate_protection", "Activer protection", P1, "activateProtection"},
    {"protection_status", "Vérifier protection", P1, "protectionStatus"},
    {"setting_protection", "Paramètres protection", P1, "settingProtection"},
    {"regenerate_recovery", "Régénérer la clé de récupération", P1, "regenerateRecovery"},
    {"audit_logs", "Audit & Logs", P4, "showAuditLogs"},
    {"code_protection", "Code & Propriété Intellectuelle", P4, "showCodeProtection"},
    {"ulvt_verify_file", "Vérifier fichier .ulvt", P1, "ulvtVerifyFile"},
    {"ulvt_pki_status", "Statut PKI Ulvetra", P1, "ulvtPkiStatus"},
    {"ulvt_export_ulvt", "Export .ulvt", P1, "ulvtExport"},
    {"ulvt_import_ulvt", "Import .ulvt", P1, "ulvtImport"},
    {"ulvt_sign_file", "Signer fichier .ulvt", P1, "ulvtSignFile"},
    {"ulvt_my_cert", "Mon certificat laboratoire", P1, "ulvtMyCert"},
    {"ulvt_request_cert", "Demander certificat", P1, "ulvtRequestCert"},
    {"ulvt_renew_cert", "Renouveler certificat", P1, "ulvtRenewCert"},
    {"ulvt_keyring_manage", "Carnet de clés ULVT", P1, "ulvtKeyringManage"},
    {"ulvt_export_encrypted", "Export chiffré ULVT", P1, "ulvtExportEncrypted"},
    {"documentation", "Documentation", P1, "documentation"},
    {"tutorials", "Tutoriels", P1, "tutorials"},
    {"keyboard_shortcuts", "Raccourcis clavier", P1, "keyboardShortcuts"},
    {"check_updates", "Vérifier mises à jour", P1, "checkUpdates"},
    {"changelog", "Changelog", P1, "changelog"},
    {"report_bug", "Signaler bug", P1, "reportBug"},
    {"contact_support", "Contacter support", P1, "contactSupport"},
    {"training_videos", "Vidéos formation", P1, "trainingVideos"},
    {"community_forum", "Forum communauté", P1, "communityForum"},
    {"about", "À propos", P1, "about"},
    {"license", "Licence d'utilisation", P1, "usageLicense"},
};

// Builds the script from table text only; the clicked id is never part of it. The method name is
// pasted in without escaping, so for P1 to P5 it must be a plain JavaScript identifier.
std::string page_script(const MenuAction& action) {
  const std::string m(action.text);
  switch (action.script) {
    case Script::p1:
      // For "save_as" this gives: if (window.menuHandlers) window.menuHandlers.saveAs(). A page
      // without the object ignores the click. Only the object is tested, not the method, so each
      // name in the table must exist on the page's object; the p2, p4 and p5 forms work the same
      // way.
      return "if (window.menuHandlers) window.menuHandlers." + m + "()";
    case Script::p2:
      return "if (window.standardsMenuHandlers) window.standardsMenuHandlers." + m + "()";
    case Script::p3:
      // This form tests the method as well as the object: with ?. a missing userMenuHandlers gives
      // undefined instead of an error, and a missing method also makes the condition false.
      // "lock_session" therefore does nothing on a page that lacks lockSession.
      return "if (window.userMenuHandlers?." + m + ") window.userMenuHandlers." + m + "();";
    case Script::p4:
      return "if (window.protectionMenuHandlers) window.protectionMenuHandlers." + m + "()";
    case Script::p5:
      return "if (window.dataMenuHandlers) window.dataMenuHandlers." + m + "()";
    case Script::full:
      // The text is already a complete script and brings whatever checks it needs, so nothing is
      // put around it.
      return m;
    case Script::quit:
      // Leaves the switch for the empty result below, which menu_action_table passes on as the
      // quit row's script.
      break;
  }
  return {};
}

}  // namespace

// Expands the table row by row, keeping its order. The scripts are newly built strings owned by
// the result, while id and log_text remain views into the constant table. Nothing is logged or
// run.
std::vector<MenuActionRow> menu_action_table() {
  std::vector<MenuActionRow> rows;
  rows.reserve(std::size(kActions));
  for (const auto& action : kActions) {
    // Designated initializers must follow the order in which MenuActionRow declares its fields, so
    // reordering that struct means reordering these. ends_host is what tells the quit row apart
    // from one whose script merely happens to be empty.
    rows.push_back({.id = action.id,
                    .log_text = action.log_text,
                    .script = page_script(action),
                    .ends_host = action.script == Script::quit});
  }
  return rows;
}

// Looks up the action, logs it, then either quits or runs the script. For "undo" it logs "Menu:
// Annuler" and evaluates the menuHandlers.undo() call in the given window.
void handle_menu_event(shell::Window& window, const std::string& item_id, const std::function<void()>& quit) {
  // A linear search with an exact, case-sensitive comparison: "Save" would not find "save".
  const auto* action = std::find_if(std::begin(kActions), std::end(kActions),
                                    [&item_id](const MenuAction& a) { return a.id == item_id; });
  if (action == std::end(kActions)) return;
  // Logged before the action runs, because quit may end the process and not come back here.
  log::out("Menu: " + std::string(action->log_text));
  // Quit is handled before page_script is called, so the window is never given the empty script.
  // An empty std::function would throw std::bad_function_call when called, hence the test: without
  // a callback the click leaves just its log line.
  if (action->script == Script::quit) {
    if (quit) quit();
    return;
  }
  // Only the window that was clicked gets the script. Whether the page had the handler is not
  // reported back, so the log line shows that the item was clicked, not that its action succeeded.
  window.eval(page_script(*action));
}

}  // namespace ulvetra::menu
