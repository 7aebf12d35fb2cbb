#!/usr/bin/env bash
# A session the app saved under one Wine prefix and user is signed out for
# another user under a fresh prefix, and still signed in where it was saved.
# (Wine derives its DPAPI key from the user name, so the second prefix runs
# as another user; on Windows the key is the user's own as well.)
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

child=$ORLIX_BUILD/windows/bin/system_child.exe
passed=0 failed=0
check() {  # name, expected, actual
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); echo "ok: $1"
  else
    failed=$((failed + 1)); echo "FAIL: $1: expected '$2', got '$3'"
    [ -s "$work/wine.err" ] && sed 's/^/  wine: /' "$work/wine.err"
  fi
  : >"$work/wine.err"
}
if [ ! -f "$child" ]; then
  echo "FAIL: $child is not built"
  echo "0 passed, 1 failed"
  exit 1
fi

work=$(mktemp -d)
own_prefix=${ORLIX_WINEPREFIX:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/orlix-wine}
other_prefix=$work/prefix
cleanup() {
  WINEPREFIX=$other_prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

me=$(id -un)
data="Z:$(printf '%s' "$work/roaming" | tr / '\\')"
mkdir -p "$work/roaming"
as() {  # prefix, user, arguments of the child
  local prefix=$1 user=$2
  shift 2
  USER=$user LOGNAME=$user ORLIX_WINEPREFIX=$prefix "$ORLIX_ROOT/scripts/wine-run" "$child" "$@" 2>>"$work/wine.err" |
    tr -d '\r'
}

as "$own_prefix" "$me" session-save "$data" ivan tok-123 >/dev/null
check "saved under the own prefix" yes "$([ -s "$work/roaming/ORLIX.net/session.bin" ] && echo yes || echo no)"
check "loads where it was saved" "signed in as ivan" "$(as "$own_prefix" "$me" session-load "$data")"
check "another user in another prefix is signed out" "signed out" \
  "$(as "$other_prefix" orlix-other-user session-load "$data")"
check "the file is left as it was" "signed in as ivan" "$(as "$own_prefix" "$me" session-load "$data")"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
