# The two commands of the README. Each installs what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build deps ui-deps clean

run: build
	./$(BUILD)/quorvane

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

build: ui-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

deps:
	bash scripts/install-deps.sh

ui-deps: deps
	bash scripts/ui-deps.sh

clean:
	rm -rf $(BUILD)
