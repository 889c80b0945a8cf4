#pragma once

// <windows.h> as our sources take it: without the min and max macros, which break std::min and std::max under
// MSVC, and without the rarely used parts (winsock.h among them). Include it before other headers that might
// include <windows.h> themselves.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
