# bash completion for zolaria
_zolaria() {
  # bash splits "emulator:IMAGE" at the colon; the words are taken whole again.
  local words=() cword=0 i
  for ((i = 0; i <= COMP_CWORD; i++)); do
    if ((i > 0)) && [[ ${COMP_WORDS[i]} == : || ${COMP_WORDS[i-1]} == : ]]; then
      words[${#words[@]}-1]+=${COMP_WORDS[i]}
    else
      words+=("${COMP_WORDS[i]}")
    fi
  done
  cword=$((${#words[@]} - 1))
  local cur=${words[cword]} prev=${words[cword-1]}
  local commands="add adopt analyse card character delete dock format info list move pattern pull sync update version"
  local globals="--dock --transport --yes --no --version --help"
  # The command word, and the words after it: the global options before it (--dock VALUE,
  # --transport VALUE, --dock=VALUE, --yes, --no) are passed over with their values.
  local command="" after=0 word
  for ((i = 1; i < cword; i++)); do
    word=${words[i]}
    if [[ -n $command ]]; then
      after=$((after + 1))
      continue
    fi
    case $word in
      --dock|--transport) i=$((i + 1)) ;;
      -*) ;;
      *) command=$word ;;
    esac
  done
  if [[ $prev == --dock && ( -z $command || $after -eq 0 ) ]]; then
    COMPREPLY=($(compgen -W "usb emulator:" -- "$cur"))
    return
  fi
  if [[ $prev == --transport && -z $command ]]; then
    COMPREPLY=($(compgen -W "zolpipe zoldock" -- "$cur"))
    return
  fi
  local options=""
  case $command in
    "") COMPREPLY=($(compgen -W "$commands $globals" -- "$cur")); return ;;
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
  elif [[ $cur == -* || ( $command == card || $command == dock || $command == pattern ) && $after -eq 0 ]]; then
    COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
  elif [[ $command == dock ]]; then
    COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -F _zolaria zolaria
