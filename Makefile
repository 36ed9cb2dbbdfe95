# Thin wrappers over scripts/bootstrap.sh and the CMake presets.
#   make demo   install what is missing, build, install Orvalen.vst3 into ~/.vst3, render the demo
#   make test   install what is missing, build, run the whole test suite, then again under the sanitizers
#               with the fuzz target
#   make bench  build and run the processing benchmark properly
#   make soak   drive the processor with random input for SOAK_SECONDS (default 600) and report

JOBS ?= $(shell nproc)
BUNDLE := build/Orvalen_artefacts/Release/VST3/Orvalen.vst3
VST3_DIR ?= $(HOME)/.vst3
DEMO_DIR ?= demo
SOAK_SECONDS ?= 600

# Where the bootstrap keeps what it builds or unpacks outside dpkg's tree; on Debian 12 that includes
# JUCE's CMake package files, which CMake finds through CMAKE_PREFIX_PATH.
export ORVALEN_CACHE_DIR ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/orvalen
export CMAKE_PREFIX_PATH := $(ORVALEN_CACHE_DIR)/juce/usr$(if $(CMAKE_PREFIX_PATH),:$(CMAKE_PREFIX_PATH))

.PHONY: bootstrap build build-sanitizers test install demo bench soak format

bootstrap:
	bash scripts/bootstrap.sh

build: bootstrap
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

build-sanitizers: bootstrap
	cmake --preset sanitizers
	cmake --build --preset sanitizers -j $(JOBS)

test: build build-sanitizers
	ctest --preset release -j $(JOBS)
	ctest --preset sanitizers -j $(JOBS)

install: build
	mkdir -p "$(VST3_DIR)"
	rm -rf "$(VST3_DIR)/Orvalen.vst3.new"
	cp -R "$(BUNDLE)" "$(VST3_DIR)/Orvalen.vst3.new"
	rm -rf "$(VST3_DIR)/Orvalen.vst3"
	mv "$(VST3_DIR)/Orvalen.vst3.new" "$(VST3_DIR)/Orvalen.vst3"
	@echo "Installed $(VST3_DIR)/Orvalen.vst3"

demo: install
	build/tools/orvalen-render --plugin "$(VST3_DIR)/Orvalen.vst3" --demo "$(DEMO_DIR)"

bench: build
	build/tests/engine/orvalen_benchmark

soak: build
	build/tests/soak/orvalen_soak $(SOAK_SECONDS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
