// Linked into the AddressSanitizer build of the programs that load GTK and WebKit only. Their
// libraries keep allocations to the end of the process that LeakSanitizer reports at exit: a
// bare page_viewer window showing one splash page reports some 560 leaked allocations, every one
// made inside fontconfig, none by this project's code. ASAN_OPTIONS or LSAN_OPTIONS in the
// environment still override this default.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
