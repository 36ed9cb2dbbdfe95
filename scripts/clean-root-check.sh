#!/usr/bin/env bash
# Runs the README's two commands as a new user would: in a minimal Debian root that holds nothing but
# make, git, ca-certificates and sudo, from a fresh clone of this repository's HEAD, as a user who may
# use sudo (or as root with --as-root). By default in Debian 13 (trixie), `make demo` and then the plain
# test suite; with --full, `make demo` and `make test`.
#
#   scripts/clean-root-check.sh [--suite trixie|bookworm] [--as-root] [--full]
#
# The root is made with debootstrap from the archive this machine's apt sources use, and kept in the cache
# folder as debootstrap left it, so that later runs start from a copy of it. What the commands print goes
# to a log file, which a failure names and shows the end of.
set -euo pipefail

log() { printf 'clean-root-check: %s\n' "$*" >&2; }

arguments=("$@")
suite=trixie
user=guitarist
commands="make demo && make test-plain"
while [ $# -gt 0 ]; do
  case "$1" in
    --suite) suite=$2; shift 2 ;;
    --as-root) user=root; shift ;;
    --full) commands="make demo && make test"; shift ;;
    *) log "unknown option $1"; exit 2 ;;
  esac
done

# debootstrap, chroot and the mounts need root.
if [ "$(id -u)" -ne 0 ]; then
  exec sudo ORVALEN_CACHE_DIR="${ORVALEN_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvalen}" \
    bash "$0" "${arguments[@]}"
fi

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/debian.sh"
cacheDir="${ORVALEN_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvalen}"
mkdir -p "$cacheDir/roots"
logFile="$cacheDir/clean-root-$suite.log"
: >"$logFile"

failed() {
  log "failed: $1"
  tail -n "${2:-40}" "$logFile" | sed 's/^/  | /' >&2
  log "the whole output is in $logFile"
  exit 1
}

if ! command -v debootstrap >/dev/null 2>&1; then
  log "installing debootstrap"
  { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap; } \
    >>"$logFile" 2>&1 || failed "installing debootstrap"
fi

mirror=$(debianMirror)
[ -n "$mirror" ] || { log "no Debian source for $VERSION_CODENAME in this machine's apt sources"; exit 1; }

base="$cacheDir/roots/$suite"
if [ ! -d "$base" ]; then
  log "making a minimal Debian $suite root from $mirror"
  rm -rf "$base.partial"
  debootstrap --variant=minbase --include=make,git,ca-certificates,sudo "$suite" "$base.partial" "$mirror" \
    >>"$logFile" 2>&1 || failed "debootstrap $suite"
  mv "$base.partial" "$base"
fi

root="$cacheDir/roots/$suite-run"
rm -rf "$root"
cp -a "$base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# As an installed system has it, so that sudo can resolve the machine's own name.
printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$(hostname)" >"$root/etc/hosts"

home=/root
if [ "$user" != root ]; then
  home=/home/$user
  chroot "$root" useradd --create-home --shell /bin/bash "$user"
  printf '%s ALL=(ALL) NOPASSWD: ALL\n' "$user" >"$root/etc/sudoers.d/$user"
  chmod 0440 "$root/etc/sudoers.d/$user"
fi
git clone --quiet "$top" "$root$home/orvalen"
chroot "$root" chown -R "$user:" "$home/orvalen"

log "running '$commands' in Debian $suite as $user, from a fresh clone of $(git -C "$top" rev-parse --short HEAD)"
start=$(date +%s)
# A private mount table and process tree: the mounts and whatever the tests leave running end with it.
if ! unshare --mount --propagation private --pid --fork \
  bash -c 'mount -t proc proc "$1/proc" &&
           mount -t devpts -o newinstance,ptmxmode=0666 devpts "$1/dev/pts" &&
           mount -t tmpfs -o mode=1777 tmpfs "$1/dev/shm" &&
           chroot "$1" runuser -l "$2" -c "cd orvalen && $3"' \
  check "$root" "$user" "$commands" >>"$logFile" 2>&1; then
  failed "'$commands' in Debian $suite as $user" 120
fi
elapsed=$(($(date +%s) - start))

grep -E '^(bootstrap:|100% tests passed|[0-9]+% tests passed)' "$logFile" | sed 's/^/  /' >&2 || true
log "passed in Debian $suite as $user in $((elapsed / 60)) min $((elapsed % 60)) s"
rm -rf "$root"
