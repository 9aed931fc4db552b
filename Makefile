# The commands a user runs. Each installs what is missing first.
PRESETS ?= default asan win32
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
	@mkdir -p build/bench/results && rm -f build/bench/results/*
	@set -e; for b in build/bench/bench/*_bench; do if [ -x "$$b" ]; then echo "== $$b"; \
	  TESSORAN_BENCH_LINES=build/bench/results/$$(basename $$b).lines "$$b" \
	    --benchmark_out=build/bench/results/$$(basename $$b).json --benchmark_out_format=json; fi; done
	@echo; echo "== one table"; build/bench/bench/bench_summary build/bench/results/*.json

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

clean:
	rm -rf build
