#!/usr/bin/env bash
# The installer beyond ctest: its page in a plain browser (preview mode,
# pictures in build/screens), packaging (a release refuses stand-ins and
# takes the outside files from ORLIX_THIRD_PARTY_DIR), and the packaged
# installer on a fresh Windows: a new Wine prefix, removed afterwards.
# Ends with "N passed, M failed".
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

pass=0
fail=0
check() {  # name, then the command that must succeed
  local name=$1
  shift
  if "$@"; then
    pass=$((pass + 1))
    echo "ok: $name"
  else
    fail=$((fail + 1))
    echo "FAILED: $name"
  fi
}

# -- the page
page_tests() {
  local tap rc
  tap=$(mktemp)
  (cd "$ORLIX_ROOT/installer/frontend" && ORLIX_BUILD=$ORLIX_BUILD node --test --test-reporter=spec \
    --test-reporter-destination=stdout --test-reporter=tap --test-reporter-destination="$tap" test/*.test.mjs)
  rc=$?
  pass=$((pass + $(awk '/^# pass /{print $3}' "$tap" | tail -1)))
  fail=$((fail + $(awk '/^# fail /{print $3}' "$tap" | tail -1)))
  rm -f "$tap"
  [ "$rc" -eq 0 ] || [ "$fail" -gt 0 ] || fail=$((fail + 1))
}
page_tests

# -- packaging
payload=$ORLIX_BUILD/package/windows/installer/payload.zip
release_refuses_standins() {
  local out
  out=$(ORLIX_THIRD_PARTY_DIR= "$ORLIX_ROOT/scripts/package" --release windows 2>&1) && return 1
  grep -q "a release build refuses stand-ins" <<<"$out"
}
# The outside files come from the folder; only the app may still be a
# stand-in while this build has no app program.
third_party_folder_is_used() {
  local dir f out want got ok=0
  local files=(wintun.dll licenses/wintun.txt zapret/bin/winws2.exe zapret/bin/cygwin1.dll zapret/bin/WinDivert.dll
    zapret/bin/WinDivert64.sys zapret/bin/quic_initial_example_com.bin zapret/lists/ipset-all.txt
    zapret/lists/ipset-exclude.txt zapret/lists/list-exclude.txt zapret/lists/list-general.txt
    zapret/lists/list-google.txt zapret/lua/blobs.lua zapret/lua/quic-upgrade.lua zapret/lua/wssize-compensate.lua
    zapret/lua/wssize-retry.lua zapret/lua/zapret-antidpi.lua zapret/lua/zapret-lib.lua)
  dir=$(mktemp -d)
  for f in "${files[@]}"; do
    mkdir -p "$dir/$(dirname "$f")"
    echo "third-party $f" >"$dir/$f"
  done
  if out=$(ORLIX_THIRD_PARTY_DIR=$dir "$ORLIX_ROOT/scripts/package" windows 2>&1); then
    want=$(printf '%s\n' ORLIX.net.exe OrlixService.exe geoip.dat geosite.dat licenses/third-party.txt \
      licenses/GeoLite-country.txt "${files[@]}" | sort)
    got=$(unzip -Z1 "$payload" | sort)
    ok=1
    [ "$want" = "$got" ] || { ok=0; diff <(echo "$want") <(echo "$got"); }
    for f in "${files[@]}"; do
      [ "$(unzip -p "$payload" "$f")" = "third-party $f" ] || { ok=0; echo "$f is not the folder's"; }
    done
    if grep -A30 STAND-INS <<<"$out" | grep -v -e STAND-INS -e '^  ORLIX.net.exe$' | grep -q '^  '; then
      ok=0
      echo "$out"
    fi
  else
    echo "$out"
  fi
  rm -rf "$dir"
  [ $ok = 1 ]
}
check "a release refuses stand-ins" release_refuses_standins
check "the outside files come from ORLIX_THIRD_PARTY_DIR" third_party_folder_is_used
check "the test package with stand-ins" "$ORLIX_ROOT/scripts/package" windows

# -- the packaged installer on a fresh Windows
acceptance() {
  local prefix rc setup=$ORLIX_BUILD/package/out/ORLIX.net-Setup.exe
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/orlix-setup-prefix-XXXXXX")
  (
    export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    unset DISPLAY WAYLAND_DISPLAY
    wineboot --init >/dev/null 2>&1
    wineserver --wait
    ORLIX_SETUP_EXE=$(winepath -w "$setup") wine "$ORLIX_BUILD/windows/bin/installer_acceptance.exe" 2>&1 |
      grep -v -e 'wine32 is missing' -e 'multiarch needs' -e 'dpkg --add-architecture' -e 'apt-get install wine32' -e '^it looks like'
    rc=${PIPESTATUS[0]}
    wineserver -k 2>/dev/null
    exit "$rc"
  )
  rc=$?
  rm -rf "$prefix"
  return $rc
}
start=$(date +%s)
check "the packaged installer on a fresh Windows" acceptance
echo "acceptance: $(($(date +%s) - start)) s"

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
