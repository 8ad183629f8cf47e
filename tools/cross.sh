#!/usr/bin/env bash
# Builds the package for another platform on a Debian x86-64 machine and
# runs the whole test suite there under emulation:
#
#   tools/cross.sh windows    x86-64 Windows (MinGW-w64), tests under wine64
#   tools/cross.sh aarch64    64-bit ARM Linux, tests under qemu-aarch64
#
# Everything comes from Debian's archive, through apt-get. The target's own
# packages (Tcl for 64-bit ARM, the source of Tcl for Windows) are fetched
# with a private apt state under the cache folder, so the machine's own
# sources, package lists and architectures stay as they are: no dpkg
# --add-architecture, no binfmt handler. Programs of the target are started
# through an emulator prefix that the build hands to the tests.
#
# The cache folder (CROSS_DIR, default build-cross/ in the source tree)
# keeps the target's Tcl, GoogleTest and sysroot between runs; the package
# itself is configured and built anew each time. JOBS sets the parallelism.
set -euo pipefail

usage() {
  echo "usage: $0 windows|aarch64" >&2
  exit 2
}
[ $# -eq 1 ] || usage
target=$1
case "$target" in windows|aarch64) ;; *) usage ;; esac

source_dir=$(cd "$(dirname "$0")/.." && pwd)
cache=${CROSS_DIR:-$source_dir/build-cross}
jobs=${JOBS:-4}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

say() { echo "cross($target): $*"; }

# Installs the machine's packages that are missing.
need_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
  fi
}

# A private apt state in $cache/apt/NAME (tools/apt-private.sh) for the
# machine's own Debian release: binary packages of the given architecture,
# or (type deb-src) the source archive.
. "$source_dir/tools/apt-private.sh"
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
setup_private_apt() {
  local name=$1 type=$2 arch=$3
  say "private apt state $name: update"
  apt_private_setup "$cache/apt/$name" "$arch" "$type:$release" "$type:$release-updates"
}

# --- 64-bit ARM Linux -------------------------------------------------------

aarch64_setup() {
  need_packages cmake make g++-aarch64-linux-gnu qemu-user-static tcl8.6 binutils
  sysroot=$cache/aarch64/sysroot
  if [ ! -e "$sysroot/.complete" ]; then
    setup_private_apt arm64 deb arm64
    local debs=$cache/aarch64/debs
    rm -rf "$debs" "$sysroot"
    mkdir -p "$debs" "$sysroot"
    say "downloading the target's packages"
    (cd "$debs" && apt_private download \
      tcl8.6 libtcl8.6 tcl8.6-dev tcl-thread libgtest-dev \
      libc6 libgcc-s1 libstdc++6 zlib1g)
    local deb
    for deb in "$debs"/*.deb; do dpkg -x "$deb" "$sysroot"; done
    touch "$sysroot/.complete"
  fi
}

aarch64_configure() {
  build=$cache/aarch64/build
  rm -rf "$build"
  export QEMU_LD_PREFIX=$sysroot
  cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchains/aarch64-linux-gnu.cmake" \
    -DTCLVIMBRAE_SYSROOT="$sysroot" -DTCLVIMBRAE_TESTS=ON
}

# --- x86-64 Windows ---------------------------------------------------------

windows_setup() {
  need_packages cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine64 dpkg-dev googletest tcl8.6
  wine=/usr/lib/wine/wine64
  [ -x "$wine" ] || { echo "wine64 loader not found at $wine" >&2; exit 1; }
  export WINEPREFIX=$cache/windows/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # The wine server of this prefix ends with the run.
  trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
  tcl_prefix=$cache/windows/tcl
  gtest_prefix=$cache/windows/gtest
  local toolchain=$source_dir/cmake/toolchains/mingw-w64-x86_64.cmake

  if [ ! -e "$tcl_prefix/.complete" ]; then
    setup_private_apt source deb-src ""
    local src=$cache/windows/tcl-source
    rm -rf "$src" "$tcl_prefix"
    mkdir -p "$src"
    say "fetching Tcl's source"
    (cd "$src" && apt_private source --download-only tcl8.6 &&
       dpkg-source --no-check -x ./*.dsc tree > /dev/null)
    # Debian's source leaves out the prebuilt Windows zlib; MinGW's own takes
    # its place.
    mkdir -p "$src/tree/compat/zlib/win64"
    cp /usr/x86_64-w64-mingw32/lib/libz.dll.a /usr/x86_64-w64-mingw32/lib/zlib1.dll \
      "$src/tree/compat/zlib/win64/"
    say "building Tcl for Windows"
    (cd "$src/tree/win" &&
       ./configure --host=x86_64-w64-mingw32 --enable-64bit --enable-threads \
         --prefix="$tcl_prefix" > "$src/configure.log" 2>&1 &&
       make -j "$jobs" > "$src/make.log" 2>&1 &&
       make install > "$src/install.log" 2>&1) ||
      { tail -n 40 "$src"/*.log; exit 1; }
    cp /usr/x86_64-w64-mingw32/lib/zlib1.dll "$tcl_prefix/bin/" 2>/dev/null || true
    touch "$tcl_prefix/.complete"
  fi

  if [ ! -e "$gtest_prefix/.complete" ]; then
    say "building GoogleTest for Windows"
    rm -rf "$cache/windows/gtest-build" "$gtest_prefix"
    cmake -S /usr/src/googletest -B "$cache/windows/gtest-build" \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -DBUILD_GMOCK=OFF \
      -Dgtest_disable_pthreads=OFF > "$cache/windows/gtest.log" 2>&1
    cmake --build "$cache/windows/gtest-build" -j "$jobs" >> "$cache/windows/gtest.log" 2>&1
    cmake --install "$cache/windows/gtest-build" >> "$cache/windows/gtest.log" 2>&1
    touch "$gtest_prefix/.complete"
  fi

  if [ ! -e "$WINEPREFIX/.complete" ]; then
    say "making the wine prefix"
    rm -rf "$WINEPREFIX"
    "$wine" wineboot --init > /dev/null 2>&1 || true
    /usr/lib/wine/wineserver -w || true
    touch "$WINEPREFIX/.complete"
  fi
}

windows_configure() {
  build=$cache/windows/build
  rm -rf "$build"
  cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchains/mingw-w64-x86_64.cmake" \
    -DTCLVIMBRAE_TCL_PREFIX="$tcl_prefix" \
    -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" -DTCLVIMBRAE_TESTS=ON
}

# --- both -------------------------------------------------------------------

start=$SECONDS
"${target}_setup"
say "set up in $((SECONDS - start)) s"
"${target}_configure"
cmake --build "$build" -j "$jobs"
say "built in $((SECONDS - start)) s"
# Under an emulator a program now and then fails to start at all (seen
# under wine with every core busy: no output, 0 s, a failure): a failed
# test is run once more. A test that fails twice fails the run, and the
# native stages run every test without a second try.
(cd "$build" && ctest --output-on-failure -j "$jobs" --repeat until-pass:2)
# What this platform cannot run, and why (CTest's full log of the run).
log=$build/Testing/Temporary/LastTest.log
if [ -e "$log" ]; then
  awk -F'\t' '/all\.tcl:\tTotal/ { for (i = 1; i < NF; ++i) if ($i == "Skipped") n += $(i + 1) }
    END { print n + 0 }' "$log" | sed "s/^/cross($target): Tcl tests skipped here: /"
  sed -n 's/^.*\(skipped, needing .*\)$/\1/p' "$log" | sort -u | sed "s/^/cross($target): /"
fi
say "tested in $((SECONDS - start)) s"
