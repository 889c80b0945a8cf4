#!/usr/bin/env bash
# Windows compile check: every source of the program (not the tests) is compiled for Windows with MinGW-w64,
# syntax only, against the Debian Qt headers and the moc outputs of a Linux build, with UNICODE defined as the
# Windows build has it. This catches Windows-only code that no longer compiles (registry store, ODBC driver list,
# code pages, computer name); it cannot link or run anything on Windows. It also compiles the resource script (icon
# and version information) with MinGW's windres, and checks that the install code names what the installed folder
# needs to start: the compiler's runtime and Qt's Chinese catalogue. The Qt headers are Debian's 6.4, while Windows
# builds use 6.5 or later: code for later versions stays behind QT_VERSION checks, which this check cannot see into.
# Usage: scripts/wincheck.sh [linux-build-dir]   (default: build; it must have been built, for its moc outputs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cxx=x86_64-w64-mingw32-g++-posix
windres=x86_64-w64-mingw32-windres
objcopy=x86_64-w64-mingw32-objcopy
qt=/usr/include/x86_64-linux-gnu/qt6

if ! command -v "$cxx" >/dev/null; then
    echo "wincheck: $cxx is missing (Debian package g++-mingw-w64-x86-64-posix; scripts/setup.sh installs it)" >&2
    exit 1
fi
dirs=(app banner db systemdb ui upgrade)
autogen=()
for d in "${dirs[@]}" app/login; do
    for a in "$build/$d"/*_autogen; do
        if [ -f "$a/mocs_compilation.cpp" ]; then
            autogen+=("$a")
        fi
    done
done
if ((${#autogen[@]} == 0)); then
    echo "wincheck: no moc outputs in $build; build it first" >&2
    exit 1
fi

work="$build/wincheck"
mkdir -p "$work"

# Qt's headers are declared for a Linux build (no dllimport), which MinGW notes with -Wattributes on every
# exported friend; those notes say nothing about our code.
flags=(-std=c++20 -Wall -Wextra -Wno-attributes -Werror=return-type
    -DUNICODE -D_UNICODE -DQT_CORE_LIB -DQT_GUI_LIB -DQT_WIDGETS_LIB -DQT_NETWORK_LIB
    -I"$PWD/scripts/wincheck" -I"$PWD" -I"$qt" -I"$qt/QtCore" -I"$qt/QtGui" -I"$qt/QtWidgets" -I"$qt/QtNetwork")
for a in "${autogen[@]}"; do
    flags+=(-I"$a/include")
done
flags+=(-I"$build/app") # ToolVersion.h, configured from project(VERSION)

# One precompiled header of the Qt headers our sources use keeps each file's check under a second. It is kept
# in the build folder and made again when the list of headers or the compiler changes.
headers=$(grep -rhoE '^#include <Q[A-Za-z]+>' "${dirs[@]}" | sort -u)
stamp=$(printf '%s\n%s\n%s\n' "$headers" "$("$cxx" --version | head -n 1)" "${flags[*]}" | sha1sum | cut -c1-16)
pch="$work/qt-$stamp.h"
if [ ! -f "$pch.gch" ]; then
    rm -f "$work"/qt-*.h "$work"/qt-*.h.gch
    printf '%s\n' "$headers" >"$pch"
    "$cxx" "${flags[@]}" -x c++-header "$pch" -o "$pch.gch"
fi

sources=()
while IFS= read -r f; do
    sources+=("$f")
done < <(find "${dirs[@]}" -name '*.cpp' | sort)
for a in "${autogen[@]}"; do
    sources+=("$a/mocs_compilation.cpp")
done

# The flags go to the compiler through a response file, so that xargs can run the files side by side.
rsp="$work/flags.rsp"
for f in "${flags[@]}" -fsyntax-only -include "$pch" -Winvalid-pch -include "$PWD/scripts/wincheck/msvc-prelude.h"; do
    printf '"%s"\n' "$f"
done >"$rsp"

# The resource script as the Windows build compiles it, with the version header the Linux build configured from
# project(VERSION). The description must arrive as UTF-16 (a resource compiler reading the UTF-8 source in another
# code page would garble it), the version as project() gives it.
version_header="$build/app/ToolVersion.h"
if [ ! -f "$version_header" ]; then
    echo "wincheck: $version_header is missing; configure $build first" >&2
    exit 1
fi
"$windres" -I "$build/app" -I app/resources app/resources/app.rc -O coff -o "$work/app.res.o"
"$objcopy" -O binary -j .rsrc "$work/app.res.o" "$work/app.rsrc"
version=$(sed -n 's/^#define TOOL_VERSION_TEXT "\(.*\)"$/\1/p' "$version_header")
if ! python3 - "$work/app.rsrc" "$version" <<'PY'; then
import sys
data = open(sys.argv[1], "rb").read()
wanted = {
    "the description": "账套升级工具",
    "the Chinese (PRC) block": "080404B0",
    "the version text": sys.argv[2],
}
missing = [what for what, text in wanted.items() if (text + "\0").encode("utf-16-le") not in data]
if missing or not sys.argv[2]:
    print("wincheck: the version resource lacks " + ", ".join(missing or ["a version"]), file=sys.stderr)
    sys.exit(1)
PY
    echo "wincheck: FAILED: app/resources/app.rc"
    exit 1
fi

# The install code must name what the installed folder needs to start and to read in Chinese; the files themselves
# exist only on a Windows build machine.
for needed in InstallRequiredSystemLibraries libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll qtbase_zh_CN.qm; do
    if ! grep -qF "$needed" app/CMakeLists.txt; then
        echo "wincheck: FAILED: the install code (app/CMakeLists.txt) does not name $needed"
        exit 1
    fi
done

start=$(date +%s)
log="$work/output.log"
status=0
printf '%s\0' "${sources[@]}" | xargs -0 -n 1 -P "$(nproc)" "$cxx" @"$rsp" 2>"$log" || status=1
if [ -s "$log" ]; then
    cat "$log"
fi
if ((status)); then
    echo "wincheck: FAILED: a source does not compile for Windows (MinGW-w64, see above)"
    exit 1
fi
echo "wincheck: ${#sources[@]} files compile for Windows (MinGW-w64, syntax only) in $(($(date +%s) - start)) s;" \
    "the resource script compiles, with version $version"
