# lwIP from Debian's source package, unpacked for the build to compile with the
# engine's own options (engine/tun/lwip/lwipopts.h). Debian's liblwip is built
# for a threaded host stack with fixed options (no catch-all input hook, its
# own tcpip thread), so both trees compile the same source themselves.
# Sourced by scripts/setup; keyed by the tarball's name.
prepare_lwip() {
  local dest=$ORLIX_DEPS/lwip-src tarball
  if [ -f "$dest/.built" ] && [ -f "$dest/src/core/tcp.c" ]; then
    step "lwip (source): $(cat "$dest/.built") cached"; return
  fi
  need_root
  tarball=$(fetch_orig lwip "$ORLIX_DEPS/src") || die "lwip: no source version downloads"
  step "lwip (source): unpacking $(basename "$tarball")"
  rm -rf "$dest"
  mkdir -p "$dest"
  tar -xf "$tarball" -C "$dest" --strip-components=1 || die "lwip: unpacking $tarball failed"
  [ -f "$dest/src/core/tcp.c" ] || die "lwip: $tarball has no src/core/tcp.c"
  basename "$tarball" >"$dest/.built"
}
prepare_lwip
