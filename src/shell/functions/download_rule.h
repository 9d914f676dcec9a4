#pragma once
// What the host does with a download a page starts: where it comes from decides whether the user
// is asked at all, and the name it is proposed under never leaves the folder the user chooses.
// Engine-neutral: both engines decide and name the same way.
#include <string>
#include <string_view>

namespace ulvetra::shell::functions {

// Where a download was started.
struct DownloadSource {
  bool page_admitted = false;  // the window's top page may call the host now
  bool top_frame = false;      // started by the top frame, not by a frame in it
  std::string page_origin;     // the top page's origin, "http://localhost:8001"
  std::string uri;             // what is downloaded
};

enum class DownloadDecision { ask_user, refuse };

// Only the admitted top page's own downloads reach the user: a save dialog. A blob: URL must be
// the page's own (a frame's blob names the frame's origin).
DownloadDecision decide_download(const DownloadSource& source);

// The name a download is proposed under: the suggested name's last part (after any '/' or '\'),
// without leading dots or spaces nor trailing dots or spaces, control characters and the
// characters no Windows name may hold replaced by '_', at most 255 bytes (cut on a character
// boundary, the extension kept). "download" when nothing is left.
std::string download_file_name(std::string_view suggested);

}  // namespace ulvetra::shell::functions
