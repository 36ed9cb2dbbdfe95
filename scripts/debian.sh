# Sourced by the scripts here: the Debian release this machine runs and the archive it installs from.

. /etc/os-release

# The archive this machine already installs its own release from, whichever apt source format names it
# (sources.list lines or deb822 files), so that a machine behind a local mirror keeps using that mirror.
debianMirror() {
  apt-get indextargets --format '$(SITE) $(RELEASE) $(TARGET_OF)' 2>/dev/null \
    | awk -v suite="$VERSION_CODENAME" '$2 == suite && $3 == "deb" { print $1; exit }'
}

# What the checks in fresh Debian roots share. The calling script sources logged-steps.sh and sets
# logFile; everything here needs root.

# Installs Debian packages on this machine, with apt's output in the log.
installOnHost() {
  log "installing $*"
  { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"; } \
    >>"$logFile" 2>&1 || failed "installing $*"
}

# The untouched minimal root of a Debian suite, holding nothing but make, git, ca-certificates and sudo:
# made once with debootstrap from the archive this machine uses and kept in the cache folder as
# debootstrap left it, so that every check starts from a copy of it.
cachedRoot() {
  local suite=$1 base="$cacheDir/roots/$1" mirror
  [ -d "$base" ] && return 0
  command -v debootstrap >/dev/null 2>&1 || installOnHost debootstrap
  mirror=$(debianMirror)
  [ -n "$mirror" ] || { log "no Debian source for $VERSION_CODENAME in this machine's apt sources"; exit 1; }
  log "making a minimal Debian $suite root from $mirror"
  mkdir -p "$cacheDir/roots"
  rm -rf "$base.partial"
  debootstrap --variant=minbase --include=make,git,ca-certificates,sudo "$suite" "$base.partial" "$mirror" \
    >>"$logFile" 2>&1 || failed "debootstrap $suite"
  mv "$base.partial" "$base"
}

# Makes `root` a fresh copy of the suite's cached root, resolving names as an installed system does.
freshRoot() {
  local suite=$1 root=$2
  cachedRoot "$suite"
  rm -rf "$root"
  cp -a "$cacheDir/roots/$suite" "$root"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # As an installed system has it, so that sudo can resolve the machine's own name.
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$(hostname)" >"$root/etc/hosts"
}

# Adds a user with a home folder who may use sudo without a password.
addSudoUser() {
  local root=$1 user=$2
  chroot "$root" useradd --create-home --shell /bin/bash "$user"
  printf '%s ALL=(ALL) NOPASSWD: ALL\n' "$user" >"$root/etc/sudoers.d/$user"
  chmod 0440 "$root/etc/sudoers.d/$user"
}

# Runs a shell command in the root as the user, in a login shell, with a private mount table and
# process tree: the mounts and whatever the command leaves running end with it.
inRoot() {
  unshare --mount --propagation private --pid --fork \
    bash -c 'mount -t proc proc "$1/proc" &&
             mount -t devpts -o newinstance,ptmxmode=0666 devpts "$1/dev/pts" &&
             mount -t tmpfs -o mode=1777 tmpfs "$1/dev/shm" &&
             chroot "$1" runuser -l "$2" -c "$3"' \
    check "$1" "$2" "$3"
}
