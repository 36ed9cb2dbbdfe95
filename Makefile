# Thin wrappers over scripts/bootstrap.sh and the CMake presets.
#   make demo   install what is missing, build, install Orvalen.vst3 into ~/.vst3, render the demo
#   make test   install what is missing, build, run the whole test suite
#   make bench  build and run the processing benchmark properly

JOBS ?= $(shell nproc)
BUNDLE := build/Orvalen_artefacts/Release/VST3/Orvalen.vst3
VST3_DIR ?= $(HOME)/.vst3
DEMO_DIR ?= demo

.PHONY: bootstrap build test install demo bench format

bootstrap:
	bash scripts/bootstrap.sh

build: bootstrap
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

test: build
	ctest --preset release -j $(JOBS)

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

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
