#!/usr/bin/env bash
# The web UI's tests: node's test runner for the pure page modules, and
# Debian's Chromium (driven by playwright-core) for the page itself, opened
# from the built page folder, then inside the real window of the development
# stack. Screenshots land in build/screens.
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
trap 'rm -f "$tap" "$tap.shell"' EXIT
cd "$ORLIX_ROOT/app/frontend" || exit 1
ORLIX_SITE=$site ORLIX_BUILD=$ORLIX_BUILD node --test --test-concurrency="${ORLIX_JOBS:-2}" --test-timeout=300000 \
  --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$tap" test/*.test.mjs
rc=$?
# The screens in the real window: the development stack binds the
# product's fixed ports, so it takes their lock as the end-to-end walks do.
ORLIX_BUILD_DIR=$ORLIX_BUILD/native flock -o /tmp/orlix-proxy-ports.lock node --test --test-timeout=300000 \
  --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$tap.shell" test/shell.walk.mjs
[ $? -eq 0 ] || rc=1
pass=$(cat "$tap" "$tap.shell" 2>/dev/null | awk '/^# pass /{n += $3} END {print n + 0}')
fail=$(cat "$tap" "$tap.shell" 2>/dev/null | awk '/^# fail /{n += $3} END {print n + 0}')
[ "$rc" -eq 0 ] || [ "$fail" -gt 0 ] || fail=1
echo "screenshots: $ORLIX_BUILD/screens"
echo "$pass passed, $fail failed"
[ "$rc" -eq 0 ]
