#!/usr/bin/env bash
# Every text of the window has its English translation: the translation file
# is brought up to date from the sources, as a developer does after adding a
# text, into a copy; a text without a finished translation fails, by name.
# Usage: TranslationTest.sh SOURCE-ROOT TS-FILE
set -euo pipefail
root=$1
ts=$2
lupdate=$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)
[ -x "$lupdate" ] || { echo "FAIL: lupdate is not installed (make test installs qt6-l10n-tools)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$ts" "$tmp/check.ts"
(cd "$root" && "$lupdate" -silent -locations none -no-obsolete -source-language ru -target-language en \
    ui controls -ts "$tmp/check.ts")
/usr/bin/python3 - "$tmp/check.ts" "$ts" <<'PY'
import sys, xml.etree.ElementTree as ET
def messages(path):
    out = {}
    for context in ET.parse(path).getroot().iter("context"):
        name = context.findtext("name")
        for m in context.iter("message"):
            # A line break inside a text is kept as an element of its own.
            source = "".join(m.find("source").itertext())
            out[(name, source)] = m.find("translation")
    return out
checked, kept = messages(sys.argv[1]), messages(sys.argv[2])
bad = [key for key, t in checked.items() if t.get("type") in ("unfinished", "vanished", "obsolete")
       or not "".join(t.itertext())]
for name, source in bad:
    print(f"FAIL: not translated in {name}: {source!r}", file=sys.stderr)
gone = [key for key in kept if key not in checked]
for name, source in gone:
    print(f"FAIL: translated but no longer in the sources ({name}): {source!r}", file=sys.stderr)
if not checked:
    print("FAIL: no text found in the sources", file=sys.stderr)
sys.exit(1 if bad or gone or not checked else 0)
PY
echo "every text of the window is translated"
