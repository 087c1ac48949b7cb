# zelvar-host(1) against the zelvar-host it was made from: man formats it
# without a warning, its version is the program's --version, and every
# option that `zelvar-host --help` and `zelvar-host COMMAND --help` print
# now has an entry of its own in the page, a command's under its own
# section, so a page that is stale or missing a command fails. Skipped
# where man is not installed.
#
#   bash man_page_test.sh ZELVAR_HOST PAGE
set -u
host=$1
page=$2

if [[ -z $(type -P man) ]]; then
  echo "SKIP: man is not installed"
  exit 77
fi
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The check of Debian's lintian.
LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" >"$tmp/troff" 2>"$tmp/warnings" ||
  fail "man --warnings exits $?"
[[ -s $tmp/warnings ]] && fail "man warns: $(cat "$tmp/warnings")"

# Wide, without hyphenation or justification, so that an option's entry
# is one line that starts with it.
LC_ALL=C.UTF-8 MANWIDTH=200 man --nh --nj -E UTF-8 -l "$page" >"$tmp/page.txt" || fail "man cannot show $page"

version=$("$host" --version) || fail "$host --version exits $?"
grep -qF -- "$version" "$tmp/page.txt" || fail "the page does not say \"$version\""

# listed HEADING: the names listed under HEADING in the help on standard
# input, as _zelvar_host_listed in the completion reads them.
listed() {
  awk -v heading="$1" '
    $0 == heading { on = 1; next }
    $0 == "" { on = 0 }
    on && match($0, /^  (-[[:alnum:]],)?[-[:alnum:]]+/) {
      name = substr($0, 3, RLENGTH - 2); sub(/^-[[:alnum:]],/, "", name); print name
    }'
}

# section TITLE: the lines of the shown page's section TITLE.
section() {
  awk -v title="$1" '$0 == title { on = 1; next } /^[^ ]/ { on = 0 } on' "$tmp/page.txt"
}

# has_entries TITLE OPTION...: each OPTION starts a line of section TITLE.
has_entries() {
  local title=$1 option
  shift
  section "$title" >"$tmp/section"
  [[ -s $tmp/section ]] || { fail "no section $title"; return; }
  for option in "$@"; do
    grep -qE -- "^ +(-[[:alnum:]],)?$option( |$)" "$tmp/section" || fail "$title has no entry for $option"
  done
}

"$host" --help >"$tmp/help" || fail "$host --help exits $?"
mapfile -t options < <(listed Options: <"$tmp/help")
mapfile -t commands < <(listed Subcommands: <"$tmp/help")
((${#options[@]} && ${#commands[@]})) || fail "$host --help lists no options or no commands"
has_entries OPTIONS "${options[@]}"
for command in "${commands[@]}"; do
  "$host" "$command" --help >"$tmp/help" || fail "$host $command --help exits $?"
  mapfile -t options < <(listed Options: <"$tmp/help")
  ((${#options[@]})) || fail "$host $command --help lists no options"
  has_entries "${command^^} COMMAND" "${options[@]}"
done

echo "$failures faults in $page"
((failures == 0))
