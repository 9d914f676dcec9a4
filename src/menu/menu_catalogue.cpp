/*
 * Turns constant tables of rows into the shell's menu tree. Each table lists one menu's items,
 * separators, native entries and nested submenus by key, and the top-level table pairs such a list
 * with a title key and the features that gate it. build_menu settles the language once, drops the
 * menus whose gate the edition fails, and has build_entries translate the remaining rows,
 * recursing into submenus. Nothing is kept between calls, so a change of language or edition shows
 * only in a newly built menu.
 */
#include "menu/menu_catalogue.h"

#include <array>
#include <span>

#include "menu/edition_features.h"
#include "menu/label_table.h"

namespace ulvetra::menu {
namespace {

using shell::MenuEntry;
using shell::NativeItem;

// One menu line in constant form. The kind decides which other fields count: build_entries reads
// id only for items, native only for native rows and entries only for submenus.
struct Row {
  MenuEntry::Kind kind;
  std::string_view id;         // item: the id a click reports
  std::string_view label_key;  // item: its label key; submenu: its title key
  NativeItem native;
  // The span only views another table, so that table must outlive this row; the ones used here are
  // constants at namespace scope and last for the whole program.
  std::span<const Row> entries;  // submenu: its rows
};

// Without a label key the id serves as both, so item("quit") reports and looks up "quit".
// item("export", "export_results") reports "export" but takes its text from "export_results". The
// NativeItem::cut here is a filler that is not read for this kind.
constexpr Row item(std::string_view id, std::string_view label_key = {}) {
  return {MenuEntry::Kind::item, id, label_key.empty() ? id : label_key, NativeItem::cut, {}};
}
constexpr Row separator() { return {MenuEntry::Kind::separator, {}, {}, NativeItem::cut, {}}; }
// A native row has no id and no label key: its text comes from native_item_label, and the entry is
// built from the NativeItem value alone.
constexpr Row native(NativeItem which) { return {MenuEntry::Kind::native, {}, {}, which, {}}; }
constexpr Row submenu(std::string_view title_key, std::span<const Row> entries) {
  return {MenuEntry::Kind::submenu, {}, title_key, NativeItem::cut, entries};
}

// Each menu's rows in display order; submenus come first so the menus can name them.
constexpr Row kImportData[] = {
    item("import_csv", "from_csv"),
    item("import_excel", "from_excel"),
    item("import_instrument", "from_instrument"),
    item("import_database", "from_database"),
};
constexpr Row kWorkflowTemplates[] = {
    item("template_standard"), item("template_geographic"), item("template_purification"), separator(),
    item("template_custom"),
};
// The import_data row holds a title key and no id, so only the four rows inside it need actions in
// the click table.
constexpr Row kFile[] = {
    item("new_project"),
    item("open"),
    item("manage_projects"),
    separator(),
    item("close_project"),
    separator(),
    item("save"),
    item("save_as"),
    separator(),
    submenu("import_data", kImportData),
    item("export", "export_results"),
    item("export_project"),
    separator(),
    item("quit"),
};
constexpr Row kQuellix[] = {
    item("quellix", "ulvetra_quellix"),
    separator(),
    item("new_workflow"),
    submenu("workflow_templates", kWorkflowTemplates),
    separator(),
    item("save_workflow"),
    item("save_workflow_as"),
    item("save_project"),
    separator(),
    item("load_workflow"),
    item("load_project"),
    item("duplicate_tab"),
    item("import_ulvetra"),
    separator(),
    item("run_workflow"),
    item("validate_workflow"),
    separator(),
    item("export_workflow_image"),
    item("share_workflow"),
    item("workflow_history"),
    separator(),
    item("exit_quellix"),
};
constexpr Row kEdit[] = {
    item("undo"),
    item("redo"),
    separator(),
    native(NativeItem::cut),
    native(NativeItem::copy),
    native(NativeItem::paste),
    native(NativeItem::select_all),
    separator(),
    item("preferences"),
};
constexpr Row kView[] = {
    item("zoom_in"),    item("zoom_out"), item("zoom_reset"),   separator(),
    item("fullscreen"), separator(),      item("toggle_theme"),
};
constexpr Row kAnalysis[] = {
    item("quick_analysis"),  item("recent_analyses"),  separator(),
    item("compare_samples"), item("batch_analysis"),   separator(),
    item("search_samples"),  item("advanced_filters"),
};
constexpr Row kTools[] = {
    item("isotope_calculator"), item("unit_converter"), separator(),
    item("data_validation"),    item("python_console"),
};
constexpr Row kPlugins[] = {
    item("plugins_manager"), item("browse_plugins"),       separator(),
    item("my_plugins"),      item("install_plugin"),       separator(),
    item("plugin_settings"), item("check_plugin_updates"), separator(),
    item("create_plugin"),   item("plugin_documentation"),
};
constexpr Row kData[] = {
    item("add_sample_manual"),
    item("manage_samples"),
    item("import_batch_samples"),
    item("download_csv_template"),
    item("export_selection"),
    separator(),
    item("manage_geochem"),
    item("molecule_catalogue"),
    separator(),
    item("normalize_data"),
    item("view_archives"),
    item("clean_database"),
    item("backup_database"),
    item("restore_database"),
    separator(),
    item("verify_reference_databases"),
    item("import_reference_database"),
};
constexpr Row kStandards[] = {
    item("standards"), item("add_standard"), separator(), item("normalization"), item("auto_normalize"),
};
constexpr Row kElements[] = {
    item("elements"),
    separator(),
    item("add_element"),
};
constexpr Row kCrm[] = {
    item("crm"),       separator(),         item("add_crm"), item("import_georem_crm"),
    item("stats_crm"), item("compare_crm"), separator(),     item("import_export_crm"),
};
// The handler finds an action by id alone, whichever menu was clicked, so ids must differ across
// menus. That is why this list has preferences_user beside the Edit menu's preferences: they run
// different scripts.
constexpr Row kUser[] = {
    item("my_profile"),      item("security"),   item("preferences_user"), separator(),
    item("user_management"), item("logs_audit"), item("system_config"),    separator(),
    item("lock_session"),    item("logout"),
};
// audit_logs here and logs_audit in the user menu are separate ids that call methods on different
// page objects; swapping them would still find an action, but the wrong one.
constexpr Row kProtection[] = {
    item("activate_protection"), separator(), item("protection_status"), item("setting_protection"),
    item("regenerate_recovery"), separator(), item("audit_logs"),        item("code_protection"),
};
constexpr Row kUlvtCerts[] = {
    item("ulvt_verify_file"),
    item("ulvt_pki_status"),
    separator(),
    item("ulvt_export_ulvt"),
    item("ulvt_import_ulvt"),
    separator(),
    item("ulvt_sign_file"),
    separator(),
    item("ulvt_my_cert"),
    item("ulvt_request_cert"),
    item("ulvt_renew_cert"),
    separator(),
    item("ulvt_keyring_manage"),
    item("ulvt_export_encrypted"),
};
constexpr Row kHelp[] = {
    item("documentation"), item("tutorials"),       item("keyboard_shortcuts"),
    separator(),           item("check_updates"),   item("changelog"),
    separator(),           item("report_bug"),      item("contact_support"),
    separator(),           item("training_videos"), item("community_forum"),
    separator(),           item("about"),           item("license"),
};

// A top-level menu and its gate. The gate covers the whole menu: build_entries never sees the
// edition, so a menu that is shown has all its rows.
struct TopMenu {
  std::string_view title_key;
  std::span<const Row> rows;
  std::array<std::string_view, 2> shown_with;  // shown when the edition has any; none: always
};

// The order here is the order of the finished menu. Nine of the fifteen entries have no gate; an
// edition with quellix_basic and none of the other listed features gets eleven, the nine plus
// Quellix and Plugins.
constexpr TopMenu kTopLevel[] = {
    {"menu_file", kFile, {}},
    {"menu_quellix", kQuellix, {"quellix_basic"}},
    {"menu_edit", kEdit, {}},
    {"menu_view", kView, {}},
    {"menu_analysis", kAnalysis, {"simulation_3d_basic"}},
    {"menu_tools", kTools, {}},
    {"menu_plugins", kPlugins, {"quellix_basic"}},
    {"menu_data", kData, {}},
    {"menu_standards", kStandards, {}},
    {"menu_elements", kElements, {}},
    {"menu_crm", kCrm, {}},
    {"menu_user", kUser, {"multi_user"}},
    {"menu_protection", kProtection, {"aes_db_encryption"}},
    {"menu_ulvt_certs", kUlvtCerts, {"ulvt_signing", "ulvt_verify"}},
    {"menu_help", kHelp, {}},
};

// An empty first slot means no gate, so a lone feature must stand in slot 0; placed in slot 1 it
// would be ignored and the menu would appear for every edition.
bool shown(const TopMenu& menu, std::string_view edition_id) {
  if (menu.shown_with[0].empty()) return true;
  for (std::string_view feature : menu.shown_with) {
    // Features combine as "or": ulvt_signing or ulvt_verify alone is enough for the certificates
    // menu. An unused second slot is skipped, so an empty name never reaches edition_has_feature.
    if (!feature.empty() && edition_has_feature(feature, edition_id)) return true;
  }
  return false;
}

// Yields one entry per row in the same order, which is why rows.size() is the exact capacity:
// kFile gives 14 entries, its submenu counting as one. A label key missing from the label table
// shows up as the key itself, not as a gap.
shell::Menu build_entries(std::span<const Row> rows, Language language) {
  shell::Menu entries;
  entries.reserve(rows.size());
  for (const Row& row : rows) {
    switch (row.kind) {
      case MenuEntry::Kind::item:
        entries.push_back(MenuEntry::item(std::string(row.id), label_for(row.label_key, language)));
        break;
      case MenuEntry::Kind::separator:
        entries.push_back(MenuEntry::separator());
        break;
      case MenuEntry::Kind::native:
        entries.push_back(MenuEntry::native_item(row.native, native_item_label(row.native, language)));
        break;
      case MenuEntry::Kind::submenu:
        // The nested list is built first and then handed to the submenu entry. The recursion ends
        // because a table can only name tables declared above it.
        entries.push_back(
            MenuEntry::submenu(label_for(row.label_key, language), build_entries(row.entries, language)));
        break;
    }
  }
  return entries;
}

}  // namespace

// The code is resolved once, so all titles and rows share one language. Gated-out menus are left
// out entirely rather than added disabled.
shell::Menu build_menu(std::string_view language, const BuildMenuOptions& options) {
  const Language selected = language_from_code(language);
  shell::Menu top;
  for (const TopMenu& menu : kTopLevel) {
    if (!shown(menu, options.edition_id)) continue;
    top.push_back(
        MenuEntry::submenu(label_for(menu.title_key, selected), build_entries(menu.rows, selected)));
  }
  return top;
}

}  // namespace ulvetra::menu
