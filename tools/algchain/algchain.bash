# bash completion for algchain, printed by `algchain completion bash`.
_algchain()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "run check graph completion describe lint live --help --version" -- "$cur"))
        return
    fi
    local opts=
    case "${COMP_WORDS[1]}" in
    run) opts="--help --store --chain --lib --by-index --stream --rstream --set --get --module-path --reverse --no-progress --no-profile --json --report" ;;
    check) opts="--help --store --chain --lib --by-index --stream --rstream --module-path --json" ;;
    graph) opts="--help --store --chain --lib --by-index --stream --rstream --module-path --output -o" ;;
    completion) opts="--help" ;;
    describe) opts="--help --module-path --interface --verbose -v --json" ;;
    lint) opts="--help --chain --route --json" ;;
    live) opts="--help --store --chain --lib --by-index --stream --rstream --set --module-path --capture --playback --source --reference --sink --quiet" ;;
    esac
    case "$prev" in
    --store) COMPREPLY=($(compgen -f -X '!*.xml' -- "$cur")); return ;;
    --chain) local s i; for ((i = 1; i < COMP_CWORD; i++)); do [ "${COMP_WORDS[i]}" = --store ] && s=${COMP_WORDS[i+1]}; done; [ -r "$s" ] && COMPREPLY=($(compgen -W "$("${COMP_WORDS[0]}" lint "$s" --json 2>/dev/null | grep -o '"name": "[^"]*"' | cut -d'"' -f4)" -- "$cur")); return ;;
    --lib) COMPREPLY=($(compgen -f -- "${cur#*=}" | sed "s|^|${cur%%=*}=|")); return ;;
    --stream) COMPREPLY=(); return ;;
    --rstream) COMPREPLY=(); return ;;
    --set) COMPREPLY=(); return ;;
    --get) COMPREPLY=(); return ;;
    --module-path) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --interface) COMPREPLY=(); return ;;
    --reverse) COMPREPLY=($(compgen -f -X '!*.wav' -- "$cur")); return ;;
    --json) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --report) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --output|-o) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --route) COMPREPLY=(); return ;;
    --source) COMPREPLY=(); return ;;
    --reference) COMPREPLY=(); return ;;
    --sink) COMPREPLY=(); return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _algchain algchain
