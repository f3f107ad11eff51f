#!/usr/bin/env bash
# The installed systemd user unit: systemd-analyze finds nothing to say of it,
# and it starts the installed program.
# Argument: the build directory.
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
unit=$prefix/lib/systemd/user/ovra-ep.service
grep -qx "ExecStart=$prefix/bin/ovra-ep listen" "$unit" || { echo "ExecStart is not the installed program:"; cat "$unit"; exit 1; }
said=$(systemd-analyze verify --man=no "$unit" 2>&1) || { echo "$said"; exit 1; }
[ -z "$said" ] || { echo "systemd-analyze: $said"; exit 1; }
