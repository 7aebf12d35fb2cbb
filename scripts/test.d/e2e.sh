#!/usr/bin/env bash
# The end-to-end walks through the real window (testing/e2e): the stack of
# scripts/run with a browser driver attached. The proxy walk takes the lock
# of the product's fixed proxy ports; the TUN walk runs between network
# namespaces of its own (root only). Screenshots land in build/native/screens.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"
export ORLIX_BUILD_DIR=$ORLIX_BUILD/native
out=$(mktemp)
rc=0
flock -o /tmp/orlix-proxy-ports.lock node --test --test-reporter=spec "$ORLIX_ROOT/testing/e2e/walk.test.mjs" 2>&1 | tee -a "$out"
[ "${PIPESTATUS[0]}" -eq 0 ] || rc=1
if [ "$(id -u)" = 0 ]; then
  "$ORLIX_BUILD_DIR/bin/e2e_tun_walk" 2>&1 | tee -a "$out"
  [ "${PIPESTATUS[0]}" -eq 0 ] || rc=1
else
  echo "e2e: the TUN walk needs root for its network namespaces; skipped"
fi
pass=$(awk '/^ℹ pass [0-9]+/ {n += $NF} END {print n + 0}' "$out")
fail=$(awk '/^ℹ fail [0-9]+/ {n += $NF} END {print n + 0}' "$out")
rm -f "$out"
[ "$rc" -eq 0 ] || [ "${fail:-0}" -gt 0 ] || fail=1
echo "${pass:-0} passed, ${fail:-0} failed"
exit "$rc"
