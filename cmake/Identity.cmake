# What identifies Orvalen to hosts, to saved projects and to the system, each written here and nowhere
# else. CMakeLists.txt hands these to JUCE's plug-in settings and to the install rules; the C++ code reads
# them from the generated header OrvalenIdentity.h (cmake/OrvalenIdentity.h.in), and the AppStream file,
# the Debian changelog and the manual pages are configured from them. Hosts find the plug-in and saved
# projects find their plug-in again by the codes, the URI and the bundle names: changing one of those
# makes a different plug-in.
#
# Included before project(), which takes the version from here. The Makefile and scripts/user-install.sh
# read the user folders below with sed, with nothing configured: keep each a one-line set() of a quoted
# literal.

set(ORVALEN_VERSION "1.0.0")
set(ORVALEN_PRODUCT_NAME "Orvalen")
set(ORVALEN_COMPANY_NAME "TOLV")
# Bytes 8 to 15 of every VST3 class ID, and JUCE's plug-in IDs elsewhere.
set(ORVALEN_MANUFACTURER_CODE "Tolv")
set(ORVALEN_PLUGIN_CODE "Orvl")
# The LV2 plug-in's URI: a URN of our own, since we own no web address to name it by.
set(ORVALEN_LV2_URI "urn:tolv:orvalen")

# A user's plug-in folders, under the home folder, where hosts look for them.
set(ORVALEN_USER_VST3_DIR ".vst3")
set(ORVALEN_USER_LV2_DIR ".lv2")
# The factory presets' folder under a VST3 folder (~/.vst3 or /usr/share/vst3): presets/vendor/plug-in,
# where VST3 hosts look for this plug-in's presets.
set(ORVALEN_VST3_PRESETS_SUBDIR "presets/TOLV/Orvalen")

# The sample rates the plug-in runs at; it ignores a prepare outside them, and orvalen-render refuses
# files outside them. Written as C++ double literals.
set(ORVALEN_LOWEST_SAMPLE_RATE "1000.0")
set(ORVALEN_HIGHEST_SAMPLE_RATE "1.0e6")
# The reverb's tail the plug-in reports to hosts, in seconds.
set(ORVALEN_TAIL_SECONDS "6.0")

# The generated header, in the build tree, for the code that links orvalen_identity.
configure_file("${CMAKE_CURRENT_LIST_DIR}/OrvalenIdentity.h.in" "${CMAKE_BINARY_DIR}/generated/OrvalenIdentity.h"
               @ONLY)
add_library(orvalen_identity INTERFACE)
target_include_directories(orvalen_identity INTERFACE "${CMAKE_BINARY_DIR}/generated")
