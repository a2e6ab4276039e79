# SPDX-License-Identifier: MIT
# bash completion for corvelle
_corvelle()
{
    local cur prev words cword
    _init_completion || return

    local commands="slot paste slots stage files unstage show toggle save choose doctor setup-shortcuts --help"
    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
    fi

    case ${words[1]} in
        slot)
            if [[ $cword -eq 2 ]]; then
                COMPREPLY=($(compgen -W "1 2 3 4 5 6 7 8 9" -- "$cur"))
            elif [[ $prev == --set ]]; then
                COMPREPLY=($(compgen -W "-" -- "$cur"))
            elif [[ $cword -eq 3 ]]; then
                COMPREPLY=($(compgen -W "--set --clear --newline" -- "$cur"))
            fi
            ;;
        paste)
            if [[ $cword -eq 2 ]]; then
                COMPREPLY=($(compgen -W "1 2 3 4 5 6 7 8 9" -- "$cur"))
            elif [[ $cword -eq 3 ]]; then
                COMPREPLY=($(compgen -W "--type" -- "$cur"))
            fi
            ;;
        slots | files)
            [[ $cword -eq 2 ]] && COMPREPLY=($(compgen -W "--json" -- "$cur"))
            ;;
        stage)
            _filedir
            ;;
        setup-shortcuts)
            [[ $cword -eq 2 ]] && COMPREPLY=($(compgen -W "--remove" -- "$cur"))
            ;;
        unstage)
            # The ids of the staged files, from the daemon when it answers.
            local ids
            ids=$(corvelle files 2>/dev/null | cut -f1)
            COMPREPLY=($(compgen -W "$ids" -- "$cur"))
            ;;
    esac
}
complete -F _corvelle corvelle
