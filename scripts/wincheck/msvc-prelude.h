// Included after the precompiled Qt headers in the Windows compile check. MinGW's C++ library defines NOMINMAX for
// every file, MSVC's does not: undefined here, a source must define it itself before <windows.h>, as under MSVC.
#undef NOMINMAX
