# A minimal Debian system of the machine's own release, for the package test
# to install orlix-net into (through an overlay, so this copy stays clean):
# systemd for the unit's folders and tools, and the libraries the programs
# link, which dpkg -i does not fetch. Sourced by scripts/setup; keyed by the
# release and the list of packages.
prepare_package_chroot() {
  local dest=$ORLIX_DEPS/chroot codename mirror key
  local include=systemd,passwd,libssl3,libnftables1,zlib1g
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  key="$codename $include"
  if [ "$(cat "$dest/.built" 2>/dev/null)" = "$key" ]; then step "package chroot: $key cached"; return; fi
  need_root
  mirror=$(grep -rhsE '^(URIs: |deb )' /etc/apt/sources.list /etc/apt/sources.list.d/*.sources |
    grep -oE 'https?://[^ ]*/debian/?' | grep -v security | head -1)
  [ -n "$mirror" ] || die "package chroot: no Debian mirror in the apt sources"
  step "package chroot: debootstrap $codename ($include)"
  rm -rf "$dest"
  debootstrap --variant=minbase --include="$include" "$codename" "$dest" "$mirror" >"$ORLIX_DEPS/chroot.log" 2>&1 ||
    die "package chroot: debootstrap failed, see $ORLIX_DEPS/chroot.log"
  rm -rf "$dest"/var/cache/apt/archives/*.deb "$dest"/var/lib/apt/lists/*
  echo "$key" >"$dest/.built"
}
prepare_package_chroot
