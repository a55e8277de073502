# Korvale: build, run and test.
#   make run            build the engine alone if needed and start it (UCI on the terminal;
#                       build messages go to standard error, so a pipe sees only UCI)
#   make install        install korvale and korvale-tbgen into $(PREFIX)/bin (default /usr/local)
#   make test           install what the tests need, build, run every test
#   make native         build for this machine's processor (build/native)
#   make pgo            the native build, profile-guided by a bench run (build/pgo)
#   make sanitize       build with address and undefined-behaviour sanitizers (build/sanitize)
#   make test-sanitize  run the whole test suite on the sanitizer build
#   make tsan           build with the thread sanitizer (build/tsan); make test-tsan runs the suite
#   make portable       build without hardware popcount and memory mapping (build/portable)
#   make windows        cross build korvale.exe and korvale-tbgen.exe with mingw-w64 (build/windows)
#   make aarch64        cross build for 64-bit ARM Linux (build/aarch64)
#   make dist           every supported binary into dist/, each checked (bench, perft, UCI)

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
# A failing test is run once more before it counts as failed, so that a test that lost a
# race with a loaded machine's scheduler does not hide the others; every failure is printed.
CTEST_FLAGS ?= --output-on-failure --repeat until-pass:2

.PHONY: all build run install test deps native pgo sanitize test-sanitize tsan test-tsan portable test-portable \
	windows aarch64 dist clean

all: build

build:
	@cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/release -j$(JOBS)

run:
	@cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >&2
	@cmake --build build/release --target korvale -j$(JOBS) >&2
	@./build/release/korvale

install:
	@cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/release --target korvale korvale-tbgen -j$(JOBS)
	cmake --install build/release --prefix "$(PREFIX)"

deps:
	@bash scripts/install-deps.sh

test: deps build
	cd build/release && ctest $(CTEST_FLAGS) -j$(JOBS)

native:
	cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Native >/dev/null
	cmake --build build/native -j$(JOBS)

pgo:
	@JOBS=$(JOBS) bash scripts/build-pgo.sh

sanitize:
	cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Sanitize >/dev/null
	cmake --build build/sanitize -j$(JOBS)

test-sanitize: deps sanitize
	cd build/sanitize && ctest $(CTEST_FLAGS) -j$(JOBS)

tsan:
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Tsan >/dev/null
	cmake --build build/tsan -j$(JOBS)

test-tsan: deps tsan
	cd build/tsan && ctest $(CTEST_FLAGS) -j$(JOBS)

portable:
	cmake -S . -B build/portable -DCMAKE_BUILD_TYPE=Release -DKORVALE_PORTABLE=ON >/dev/null
	cmake --build build/portable -j$(JOBS)

test-portable: deps portable
	cd build/portable && ctest $(CTEST_FLAGS) -j$(JOBS)

windows:
	cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake >/dev/null
	cmake --build build/windows -j$(JOBS)

aarch64:
	cmake -S . -B build/aarch64 -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake >/dev/null
	cmake --build build/aarch64 -j$(JOBS)

dist:
	@JOBS=$(JOBS) bash scripts/make-dist.sh

clean:
	rm -rf build dist
