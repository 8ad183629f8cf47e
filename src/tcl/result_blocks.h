// How a result is built from the counting engine's blocks of rows: the
// block loop every result builder runs (ResultRows), which makes the result
// list, appends the rows a chunk at a time, and stops for want of memory or
// on cancellation.
//
// The list. The result list is made at its full N x N size (its element
// array has room for every cell, with none in it yet), so appending the
// rows never reallocates; rows are built a chunk of rows at a time into a
// small buffer and appended.
//
// Memory. Tcl takes the memory for its objects and lists from an allocator
// that panics (and takes the host down) when it has none to give. Before
// the list of a large result is made, and before the objects of each chunk
// of its rows, the most memory they can take is asked of the C allocator,
// which Tcl's own draws on, and given back at once; when it cannot be had,
// the builder stops, lets go of everything made so far and reports
// kNoMemory. Working storage comes from the call's memory resource, before
// any Tcl object is made.
//
// Cancellation. Between chunks, and whenever the counting engine asks
// between its own units of work, a builder runs the asynchronous handlers
// Tcl has pending (as Tcl does between the commands of a script: a
// cancellation from another thread arrives through one) and asks
// Tcl_Canceled whether the evaluation was cancelled; if so it stops, with
// Tcl's own error in the interpreter's result.
#ifndef TCLVIMBRAE_TCL_RESULT_BLOCKS_H
#define TCLVIMBRAE_TCL_RESULT_BLOCKS_H

#include <algorithm>
#include <cstdint>
#include <memory_resource>
#include <new>
#include <vector>

#include "core/counting/counting.h"
#include "tcl/memory.h"
#include "tcl/releases.h"
#include "tcl/results.h"

namespace tclvimbrae::results {

// A PairSink that builds the n x n cells of a result row by row from each
// block of counts, a chunk of rows at a time, into the result list. The
// kinds of result fill the chunks (Fill); the loop, the list and the
// stopping are here.
class ResultRows : public PairSink {
 public:
  // chunk_cells: about how many cells a chunk of rows holds.
  ResultRows(Tcl_Interp* interp, std::size_t n, std::pmr::memory_resource* mr,
             std::size_t chunk_cells = kChunkCells)
      : interp_(interp), n_(n), rows_(ChunkRows(n, chunk_cells)), chunk_(mr) {}
  ResultRows(const ResultRows&) = delete;
  ResultRows& operator=(const ResultRows&) = delete;

  // The rows of each block. The first block first prepares the working
  // storage (when the residue counts are known) and makes the list.
  bool Take(const PairRowBlock& block) final {
    if (status_ != Status::kRunning) return false;
    if (list_ == nullptr && !Open()) return false;
    return Rows(block);
  }

  bool KeepGoing() noexcept final {
    if (status_ != Status::kRunning) return false;
    return EvaluationGoesOn(interp_) || Stop(Status::kStopped);
  }

  // Once the counting has ended (`counted`: every block was taken), sets
  // the result or reports why there is none.
  ResultStatus Finish(bool counted) noexcept {
    if (counted && status_ == Status::kRunning && list_ != nullptr && Complete() &&
        length_ == Times(n_, n_)) {
      Tcl_SetObjResult(interp_, list_);
      Release();
      return ResultStatus::kSet;
    }
    Release();
    return status_ == Status::kStopped ? ResultStatus::kStopped : ResultStatus::kNoMemory;
  }

 protected:
  static constexpr std::size_t kChunkCells = std::size_t{1} << 17;  // 1 MiB of pointers

  ~ResultRows() { Release(); }

  // Takes the working storage the result needs, now that the residue
  // counts are known (may throw std::bad_alloc; makes no Tcl object), and
  // says how much memory the objects of one cell and the fixed objects of
  // the whole result can take at most.
  virtual void Prepare(std::size_t& cell_bytes, std::size_t& fixed_bytes) = 0;
  // Makes the objects every row may use, once the room is known to be there.
  virtual void MakeFixed() noexcept = 0;
  // Fills out[(a - a0) * n + b] with cell (a, b) for rows a0..a1-1 of
  // block. done holds rows 0..a0-1 of the result.
  virtual void Fill(const PairRowBlock& block, std::size_t a0, std::size_t a1, Tcl_Obj** out,
                    Tcl_Obj* const* done) noexcept {
    (void)block, (void)a0, (void)a1, (void)out, (void)done;
  }
  // Takes a block of counts: by default builds its rows a chunk at a time
  // (Fill) and appends them. False stops the counting.
  virtual bool Rows(const PairRowBlock& block) noexcept {
    for (std::size_t a0 = block.first; a0 < block.last;) {
      const std::size_t a1 = std::min(block.last, a0 + rows_);
      if (!KeepGoing() || !Room()) return false;
      Fill(block, a0, a1, chunk_.data(), Elements());
      if (!AppendChunk((a1 - a0) * n_)) return false;
      a0 = a1;
    }
    return true;
  }
  // Builds what is left of the result once every block was taken (for a
  // kind whose rows are built after the counting); false when it stopped.
  virtual bool Complete() noexcept { return true; }

