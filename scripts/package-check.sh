#!/usr/bin/env bash
# Checks the Debian package as a user gets it: `make package`, lintian on it, then in a clean minimal
# Debian root whose only apt source is the archive: apt installs it with every dependency, and a normal
# user renders the demo with the system-wide VST3, finds the LV2 with lv2info and reads the manual page;
# `apt-get purge orvalen` then leaves none of its files.
#
#   [JOBS=N] scripts/package-check.sh [--suite bookworm|trixie]
#
# By default the package is built here and installed into a root of this machine's own release, as its
# dependencies are that release's. With --suite naming another release, the package is built in a fresh
# root of that release from a fresh clone of this repository's HEAD (and lintian runs there), then
# installed into a second fresh root of it. The roots are copies of the cached minimal roots that
# scripts/clean-root-check.sh uses. What the commands print goes to a log file in the cache folder,
# which a failure names and shows the end of.
set -euo pipefail

scriptName=package-check
. "$(dirname "$0")/logged-steps.sh"
. "$(dirname "$0")/debian.sh"

arguments=("$@")
top=$(cd "$(dirname "$0")/.." && pwd)
suite=$VERSION_CODENAME
while [ $# -gt 0 ]; do
  case "$1" in
    --suite) suite=$2; shift 2 ;;
    *) log "unknown option $1"; exit 2 ;;
  esac
done

# debootstrap, chroot and the mounts need root; a package built here is built as the calling user.
asRootAgain "${arguments[@]}"
asCaller() { "$@"; }
if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  asCaller() { sudo -u "$SUDO_USER" -H env ORVALEN_CACHE_DIR="$cacheDir" "$@"; }
fi

mkdir -p "$cacheDir/roots"
logFile="$cacheDir/package-check-$suite.log"
: >"$logFile"
user=guitarist
jobs=${JOBS:-$(nproc)}

# Lintian's errors and warnings, one a line (its notes too are in the log); an error fails the check.
showLintian() {
  local output=$1
  grep -E '^[EW]: ' "$output" | sed 's/^/  /' >&2 || log "lintian: no errors or warnings"
  ! grep -q '^E: ' "$output" || failed "lintian reports errors"
}

# Whether a WAV file's samples reach above -40 dB full scale: 16- or 24-bit integers or 32-bit floats,
# found by walking the file's chunks as RIFF lays them out.
wavIsAudible() {
  local file=$1 offset=12 size id bits=0 dataOffset=0 dataSize=0 fileSize
  fileSize=$(stat -c %s "$file")
  chunkId() { dd if="$file" bs=1 skip="$1" count=4 2>/dev/null | tr -d '\0'; }
  number() { od -An -v -t "u$2" -j "$1" -N "$2" "$file" | tr -d ' '; }
  [ "$(chunkId 0)" = RIFF ] && [ "$(chunkId 8)" = WAVE ] || { echo "$file is not a WAV file"; return 1; }
  while [ $((offset + 8)) -le "$fileSize" ]; do
    id=$(chunkId "$offset")
    size=$(number $((offset + 4)) 4)
    case $id in
      "fmt ") bits=$(number $((offset + 22)) 2) ;;
      data) dataOffset=$((offset + 8)) dataSize=$size; break ;;
    esac
    offset=$((offset + 8 + size + size % 2))
  done
  local samples scale
  case $bits in
    16) samples=(od -An -v -t d2 -w2) scale=32768 ;;
    24) samples=(od -An -v -t u1 -w3) scale=8388608 ;;
    32) samples=(od -An -v -t f4 -w4) scale=1 ;;
    *) echo "$file: $bits-bit samples"; return 1 ;;
  esac
  [ "$dataSize" -gt 0 ] || { echo "$file has no samples"; return 1; }
  "${samples[@]}" -j "$dataOffset" -N "$dataSize" "$file" | awk -v bits="$bits" -v scale="$scale" -v name="$file" '
    { v = bits == 24 ? $1 + 256 * $2 + 65536 * $3 : $1
      if (bits == 24 && v >= 8388608) v -= 16777216
      v = (v < 0 ? -v : v) / scale
      if (v > peak) peak = v }
    END { printf "%s: %d samples, peak %.4f of full scale\n", name, NR, peak; exit !(peak > 0.01) }'
}

start=$(date +%s)
packageDir="$cacheDir/package-$suite"
rm -rf "$packageDir"
mkdir -p "$packageDir"

if [ "$suite" = "$VERSION_CODENAME" ]; then
  log "make package (on this machine, Debian $suite)"
  step "make package" asCaller make -C "$top" package JOBS="$jobs"
  cp "$top"/build/orvalen_*.deb "$packageDir/"
  deb=$(ls "$packageDir"/orvalen_*.deb)
  command -v lintian >/dev/null 2>&1 || installOnHost lintian
  log "lintian $(basename "$deb")"
  lintian --display-info "$deb" >"$packageDir/lintian.txt" 2>>"$logFile" || true
  cat "$packageDir/lintian.txt" >>"$logFile"
else
  buildRoot="$cacheDir/roots/$suite-package-build"
  freshRoot "$suite" "$buildRoot"
  addSudoUser "$buildRoot" "$user"
  git clone --quiet "$top" "$buildRoot/home/$user/orvalen"
  chroot "$buildRoot" chown -R "$user:" "/home/$user/orvalen"
  log "make package in a fresh Debian $suite root as $user, from a fresh clone of $(git -C "$top" rev-parse --short HEAD)"
  step "make package in Debian $suite" inRoot "$buildRoot" "$user" "cd orvalen && make package JOBS=$jobs"
  cp "$buildRoot/home/$user/orvalen/build"/orvalen_*.deb "$packageDir/"
  deb=$(ls "$packageDir"/orvalen_*.deb)
  log "lintian $(basename "$deb") in Debian $suite"
  step "installing lintian in Debian $suite" inRoot "$buildRoot" root \
    "DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends lintian"
  inRoot "$buildRoot" "$user" "lintian --display-info orvalen/build/$(basename "$deb")" \
    >"$packageDir/lintian.txt" 2>>"$logFile" || true
  cat "$packageDir/lintian.txt" >>"$logFile"
  rm -rf "$buildRoot"
