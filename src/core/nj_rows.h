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
// distance as a float rounded down, cut to its top 32 - node bits bits
// (the 8 exponent bits and what is left of the mantissa: 9 bits of it for
// 20,000 nodes, a relative error under 0.2%). The bound never exceeds the
// distance and grows with it, which is all the search needs of it.
class RowEntryCode {
 public:
  // nodes: one more than the largest node number to be packed (at most
  // 2^23, beyond which no bound bits would be left: std::length_error).
  explicit RowEntryCode(std::size_t nodes) {
    node_bits_ = 1;
    while (node_bits_ < 32 && (std::size_t{1} << node_bits_) < nodes) ++node_bits_;
    if (node_bits_ > 23) throw std::length_error("too many nodes for a row entry");
    node_mask_ = (std::uint32_t{1} << node_bits_) - 1;
    // The float's 31 bits (the sign is 0) cut to 32 - node_bits_.
    drop_ = node_bits_ - 1;
  }

  // The entry of a pair at distance d >= 0 (finite) from the row's node.
  std::uint32_t Make(double d, std::uint32_t node) const noexcept {
    return (BoundBits(d) >> drop_) << node_bits_ | node;
  }
  std::uint32_t Node(std::uint32_t entry) const noexcept { return entry & node_mask_; }
  // A lower bound of the entry's distance.
  double Bound(std::uint32_t entry) const noexcept {
    return static_cast<double>(std::bit_cast<float>((entry >> node_bits_) << drop_));
  }

 private:
  // The bits of the largest float at most d.
  static std::uint32_t BoundBits(double d) noexcept {
    if (!(d > 0.0)) return 0;
    float f = d >= static_cast<double>(std::numeric_limits<float>::max())
                  ? std::numeric_limits<float>::max()
                  : static_cast<float>(d);
    if (static_cast<double>(f) > d) f = std::nextafter(f, 0.0f);
    return std::bit_cast<std::uint32_t>(f);
  }

  unsigned node_bits_;
  unsigned drop_;
  std::uint32_t node_mask_;
};

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_NJ_ROWS_H
