# The two commands of the README: `make demo` and `make test`. Everything else is a step of those.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PRESETS := release asan tsan

.PHONY: all bootstrap build test test-release test-asan test-tsan bench demo clean format

all: build

bootstrap:
	@scripts/bootstrap

build/%/build.ninja: bootstrap
	cmake --preset $* >/dev/null

build-%: bootstrap
	cmake --preset $*
	cmake --build --preset $* -j $(JOBS)

build: build-release

test-%: build-%
	ctest --preset $* -j $(JOBS)

# Release first: it is the fastest to fail. Each preset configures, builds and runs its tests.
test: test-release test-asan test-tsan
	@if [ -x scripts/windows-check ]; then scripts/windows-check; fi

bench: build-release
	cmake --build --preset release --target bench

demo: build-release
	@scripts/demo

format:
	find lens_model host_api effect warp resources host tools tests bench windows \
	  -name '*.h' -o -name '*.cpp' 2>/dev/null | xargs clang-format -i

clean:
	rm -rf build out
