# The Debian package orlix-net_<version>_amd64.deb: both programs and the geo
# data under /usr/lib/orlix-net, the systemd unit, the menu entry and icon,
# and the maintainer scripts of packaging/linux. Sourced by scripts/package;
# the package test calls debian_package on its own tree.

# The programs from a release tree of their own (the test trees' -O2 and
# NDEBUG, no debug information, and Debian's hardening of a packaged program:
# checked buffer functions, and the relocations resolved and made read-only
# at start), then the package.
package_deb() {
  local tree=$ORLIX_BUILD/package/native flags="-O2 -DNDEBUG -D_FORTIFY_SOURCE=2"
  cmake -S "$ORLIX_ROOT" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="$flags" -DCMAKE_CXX_FLAGS_RELEASE="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro,-z,now" >"$tree.configure.log" 2>&1 ||
    die "deb: configuring the package tree failed, see $tree.configure.log"
  cmake --build "$tree" -j "$ORLIX_JOBS" --target OrlixService ORLIX.net orlix_geo_data >/dev/null ||
    die "deb: the build failed"
  local deb
  deb=$(debian_package "$tree" "$ORLIX_PACKAGE_OUT") || die "deb: packaging failed"
  echo "deb: $deb ($(du -k "$deb" | cut -f1) KiB)"
  echo "deb: sha256 $(sha256sum "$deb" | cut -d' ' -f1)"
}

# debian_package TREE OUT: the package of the programs built in TREE, written
# into OUT; prints its path.
debian_package() (
  set -euo pipefail
  tree=$1
  out=$2
  mkdir -p "$out"
  src=$ORLIX_ROOT/packaging/linux
  bin=$tree/bin
  for f in OrlixService ORLIX.net geoip.dat geosite.dat; do
    [ -f "$bin/$f" ] || { echo "deb: $bin/$f is missing: build the tree first" >&2; exit 1; }
  done
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")
  [ -n "$version" ] || { echo "deb: no project version in $tree/CMakeCache.txt" >&2; exit 1; }

  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  root=$stage/root
  lib=$root/usr/lib/orlix-net
  doc=$root/usr/share/doc/orlix-net
  install -d "$lib" "$doc" "$root/lib/systemd/system" "$root/usr/share/applications" \
    "$root/usr/share/icons/hicolor/scalable/apps" "$root/DEBIAN"

  for p in OrlixService ORLIX.net; do
    strip --strip-unneeded --remove-section=.comment --remove-section=.note -o "$lib/$p" "$bin/$p"
    chmod 0755 "$lib/$p"
  done
  install -m 0644 "$bin/geoip.dat" "$bin/geosite.dat" "$lib/"
  sed 's|@PROGRAM@|/usr/lib/orlix-net/OrlixService|g' "$src/orlix-net.service.in" >"$root/lib/systemd/system/orlix-net.service"
  chmod 0644 "$root/lib/systemd/system/orlix-net.service"
  install -m 0644 "$src/orlix-net.desktop" "$root/usr/share/applications/orlix-net.desktop"
  install -m 0644 "$src/orlix-net.svg" "$root/usr/share/icons/hicolor/scalable/apps/orlix-net.svg"
  install -m 0644 "$src/copyright" "$doc/copyright"
  install -m 0644 "$ORLIX_ROOT/licenses/GeoLite-country.txt" "$doc/GeoLite-country.txt"
  # The changelog's date is the last commit's.
  date=$(git -C "$ORLIX_ROOT" log -1 --format=%cD 2>/dev/null || date -R)
  sed -e "s|@VERSION@|$version|g" -e "s|@DATE@|$date|" "$src/changelog" | gzip -9n >"$doc/changelog.gz"
  chmod 0644 "$doc/changelog.gz"
  install -m 0755 "$src/postinst" "$src/prerm" "$src/postrm" "$root/DEBIAN/"

  # Depends: the libraries the programs link, as Debian's shlibs name them.
  mkdir -p "$stage/debian"
  printf 'Source: orlix-net\n\nPackage: orlix-net\nArchitecture: amd64\n' >"$stage/debian/control"
  depends=$(cd "$stage" && dpkg-shlibdeps -O "root/usr/lib/orlix-net/OrlixService" "root/usr/lib/orlix-net/ORLIX.net" |
    sed -n 's/^shlibs:Depends=//p')
  [ -n "$depends" ] || { echo "deb: dpkg-shlibdeps named no libraries" >&2; exit 1; }
  size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
  sed -e "s|@VERSION@|$version|" -e "s|@SIZE@|$size|" -e "s|@DEPENDS@|$depends|" "$src/control.in" >"$root/DEBIAN/control"
  (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | sort | xargs -d '\n' md5sum) >"$root/DEBIAN/md5sums"
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

  deb=$out/orlix-net_${version}_amd64.deb
  dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
  echo "$deb"
)
