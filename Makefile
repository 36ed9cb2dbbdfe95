# Thin wrappers over scripts/bootstrap.sh and the CMake presets.
#   make demo   install what is missing, build, install Orvalen (VST3, LV2, app), render the demo
#   make test   install what is missing, build, run the whole test suite, then again under the sanitizers
#               with the fuzz targets
#   make test-plain  the same without the sanitizer run
#   make bench  build and run the processing benchmark properly
#   make soak   drive the processor with random input for SOAK_SECONDS (default 600) and report
#   make package  build the Debian package build/orvalen_<version>_<arch>.deb

JOBS ?= $(shell nproc)
ARTEFACTS := build/Orvalen_artefacts/Release
BUNDLE := $(ARTEFACTS)/VST3/Orvalen.vst3
LV2_BUNDLE := $(ARTEFACTS)/LV2/Orvalen.lv2
APP := $(ARTEFACTS)/Standalone/Orvalen
VST3_PRESETS := build/presets/vst3
VST3_DIR ?= $(HOME)/.vst3
LV2_DIR ?= $(HOME)/.lv2
BIN_DIR ?= $(HOME)/.local/bin
APPLICATIONS_DIR ?= $(HOME)/.local/share/applications
DEMO_DIR ?= demo
SOAK_SECONDS ?= 600

# Where the bootstrap keeps what it builds or unpacks outside dpkg's tree; on Debian 12 that includes
# JUCE's CMake package files, which CMake finds through CMAKE_PREFIX_PATH.
export ORVALEN_CACHE_DIR ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/orvalen
export CMAKE_PREFIX_PATH := $(ORVALEN_CACHE_DIR)/juce/usr$(if $(CMAKE_PREFIX_PATH),:$(CMAKE_PREFIX_PATH))

# Puts $(1) in place as $(2): a copy is made beside the destination and renamed over it, so that a
# host or a menu never sees half a copy. A bundle (a directory) cannot be renamed over one, so the
# old bundle is removed just before.
define install-copy
	mkdir -p "$$(dirname "$(2)")"
	rm -rf "$(2).new"
	cp -R "$(1)" "$(2).new"
	if [ -d "$(2)" ]; then rm -rf "$(2)"; fi
	mv -f "$(2).new" "$(2)"
	@echo "Installed $(2)"
endef

# Puts every *.$(2) file of the folder $(1) into the folder $(3), each copied beside its destination and
# renamed into place. Hosts save their users' presets in the same folder, so nothing else in it is touched.
define install-files
	mkdir -p "$(3)"
	for file in "$(1)"/*.$(2); do \
	    name="$$(basename "$$file")"; \
	    cp "$$file" "$(3)/.$$name.new" && mv -f "$(3)/.$$name.new" "$(3)/$$name" || exit 1; \
	done
	@echo "Installed the presets in $(3)"
endef

.PHONY: bootstrap build build-sanitizers test test-plain install package demo bench soak format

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
	$(call install-copy,$(BUNDLE),$(VST3_DIR)/Orvalen.vst3)
	$(call install-files,$(VST3_PRESETS),vstpreset,$(VST3_DIR)/presets/TOLV/Orvalen)
	$(call install-copy,$(LV2_BUNDLE),$(LV2_DIR)/Orvalen.lv2)
	$(call install-copy,$(APP),$(BIN_DIR)/orvalen)
	mkdir -p "$(APPLICATIONS_DIR)"
	sed 's|@ORVALEN@|$(BIN_DIR)/orvalen|' source/standalone/orvalen.desktop.in > "$(APPLICATIONS_DIR)/orvalen.desktop.new"
	mv -f "$(APPLICATIONS_DIR)/orvalen.desktop.new" "$(APPLICATIONS_DIR)/orvalen.desktop"
	@echo "Installed $(APPLICATIONS_DIR)/orvalen.desktop"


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

soak: build
	build/tests/soak/orvalen_soak $(SOAK_SECONDS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
