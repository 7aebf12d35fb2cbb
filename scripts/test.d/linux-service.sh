#!/usr/bin/env bash
# The service under a real systemd: the chroot that scripts/setup keeps is
# booted (systemd as PID 1 of its own namespaces: pid, mount, network with
# loopback only, cgroup), then the package is installed, the service runs
# with its hardened unit, is killed and restarted by systemd, stopped in
# order, and removed and purged; then "OrlixService install" and "uninstall"
# do the same on their own.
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
cgroot=$(findmnt -n -t cgroup2 -o TARGET | head -1)
if [ -z "$cgroot" ]; then check "the machine has a cgroup2 hierarchy for systemd" yes no; finish; fi

work=$(mktemp -d)
chmod 0755 "$work"  # the system's users reach its socket from here
sys=$work/root
cg=$cgroot/orlix-service-test-$$
init=
cleanup() {
  [ -n "$init" ] && kill -KILL "$init" 2>/dev/null && while kill -0 "$init" 2>/dev/null; do sleep 0.1; done
  [ -d "$cg" ] && find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null
  mountpoint -q "$sys" && umount "$sys"
  rm -rf "$work"
}
trap cleanup EXIT

source "$ORLIX_ROOT/scripts/package.d/deb.sh"
deb=$(debian_package "$ORLIX_BUILD/native" "$work/out" 2>"$work/package.err")
[ -f "$deb" ] || { check "the package is made" yes no; sed 's/^/  package: /' "$work/package.err"; finish; }

mkdir -p "$work/upper" "$work/ovl" "$sys"
mount -t overlay overlay -o "lowerdir=$base,upperdir=$work/upper,workdir=$work/ovl" "$sys" ||
  { check "the throwaway system is mounted" 0 1; finish; }
chroot "$sys" useradd --create-home ivan
# No consoles to serve: the gettys would open the machine's own terminals.
for u in getty.target console-getty.service getty-static.service; do ln -sf /dev/null "$sys/etc/systemd/system/$u"; done

# The kernel's file systems as a container manager gives them: /proc/sys and
# /sys read-only, a cgroup2 tree of this run's own, a /dev with the few
# devices a service uses (the TUN device among them).
boot_script='
  set -e
  r=$1
  mount -t proc proc "$r/proc"
  mount --bind "$r/proc/sys" "$r/proc/sys"; mount -o remount,bind,ro "$r/proc/sys"
  mount -t sysfs -o ro sysfs "$r/sys"
  mount -t cgroup2 cgroup2 "$r/sys/fs/cgroup"
  mount -t tmpfs -o mode=0755 dev "$r/dev"
  mknod -m 666 "$r/dev/null" c 1 3; mknod -m 666 "$r/dev/zero" c 1 5; mknod -m 666 "$r/dev/full" c 1 7
  mknod -m 666 "$r/dev/random" c 1 8; mknod -m 666 "$r/dev/urandom" c 1 9; mknod -m 666 "$r/dev/tty" c 5 0
  mkdir "$r/dev/net" "$r/dev/pts" "$r/dev/shm"; mknod -m 666 "$r/dev/net/tun" c 10 200
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$r/dev/pts"; ln -s pts/ptmx "$r/dev/ptmx"
  mount -t tmpfs tmpfs "$r/dev/shm"
  mount -t tmpfs -o mode=0755 tmpfs "$r/run"
  exec chroot "$r" env container=orlix-test /lib/systemd/systemd
'
mkdir "$cg"
(echo "$BASHPID" >"$cg/cgroup.procs" &&
  exec unshare --pid --fork --mount --propagation private --uts --ipc --net --cgroup \
    sh -c "$boot_script" boot "$sys") >"$work/boot.log" 2>&1 &
