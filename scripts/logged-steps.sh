# Sourced by the scripts here, after they set scriptName: the cache folder they share, the one line
# each step says, the log that takes what the steps' commands print, the failure report that names that
# log and shows its end, and the re-run of a script as root.

cacheDir="${ORVALEN_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvalen}"

log() { printf '%s: %s\n' "$scriptName" "$*" >&2; }

# Stops with the description, the last lines of the log (40 unless given) and where the whole of it is.
failed() {
  log "failed: $1"
  tail -n "${2:-40}" "$logFile" | sed 's/^/  | /' >&2
  log "the whole output is in $logFile"
  exit 1
}

# Runs a command with its output in the log under the description; stops with the report if it fails.
step() {
  local description=$1
  shift
  printf '\n== %s\n' "$description" >>"$logFile"
  "$@" >>"$logFile" 2>&1 || failed "$description"
}

# Runs the calling script again as root through sudo, with the same arguments, the same cache folder and
# the same JOBS; as root it returns.
asRootAgain() {
  [ "$(id -u)" -ne 0 ] || return 0
  exec sudo ORVALEN_CACHE_DIR="$cacheDir" ${JOBS:+JOBS="$JOBS"} bash "$0" "$@"
}
