// The size limits: the arithmetic of the core's 32-bit counts and of the
// longest result, for the list limits of Tcl 8 and Tcl 9 alike, and the list
// limit of the Tcl this build is for, as its headers give it.
#include "core/common/size_limits.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "core/trees/nj_rows.h"
#include "tcl/releases.h"

namespace tclvimbrae {
namespace {

// The list limits of Tcl 8 (a block sized by an unsigned int) and of Tcl 9
// on 64 bits (a block sized by a 64-bit Tcl_Size, with a 40-byte header).
constexpr std::size_t kTcl8List = 536870909;
constexpr std::uint64_t kTcl9List = (UINT64_C(0x7fffffffffffffff) - 40) / 8;

TEST(Limits, PositionsFitThe32BitCounts) {
  EXPECT_TRUE(FitsPositions(0));
  EXPECT_TRUE(FitsPositions(1));
  EXPECT_TRUE(FitsPositions(UINT32_MAX));
  if constexpr (sizeof(std::size_t) > 4) {
    EXPECT_FALSE(FitsPositions(std::size_t{UINT32_MAX} + 1));
    EXPECT_FALSE(FitsPositions(std::size_t{1} << 40));
    EXPECT_FALSE(FitsPositions(SIZE_MAX));
  }
}

TEST(Limits, JoinedLeavesAreThoseWhoseNodesARowEntryNumbers) {
  // A joining of n leaves numbers 2 n - 2 nodes.
  EXPECT_NO_THROW(RowEntryCode(2 * kMaxJoinedLeaves - 2));
  EXPECT_THROW(RowEntryCode(2 * (kMaxJoinedLeaves + 1) - 2), std::length_error);
}

TEST(Limits, SquareResults) {
  struct Case {
    std::uint64_t n;
    std::uint64_t most;
    bool fits;
  };
  const Case cases[] = {
      {0, 0, true},
      {1, 0, false},
      {1, 1, true},
      {2, 3, false},
      {2, 4, true},
      {23170, kTcl8List, true},   // 536,848,900 elements
      {23171, kTcl8List, false},  // 536,895,241
      {30000, kTcl8List, false},
      {23171, kTcl9List, true},  // past Tcl 8's limit, within Tcl 9's
      {UINT64_C(1) << 29, kTcl9List, true},
      {(UINT64_C(1) << 30) - 1, kTcl9List, true},  // 2^60 - 2^31 + 1
      {UINT64_C(1) << 30, kTcl9List, false},       // 2^60
      {UINT64_C(0xffffffffffffffff), UINT64_C(0xffffffffffffffff), false},
      {UINT64_C(0xffffffff), UINT64_C(0xffffffffffffffff), true},
      {UINT64_C(0x100000000), UINT64_C(0xffffffffffffffff), false},  // n*n wraps to 0
  };
  for (const auto& c : cases) {
    if (c.n > SIZE_MAX || c.most > SIZE_MAX) continue;
    EXPECT_EQ(FitsSquare(static_cast<std::size_t>(c.n), static_cast<std::size_t>(c.most)), c.fits)
        << c.n << " x " << c.n << " in " << c.most;
  }
}

TEST(Limits, ListLimitOfThisTcl) {
#if TCL_MAJOR_VERSION < 9
  EXPECT_EQ(kMaxListLength, kTcl8List);
  EXPECT_EQ(kMaxTclBlock, std::size_t{UINT32_MAX});
#else
  if constexpr (sizeof(void*) == 8) {
    EXPECT_EQ(kMaxListLength, kTcl9List);
  } else {
    EXPECT_EQ(kMaxListLength, (std::size_t{INT32_MAX} - 20) / 4);
  }
  EXPECT_EQ(kMaxTclBlock, SIZE_MAX);
#endif
  EXPECT_FALSE(FitsSquare(kMaxListLength, kMaxListLength));
}

}  // namespace
}  // namespace tclvimbrae
