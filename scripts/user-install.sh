#!/usr/bin/env bash
# Installs Orvalen for one user, or removes that install again:
#   scripts/user-install.sh install BUILD_DIR [FOLDERS]
#   scripts/user-install.sh uninstall [FOLDERS]
# FOLDERS: --prefix DIR (default ~/.local: the programs, the desktop entry, the icon, the manual pages and
# the AppStream metadata), --vst3-dir DIR (~/.vst3), --lv2-dir DIR (~/.lv2), --vst3-presets-dir DIR
# (~/.vst3/presets/TOLV/Orvalen).
#
# The install is the build's own `cmake --install`, into a staging folder inside the build folder; from
# there each file, and each plug-in bundle whole, is copied beside its destination and renamed into place,
# so that a host or a desktop never sees half a copy. What it put there is listed in
# PREFIX/share/orvalen/installed-files, outside the build folder so that the uninstall still works after
# the build folder or the whole clone is gone. The uninstall removes exactly what that list names, and the
# folders the install made once they are empty; presets a host saved beside the factory ones, and every
# other program's files, stay.
set -euo pipefail
shopt -s nullglob

usage() {
  sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

[ $# -ge 1 ] || usage
action=$1
shift
buildDir=
if [ "$action" = install ]; then
  [ $# -ge 1 ] || usage
  buildDir=$1
  shift
elif [ "$action" != uninstall ]; then
  usage
fi

# The value of the setting ORVALEN_$1 in cmake/Identity.cmake, which names the user's plug-in folders.
identity() {
  sed -n "s/^set(ORVALEN_$1 \"\(.*\)\")\$/\1/p" "$(dirname "$0")/../cmake/Identity.cmake"
}

prefix=$HOME/.local
vst3Dir=$HOME/$(identity USER_VST3_DIR)
lv2Dir=$HOME/$(identity USER_LV2_DIR)
vst3PresetsDir=
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case $1 in
    --prefix) prefix=$2 ;;
    --vst3-dir) vst3Dir=$2 ;;
    --lv2-dir) lv2Dir=$2 ;;
    --vst3-presets-dir) vst3PresetsDir=$2 ;;
    *) usage ;;
  esac
  shift 2
done
vst3PresetsDir=${vst3PresetsDir:-$vst3Dir/$(identity VST3_PRESETS_SUBDIR)}

