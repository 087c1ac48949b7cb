# The bash completion of zelvar-host, called as bash calls it: in a fresh
# shell that has sourced the completion file, with COMP_WORDS and
# COMP_CWORD set for a command line, through the function that
# `complete -p zelvar-host` names. Each line's COMPREPLY is compared with
# what it should be, and nothing may be written to stderr. The table runs
# once in a bare shell and, when the bash-completion package is installed,
# once more with its helpers loaded.
#
#   bash completion_test.sh ZELVAR_HOST COMPLETION_FILE
set -u
host=$1
completion=$2
helpers=/usr/share/bash-completion/bash_completion

tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
files=$tmp/files
mkdir -p "$files/sub" "$tmp/home"
touch "$files/params.ini" "$files/plugin.so" "$files/two words.txt"
ln -s "$host" "$tmp/home/zelvar-host"

failures=0

# complete PRELUDE WORD...: the COMPREPLY, one a line and sorted, for the
# command line of the words, the last being the one completed. PRELUDE is
# a file sourced before the completion, or empty. The shell runs in the
# temporary folder of files, so a bare name completes from there. Stderr
# goes to $tmp/stderr.
complete_line() {
  local prelude=$1
  shift
  (cd "$files" && HOME=$tmp/home bash --norc --noprofile -c '
    prelude=$1 completion=$2
    shift 2
    if [[ -n $prelude ]]; then . "$prelude" || exit 1; fi
    . "$completion" || exit 1
    registered=$(complete -p zelvar-host) || exit 1
    [[ $registered =~ -F\ ([^ ]+) ]] || { echo "no completion function in: $registered" >&2; exit 1; }
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    "${BASH_REMATCH[1]}" zelvar-host "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    if ((${#COMPREPLY[@]})); then printf "%s\n" "${COMPREPLY[@]}" | sort; fi
  ' completion_test "$prelude" "$completion" "$@" 2>"$tmp/stderr")
}

# expect PRELUDE 'EXPECTED|WORD|WORD...': EXPECTED is the whole COMPREPLY,
# sorted, its entries joined by commas; EXPECTED "+a,!b" only asks that a be
# in it and b not.
expect() {
  local prelude=$1 expected words got entry missing=
  # The | at the end keeps an empty last word, which read would drop.
  IFS='|' read -r -a words <<<"$2|"
  expected=${words[0]}
  words=("${words[@]:1}")
  got=$(complete_line "$prelude" "${words[@]}" | paste -sd,)
  if [[ $expected == [+!]* ]]; then
    IFS=, read -r -a wanted <<<"$expected"
    for entry in "${wanted[@]}"; do
      case $entry in
        +*) [[ ,$got, == *,"${entry#+}",* ]] || missing+=" lacks ${entry#+}" ;;
        !*) [[ ,$got, == *,"${entry#!}",* ]] && missing+=" has ${entry#!}" ;;
      esac
    done
  elif [[ $got != "$expected" ]]; then
    missing=" is not [$expected]"
  fi
  if [[ -n $missing || -s $tmp/stderr ]]; then
    echo "FAIL${prelude:+ (with $prelude)}: ${words[*]}: [$got]$missing; stderr: $(cat "$tmp/stderr")"
    failures=$((failures + 1))
  fi
}

cases=(
  # Commands first, then the top level's options.
  "check,keys,run|$host|"
  "keys|$host|k"
  "--version|$host|--v"
  # A command's own options, and only its own.
  "--threshold|$host|run|--th"
  "+--stress,+--timeout,!--template|$host|check|--"
  "--plugin|$host|keys|--pl"
  # A path: the parameter file, after a flag as well, and the options whose
  # value is a file, also given as --option=value.
  "$files/params.ini,$files/plugin.so|$host|check|--stress|$files/p"
  "$files/plugin.so|$host|run|$files/params.ini|--plugin|$files/pl"
  "$files/sub|$host|run|--output|$files/s"
  "$files/two words.txt|$host|keys|--plugin|=|$files/t"
  "params.ini,plugin.so,sub,two words.txt|$host|run|--summary-json|="
  # Values that are not paths, and a command without a parameter file.
  "|$host|run|--users|"
  "|$host|run|--threshold|"
  "|$host|check|--threads|"
  "|$host|keys|"
  # What the command does not know, and a host that is not there.
  "|$host|bogus|"
  "|$host|bogus|--"
  "|$tmp/missing/zelvar-host|"
  # The host as typed, with ~ for the home folder.
  "--template|~/zelvar-host|run|--te"
)

preludes=("")
if [[ -f $helpers ]]; then
  preludes+=("$helpers")
else
  echo "no $helpers: checked without the bash-completion package's helpers only"
fi
for prelude in "${preludes[@]}"; do
  for line in "${cases[@]}"; do
    expect "$prelude" "$line"
  done
done

echo "$failures of $((${#cases[@]} * ${#preludes[@]})) completions wrong"
((failures == 0))
