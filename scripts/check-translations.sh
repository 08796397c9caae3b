#!/usr/bin/env bash
# Fails when a catalogue in i18n/ is not complete for the sources: a text
# without a finished translation, a translation whose text is gone from the
# sources, or a translation that lost or added a placeholder (%1) or a tag.
# The sources are read into a temporary copy; the catalogues stay untouched.
# `scripts/check-translations.sh --update` brings the catalogues themselves up
# to date with the sources (new texts arrive unfinished).
set -euo pipefail
cd "$(dirname "$0")/.."
lupdate=/usr/lib/qt6/bin/lupdate
[ -x "$lupdate" ] || lupdate=$(command -v lupdate)

if [ "${1:-}" = "--update" ]; then
    "$lupdate" -silent -locations none -no-obsolete src -ts i18n/*.ts
    exit 0
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
for ts in i18n/*.ts; do
    copy="$tmp/$(basename "$ts")"
    cp "$ts" "$copy"
    # Kept obsolete: a vanished text shows up as such instead of disappearing.
    "$lupdate" -silent -locations none src -ts "$copy"
    python3 - "$copy" "$ts" <<'PY' || status=1
import re, sys, xml.etree.ElementTree as ET

copy, name = sys.argv[1], sys.argv[2]
marks = re.compile(r"%L?\d+|%n|</?[a-zA-Z][^>]*>")
faults = []
for context in ET.parse(copy).getroot().iter("context"):
    where = context.findtext("name")
    for message in context.iter("message"):
        source = message.findtext("source") or ""
        translation = message.find("translation")
        kind = translation.get("type") if translation is not None else "unfinished"
        forms = [f.text or "" for f in translation.iter("numerusform")] or [translation.text or ""]
        if kind in ("unfinished", "vanished", "obsolete") or not all(forms):
            faults.append(f"{kind or 'empty'}: {where}: {source!r}")
            continue
        for form in forms:
            if sorted(marks.findall(form.replace("%n", "%1") if message.get("numerus") else form)) != sorted(
                    marks.findall(source.replace("%n", "%1") if message.get("numerus") else source)):
                faults.append(f"placeholders or tags differ: {where}: {source!r} -> {form!r}")
if faults:
    print(f"{name}: {len(faults)} entries not ready (run scripts/check-translations.sh --update, then translate):")
    for fault in faults:
        print("  " + fault)
    sys.exit(1)
print(f"{name}: every text translated")
PY
done
exit $status
