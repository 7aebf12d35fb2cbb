#!/usr/bin/env bash
# The Debian package: made from the native tree, checked by lintian (an error
# fails), then installed, removed and purged by dpkg in a throwaway system (an
# overlay over the chroot that scripts/setup keeps). Whatever the removal
# leaves behind is listed.
set -uo pipefail
source "$(dirname "$0")/../lib.sh"

passed=0 failed=0
check() {  # name, expected, actual
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); echo "ok: $1"
  else failed=$((failed + 1)); printf 'FAIL: %s\n  expected: %s\n  got:      %s\n' "$1" "$2" "$3"; fi
}
finish() { echo "$passed passed, $failed failed"; [ "$failed" -eq 0 ]; exit; }

base=$ORLIX_DEPS/chroot
if [ ! -f "$base/.built" ]; then check "the package chroot exists (scripts/setup makes it)" yes no; finish; fi
work=$(mktemp -d)
sys=$work/root
cleanup() {
  mountpoint -q "$sys" && umount "$sys"
  rm -rf "$work"
}
trap cleanup EXIT

source "$ORLIX_ROOT/scripts/package.d/deb.sh"
deb=$(debian_package "$ORLIX_BUILD/native" "$work/out" 2>"$work/package.err")
check "the package is made" "orlix-net_1.0.1_amd64.deb" "$(basename "${deb:-none}")"
[ -f "$deb" ] || { sed 's/^/  package: /' "$work/package.err"; finish; }

lintian --fail-on error "$deb" >"$work/lintian" 2>&1
check "lintian finds no error" 0 $?
grep -v 'running with root privileges' "$work/lintian" | sed 's/^/  lintian: /'

mkdir -p "$work/upper" "$work/ovl" "$sys"
mount -t overlay overlay -o "lowerdir=$base,upperdir=$work/upper,workdir=$work/ovl" "$sys" ||
  { check "the throwaway system is mounted" 0 1; finish; }
in_sys() { chroot "$sys" "$@"; }
# Every path of the system but the kernel's, dpkg's own records and logs.
inventory() {
  in_sys find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
    -o -path /var/lib/dpkg -o -path /var/log -o -path /var/cache \) -prune -o -print | sort
}
left_behind() { comm -13 "$work/before" <(inventory) | tr '\n' ' '; }
groups_now() { cat "$sys/etc/group" "$sys/etc/gshadow"; }

in_sys useradd --create-home ivan
inventory >"$work/before"
groups_before=$(groups_now)
cp "$deb" "$sys/tmp/"

out=$(SUDO_USER=ivan in_sys dpkg -i "/tmp/$(basename "$deb")" 2>&1)
check "dpkg -i succeeds" 0 $?
echo "$out" | sed 's/^/  dpkg: /'
for f in /usr/lib/orlix-net/OrlixService /usr/lib/orlix-net/ORLIX.net /usr/lib/orlix-net/geoip.dat \
  /usr/lib/orlix-net/geosite.dat /lib/systemd/system/orlix-net.service /usr/share/applications/orlix-net.desktop \
  /usr/share/icons/hicolor/scalable/apps/orlix-net.svg /usr/share/doc/orlix-net/copyright; do
  check "installed: $f" yes "$([ -f "$sys$f" ] && echo yes || echo no)"
done
check "the service is enabled at boot" /lib/systemd/system/orlix-net.service \
  "$(readlink "$sys/etc/systemd/system/multi-user.target.wants/orlix-net.service")"
check "the installing user is in the socket's group" "ivan" "$(in_sys getent group orlix | cut -d: -f4)"
check "the installed unit passes systemd's check" "" \
  "$(systemd-analyze verify --root="$sys" /lib/systemd/system/orlix-net.service 2>&1)"
# Runs in a system that has only the package's dependencies.
check "the installed service program runs" "2 OrlixService is started by systemd. Use: install | uninstall | debug" \
  "$(r=$(in_sys /usr/lib/orlix-net/OrlixService 2>&1); echo "$? $r")"
check "the desktop entry starts the installed program" "Exec=/usr/lib/orlix-net/ORLIX.net" \
  "$(grep '^Exec=' "$sys/usr/share/applications/orlix-net.desktop")"

# What the running service would have written.
mkdir -p "$sys/var/lib/ORLIX.net/logs" && echo "line" >"$sys/var/lib/ORLIX.net/logs/service.log"

# The same package again, as an upgrade runs it: the old scripts' upgrade
# steps must not take away what the new ones keep.
in_sys usermod --append --groups orlix root
out=$(in_sys dpkg -i "/tmp/$(basename "$deb")" 2>&1)
check "dpkg -i over the installed package succeeds" 0 $?
check "after the upgrade the group keeps its members" "ivan,root" "$(in_sys getent group orlix | cut -d: -f4)"
check "after the upgrade the service is still enabled" /lib/systemd/system/orlix-net.service \
  "$(readlink "$sys/etc/systemd/system/multi-user.target.wants/orlix-net.service")"
check "after the upgrade the data folder is kept" line "$(cat "$sys/var/lib/ORLIX.net/logs/service.log" 2>&1)"

out=$(in_sys dpkg -r orlix-net 2>&1)
check "dpkg -r succeeds" 0 $?
check "after dpkg -r only the data folder is left" \
  "/var/lib/ORLIX.net /var/lib/ORLIX.net/logs /var/lib/ORLIX.net/logs/service.log " "$(left_behind)"
check "after dpkg -r the groups are as before" "$groups_before" "$(groups_now)"

out=$(in_sys dpkg --purge orlix-net 2>&1)
check "dpkg --purge succeeds" 0 $?
check "after dpkg --purge nothing is left" "" "$(left_behind)"
check "dpkg knows nothing of the package" "" "$(in_sys dpkg-query -W -f='${Status}' orlix-net 2>/dev/null)"
finish