fi
showLintian "$packageDir/lintian.txt"
dpkg-deb --info "$deb" >>"$logFile"
dpkg-deb --contents "$deb" >>"$logFile"

root="$cacheDir/roots/$suite-package-install"
freshRoot "$suite" "$root"
addSudoUser "$root" "$user"
cp "$deb" "$root/tmp/"
chmod 0644 "$root/tmp/$(basename "$deb")"
asRoot() { inRoot "$root" root "export DEBIAN_FRONTEND=noninteractive; $1"; }
asUser() { inRoot "$root" "$user" "$1"; }

log "apt-get install ./$(basename "$deb") in a clean Debian $suite root"
step "apt-get update" asRoot "apt-get update"
step "apt-get install $(basename "$deb")" asRoot "apt-get install -y /tmp/$(basename "$deb")"
# Every library the binaries are linked with is there, the programs start, and one package of each
# recommendation is installed.
step "the binaries' libraries" asRoot \
  "! ldd /usr/bin/orvalen /usr/bin/orvalen-render /usr/lib/vst3/Orvalen.vst3/Contents/*/Orvalen.so \
      /usr/lib/lv2/Orvalen.lv2/libOrvalen.so | grep 'not found' && orvalen --version && orvalen-render --version"
IFS=, read -ra recommendations <<<"$(dpkg-deb --field "$deb" Recommends)"
for alternatives in "${recommendations[@]}"; do
  step "recommended:$alternatives" asRoot \
    "dpkg-query -W -f='\${db:Status-Abbrev}\n' $(echo "$alternatives" | sed 's/([^)]*)//g; s/|/ /g') 2>/dev/null | grep -q '^ii'"
done
dpkg-deb --field "$deb" Depends Recommends | sed 's/^/  /' >&2
step "installing lilv-utils and man-db" asRoot "apt-get install -y --no-install-recommends lilv-utils man-db"

log "orvalen-render --demo as $user, with /usr/lib/vst3's bundle"
# The places --help names before /usr/lib/vst3 hold no bundle, so the demo can only have used that one;
# with it moved away the demo must fail.
step "orvalen-render --help: no bundle before /usr/lib/vst3's" asUser \
  "orvalen-render --help >help.txt && cat help.txt && grep -o '/[^ ]*/Orvalen\.vst3' help.txt | {
     while read -r place; do
       [ \"\$place\" = /usr/lib/vst3/Orvalen.vst3 ] && exit 0
       [ ! -e \"\$place\" ] || { echo \"\$place exists\"; exit 1; }
     done
     echo '/usr/lib/vst3/Orvalen.vst3 is not among the places'; exit 1; }"
step "orvalen-render --demo demo" asUser "orvalen-render --demo demo && ls -l demo"
demoDir="$root/home/$user/demo"
for name in guitar organ full-organ; do
  step "$name.wav is not silent" wavIsAudible "$demoDir/$name.wav"
done
step "the three files differ" bash -c "! cmp -s '$demoDir/guitar.wav' '$demoDir/organ.wav' &&
  ! cmp -s '$demoDir/organ.wav' '$demoDir/full-organ.wav' && ! cmp -s '$demoDir/guitar.wav' '$demoDir/full-organ.wav'"
mv "$root/usr/lib/vst3/Orvalen.vst3" "$root/usr/lib/vst3/Orvalen.vst3.aside"
step "without /usr/lib/vst3's bundle the demo fails, leaving no file" asUser \
  "! orvalen-render --demo demo-without && ! ls demo-without/*"
mv "$root/usr/lib/vst3/Orvalen.vst3.aside" "$root/usr/lib/vst3/Orvalen.vst3"

log "lv2info urn:tolv:orvalen and man orvalen-render as $user"
step "lv2info urn:tolv:orvalen finds /usr/lib/lv2/Orvalen.lv2" asUser \
  "lv2info urn:tolv:orvalen >lv2info.txt && cat lv2info.txt &&
   grep -F 'file:///usr/lib/lv2/Orvalen.lv2/libOrvalen.so' lv2info.txt"
step "man orvalen-render" asUser "MANWIDTH=80 man orvalen-render >man.txt && cat man.txt && grep -q orvalen-render man.txt"

log "apt-get purge orvalen"
asRoot "dpkg -L orvalen" >"$root/tmp/files.txt" 2>>"$logFile" || failed "dpkg -L orvalen"
cp "$root/tmp/files.txt" "$packageDir/files.txt"
grep -qx /usr/bin/orvalen-render "$root/tmp/files.txt" || failed "dpkg -L orvalen lists no /usr/bin/orvalen-render"
step "apt-get purge orvalen" asRoot "apt-get purge -y orvalen"
# Of the package's paths only folders that another package shares may be left.
step "nothing of the package is left" asRoot "left=0
  while read -r path; do
    [ -e \"\$path\" ] || [ -L \"\$path\" ] || continue
    if [ -d \"\$path\" ] && [ ! -L \"\$path\" ] && dpkg-query -S \"\$path\" >/dev/null 2>&1; then continue; fi
    echo \"left behind: \$path\"; left=1
  done </tmp/files.txt
  exit \$left"
elapsed=$(($(date +%s) - start))
log "passed in Debian $suite in $((elapsed / 60)) min $((elapsed % 60)) s"
rm -rf "$root"
