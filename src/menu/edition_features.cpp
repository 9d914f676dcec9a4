/*
 * Answers whether an edition offers a feature by crossing two constant tables. The edition id is
 * first mapped to a column, which lets several ids share one set of answers, and the feature name
 * then selects the row in which that column is read. The two kinds of unknown name have opposite
 * results: an unknown edition is offered everything, an unknown feature is denied to a known
 * edition.
 */
#include "menu/edition_features.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace ulvetra::menu {
namespace {

// The columns of the feature table, and the edition ids that share each column.
enum Column { ulvetra, ulvetra_essential, brelvan_family, gravik, column_count };

struct EditionColumn {
  std::string_view edition_id;
  Column column;
};

// Four ids share brelvan_family, so changing that column in a feature row changes all four. Giving
// one of them its own answers takes a new Column value before column_count and a value for it in
// each row.
constexpr EditionColumn kEditionColumns[] = {
    {"ulvetra", ulvetra},         {"ulvetra_essential", ulvetra_essential},
    {"brelvan", brelvan_family},  {"castivo", brelvan_family},
    {"dornelia", brelvan_family}, {"fennova", brelvan_family},
    {"gravik", gravik},
};

struct FeatureRow {
  std::string_view feature;
  // Values are matched to Column by position. A row with too few still compiles, and the missing
  // ones become false.
  std::array<bool, column_count> offered;  // ulvetra, ulvetra_essential, brelvan family, gravik
};

constexpr bool yes = true;
constexpr bool no = false;

// For example "audit_trail" is {yes, no, yes, yes}: "castivo" maps to column 2 and gets true,
// "ulvetra_essential" to column 1 and gets false.
constexpr FeatureRow kFeatures[] = {
    {"core", {yes, yes, yes, yes}},
    {"report_pdf_full", {yes, no, yes, yes}},
    {"ulvt_signing", {yes, yes, yes, yes}},
    {"ulvt_verify", {yes, yes, yes, yes}},
    {"quellix_basic", {yes, no, no, yes}},
    {"quellix_advanced_full", {yes, no, no, yes}},
    {"quickmatch_origin", {yes, no, no, yes}},
    {"quickmatch_traceability", {yes, no, no, yes}},
    {"quickmatch_mixture", {yes, no, no, yes}},
    {"quickmatch_authenticity", {yes, no, no, yes}},
    {"quickmatch_monitoring", {yes, no, no, yes}},
    {"quickmatch_process", {yes, no, no, yes}},
    {"simulation_3d_basic", {yes, no, no, yes}},
    {"simulation_3d_full", {yes, no, no, yes}},
    {"simulation_3d_reactive_replay", {no, no, no, yes}},
    {"molecules_basic", {yes, yes, yes, yes}},
    {"molecules_extended", {yes, no, yes, yes}},
    {"molecules_sensitive", {yes, no, no, yes}},
    {"audit_trail", {yes, no, yes, yes}},
    {"aes_db_encryption", {yes, no, yes, yes}},
    {"multi_user", {yes, no, yes, yes}},
    {"forensic_chain_of_custody", {no, no, no, yes}},
    {"forensic_origin_tracing", {no, no, no, yes}},
    {"nuclear_material_traceability", {no, no, no, yes}},
    {"atmospheric_monitoring_sensitive", {no, no, no, yes}},
    {"airgap_strict_mode", {no, no, no, yes}},
    {"classified_data_handling", {no, no, no, yes}},
    {"crypto_hardened", {no, no, no, yes}},
};

}  // namespace

bool edition_has_feature(std::string_view feature, std::string_view edition_id) {
  const auto* edition =
      std::find_if(std::begin(kEditionColumns), std::end(kEditionColumns),
                   [edition_id](const EditionColumn& e) { return e.edition_id == edition_id; });
  // Must come before the row lookup: it keeps edition->column from being read past the table, and
  // it makes even an unlisted feature true for an unknown edition.
  if (edition == std::end(kEditionColumns)) return true;
  const auto* row = std::find_if(std::begin(kFeatures), std::end(kFeatures),
                                 [feature](const FeatureRow& r) { return r.feature == feature; });
  // The end test runs first, so a feature without a row yields false and is never dereferenced.
  return row != std::end(kFeatures) && row->offered[edition->column];
}

}  // namespace ulvetra::menu