starter=$!
# systemd is the one child of unshare.
for _ in $(seq 100); do
  init=$(cat /proc/$starter/task/*/children 2>/dev/null | awk '{print $1}')
  [ -n "$init" ] && [ "$(cat /proc/$init/comm 2>/dev/null)" = systemd ] && break
  init=; kill -0 "$starter" 2>/dev/null || break; sleep 0.1
done
# until_true N CMD...: CMD repeated until it succeeds, at most N times a tenth of a second apart.
until_true() { local n=$1; shift; for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done; return 1; }
in_sys() { nsenter -t "$init" -p -m -u -i -n chroot "$sys" "$@"; }
outside_in_sys() { nsenter -t "$init" -m -n "$@"; }  # the machine's tools in the system's mounts and network
sd() { in_sys systemctl --no-pager "$@"; }
if [ -z "$init" ]; then check "systemd runs as PID 1" yes no; sed 's/^/  boot: /' "$work/boot.log"; finish; fi
until_true 300 outside_in_sys test -S "$sys/run/systemd/private"
check "systemd boots" running "$(sd is-system-running --wait 2>&1)"
sd --failed --plain --no-legend | sed 's/^/  failed: /'

unit=orlix-net.service
prop() { sd show -p "$1" --value "$unit"; }
sock=/run/orlix-net/orlix-net.sock
# hello USER: the service's answer to "hello" on its socket for USER of the system
# (uid, gid and groups as its files say), or the client's error.
hello() {
  local ids
  ids=$(in_sys sh -c "id -u $1; id -g $1; id -G $1 | tr ' ' ','" | tr '\n' ' ')
  set -- $ids
  echo '{"id":1,"method":"hello"}' |
    outside_in_sys setpriv --reuid="$1" --regid="$2" --groups="$3" --inh-caps=-all \
      socat -t 5 - "UNIX-CONNECT:$sys$sock" 2>&1
}
answer='{"id":1,"result":{"version":1,"serviceVersion":"1.0.1"}}'

# The package, with systemd there to start it.
cp "$deb" "$sys/tmp/"
out=$(SUDO_USER=ivan in_sys dpkg -i "/tmp/$(basename "$deb")" 2>&1)
check "dpkg -i succeeds" 0 $?
echo "$out" | sed 's/^/  dpkg: /'
check "the package's service is running and enabled" "active enabled" "$(sd is-active $unit) $(sd is-enabled $unit)"
check "its socket is for the group orlix" "660 root orlix" "$(in_sys stat -c '%a %U %G' $sock 2>&1)"
check "its data folder is its own" "700 root" "$(in_sys stat -c '%a %U' /var/lib/ORLIX.net 2>&1)"
check "it answers a member of orlix" "$answer" "$(hello ivan)"
check "it refuses a user outside orlix" "Permission denied" "$(hello nobody | grep -o 'Permission denied')"
in_sys systemd-analyze security --no-pager "$unit" 2>&1 | tail -1 | sed 's/^/  systemd-analyze security: /'
check "its log says it started" 1 "$(grep -c 'OrlixService 1.0.1 starting' "$sys/var/lib/ORLIX.net/logs/service.log" 2>&1)"

# A crash: systemd starts it again after its delay.
main=$(prop MainPID)
sd kill --signal=KILL "$unit"
restarted() { [ "$(prop NRestarts)" = 1 ] && [ "$(sd is-active $unit)" = active ]; }
until_true 300 restarted
check "killed, it is started again" "1 active" "$(prop NRestarts) $(sd is-active $unit)"
check "the new run is another process" yes "$([ "$(prop MainPID)" != "$main" ] && echo yes || echo no)"
check "the new run answers" "$answer" "$(hello ivan)"
check "the new run counted the failure, and runs" "1 1" "$(in_sys cut -d' ' -f1,2 /run/orlix-net/recovery 2>&1)"

out=$(sd stop "$unit" 2>&1)
check "an orderly stop ends it with success" "inactive success 0" "$(sd is-active $unit) $(prop Result) $(prop ExecMainStatus)"
check "the socket and runtime folder are gone after the stop" no "$(in_sys test -e /run/orlix-net && echo yes || echo no)"
sd start "$unit"
check "started again, it runs" active "$(sd is-active $unit)"

out=$(in_sys dpkg --purge orlix-net 2>&1)
check "dpkg --purge succeeds" 0 $?
check "after the purge systemd knows no such unit" "inactive not-found" "$(sd is-active $unit) $(prop LoadState)"
check "after the purge no process of it runs" "" "$(in_sys sh -c 'for p in /proc/[0-9]*; do readlink $p/exe; done' | grep orlix-net)"
check "after the purge no group orlix" "" "$(in_sys getent group orlix)"
check "after the purge no data folder" no "$([ -e "$sys/var/lib/ORLIX.net" ] && echo yes || echo no)"

# The service's own registration, from the built program.
dir=/opt/orlix-test
mkdir -p "$sys$dir"
cp "$ORLIX_BUILD/native/bin/OrlixService" "$ORLIX_BUILD/native/bin/geoip.dat" "$ORLIX_BUILD/native/bin/geosite.dat" "$sys$dir/"
for round in first second; do
  out=$(in_sys "$dir/OrlixService" install 2>&1)
  check "install ($round time) succeeds, saying nothing" "0:" "$?:$out"
  check "after install ($round time) it runs, enabled" "active enabled" "$(sd is-active $unit) $(sd is-enabled $unit)"
done
check "the installed unit starts the program" "$dir/OrlixService" "$(prop ExecStart | sed -E 's/.*path=([^ ;]*).*/\1/')"
in_sys usermod --append --groups orlix ivan
check "the installed service answers a member of orlix" "$answer" "$(hello ivan)"
for round in first second; do
  out=$(in_sys "$dir/OrlixService" uninstall 2>&1)
  check "uninstall ($round time) succeeds, saying nothing" "0:" "$?:$out"
done
check "after uninstall systemd knows no such unit" "inactive not-found" "$(sd is-active $unit) $(prop LoadState)"
check "after uninstall no group orlix" "" "$(in_sys getent group orlix)"

sd poweroff --no-block >/dev/null 2>&1
until_true 300 sh -c "! kill -0 $init 2>/dev/null"
check "systemd powers off" ended "$(kill -0 "$init" 2>/dev/null && echo running || echo ended)"
finish
