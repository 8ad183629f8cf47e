// The pair kernels this build has, in one table: for each, its name, the
// CPU features it needs, its entry points and what a step of it costs. The
// table is resolved against the CPU once, at first use; the engine and
// the tests pick kernels from it.
#ifndef TCLVIMBRAE_KERNEL_TABLE_H
#define TCLVIMBRAE_KERNEL_TABLE_H

#include <optional>
#include <span>
#include <string_view>

#include "kernels/kernel_api.h"

namespace tclvimbrae {

enum class Kernel {
  kScalar,  // portable C++, 64 positions per step
  kPopcnt,  // the same, with the x86 popcnt instruction
  kSse2,    // 128 positions per step, SWAR bit counts
  kAvx2,    // 256 positions per step, nibble-table bit counts
  kAvx512,  // 256 positions per step, vpopcntq (AVX-512 F, BW, VL, VPOPCNTDQ)
  kNeon,    // AArch64 Advanced SIMD
};

struct KernelInfo {
  Kernel id;
  const char* name;              // short, lower case: "scalar", "avx2", ...
  bool (*supported)() noexcept;  // whether this CPU can run it
  kernels::RowKernel rows;       // the recoded kernel
  kernels::BytesKernel bytes;    // the byte compare of raw rows
  // What one pair costs for 256 positions, in updates of a pair's cell by
  // hand (the unit of the counting plan), as bench/kernels_bench measures:
  double block_cost;  // one block step of the recoded kernel
  double byte_cost;   // the byte compare of 256 positions
};

// Every kernel this build and this CPU can run, the portable one first and
// the preferred one last.
std::span<const Kernel> AvailableKernels() noexcept;

// The preferred kernel: the last available.
Kernel BestKernel() noexcept;

// The kernel the engine uses on the calling thread unless told otherwise
// (CountOptions.kernel): the one SelectThreadKernel chose on this thread,
// or BestKernel().
Kernel ThreadKernel() noexcept;

// Makes `kernel` the calling thread's kernel, if it is one of
// AvailableKernels(); returns whether it is (an unavailable kernel leaves
// the selection as it was).
bool SelectThreadKernel(Kernel kernel) noexcept;

// The table's row of an available kernel (one of AvailableKernels()); for
// any other, that of the portable kernel, which every CPU runs.
const KernelInfo& InfoOf(Kernel kernel) noexcept;

// The kernel's name, or "?" for one this build does not have.
const char* KernelName(Kernel kernel) noexcept;

// The available kernel of that name, if any.
std::optional<Kernel> KernelNamed(std::string_view name) noexcept;

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_KERNEL_TABLE_H
