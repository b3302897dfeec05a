#!/usr/bin/env bash
# The shell completions of quendrel-clean, each in its own shell: it loads,
# offers every option of --help, completes workbooks and folders for
# operands, any file for --files-from, and nothing for free values.
#
# usage: check_completions.sh bash|zsh|fish COMPLETIONS_DIR QUENDREL_CLEAN
# Exit status 77 (skipped) when that shell is not installed.
set -euo pipefail

shell=$1 completions=$(realpath "$2") program=$3

command -v "$shell" >/dev/null || { echo "$shell is not installed: skipped"; exit 77; }

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The option names of --help: the leading words of each option line, up to
# the first that is neither an option nor a value name (N, FILE, ...).
help_options=()
while read -r line; do
  for word in $line; do
    word=${word%,}
    if [[ $word == -* ]]; then
      help_options+=("${word%%=*}")
    elif [[ ! $word =~ ^[A-Z]+$ ]]; then
      break
    fi
  done
done < <("$program" --help | grep -E '^ +-')
[[ ${#help_options[@]} -ge 10 ]] || fail "read only ${#help_options[@]} options from --help"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir "sub dir"
touch Book.xlsx OLD.XLS Macro.xlsm Bin.xlsb Addin.xlam notes.txt list.txt -- -dash.xlsx

# Each case: what the words so far are (the last one being completed), and
# the completions expected, sorted and joined with '|'.
workbooks='-dash.xlsx|Addin.xlam|Bin.xlsb|Book.xlsx|Macro.xlsm|OLD.XLS|sub dir'
every_file='-dash.xlsx|Addin.xlam|Bin.xlsb|Book.xlsx|Macro.xlsm|OLD.XLS|list.txt|notes.txt|sub dir'

check() { # name expected actual
  if [[ $2 != "$3" ]]; then
    fail "$shell, $1: expected [$2], got [$3]"
  fi
}
joined() { LC_ALL=C sort | paste -sd '|' -; }

case $shell in
bash)
  # Completes as bash does: the line split into COMP_WORDS, '=' a word of
  # its own (bash's default COMP_WORDBREAKS).
  complete_words() {
    bash --norc --noprofile -c '
      source "$1/quendrel-clean.bash" || exit 1
      shift
      complete -p quendrel-clean >/dev/null || exit 1
      COMP_WORDS=(quendrel-clean "$@")
      COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
      COMPREPLY=()
      $(complete -p quendrel-clean | sed -E "s/.*-F ([^ ]+) .*/\1/") 2>/dev/null
      printf "%s\n" "${COMPREPLY[@]}" | sed -E "s#/\$##"' _ "$completions" "$@" | grep -v '^$' || true
  }
  bash --norc --noprofile -c 'source "$1" && complete -p quendrel-clean' _ "$completions/quendrel-clean.bash" >/dev/null \
    || fail "bash: complete -p quendrel-clean finds no completion after sourcing the file"
  check "--js" "--json" "$(complete_words --js | joined)"
  check "operands" "$workbooks" "$(complete_words "" | joined)"
  touch "sub dir/inner.xls" "sub dir/inner.csv"
  # The word as typed, quotes and backslashes still in it.
  check "operand in a folder" "sub dir/inner.xls" "$(complete_words "sub\\ dir/" | joined)"
  check "a quoted operand" "sub dir" "$(complete_words '"sub d' | joined)"
  check "--files-from a quoted FILE" "sub dir/inner.csv|sub dir/inner.xls" \
        "$(complete_words --files-from "'sub dir/in" | joined)"
  check "--files-from=" "$every_file" "$(complete_words --files-from = "" | joined)"
  check "--files-from FILE" "list.txt" "$(complete_words --files-from l | joined)"
  check "--files-from=l in one word" "--files-from=list.txt" "$(complete_words --files-from=l | joined)"
  for option in --suffix --exclude --jobs; do
    check "$option=" "" "$(complete_words "$option" = "" | joined)"
    check "$option VALUE" "" "$(complete_words "$option" "" | joined)"
  done
  check "-j VALUE" "" "$(complete_words -j "" | joined)"
  check "after --" "-dash.xlsx" "$(complete_words -- -d | joined)"
  offered=$(complete_words - | sed 's/=$//')
  ;;
zsh)
  zsh -n "$completions/_quendrel-clean" || fail "zsh: the file does not parse"
  # compinit finds the function for the command by its #compdef line.
  bound=$(zsh -f -c 'fpath=("$1" $fpath); autoload -Uz compinit; compinit -u -D; print -r -- ${_comps[quendrel-clean]}' _ "$completions")
  check "compinit binds quendrel-clean" "_quendrel-clean" "$bound"
  # _arguments specs: "--name", "-x" inside {-x,--name} or '(...)' lists.
  offered=$(grep -oE -- '(^|[^A-Za-z0-9-])--?[A-Za-z0-9][A-Za-z0-9-]*' "$completions/_quendrel-clean" | sed -E 's/^[^-]//')
  ;;
fish)
  fish -n "$completions/quendrel-clean.fish" || fail "fish: the file does not parse"
  complete_line() {
    fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$completions/quendrel-clean.fish" "quendrel-clean $1" \
      | cut -f1 | sed -E 's#/$##'
  }
  check "--js" "--json" "$(complete_line --js | joined)"
  check "operands" "$workbooks" "$(complete_line "" | joined)"
  check "--files-from FILE" "list.txt" "$(complete_line "--files-from l" | joined)"
  check "--files-from=" "$(sed 's/[^|]*/--files-from=&/g' <<< "$every_file")" \
        "$(complete_line "--files-from=" | joined)"
  for option in --suffix --exclude --jobs -j; do
    check "$option VALUE" "" "$(complete_line "$option " | joined)"
  done
  offered=$(complete_line -)
  ;;
*)
  echo "usage: check_completions.sh bash|zsh|fish COMPLETIONS_DIR QUENDREL_CLEAN" >&2
  exit 2
  ;;
esac

for option in "${help_options[@]}"; do
  grep -qxF -- "$option" <<< "$offered" || fail "$shell: $option of --help is not offered"
done

[[ $failures -eq 0 ]] || exit 1
echo "$shell: ${#help_options[@]} options, all cases as expected"
