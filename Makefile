# The commands a user runs. Each installs what is missing first.
PRESETS ?= default asan tsan win32
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps demo test bench fuzz clean

all: test

deps:
	@./scripts/install-deps

demo: deps
	cmake --preset default >/dev/null
	cmake --build --preset default --target tessoran_cli -j $(JOBS)
	./build/default/cli/tessoran demo

test: deps
	@set -e; for p in $(PRESETS); do \
	  echo "== $$p"; \
	  cmake --preset $$p >/dev/null; \
	  cmake --build --preset $$p -j $(JOBS); \
	  ctest --preset $$p -j $(JOBS); \
	done

bench:
	@./scripts/install-deps bench
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	@set -e; for b in build/bench/bench/*_bench; do if [ -x "$$b" ]; then echo "== $$b"; "$$b"; fi; done

# Every fuzz target for FUZZ_SECONDS (default 60) each on all cores, 64-bit and then 32-bit.
FUZZ_PRESETS ?= fuzz fuzz32
fuzz:
	@./scripts/install-deps fuzz
	cmake --preset default >/dev/null && cmake --build --preset default --target tessoran_cli -j $(JOBS)
	@set -e; for p in $(FUZZ_PRESETS); do \
	  echo "== $$p"; \
	  cmake --preset $$p >/dev/null; \
	  cmake --build --preset $$p -j $(JOBS); \
	  ./scripts/fuzz build/$$p; \
	done

clean:
	rm -rf build
