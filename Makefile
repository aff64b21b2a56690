# The two commands a new user runs: `make demo` and `make test`.
# Both install any missing Debian package first.

# What the build, the tests and the benchmarks use, and nothing else.
PACKAGES := build-essential cmake ninja-build pkg-config \
  libboost1.81-dev libboost-json1.81-dev libboost-system1.81-dev \
  libssl-dev libsqlite3-dev libutf8proc-dev libfmt-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libsdbus-c++-dev libsystemd-dev dbus python3-dbusmock python3-cryptography

# libFuzzer's compiler and runtime, installed by `make fuzz` only.
FUZZ_PACKAGES := clang libclang-rt-14-dev

JOBS ?= $(shell nproc)
PRESET ?= default

.PHONY: all deps configure build demo test test-asan test-tsan bench fuzz fuzz-ci fuzz-build \
  fuzz-run format clean

all: build

deps:
	@missing=""; for p in $(PACKAGES) $(EXTRA_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  SUDO=""; \
	  if [ "$$(id -u)" -ne 0 ]; then \
	    if ! command -v sudo >/dev/null; then \
	      echo "Missing Debian packages:$$missing. Install them as root (apt-get install$$missing), or install sudo, then run make again." >&2; \
	      exit 1; \
	    fi; \
	    SUDO=sudo; \
	  fi; \
	  echo "Installing:$$missing"; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi

configure: deps
	cmake --preset $(PRESET) >/dev/null

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

# The SDK at work, end to end: a simulated visit to an event, on virtual time, through the public
# facade, against the embedded backend emulator. zem-sim ends by saying where the log, the
# database and the picture are.
demo: configure
	cmake --build --preset $(PRESET) -j $(JOBS) --target zem-sim
	build/$(PRESET)/tools/simulator/zem-sim --run-dir build/demo scenarios/default.json

test: build
	ctest --preset $(PRESET) -j $(JOBS)

test-asan:
	$(MAKE) test PRESET=asan

test-tsan:
	$(MAKE) test PRESET=tsan

bench: configure
	cmake --build --preset $(PRESET) -j $(JOBS) --target zem_benchmarks
	@for b in build/$(PRESET)/bench/bench_*; do [ -x "$$b" ] && "$$b" --benchmark_min_time=0.2; done

# Fuzzing: every target in fuzz/ for FUZZ_SECONDS each (`make fuzz`), or for FUZZ_CI_SECONDS
# each (`make fuzz-ci`, what CI runs), under AddressSanitizer and UBSan. New inputs go to
# build/fuzz/corpus/<target>, the seeds in fuzz/corpus/<target> are only read; a failing input is
# kept in build/fuzz/artifacts and its log in build/fuzz/<target>.log.
FUZZ_SECONDS ?= 60
FUZZ_CI_SECONDS ?= 20
FUZZ_DIR := build/fuzz
FUZZERS := $(sort $(basename $(notdir $(wildcard fuzz/*.cpp))))

fuzz: fuzz-build
	@$(MAKE) --no-print-directory fuzz-run FUZZ_TIME=$(FUZZ_SECONDS)

fuzz-ci: fuzz-build
	@$(MAKE) --no-print-directory fuzz-run FUZZ_TIME=$(FUZZ_CI_SECONDS)

fuzz-build:
	@$(MAKE) --no-print-directory deps EXTRA_PACKAGES="$(FUZZ_PACKAGES)"
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target zem_fuzzers

fuzz-run:
	@mkdir -p $(FUZZ_DIR)/tmp $(FUZZ_DIR)/artifacts; failed=""; \
	for t in $(FUZZERS); do \
	  case $$t in \
	    wire_*) dict=fuzz/dict/json.dict ;; \
	    settings_file) dict=fuzz/dict/settings.dict ;; \
	    emulator_request) dict=fuzz/dict/http.dict ;; \
	    scenario_file) dict=fuzz/dict/scenario.dict ;; \
	    *) dict= ;; \
	  esac; \
	  mkdir -p $(FUZZ_DIR)/corpus/$$t; \
	  if TMPDIR=$(CURDIR)/$(FUZZ_DIR)/tmp UBSAN_OPTIONS=print_stacktrace=1 \
	      $(FUZZ_DIR)/fuzz/fuzz_$$t $(FUZZ_DIR)/corpus/$$t fuzz/corpus/$$t $${dict:+-dict=$$dict} \
	      -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 \
	      -artifact_prefix=$(FUZZ_DIR)/artifacts/$$t- >$(FUZZ_DIR)/$$t.log 2>&1; then \
	    echo "fuzz_$$t: $$(grep -o 'Done [0-9]* runs in [0-9]* second(s)' $(FUZZ_DIR)/$$t.log)"; \
	  else \
	    echo "fuzz_$$t: FAILED (log: $(FUZZ_DIR)/$$t.log)"; tail -n 40 $(FUZZ_DIR)/$$t.log; \
	    failed="$$failed $$t"; \
	  fi; \
	done; \
	if [ -n "$$failed" ]; then echo "Fuzz targets failed:$$failed"; exit 1; fi

format:
	find include zemSdk platform tests bench tools fuzz -name '*.h' -o -name '*.cpp' -o -name '*.cc' | xargs clang-format -i

clean:
	rm -rf build
