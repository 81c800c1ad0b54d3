# Two commands set everything up on a fresh Debian 12 machine: `make run` and `make test`.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: run test test-media test-asan test-tsan deps build build-asan build-tsan format format-check bench fuzz package \
	check-install clean

deps:
	@bash scripts/install-deps.sh

build/dev/CMakeCache.txt: | deps
	cmake --preset dev

build: deps build/dev/CMakeCache.txt
	cmake --build --preset dev -j $(JOBS)

run: build
	./build/dev/ui/quorvel

# Every test: the suite, then the renames on real file systems (root, loop devices and FUSE;
# skipped with a message where those are missing).
test: build
	ctest --preset dev -j $(JOBS)
	ctest --preset media

# The renames on real file systems alone.
test-media: build
	ctest --preset media

build/asan/CMakeCache.txt: | deps
	cmake --preset asan

build-asan: deps build/asan/CMakeCache.txt
	cmake --build --preset asan -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

# The tests that do without the window, under ThreadSanitizer (no mimalloc, no window).
build/tsan/CMakeCache.txt: | deps
	cmake --preset tsan

build-tsan: deps build/tsan/CMakeCache.txt
	cmake --build --preset tsan -j $(JOBS)

test-tsan: build-tsan
	ctest --preset tsan -j $(JOBS)

bench: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	bash bench/run.sh build/release

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	bash scripts/fuzz.sh build/fuzz $(FUZZ_SECONDS)

# The Debian package build/package/quorvel_<version>_<arch>.deb (release build, no tests).
package: deps
	cmake --preset package
	cmake --build --preset package -j $(JOBS) --target package

# Validates the desktop entry and metainfo, builds the package and runs it from a scratch root.
check-install: deps
	bash scripts/check-install.sh

format: deps
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

format-check: deps
	git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror

clean:
	rm -rf build
