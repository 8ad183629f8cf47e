// The kernels' table resolved against the CPU once: which of this build's
// kernels the processor can run, the best of them, a kernel by its name,
// and a thread's own choice of one.
#include "kernels/kernel_table.h"

#include <array>
#include <cstddef>

namespace tclvimbrae {
namespace {

bool Always() noexcept { return true; }

#if defined(TCLVIMBRAE_X86_KERNELS)
bool HasPopcnt() noexcept { return __builtin_cpu_supports("popcnt"); }
bool HasSse2() noexcept { return __builtin_cpu_supports("sse2"); }
bool HasAvx2() noexcept { return __builtin_cpu_supports("avx2"); }
// One missing feature drops the row: a CPU with avx512f but no avx512vpopcntdq gets avx2 at best.
bool HasAvx512() noexcept {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vpopcntdq") &&
         __builtin_cpu_supports("popcnt");
}
#endif

// Portable first, preferred last.
constexpr KernelInfo kTable[] = {
    {Kernel::kScalar, "scalar", &Always, &kernels::ScalarRows, &kernels::ScalarBytes, 9.0, 40.0},
#if defined(TCLVIMBRAE_X86_KERNELS)
    {Kernel::kPopcnt, "popcnt", &HasPopcnt, &kernels::PopcntRows, &kernels::ScalarBytes, 3.0, 40.0},
    {Kernel::kSse2, "sse2", &HasSse2, &kernels::Sse2Rows, &kernels::Sse2Bytes, 3.0, 6.0},
    {Kernel::kAvx2, "avx2", &HasAvx2, &kernels::Avx2Rows, &kernels::Avx2Bytes, 2.0, 3.0},
    {Kernel::kAvx512, "avx512", &HasAvx512, &kernels::Avx512Rows, &kernels::Avx512Bytes, 1.0, 1.5},
#endif
#if defined(TCLVIMBRAE_NEON_KERNEL)
    {Kernel::kNeon, "neon", &Always, &kernels::NeonRows, &kernels::ScalarBytes, 3.0, 40.0},
#endif
};
constexpr std::size_t kTableSize = std::size(kTable);

// Only the first count entries are meaningful; the rest are zero, which reads as kScalar.
struct Resolved {
  std::array<Kernel, kTableSize> available{};
  std::size_t count = 0;
};

Resolved Resolve() noexcept {
#if defined(TCLVIMBRAE_X86_KERNELS)
  __builtin_cpu_init();
#endif
  Resolved r;
  for (const KernelInfo& k : kTable)
    if (k.supported()) r.available[r.count++] = k.id;
  return r;
}

const Resolved& Kernels() noexcept {
  // Concurrent first callers wait for one initialization. The object lives until program exit, so
  // spans into it stay valid on every thread.
  static const Resolved resolved = Resolve();
  return resolved;
}

// Searches every compiled row, including those this CPU cannot run, so a caller that will run the
// kernel must check availability first.
const KernelInfo* Find(Kernel kernel) noexcept {
  for (const KernelInfo& k : kTable)
    if (k.id == kernel) return &k;
  return nullptr;
}

}  // namespace

std::span<const Kernel> AvailableKernels() noexcept {
  const Resolved& r = Kernels();
  return {r.available.data(), r.count};
}

// back() needs a non-empty list, which the scalar row guarantees because its probe is Always.
Kernel BestKernel() noexcept { return AvailableKernels().back(); }

namespace {
// The calling thread's choice; empty until it makes one.
thread_local std::optional<Kernel> t_selected;
}  // namespace

Kernel ThreadKernel() noexcept { return t_selected.value_or(BestKernel()); }

bool SelectThreadKernel(Kernel kernel) noexcept {
  for (const Kernel k : AvailableKernels()) {
    if (k == kernel) {
      t_selected = kernel;
      return true;
    }
  }
  return false;
}

const KernelInfo& InfoOf(Kernel kernel) noexcept {
  // A kernel that this build lacks, or that this CPU cannot run, is never
  // handed out: its instructions would be illegal here.
  for (const Kernel k : AvailableKernels())
    if (k == kernel) return *Find(k);
  return kTable[0];
}

const char* KernelName(Kernel kernel) noexcept {
  const KernelInfo* k = Find(kernel);
  return k != nullptr ? k->name : "?";
}

std::optional<Kernel> KernelNamed(std::string_view name) noexcept {
  // The match is exact and case-sensitive. A compiled kernel that this CPU cannot run gives
  // nullopt, though KernelName still names it.
  for (const Kernel kernel : AvailableKernels())
    if (name == InfoOf(kernel).name) return kernel;
  return std::nullopt;
}

}  // namespace tclvimbrae
