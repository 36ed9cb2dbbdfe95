# Thin wrappers over scripts/bootstrap.sh and the CMake presets.
#   make demo   install what is missing, build, install Orvalen (VST3, LV2, app), render the demo
#   make install    build and install Orvalen for this user (~/.vst3, ~/.lv2, ~/.local)
#   make uninstall  remove what make install put there
#   make test   install what is missing, build, run the whole test suite, then again under the sanitizers
#               with the fuzz targets
#   make test-plain  the same without the sanitizer run
#   make bench  build and run the processing benchmark properly
#   make tracker-latency  build and print pluck to organ, note by note, for the standard and the low-latency
#               tracker
#   make soak   drive the processor with random input for SOAK_SECONDS (default 600) and report
#   make package  build the Debian package build/orvalen_<version>_<arch>.deb

JOBS ?= $(shell nproc)
# The user install's folders: the programs and the desktop data under PREFIX, the plug-ins and the VST3
# presets where hosts look for a user's, as cmake/Identity.cmake names them.
identity = $(shell sed -n 's/^set(ORVALEN_$(1) "\(.*\)")$$/\1/p' cmake/Identity.cmake)
PREFIX ?= $(HOME)/.local
VST3_DIR ?= $(HOME)/$(call identity,USER_VST3_DIR)
LV2_DIR ?= $(HOME)/$(call identity,USER_LV2_DIR)
VST3_PRESETS_DIR ?= $(VST3_DIR)/$(call identity,VST3_PRESETS_SUBDIR)
USER_INSTALL_FOLDERS = --prefix "$(PREFIX)" --vst3-dir "$(VST3_DIR)" --lv2-dir "$(LV2_DIR)" \
                       --vst3-presets-dir "$(VST3_PRESETS_DIR)"
DEMO_DIR ?= demo
SOAK_SECONDS ?= 600

# Where the bootstrap keeps what it builds or unpacks outside dpkg's tree; on Debian 12 that includes
# JUCE's CMake package files, which CMake finds through CMAKE_PREFIX_PATH.
export ORVALEN_CACHE_DIR ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/orvalen
export CMAKE_PREFIX_PATH := $(ORVALEN_CACHE_DIR)/juce/usr$(if $(CMAKE_PREFIX_PATH),:$(CMAKE_PREFIX_PATH))

.PHONY: bootstrap build build-sanitizers test test-plain install uninstall package demo bench tracker-latency soak format

bootstrap:
	bash scripts/bootstrap.sh

build: bootstrap
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

build-sanitizers: bootstrap
	cmake --preset sanitizers
	cmake --build --preset sanitizers -j $(JOBS)

test: test-plain build-sanitizers
	ctest --preset sanitizers -j $(JOBS)

test-plain: build
	ctest --preset release -j $(JOBS)

install: build
	bash scripts/user-install.sh install build $(USER_INSTALL_FOLDERS)

# Removes what the last install listed (see scripts/user-install.sh); needs no build.
uninstall:
	bash scripts/user-install.sh uninstall $(USER_INSTALL_FOLDERS)

# The Debian package of the release build: build/orvalen_<version>_<arch>.deb. An older build's package
# is removed first, so that build/orvalen_*.deb names exactly one file.
package: build
	rm -f build/orvalen_*.deb
	cd build && cpack
	@echo "Packaged $$(ls build/orvalen_*.deb)"

demo: install
	build/tools/orvalen-render --plugin "$(VST3_DIR)/Orvalen.vst3" --demo "$(DEMO_DIR)"

bench: build
	build/tests/engine/orvalen_benchmark

tracker-latency: build
	build/tests/engine/orvalen_tracker_latency 44100 48000 96000

soak: build
	build/tests/soak/orvalen_soak $(SOAK_SECONDS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
