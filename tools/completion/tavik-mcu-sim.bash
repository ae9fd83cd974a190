# SPDX-License-Identifier: Apache-2.0
# bash completion of tavik-mcu-sim: its options (from --help), files after
# --trace and --replay, the boot triggers and the key names.
_tavik_mcu_sim() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local exe=${COMP_WORDS[0]}
  case $cur in
    --trace=*|--replay=*)
      local opt=${cur%%=*}
      COMPREPLY=($(compgen -P "$opt=" -f -- "${cur#*=}")); return ;;
    --boot=*)
      COMPREPLY=($(compgen -P "--boot=" -W "open first-byte delay manual" -- "${cur#*=}")); return ;;
    --key=*)
      COMPREPLY=($(compgen -P "--key=" -W "mute vol-up vol-down mode push-encoder key5 play stop prev next" -- "${cur#*=}")); return ;;
    -*)
      COMPREPLY=($(compgen -W "$("$exe" --help 2>/dev/null | grep -o -- '--[a-z-]*=\?' | sort -u)" -- "$cur"))
      [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace
      return ;;
  esac
}
complete -F _tavik_mcu_sim tavik-mcu-sim
