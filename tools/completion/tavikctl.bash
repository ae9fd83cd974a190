# SPDX-License-Identifier: Apache-2.0
# bash completion of tavikctl: its options, the command word (the list
# tavikctl --help prints), file and directory arguments, and notification
# names after watch, wait, hide and unhide.
_tavikctl() {
  local cur prev words cword
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  # Bash splits "--root=DIR" at the "=" (it is in COMP_WORDBREAKS): the
  # option and the "=" are words of their own, and the word completed is the
  # value alone (or the "=" itself, right after it).
  local value=
  if [[ $cur == = ]] && ((COMP_CWORD >= 2)); then
    cur= value=1
  elif [[ $prev == = ]] && ((COMP_CWORD >= 3)); then
    prev=${COMP_WORDS[COMP_CWORD-2]} value=1
  fi
  case $prev in
    --trace|--pcap|--sim-log|--script|--sim-exe)
      COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --root)
      COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --device)
      COMPREPLY=($(compgen -f -- "${cur:-/dev/tty}")); return ;;
    --timeout|--sim-arg)
      return ;;
  esac
  # After an "=": no option of tavikctl's, or a part of a value (as
  # "--sim-arg=--web=0" is split).
  [[ -n $value ]] && return
  # The first word that is not an option (or an option's value) is the command.
  local i command=
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --trace|--pcap|--sim-log|--script|--sim-exe|--root|--device|--timeout|--sim-arg)
        # The value, after the "=" when bash split "--root=DIR" there.
        [[ ${COMP_WORDS[i+1]} == = ]] && ((i++))
        ((i++)) ;;
      =) ((i++)) ;;  # "=" and what follows it belong to the word before
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done
  local exe=${COMP_WORDS[0]}
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      # The option each line of the list starts with, not the options its
      # explanations name (the simulator's, in --sim-arg's example).
      COMPREPLY=($(compgen -W "$("$exe" --help 2>/dev/null | sed -n 's/^  \(-h, \)\{0,1\}\(--[a-z-]*\).*/\2/p') -h" -- "$cur"))
    else
      # A command's line starts with its name; a usage too long for its column
      # puts the explanation on a line of its own, which starts with blanks.
      COMPREPLY=($(compgen -W "$("$exe" --help 2>/dev/null | sed -n '/^Commands:/,$p' | awk 'NR > 1 && /^  [^ ]/ {print $1}') exit" -- "$cur"))
    fi
    return
  fi
  case $command in
    watch|wait|hide|unhide)
      # tavikctl loads and saves the settings of the root it is given: a
      # root of its own, so that completing a word leaves the user's
      # settings file as it was.
      local root
      root=$(mktemp -d 2>/dev/null) || return
      COMPREPLY=($(compgen -W "$("$exe" --device /dev/null --root "$root" names 2>/dev/null | awk '{sub(/-.*/, "", $2); print $2}')" -- "$cur"))
      rm -rf -- "$root" ;;
    key)
      COMPREPLY=($(compgen -W "mute vol-up vol-down mode push-encoder key5 play stop prev next" -- "$cur")) ;;
    band)
      COMPREPLY=($(compgen -W "0 1 2" -- "$cur")) ;;
    seek)
      COMPREPLY=($(compgen -W "up down" -- "$cur")) ;;
    ta|af|loudness|mute)
      COMPREPLY=($(compgen -W "on off" -- "$cur")) ;;
  esac
}
complete -F _tavikctl tavikctl
