#pragma once
// The icon of every window of the host, drawn at start: the product's mark on its blue.
#include "shell/shell.h"

namespace ulvetra::app {

inline constexpr int window_icon_width = 256;
inline constexpr int window_icon_height = 198;

shell::WindowIcon window_icon();

}  // namespace ulvetra::app
