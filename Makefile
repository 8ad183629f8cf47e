# The usual targets of a Tcl extension, over the CMake build.
#   make            build the package alone: build/libtclvimbrae0.1.so and
#                   build/pkgIndex.tcl (needs CMake, a C++20 compiler and
#                   Tcl's development files, nothing else)
#   make test       build and run every test (needs GoogleTest), then say
#                   why each skipped test was skipped
#   make demo       print the percent-identity table of a real alignment
#   make bench      build with the benchmarks (in build-bench/) and run them
#                   (needs Google Benchmark): about 8 minutes (476 s with the
#                   build, JOBS=4, on a shared 15-core machine) and up to
#                   8 GB of memory (doc/building.md, bench/README.md)
#   make bench-deep the package's clustering, weighting and neighbour commands
#                   beside hhsuite's hhfilter on deep alignments emitted from
#                   an HMM (bench/deep.tcl; needs Debian's hmmer,
#                   hmmer-examples, hhsuite and time; DEEP_ARGS='-sizes {...}')
#   make install    install into the first directory of tclsh's tcl_pkgPath
#                   and the manual page into /usr/local/share/man, or with
#                   PREFIX=dir into dir/lib/tclvimbrae0.1 and dir/share/man
#   make check-asan the whole test suite against a build with AddressSanitizer
#                   and UndefinedBehaviorSanitizer (in build-asan/)
#   make check-tsan the core tests (the bootstrap support's worker threads
#                   among them) against a build with ThreadSanitizer (in
#                   build-tsan/)
#   make check-leaks every command, on valid and invalid input, in a tclsh
#                   under valgrind: no invalid access, no leak
#   make fuzz       the command fuzzer (clang, libFuzzer) for FUZZ_SECONDS
#                   (60) from the fixed FUZZ_SEED (1), so that a run can be
#                   repeated (in build-fuzz/)
#   make fuzz-long  the fuzzer for 900 s from a new seed each run
#   make check-tcl9 Tcl 9 (9.0 or later) from Debian's source archive, built
#                   into build-tcl9/tcl (once; tools/tcl9.sh), the package
#                   built against it in build-tcl9/ and the whole suite under
#                   its tclsh, which also compares its results with the Tcl 8
#                   build's and installs both into one prefix, loaded by
#                   tclsh8.6 and the Tcl 9 tclsh
#   make check-windows  cross-build for x86-64 Windows and run every test
#                   under wine64 (tools/cross.sh; in build-cross/)
#   make check-aarch64  cross-build for 64-bit ARM Linux and run every test
#                   under qemu-aarch64 (tools/cross.sh; in build-cross/)
#
# TCL=9 makes any of these targets but the cross-builds work on the build
# for Tcl 9 (build-tcl9/, libtcl9tclvimbrae0.1.so): against the Tcl 9 of
# TCL9_PREFIX, by default the one that make check-tcl9 builds (fetched and
# built when missing). The default, TCL=8, builds for Tcl 8 with the
# system's Tcl 8.6 headers.
MAKEFLAGS += --no-print-directory
TCL      ?= 8
CMAKE    ?= cmake
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
TCL9_HOME := build-tcl9/tcl
TCL9_PREFIX ?= $(abspath $(TCL9_HOME))/prefix
# The tclsh of that Tcl 9: tclsh9, the link that tools/tcl9.sh makes, else
# the newest tclsh9.N there (a Tcl 9 of one's own, or one built before the
# link), else the link to be made.
TCL9_TCLSH ?= $(or $(wildcard $(TCL9_PREFIX)/bin/tclsh9),$(lastword $(sort \
  $(wildcard $(TCL9_PREFIX)/bin/tclsh9.[0-9]*))),$(TCL9_PREFIX)/bin/tclsh9)

ifeq ($(TCL),9)
BUILD        ?= build-tcl9
ASAN_BUILD   ?= build-tcl9-asan
TSAN_BUILD   ?= build-tcl9-tsan
BENCH_BUILD  ?= build-tcl9-bench
FUZZ_BUILD   ?= build-tcl9-fuzz
TCLSH        ?= $(TCL9_TCLSH)
TCL_CONFIG   := -DTCLVIMBRAE_TCL_PREFIX=$(TCL9_PREFIX)
TCL_NEEDED   := $(TCL9_TCLSH)
else ifeq ($(TCL),8)
BUILD        ?= build
ASAN_BUILD   ?= build-asan
TSAN_BUILD   ?= build-tsan
BENCH_BUILD  ?= build-bench
FUZZ_BUILD   ?= build-fuzz
TCLSH        ?= tclsh
TCL_CONFIG   :=
TCL_NEEDED   :=
else
$(error TCL is 8 or 9)
endif
SANITIZE     ?= address,undefined
FUZZ_SECONDS ?= 60
FUZZ_SEED    ?= 1
CLANGXX      ?= clang++
VALGRIND     ?= valgrind

