# bash completion for quendrel-clean                          -*- shell-script -*-
# Works without the bash-completion package as well as with it.

# The word as the shell will pass it: quotes and backslashes removed
# (compgen takes names as they are). Read character by character, never
# evaluated, so that nothing typed runs.
_quendrel_clean_dequote()
{
    local word=$1 out= quote= c i
    for (( i = 0; i < ${#word}; i++ )); do
        c=${word:i:1}
        if [[ -n $quote ]]; then
            if [[ $c == "$quote" ]]; then
                quote=
            elif [[ $quote == '"' && $c == '\' ]] && (( i + 1 < ${#word} )); then
                i=$((i + 1)); out+=${word:i:1}
            else
                out+=$c
            fi
        elif [[ $c == "'" || $c == '"' ]]; then
            quote=$c
        elif [[ $c == '\' ]]; then
            i=$((i + 1)); out+=${word:i:1}
        else
            out+=$c
        fi
    done
    printf '%s' "$out"
}

_quendrel_clean()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev= option= prefix=
    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD - 1]}

    # "--option=value" is one word, or three ("--option" "=" "value") when
    # COMP_WORDBREAKS holds '=', as it does by default.
    if [[ $cur == = && $prev == --* ]]; then
        option=$prev cur=
    elif [[ $prev == = ]] && (( COMP_CWORD > 1 )) && [[ ${COMP_WORDS[COMP_CWORD - 2]} == --* ]]; then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*} prefix=${cur%%=*}= cur=${cur#*=}
    else
        option=$prev
    fi

    cur=$(_quendrel_clean_dequote "$cur")

    # After "--" every word is a workbook, even one that starts with '-'.
    local i options_ended=
    for (( i = 1; i < COMP_CWORD; i++ )); do
        [[ ${COMP_WORDS[i]} == -- ]] && { options_ended=1; break; }
    done

    COMPREPLY=()
    if [[ -z $options_ended ]]; then
        case $option in
            --suffix | --exclude | -j | --jobs | --max-memory)
                # A free text or a number: nothing to offer.
                return 0 ;;
            --files-from)
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
                [[ -n $prefix ]] && COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
                return 0 ;;
        esac
        if [[ $cur == -* ]]; then
            local words='-n --dry-run --backup --suffix= --force -r --recursive --hidden
                --exclude= --files-from= -0 --null -j --jobs -q --quiet -v --verbose --json
                -p --preserve-timestamps --compact --merge-formats --max-memory= -h --help --version'
            mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
            # An option that takes its value after '=' is completed up to it.
            [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
            return 0
        fi
    fi

    # Workbooks, and folders to walk into or to clean with -r.
    compopt -o filenames 2>/dev/null
    local name path
    while IFS= read -r name; do
        path=$name
        [[ $path == '~/'* ]] && path=$HOME/${path#'~/'}
        if [[ -d $path ]]; then
            COMPREPLY+=("$name")
        else
            case ${name,,} in
                *.xls | *.xlsx | *.xlsm | *.xlsb | *.xlam) COMPREPLY+=("$name") ;;
            esac
        fi
    done < <(compgen -f -- "$cur")
    return 0
}
complete -F _quendrel_clean quendrel-clean
