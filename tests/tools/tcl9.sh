#!/bin/sh
# Tcl 9.0 for the Tcl 9 build and its tests, built into a folder of the build
# tree (skipped when already there): its source from Debian's source archive
# (only the upstream tarball is needed), and the Thread package 3 for it from
# a Debian binary package, unpacked into the prefix's lib/. Neither touches the
# machine's own apt setup: the lists and the downloads are private to DIR.
#   sh tests/tools/tcl9.sh DIR        -> DIR/prefix/bin/tclsh9.0
# MIRROR is the Debian mirror to ask (default: the one the machine's own apt
# sources name, else deb.debian.org).
set -eu
dir=$1
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
prefix=$dir/prefix
jobs=${JOBS:-2}

here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/tools/apt-private.sh"

# Tcl 9.0's source may be had from any suite that still carries it, and
# its Thread package from any suite that builds it for Tcl 9.0: every such
# suite is asked, and apt takes the newest version found.
source_suites="sid forky trixie trixie-backports experimental"
binary_suites="trixie forky sid"
apt_ready=no
apt_setup() {
  [ $apt_ready = yes ] && return 0
  entries=
  for s in $source_suites; do entries="$entries deb-src:$s"; done
  for s in $binary_suites; do entries="$entries deb:$s"; done
  # shellcheck disable=SC2086
  apt_private_setup "$dir/apt" "" $entries || { echo "tcl9: the private apt setup failed"; return 1; }
  apt_ready=yes
}

if [ ! -x "$prefix/bin/tclsh9.0" ]; then
  echo "tcl9: building Tcl 9.0 into $prefix"
  apt_setup
  mkdir -p "$dir/src"
  cd "$dir/src"
  # The .dsc and the Debian tarball may be missing from the mirror: only the
  # upstream tarball is needed.
  # Every version that some suite offers, newest first, until one's
  # tarball can be had (a suite's lists may name files its pool has dropped).
  : > "$dir/src/source.log"
  for version in $(apt_private_cache showsrc tcl9.0 2>/dev/null | sed -n 's/^Version: //p' |
                   sort -u -r -V); do
    apt_private source --download-only "tcl9.0=$version" >> "$dir/src/source.log" 2>&1 || true
    ls "$dir"/src/tcl9.0_*.orig.tar.gz > /dev/null 2>&1 && break
  done
  orig=$(ls -1 "$dir"/src/tcl9.0_*.orig.tar.gz 2>/dev/null | tail -n 1)
  if [ -z "$orig" ]; then
    cat "$dir/src/source.log"
    echo "tcl9: Tcl 9.0's source (tcl9.0_*.orig.tar.gz) could not be had from any of" \
      "the suites $source_suites of $MIRROR"
    exit 1
  fi
  rm -rf "$dir/src/tree" && mkdir "$dir/src/tree"
  tar -xzf "$orig" -C "$dir/src/tree" --strip-components=1
  cd "$dir/src/tree/unix"
  ./configure --prefix="$prefix" > "$dir/src/configure.log" 2>&1 ||
    { tail -n 50 "$dir/src/configure.log"; exit 1; }
  make -j "$jobs" > "$dir/src/make.log" 2>&1 || { tail -n 50 "$dir/src/make.log"; exit 1; }
  make install > "$dir/src/install.log" 2>&1 || { tail -n 50 "$dir/src/install.log"; exit 1; }
  echo "tcl9: $(echo 'puts [info patchlevel]' | "$prefix/bin/tclsh9.0") in $prefix"
fi

# The Thread package: optional. Without it the threads test is skipped.
if ! ls -d "$prefix"/lib/thread3* > /dev/null 2>&1 && [ ! -e "$dir/thread.unavailable" ]; then
  if apt_setup; then
    mkdir -p "$dir/thread" && cd "$dir/thread"
    if apt_private download tcl9.0-thread > "$dir/thread/download.log" 2>&1; then
      deb=$(ls -1 "$dir"/thread/tcl9.0-thread_*.deb | tail -n 1)
      rm -rf "$dir/thread/x" && dpkg-deb -x "$deb" "$dir/thread/x"
      found=$(find "$dir/thread/x" -type d -name 'thread3*' | head -n 1)
      if [ -n "$found" ]; then
        cp -R "$found" "$prefix/lib/"
        echo "tcl9: Thread $(basename "$found") from $(basename "$deb")"
      fi
    fi
  fi
  if ! ls -d "$prefix"/lib/thread3* > /dev/null 2>&1; then
    echo "tcl9: the Thread package for Tcl 9 could not be had; its test will be skipped"
    touch "$dir/thread.unavailable"
  fi
fi
