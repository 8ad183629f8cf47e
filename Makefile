# The usual targets of a Tcl extension, over the CMake build in build/.
#   make            build build/libtclvimbrae0.1.so and build/pkgIndex.tcl
#   make test       build and run every test
#   make demo       print the percent-identity table of a real alignment
#   make bench      build with the benchmarks (in build-bench/) and run them
#   make install    install into the first directory of tclsh's tcl_pkgPath,
#                   or with PREFIX=dir into dir/lib/tclvimbrae0.1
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

.PHONY: all test demo bench install clean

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

clean:
	rm -rf $(BUILD) $(BENCH_BUILD)
