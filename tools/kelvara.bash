# SPDX-License-Identifier: MIT
# bash completion for kelvara: commands, their options, --machine's values, files where a
# command takes a file, and the console's commands are left to the console itself.
_kelvara() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  local commands="inb inw inl outb outw outl console sound play irq demo palette form convert lpt run"
  local global="--machine --trace --vcd --lpt1 --lcd-out --lcd-png --help --version"
  case $prev in
    --machine) COMPREPLY=($(compgen -W "sim hw none" -- "$cur")); return ;;
    --uart) COMPREPLY=($(compgen -W "com1 com2" -- "$cur")); return ;;
    --rtc) COMPREPLY=($(compgen -W "2 4 8 16 32 64 128 256 512 1024 2048 4096 8192" -- "$cur")); return ;;
    --wav|--bitmap|--printer|--vcd|--lcd-out|--lcd-png) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --lpt1)
      # A file after a device's colon, else the devices.
      if [[ $cur == printer:* || $cur == spi-flash:* ]]; then
        COMPREPLY=($(compgen -P "${cur%%:*}:" -f -- "${cur#*:}"))
      elif [[ $cur == lcd:* ]]; then
        COMPREPLY=($(compgen -P lcd: -W "16x2 20x2 20x4 16x4 40x2" -- "${cur#lcd:}"))
      else
        COMPREPLY=($(compgen -W "none printer: loopback lcd: spi-flash:" -- "$cur"))
      fi
      return ;;
  esac
  # The command: the first word that is neither an option nor --machine's value.
  local i command="" word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in --machine|--vcd|--lpt1|--lcd-out|--lcd-png) ((i++)); continue ;; esac
    case $word in -*) continue ;; esac
    command=$word
    break
  done
  if [ -z "$command" ]; then
    COMPREPLY=($(compgen -W "$commands $global" -- "$cur"))
    return
  fi
  local options="--help --machine --trace --vcd --lpt1 --lcd-out --lcd-png"
  case $command in
    sound|play) options+=" --wav --play" ;;
    console) options+=" --wav --play"; [[ $cur != -* ]] && COMPREPLY=($(compgen -f -- "$cur")) ;;
    irq) options+=" --uart --bytes --rtc --for --simulate" ;;
    palette) options="--help --bitmap"; [[ $cur != -* ]] && COMPREPLY=($(compgen -f -- "$cur")) ;;
    convert) options="--help"; [[ $cur != -* ]] && COMPREPLY=($(compgen -f -- "$cur")) ;;
    form) [[ $cur != -* ]] && COMPREPLY=($(compgen -f -- "$cur")) ;;
    run)
      options+=" --wav --play"
      # Past the program's name, the words are the program's own: complete files. The program
      # itself completes as a command.
      local j
      for ((j = i + 1; j < COMP_CWORD; j++)); do
        case ${COMP_WORDS[j]} in
          --) continue ;;
          -*) continue ;;
        esac
        COMPREPLY=($(compgen -f -- "$cur"))
        return
      done
      [[ $cur != -* ]] && COMPREPLY=($(compgen -c -- "$cur")) ;;
    lpt)
      if [ $((COMP_CWORD - i)) = 1 ]; then
        COMPREPLY=($(compgen -W "print loopback" -- "$cur"))
        return
      fi
      options+=" --printer --irq"
      [[ $cur != -* ]] && COMPREPLY=($(compgen -f -- "$cur")) ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  fi
}
complete -o filenames -F _kelvara kelvara
