// Does the cache of keyed objects (tcl/keyed_objects.h) give every value
// one object, with the right value, and hold exactly one reference to each
// object it keeps until it goes? Real Tcl objects, through the stubs of an
// interpreter of the Tcl library (tcl_host.h).
#include "tcl/keyed_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory_resource>
#include <new>
#include <numeric>
#include <utility>
#include <vector>

#include "tcl/tcl_host.h"

namespace tclvimbrae::results {
namespace {

using Key = std::pair<std::size_t, std::size_t>;  // (major, minor)

// Working storage that fails on demand.
class FailingResource final : public std::pmr::memory_resource {
 public:
  bool fail = false;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (fail) throw std::bad_alloc();
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

// minor / major, one correctly rounded quotient as the builders' values
// are (-1 for the key (0, 0)); and the same capped at a half, where the
// fractions past it meet.
struct Quotient {
  static constexpr bool kFractionsMeet = false;
  double operator()(std::size_t major, std::size_t minor) const noexcept {
    return major == 0 ? -1.0 : static_cast<double>(minor) / static_cast<double>(major);
  }
};
struct CappedQuotient {
  static constexpr bool kFractionsMeet = true;
  double operator()(std::size_t major, std::size_t minor) const noexcept {
    return std::min(Quotient{}(major, minor), 0.5);
  }
};

double ValueOf(Tcl_Obj* obj) {
  double value = 0.0;
  EXPECT_EQ(Tcl_GetDoubleFromObj(nullptr, obj, &value), TCL_OK);
  return value;
}

class KeyedObjects : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(Tcl_InitStubs(host::Interp(), kTclRequired, 0), nullptr);
  }
};

TEST_F(KeyedObjects, KeyTableHoldsHalfItsLimitAndLosesNoKeyWhenItCannotGrow) {
  // Keys that differ in their high bits only, alternating with small ones,
  // key 0 among them.
  std::vector<std::uint64_t> keys;
  for (std::uint64_t i = 0; i < 300; ++i) keys.push_back(i % 2 == 1 ? i << 40 : i);
  struct Case {
    std::size_t limit;  // slots
    std::size_t held;   // keys taken
  };
  for (const Case c : {Case{0, 0}, Case{63, 0}, Case{64, 32}, Case{100, 32}, Case{256, 128}}) {
    SCOPED_TRACE(c.limit);
    KeyTable<std::uintptr_t> table(c.limit, std::pmr::new_delete_resource());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(table.Put(keys[i], i + 1), i < c.held) << i;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      table.Expect(keys[i]);
      EXPECT_EQ(table.Find(keys[i]), i < c.held ? i + 1 : 0) << i;
    }
    EXPECT_EQ(table.Find(1ULL << 63), 0u);
  }

  // No memory to grow: what it holds stays, and it takes no more.
  FailingResource mr;
  KeyTable<std::uintptr_t> table(1024, &mr);
  for (std::size_t i = 0; i < 32; ++i) ASSERT_TRUE(table.Put(keys[i], i + 1));
  mr.fail = true;
  EXPECT_FALSE(table.Put(keys[32], 33));
  mr.fail = false;
  EXPECT_FALSE(table.Put(keys[32], 33));
  for (std::size_t i = 0; i < 33; ++i) EXPECT_EQ(table.Find(keys[i]), i < 32 ? i + 1 : 0) << i;
}

// What a run over some keys saw of the fast paths.
struct Seen {
  std::size_t direct = 0;  // keys found in their direct slot (or by number)
  std::size_t other = 0;   // keys found elsewhere
};

// Asks for every key (each twice, the second time with the slots hinted
// first) and checks: the object's value is the key's; keys of one value
// (one fraction, or capped) get one object; the direct slots (or the
// numbers) show the object Get gave; the table holds one reference to
// each object, and lets go of exactly that one when it goes.
template <typename Value>
Seen CheckSharing(const std::vector<Key>& keys, std::size_t max_major, std::size_t cells,
                  std::size_t numbered_bytes, bool numbering) {
  Seen seen;
  std::map<double, Tcl_Obj*> by_value;
  {
    CountObjects<Value> objects(max_major, cells, Value{}, std::pmr::new_delete_resource(),
                                numbered_bytes);
    EXPECT_EQ(objects.Numbering(), numbering);
    for (const auto& [major, minor] : keys) {
      Tcl_Obj* obj = objects.Get(major, minor);
      const double value = ValueOf(obj);
      EXPECT_EQ(value, Value{}(major, minor)) << major << "/" << minor;
      EXPECT_EQ(by_value.emplace(value, obj).first->second, obj) << major << "/" << minor;
    }
    for (const auto& [major, minor] : keys) {
      objects.Expect(major, minor);
      objects.ExpectObject(major, minor);
      objects.ExpectNew(major, minor);
      Tcl_Obj* obj = objects.Get(major, minor);
      EXPECT_EQ(obj, by_value[Value{}(major, minor)]) << major << "/" << minor;
      Tcl_Obj* shown = nullptr;
      if (numbering) {
        const std::uint16_t number = objects.Numbers()(major, minor);
        if (number != CountObjects<Value>::kNoNumber) shown = objects.Numbered()[number];
      } else {
        shown = *objects.DirectSlot(major, minor);
      }
      EXPECT_TRUE(shown == nullptr || shown == obj) << major << "/" << minor;
      ++(shown != nullptr ? seen.direct : seen.other);
    }
    for (const auto& [value, obj] : by_value) {
      EXPECT_EQ(obj->refCount, 1) << value;
      Tcl_IncrRefCount(obj);
    }
  }
  for (const auto& [value, obj] : by_value) {
    EXPECT_EQ(obj->refCount, 1) << value;
    Tcl_DecrRefCount(obj);
  }
  return seen;
}