# Configure quietly (the log is kept in the build directory).
configure = { mkdir -p $(1) && $(CMAKE) -S . -B $(1) $(TCL_CONFIG) $(CMAKE_FLAGS) $(2) > $(1)/configure.log 2>&1 \
  || { cat $(1)/configure.log; false; }; }
# CTest over a build directory's tests, and then why each skipped test was
# skipped (tests/tools/skip-reasons.tcl reads CTest's JUnit file); the
# status is CTest's.
ctest_run = cd $(1) && { ctest --output-on-failure -j $(JOBS) --output-junit ctest-results.xml; status=$$?; \
  $(TCLSH) $(abspath tests/tools/skip-reasons.tcl) ctest-results.xml; exit $$status; }
# Turn the tests on in a build directory (configured), once; if what they
# need is missing, the directory goes back to building the package alone.
tests_on = grep -q '^TCLVIMBRAE_TESTS:BOOL=ON' $(1)/CMakeCache.txt \
  || $(call configure,$(1),-DTCLVIMBRAE_TESTS=ON) \
  || { $(CMAKE) -DTCLVIMBRAE_TESTS=OFF $(1) > /dev/null 2>&1; exit 1; }

.PHONY: all test demo bench bench-deep install clean distclean check-asan check-tsan check-leaks fuzz fuzz-long check-tcl9 \
  check-windows check-aarch64

all: $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target tclvimbrae

$(BUILD)/CMakeCache.txt: | $(TCL_NEEDED)
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=Release)

test: $(BUILD)/CMakeCache.txt
	@$(call tests_on,$(BUILD))
	$(CMAKE) --build $(BUILD) -j $(JOBS)
	@$(call ctest_run,$(BUILD))

demo: all
	TCLLIBPATH=$(abspath $(BUILD)) $(TCLSH) examples/identity_table.tcl

# Release build with the benchmarks on; the core kernels' benchmark runs if
# it was built, then the end-to-end driver (BENCH_ARGS are handed to it,
# e.g. make bench BENCH_ARGS='-sizes {500 400 3 1000 400 3}').
bench: | $(TCL_NEEDED)
	$(call configure,$(BENCH_BUILD),-DCMAKE_BUILD_TYPE=Release -DTCLVIMBRAE_BENCHMARKS=ON)
	$(CMAKE) --build $(BENCH_BUILD) -j $(JOBS)
	if [ -x $(BENCH_BUILD)/bench/kernels_bench ]; then $(BENCH_BUILD)/bench/kernels_bench; fi
	BENCH_ARGS='$(BENCH_ARGS)' $(TCLSH) bench/e2e.tcl -build $(BENCH_BUILD)

# The package alone (make all), then bench/deep.tcl against it, handing it
# DEEP_ARGS (e.g. DEEP_ARGS='-sizes {10000 100000} -rounds 3').
bench-deep: all
	DEEP_ARGS='$(DEEP_ARGS)' $(TCLSH) bench/deep.tcl -build $(BUILD)

# CMake's install, into the place the prefix gives: without PREFIX the
# package folder goes where tclsh looks for packages, the manual page under
# /usr/local/share/man (where man looks).
ifeq ($(strip $(PREFIX)),)
INSTALL_PREFIX := /usr/local
PKGROOT = $(shell echo 'puts [lindex $$tcl_pkgPath 0]' | $(TCLSH))
else
INSTALL_PREFIX := $(PREFIX)
PKGROOT := lib
endif
install: all
	@grep -qx 'TCLVIMBRAE_INSTALL_PKGROOT:STRING=$(PKGROOT)' $(BUILD)/CMakeCache.txt \
	  || $(call configure,$(BUILD),-DTCLVIMBRAE_INSTALL_PKGROOT=$(PKGROOT) \
	       -DCMAKE_INSTALL_PREFIX=$(INSTALL_PREFIX))
	$(CMAKE) --install $(BUILD) --prefix $(INSTALL_PREFIX)

