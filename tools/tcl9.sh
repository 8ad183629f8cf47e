#!/bin/sh
# Tcl 9 for the Tcl 9 build and its tests, built once into a folder of the
# build tree (skipped when a Tcl 9 is already there): its source from
# Debian's source archive (only the upstream tarball is needed), and the
# Thread package 3 for it from a Debian binary package, unpacked into the
# prefix's lib/. Neither touches the machine's own apt setup: the lists and
# the downloads are private to DIR (tools/apt-private.sh).
#   sh tools/tcl9.sh DIR     -> DIR/prefix/bin/tclsh9.N, and DIR/prefix/bin/tclsh9
#                               a link to it
# Any release from 9.0 on is taken: the source package tcl9.0, tcl9.1, ...
# or tcl9, the newest version that the first suite carrying one offers.
#
# TCL9_SUITES: the suites asked, in this order (default: sid forky
# trixie-backports trixie experimental). Each is asked for its Sources list
# alone, one suite at a time, stopping at the first that has a Tcl 9 whose
# tarball can be had; the Thread package is looked for in the Packages list
# of that one suite (of the others only when it lacks one). MIRROR is the
# Debian mirror to ask (default: the one the machine's own apt sources name,
# else deb.debian.org).
set -eu
dir=$1
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
prefix=$dir/prefix
jobs=${JOBS:-2}
suites=${TCL9_SUITES:-sid forky trixie-backports trixie experimental}

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/tools/apt-private.sh"

# The newest tclsh9.N in the prefix, if any.
installed_tclsh() {
  for f in "$prefix"/bin/tclsh9.[0-9]*; do
    [ -x "$f" ] && echo "$f"
  done | sort -V | tail -n 1
}

# A private apt state in DIR/apt holding the lists of ENTRY... alone (those
# of the suite asked before are removed first).
apt_lists() {
  rm -rf "$dir/apt/lists"
  apt_private_setup "$dir/apt" "" "$@"
}

# Whether an upstream version (of a Debian version: epoch and revision
# dropped) is 9.0 or later within Tcl 9.
is_tcl9_version() {
  v=${1#*:}
  v=${v%-*}
  case $v in 9.[0-9]*) return 0 ;; *) return 1 ;; esac
}

