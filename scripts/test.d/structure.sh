#!/usr/bin/env bash
# Rules of the tree's shape that no compiler checks: every ctest entry says
# what kind of test it is, and the folders of service/ include one another
# without a cycle.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

passed=0 failed=0
check() {  # name, what breaks the rule (empty when it holds)
  if [ -z "$2" ]; then passed=$((passed + 1)); echo "ok: $1"
  else failed=$((failed + 1)); echo "FAIL: $1"; sed 's/^/  /' <<<"$2"; fi
}

# The entries of a tree that carry no label matching the regex.
unlabelled() {  # tree, label regex
  ctest --test-dir "$ORLIX_BUILD/$1" -N -LE "$2" | sed -nE 's/^ *Test +#[0-9]+: (.*)$/\1/p'
}
check "every native test is unit, interop or netns (orlix_test_labels)" "$(unlabelled native '^(unit|interop|netns)$')"
check "every Windows test is labelled wine (orlix_test_labels)" "$(unlabelled windows '^wine$')"

# The folders of service/ one another's files include, one "from to" a line.
service_includes() {
  local dir name
  for dir in "$ORLIX_ROOT"/service/*/; do
    name=$(basename "$dir")
    grep -rhoE '^#include "service/[a-z_]+/' "$dir" | sed -E 's|.*"service/([a-z_]+)/|\1|' |
      sort -u | grep -vx "$name" | sed "s/^/$name /"
  done
}
# tsort names the folders of a cycle; empty when there is none.
cycles() { service_includes | tsort 2>&1 >/dev/null | sed 's/^tsort: //'; }
check "no cycle between the folders of service/" "$(cycles)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
