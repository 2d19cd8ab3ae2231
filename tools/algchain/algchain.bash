# bash completion for algchain, printed by `algchain completion bash`.
_algchain_files()
{
    local IFS=$'\n'
    if [ "$1" = '*' ]; then COMPREPLY=($(compgen -f -- "$cur")); return; fi
    COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X "!$1" -- "$cur"))
}
_algchain_search()
{
    local i
    for ((i = 2; i < COMP_CWORD; i++)); do
        [ "${COMP_WORDS[i]}" = --module-path ] && printf '%s\n' --module-path "${COMP_WORDS[i+1]}"
    done
}
_algchain_store()
{
    local i w next
    for ((i = 2; i < COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]} next=${COMP_WORDS[i+1]}
        [ "$next" = = ] && next=${COMP_WORDS[i+2]}
        if [ "$w" = --store ]; then echo "$next"; return; fi
        if [ "${COMP_WORDS[1]}" = lint ] && [[ $w != -* && $w != = ]] &&
           [[ ${COMP_WORDS[i-1]} != --chain && ${COMP_WORDS[i-1]} != --route && ${COMP_WORDS[i-1]} != = ]]; then
            echo "$w"; return
        fi
    done
}
_algchain_chains()
{
    local s; s=$(_algchain_store)
    [ "${s:0:1}" = '~' ] && s=$HOME${s:1}
    [ -r "$s" ] && COMPREPLY=($(compgen -W "$("${COMP_WORDS[0]}" completion --list-chains "$s" 2>/dev/null)" -- "$cur"))
}
_algchain_lib()
{
    local IFS=$'\n' names
    if [[ $cur == *=* ]]; then
        # NAME=PATH in one word (no '=' in COMP_WORDBREAKS): the path after it.
        local name=${cur%%=*}; cur=${cur#*=}; _algchain_files '*'
        COMPREPLY=("${COMPREPLY[@]/#/$name=}")
        return
    fi
    names=$("${COMP_WORDS[0]}" completion --list-modules $(_algchain_search) 2>/dev/null)
    COMPREPLY=($(compgen -W "$names" -- "$cur"))
    # describe takes a path too.
    [ "$1" = describe ] && COMPREPLY+=($(compgen -f -- "$cur"))
}
_algchain()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    # Readline breaks words at '=': --store=FILE and --lib NAME=PATH arrive
    # as several words; prev is made the option again, --lib= for a PATH.
    if [ "$cur" = = ]; then
        cur= prev=${COMP_WORDS[COMP_CWORD-1]}
        [[ $prev != -* && ${COMP_WORDS[COMP_CWORD-2]} = --lib ]] && prev=--lib=
    elif [ "$prev" = = ]; then
        prev=${COMP_WORDS[COMP_CWORD-2]}
        [[ $prev != -* && ${COMP_WORDS[COMP_CWORD-3]} = --lib ]] && prev=--lib=
    fi
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "run check graph completion describe lint live summarize --help --version" -- "$cur"))
        return
    fi
    local opts= words= positional="_algchain_files '*'"
    case "${COMP_WORDS[1]}" in
    run) opts="--help --store --chain --lib --by-index --stream --rstream --set --set-at --get --module-path --reverse --near --echo --noise --raw --guard --no-progress --no-profile --json --report --batch --in-dir --out-dir --ref-dir --jobs -j --shard --sweep --report-dir"
        positional="_algchain_files '*.wav'" ;;
    check) opts="--help --store --chain --lib --by-index --stream --rstream --module-path --guard --json"
        positional="_algchain_files '*'" ;;
    graph) opts="--help --store --chain --lib --by-index --stream --rstream --module-path --output -o"
        positional="_algchain_files '*'" ;;
    completion) opts="--help --module-path --list-chains --list-modules"
        words=bash ;;
    describe) opts="--help --module-path --interface --verbose -v --json"
        positional='_algchain_lib describe' ;;
    lint) opts="--help --chain --route --json"
        positional="_algchain_files '*.xml'" ;;
    live) opts="--help --store --chain --lib --by-index --stream --rstream --set --module-path --json --report --capture --playback --source --reference --sink --quiet"
        positional="_algchain_files '*'" ;;
    summarize) opts="--help --report"
        positional="_algchain_files '*'" ;;
    esac
    case "$prev" in
    --lib=) _algchain_files '*'; return ;;
    --store) _algchain_files '*.xml'; return ;;
    --chain) _algchain_chains; return ;;
    --lib) _algchain_lib; return ;;
    --stream) COMPREPLY=(); return ;;
    --rstream) COMPREPLY=(); return ;;
    --set) COMPREPLY=(); return ;;
    --set-at) COMPREPLY=(); return ;;
    --get) COMPREPLY=(); return ;;
    --module-path) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --interface) COMPREPLY=(); return ;;
    --reverse) _algchain_files '*.wav'; return ;;
    --near) _algchain_files '*.wav'; return ;;
    --echo) _algchain_files '*.wav'; return ;;
    --noise) _algchain_files '*.wav'; return ;;
    --raw) COMPREPLY=(); return ;;
    --json) _algchain_files '*'; return ;;
    --report) _algchain_files '*'; return ;;
    --batch) _algchain_files '*'; return ;;
    --in-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --out-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --ref-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --jobs|-j) COMPREPLY=(); return ;;
    --shard) COMPREPLY=(); return ;;
    --sweep) COMPREPLY=(); return ;;
    --report-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --output|-o) _algchain_files '*'; return ;;
    --route) COMPREPLY=(); return ;;
    --list-chains) _algchain_files '*.xml'; return ;;
    --source) COMPREPLY=(); return ;;
    --reference) COMPREPLY=(); return ;;
    --sink) COMPREPLY=(); return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    elif [ -n "$words" ]; then
        COMPREPLY=($(compgen -W "$words" -- "$cur"))
    else
        eval "$positional"
    fi
}
complete -o filenames -F _algchain algchain
