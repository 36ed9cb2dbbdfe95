#!/usr/bin/env bash
# Installs everything the build and the tests need from Debian's archive, then builds the VST3 SDK's
# validator once per machine. Safe to run again: every step checks first and skips what is there.
# It says what it does in one line per step; what apt, dpkg and the validator's build print goes to a
# log file, which a failing step names and shows the end of.
set -euo pipefail

scriptName=bootstrap
. "$(dirname "$0")/logged-steps.sh"
validatorBin="$cacheDir/vst3-validator/validator"
mkdir -p "$cacheDir"
logFile="$cacheDir/bootstrap.log"
# Each run adds to the log under a dated header, so that what an earlier run installed stays there.
printf '\n==== bootstrap run of %s\n' "$(date '+%Y-%m-%d %H:%M:%S %z')" >>"$logFile"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$(id -u)" -eq 0 ]; then
  asRoot() { "$@"; }
else
  asRoot() { sudo "$@"; }
fi

# Asked for once, on the terminal, before anything that needs root runs with its output in the log.
rootReady=0
needRoot() {
  [ "$rootReady" -eq 1 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { log "installing needs root: run this as root or install sudo"; exit 1; }
    sudo -v || { log "sudo refused; installing needs root"; exit 1; }
  fi
  rootReady=1
}

buildPackages=(
  build-essential cmake pkg-config git patch
  libflac-dev libvorbis-dev libsndfile1-dev libpng-dev libjpeg-dev zlib1g-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxrender-dev libgl-dev
  libasound2-dev libjack-jackd2-dev
  libexpat1-dev libcli11-dev
  liblilv-dev lv2-dev lilv-utils jackd2 libasound2-plugins
  ardour
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-19 libclang-rt-19-dev
  xvfb xauth fonts-dejavu-core
  pipewire pipewire-bin pipewire-jack wireplumber dbus-daemon
  dpkg-dev file xz-utils locales
  help2man man-db desktop-file-utils appstream
)

aptUpdated=0
aptUpdate() {
  if [ "$aptUpdated" -eq 0 ]; then
    needRoot
    step "apt-get update" asRoot apt-get update
    aptUpdated=1
  fi
}

missingPackages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || printf '%s\n' "$p"
  done
}

# Installs the packages that are missing, from the suite given with -t if the first argument is one.
aptInstall() {
  local release=()
  if [ "$1" = -t ]; then
    release=(-t "$2")
    shift 2
  fi
  local missing
  missing=$(missingPackages "$@")
  [ -z "$missing" ] && return 0
  aptUpdate
  log "installing ${release[1]:+from ${release[1]} }$(echo $missing)"
  # shellcheck disable=SC2086
  step "apt-get install $(echo $missing)" asRoot env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${release[@]}" $missing
}

. "$(dirname "$0")/debian.sh"
debianMajor="${VERSION_ID:-}"
debianMajor="${debianMajor%%.*}"
if [ "${ID:-}" != debian ] || { [ "$debianMajor" != 12 ] && [ "$debianMajor" != 13 ]; }; then
  log "Orvalen builds on Debian 12 (bookworm) and Debian 13 (trixie); this is ${PRETTY_NAME:-an unknown system}"
  exit 1
fi

# Whether apt reads source packages of the given suite from any source it has, as apt itself parses
# them: commented-out lines and disabled entries do not count.
hasSourcePackages() {
  apt-get indextargets --format '$(RELEASE) $(TARGET_OF)' 2>/dev/null | grep -qx "$1 deb-src"
}

# Writes an apt source or preferences file only when its content changes.
writeAptFile() {
  local file=$1 content=$2
  if [ "$(cat "$file" 2>/dev/null)" != "$content" ]; then
    needRoot
    log "writing $file"
    printf '%s\n' "$content" | asRoot tee "$file" >/dev/null
    aptUpdated=0
  fi
}

aptInstall "${buildPackages[@]}"

# The window's tests also draw under a locale with a decimal comma.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  needRoot
  log "generating the de_DE.UTF-8 locale"
  step "localedef de_DE.UTF-8" asRoot localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

mirror=$(debianMirror)
[ -n "$mirror" ] || { log "no Debian source for $VERSION_CODENAME in this machine's apt sources"; exit 1; }

# JUCE 8 and the VST3 SDK's sources come from Debian 13. On Debian 12 the trixie suite is added, with
# its source packages, at priority 1, so apt never upgrades anything from it unless asked for by name
# with -t trixie. On Debian 13 only the source packages of its own suite are added, when apt has none.
if [ "$debianMajor" -lt 13 ]; then
  writeAptFile /etc/apt/sources.list.d/orvalen-trixie.sources "Types: deb deb-src
