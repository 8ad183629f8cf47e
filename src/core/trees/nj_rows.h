// The entries of neighbour joining's sorted rows, packed in 32 bits: a
// lower bound of the distance in the high bits, the other node in the low
// bits, so that entries sort as integers by (bound, node).
#ifndef TCLVIMBRAE_CORE_NJ_ROWS_H
#define TCLVIMBRAE_CORE_NJ_ROWS_H

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace tclvimbrae {

// Packs (distance, node) for nodes below a given count. The bound is the
// distance as a float rounded down, its bits made an unsigned key that
// grows with the value (a distance can be negative: the joining of a matrix
// that is not a tree metric makes such), cut to its top 32 - node bits bits
// (the sign, the 8 exponent bits and what is left of the mantissa: 8 bits
// of it for 20,000 nodes, a relative error under 0.4%). The bound never
// exceeds the distance and grows with it, which is all the search needs.
class RowEntryCode {
 public:
  // nodes: one more than the largest node number to be packed (at most
  // 2^23, beyond which the cut would reach the exponent: std::length_error).
  explicit RowEntryCode(std::size_t nodes) {
    node_bits_ = 1;
    while (node_bits_ < 32 && (std::size_t{1} << node_bits_) < nodes) ++node_bits_;
    if (node_bits_ > 23) throw std::length_error("too many nodes for a row entry");
    node_mask_ = (std::uint32_t{1} << node_bits_) - 1;
  }

  // The entry of a pair at (finite) distance d from the row's node.
  std::uint32_t Make(double d, std::uint32_t node) const noexcept {
    return (Key(d) & ~node_mask_) | node;
  }
  std::uint32_t Node(std::uint32_t entry) const noexcept { return entry & node_mask_; }
  // A lower bound of the entry's distance.
  double Bound(std::uint32_t entry) const noexcept {
    const std::uint32_t key = entry & ~node_mask_;
    if (key < kLeastKey) return -std::numeric_limits<double>::infinity();
    const std::uint32_t bits = key & kSign ? key ^ kSign : ~key;
    return static_cast<double>(std::bit_cast<float>(bits));
  }

 private:
  static constexpr std::uint32_t kSign = 0x80000000u;
  // The key of -FLT_MAX; any key cut below it stands for -inf.
  static constexpr std::uint32_t kLeastKey = 0x00800000u;

  // The key of the largest float at most d: the bits with the sign flipped
  // for positive values, all bits flipped for negative ones.
  static std::uint32_t Key(double d) noexcept {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (d < -kMax) return 0;
    float f = d >= kMax ? std::numeric_limits<float>::max() : static_cast<float>(d);
    if (static_cast<double>(f) > d) f = std::nextafter(f, -std::numeric_limits<float>::max());
    if (f == 0.0f) f = 0.0f;  // -0 as +0 (d is then 0 or above)
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    return bits & kSign ? ~bits : bits ^ kSign;
  }

  unsigned node_bits_;
  std::uint32_t node_mask_;
};

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_NJ_ROWS_H
