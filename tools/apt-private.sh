# apt-get with a private state, for the scripts that fetch packages from
# Debian's archive that the machine does not install: its own source list,
# package lists, download cache and configuration, all under one folder.
# Sourced (POSIX sh) by tools/tcl9.sh and tools/cross.sh.
#
#   apt_private_setup DIR ARCH ENTRY...   writes DIR/apt.conf and
#       DIR/sources.list (one line per ENTRY, "deb:SUITE" or
#       "deb-src:SUITE", component main of $MIRROR) and fetches the package
#       lists; ARCH is the architecture of the binary packages (empty: the
#       machine's). Fails only if no list at all could be fetched: a suite
#       the mirror does not carry is left out, with a note.
#   apt_private ARGS...                   runs apt-get in that state.
#
# None of the machine's apt configuration is read (APT_CONFIG names the
# private file, which points every other file and folder into DIR), so what
# happens does not depend on what this machine's apt.conf.d happens to
# say; every option needed is written here. The machine's own sources,
# lists and architectures are never touched.
#
# MIRROR: the Debian mirror to ask; by default the one the machine's own
# sources name, else deb.debian.org.

apt_private_mirror() {
  if [ -z "${MIRROR:-}" ]; then
    MIRROR=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
                   /etc/apt/sources.list.d/*.sources 2>/dev/null |
             grep -Eo 'https?://[^ ]*/debian/?( |$)' | grep -v security | head -n 1 |
             tr -d ' ') || true
    MIRROR=${MIRROR:-http://deb.debian.org/debian}
  fi
}

apt_private_setup() {
  apt_private_dir=$1
  _arch=$2
  shift 2
  apt_private_mirror
  mkdir -p "$apt_private_dir/lists/partial" "$apt_private_dir/cache/archives/partial" \
    "$apt_private_dir/apt.conf.d" "$apt_private_dir/preferences.d" \
    "$apt_private_dir/sources.list.d" "$apt_private_dir/trusted.gpg.d"
  : > "$apt_private_dir/status"
  _keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  {
    echo "// Written by tools/apt-private.sh: the whole configuration of this state."
    echo "Dir::Etc::Main \"/dev/null\";"
    echo "Dir::Etc::Parts \"$apt_private_dir/apt.conf.d\";"
    echo "Dir::Etc::SourceList \"$apt_private_dir/sources.list\";"
    echo "Dir::Etc::SourceParts \"$apt_private_dir/sources.list.d\";"
    echo "Dir::Etc::Preferences \"/dev/null\";"
    echo "Dir::Etc::PreferencesParts \"$apt_private_dir/preferences.d\";"
    echo "Dir::Etc::Trusted \"/dev/null\";"
    echo "Dir::Etc::TrustedParts \"$apt_private_dir/trusted.gpg.d\";"
    echo "Dir::State::Lists \"$apt_private_dir/lists\";"
    echo "Dir::State::status \"$apt_private_dir/status\";"
    echo "Dir::Cache \"$apt_private_dir/cache\";"
    echo "Debug::NoLocking \"true\";"
    echo "APT::Sandbox::User \"root\";"
    echo "APT::Get::List-Cleanup \"false\";"
    echo "Acquire::Languages \"none\";"
    echo "Acquire::Retries \"3\";"
    # Signatures are checked, always, against Debian's own keyring.
    echo "Acquire::AllowInsecureRepositories \"false\";"
    if [ -n "$_arch" ]; then
      echo "APT::Architecture \"$_arch\";"
      echo "APT::Architectures { \"$_arch\"; };"
    fi
  } > "$apt_private_dir/apt.conf"
  # The suites are read on purpose whatever the age of their Release files:
  # the mirror may serve a dated snapshot of the archive, whose Valid-Until
  # has passed (seen for sid). Signatures are still checked.
  : > "$apt_private_dir/sources.list"
  for _entry in "$@"; do
    echo "${_entry%%:*} [signed-by=$_keyring check-valid-until=no check-date=no] $MIRROR ${_entry#*:} main" \
      >> "$apt_private_dir/sources.list"
  done
  # A suite that the mirror lacks fails alone; the others are still fetched.
  apt_private update > "$apt_private_dir/update.log" 2>&1 || true
  if ! ls "$apt_private_dir"/lists/*Release* > /dev/null 2>&1; then
    cat "$apt_private_dir/update.log"
    echo "apt-private: no package list could be fetched from $MIRROR" >&2
    return 1
  fi
  grep -E '^(E|W): ' "$apt_private_dir/update.log" | sed 's/^/apt-private: (left out) /' || true
}

apt_private() {
  APT_CONFIG=$apt_private_dir/apt.conf apt-get -q "$@"
}

apt_private_cache() {
  APT_CONFIG=$apt_private_dir/apt.conf apt-cache "$@"
}
