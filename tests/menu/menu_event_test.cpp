// Clicks on custom items: the log line and the page script of every id, checked against the
// published action table kept here as text, and the ids that must do nothing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "menu/menu_event.h"
#include "support/capture.h"
#include "support/recording_shell.h"

namespace ulvetra::menu {
namespace {

// Item id | log text | script: a pattern and its method name, a whole quoted script, or none.
constexpr const char* kActionTable = R"table(
| `new_project` | "Nouveau projet" | "if (window.projectMenu) window.projectMenu.showNewProjectModal(); else if (window.menuHandlers) window.menuHandlers.newProject();" |
| `open` | "Ouvrir" | P1 `open` |
| `manage_projects` | "Gérer les projets" | P1 `manageProjects` |
| `close_project` | "Fermer projet" | "if (window.projectMenu && window.projectMenu.hasProject) window.projectMenu.closeProject().then(() => window.projectMenu.init()); else if (window.menuHandlers) window.menuHandlers.closeProject();" |
| `save` | "Sauvegarder" | P1 `save` |
| `save_as` | "Sauvegarder sous" | P1 `saveAs` |
| `import_csv` | "Import CSV" | P1 `importCSV` |
| `import_excel` | "Import Excel" | P1 `importExcel` |
| `import_instrument` | "Import instrument" | P1 `importInstrument` |
| `import_database` | "Import base de données" | P1 `importDatabase` |
| `export` | "Exporter résultats" | P1 `export` |
| `export_project` | "Exporter projet (.uvp)" | "if (window.projectMenu && window.projectMenu.hasProject) window.projectMenu.exportProject(); else showNotification('Aucun projet actif', 'warning');" |
| `quit` | "Quitter" | none: the host ends (step 3) |
| `quellix` | "Ulvetra Quellix" | "window.location.href = '/advanced_analysis'" |
| `new_workflow` | "Nouveau workflow" | P1 `newWorkflow` |
| `template_standard` | "Template - Analyse standard" | P1 `templateStandard` |
| `template_geographic` | "Template - Traçabilité géographique" | P1 `templateGeographic` |
| `template_purification` | "Template - Purification" | P1 `templatePurification` |
| `template_custom` | "Template - Personnalisé" | P1 `templateCustom` |
| `save_workflow` | "Sauvegarder workflow" | P1 `saveWorkflow` |
| `save_workflow_as` | "Sauvegarder workflow sous" | P1 `saveWorkflowAs` |
| `save_project` | "Sauvegarder projet" | P1 `saveProject` |
| `load_workflow` | "Charger workflow" | P1 `loadWorkflow` |
| `load_project` | "Charger projet" | P1 `loadProject` |
| `duplicate_tab` | "Dupliquer onglet" | P1 `duplicateTab` |
| `import_ulvetra` | "Importer .ulvetra" | P1 `importUlvetra` |
| `run_workflow` | "Exécuter workflow" | P1 `runWorkflow` |
| `validate_workflow` | "Valider workflow" | P1 `validateWorkflow` |
| `export_workflow_image` | "Exporter workflow en image" | P1 `exportWorkflowImage` |
| `share_workflow` | "Partager workflow" | P1 `shareWorkflow` |
| `workflow_history` | "Historique workflow" | P1 `workflowHistory` |
| `exit_quellix` | "Quitter Quellix" | "window.location.href = '/'" |
| `undo` | "Annuler" | P1 `undo` |
| `redo` | "Rétablir" | P1 `redo` |
| `preferences` | "Préférences" | "if (typeof window.showPreferencesModal === 'function') { window.showPreferencesModal(); } else { console.error('showPreferencesModal not found'); }" |
| `zoom_in` | "Zoom avant" | P1 `zoomIn` |
| `zoom_out` | "Zoom arrière" | P1 `zoomOut` |
| `zoom_reset` | "Zoom par défaut" | P1 `zoomReset` |
| `fullscreen` | "Plein écran" | P1 `fullscreen` |
| `toggle_theme` | "Toggle theme" | P1 `toggleTheme` |
| `quick_analysis` | "Analyse rapide" | P1 `quickAnalysis` |
| `recent_analyses` | "Analyses récentes" | P1 `recentAnalyses` |
| `compare_samples` | "Comparer échantillons" | P1 `compareSamples` |
| `batch_analysis` | "Analyse par lot" | P1 `batchAnalysis` |
| `search_samples` | "Recherche échantillons" | P1 `searchSamples` |
| `advanced_filters` | "Filtres avancés" | P1 `advancedFilters` |
| `isotope_calculator` | "Calculatrice isotopique" | P1 `isotopeCalculator` |
| `unit_converter` | "Convertisseur unités" | P1 `unitConverter` |
| `data_validation` | "Validation données" | P1 `dataValidation` |
| `python_console` | "Console Python" | P1 `pythonConsole` |
| `plugins_manager` | "Gestionnaire de plugins" | P1 `pluginsManager` |
| `browse_plugins` | "Parcourir bibliothèque plugins" | P1 `browsePlugins` |
| `my_plugins` | "Mes plugins installés" | P1 `myPlugins` |
| `install_plugin` | "Installer un plugin" | P1 `installPlugin` |
| `plugin_settings` | "Paramètres des plugins" | P1 `pluginSettings` |
| `check_plugin_updates` | "Vérifier mises à jour plugins" | P1 `checkPluginUpdates` |
| `create_plugin` | "Créer un plugin" | P1 `createPlugin` |
| `plugin_documentation` | "Documentation développeurs plugins" | P1 `pluginDocumentation` |
| `add_sample_manual` | "Ajouter échantillon" | P1 `addSampleManual` |
| `manage_samples` | "Gérer échantillons" | P1 `manageSamples` |
| `import_batch_samples` | "Import batch échantillons" | P1 `importBatchSamples` |
| `download_csv_template` | "Télécharger modèle CSV" | P5 `downloadCSVTemplate` |
| `export_selection` | "Export sélection" | P1 `exportSelection` |
| `manage_geochem` | "Concentrations élémentaires" | P1 `manageGeochem` |
| `molecule_catalogue` | "Catalogue molécules" | P1 `moleculeCatalogue` |
| `normalize_data` | "Normaliser données" | P1 `normalizeData` |
| `view_archives` | "Voir archives" | P1 `viewArchives` |
| `clean_database` | "Nettoyer BDD" | P1 `cleanDatabase` |
| `backup_database` | "Backup BDD" | P1 `backupDatabase` |
| `restore_database` | "Restore BDD" | P1 `restoreDatabase` |
| `verify_reference_databases` | "Vérifier bases de référence (en ligne)" | P1 `verifyReferenceDatabases` |
| `import_reference_database` | "Importer une base de référence" | P1 `importReferenceDatabase` |
| `standards` | "Standards isotopiques" | P2 `openStandardsManager` |
| `add_standard` | "Ajouter standard" | P2 `addStandard` |
| `normalization` | "Normalisation" | P2 `showNormalizationModal` |
| `auto_normalize` | "Automatiser normalisation" | P2 `showAutoNormalizeModal` |
| `elements` | "Gérer les éléments" | P1 `elements` |
| `add_element` | "Ajouter un élément" | P1 `addElement` |
| `crm` | "Liste CRM" | P1 `crm` |
| `add_crm` | "Ajouter CRM" | P1 `addCrm` |
| `import_georem_crm` | "Import Georem" | P1 `importGeoremCrm` |
| `stats_crm` | "Statistiques CRM" | P1 `statsCrm` |
| `compare_crm` | "Comparaison CRM" | P1 `compareCrm` |
| `import_export_crm` | "Import/Export CRM" | P1 `importExportCrm` |
| `my_profile` | "Mon Profil" | P3 `showProfile` |
| `security` | "Sécurité" | P3 `showSecurity` |
| `preferences_user` | "Préférences utilisateur" | P3 `showPreferences` |
| `user_management` | "Gestion utilisateurs" | P3 `showUserManagement` |
| `logs_audit` | "Logs & Audit" | P3 `showLogsAudit` |
| `system_config` | "Configuration système" | P3 `showSystemConfig` |
| `lock_session` | "Verrouiller session" | P3 `lockSession` |
| `logout` | "Déconnexion" | P3 `logout` |
| `activate_protection` | "Activer protection" | P1 `activateProtection` |
| `protection_status` | "Vérifier protection" | P1 `protectionStatus` |
| `setting_protection` | "Paramètres protection" | P1 `settingProtection` |
| `regenerate_recovery` | "Régénérer la clé de récupération" | P1 `regenerateRecovery` |
| `audit_logs` | "Audit & Logs" | P4 `showAuditLogs` |
| `code_protection` | "Code & Propriété Intellectuelle" | P4 `showCodeProtection` |
| `ulvt_verify_file` | "Vérifier fichier .ulvt" | P1 `ulvtVerifyFile` |
| `ulvt_pki_status` | "Statut PKI Ulvetra" | P1 `ulvtPkiStatus` |
| `ulvt_export_ulvt` | "Export .ulvt" | P1 `ulvtExport` |
| `ulvt_import_ulvt` | "Import .ulvt" | P1 `ulvtImport` |
| `ulvt_sign_file` | "Signer fichier .ulvt" | P1 `ulvtSignFile` |
| `ulvt_my_cert` | "Mon certificat laboratoire" | P1 `ulvtMyCert` |
| `ulvt_request_cert` | "Demander certificat" | P1 `ulvtRequestCert` |
| `ulvt_renew_cert` | "Renouveler certificat" | P1 `ulvtRenewCert` |
| `ulvt_keyring_manage` | "Carnet de clés ULVT" | P1 `ulvtKeyringManage` |
| `ulvt_export_encrypted` | "Export chiffré ULVT" | P1 `ulvtExportEncrypted` |
| `documentation` | "Documentation" | P1 `documentation` |
| `tutorials` | "Tutoriels" | P1 `tutorials` |
| `keyboard_shortcuts` | "Raccourcis clavier" | P1 `keyboardShortcuts` |
| `check_updates` | "Vérifier mises à jour" | P1 `checkUpdates` |
| `changelog` | "Changelog" | P1 `changelog` |
| `report_bug` | "Signaler bug" | P1 `reportBug` |
| `contact_support` | "Contacter support" | P1 `contactSupport` |
| `training_videos` | "Vidéos formation" | P1 `trainingVideos` |
| `community_forum` | "Forum communauté" | P1 `communityForum` |
| `about` | "À propos" | P1 `about` |
| `license` | "Licence d'utilisation" | P1 `usageLicense` |
)table";

// Builds the script of a row that names a pattern. P1, P2, P4 and P5 differ only in the handler
// object they test and call, so P1 with save gives "if (window.menuHandlers)
// window.menuHandlers.save()". The tests compare whole strings, so the spacing and the absence of
// a final semicolon count.
std::string expand(const std::string& pattern, const std::string& m) {
  if (pattern == "P1") return "if (window.menuHandlers) window.menuHandlers." + m + "()";
  if (pattern == "P2") return "if (window.standardsMenuHandlers) window.standardsMenuHandlers." + m + "()";
  // P3 tests the method itself, not just its object, and ends in a semicolon. With showProfile the
  // condition reads window.userMenuHandlers?.showProfile, which is false rather than an exception
  // when the object is missing.
  if (pattern == "P3") return "if (window.userMenuHandlers?." + m + ") window.userMenuHandlers." + m + "();";
  if (pattern == "P4") return "if (window.protectionMenuHandlers) window.protectionMenuHandlers." + m + "()";
  if (pattern == "P5") return "if (window.dataMenuHandlers) window.dataMenuHandlers." + m + "()";
  // FAIL would not compile here, because it returns void from a function that owes a string. The
  // run goes on with an empty script, which the tests read as an item that ends the host, so a
  // mistyped pattern brings further mismatches for its row.
  ADD_FAILURE() << "unknown pattern " << pattern;
  return {};
}

// One decoded table row. log_text is the bare cell, "Sauvegarder" for save; the "Menu: " prefix
// and the newline are added where the output is compared.
struct Expected {
  std::string id, log_text, script;  // script empty: the item ends the host
};

// Splits "| `id` | "log" | script |"; the script cell may hold any character but the final " |".
std::vector<Expected> expected_actions() {
  // Rows stay in table order, because one of the tests compares them with menu_action_table()
  // index by index.
  std::vector<Expected> out;
  std::istringstream in(kActionTable);
  for (std::string line; std::getline(in, line);) {
    // The raw string starts with a newline right after its delimiter, so the first line read is
    // empty and must not be parsed as a row.
    if (line.empty()) continue;
    // The offsets rely on the exact spacing of a row. The id starts at 3, after the pipe, space
    // and backtick, and this separator is five characters long. In the row of open, id_end is 7
    // and the log text starts at 12.
    const auto id_end = line.find("` | \"");
    // The search starts past the opening quote, so the first quote followed by a pipe ends the log
    // text, and quotes in the script cell come too late to be mistaken for it.
    const auto log_end = line.find("\" | ", id_end + 5);
    Expected e{line.substr(3, id_end - 3), line.substr(id_end + 5, log_end - id_end - 5), {}};
    // Six is the four characters of the separator plus the closing space and pipe. In the row of
    // open, log_end is 18 and the line has 33 characters, so the cell starts at 22 and is 9 long.
    const std::string script = line.substr(log_end + 4, line.size() - log_end - 6);
    if (script.front() == '"') {
      // Only the outer double quotes go; single quotes inside the script, as around
      // '/advanced_analysis', are part of what the page must receive.
      e.script = script.substr(1, script.size() - 2);
    } else if (script.front() == 'P') {
      // The name follows the two pattern characters, a space and a backtick, and a backtick closes
      // it. It therefore starts at 4 and is five shorter than the cell: the 9 characters for open
      // leave 4.
      e.script = expand(script.substr(0, 2), script.substr(4, script.size() - 5));
    }
    // A cell that starts with neither a quote nor a P, as the "none" cell of quit does, arrives
    // here with its script still empty, and that is what marks the item as ending the host.
    out.push_back(e);
  }
  return out;
}

// What one click left behind, gathered into plain values so that the tests can compare them after
// the recording app and the capture are gone.
struct Click {
  std::string out, err;
  // One line per recorded call, the window's name first, as in "main eval " followed by the
  // script.
  std::vector<std::string> window_calls;
  // Counted rather than flagged, so that a handler calling back twice fails the checks for exactly
  // one.
  int quits = 0;
};

// Sends one id through the handler against a fresh recording app, so window_calls holds nothing
// from earlier clicks and ids can be tried in any order. The callback writes to a local by
// reference, so it has to run before this function returns.
Click click(const std::string& id) {
  test::RecordingApp app;
  auto window = app.add_window("main");
  Click result;
  // Created after the window is set up and just before the handler runs, which keeps the setup out
  // of the captured text.
  test::CapturedOutput capture;
  handle_menu_event(*window, id, [&result] { ++result.quits; });
  result.out = capture.out();
  result.err = capture.err();
  // Read while app is still in scope, since the log is reached through it.
  result.window_calls = app.log()->lines();
  return result;
}

TEST(HandleMenuEvent, EveryIdPrintsItsLineThenQueuesItsScript) {
  const auto actions = expected_actions();
  // Without this check a table that parsed to nothing would skip the loop and pass.
  ASSERT_FALSE(actions.empty());
  for (const auto& action : actions) {
    SCOPED_TRACE(action.id);
    const Click result = click(action.id);
    EXPECT_EQ(result.out, "Menu: " + action.log_text + "\n");
    EXPECT_EQ(result.err, "");
    // quit is the one row without a script: it must call back once and send nothing to the window.
    if (action.script.empty()) {
      EXPECT_EQ(result.quits, 1);
      EXPECT_TRUE(result.window_calls.empty());
    } else {
      EXPECT_EQ(result.quits, 0);
      // Comparing with a one-element list checks the number of calls as well as the text, so a
      // second call or one on another window fails too.
      EXPECT_EQ(result.window_calls, std::vector<std::string>{"main eval " + action.script});
    }
  }
}

// The table the documentation and the reference server's page are generated from is the one a
// click runs: same rows, same order, same scripts.
TEST(MenuActionTable, RowsAreWhatEachClickDoes) {
  const auto expected = expected_actions();
  const auto rows = menu_action_table();
  // Fatal, because the loop below indexes both lists by the size of one.
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(rows[i].id, expected[i].id);
    EXPECT_EQ(rows[i].log_text, expected[i].log_text);
    // The flag has to agree with the text table, where an empty script cell stands for ending the
    // host.
    EXPECT_EQ(rows[i].ends_host, expected[i].script.empty());
    // The row's script is compared with what the click runs, not with the text table.
    // HandleMenuEvent.EveryIdPrintsItsLineThenQueuesItsScript ties the click to that table, so the
    // two tests together make all three agree.
    const Click result = click(std::string(rows[i].id));
    if (rows[i].ends_host) {
      EXPECT_EQ(rows[i].script, "");
      EXPECT_EQ(result.quits, 1);
    } else {
      EXPECT_EQ(result.window_calls, std::vector<std::string>{"main eval " + rows[i].script});
    }
  }
}

