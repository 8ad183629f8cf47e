// A call's working storage from Tcl's allocator (aligned by over-allocating;
// from the C++ runtime in a checking build), the probe for a result's room,
// and the page advice for large arrays.
#include "tcl/memory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "tcl/releases.h"

namespace tclvimbrae {
namespace {

// Tcl's allocator aligns to at least this; larger alignments are obtained by
// over-allocating and keeping the block's own address just below the
// aligned pointer.
constexpr std::size_t kTclAlignment = 8;

}  // namespace

BlockTooLarge::BlockTooLarge(std::size_t bytes) noexcept : bytes_(bytes) {
  std::snprintf(message_, sizeof message_,
                "not enough memory for an alignment of this size: it needs a single "
                "block of %zu bytes, more than the %zu that Tcl %d's allocator gives at once",
                bytes, kMaxTclBlock, TCL_MAJOR_VERSION);
}

void* TclMemoryResource::do_allocate(std::size_t bytes, std::size_t alignment) {
  const std::size_t extra = alignment > kTclAlignment ? alignment + sizeof(void*) : 0;
  if (bytes > kMaxTclBlock - extra) throw BlockTooLarge(bytes);
#ifdef TCLVIMBRAE_SYSTEM_ALLOCATOR
  // A checking build takes each block, at its exact size and alignment,
  // from the C++ runtime, so that a memory checker sees every block on its
  // own (Tcl's allocator carves small blocks out of larger ones). The limit
  // above stays the same.
  void* p = ::operator new (bytes == 0 ? 1 : bytes, std::align_val_t{alignment}, std::nothrow);
  if (p == nullptr) throw std::bad_alloc();
  return p;
#else
  // The size fits the size type of Tcl's allocator (checked above).
  const auto size = static_cast<TclAllocSize>(bytes + extra);
  char* block = static_cast<char*>(Tcl_AttemptAlloc(size == 0 ? 1 : size));
  if (block == nullptr) throw std::bad_alloc();
  if (extra == 0) return block;
  auto addr = reinterpret_cast<std::uintptr_t>(block) + sizeof(void*);
  addr = (addr + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
  char* aligned = reinterpret_cast<char*>(addr);
  std::memcpy(aligned - sizeof(void*), &block, sizeof(void*));
  return aligned;
#endif
}

void TclMemoryResource::do_deallocate(void* p, std::size_t /*bytes*/, std::size_t alignment) {
#ifdef TCLVIMBRAE_SYSTEM_ALLOCATOR
  ::operator delete (p, std::align_val_t{alignment});
#else
  char* block = static_cast<char*>(p);
  if (alignment > kTclAlignment) {
    std::memcpy(&block, static_cast<char*>(p) - sizeof(void*), sizeof(void*));
  }
  Tcl_Free(block);
#endif
}

bool HaveRoom(std::size_t bytes) noexcept {
  void* room = bytes == SIZE_MAX ? nullptr : std::malloc(bytes);
  if (room == nullptr) return false;
  std::free(room);
  return true;
}

namespace {

// Gives the whole pages of `page` bytes (a power of two) that lie in
// [p, p + bytes) the advice `advice`.
[[maybe_unused]] void AdviseWholePages(void* p, std::size_t bytes, std::uintptr_t page,
                                       int advice) noexcept {
#if defined(__linux__)
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t last = (start + bytes) & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, advice);
#else
  (void)p, (void)bytes, (void)page, (void)advice;
#endif
}

}  // namespace

void AdviseLargePages(void* p, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  AdviseWholePages(p, bytes, std::uintptr_t{2} << 20, MADV_HUGEPAGE);
#else
  (void)p, (void)bytes;
#endif
}

void PopulatePages(void* p, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  AdviseWholePages(p, bytes, 4096, MADV_POPULATE_WRITE);
#else
  (void)p, (void)bytes;
#endif
}

}  // namespace tclvimbrae
