# bash completion for zolaria
_zolaria() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="add adopt analyse card character delete dock format info list move pattern pull sync update version"
  local command="" word
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case $word in
      --dock|--transport) ;;
      -*) ;;
      *) if [[ $prev != --dock && $prev != --transport && -z $command ]]; then command=$word; fi ;;
    esac
  done
  if [[ $prev == --dock ]]; then
    COMPREPLY=($(compgen -W "usb emulator:" -- "$cur"))
    return
  fi
  if [[ $prev == --transport ]]; then
    COMPREPLY=($(compgen -W "zolpipe zoldock" -- "$cur"))
    return
  fi
  local options=""
  case $command in
    "") options="--dock --transport --yes --no --help"; COMPREPLY=($(compgen -W "$commands $options" -- "$cur")); return ;;
    add) options="--character --verify --transcode --rate --json" ;;
    analyse|info|list) options="--json" ;;
    card) options="create show --size --cid --json" ;;
    dock) options="control probe --json --connect watch-in watch-out unplug replug" ;;
    pattern) options="make show" ;;
    pull) options="--all --to --force" ;;
    sync) options="--delete --dry-run --transcode --rate --json" ;;
    update) options="--verify" ;;
  esac
  if [[ $prev == --to ]]; then
    COMPREPLY=($(compgen -d -- "$cur"))
  elif [[ $cur == -* || ( $command == card || $command == dock || $command == pattern ) && $COMP_CWORD -le 2 ]]; then
    COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -F _zolaria zolaria
