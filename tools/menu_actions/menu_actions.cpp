// Prints the menu action table as JSON, one object per item in menu order:
// {"id": ..., "log_text": ..., "script": ... (null for the item that ends the host)}.
// menu_globals.py turns it into the reference server's list of page globals and the guide's table.
#include <iostream>

#include "menu/menu_event.h"
#include "platform/json.h"

int main() {
  ulvetra::Json rows = ulvetra::Json::array();
  for (const auto& row : ulvetra::menu::menu_action_table()) {
    ulvetra::Json item = ulvetra::Json::object();
    item["id"] = row.id;
    item["log_text"] = row.log_text;
    item["script"] = row.ends_host ? ulvetra::Json(nullptr) : ulvetra::Json(row.script);
    rows.push_back(std::move(item));
  }
  std::cout << rows.dump(1) << '\n';
  return std::cout.good() ? 0 : 1;
}
