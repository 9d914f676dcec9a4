#pragma once
// What kind of build this is, fixed at configure time (-DULVETRA_DEV_BUILD=ON).
#ifndef ULVETRA_DEV_BUILD
#define ULVETRA_DEV_BUILD 0
#endif

namespace ulvetra {

// A development build for server authors: the web inspector, the pages' console on standard
// error, and is_dev_mode answering true. Release builds are never one.
inline constexpr bool dev_build = ULVETRA_DEV_BUILD != 0;

}  // namespace ulvetra
