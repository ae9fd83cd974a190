# SPDX-License-Identifier: Apache-2.0
# bash completion of tavik-mcu-sim: its options (from --help), files after
# --trace and --replay, the boot triggers and the key names.
_tavik_mcu_sim() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local exe=${COMP_WORDS[0]}
  # The option whose value is being completed, and what goes before the
  # value in the word. Bash splits "--trace=FILE" at the "=" (it is in
  # COMP_WORDBREAKS): the option and the "=" are words of their own, and the
  # word completed is the value alone (or the "=" itself, right after it).
  local opt= prefix=
  if [[ $cur == = ]] && ((COMP_CWORD >= 2)); then
    opt=${COMP_WORDS[COMP_CWORD-1]} cur=
  elif ((COMP_CWORD >= 3)) && [[ ${COMP_WORDS[COMP_CWORD-1]} == = ]]; then
    opt=${COMP_WORDS[COMP_CWORD-2]}
  elif [[ $cur == --*=* ]]; then
    opt=${cur%%=*} prefix=${cur%%=*}= cur=${cur#*=}
  fi
  case $opt in
    --trace|--replay)
      COMPREPLY=($(compgen -P "$prefix" -f -- "$cur")); return ;;
    --boot)
      COMPREPLY=($(compgen -P "$prefix" -W "open first-byte delay manual" -- "$cur")); return ;;
    --key)
      COMPREPLY=($(compgen -P "$prefix" -W "mute vol-up vol-down mode push-encoder key5 play stop prev next" -- "$cur")); return ;;
    ?*)
      return ;;
  esac
  case $cur in
    -*)
      COMPREPLY=($(compgen -W "$("$exe" --help 2>/dev/null | grep -o -- '--[a-z-]*=\?' | sort -u)" -- "$cur"))
      [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace
      return ;;
  esac
}
complete -F _tavik_mcu_sim tavik-mcu-sim
