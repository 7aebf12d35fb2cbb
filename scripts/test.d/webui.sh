#!/usr/bin/env bash
# The web UI's tests: node's test runner for the pure page modules, and
# Debian's Chromium (driven by playwright-core) for the page itself, opened
# from the built page folder. Screenshots land in build/screens.
# Ends with "N passed, M failed".
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

site=$ORLIX_BUILD/native/app/frontend/site
if [ ! -f "$site/index.html" ]; then
  echo "webui: no page in $site (build the native tree first)"
  echo "0 passed, 1 failed"
  exit 1
fi

tap=$(mktemp)
trap 'rm -f "$tap"' EXIT
cd "$ORLIX_ROOT/app/frontend" || exit 1
ORLIX_SITE=$site ORLIX_BUILD=$ORLIX_BUILD node --test --test-concurrency="${ORLIX_JOBS:-2}" --test-timeout=300000 \
  --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$tap" test/*.test.mjs
rc=$?
pass=$(awk '/^# pass /{print $3}' "$tap" | tail -1)
fail=$(awk '/^# fail /{print $3}' "$tap" | tail -1)
pass=${pass:-0}
fail=${fail:-0}
[ "$rc" -eq 0 ] || [ "$fail" -gt 0 ] || fail=1
echo "screenshots: $ORLIX_BUILD/screens"
echo "$pass passed, $fail failed"
[ "$rc" -eq 0 ]
