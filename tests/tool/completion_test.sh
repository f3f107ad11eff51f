#!/usr/bin/env bash
# The bash completion offers subcommands, options and option values.
# Argument: the completion script.
set -u
source "$1"
fail=0
expect() {  # expect "WORDS..." "CANDIDATES"
    read -ra COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _ovra_ep
    if [[ "${COMPREPLY[*]}" != "$2" ]]; then
        echo "completing '$1': got '${COMPREPLY[*]}', expected '$2'"
        fail=1
    fi
}
expect "ovra-ep me" "meter"
expect "ovra-ep s" "scan status"
expect "ovra-ep scan --j" "--jobs --json"
expect "ovra-ep meter --dev" "--device"
expect "ovra-ep meter --device " "earphone bt"
expect "ovra-ep demo --sig" "--signal"
expect "ovra-ep demo --rate 96" "96000"
expect "ovra-ep history res" "reset resume"
expect "ovra-ep l" "listen"
expect "ovra-ep listen --device " "auto earphone bt"
expect "ovra-ep listen --s" "--sink"
exit $fail
