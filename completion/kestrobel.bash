# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026-2027 The Kestrobel developers

# bash completion for kestrobel: its options, the L=PATH of --drive, and the
# files and folders the other options take.

_kestrobel() {
  # Words as the user typed them: bash splits "C=/x" at "=", so the parts
  # are joined again (the reply replaces only what follows the last "=").
  local -a words=()
  local i word
  for ((i = 1; i <= COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ ${#words[@]} -gt 0 && ($word == "=" || ${words[-1]} == *=) ]]; then
      words[-1]+=$word
    else
      words+=("$word")
    fi
  done
  local cur=${words[-1]-} prev=""
  [[ ${#words[@]} -gt 1 ]] && prev=${words[-2]}

  local option=$prev value=$cur
  if [[ $cur == --*=* ]]; then
    option=${cur%%=*}
    value=${cur#*=}
  fi
  case $option in
    --drive)
      if [[ $value == [A-Za-z]=* ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "${value:2}")
      else
        compopt -o nospace 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -W "$(printf '%s= ' {A..Z})" -- "${value^^}")
      fi
      return
      ;;
    --keys | --screens)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$value")
      return
      ;;
    --demo)
      if [[ $cur != -* ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$value")
        return
      fi
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "--drive --demo --dry-run --keys --screens --status \
      --json --help --version -h -V" -- "$cur")
  fi
}
complete -F _kestrobel kestrobel
