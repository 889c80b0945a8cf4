#!/usr/bin/env bash
# Builds the tool and opens it against the bundled SQL Server simulator (sqlsim) with sample account sets.
# Everything the demo writes stays in demo-run/: the program folder with its Data files, the simulator's
# scenario and log, the server's backup folder, the tool's settings and its run records (XDG_CONFIG_HOME and
# XDG_DATA_HOME point there, so your own are untouched).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target AccountSetUpgradeTool sqlsim sampledata

run="$root/demo-run"
rm -rf "$run"
mkdir -p "$run/program/Data" "$run/config" "$run/data" "$run/banner"
cp build/app/AccountSetUpgradeTool "$run/program/"
build/tests/sampledata "--data" "$run/program/Data" "--scenario" "$run/scenario.json" "--backup" "$run/backup"

unset TDSPORT TDSVER TDSDUMP || true
sim_out="$run/sqlsim.out"
build/tests/sqlsim/sqlsim --scenario "$run/scenario.json" --port 0 --log "$run/sqlsim-log.jsonl" >"$sim_out" 2>&1 &
sim_pid=$!
cleanup() {
    kill "$sim_pid" 2>/dev/null || true
    [ -n "${banner_pid:-}" ] && kill "$banner_pid" 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
port=
for _ in $(seq 1 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$sim_out" | head -n1)
    [ -n "$port" ] && break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "the simulator did not start:" >&2
    cat "$sim_out" >&2
    exit 1
fi

# A local banner service, so the title banner has something to fetch (the demo never leaves this machine).
banner_port=$((port + 1))
cp app/resources/default-banner.gif "$run/banner/demo.gif"
printf '{"domain":"http://127.0.0.1:%s/","pics":[{"url":"http://127.0.0.1:%s/","pic":"demo.gif"}]}' \
    "$banner_port" "$banner_port" >"$run/banner/index.html"
(cd "$run/banner" && exec python3 -m http.server "$banner_port" --bind 127.0.0.1 >/dev/null 2>&1) &
banner_pid=$!

cat >"$run/program/CONFIG.INI" <<INI
[SERVER]
Port=$port
OdbcDriver=FreeTDS
WantAdUrl=http://127.0.0.1:$banner_port/index.html
INI

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Xvfb on :99 (connect a VNC viewer or take screenshots to see it)."
    Xvfb :99 -screen 0 1280x800x24 >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=:99
    sleep 1
fi

cat <<MSG

账套升级工具 demo
  SQL Server simulator: 127.0.0.1:$port (sqlsim; ODBC driver FreeTDS, see $run/program/CONFIG.INI)
  数据库服务器: 127.0.0.1      数据库用户名: sa      数据库密码: Demo@2026
The first login restores the system database MorvexSystem; then upgrade, repair and synchronize at will.
Closing the window stops the simulator.

MSG
XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data" "$run/program/AccountSetUpgradeTool"
