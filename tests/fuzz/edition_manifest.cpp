// edition_manifest.json: the text is parsed, then loaded from a folder as the host loads it. The
// profile is either the manifest's record, every field a string as written and the "Profil
// charge" line on standard output, or the default profile with exactly one fallback line on
// standard error; never both.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/edition_profile.h"
#include "support/log_capture.h"
#include "support/property.h"
#include "support/reference_json.h"
#include "support/scratch_dir.h"

namespace {

using ulvetra::settings::EditionManifest;
using namespace ulvetra::fuzz;

struct Field {
  const char* key;
  std::string EditionManifest::*member;
  const char* absent;  // nullptr: the key is required
};
const Field kFields[] = {
    {"id", &EditionManifest::id, nullptr},
    {"display_name", &EditionManifest::display_name, nullptr},
    {"short_name", &EditionManifest::short_name, ""},
    {"backend_name", &EditionManifest::backend_name, "ulvetra_backend"},
    {"appdata_subdir", &EditionManifest::appdata_subdir, "Ulvetra"},
    {"hkcu_key", &EditionManifest::hkcu_key, "Software\\Ulvetra"},
    {"install_dir", &EditionManifest::install_dir, "Ulvetra"},
    {"family", &EditionManifest::family, ""},
};

bool same(const EditionManifest& a, const EditionManifest& b) {
  for (const auto& field : kFields)
    if (a.*field.member != b.*field.member) return false;
  return true;
}

// The record the manifest describes, read with the reference reader; nullopt when it is not one.
std::optional<EditionManifest> reference_record(std::string_view text) {
  auto document = reference_parse(text);
  if (!document || !document->is_object()) return std::nullopt;
  EditionManifest record;
  for (const auto& field : kFields) {
    auto it = document->find(field.key);
    if (it == document->end()) {
      if (field.absent == nullptr) return std::nullopt;
      record.*field.member = field.absent;
    } else if (it->is_string()) {
      record.*field.member = it->get<std::string>();
    } else {
      return std::nullopt;
    }
  }
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchDir folder("edition");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto expected = reference_record(text);

  auto parsed = ulvetra::settings::parse_edition_manifest(text);
  expect(parsed.has_value() == expected.has_value(), "the manifest parses exactly when it is a valid record");
  if (parsed) expect(same(*parsed, *expected), "the parsed record holds the manifest's strings");

  folder.clear();
  const auto path = folder.write("edition_manifest.json", text);
  LogCapture log;
  const EditionManifest loaded = ulvetra::settings::load_edition_profile(folder.path());
  const auto out = lines_of(log.out());
  const auto err = lines_of(log.err());

  if (expected) {
    expect(same(loaded, *expected), "a valid manifest loads as its record");
    // The names go into the line as they stand, line breaks included: compared as one text.
    expect(log.out() == "[Edition] Profil charge : " + expected->display_name + " (" + expected->id + ")\n",
           "the \"Profil charge\" line and nothing else", log.out());
    expect(err.empty(), "no fallback line for a valid manifest", log.err());
    return 0;
  }
  expect(same(loaded, ulvetra::settings::default_edition()), "an invalid manifest gives the default profile");
  expect(out.empty(), "no \"Profil charge\" line with the default profile", log.out());
  expect(err.size() == 1, "exactly one fallback line", log.err());
  const std::string read_failure = "[Edition] Lecture " + path.string() + " impossible : ";
  const std::string parse_failure = "[Edition] Parsing JSON echoue : ";
  const std::string& line = err[0];
  if (!valid_utf8(text)) {
    expect(line == read_failure + "stream did not contain valid UTF-8, fallback Ulvetra",
           "a manifest that is not UTF-8 cannot be read", line);
  } else {
    expect(line.starts_with(parse_failure) && line.ends_with(", fallback Ulvetra") &&
               line.size() > parse_failure.size() + std::string_view(", fallback Ulvetra").size(),
           "the parse failure line carries the reader's text", line);
  }
  return 0;
}
