# The Windows installer ORLIX.net-Setup.exe: the programs built in a release
# tree of their own (the test trees' -O2 and NDEBUG, no debug information;
# GCC 12's -O3 raises false warnings that -Werror would stop on), the payload
# zip (see installer/payload.cmake) carried as a resource, every binary of
# ours stripped. Sourced by scripts/package.
package_windows() {
  local tree=$ORLIX_BUILD/package/windows release=OFF version setup standins
  [ "$ORLIX_PACKAGE_RELEASE" = 1 ] && release=ON
  cmake -S "$ORLIX_ROOT" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_TOOLCHAIN_FILE="$ORLIX_ROOT/cmake/mingw-w64-x86_64.cmake" -DORLIX_DEPS="$ORLIX_DEPS" \
    -DORLIX_THIRD_PARTY_DIR="$ORLIX_THIRD_PARTY_DIR" -DORLIX_RELEASE=$release >"$tree.configure.log" 2>&1 || {
    grep -E 'Error|payload:' -A3 "$tree.configure.log" >&2 || cat "$tree.configure.log" >&2
    die "windows: configuring the package tree failed"
  }
  cmake --build "$tree" -j "$ORLIX_JOBS" --target ORLIX.net-Setup >/dev/null || die "windows: the build failed"
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")
  setup=$ORLIX_PACKAGE_OUT/ORLIX.net-Setup.exe
  x86_64-w64-mingw32-strip --strip-all -o "$setup" "$tree/bin/ORLIX.net-Setup.exe"
  # The name the release page publishes and the updater looks for.
  cp "$setup" "$ORLIX_PACKAGE_OUT/ORLIX.net-Setup-$version.exe"
  standins=$(cat "$tree/installer/payload-standins.txt")
  echo "windows: $setup ($(du -k "$setup" | cut -f1) KiB, version $version)"
  echo "windows: sha256 $(sha256sum "$setup" | cut -d' ' -f1)"
  echo "windows: payload of $(unzip -Z1 "$tree/installer/payload.zip" | wc -l) files, $(du -k "$tree/installer/payload.zip" | cut -f1) KiB"
  if [ -n "$standins" ]; then
    echo "windows: STAND-INS FOR TESTS, NOT FOR USERS (ORLIX_THIRD_PARTY_DIR is empty):"
    sed 's/^/  /' <<<"$standins"
  fi
}