# Asks each suite in turn for a Tcl 9 source package and downloads the
# newest version whose upstream tarball can be had into DIR/src; sets
# $orig, $source and $source_suite. Fails when no suite has one.
fetch_source() {
  : > "$dir/src/source.log"
  asked=
  for suite in $suites; do
    asked="$asked $suite"
    echo "tcl9: asking $suite for a Tcl 9 source package (its Sources list)"
    if ! apt_lists "deb-src:$suite" >> "$dir/src/source.log" 2>&1; then
      echo "tcl9: $suite: no Sources list could be had from $MIRROR"
      continue
    fi
    # Every source package of the suite named tcl9 or tcl9.N, newest first.
    names=$(cat "$dir"/apt/lists/*_source_Sources 2>/dev/null |
            sed -n 's/^Package: \(tcl9\(\.[0-9][0-9]*\)\{0,1\}\)$/\1/p' | sort -u -r -V)
    for name in $names; do
      # Every version of it, newest first, until one's tarball can be had
      # (a suite's list may name files its pool has dropped).
      for version in $(apt_private_cache showsrc "$name" 2>/dev/null |
                       sed -n 's/^Version: //p' | sort -u -r -V); do
        is_tcl9_version "$version" || continue
        echo "tcl9: $suite has $name $version"
        apt_private source --download-only "$name=$version" >> "$dir/src/source.log" 2>&1 || true
        orig=$(ls -1 "$dir/src/${name}_"*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | tail -n 1) || true
        if [ -n "$orig" ]; then
          source=$name
          source_suite=$suite
          return 0
        fi
        echo "tcl9: the upstream tarball of $name $version could not be had"
      done
    done
    [ -n "$names" ] || echo "tcl9: $suite has no Tcl 9 source package (tcl9, tcl9.N)"
  done
  echo "tcl9: no Tcl 9 (9.0 or later: source package tcl9, tcl9.0, tcl9.1, ...) could be had" \
    "from any of the suites$asked of $MIRROR; the log is $dir/src/source.log." \
    "TCL9_SUITES names other suites, MIRROR another mirror, or build against a Tcl 9 of" \
    "your own with make TCL=9 TCL9_PREFIX=dir."
  return 1
}

tclsh=$(installed_tclsh)
if [ -z "$tclsh" ]; then
  echo "tcl9: building Tcl 9 into $prefix"
  rm -rf "$dir/src" && mkdir -p "$dir/src"
  cd "$dir/src"
  fetch_source || { rm -rf "$dir/apt/lists" "$dir/apt/cache"/*.bin; exit 1; }
  echo "$source_suite" > "$dir/src/suite"
  mkdir "$dir/src/tree"
  tar -xf "$orig" -C "$dir/src/tree" --strip-components=1
  cd "$dir/src/tree/unix"
  ./configure --prefix="$prefix" > "$dir/src/configure.log" 2>&1 ||
    { tail -n 50 "$dir/src/configure.log"; exit 1; }
  make -j "$jobs" > "$dir/src/make.log" 2>&1 || { tail -n 50 "$dir/src/make.log"; exit 1; }
  make install > "$dir/src/install.log" 2>&1 || { tail -n 50 "$dir/src/install.log"; exit 1; }
  tclsh=$(installed_tclsh)
  [ -n "$tclsh" ] || { echo "tcl9: make install left no tclsh9.N in $prefix/bin"; exit 1; }
  echo "tcl9: Tcl $(echo 'puts [info patchlevel]' | "$tclsh") ($(basename "$orig"), $source_suite) in $prefix"
fi
# One name for the tclsh whatever the release: the Makefile's.
ln -sf "$(basename "$tclsh")" "$prefix/bin/tclsh9"

# The Thread package: optional. Without it the threads test is skipped.
thread_suites=$suites
if [ -s "$dir/src/suite" ]; then
  first=$(cat "$dir/src/suite")
  thread_suites="$first $(echo " $suites " | sed "s/ $first / /")"
fi
if ! ls -d "$prefix"/lib/thread3* > /dev/null 2>&1 && [ ! -e "$dir/thread.unavailable" ]; then
  rm -rf "$dir/thread" && mkdir -p "$dir/thread" && cd "$dir/thread"
  release=$(basename "$tclsh" | sed 's/^tclsh//')
  for suite in $thread_suites; do
    apt_lists "deb:$suite" >> "$dir/thread/download.log" 2>&1 || continue
    # The Thread built for this release first, then one for any other Tcl 9.
    candidates=$( { echo "tcl$release-thread"
                    apt_private_cache pkgnames tcl9 2>/dev/null | grep -- '-thread$' | sort -r -V; } |
                  awk '!seen[$0]++')
    for pkg in $candidates; do
      apt_private download "$pkg" >> "$dir/thread/download.log" 2>&1 || continue
      deb=$(ls -1 "$dir/thread/${pkg}_"*.deb | tail -n 1)
      rm -rf "$dir/thread/x" && dpkg-deb -x "$deb" "$dir/thread/x"
      found=$(find "$dir/thread/x" -type d -name 'thread3*' | head -n 1)
      if [ -n "$found" ]; then
        cp -R "$found" "$prefix/lib/"
        echo "tcl9: Thread $(basename "$found") from $(basename "$deb") ($suite)"
        break 2
      fi
    done
  done
  if ! ls -d "$prefix"/lib/thread3* > /dev/null 2>&1; then
    echo "tcl9: the Thread package for Tcl 9 could not be had; its test will be skipped"
    touch "$dir/thread.unavailable"
  fi
fi
# The lists and apt's caches of them served their turn: only the prefix
# (and the logs) are kept.
rm -rf "$dir/apt/lists" "$dir/apt/cache"/*.bin
