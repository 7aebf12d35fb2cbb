# Shared settings of the repository's scripts; sourced, never run.
ORLIX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ORLIX_DEPS=${ORLIX_DEPS:-/opt/orlix-deps}
ORLIX_BUILD=${ORLIX_BUILD:-$ORLIX_ROOT/build}
ORLIX_JOBS=${ORLIX_JOBS:-$(nproc)}
export ORLIX_ROOT ORLIX_DEPS ORLIX_BUILD ORLIX_JOBS
# Clones in other folders (CI's) share the compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ORLIX_ROOT} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

step() { printf 'setup: %s\n' "$*"; }
die() { printf '%s: %s\n' "$(basename "$0")" "$*" >&2; exit 1; }

# Configures (once) and builds one tree: native or windows.
build_tree() {
  local kind=$1 dir=$ORLIX_BUILD/$1 extra=()
  if [ "$kind" = windows ]; then
    extra=(-DCMAKE_TOOLCHAIN_FILE="$ORLIX_ROOT/cmake/mingw-w64-x86_64.cmake" -DORLIX_DEPS="$ORLIX_DEPS")
  fi
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ORLIX_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null || return 1
  fi
  cmake --build "$dir" -j "$ORLIX_JOBS"
}
