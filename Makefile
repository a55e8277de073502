# Korvale: build, run and test.
#   make run            build the optimised engine if needed and start it (UCI on the terminal)
#   make test           install what the tests need, build, run every test
#   make native         build for this machine's processor (build/native)
#   make pgo            the native build, profile-guided by a bench run (build/pgo)
#   make sanitize       build with address and undefined-behaviour sanitizers (build/sanitize)
#   make test-sanitize  run the whole test suite on the sanitizer build
#   make tsan           build with the thread sanitizer (build/tsan); make test-tsan runs the suite
#   make portable       build without hardware popcount and memory mapping (build/portable)

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# A failing test is run once more before it counts as failed, so that a test that lost a
# race with a loaded machine's scheduler does not hide the others; every failure is printed.
CTEST_FLAGS ?= --output-on-failure --repeat until-pass:2

.PHONY: all build run test deps native pgo sanitize test-sanitize tsan test-tsan portable test-portable clean

all: build

build:
	@cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/release -j$(JOBS)

run: build
	@./build/release/korvale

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

clean:
	rm -rf build
