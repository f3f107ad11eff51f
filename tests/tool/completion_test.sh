#!/usr/bin/env bash
# The bash completion offers subcommands, options, option values and file
# names, each name one candidate (spaces, glob characters), and changes no
# shell option: once on its own, once with bash-completion loaded, each through
# COMP_WORDS and through readline in an interactive shell.
# Arguments: the completion script, bash-completion's main script.
set -u
completion=$(realpath "$1") bash_completion=$(realpath "$2")
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
mkdir "C space" "runs dir"
touch "C file.wav" "Cold.flac" "day one.bin" "run one.svg" "run two.png" "run three.txt" "run four.SVG" \
      "[ab].wav" "a.wav"

# Words typed | the candidates, sorted, one '|' between them.
cases=(
    "ovra-ep me|meter"
    "ovra-ep s|scan|status"
    "ovra-ep scan --j|--jobs|--json"
    "ovra-ep meter --dev|--device"
    "ovra-ep scan --s|--sensitivity"
    "ovra-ep status --|--dose-db|--help|--history|--json|--plot|--week"
    "ovra-ep status --dose-db day|day one.bin"
    "ovra-ep meter --device |bt|earphone"
    "ovra-ep demo --sig|--signal"
    "ovra-ep demo --rate 96|96000"
    "ovra-ep history res|reset|resume"
    "ovra-ep l|listen"
    "ovra-ep d|demo|devices"
    "ovra-ep devices |--help|--json|set"
    "ovra-ep devices set x --k|--kind"
    "ovra-ep devices set x --kind |bt|ear|speaker"
    "ovra-ep devices set x --l|--limit"
    "ovra-ep devices set x --limit |none"
    "ovra-ep devices set x --max-volume |none"
    "ovra-ep devices set x --sensitivity n|none"
    "ovra-ep listen --r|--rs2"
    "ovra-ep listen --device |auto|bt|earphone"
    "ovra-ep listen --s|--sink"
    "ovra-ep meter C|C file.wav|C space|Cold.flac"
    "ovra-ep scan C|C file.wav|C space|Cold.flac"
    "ovra-ep meter --plot |C space|run one.svg|run two.png|runs dir"
    "ovra-ep meter --history day|day one.bin"
    "ovra-ep listen --log day|day one.bin"
    "ovra-ep meter --plot run|run one.svg|run two.png|runs dir"
    "ovra-ep history --plot run|run one.svg|run two.png|runs dir"
    "ovra-ep status --week --plot run|run one.svg|run two.png|runs dir"
    "ovra-ep history day|day one.bin"
    "ovra-ep history C|C space"
    "ovra-ep history |C space|day one.bin|pause|reset|resume|runs dir"
    "ovra-ep history reset |C space|day one.bin|runs dir"
    "ovra-ep history --json d|day one.bin"
    "ovra-ep history day.bin |pause|reset|resume"
    "ovra-ep history reset day.bin |"
    "ovra-ep history pause day.bin r|"
    "ovra-ep history reset --|--at|--help"
    "ovra-ep history --|--help|--json|--plot"
)

options() { shopt -p; set +o; declare -p IFS; }

# Runs the table through COMP_WORDS in a shell of its own. The word being
# completed is the last one, empty after a trailing space; words split on
# spaces, so a case types no name with a space in it.
complete_words() {
    local before fail=0 entry words expected got
    before=$(options)
    source "$completion"
    for entry in "${cases[@]}"; do
        words=${entry%%|*} expected=${entry#*|}
        read -ra COMP_WORDS <<<"$words"
        [[ $words == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        _ovra_ep
        got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|')
        if [[ $got != "$expected" ]]; then
            echo "$1: completing '$words': got '$got', expected '$expected'"
            fail=1
        fi
    done
    # The rates as numbers, lowest first (readline is told not to sort them).
    COMP_WORDS=(ovra-ep demo --rate "") COMP_CWORD=3 COMPREPLY=()
    _ovra_ep
    if ! printf '%s\n' "${COMPREPLY[@]}" | sort -n -c 2>/dev/null || ((${#COMPREPLY[@]} < 2)); then
        echo "$1: the rates are not in the order of the numbers: ${COMPREPLY[*]}"
        fail=1
    fi
    if [[ $(options) != "$before" ]]; then
        echo "$1: shell options changed:"
        diff <(echo "$before") <(options)
        fail=1
    fi
    return $fail
}

# Types lines with a Tab into an interactive shell, where readline completes
# and quotes, and runs them against a stand-in that prints its arguments.
complete_in_readline() {
    local typed expected got
    typed=$(printf '%s\n' \
        "$1" \
        'ovra-ep() { printf "<%s>" "$@"; echo; }' \
        'before=$(shopt -p; set +o)' \
        "source '$completion'" \
        $'ovra-ep me\tC\\ s\t' \
        $'ovra-ep meter --plot run\\ t\t' \
        $'ovra-ep history day\t' \
        $'ovra-ep meter [\t' \
        $'ovra-ep scan "C f\t' \
        '[[ $before == "$(shopt -p; set +o)" ]] && echo "<options kept>"' \
        'exit')
    expected=$(printf '%s\n' '<meter><C space/>' '<meter><--plot><run two.png>' '<history><day one.bin>' \
                             '<meter><[ab].wav>' '<scan><C file.wav>' '<options kept>')
    got=$(HOME=$folder HISTFILE='' INPUTRC=/dev/null PS1='' bash --norc --noprofile -i <<<"$typed" 2>/dev/null | grep '^<')
    if [[ $got != "$expected" ]]; then
        echo "$2: through readline got:"
        echo "$got"
        echo "expected:"
        echo "$expected"
        return 1
    fi
}

fail=0
(complete_words "on its own") || fail=1
(source "$bash_completion" && complete_words "with bash-completion") || fail=1
complete_in_readline "" "on its own" || fail=1
complete_in_readline "source '$bash_completion'" "with bash-completion" || fail=1
exit $fail
