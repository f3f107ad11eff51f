#!/usr/bin/env bash
# The built manual page: a section for every subcommand the program has, with
# every option its --help lists (its own subcommands' too) and an example; the
# exit status, environment and files; and groff formats it without a warning.
# Arguments: the program, its manual page.
set -u
program=$1 page=$2
fail=0
complain() { echo "$*"; fail=1; }

# The names listed under "Subcommands:" in `ovra-ep WORDS... --help`.
subcommands_of() {
    "$program" "$@" --help | awk '/^Subcommands:$/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  [a-z]/ { print $1 }'
}
# The long options `ovra-ep WORDS... --help` lists, --help aside.
options_of() {
    "$program" "$@" --help | grep -oE '^  (-[a-z],)?--[a-z][a-z0-9-]*' | grep -oE -- '--[a-z][a-z0-9-]*' | grep -vx -- --help
}
# The lines of the roff section headed NAME, up to the next .SH.
section() {
    awk -v h=".SH $1" '$0 == h { on = 1; next } /^\.SH / { on = 0 } on' "$page"
}
as_roff() { printf '%s' "$1" | sed 's/-/\\-/g'; }

subcommands=$(subcommands_of)
[[ -n $subcommands ]] || complain "ovra-ep --help lists no subcommands"

expected=(NAME SYNOPSIS DESCRIPTION OPTIONS)
for sub in $subcommands; do expected+=("\"OVRA-EP ${sub^^}\""); done
expected+=("\"EXIT STATUS\"" ENVIRONMENT FILES "\"SEE ALSO\"")
headings=$(sed -n 's/^\.SH //p' "$page")
[[ $headings == "$(printf '%s\n' "${expected[@]}")" ]] ||
    complain "sections: got" $'\n'"$headings"$'\n'"expected"$'\n'"$(printf '%s\n' "${expected[@]}")"

for sub in $subcommands; do
    text=$(section "\"OVRA-EP ${sub^^}\"")
    grep -qF "\\fB$(as_roff "ovra-ep $sub")\\fR" <<<"$text" || complain "$sub: no synopsis"
    grep -q '^\.SS Example' <<<"$text" || complain "$sub: no example"
    grep -q "^ovra\\\\-ep $sub " <<<"$text" || complain "$sub: no example runs ovra-ep $sub"
    for nested in "" $(subcommands_of "$sub"); do
        words=("$sub" ${nested:+"$nested"})
        for option in $(options_of "${words[@]}"); do
            grep -qF "\\fB$(as_roff "$option")\\fR" <<<"$text" || complain "$sub: ${words[*]} $option is not listed"
        done
    done
done

codes=$(section '"EXIT STATUS"' | sed -n '/^\.TP$/{n;p}')
for code in '.B 0' '.B 1' '.B 2' '.BR 130 ", " 143'; do
    grep -qxF "$code" <<<"$codes" || complain "EXIT STATUS: no entry $code"
done
variables=$(section ENVIRONMENT | sed -n '/^\.TP$/{n;p}')
for variable in XDG_STATE_HOME XDG_CONFIG_HOME PULSE_SERVER TZ; do
    grep -qxF ".B $variable" <<<"$variables" || complain "ENVIRONMENT: no entry $variable"
done
files=$(section FILES)
for file in 'ovra\-ep/history.bin' '.BI \-\-history' '.BI \-\-plot' '.BI \-\-log' 'ovra\-ep.service'; do
    grep -qF -- "$file" <<<"$files" || complain "FILES: nothing on $file"
done

! grep -n '@ovra_ep_' "$page" || complain "a subcommand's text was left unwritten"
for width in 60 80 120; do
    warnings=$(groff -man -Tutf8 -ww -z -rLL=${width}n "$page" 2>&1)
    [[ -z $warnings ]] || complain "groff at ${width} columns: $warnings"
done
exit $fail
