# bash completion for ovra-ep: subcommands, their options, option values and
# file names (audio files, directories, history files, .svg/.png plots).
_ovra_ep() {
    local cur prev words cword
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    local run_options="--device --volume --block --start --fresh-day --history --log --plot --per-second --json --help"
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            meter|scan|demo|history|status|listen) command=${COMP_WORDS[i]}; break ;;
        esac
    done

    case $prev in
        --device) COMPREPLY=($(compgen -W "$([[ $command == listen ]] && echo auto) earphone bt" -- "$cur")); return ;;
        --volume) COMPREPLY=($(compgen -W "$([[ $command == listen ]] && echo auto) $(echo {0..15})" -- "$cur")); return ;;
        --sink) COMPREPLY=($(compgen -W "$(pactl list sinks short 2>/dev/null | cut -f2)" -- "$cur")); return ;;
        --signal) COMPREPLY=($(compgen -W "pink tone" -- "$cur")); return ;;
        --rate) COMPREPLY=($(compgen -W "8000 11025 12000 16000 22050 24000 32000 44100 48000 64000 88200 96000" -- "$cur")); return ;;
        --plot) COMPREPLY=($(compgen -f -X '!*.@(svg|png)' -- "$cur") $(compgen -d -- "$cur")); return ;;
        --history|--log) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --block|--start|--for|--repeat|--level|--at|--jobs) return ;;
    esac

    case $command in
        "") COMPREPLY=($(compgen -W "meter scan demo history status listen --help --version" -- "$cur")) ;;
        status) COMPREPLY=($(compgen -W "--history --json --help" -- "$cur")) ;;
        listen) COMPREPLY=($(compgen -W "--sink --history --device --volume --per-second --json --log --help" -- "$cur")) ;;
        meter)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "$run_options --repeat --for" -- "$cur"))
            else
                COMPREPLY=($(compgen -f -- "$cur"))
            fi ;;
        scan)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--jobs --device --volume --csv --json --help" -- "$cur"))
            else
                COMPREPLY=($(compgen -f -- "$cur"))
            fi ;;
        demo) COMPREPLY=($(compgen -W "$run_options --signal --level --rate --for" -- "$cur")) ;;
        history)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--plot --json --at --help" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "reset pause resume" -- "$cur") $(compgen -f -- "$cur"))
            fi ;;
    esac
}
shopt -s extglob 2>/dev/null
complete -o filenames -F _ovra_ep ovra-ep