check-asan: | $(TCL_NEEDED)
	@[ -f $(ASAN_BUILD)/CMakeCache.txt ] || $(call configure,$(ASAN_BUILD),\
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DTCLVIMBRAE_SANITIZE=$(SANITIZE) -DTCLVIMBRAE_TESTS=ON)
	$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)
	@$(call ctest_run,$(ASAN_BUILD))

# ThreadSanitizer over the core tests: the plain C++ of src/core/, where the
# worker threads run (the package in a tclsh is not instrumented).
check-tsan: | $(TCL_NEEDED)
	@[ -f $(TSAN_BUILD)/CMakeCache.txt ] || $(call configure,$(TSAN_BUILD),\
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DTCLVIMBRAE_SANITIZE=thread -DTCLVIMBRAE_TESTS=ON)
	$(CMAKE) --build $(TSAN_BUILD) -j $(JOBS) --target core_tests
	TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" $(TSAN_BUILD)/tests/core_tests

check-leaks: $(BUILD)/CMakeCache.txt
	@$(call tests_on,$(BUILD))
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target tclvimbrae heapprobe
	TCLSH=$(TCLSH) VALGRIND=$(VALGRIND) BUILD=$(abspath $(BUILD)) \
	  sh tests/tools/check-leaks.sh

fuzz-long: FUZZ_SECONDS = 900
fuzz-long: FUZZ_SEED = 0
fuzz fuzz-long: $(FUZZ_BUILD)/CMakeCache.txt
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_commands
	mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/artifacts
	@echo "fuzz: $(FUZZ_SECONDS) s, seed $(FUZZ_SEED) (0: a new one each run; log: $(FUZZ_BUILD)/fuzz.log)"
	@if $(FUZZ_BUILD)/fuzz/fuzz_commands -max_total_time=$(FUZZ_SECONDS) -seed=$(FUZZ_SEED) \
	  -max_len=4096 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
	  -dict=fuzz/commands.dict -artifact_prefix=$(FUZZ_BUILD)/artifacts/ \
	  $(FUZZ_BUILD)/corpus fuzz/corpus > $(FUZZ_BUILD)/fuzz.log 2>&1; then \
	  grep -E '^#[0-9]+.*DONE|^stat::' $(FUZZ_BUILD)/fuzz.log; \
	else \
	  tail -n 200 $(FUZZ_BUILD)/fuzz.log; \
	  echo "fuzz: FAILED; the input is in $(FUZZ_BUILD)/artifacts/," \
	    "replay it with $(FUZZ_BUILD)/fuzz/fuzz_commands FILE"; \
	  exit 1; \
	fi

$(FUZZ_BUILD)/CMakeCache.txt: | $(TCL_NEEDED)
	$(call configure,$(FUZZ_BUILD),-DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_COMPILER=$(CLANGXX) -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DTCLVIMBRAE_SANITIZE=$(SANITIZE) -DTCLVIMBRAE_FUZZ=ON)

# Tcl 9 (and its Thread package, where it can be had), built once.
$(abspath $(TCL9_HOME))/prefix/bin/tclsh9:
	JOBS=$(JOBS) sh tools/tcl9.sh $(TCL9_HOME)

check-tcl9:
	JOBS=$(JOBS) sh tools/tcl9.sh $(TCL9_HOME)
	$(MAKE) TCL=8 all
	TCLVIMBRAE_TCL8_BUILD=$(abspath build) TCLVIMBRAE_TCLSH8=$$(command -v tclsh8.6 || command -v tclsh) \
	  $(MAKE) TCL=9 test

check-windows check-aarch64:
	JOBS=$(JOBS) bash tools/cross.sh $(@:check-%=%)

# clean keeps the Tcl 9 that check-tcl9 built and the cross-builds' Tcl,
# sysroot and GoogleTest (build-cross/); distclean removes them too.
clean:
	rm -rf build build-bench build-asan build-tsan build-fuzz build-tcl9-asan build-tcl9-tsan build-tcl9-bench build-tcl9-fuzz
	rm -rf build-cross/windows/build build-cross/aarch64/build
	if [ -d build-tcl9 ]; then find build-tcl9 -mindepth 1 -maxdepth 1 ! -name tcl \
	  -exec rm -rf {} +; fi
distclean: clean
	rm -rf build-tcl9 build-cross
