# Sourced by the scripts here: the Debian release this machine runs and the archive it installs from.

. /etc/os-release

# The archive this machine already installs its own release from, whichever apt source format names it
# (sources.list lines or deb822 files), so that a machine behind a local mirror keeps using that mirror.
debianMirror() {
  apt-get indextargets --format '$(SITE) $(RELEASE) $(TARGET_OF)' 2>/dev/null \
    | awk -v suite="$VERSION_CODENAME" '$2 == suite && $3 == "deb" { print $1; exit }'
}