TEST_F(KeyedObjects, EqualValuesShareOneObjectWhereverTheirKeysAreKept) {
  // Every key up to major 30 (direct), and large ones (hashed) of the same
  // fractions and of their own, each also doubled: 1000/500 finds the
  // object of 2/1, 1994/6 that of 997/3.
  std::vector<Key> keys;
  for (std::size_t major = 0; major <= 30; ++major) {
    for (std::size_t minor = 0; minor <= major; ++minor) keys.emplace_back(major, minor);
  }
  for (const std::size_t major : {997u, 1000u, 5000u, 196608u}) {
    for (const std::size_t minor :
         {major, major / 2, major / 4, std::size_t{3}, std::size_t{1}, std::size_t{0}}) {
      keys.emplace_back(major, minor);
      keys.emplace_back(2 * major, 2 * minor);
    }
  }
  const std::size_t max_major = 2 * 196608;
  const std::size_t numbered = std::size_t{1} << 20;
  for (const std::size_t bytes : {std::size_t{0}, numbered}) {
    SCOPED_TRACE(bytes);
    // The 496 keys up to 30 are found directly, the large ones not.
    const Seen plain = CheckSharing<Quotient>(keys, max_major, 1000, bytes, bytes != 0);
    const Seen capped = CheckSharing<CappedQuotient>(keys, max_major, 1000, bytes, bytes != 0);
    for (const Seen seen : {plain, capped}) {
      EXPECT_GE(seen.direct, 496u);
      EXPECT_GT(seen.other, 0u);
    }
  }

  // Numbered slots with more objects than 16-bit numbers tell apart
  // (some 76000 fractions up to 500): those past the numbers are hashed.
  std::vector<Key> many;
  for (std::size_t major = 0; major <= 500; ++major) {
    for (std::size_t minor = 0; minor <= major; ++minor) many.emplace_back(major, minor);
  }
  const Seen seen = CheckSharing<Quotient>(many, 500, 200000, std::size_t{64} << 20, true);
  EXPECT_GT(seen.direct, 65535u);
  EXPECT_GT(seen.other, 0u);
}

TEST_F(KeyedObjects, FullTablesGiveEachAskAnObjectOfItsOwnAndStillLetAllGo) {
  // A call of one cell: a hash table of 64 slots, at most half full; the
  // keys (1000003 is prime) are all hashed and of fractions of their own.
  constexpr std::size_t kMajor = 1000003;
  std::vector<Tcl_Obj*> first, again;
  {
    CountObjects<Quotient> objects(kMajor, 1, Quotient{}, std::pmr::new_delete_resource());
    for (std::size_t minor = 1; minor <= 100; ++minor) first.push_back(objects.Get(kMajor, minor));
    for (std::size_t minor = 1; minor <= 100; ++minor) again.push_back(objects.Get(kMajor, minor));
    for (std::size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(first[i] == again[i], i < 32) << i;
      EXPECT_EQ(ValueOf(again[i]), Quotient{}(kMajor, i + 1)) << i;
    }
    // Every object made is the table's, the ones it could not find again
    // too: one reference each, let go with it.
    for (std::size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(first[i]->refCount, 1) << i;
      EXPECT_EQ(again[i]->refCount, 1) << i;
      Tcl_IncrRefCount(first[i]);
      if (again[i] != first[i]) Tcl_IncrRefCount(again[i]);
    }
  }
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i]->refCount, 1) << i;
    EXPECT_EQ(again[i]->refCount, 1) << i;
    if (again[i] != first[i]) Tcl_DecrRefCount(again[i]);
    Tcl_DecrRefCount(first[i]);
  }
}

TEST_F(KeyedObjects, AnObjectWithNoMemoryToKeepItIsTheAskersAlone) {
  FailingResource mr;
  CountObjects<Quotient> objects(100, 1000, Quotient{}, &mr);
  mr.fail = true;
  Tcl_Obj* alone = objects.Get(5, 2);
  Tcl_Obj* another = objects.Get(10, 4);
  EXPECT_NE(alone, another);
  for (Tcl_Obj* obj : {alone, another}) {
    EXPECT_EQ(obj->refCount, 0);
    EXPECT_EQ(ValueOf(obj), 0.4);
    Tcl_IncrRefCount(obj);
    Tcl_DecrRefCount(obj);
  }
  mr.fail = false;
  Tcl_Obj* kept = objects.Get(5, 2);
  EXPECT_EQ(kept->refCount, 1);
  EXPECT_EQ(objects.Get(10, 4), kept);
}

}  // namespace
}  // namespace tclvimbrae::results
