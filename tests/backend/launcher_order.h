#pragma once
// The launcher's search order, written out independently of its table, for the launcher's tests on
// every system; folders are relative to the application directory, "" for itself, joined by '/'.
#include <string>

namespace ulvetra::test {

struct LaunchCandidate {
  std::string folder;
  bool triple;       // the target-triple file name, else the plain one
  const char* mode;  // "standalone", "legacy", "onefile"
  std::string working_directory;
};

inline const LaunchCandidate launch_order[] = {
    {"binaries/backend", true, "standalone", "binaries/backend"},
    {"binaries/backend", false, "legacy", "binaries/backend"},
    {"resources/binaries/backend", true, "standalone", "resources/binaries/backend"},
    {"resources/binaries/backend", false, "legacy", "resources/binaries/backend"},
    {"backend", true, "standalone", "backend"},
    {"backend", false, "legacy", "backend"},
    {"", true, "onefile", ""},
    {"binaries", true, "onefile", ""},
    {"", false, "onefile", ""},
    {"binaries", false, "onefile", ""},
};

}  // namespace ulvetra::test
