// Linked into the AddressSanitizer build of the programs that load GTK and WebKit only. Their
// libraries (GLib's type system, fontconfig, WebKit's process pools) keep allocations to the end
// of the process that LeakSanitizer reports as leaks at exit, hundreds of them, none the host's.
// ASAN_OPTIONS or LSAN_OPTIONS in the environment still override this default.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
