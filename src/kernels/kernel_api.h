// The interface between the counting engine and the pair kernels: plain
// structs of fixed-width integers and pointers, and the kernels' entry
// points. A kernel file, compiled with its own instruction-set flags,
// includes this header and nothing from the standard library beyond
// <cstddef> and <cstdint>, so no inline function built for one instruction
// set can be picked by the linker for code built for another.
//
// The recoded alignment: every well-filled column of the alignment is one
// bit position of
//   - a residue mask per row (bit set: a residue there), and
//   - b bit-planes per row holding a dense code of the residue (the distinct
//     residues numbered 0..D-1, b = ceil(log2 D), 0..8),
// so that for a pair of rows over 64 positions
//   aligned   = popcount(Ma & Mb)
//   identical = popcount(Ma & Mb & ~OR_t(Pa_t ^ Pb_t)).
#ifndef TCLVIMBRAE_KERNELS_KERNEL_API_H
#define TCLVIMBRAE_KERNELS_KERNEL_API_H

#include <cstddef>
#include <cstdint>

namespace tclvimbrae {

// What one pass over a pair of sequences yields: the number of aligned
// positions (a residue in both) and, among them, the identical ones.
// `identical` is the pair's identity count: the positions where both hold
// the same residue.
struct PairCounts {
  std::uint32_t identical = 0;
  std::uint32_t aligned = 0;
  friend bool operator==(const PairCounts&, const PairCounts&) = default;
};

// The gap byte, the only one: every other byte is a residue.
inline constexpr unsigned char kGap = '.';

namespace kernels {

// Positions per block of the recoded rows.
inline constexpr std::size_t kBlockBits = 256;

// Recoded rows. Row j starts at words + j * row_words and holds `blocks`
// blocks; block g is (planes + 1) groups of four words: the residue mask
// of positions 256g..256g+255, then plane 0, plane 1, ... of the same
// positions. Bits past the last position are 0. Row j has residues only in
// blocks lo[j]..hi[j]-1 (lo == hi for a row without one). The words are
// 32-byte aligned and row_words is a multiple of 4.
struct PlaneRows {
  const std::uint64_t* words = nullptr;
  std::size_t row_words = 0;
  std::size_t blocks = 0;
  unsigned planes = 0;  // 0..8
  const std::uint32_t* lo = nullptr;
  const std::uint32_t* hi = nullptr;
};

// Counts row a against rows b0..b1-1, writing the counts of (a, b) into
// out[b - b0].
using RowKernel = void (*)(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
                           PairCounts* out);

// Counts one pair of raw byte rows over len positions, byte by byte (no
// recoding): the kernel for alignments of few, long rows.
using BytesKernel = PairCounts (*)(const unsigned char* a, const unsigned char* b,
                                   std::size_t len) noexcept;

// The entry points, one file per instruction set. Only the portable ones
// exist on every target; the others are built for their architecture and
// called only where the CPU reports what they need.
void ScalarRows(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
                PairCounts* out) noexcept;
PairCounts ScalarBytes(const unsigned char* a, const unsigned char* b, std::size_t len) noexcept;
#if defined(__x86_64__) || defined(_M_X64)
void PopcntRows(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
                PairCounts* out) noexcept;
void Sse2Rows(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
              PairCounts* out) noexcept;
PairCounts Sse2Bytes(const unsigned char* a, const unsigned char* b, std::size_t len) noexcept;
void Avx2Rows(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
              PairCounts* out) noexcept;
PairCounts Avx2Bytes(const unsigned char* a, const unsigned char* b, std::size_t len) noexcept;
void Avx512Rows(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
                PairCounts* out) noexcept;
PairCounts Avx512Bytes(const unsigned char* a, const unsigned char* b, std::size_t len) noexcept;
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
void NeonRows(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
              PairCounts* out) noexcept;
#endif

}  // namespace kernels
}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_KERNELS_KERNEL_API_H
