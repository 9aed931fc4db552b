# The commands a user runs. Each installs what is missing first.
PRESETS ?= default asan tsan win32
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps demo test package check-debs bench fuzz fuzz-check clean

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
	@$(MAKE) --no-print-directory check-debs
	@$(MAKE) --no-print-directory fuzz-check

# Debian packages (build/package/packages) and the Windows zip (build/win32/packages).
package: deps
	cmake --preset package >/dev/null
	cmake --build --preset package -j $(JOBS)
	rm -rf build/package/packages
	cd build/package && cpack -G DEB -B packages
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)
	rm -rf build/win32/packages
	cd build/win32 && cpack -G ZIP -B packages
	@ls build/package/packages/*.deb build/win32/packages/*.zip

# The Debian packages unpacked into a scratch root, the consumer built against them, lintian.
# (The win32 preset's tests check the zip.)
check-debs: deps
	@echo "== Debian packages"
	cmake --preset package >/dev/null
	cmake --build --preset package -j $(JOBS)
	rm -rf build/package/packages
	cd build/package && cpack -G DEB -B packages >/dev/null
	tests/consumer/check_debs.sh build/package/packages

bench:
	@./scripts/install-deps bench
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	@mkdir -p build/bench/results && rm -f build/bench/results/*
	@set -e; for b in build/bench/bench/*_bench; do if [ -x "$$b" ]; then echo "== $$b"; \
	  TESSORAN_BENCH_LINES=build/bench/results/$$(basename $$b).lines "$$b" \
	    --benchmark_out=build/bench/results/$$(basename $$b).json --benchmark_out_format=json; fi; done
	@echo; echo "== one table"; build/bench/bench/bench_summary build/bench/results/*.json

# A minute of fuzzing breaks no landing: every fuzz target of the 64-bit fuzz build (ASan and
# UBSan) for FUZZ_CHECK_SECONDS (default 20) each on one job, from the kept inputs and the seeds
# already at hand (nothing is fetched); a finding fails the run.
FUZZ_CHECK_SECONDS ?= 20
fuzz-check: deps
	@echo "== fuzz (every target for $(FUZZ_CHECK_SECONDS) s)"
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_CHECK_SECONDS) FUZZ_JOBS=1 ./scripts/fuzz --check build/fuzz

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
