#pragma once
// The part of the engine that only a WebView2 Runtime can run: one environment, a controller per
// window, and the runtime's events turned into the window's on_* calls.
#include <filesystem>
#include <functional>
#include <string>

#include "runtime_loader.h"

namespace ulvetra::shell::webview2 {

class WinApp;

// Creates the environment with its user data in the folder, and from then on gives every window
// of the application its web content. The service workers and Cache Storage of that folder are
// cleared before the first page loads. on_failure is called (UI thread) when the runtime cannot
// make the environment.
void start_runtime(WinApp& app, const RuntimeLoader& loader, const std::filesystem::path& user_data_folder,
                   std::function<void(const std::string&)> on_failure);

}  // namespace ulvetra::shell::webview2