URIs: $mirror
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
  writeAptFile /etc/apt/preferences.d/orvalen-trixie "Package: *
Pin: release n=trixie
Pin-Priority: 1"
  aptInstall -t trixie juce-modules-source-data
  # juce-modules-source cannot be installed here: its helper binaries need a newer glibc. CMake only
  # needs its package files, so the .deb of the same version as the module sources is unpacked into a
  # prefix in the cache folder, outside dpkg's tree, and the Makefile hands that prefix to CMake through
  # CMAKE_PREFIX_PATH. The package files name their own location in absolute paths, which are moved
  # along with them.
  juceVersion=$(dpkg-query -W -f='${Version}' juce-modules-source-data)
  jucePrefix="$cacheDir/juce-$juceVersion"
  if ! ls "$jucePrefix"/usr/lib/*/cmake/JUCE-*/JUCEConfig.cmake >/dev/null 2>&1; then
    log "unpacking JUCE's CMake package files $juceVersion into $jucePrefix"
    download() { (cd "$work" && apt-get download "juce-modules-source=$juceVersion"); }
    if ! download >>"$logFile" 2>&1; then
      aptUpdate
      step "apt-get download juce-modules-source=$juceVersion" download
    fi
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    rm -rf "$jucePrefix.partial"
    mkdir -p "$jucePrefix.partial"
    dpkg-deb -x "$work"/juce-modules-source_*.deb "$jucePrefix.partial"
    find "$jucePrefix.partial" -name '*.cmake' \
      -exec sed -i "s#\"/usr/lib/$multiarch/#\"$jucePrefix/usr/lib/$multiarch/#g" {} +
    rm -rf "$jucePrefix"
    mv "$jucePrefix.partial" "$jucePrefix"
  fi
  ln -sfn "$(basename "$jucePrefix")" "$cacheDir/juce"
else
  aptInstall juce-modules-source
  if ! hasSourcePackages "$VERSION_CODENAME"; then
    writeAptFile /etc/apt/sources.list.d/orvalen-src.sources "Types: deb-src
URIs: $mirror
Suites: $VERSION_CODENAME
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
  fi
fi

# The VST3 SDK validator, built from Debian's vst3sdk source package and kept outside any build tree.
if [ ! -x "$validatorBin" ]; then
  log "building the VST3 SDK validator from Debian's vst3sdk sources into $cacheDir"
  # The .dsc or the Debian tarball can be missing on a mirror, which makes apt-get fail although
  # the orig tarballs arrived; the tarballs are what is checked. Fetching needs no root, so the
  # package lists are only refreshed when the current ones do not know the sources.
  fetchSources() { (cd "$work" && apt-get source --download-only vst3sdk) >>"$logFile" 2>&1 || true; }
  fetchSources
  if ! ls "$work"/vst3sdk_*.orig.tar.* >/dev/null 2>&1; then
    aptUpdate
    fetchSources
  fi
  mainTarball=$(ls "$work"/vst3sdk_*.orig.tar.* 2>/dev/null | head -n 1 || true)
  [ -n "$mainTarball" ] || { log "vst3sdk's sources could not be fetched; see $logFile"; exit 1; }
  src="$work/vst3sdk"
  mkdir -p "$src"
  tar -xf "$mainTarball" -C "$src" --strip-components=1
  for component in base cmake pluginterfaces public-sdk vstgui4; do
    tarball=$(ls "$work"/vst3sdk_*.orig-"$component".tar.* 2>/dev/null | head -n 1 || true)
    [ -n "$tarball" ] || { log "vst3sdk's component $component is missing; see $logFile"; exit 1; }
    target="$component"
    [ "$component" = public-sdk ] && target=public.sdk
    rm -rf "${src:?}/$target"
    mkdir -p "$src/$target"
    tar -xf "$tarball" -C "$src/$target" --strip-components=1
  done
  # The GUI hosting samples need GTK and are not needed for the validator.
  mkdir -p "$work/aside"
  for sample in editorhost audiohost; do
    [ -d "$src/public.sdk/samples/vst-hosting/$sample" ] && mv "$src/public.sdk/samples/vst-hosting/$sample" "$work/aside/"
  done
  # The validator runs for about a second per test, so it is built with light optimisation, which is quicker.
  step "configure the VST3 SDK" cmake -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF
  step "build the VST3 SDK validator" cmake --build "$work/build" --target validator -j "$(nproc)"
  built=$(find "$work/build" -type f -name validator -perm -u+x | head -n 1)
  [ -n "$built" ] || { log "the validator binary was not found after its build; see $logFile"; exit 1; }
  mkdir -p "$(dirname "$validatorBin")"
  cp "$built" "$validatorBin.tmp"
  mv "$validatorBin.tmp" "$validatorBin"
fi

log "ready (validator: $validatorBin)"
