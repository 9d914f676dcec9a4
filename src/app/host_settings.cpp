/*
 * Gathers the shell's settings from the constants in the header, the window icon and the build
 * mode.
 */
#include "app/host_settings.h"

#include "app/window_icon.h"
#include "platform/build_mode.h"

namespace ulvetra::app {

// The policy is joined from parts that include the backend's root and WebSocket URLs, so a change
// of length in any of them stops the build here until the count is updated on purpose.
static_assert(content_security_policy.size() == 236);

// The main window starts hidden while the splash shows. The setup hook finds it by main_label, and
// remote access is granted by the same label, so all three must keep sharing that constant.
shell::Settings host_settings() {
  return {
      .identity = {.product_name = "ulvetra_essential",
                   .version = ULVETRA_VERSION,
                   .identifier = "com.ulvetra.app",
                   .description = "Ulvetra - Advanced Isotopic Analysis and Geographic Tracing"},
      .windows = {{.label = std::string(main_label),
                   .page = "index.html",
                   .title = std::string(main_title),
                   .width = 1400,
                   .height = 900,
                   .visible = false,
                   .decorations = true,
                   .resizable = true,
                   .focused = true,
                   .skip_taskbar = false,
                   .file_drop_to_page = true,
                   .background = "#ffffff",
                   .initial_events = {},
                   .gpu_compositing = true,
                   .menu = std::nullopt}},
      .content_security_policy = std::string(content_security_policy),
      .remote_access = {{.window_label = std::string(main_label), .origin = std::string(server_origin)}},
      .icon = window_icon(),
      .developer_tools = dev_build,
  };
}

}  // namespace ulvetra::app
