// The interface ids of WebView2.h, defined once for the engine (no import library is linked).
#include <initguid.h>

#include "WebView2.h"
