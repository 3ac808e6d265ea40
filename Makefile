# The two commands of the README. Each installs what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build deps ui-deps clean stress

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

# The real window's stress test alone, with more seeds and longer runs:
#   make stress SEEDS="1 2 3 4 5 6" STRESS_SECONDS=300
SEEDS ?= 1 2 3 4 5
STRESS_SECONDS ?= 120
stress: build
	env QUORVANE_STRESS_SEEDS="$(SEEDS)" QUORVANE_STRESS_SECONDS="$(STRESS_SECONDS)" QUORVANE_STRESS_FREEZE=40 \
	  QUORVANE_STRESS_HOST=$(BUILD)/quorvane-stress-host QUORVANE_INVOKE=$(BUILD)/quorvane-invoke \
	  QUORVANE_CLOSE_WINDOW=$(BUILD)/quorvane-test-close-window QUORVANE_SOURCE_DIR=$(CURDIR) \
	  dbus-run-session -- bash tests/shell/with_x.sh bash tests/shell/stress.sh

clean:
	rm -rf $(BUILD)
