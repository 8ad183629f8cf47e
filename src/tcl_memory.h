// A memory resource over Tcl's allocator, so that all working storage of a
// command call is Tcl's own and shows in Tcl's memory accounting.
#ifndef TCLVIMBRAE_TCL_MEMORY_H
#define TCLVIMBRAE_TCL_MEMORY_H

#include <cstddef>
#include <memory_resource>
#include <new>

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

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TCL_MEMORY_H
