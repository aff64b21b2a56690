# The two commands a new user runs: `make demo` and `make test`.
# Both install any missing Debian package first.

# What the build, the tests and the benchmarks use, and nothing else.
PACKAGES := build-essential cmake ninja-build pkg-config \
  libboost1.81-dev libboost-json1.81-dev libboost-system1.81-dev \
  libssl-dev libsqlite3-dev libutf8proc-dev libfmt-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libsdbus-c++-dev libsystemd-dev dbus python3-dbusmock python3-cryptography

JOBS ?= $(shell nproc)
PRESET ?= default

.PHONY: all deps configure build demo test test-asan test-tsan bench format clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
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

format:
	find include zemSdk platform tests bench tools -name '*.h' -o -name '*.cpp' -o -name '*.cc' | xargs clang-format -i

clean:
	rm -rf build
