// Pair-counting kernels over recoded rows.
//
// CountAllPairs does not compare bytes. It first recodes the alignment: the
// columns that can never count for a pair (fewer than two residues) are
// dropped, the columns with few residues are counted pair by pair straight
// from their residues, and the remaining, well-filled columns are recoded,
// one bit per position, into
//   - a residue mask per row (bit set: a residue there), and
//   - b bit-planes per row holding a dense code of the residue (the distinct
//     residues of the alignment numbered 0..D-1, b = ceil(log2 D), 0..8),
// so that for a pair of rows over 64 positions
//   aligned   = popcount(Ma & Mb)
//   identical = popcount(Ma & Mb & ~OR_t(Pa_t ^ Pb_t)).
// The kernels below evaluate that formula over a row against a run of rows,
// 256 positions (one block of four 64-bit words) at a time. Several
// implementations exist, one per instruction set; the fastest one the CPU
// offers is picked once, at first use.
#ifndef TCLVIMBRAE_PAIRKERNELS_H
#define TCLVIMBRAE_PAIRKERNELS_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "alignment.h"

namespace tclvimbrae {

// The implementations of the recoded pair kernel.
enum class Kernel {
  kScalar,  // portable C++, 64 positions per step
  kPopcnt,  // the same, with the x86 popcnt instruction
  kSse2,    // 128 positions per step, SWAR bit counts
  kAvx2,    // 256 positions per step, nibble-table bit counts
  kNeon,    // 64-bit ARM: 128 positions per step, vcnt bit counts
};

// Every kernel this build and this CPU can run, the portable one first and
// the preferred one last.
std::span<const Kernel> AvailableKernels() noexcept;

// The kernel CountAllPairs uses: the last of AvailableKernels().
Kernel BestKernel() noexcept;

// A short lower-case name of a kernel ("scalar", "popcnt", "sse2", "avx2",
// "neon").
const char* KernelName(Kernel kernel) noexcept;

// The same as CountAllPairs, with a chosen kernel (one of AvailableKernels()).
void CountAllPairs(const AlignedRows& rows, PairTriangle& out,
                   std::pmr::memory_resource* mr, Kernel kernel);

// Byte-by-byte counting of one pair with AVX2 compares, 32 positions per
// step: no recoding. Present when AvailableKernels() includes kAvx2; a
// baseline for the recoded kernels, and exact like them.
PairCounts CountPairBytesAvx2(const unsigned char* a, const unsigned char* b,
                              std::size_t len) noexcept;

namespace detail {

using kernels::PlaneRows;
using kernels::RowKernel;

RowKernel ScalarRowKernel() noexcept;
// Built on x86 only (the build defines TCLVIMBRAE_X86_KERNELS there).
#if defined(TCLVIMBRAE_X86_KERNELS)
RowKernel PopcntRowKernel() noexcept;
RowKernel Sse2RowKernel() noexcept;
RowKernel Avx2RowKernel() noexcept;
PairCounts Avx2CountPairBytes(const unsigned char* a, const unsigned char* b,
                              std::size_t len) noexcept;
#endif

}  // namespace detail

// Built on 64-bit ARM only (the build defines TCLVIMBRAE_NEON_KERNEL there).
#if defined(TCLVIMBRAE_NEON_KERNEL)
namespace kernels {
void NeonRows(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
              PairCounts* out) noexcept;
}  // namespace kernels
#endif
}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_PAIRKERNELS_H