for folder in "$prefix" "$vst3Dir" "$lv2Dir" "$vst3PresetsDir"; do
  case $folder in
    /*) ;;
    *) echo "user-install: $folder is not an absolute path" >&2; exit 2 ;;
  esac
done

listFile=$prefix/share/orvalen/installed-files

# The list: one entry a line, "file PATH", "bundle PATH" (a plug-in bundle, installed and removed whole)
# or "folder PATH" (a folder the install made).
declare -a entries=()
declare -A listed=()
addEntry() {
  if [ -z "${listed[$1]+set}" ]; then
    listed[$1]=1
    entries+=("$1")
  fi
}

# Makes the folder $1 with its missing parents, listing each one made.
makeFolder() {
  local missing=() folder=$1
  while [ ! -d "$folder" ]; do
    missing=("$folder" "${missing[@]}")
    folder=$(dirname "$folder")
  done
  for folder in "${missing[@]}"; do
    mkdir -m 0755 "$folder"
    addEntry "folder $folder"
  done
}

# Puts the staged file or bundle $1 in place as $2, saying so unless $3 is "quietly".
place() {
  local source=$1 destination=$2 saying=${3:-}
  local new
  new="$(dirname "$destination")/.$(basename "$destination").new"
  makeFolder "$(dirname "$destination")"
  rm -rf "$new"
  cp -R -p "$source" "$new"
  if [ -d "$source" ]; then
    # A folder cannot be renamed over another, so the old bundle goes just before.
    rm -rf "$destination"
    addEntry "bundle $destination"
  else
    addEntry "file $destination"
  fi
  mv -f -T "$new" "$destination"
  [ "$saying" = quietly ] || echo "Installed $destination"
}

# The value of the build's cache setting $1.
cacheSetting() {
  sed -n "s/^$1:[A-Z]*=//p" "$buildDir/CMakeCache.txt"
}

# Where the install into the staging folder puts the folder setting $1.
stagedFolder() {
  local folder
  folder=$(cacheSetting "$1")
  case $folder in
    /*) echo "$stage$folder" ;;
    *) echo "$stage$prefix/$folder" ;;
  esac
}

if [ "$action" = install ]; then
  [ -f "$buildDir/CMakeCache.txt" ] || { echo "user-install: $buildDir is not a configured build folder" >&2; exit 2; }
  buildDir=$(cd "$buildDir" && pwd)
  stage=$buildDir/user-install-staging
  rm -rf "$stage"
  trap 'rm -rf "$stage"' EXIT
  # The real prefix, so that what names installed paths (the desktop entry's Exec) names the final ones.
  DESTDIR=$stage cmake --install "$buildDir" --prefix "$prefix" >/dev/null

  # A reinstall keeps what an earlier one listed, so that the uninstall still removes the folders it made.
  if [ -f "$listFile" ]; then
    while IFS= read -r entry; do
      addEntry "$entry"
    done <"$listFile"
  fi

  # The plug-ins and the presets go to the folders hosts look in; everything else where the prefix has it.
  stagedVst3=$(stagedFolder ORVALEN_INSTALL_VST3_DIR)
  stagedLv2=$(stagedFolder ORVALEN_INSTALL_LV2_DIR)
  stagedPresets=$(stagedFolder ORVALEN_INSTALL_VST3_PRESETS_DIR)
  for bundle in "$stagedVst3"/*; do
    place "$bundle" "$vst3Dir/$(basename "$bundle")"
  done
  for bundle in "$stagedLv2"/*; do
    place "$bundle" "$lv2Dir/$(basename "$bundle")"
  done
  for preset in "$stagedPresets"/*; do
    place "$preset" "$vst3PresetsDir/$(basename "$preset")" quietly
  done
  echo "Installed the presets in $vst3PresetsDir"
  rm -rf "$stagedVst3" "$stagedLv2" "$stagedPresets"
  while IFS= read -r -d '' file; do
    place "$file" "${file#"$stage"}"
  done < <(find "$stage" \( -type f -o -type l \) -print0 | sort -z)

  makeFolder "$(dirname "$listFile")"
  printf '%s\n' "${entries[@]}" >"$listFile.new"
  mv -f "$listFile.new" "$listFile"
  echo "Listed what was installed in $listFile"
  # Debian's ~/.profile puts ~/.local/bin on the PATH only if it existed at login, so right after the
  # first install the shell does not find the programs yet.
  case ":$PATH:" in
    *":$prefix/bin:"* | *":$prefix/bin/:"*) ;;
    *)
      echo
      echo "$prefix/bin is not on your PATH yet, so this shell does not find orvalen and orvalen-render."
      echo "Run this, here and in any other shell already open:"
      echo "  export PATH=\"$prefix/bin:\$PATH\""
      if [ "$prefix" = "$HOME/.local" ] && grep -qs '\.local/bin' "$HOME/.profile"; then
        echo "(Your ~/.profile adds it by itself from your next login on.)"
      else
        echo "(Add the same line to ~/.profile to have it from your next login on.)"
      fi
      ;;
  esac
  exit 0
fi

if [ ! -f "$listFile" ]; then
  echo "Nothing to uninstall: $listFile does not exist"
  exit 0
fi
folders=()
while IFS= read -r entry; do
  path=${entry#* }
  case $entry in
    "file "*)
      if [ -f "$path" ] || [ -L "$path" ]; then rm -f "$path" && echo "Removed $path"; fi
      ;;
    "bundle "*)
      if [ -d "$path" ]; then rm -rf "$path" && echo "Removed $path"; fi
      ;;
    "folder "*) folders+=("$path") ;;
    *) echo "user-install: $listFile has an entry it does not know, left alone: $entry" >&2 ;;
  esac
done <"$listFile"
rm -f "$listFile"
# The deepest first, so that a folder the install made inside another goes before it.
while IFS= read -r folder; do
  if [ -n "$folder" ] && [ -d "$folder" ] && rmdir "$folder" 2>/dev/null; then
    echo "Removed $folder"
  fi
done < <(printf '%s\n' "${folders[@]}" | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2-)
