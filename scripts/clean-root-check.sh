#!/usr/bin/env bash
# Runs the README's two commands as a new user would: in a minimal Debian root that holds nothing but
# make, git, ca-certificates and sudo, from a fresh clone of this repository's HEAD, as a user who may
# use sudo (or as root with --as-root). By default in Debian 13 (trixie), `make demo` and then the plain
# test suite; with --full, `make demo` and `make test`.
#
#   [JOBS=N] scripts/clean-root-check.sh [--suite trixie|bookworm] [--as-root] [--full]
#
# The root is made with debootstrap from the archive this machine's apt sources use, and kept in the cache
# folder as debootstrap left it, so that later runs start from a copy of it. What the commands print goes
# to a log file, which a failure names and shows the end of.
set -euo pipefail

scriptName=clean-root-check
. "$(dirname "$0")/logged-steps.sh"
. "$(dirname "$0")/debian.sh"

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
# JOBS in the environment limits the commands' parallel jobs, as it limits the Makefile's here.
[ -z "${JOBS:-}" ] || commands=${commands//make /make JOBS=$JOBS }

# debootstrap, chroot and the mounts need root.
asRootAgain "${arguments[@]}"

top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$cacheDir/roots"
logFile="$cacheDir/clean-root-$suite.log"
: >"$logFile"

root="$cacheDir/roots/$suite-run"
freshRoot "$suite" "$root"

home=/root
if [ "$user" != root ]; then
  home=/home/$user
  addSudoUser "$root" "$user"
fi
git clone --quiet "$top" "$root$home/orvalen"
chroot "$root" chown -R "$user:" "$home/orvalen"

log "running '$commands' in Debian $suite as $user, from a fresh clone of $(git -C "$top" rev-parse --short HEAD)"
start=$(date +%s)
if ! inRoot "$root" "$user" "cd orvalen && $commands" >>"$logFile" 2>&1; then
  failed "'$commands' in Debian $suite as $user" 120
fi
elapsed=$(($(date +%s) - start))

grep -E '^(bootstrap:|100% tests passed|[0-9]+% tests passed)' "$logFile" | sed 's/^/  /' >&2 || true
log "passed in Debian $suite as $user in $((elapsed / 60)) min $((elapsed % 60)) s"
rm -rf "$root"
