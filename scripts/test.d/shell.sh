#!/usr/bin/env bash
# The window shell with a browser driver attached (Playwright with Debian's
# Chromium) and a screenshot under Xvfb, written to build/native/screens.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
export ORLIX_BUILD_DIR=$ORLIX_BUILD/native
out=$(mktemp)
node --test --test-reporter=spec "$ORLIX_ROOT/testing/shell/driver/" 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
pass=$(grep -E '^ℹ pass [0-9]+' "$out" | sed -E 's/.* ([0-9]+)$/\1/')
fail=$(grep -E '^ℹ fail [0-9]+' "$out" | sed -E 's/.* ([0-9]+)$/\1/')
rm -f "$out"
echo "${pass:-0} passed, ${fail:-1} failed"
exit "$rc"
