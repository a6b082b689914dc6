#!/usr/bin/env bash
# The manual pages, kept in the tree, against the programs: the watcher's page
# documents exactly the options of its --help, with the same arguments, the
# same messages and the same signals; the window's page says it takes none. Both format without a
# warning.
# Usage: ManPageTest.sh SENTINAX-WATCH MAN-FOLDER
set -euo pipefail
watch=$1
man=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/sentinax-man-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for page in sentinax sentinax-watch; do
    MANWIDTH=80 man --warnings -E UTF-8 -l "$man/$page.1" >"$tmp/$page.txt" 2>"$tmp/$page.warn" \
        || fail "man cannot format $page.1"
    [ -s "$tmp/$page.warn" ] && { cat "$tmp/$page.warn" >&2; fail "$page.1 formats with warnings"; }
    grep -q '^NAME' "$tmp/$page.txt" || fail "$page.1 has no NAME section"
done

"$watch" --help >"$tmp/help.txt" || fail "sentinax-watch --help ended with $?"

# One line per option: "-h, --help" or "--ini PATH", from the lines of the help
# that start with an option and from the .TP tags of the page's OPTIONS section.
grep -E '^ {1,8}-' "$tmp/help.txt" |
    sed -E 's/^ +//; s/ {2,}.*$//' | sort >"$tmp/help.options"
awk '/^OPTIONS/ { on = 1; next } /^[A-Z]/ { on = 0 } on && /^       -/ { sub(/^ +/, ""); print }' \
    "$tmp/sentinax-watch.txt" | sort >"$tmp/man.options"
[ -s "$tmp/help.options" ] || fail "no options found in --help"
diff -u --label '--help' --label 'sentinax-watch.1' "$tmp/help.options" "$tmp/man.options" \
    || fail "the page's options differ from --help"

grep -oE '\bSIG[A-Z]+' "$tmp/help.txt" | sort -u >"$tmp/help.signals"
grep -oE '\bSIG[A-Z]+' "$tmp/sentinax-watch.txt" | grep -vx SIGNALS | sort -u >"$tmp/man.signals"
diff -u --label '--help' --label 'sentinax-watch.1' "$tmp/help.signals" "$tmp/man.signals" \
    || fail "the page's signals differ from --help"

# The messages on standard error: the lines that name one in --help (two
# blanks in, under "Messages go to standard error") and the tags of the page's
# DIAGNOSTICS section, formatted wide so that no tag wraps.
awk '/^Messages go to standard error/ { on = 1; next } on && /^$/ { exit } on && /^  [^ ]/' "$tmp/help.txt" |
    sed -E 's/^ +//; s/ +/ /g' | sort >"$tmp/help.messages"
MANWIDTH=250 man -E UTF-8 -l "$man/sentinax-watch.1" 2>/dev/null |
    awk '/^DIAGNOSTICS/ { on = 1; prev = $0; next } on && /^[A-Z]/ { exit }
         on && prev == "" && /^       [^ ]/ { print } { prev = $0 }' |
    sed -E 's/^ +//; s/ +/ /g' | sort >"$tmp/man.messages"
[ -s "$tmp/help.messages" ] || fail "no messages found in --help"
diff -u --label '--help' --label 'sentinax-watch.1' "$tmp/help.messages" "$tmp/man.messages" \
    || fail "the page's messages differ from --help"

# The window has no command line of its own: its page lists no option.
awk '/^OPTIONS/ { on = 1; next } /^[A-Z]/ { on = 0 } on' "$tmp/sentinax.txt" >"$tmp/gui.options"
grep -q 'takes no options' "$tmp/gui.options" || fail "sentinax.1 does not say the program takes no options"
grep -qE '(^|[^[:alnum:]])--?[a-z]' "$tmp/gui.options" && fail "sentinax.1 lists an option"
echo "options: $(paste -sd';' "$tmp/help.options" | sed 's/;/; /g')"
echo "messages: $(wc -l <"$tmp/help.messages") alike"
echo PASS
