# Duneloft Pro: `make run` starts the simulator, `make test` runs every test.
JOBS        ?= $(shell nproc)
BUILD       ?= build
ASAN_BUILD  ?= build-asan
TSAN_BUILD  ?= build-tsan
FUZZ_BUILD  ?= build-fuzz
CLANG_BUILD ?= build-clang
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=

.PHONY: all deps assets configure build run test test-clang bench sanitize sanitize-address sanitize-thread fuzz clean

all: build

deps:
	@bash scripts/install-deps

# Data that is installed rather than committed (the pose model).
assets: deps
	@if [ -x scripts/fetch-assets ]; then scripts/fetch-assets $(BUILD); fi

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure assets
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -x $(BUILD)/DuneloftPro/duneloft-pro ]; then exec $(BUILD)/DuneloftPro/duneloft-pro; \
	else echo "The simulator is not built yet: only its libraries exist so far."; fi

test: build
	@cd $(BUILD) && KESTRUNE_REQUIRE_TEST_DATABASE=1 $(CURDIR)/scripts/with-postgres ctest -j $(JOBS) --output-on-failure

# The tests built by clang as well (no benchmarks): what one compiler accepts or computes, the
# other must too.
test-clang: deps
	@CC=clang CXX=clang++ cmake -S . -B $(CLANG_BUILD) -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON $(CMAKE_FLAGS) >/dev/null
	@if [ -x scripts/fetch-assets ]; then scripts/fetch-assets $(CLANG_BUILD); fi
	@cmake --build $(CLANG_BUILD) -j $(JOBS)
	@cd $(CLANG_BUILD) && KESTRUNE_REQUIRE_TEST_DATABASE=1 $(CURDIR)/scripts/with-postgres ctest -j $(JOBS) --output-on-failure

bench: build
	@scripts/with-postgres bash -c 'set -e; for b in $$(cat $(BUILD)/bench-list-*.txt); do echo "== $$b"; $$b; done'

sanitize: sanitize-address sanitize-thread

sanitize-address: deps assets
	@cmake -S . -B $(ASAN_BUILD) -DDUNE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	@if [ -x scripts/fetch-assets ]; then scripts/fetch-assets $(ASAN_BUILD); fi
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		KESTRUNE_REQUIRE_TEST_DATABASE=1 $(CURDIR)/scripts/with-postgres ctest -j $(JOBS) --output-on-failure -LE nosan

sanitize-thread: deps
	@cmake -S . -B $(TSAN_BUILD) -DDUNE_TSAN=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target tsan_tests
	@cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		ctest -j $(JOBS) --output-on-failure -L tsan --no-tests=ignore

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DDUNE_FUZZ=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@set -e; while read -r bin corpus; do [ -n "$$bin" ] || continue; \
		work=$(FUZZ_BUILD)/corpus/$$(basename $$bin); mkdir -p $$work; \
		echo "== $$bin for $(FUZZ_SECONDS) s"; \
		$$bin -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/ $$work $$corpus; \
	done < $(FUZZ_BUILD)/fuzz-list.txt

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(CLANG_BUILD)
