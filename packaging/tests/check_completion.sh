#!/usr/bin/env bash
# zolaria's bash completion completes commands and their words after the global options too, and
# its zsh completion loads and offers the same commands.
set -euo pipefail
bash_file=$1 zsh_file=$2
fail=0
# shellcheck source=/dev/null
source "$bash_file"
expect() {
  local want=$1; shift
  COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
  _zolaria || true
  if [[ "${COMPREPLY[*]}" != "$want" ]]; then
    echo "check_completion: '${COMP_WORDS[*]}<TAB>' gave '${COMPREPLY[*]}', not '$want'" >&2
    fail=1
  fi
}
expect "list" zolaria l
expect "list" zolaria --dock usb l
# bash splits "emulator:IMG" into three words at the colon.
expect "add adopt analyse" zolaria --dock emulator : IMG --yes a
expect "add adopt analyse" zolaria --dock=usb --no a
expect "usb emulator:" zolaria --dock ""
expect "zolpipe zoldock" zolaria --yes --transport ""
expect "probe" zolaria --transport zoldock dock p
expect "create" zolaria --dock emulator : IMG card c
expect "--json --help" zolaria --dock usb list --
expect "--verify" zolaria update --v
if command -v zsh >/dev/null; then
  bash_commands=$(sed -n 's/^ *local commands="\([^"]*\)"/\1/p' "$bash_file" | tr ' ' '\n' | sort)
  zsh_commands=$(sed -n "s/^ *'\([a-z]*\):.*/\1/p" "$zsh_file" | sort)
  if [[ "$bash_commands" != "$zsh_commands" ]]; then
    echo "check_completion: the zsh completion offers other commands than the bash one" >&2
    fail=1
  fi
  zsh -n "$zsh_file" || { echo "check_completion: $zsh_file does not parse" >&2; fail=1; }
else
  echo "check_completion: zsh is not installed, the zsh completion cannot be checked" >&2
  fail=1
fi
exit $fail
