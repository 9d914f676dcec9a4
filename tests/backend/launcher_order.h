#pragma once
// The launcher's search order, written out independently of its table, for the launcher's tests on
// every system; folders are relative to the application directory, "" for itself, joined by '/'.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/quote.h"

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

// The launcher's output lines for a start in the candidate's mode from `folder`.
inline std::vector<std::string> launch_lines(const LaunchCandidate& candidate,
                                             const std::filesystem::path& app,
                                             const std::filesystem::path& folder,
                                             const std::filesystem::path& exe) {
  std::vector<std::string> lines = {"[FastAPI] Repertoire application: " + quoted_path(app),
                                    "[FastAPI] Mode PRODUCTION (release build)"};
  const std::string mode = candidate.mode;
  if (mode == "standalone") {
    lines.push_back("[FastAPI] Mode STANDALONE detecte: " + quoted_path(folder));
    lines.push_back("[FastAPI] Lancement backend: " + quoted_path(exe));
  } else if (mode == "legacy") {
    lines.push_back("[FastAPI] Mode STANDALONE (legacy) detecte: " + quoted_path(folder));
  } else {
    lines.push_back("[FastAPI] Mode ONEFILE detecte: " + quoted_path(exe));
  }
  return lines;
}

}  // namespace ulvetra::test
