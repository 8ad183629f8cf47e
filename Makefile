# The usual targets of a Tcl extension, over the CMake build in build/.
#   make            build build/libtclvimbrae0.1.so and build/pkgIndex.tcl
#   make test       build and run every test
#   make demo       print the percent-identity table of a real alignment
#   make bench      build with the benchmarks (in build-bench/) and run them
#   make install    install into the first directory of tclsh's tcl_pkgPath,
#                   or with PREFIX=dir into dir/lib/tclvimbrae0.1
#   make check-asan the whole test suite against a build with AddressSanitizer
#                   and UndefinedBehaviorSanitizer (in build-asan/)
#   make check-leaks every command, on valid and invalid input, in a tclsh
#                   under valgrind: no invalid access, no leak
#   make fuzz       the command fuzzer (clang, libFuzzer) for FUZZ_SECONDS
#                   (in build-fuzz/)
#   make check-windows  cross-build for x86-64 Windows and run every test
#                   under wine64 (tools/cross.sh; in build-cross/)
#   make check-aarch64  cross-build for 64-bit ARM Linux and run every test
#                   under qemu-aarch64 (tools/cross.sh; in build-cross/)
BUILD    ?= build
BENCH_BUILD ?= build-bench
TCLSH    ?= tclsh
CMAKE    ?= cmake
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
VERSION  := 0.1
PKGNAME  := tclvimbrae$(VERSION)

ifeq ($(strip $(PREFIX)),)
PKGROOT  := $(shell echo 'puts [lindex $$tcl_pkgPath 0]' | $(TCLSH))
MANDIR   ?= /usr/local/share/man/mann
else
PKGROOT  := $(PREFIX)/lib
MANDIR   ?= $(PREFIX)/share/man/mann
endif
PKGDIR   := $(DESTDIR)$(PKGROOT)/$(PKGNAME)

ASAN_BUILD   ?= build-asan
FUZZ_BUILD   ?= build-fuzz
SANITIZE     ?= address,undefined
FUZZ_SECONDS ?= 60
CLANGXX      ?= clang++
VALGRIND     ?= valgrind

.PHONY: all test demo bench install clean check-asan check-leaks fuzz check-windows check-aarch64

all: $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS)

$(BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: all
	TCLLIBPATH=$(abspath $(BUILD)) $(TCLSH) examples/identity_table.tcl

# Release build with the benchmarks on; the core kernels' benchmark runs if
# it was built, then the end-to-end driver (BENCH_ARGS are handed to it,
# e.g. make bench BENCH_ARGS='-sizes {500 400 3 1000 400 3}').
bench:
	$(CMAKE) -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DTCLVIMBRAE_BENCHMARKS=ON -DTCLVIMBRAE_TESTS=OFF
	$(CMAKE) --build $(BENCH_BUILD) -j $(JOBS)
	if [ -x $(BENCH_BUILD)/bench/kernels_bench ]; then $(BENCH_BUILD)/bench/kernels_bench; fi
	BENCH_ARGS='$(BENCH_ARGS)' $(TCLSH) bench/e2e.tcl -build $(BENCH_BUILD)

install: all
	install -d $(PKGDIR)
	install -m 755 $(BUILD)/lib$(PKGNAME).so $(PKGDIR)/
	install -m 644 $(BUILD)/pkgIndex.tcl $(PKGDIR)/
	install -d $(DESTDIR)$(MANDIR)
	install -m 644 doc/tclvimbrae.n $(DESTDIR)$(MANDIR)/

check-asan: $(ASAN_BUILD)/CMakeCache.txt
	$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DTCLVIMBRAE_SANITIZE=$(SANITIZE)

check-leaks: all
	TCLSH=$(TCLSH) VALGRIND=$(VALGRIND) BUILD=$(abspath $(BUILD)) \
	  sh tests/tools/check-leaks.sh

fuzz: $(FUZZ_BUILD)/CMakeCache.txt
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_commands
	mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/artifacts
	@echo "fuzz: $(FUZZ_SECONDS) s (log: $(FUZZ_BUILD)/fuzz.log)"
	@if $(FUZZ_BUILD)/fuzz/fuzz_commands -max_total_time=$(FUZZ_SECONDS) \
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

$(FUZZ_BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_COMPILER=$(CLANGXX) -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DTCLVIMBRAE_SANITIZE=$(SANITIZE) -DTCLVIMBRAE_FUZZ=ON -DTCLVIMBRAE_TESTS=OFF

check-windows check-aarch64:
	JOBS=$(JOBS) bash tools/cross.sh $(@:check-%=%)

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
