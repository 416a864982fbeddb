# The two commands of the README: `make demo` and `make test`. Everything else is a step of those.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PRESETS := release asan tsan
BUILDS := $(addprefix build-,$(PRESETS))
TESTS := $(addprefix test-,$(PRESETS))

.PHONY: all bootstrap build test bench demo clean format $(BUILDS) $(TESTS)

all: build

bootstrap:
	@scripts/bootstrap

# Static pattern rules, so that they apply to these phony targets.
$(BUILDS): build-%: bootstrap
	cmake --preset $*
	cmake --build --preset $* -j $(JOBS)

$(TESTS): test-%: build-%
	ctest --preset $* -j $(JOBS)

build: build-release

# Release first: it is the fastest to fail. Each preset configures, builds and runs its tests; then
# every fuzz target replays its seeds and explores from them for a fixed number of runs from a fixed
# seed (preset fuzz; the same result every time, `scripts/fuzz --explore` searches further); then
# the Windows module is cross-built and checked under Wine against the Linux frames.
test: test-release test-asan test-tsan
	scripts/fuzz
	scripts/windows-check

bench: build-release
	cmake --build --preset release --target bench

demo: build-release
	@scripts/demo

format:
	find lens_model host_api effect warp resources pixels host base plates lens_files shot farm solve \
	  ofx_api ofx tools tests bench fuzz \
	  \( -name '*.h' -o -name '*.cpp' \) -print | xargs clang-format -i

clean:
	rm -rf build out
