/*
 * Checks what verify_backend_integrity concludes about small temporary installations: the kind of
 * outcome, its message and the text it prints. A table entry pairs a setup function with the
 * expected kind; the setup fills a fresh FakeInstall and returns the expected message, so it has
 * to run before the check. Matching digests are taken from the system's sha256sum, which keeps the
 * expected value independent of the hashing code under test. One loop runs the table with output
 * captured around the check, and a separate test pins the printed line for an installation with
 * another backend name.
 */
#include <gtest/gtest.h>

#include <functional>

#include "backend/integrity.h"
#include "backend_fixture.h"
#include "platform/fifo_bound.h"
#include "support/capture.h"

namespace ulvetra::backend {
namespace {

using Kind = IntegrityOutcome::Kind;
using test::FakeInstall;

constexpr const char* skip_line =
    "[Integrity] Binaire non trouvé pour vérification — délégué à start_fastapi_server\n";
// SHA-256 of zero bytes. Besides the empty executable, it serves the cases whose executable cannot
// be read: a check that took such an entry for an empty file would come out verified and so break
// the case.
constexpr const char* empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The digest goes in unescaped, so it must hold no quote or backslash; hex digits and a trailing
// space are fine.
std::string manifest_with(const std::string& digest) {
  return R"({"version":"1.2.0","sha256":")" + digest + R"("})";
}

// Writes an executable and returns its digest as sha256sum gives it.
std::string add_exe(const FakeInstall& install, const std::string& relative, std::string_view content) {
  return test::sha256sum_of(install.add_file(relative, content));
}

// The expected message is computed by the setup, not stored, because it can hold the temporary
// folder's path or a digest known only once the files exist.
struct Case {
  const char* name;
  // Builds the installation; returns the message expected (empty for verified / skipped).
  std::function<std::string(const FakeInstall&)> setup;
  Kind kind;
};

// Lambdas that return "" yield a const char*, which std::function converts to the std::string of
// the setup's signature.
const Case cases[] = {
    {"no executable: skipped without reading the manifest",
     [](const FakeInstall& i) {
       i.add_folder("backend.manifest.json");  // would fail if it were read
       // The launcher would start this one, but binaries/backend is not among the places the check
       // looks in, so there is nothing to verify.
       i.add_server("binaries/backend/" + i.triple());
       return "";
     },
     Kind::skipped},
    {"binaries target-triple file comes first",
     [](const FakeInstall& i) {
       // The three files differ in content and therefore in digest. As the manifest carries the
       // digest of "first", picking another file would give a mismatch.
       auto digest = add_exe(i, "binaries/" + i.triple(), "first");
       add_exe(i, i.triple(), "second");
       add_exe(i, i.plain(), "third");
       i.add_file("backend.manifest.json", manifest_with(digest));
       return "";
     },
     Kind::verified},
    {"target-triple file in the application directory before the plain one",
     [](const FakeInstall& i) {
       // The binaries copy is left out here, which moves the choice to the next place in the
       // order.
       auto digest = add_exe(i, i.triple(), "second");
       add_exe(i, i.plain(), "third");
       i.add_file("backend.manifest.json", manifest_with(digest));
       return "";
     },
     Kind::verified},
    {"plain file with the manifest only in resources, extra members ignored",
     [](const FakeInstall& i) {
       auto digest = add_exe(i, i.plain(), "third");
       // The extra members have a string, an array and a null as values, so none of these types
       // may upset the reading of sha256.
       i.add_file("resources/backend.manifest.json",
                  R"({"name":"x","sha256":")" + digest + R"(","files":[1,2],"sha512":null})");
       return "";
     },
     Kind::verified},
    {"the manifest beside the executable wins over resources",
     [](const FakeInstall& i) {
       auto digest = add_exe(i, i.plain(), "third");
       i.add_file("backend.manifest.json", manifest_with(digest));
       // A digest that does not belong to the executable: reading this copy instead of the one
       // beside it would turn the outcome into a failure.
       i.add_file("resources/backend.manifest.json", manifest_with(std::string(64, '0')));
       return "";
     },
     Kind::verified},
    {"empty executable",
     [](const FakeInstall& i) {
       i.add_file(i.plain(), "");
       i.add_file("backend.manifest.json", manifest_with(empty_digest));
       return "";
     },
     Kind::verified},
    {"executable of exactly one buffer",
     [](const FakeInstall& i) {
       // 65536 bytes end exactly where the buffer does, so there is no partly filled last buffer
       // to mark the end of the file.
       auto digest = add_exe(i, i.plain(), std::string(65536, 'q'));
       i.add_file("backend.manifest.json", manifest_with(digest));
       return "";
     },
     Kind::verified},
    {"uppercase digest does not match",
     [](const FakeInstall& i) {
       auto digest = add_exe(i, i.plain(), "third");
       std::string upper = digest;
       // The cast to unsigned char is needed because std::toupper is undefined for negative values
       // other than EOF. Digits pass through unchanged.
       for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
       i.add_file("backend.manifest.json", manifest_with(upper));
       // The comparison is exact, so both spellings appear in the message as they are: the
       // manifest's first, the computed one after it.
       return "[Integrity] HASH INVALIDE — backend modifié ou corrompu.\n  Attendu : " + upper +
              "\n  Calculé : " + digest;
     },
     Kind::failed},
    {"digest with surrounding space does not match",
     [](const FakeInstall& i) {
       auto digest = add_exe(i, i.plain(), "third");
       // The space is kept in the expected message too, just before the line break, which shows
       // that the manifest's value is not trimmed.
       i.add_file("backend.manifest.json", manifest_with(digest + " "));
       return "[Integrity] HASH INVALIDE — backend modifié ou corrompu.\n  Attendu : " + digest +
              " \n  Calculé : " + digest;
     },
     Kind::failed},
    {"no manifest anywhere",
     [](const FakeInstall& i) {
       add_exe(i, i.plain(), "third");
       // Both places are listed in the order they are searched, the application directory before
       // resources.
       return "[Integrity] backend.manifest.json introuvable.\n  Cherché dans :\n    " +
              (i.app() / "backend.manifest.json").string() + "\n    " +
              (i.app() / "resources" / "backend.manifest.json").string() + "\n  Réinstallez Ulvetra.";
     },
     Kind::failed},
    {"sha256 is a number",
     [](const FakeInstall& i) {
       add_exe(i, i.plain(), "third");
       // A value of the wrong type is reported like a missing member; the number is not turned
       // into text.
       i.add_file("backend.manifest.json", R"({"sha256": 12})");
       return "[Integrity] Champ sha256 absent";
     },
     Kind::failed},
    {"manifest is an array",
     [](const FakeInstall& i) {
       add_exe(i, i.plain(), "third");
       // Valid JSON whose top level is not an object. The sha256 inside the element does not
       // count.
       i.add_file("backend.manifest.json", R"([{"sha256":"abc"}])");
       return "[Integrity] Champ sha256 absent";
     },
     Kind::failed},
    {"manifest without sha256",
     [](const FakeInstall& i) {
       add_exe(i, i.plain(), "third");
       i.add_file("backend.manifest.json", R"({"sha512":"abc"})");
       return "[Integrity] Champ sha256 absent";
     },
     Kind::failed},
    {"manifest is not JSON",
     [](const FakeInstall& i) {
       add_exe(i, i.plain(), "third");
       i.add_file("backend.manifest.json", "{\"sha256\": \"ab\",\n}");
       // The reason is taken from parse_json itself, so this case pins the prefix and leaves the
       // parser free to change its wording.
       return "[Integrity] Manifest JSON invalide : " + parse_json("{\"sha256\": \"ab\",\n}").error();
     },
     Kind::failed},
    {"manifest is not UTF-8",
     [](const FakeInstall& i) {
       add_exe(i, i.plain(), "third");
       // The byte 0xFF cannot occur in UTF-8. The text is refused while it is read, hence the
       // "Lecture manifest" prefix and not the one for invalid JSON.
       i.add_file("backend.manifest.json", "{\"sha256\": \"\xff\"}");
       return "[Integrity] Lecture manifest : stream did not contain valid UTF-8";
     },
     Kind::failed},
    {"manifest is a folder",
     [](const FakeInstall& i) {
       add_exe(i, i.plain(), "third");
       i.add_folder("backend.manifest.json");
       return "[Integrity] Lecture manifest : Is a directory (os error 21)";
     },
     Kind::failed},
    {"manifest is a FIFO",
     [](const FakeInstall& i) {
       add_exe(i, i.plain(), "third");
       // Opening a FIFO for reading normally waits for a writer, and none comes here. EXPECT and
       // not ASSERT, because ASSERT needs a function that returns void.
       EXPECT_TRUE(test::make_fifo(i.app() / "backend.manifest.json"));
       return "[Integrity] Lecture manifest : Invalid argument (os error 22)";
     },
     Kind::failed},
    {"manifest links to /dev/zero",
     [](const FakeInstall& i) {
       add_exe(i, i.plain(), "third");
       // The device never reaches an end of file, so it has to be refused for what it is and not
       // read to its end. The link shows that the target's type counts.
       std::filesystem::create_symlink("/dev/zero", i.app() / "backend.manifest.json");
       return "[Integrity] Lecture manifest : Invalid argument (os error 22)";
     },
     Kind::failed},
    {"manifest larger than a mebibyte",
     [](const FakeInstall& i) {
       auto digest = add_exe(i, i.plain(), "third");
       // Trailing spaces are valid JSON and the digest is right, so size is the one thing left to
       // fail on: the padding alone is 1048576 bytes and the manifest comes on top.
       i.add_file("backend.manifest.json", manifest_with(digest) + std::string(1 << 20, ' '));
       return "[Integrity] Lecture manifest : File too large (os error 27)";
     },
     Kind::failed},
    {"manifest nested 100k deep",
     [](const FakeInstall& i) {
       // The head is 81 characters long: 11 before the digest, 64 digits and 6 after it. The 512th
       // bracket therefore stands at column 81 + 512 = 593.
       const std::string head = R"({"sha256":")" + add_exe(i, i.plain(), "third") + R"(","x":)";
       i.add_file("backend.manifest.json", head + std::string(100000, '[') + std::string(100000, ']') + "}");
       // The object is the first level, so the 512th bracket is one too many.
       return "[Integrity] Manifest JSON invalide : nesting deeper than 512 levels at line 1 column " +
              std::to_string(head.size() + 512);
     },
     Kind::failed},
    {"executable is a FIFO",
     [](const FakeInstall& i) {
       // The FIFO takes the executable's place and the manifest is sound, so the error must come
       // from reading the binary.
       EXPECT_TRUE(test::make_fifo(i.app() / i.plain()));
       i.add_file("backend.manifest.json", manifest_with(empty_digest));
       return "[Integrity] Lecture binaire : Invalid argument (os error 22)";
     },
     Kind::failed},
    {"executable links to /dev/zero",
     [](const FakeInstall& i) {
       // The link's parent folder has to exist first; create_symlink does not make it.
       std::filesystem::create_directories(i.app() / "binaries");
       std::filesystem::create_symlink("/dev/zero", i.app() / "binaries" / i.triple());
       i.add_file("backend.manifest.json", manifest_with(empty_digest));
       return "[Integrity] Lecture binaire : Invalid argument (os error 22)";
     },
     Kind::failed},
    {"executable is a folder",
     [](const FakeInstall& i) {
       // A folder under the executable's name counts as found: the outcome is a read error, not a
       // skip.
       i.add_folder(i.plain());
       i.add_file("backend.manifest.json", manifest_with(empty_digest));
       return "[Integrity] Lecture binaire : Is a directory (os error 21)";
     },
     Kind::failed},
};

// Runs the table with a new installation per case, so files of one case cannot be found by the
// next.
TEST(Integrity, OutcomesOnSmallInstallations) {
  for (const auto& c : cases) {
    FakeInstall install;
    // The setup runs before the capture starts, which keeps anything it prints out of the compared
    // output.
    const std::string message = c.setup(install);
    test::CapturedOutput output;
    // The check goes through run_bounded so that getting stuck on a FIFO is reported as blocked
    // for the named case.
    auto run =
        test::run_bounded(install.app(), [&] { return verify_backend_integrity(install.installation()); });
    // Capturing ends before the expectations, so their failure messages reach the real output.
    output.stop();
    const IntegrityOutcome& outcome = run.result;
    EXPECT_FALSE(run.blocked) << c.name;
    EXPECT_EQ(outcome.kind, c.kind) << c.name << ": " << outcome.message;
    EXPECT_EQ(outcome.message, message) << c.name;
    switch (c.kind) {
      case Kind::skipped:
        EXPECT_EQ(output.err(), skip_line) << c.name;
        EXPECT_EQ(output.out(), "") << c.name;
        break;
      case Kind::verified:
        EXPECT_EQ(output.err(), "") << c.name;
        EXPECT_TRUE(output.out().starts_with("[Integrity] Backend vérifié : ")) << c.name;
        break;
      case Kind::failed:
        // Joining both streams checks in one go that a failure prints nothing; printing here would
        // show the message twice.
        EXPECT_EQ(output.out() + output.err(), "") << c.name << ": the caller reports the message";
        break;
    }
  }
}

// Uses a backend name other than the default to show that the name comes from the installation.
TEST(Integrity, VerifiedLineShowsSixteenDigits) {
  FakeInstall install("other_backend");
  auto digest = add_exe(install, "other_backend.exe", "payload");
  // Its content differs from "payload", so hashing this file would not match the manifest.
  install.add_file("ulvetra_backend.exe", "not looked at");
  install.add_file("backend.manifest.json", manifest_with(digest));
  test::CapturedOutput output;
  auto outcome = verify_backend_integrity(install.installation());
  output.stop();
  EXPECT_EQ(outcome.kind, Kind::verified) << outcome.message;
  // The line holds the first 16 of the 64 hex digits.
  EXPECT_EQ(output.out(), "[Integrity] Backend vérifié : " + digest.substr(0, 16) + "\n");
}

}  // namespace
}  // namespace ulvetra::backend
