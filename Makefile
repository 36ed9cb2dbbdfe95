# Thin wrappers over scripts/bootstrap.sh and the CMake presets.
#   make demo   install what is missing, build, install Orvalen (VST3, LV2, app), render the demo
#   make test   install what is missing, build, run the whole test suite
#   make bench  build and run the processing benchmark properly

JOBS ?= $(shell nproc)
ARTEFACTS := build/Orvalen_artefacts/Release
BUNDLE := $(ARTEFACTS)/VST3/Orvalen.vst3
LV2_BUNDLE := $(ARTEFACTS)/LV2/Orvalen.lv2
APP := $(ARTEFACTS)/Standalone/Orvalen
VST3_DIR ?= $(HOME)/.vst3
LV2_DIR ?= $(HOME)/.lv2
BIN_DIR ?= $(HOME)/.local/bin
APPLICATIONS_DIR ?= $(HOME)/.local/share/applications
DEMO_DIR ?= demo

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

.PHONY: bootstrap build test install demo bench format

bootstrap:
	bash scripts/bootstrap.sh

build: bootstrap
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

test: build
	ctest --preset release -j $(JOBS)

install: build
	$(call install-copy,$(BUNDLE),$(VST3_DIR)/Orvalen.vst3)
	$(call install-copy,$(LV2_BUNDLE),$(LV2_DIR)/Orvalen.lv2)
	$(call install-copy,$(APP),$(BIN_DIR)/orvalen)
	mkdir -p "$(APPLICATIONS_DIR)"
	sed 's|@ORVALEN@|$(BIN_DIR)/orvalen|' source/standalone/orvalen.desktop.in > "$(APPLICATIONS_DIR)/orvalen.desktop.new"
	mv -f "$(APPLICATIONS_DIR)/orvalen.desktop.new" "$(APPLICATIONS_DIR)/orvalen.desktop"
	@echo "Installed $(APPLICATIONS_DIR)/orvalen.desktop"

demo: install
	build/tools/orvalen-render --plugin "$(VST3_DIR)/Orvalen.vst3" --demo "$(DEMO_DIR)"

bench: build
	build/tests/engine/orvalen_benchmark

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
