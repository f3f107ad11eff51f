#!/usr/bin/env bash
# The installed program: it starts from the install prefix with no help from
# the environment (no LD_LIBRARY_PATH), meters a short demo, and its systemd
# user unit passes systemd-analyze and starts it.
# Argument: the build directory.
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
unset LD_LIBRARY_PATH
program=$prefix/bin/ovra-ep
fail() { echo "$@"; exit 1; }

version=$("$program" --version 2>&1) || fail "the installed $program does not start: $version"
[[ $version == "ovra-ep "* ]] || fail "--version says: $version"
demo=$("$program" demo --for 30s --start 2026-12-31T08:00 2>&1) || fail "the installed demo fails: $demo"
grep -q "^day as of " <<<"$demo" || fail "the installed demo printed no day: $demo"

unit=$prefix/lib/systemd/user/ovra-ep.service
grep -qx "ExecStart=$program listen" "$unit" || { echo "ExecStart is not the installed program:"; cat "$unit"; exit 1; }
said=$(systemd-analyze verify --man=no "$unit" 2>&1) || fail "$said"
[ -z "$said" ] || fail "systemd-analyze: $said"

# The unit's command line as systemd would run it, with no sound server to
# reach: it starts, keeps the day in silence, and saves it when stopped.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
state=$prefix/state
mkdir -p "$state" "$prefix/run"
status=0
said=$(XDG_STATE_HOME=$state XDG_RUNTIME_DIR=$prefix/run PULSE_SERVER=unix:$prefix/run/none \
       timeout --preserve-status -s INT 3 $exec_start 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "the unit's ExecStart ended with $status: $said"
[ -s "$state/ovra-ep/history.bin" ] || fail "the unit's ExecStart saved no day: $said"
