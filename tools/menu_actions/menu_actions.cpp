// Prints the menu action table as JSON, one object per item in menu order:
// {"id": ..., "log_text": ..., "script": ... (null for the item that ends the host),
//  "label_fr": ..., "label_en": ... (what the menu shows, in the edition that shows every menu)}.
// menu_globals.py turns it into the reference server's list of page globals and the guide's table.
#include <iostream>
#include <map>
#include <string>

#include "menu/menu_catalogue.h"
#include "menu/menu_event.h"
#include "platform/json.h"

namespace {

void collect_labels(const ulvetra::shell::Menu& menu, std::map<std::string, std::string>& labels) {
  for (const auto& entry : menu) {
    if (entry.kind == ulvetra::shell::MenuEntry::Kind::item) labels[entry.id] = entry.label;
    if (entry.kind == ulvetra::shell::MenuEntry::Kind::submenu) collect_labels(entry.entries, labels);
  }
}

std::map<std::string, std::string> labels_in(const char* language) {
  std::map<std::string, std::string> labels;
  collect_labels(ulvetra::menu::build_menu(language, {.edition_id = "ulvetra"}), labels);
  return labels;
}

}  // namespace

int main() {
  const auto french = labels_in("fr");
  const auto english = labels_in("en");
  ulvetra::Json rows = ulvetra::Json::array();
  for (const auto& row : ulvetra::menu::menu_action_table()) {
    ulvetra::Json item = ulvetra::Json::object();
    item["id"] = row.id;
    item["log_text"] = row.log_text;
    item["script"] = row.ends_host ? ulvetra::Json(nullptr) : ulvetra::Json(row.script);
    const auto fr = french.find(std::string(row.id));
    const auto en = english.find(std::string(row.id));
    item["label_fr"] = fr != french.end() ? fr->second : "";
    item["label_en"] = en != english.end() ? en->second : "";
    rows.push_back(std::move(item));
  }
  std::cout << rows.dump(1) << '\n';
  return std::cout.good() ? 0 : 1;
}
