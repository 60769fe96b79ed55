BUILD_DIR := build
ARGS ?=
FORMAT_DIRS := $(wildcard src tests bench fuzz)
FORMAT_FILES = $(shell find $(FORMAT_DIRS) -name '*.cpp' -o -name '*.h')

.PHONY: run test selftest bench fuzz sanitize build configure deps format format-check

deps:
	@scripts/install-deps

# Configures once; afterwards Ninja re-runs CMake itself when a CMakeLists.txt changes.
# CMAKE_ARGS go to that first configure (.ci/run passes -DLUMO_CI=ON).
CMAKE_ARGS ?=
configure: deps
	@test -f $(BUILD_DIR)/build.ninja || cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_ARGS)

# Sources compiled together must not share file-local names (see scripts/unity-check); checked
# after the build, which brings the batches up to date. The rooms' include order is checked
# before it (scripts/include-check).
build: configure
	scripts/include-check
	cmake --build $(BUILD_DIR)
	scripts/unity-check $(BUILD_DIR)

run: configure
	cmake --build $(BUILD_DIR) --target lumo-k5
	./$(BUILD_DIR)/lumo-k5 $(ARGS)

# A test fails the run the first time it fails: none is run again. One test more than there are
# cores: a fifth of a test's time is spent waiting on child processes, sockets and timers, which
# left two cores a fifth idle.
test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$$(( $$(nproc) + 1 ))

# The self-test run on generated media, without a display; the gate fails when a check listed
# in tests/diagnostics/selftest-expected.txt did not pass.
selftest: configure
	cmake --build $(BUILD_DIR) --target lumo-k5 selftest-media
	scripts/selftest-gate $(BUILD_DIR)

# BENCH_ARGS (environment) is passed to every benchmark program.
bench: configure
	cmake --build $(BUILD_DIR) --target bench-all

# The fuzz targets (clang, AddressSanitizer, UBSan) in build-fuzz/, each run FUZZ_SECONDS
# (default 60) over its corpus; the ordinary test run only replays the corpora.
fuzz:
	scripts/fuzz

# The program and the test suite built with AddressSanitizer and UBSan in build-sanitize/, and
# the suite run there; the first report ends its test. SANITIZE_JOBS bounds the build and the
# run; CTEST_ARGS picks tests (make sanitize CTEST_ARGS="-R OddSized").
sanitize:
	scripts/sanitize

format:
	@clang-format -i $(FORMAT_FILES)

format-check:
	@clang-format --dry-run -Werror $(FORMAT_FILES)
