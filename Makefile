# The two commands a new user runs: `make test` and `make demo` (once the simulator exists).
# Both install any missing Debian package first.

PACKAGES := build-essential cmake ninja-build pkg-config \
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libboost-system1.81-dev \
  libssl-dev libsqlite3-dev libsqlitecpp-dev libutf8proc-dev libfmt-dev \
  googletest libgtest-dev libgmock-dev libbenchmark-dev openssl curl \
  libsdbus-c++-dev libsystemd-dev dbus python3-dbusmock python3-cryptography

JOBS ?= $(shell nproc)
PRESET ?= default

.PHONY: all deps configure build test test-asan test-tsan bench format clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" -ne 0 ] && SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi

configure: deps
	cmake --preset $(PRESET) >/dev/null

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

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
