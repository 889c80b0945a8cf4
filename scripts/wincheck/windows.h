// Stands in front of MinGW's <windows.h> in the Windows compile check (scripts/wincheck.sh) so that the check
// fails where MSVC would: MSVC's <windows.h> defines the macros min and max unless NOMINMAX is set, which breaks
// std::min and std::max; MinGW's leaves them out in C++. Lean headers keep winsock.h and the COM headers out.
#ifndef NOMINMAX
#error "define NOMINMAX before including <windows.h> (MSVC defines min and max macros otherwise)"
#endif
#ifndef WIN32_LEAN_AND_MEAN
#error "define WIN32_LEAN_AND_MEAN before including <windows.h>"
#endif
#include_next <windows.h>
