// The memory of a command call: a memory resource over Tcl's allocator, so
// that all working storage is Tcl's own and shows in Tcl's memory
// accounting, and the probe that asks, before a large result's objects are
// made, whether the memory for them is there (Tcl panics when an object
// cannot be had).
#ifndef TCLVIMBRAE_TCL_MEMORY_H
#define TCLVIMBRAE_TCL_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <new>

#include "tcl/releases.h"

namespace tclvimbrae {

// A block larger than Tcl's allocator can give at once (Tcl 8 takes the size
// as an unsigned int), whatever the machine's memory: a std::bad_alloc whose
// what() says so, with the size.
class BlockTooLarge final : public std::bad_alloc {
 public:
  explicit BlockTooLarge(std::size_t bytes) noexcept;
  const char* what() const noexcept override { return message_; }
  std::size_t bytes() const noexcept { return bytes_; }

 private:
  std::size_t bytes_;
  char message_[224];
};

// Allocates with Tcl_AttemptAlloc and throws std::bad_alloc when Tcl has no
// memory to give (BlockTooLarge when the size does not fit Tcl's allocator),
// so that a call too large for the machine becomes a Tcl error instead of a
// panic.
class TclMemoryResource final : public std::pmr::memory_resource {
 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

// --- The memory probe -------------------------------------------------------

// Objects and lists that could take less than this in all are not worth
// asking about.
inline constexpr std::size_t kRoomToProbe = std::size_t{64} << 20;
inline constexpr std::size_t kObjectBytes = sizeof(Tcl_Obj);

// A small block of Tcl's allocator, with its header, rounded to a power of
// two.
constexpr std::size_t SmallBlockBytes(std::size_t bytes) noexcept {
  std::size_t block = 16;
  while (block < bytes + 16) block *= 2;
  return block;
}

// Bytes, saturating: no product or sum of sizes here can wrap around.
constexpr std::size_t Times(std::size_t a, std::size_t b) noexcept {
  return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b;
}
constexpr std::size_t Plus(std::size_t a, std::size_t b) noexcept {
  return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}

// Whether `bytes` can be had from the C allocator just now.
bool HaveRoom(std::size_t bytes) noexcept;

// Asks the operating system to back the whole pages of [p, p + bytes),
// memory not touched yet, with large pages where it has them (Linux's
// transparent huge pages): a result's element array then takes a fraction
// of the page faults and of the address translations as it is filled and
// read back. Only a hint, and nothing where there is no such thing.
void AdviseLargePages(void* p, std::size_t bytes) noexcept;

// Asks the operating system to give the whole pages of [p, p + bytes) their
// memory now (Linux 5.14 and later), rather than a page at a time as they
// are first written: a result's element array is then claimed in one go at
// the start of the call, while the memory the previous result freed is
// still at hand (a virtual machine hands freed memory back to its host
// within a second or two, and taking it back costs several times more
// than reusing it). Only a hint, and nothing where there is no such thing.
void PopulatePages(void* p, std::size_t bytes) noexcept;

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TCL_MEMORY_H