  // Whether the objects of another chunk of rows may be made: false (and
  // the builder stops) when Tcl could not have the memory for them.
  bool Room() noexcept { return Room(chunk_room_); }
  // The same for objects of `bytes` in all.
  bool Room(std::size_t bytes) noexcept {
    return !probe_ || HaveRoom(bytes) || Stop(Status::kNoMemory);
  }
  // Appends the first `count` objects of the chunk buffer to the list;
  // false (and the builder stops) when Tcl could not.
  // (With let_go false, objects that nothing else holds are left as they
  // are when it could not.)
  bool AppendChunk(std::size_t count, bool let_go = true) noexcept {
    return Append(chunk_.data(), count, let_go) || Stop(Status::kNoMemory);
  }

  // Stops the builder for want of memory; false.
  bool OutOfMemory() noexcept { return Stop(Status::kNoMemory); }

  std::size_t n() const noexcept { return n_; }
  std::size_t chunk_rows() const noexcept { return rows_; }
  Tcl_Obj** chunk() noexcept { return chunk_.data(); }

 private:
  enum class Status { kRunning, kNoMemory, kStopped };
  // Rows per chunk, so that a chunk holds about chunk_cells cells.
  static std::size_t ChunkRows(std::size_t n, std::size_t chunk_cells) noexcept {
    const std::size_t rows = n == 0 ? 1 : chunk_cells / n;
    return rows == 0 ? 1 : (rows > n ? n : rows);
  }

  bool Stop(Status status) noexcept {
    status_ = status;
    return false;
  }

  // Prepares, asks for the room and makes the list at its full size.
  bool Open() noexcept {
    std::size_t cell_bytes = 0;
    std::size_t fixed_bytes = 0;
    try {
      chunk_.resize(rows_ * n_);
      Prepare(cell_bytes, fixed_bytes);
    } catch (const std::bad_alloc&) {
      return Stop(Status::kNoMemory);
    }
    const std::size_t cells = Times(n_, n_);
    const std::size_t list_bytes = ListBlockBytes(cells);
    chunk_room_ = Times(Times(rows_, n_), cell_bytes);
    probe_ = Plus(Plus(list_bytes, fixed_bytes), Times(cells, cell_bytes)) >= kRoomToProbe;
    if (probe_ && !HaveRoom(Plus(list_bytes, fixed_bytes))) return Stop(Status::kNoMemory);
    list_ = PresizedLists() ? Tcl_NewListObj(static_cast<Tcl_Size>(cells), nullptr)
                            : Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list_);
    if (PresizedLists()) {
      Tcl_Obj** elems = nullptr;
      Tcl_Size count = 0;
      Tcl_ListObjGetElements(nullptr, list_, &count, &elems);
      const std::size_t bytes = Times(cells, sizeof(Tcl_Obj*));
      AdviseLargePages(elems, bytes);
      // (A smaller array is better left to fill as it goes: claimed in
      // one go it would push the counting's own data out of the caches.)
      if (bytes >= kRoomToProbe) PopulatePages(elems, bytes);
    }
    MakeFixed();
    return true;
  }

  // The elements appended so far (valid until the next Append).
  Tcl_Obj* const* Elements() const noexcept {
    Tcl_Size count = 0;
    Tcl_Obj** elems = nullptr;
    Tcl_ListObjGetElements(nullptr, list_, &count, &elems);
    return elems;
  }

  // Appends objs[0..count) into the room the list has. False when Tcl
  // could not (it would have to grow the list); then every object of objs
  // that nothing else holds has been freed.
  // (With let_go false the objects are left as they are.)
  bool Append(Tcl_Obj* const* objs, std::size_t count, bool let_go = true) noexcept {
    if (Tcl_ListObjReplace(nullptr, list_, static_cast<Tcl_Size>(length_), 0,
                           static_cast<Tcl_Size>(count), objs) == TCL_OK) {
      length_ += count;
      return true;
    }
    if (!let_go) return false;
    // All references first, then all releases: an object may stand in
    // several cells.
    for (std::size_t i = 0; i < count; ++i) Tcl_IncrRefCount(objs[i]);
    for (std::size_t i = 0; i < count; ++i) Tcl_DecrRefCount(objs[i]);
    return false;
  }

  void Release() noexcept {
    if (list_ != nullptr) Tcl_DecrRefCount(list_);
    list_ = nullptr;
  }

  Tcl_Interp* interp_;
  std::size_t n_;
  std::size_t rows_;
  std::pmr::vector<Tcl_Obj*> chunk_;
  Tcl_Obj* list_ = nullptr;
  std::size_t length_ = 0;
  bool probe_ = false;
  std::size_t chunk_room_ = 0;
  Status status_ = Status::kRunning;
};

}  // namespace tclvimbrae::results

#endif  // TCLVIMBRAE_TCL_RESULT_BLOCKS_H
