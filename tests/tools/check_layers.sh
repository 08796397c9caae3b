#!/usr/bin/env bash
# scripts/check-layers.sh on small trees: what it must let through and what
# it must refuse, folder-qualified or bare.
set -euo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# tree NAME FILE=CONTENT...: a tree with those files under src/.
tree() {
    local dir="$tmp/$1"
    shift
    mkdir -p "$dir/src/app" "$dir/src/store" "$dir/src/library" "$dir/src/assistant"
    touch "$dir/src/app/log.h" "$dir/src/store/tmbook.h" "$dir/src/library/booksvm.h" \
        "$dir/src/assistant/speechengine.h"
    local entry
    for entry in "$@"; do
        printf '%s\n' "${entry#*=}" >"$dir/src/${entry%%=*}"
    done
    echo "$dir"
}

fail=0
expect() { # expect pass|fail NAME FILE=CONTENT...
    local want=$1 name=$2
    shift 2
    local dir out status=0
    dir=$(tree "$name" "$@")
    out=$(bash "$script" "$dir" 2>&1) || status=$?
    if { [ "$want" = pass ] && [ $status -ne 0 ]; } || { [ "$want" = fail ] && [ $status -eq 0 ]; }; then
        echo "FAIL: $name: expected to $want, got: $out"
        fail=1
    else
        echo "ok: $name"
    fi
}

expect pass "own and lower floors" \
    'assistant/a.cpp=#include "assistant/speechengine.h"
#include "store/tmbook.h"
#include "app/log.h"'
expect pass "bare include of its own folder" 'assistant/a.cpp=#include "speechengine.h"'
expect pass "bare include of a lower floor" 'library/l.cpp=#include "tmbook.h"'
expect pass "bare include of a header of nobody" 'assistant/a.cpp=#include "tomely_core_plugin.h"'
expect fail "another feature, with its folder" 'assistant/a.cpp=#include "library/booksvm.h"'
expect fail "another feature, bare" 'assistant/a.cpp=#include "booksvm.h"'
expect fail "a floor above, bare" 'store/s.cpp=#include "speechengine.h"'
exit $fail
