# The two entry points of the README, plus the pieces they are made of.
JOBS    ?= $(shell nproc)
RELEASE := build/release
ASAN    := build/asan
TSAN    := build/tsan
export ASAN_OPTIONS  := halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS := halt_on_error=1:print_stacktrace=1

.PHONY: demo check bootstrap release asan tsan bench deb gui build-types clean

# The download goes to vimbo-sim on a pseudo-terminal, which then runs the program for a moment.
demo: release
	@scripts/demo $(RELEASE) examples/motor.asm $(RELEASE)/motor.lst

check: release asan
	ctest --test-dir $(RELEASE) --output-on-failure -j$(JOBS)
	ctest --test-dir $(ASAN) --output-on-failure -j$(JOBS)

bootstrap:
	scripts/bootstrap

release: bootstrap
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIMBO_WERROR=ON
	cmake --build $(RELEASE) -j$(JOBS)

# clang, so that the libFuzzer targets build and get their smoke runs here.
asan: bootstrap
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIMBO_WERROR=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DVIMBO_SANITIZE=ON -DVIMBO_FUZZ=ON
	cmake --build $(ASAN) -j$(JOBS)

# VimboTool on the in-process virtual brick, with the examples' include file at hand.
gui: release
	VIMBO_PORT=sim VIMBO_INCLUDE=examples $(RELEASE)/tool/VimboTool

# Not part of check: the link, the virtual brick, the console programs and the GUI tool under
# ThreadSanitizer. Qt is not built with it; tool/tests/tsan.supp says what of Qt's is not checked.
tsan: bootstrap
	cmake -S . -B $(TSAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIMBO_WERROR=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVIMBO_TSAN=ON
	cmake --build $(TSAN) -j$(JOBS)
	for dir in krncomm sim console host tool; do \
	  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$(CURDIR)/tool/tests/tsan.supp ctest --test-dir $(TSAN)/$$dir --output-on-failure -j$(JOBS) || exit 1; \
	done

bench: release
	cmake --build $(RELEASE) --target bench-all

# The Debian packages (debian/) in build/deb/, built from a copy of the tree; the package build
# runs the tests too, unless DEB_BUILD_OPTIONS=nocheck.
deb: bootstrap
	packaging/build-deb build/deb

# Every build type with both compilers, warnings as errors; slow, so not part of check.
BUILD_TYPES := Debug Release RelWithDebInfo MinSizeRel
build-types: bootstrap
	@set -e; for cc in gcc:g++ clang:clang++; do for type in $(BUILD_TYPES); do \
	  dir=build/types/$${cc%%:*}-$$type; echo "== $$dir"; \
	  cmake -S . -B $$dir -G Ninja -DCMAKE_BUILD_TYPE=$$type -DVIMBO_WERROR=ON \
	    -DCMAKE_C_COMPILER=$${cc%%:*} -DCMAKE_CXX_COMPILER=$${cc##*:} >/dev/null; \
	  cmake --build $$dir -j$(JOBS); done; done

clean:
	rm -rf build
