# SPDX-License-Identifier: MIT
# The two commands: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
JOBS ?= $(shell nproc)
# Tests run side by side, each on its own port, display, buses and folders.
# Most of them wait on servers, compositors and timers rather than compute,
# so more run at once than there are cores.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 3 )))

.PHONY: all deps build test run test-sanitize test-release bench soak screenshots install deb clean

all: build

deps:
	./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(TEST_JOBS)

run: build
	./scripts/run $(BUILD_DIR)

# The whole suite on another Debian release (trixie, forky, ...), in a chroot
# made once outside the source tree (scripts/release-chroot), with that
# release's own compilers, Qt and desktops. Needs root; not part of CI.
RELEASE ?= trixie
test-release:
	./scripts/release-chroot $(RELEASE) ./scripts/install-deps
	./scripts/release-chroot $(RELEASE) make test BUILD_DIR=build-$(RELEASE) JOBS=$(JOBS) TEST_JOBS=$(TEST_JOBS)

# Installs into PREFIX (DESTDIR is honoured too).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# A Debian package of the same tree, into $(BUILD_DIR)/.
deb: build
	cd $(BUILD_DIR) && cpack -G DEB

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCORVELLE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	CORVELLE_SANITIZED=1 ASAN_OPTIONS=detect_leaks=1 ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(TEST_JOBS)

# A PNG of each view on a private desktop, into build/screenshots/.
screenshots: build
	CORVELLE_BUILD=$(abspath $(BUILD_DIR)) unshare --pid --fork --mount-proc \
	  /usr/bin/python3 -B app/tests/ui/screenshots.py

# Prints one "name: value" line per figure; bench/RESULTS.md records them.
bench: build
	cmake --build $(BUILD_DIR) --target ws_load clipboard_tab_update files_tab_update state_apply screenshot_watcher_bench shortcut_paths kwin_keys bare_quick_window
	CORVELLE_BUILD=$(abspath $(BUILD_DIR)) /usr/bin/python3 bench/run_benchmarks.py

# The long runs: the message handler under libFuzzer, then the full load test.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600
soak: build
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCORVELLE_FUZZ=ON
	cmake --build $(FUZZ_DIR) --target corvelle_fuzz -j $(JOBS)
	mkdir -p $(FUZZ_DIR)/corpus
	cp daemon/tests/fuzz/corpus/* $(FUZZ_DIR)/corpus/
	$(FUZZ_DIR)/bin/corvelle_fuzz -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(FUZZ_DIR)/ $(FUZZ_DIR)/corpus
	CORVELLE_SOAK=1 CORVELLE_DAEMON=$(abspath $(BUILD_DIR))/bin/corvelle-daemon \
	  /usr/bin/python3 -m pytest -q -p no:cacheprovider daemon/tests/integration/test_reliability.py

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR)
