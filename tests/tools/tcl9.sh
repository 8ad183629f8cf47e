#!/bin/sh
# Tcl 9.0 for the Tcl 9 build and its tests, built into a folder of the build
# tree (skipped when already there): its source from Debian's source archive
# (only the upstream tarball is needed), and the Thread package 3 for it from
# Debian trixie's binary, unpacked into the prefix's lib/. Neither touches the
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

if [ -z "${MIRROR:-}" ]; then
  MIRROR=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
                 /etc/apt/sources.list.d/*.sources 2>/dev/null |
           grep -Eo 'https?://[^ ]*/debian/?( |$)' | grep -v security | head -n 1 |
           tr -d ' ') || true
  MIRROR=${MIRROR:-http://deb.debian.org/debian}
fi

apt_private() {
  apt-get -q -o Dir::Etc::SourceList="$dir/apt/sources.list" \
    -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$dir/apt/lists" \
    -o Dir::Cache="$dir/apt/cache" \
    -o Dir::Etc::Preferences=/dev/null -o Dir::Etc::PreferencesParts=/dev/null \
    -o APT::Sandbox::User=root "$@"
}

apt_ready=no
apt_setup() {
  [ $apt_ready = yes ] && return 0
  mkdir -p "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial"
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  {
    echo "deb-src [signed-by=$keyring] $MIRROR sid main"
    echo "deb [signed-by=$keyring] $MIRROR trixie main"
  } > "$dir/apt/sources.list"
  apt_private update > "$dir/apt/update.log" 2>&1 || {
    cat "$dir/apt/update.log"; echo "tcl9: apt-get update of the private lists failed"; return 1; }
  apt_ready=yes
}

if [ ! -x "$prefix/bin/tclsh9.0" ]; then
  echo "tcl9: building Tcl 9.0 into $prefix"
  apt_setup
  mkdir -p "$dir/src"
  cd "$dir/src"
  # The .dsc and the Debian tarball may be missing from the mirror: only the
  # upstream tarball is needed.
  apt_private source --download-only tcl9.0 > "$dir/src/source.log" 2>&1 || true
  orig=$(ls -1 "$dir"/src/tcl9.0_*.orig.tar.gz 2>/dev/null | tail -n 1)
  if [ -z "$orig" ]; then
    cat "$dir/src/source.log"
    echo "tcl9: Tcl 9.0's source (tcl9.0_*.orig.tar.gz) could not be had"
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