// These literals bypass expected_actions() and expand(), so a slip in the parsing cannot shape
// what is expected here. They cover one pattern item and the item that ends the host.
TEST(HandleMenuEvent, FixedCasesReadAsDocumented) {
  const Click save = click("save");
  EXPECT_EQ(save.out, "Menu: Sauvegarder\n");
  EXPECT_EQ(save.window_calls,
            std::vector<std::string>{"main eval if (window.menuHandlers) window.menuHandlers.save()"});
  const Click quit = click("quit");
  EXPECT_EQ(quit.out, "Menu: Quitter\n");
  EXPECT_EQ(quit.quits, 1);
}

// An id has to match exactly. "Save" and "save " find nothing although save exists, and neither do
// "from_csv" and "ulvetra_quellix", although import_csv and quellix are ids. The empty string
// counts as one more unknown id.
TEST(HandleMenuEvent, IdsOutsideTheTableDoNothingAtAll) {
  // Label keys, titles, case and spacing variants of real ids.
  for (const std::string id : {"", "Save", "SAVE", "save ", "from_csv", "export_results", "ulvetra_quellix",
                               "menu_file", "import_data", "cut", "no_such_item"}) {
    // The added quotes make the empty id and the trailing space of "save " visible in a failure
    // message.
    SCOPED_TRACE("\"" + id + "\"");
    const Click result = click(id);
    // No log line may appear either, so the handler has to know that the id exists before it
    // prints "Menu: ".
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.window_calls.empty());
    EXPECT_EQ(result.quits, 0);
  }
}

}  // namespace
}  // namespace ulvetra::menu
