// The tree core without Tcl: running out of memory at any allocation of
// neighbour joining, Newick reading or split counting throws std::bad_alloc
// and gives back everything taken.
#include "core/trees/tree.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory_resource>
#include <new>
#include <string>
#include <vector>

#include "core/bootstrap/column_draws.h"
#include "core/trees/neighbour_joining.h"
#include "core/trees/newick.h"
#include "core/trees/splits.h"

namespace tclvimbrae {
namespace {

// Gives out at most `budget` bytes in all, and counts what is still out.
class BudgetResource final : public std::pmr::memory_resource {
 public:
  explicit BudgetResource(std::size_t budget) : budget_(budget) {}
  std::size_t held() const { return held_; }

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (bytes > budget_ - given_) throw std::bad_alloc();
    given_ += bytes;
    held_ += bytes;
    return ::operator new (bytes, std::align_val_t{alignment});
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    held_ -= bytes;
    ::operator delete (p, std::align_val_t{alignment});
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
  std::size_t budget_;
  std::size_t given_ = 0;
  std::size_t held_ = 0;
};

// A matrix of n leaves with distinct distances.
std::vector<double> Matrix(std::size_t n) {
  std::vector<double> d(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      d[i * n + j] = d[j * n + i] = 1.0 + static_cast<double>((i * 7 + j * 13) % 17) / 8.0;
    }
  }
  return d;
}

// Runs work under budgets growing from 0 until it completes: every failure
// must throw std::bad_alloc and give back all it took. The text of the
// completed run.
template <typename Work>
std::string UnderEveryBudget(Work work) {
  for (std::size_t budget = 0;; budget += 64) {
    BudgetResource mr(budget);
    try {
      std::string text = work(&mr);
      EXPECT_EQ(mr.held(), 0u);
      return text;
    } catch (const std::bad_alloc&) {
      EXPECT_EQ(mr.held(), 0u) << "budget " << budget;
    }
  }
}

TEST(TreeMemory, NeighbourJoiningAndNewickUnderEveryBudget) {
  const std::vector<double> d = Matrix(12);
  const std::string text = UnderEveryBudget([&d](std::pmr::memory_resource* mr) {
    Rng rng;
    rng.Seed(1);
    Tree tree(mr);
    NeighbourJoining(d, 12, rng, tree, mr);
    std::pmr::string out(mr);
    WriteNewick(tree, {}, {}, out);
    return std::string(out);
  });
  Rng rng;
  rng.Seed(1);
  Tree tree(std::pmr::new_delete_resource());
  NeighbourJoining(d, 12, rng, tree, std::pmr::new_delete_resource());
  std::pmr::string out;
  WriteNewick(tree, {}, {}, out);
  EXPECT_EQ(text, std::string(out));
}

TEST(NeighbourJoining, StopsWhenAskedBeforeAJoin) {
  const std::vector<double> d = Matrix(12);
  struct Asked {
    int answers_left;
    int asked = 0;
  };
  // 12 leaves take 9 joins before the last three; stopping before the
  // first, the fifth or never.
  for (const int yes : {0, 4, 100}) {
    Asked asked{yes};
    const KeepGoingFn keep_going = [](void* context) noexcept {
      auto* a = static_cast<Asked*>(context);
      ++a->asked;
      return a->answers_left-- > 0;
    };
    Rng rng;
    rng.Seed(1);
    Tree tree(std::pmr::new_delete_resource());
    const bool whole =
        NeighbourJoining(d, 12, rng, tree, std::pmr::new_delete_resource(), keep_going, &asked);
    EXPECT_EQ(whole, yes > 9) << yes;
    EXPECT_EQ(asked.asked, yes > 9 ? 9 : yes + 1) << yes;
    EXPECT_EQ(tree.root >= 0, whole) << yes;
  }
}

TEST(TreeMemory, SplitCountUnderEveryBudget) {
  const std::string reference = "((a,b),(c,d),('e f',(g,h)));";
  const std::string replicate = "((a,b),c,(d,('e f',(g,h))));";
  const std::string text = UnderEveryBudget([&](std::pmr::memory_resource* mr) {
    Tree ref(mr);
    std::pmr::vector<std::pmr::string> names(mr);
    if (!ParseNewick(reference, ref, names).ok) return std::string("not read");
    const LeafIndex index(names, mr);
    SplitCounter counter(ref, mr);
    Tree tree(mr);
    std::pmr::vector<std::pmr::string> tree_names(mr);
    if (!ParseNewick(replicate, tree, tree_names).ok) return std::string("not read");
    if (index.Number(tree, tree_names).kind != LeafMatch::kOk) return std::string("no match");
    counter.Count(tree);
    std::string supports;
    for (std::size_t v = 0; v < ref.nodes.size(); ++v) {
      const auto c = counter.Support(static_cast<std::int32_t>(v));
      if (c >= 0) supports += std::to_string(c);
    }
    return supports;
  });
  // (a,b), ('e f',(g,h)) and (g,h) are in the replicate, (c,d) is not.
  EXPECT_EQ(text, "1011");
}

}  // namespace
}  // namespace tclvimbrae
