#!/usr/bin/env bash
# Copies the icon files that src/app/symbols/symbols.txt names from the icon
# set pinned in tools/icons (npm) into src/app/symbols/icons, with the set's
# licence, and removes files the table no longer names. Run it after changing
# the table, and commit the result.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
set_dir="$root/tools/icons"
if [ ! -d "$set_dir/node_modules/@tabler/icons/icons" ]; then
    command -v npm >/dev/null || { echo "npm is needed: scripts/setup.sh --icons installs it" >&2; exit 1; }
    (cd "$set_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
source="$set_dir/node_modules/@tabler/icons"
target="$root/src/app/symbols/icons"
rm -rf "$target.new"
mkdir -p "$target.new/outline" "$target.new/filled"
while read -r name style file _; do
    case "$name" in ''|'#'*) continue ;; esac
    folder=outline
    [ "$style" = filled ] && folder=filled
    cp "$source/icons/$folder/$file.svg" "$target.new/$folder/$file.svg"
done < "$root/src/app/symbols/symbols.txt"
version=$(sed -n 's/.*"version": *"\([^"]*\)".*/\1/p' "$source/package.json" | head -1)
{
    echo "Tabler Icons $version (https://tabler.io/icons), the files named in ../symbols.txt."
    echo
    cat "$source/LICENSE"
} > "$target.new/LICENSE"
rm -rf "$target"
mv "$target.new" "$target"
echo "$(find "$target" -name '*.svg' | wc -l) icon files in ${target#$root/}"
