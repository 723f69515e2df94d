// Out-of-memory behaviour of the tables: every allocation inside an operation is made to fail
// in turn, and after each failure the table (or the whole object) must read exactly as before.
//
// This file replaces the global allocation functions of the test program with malloc/free
// versions that can be told to throw std::bad_alloc on the n-th allocation of this thread.
// Unarmed, they behave like the library's own. They also count the bytes this thread holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "requirement_tables.h"
#include "table_moves.h"

namespace {
thread_local long allocationsBeforeFailure = -1;  // -1: never fail
thread_local long allocationsMade = 0;
thread_local long long bytesHeld = 0;  // requested by this thread and not yet freed

// Each block carries its size in front, for bytesHeld.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t size) {
  ++allocationsMade;
  if (allocationsBeforeFailure == 0) {
    allocationsBeforeFailure = -1;
    throw std::bad_alloc();
  }
  if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
  if (auto* p = static_cast<unsigned char*>(std::malloc(kHeader + size))) {
    std::memcpy(p, &size, sizeof size);
    bytesHeld += static_cast<long long>(size);
    return p + kHeader;
  }
  throw std::bad_alloc();
}
void Free(void* block) noexcept {
  if (block == nullptr) return;
  unsigned char* p = static_cast<unsigned char*>(block) - kHeader;
  std::size_t size;
  std::memcpy(&size, p, sizeof size);
  bytesHeld -= static_cast<long long>(size);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try { return Allocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try { return Allocate(size); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

namespace quorvale {
namespace {

// Runs `op` with its 1st, 2nd, ... allocation failing until it gets through; `check` runs after
// each failure. Returns how many failures were injected.
template <class Op, class Check>
int FailEachAllocationInTurn(Op op, Check check) {
  for (int n = 0;; ++n) {
    allocationsBeforeFailure = n;
    try {
      op();
      allocationsBeforeFailure = -1;
      return n;
    } catch (const std::bad_alloc&) {
      allocationsBeforeFailure = -1;
      check();
    }
  }
}

using Snapshot = std::vector<std::pair<std::u16string, std::int32_t>>;

Snapshot Contents(const EMTable& table) {
  Snapshot s;
  for (const auto& entry : table.Ordered()) s.emplace_back(entry.key, entry.quantities.demand);
  return s;
}

// Tables sized so that the next new key grows the entries and the hash index, with the
// order cache complete, stale, or about to be extended by an ascending key.
TEST(TablesAllocFailure, AddLeavesTheTableAsItWas) {
  for (const std::u16string newKey : {u"zzz-last-and-long-enough-for-the-heap", u"!first", u"!"}) {
    for (bool ordered : {true, false}) {
      EMTable table;
      for (int i = 0; i < 55; ++i) {  // 55: the hash index is at its limit
        table.Add(u"key-" + std::u16string(1, static_cast<char16_t>(u'A' + i)), {i, 0});
      }
      if (ordered) (void)table.Ordered();
      const Snapshot before = Contents(table);
      const std::size_t size = table.size();
      const int failures = FailEachAllocationInTurn(
          [&] { table.Add(newKey, {1, 1}); },
          [&] {
            EXPECT_EQ(table.size(), size);
            EXPECT_FALSE(table.Find(newKey));
            EXPECT_EQ(Contents(table), before);
          });
      EXPECT_GT(failures, 0);
      ASSERT_TRUE(table.Find(newKey));
      EXPECT_EQ(table.size(), size + 1);
      const Snapshot after = Contents(table);
      EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
    }
  }
}

// Recording allocates per growth of the table's storage, never per key: keys arriving in
// order (each one appended to the known order) and out of order alike.
TEST(TablesAllocFailure, RecordingAllocatesOnlyAsTheStorageGrows) {
  for (bool ascending : {true, false}) {
    EMTable table;
    const long before = allocationsMade;
    for (int i = 0; i < 20'000; ++i) {
      const int k = ascending ? i : (i * 7919) % 20'000;
      table.Add(u"key-" + std::u16string(1, static_cast<char16_t>(u'A' + k / 1000)) +
                    std::u16string(1, static_cast<char16_t>(u'A' + k % 1000)),
                {1, 0});
    }
    EXPECT_EQ(table.size(), 20'000u);
    // Each key string above is short enough to be built without allocating.
    EXPECT_LT(allocationsMade - before, 100) << (ascending ? "ascending" : "shuffled");
  }
}

TEST(TablesAllocFailure, OrderedFailsWithoutChangingTheTable) {
  EMTable table;
  for (int i = 0; i < 40; ++i) table.Add(std::u16string(1, u'z' - i % 26) + u"-entry", {i, 0});
  (void)table.Ordered();
  for (int i = 0; i < 10; ++i) table.Add(std::u16string(1, u'0' + i), {i, 0});
  const std::size_t size = table.size();
  std::size_t seen = 0;
  FailEachAllocationInTurn([&] { seen = table.Ordered().size(); },
                           [&] { EXPECT_EQ(table.size(), size); });
  EXPECT_EQ(seen, size);
  const Snapshot after = Contents(table);
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
}

// A large table's first walk merges its upper part on a second thread. Whichever allocation
// fails, the walk either fails with the table as it was or gives the whole order; when the
// second thread cannot be started, this thread merges alone.
TEST(TablesAllocFailure, LargeFirstWalkFailsOrOrdersEverything) {
  std::vector<std::int32_t> ids(100'000);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int32_t>(i);
  std::shuffle(ids.begin(), ids.end(), std::mt19937(3));
  const auto keyOf = [](std::int32_t i) {
    std::u16string key = u"K000000";
    for (std::size_t d = key.size(); d-- > 1; i /= 10) key[d] = static_cast<char16_t>(u'0' + i % 10);
    return key;
  };
  EMTable table;
  for (const std::int32_t id : ids) table.Add(keyOf(id), {id, 0});
  std::size_t seen = 0;
  const int failures = FailEachAllocationInTurn([&] { seen = table.Ordered().size(); },
                                                [&] { EXPECT_EQ(table.size(), ids.size()); });
  EXPECT_GT(failures, 0);
  ASSERT_EQ(seen, ids.size());
  const Snapshot after = Contents(table);
  for (std::size_t i = 0; i < after.size(); ++i) {
    ASSERT_EQ(after[i].first, keyOf(static_cast<std::int32_t>(i))) << i;
    ASSERT_EQ(after[i].second, static_cast<std::int32_t>(i)) << i;
  }
}

TEST(TablesAllocFailure, RecordingForANewCompanyLeavesTheObjectAsItWas) {
  RequirementTables t;
  for (int i = 0; i < 16; ++i) {
    const std::u16string part = u"item-" + std::u16string(1, u'a' + i);
    const KeyView parts[] = {part};
    t.AddAPRequirement(1, parts, 1.0, 1.0);
  }
  const std::u16string longPart(40, u'x');
  const KeyView parts[] = {u"A", longPart, u"C"};
  // Each round adds a new company, so each attempt both creates a record and a key.
  for (std::int32_t company = 2; company < 6; ++company) {
    const auto companies = t.GetCompanies();
    const std::int32_t apCount = t.nrOfAPSubStrings();
    FailEachAllocationInTurn(
        [&] { t.AddAPRequirement(company, parts, 2.0, 0.0); },
        [&] {
          EXPECT_EQ(t.GetCompanies(), companies);
          EXPECT_EQ(t.nrOfAPSubStrings(), apCount);
          EXPECT_EQ(t.GetNrOfAPDemandItems(1), 16);
        });
    EXPECT_EQ(t.GetNrOfAPItems(company), 1);
    EXPECT_EQ(t.GetNrOfAPDemandItems(company), 1);
    EXPECT_EQ(t.nrOfAPSubStrings(), 3);
  }
  // An existing company and an existing key: no allocation can fail the sum.
  const int failures = FailEachAllocationInTurn(
      [&] { t.AddAPRequirement(2, parts, 1.0, 1.0); }, [] {});
  EXPECT_LE(failures, 1);  // at most the key buffer, which the first call sized already
  EXPECT_EQ(t.ReadAPRequirements(2)->demand, std::vector<double>{3.0});
}

// A table holds memory in proportion to its entries: a one-key table a few hundred bytes, a
// larger one a small multiple of its records (quantities, length and key text), whether keys
// arrive one by one or through room made ahead for a merge.
TEST(TablesAllocFailure, MemoryFollowsWhatTheTableHolds) {
  constexpr std::size_t kRecordBytes = sizeof(EMQuantities) + 2 + 2 * 10;  // keys of 10 units
  for (const std::size_t n : {1u, 2u, 10u, 1000u, 5000u}) {
    for (const bool reserved : {false, true}) {
      std::vector<std::u16string> keys;
      for (std::size_t i = 0; i < n; ++i) {
        std::u16string key = u"key-000000";
        for (std::size_t d = 0, v = i; d < 6; ++d, v /= 26) key[9 - d] = static_cast<char16_t>(u'a' + v % 26);
        keys.push_back(key);
      }
      const std::vector<KeyView> views(keys.begin(), keys.end());
      const long long before = bytesHeld;
      {
        EMTable table;
        if (reserved) {
          table.ReserveAdditions(views);
          for (const KeyView v : views) table.AddReserved(v, {1, 1});
        } else {
          for (const KeyView v : views) table.Add(v, {1, 1});
        }
        ASSERT_EQ(table.size(), n);
        (void)table.Ordered();
        const long long held = bytesHeld - before;
        EXPECT_LE(held, static_cast<long long>(3 * kRecordBytes * n + 512))
            << n << " keys" << (reserved ? ", reserved" : "");
      }
      EXPECT_EQ(bytesHeld, before);
    }
  }
}

// A merge into a large table copies nothing of it: the room made for one more key is small,
// failures while making it leave the target as it was, and committing allocates nothing.
TEST(TablesAllocFailure, MergeMakesRoomForWhatItAddsAndCommitsWithoutAllocating) {
  RequirementTables target;
  for (int i = 0; i < 20'000; ++i) {
    const std::u16string key = u"k" + std::u16string(1, u'A' + i % 50) + std::u16string(1, u'A' + i / 50);
    target.AddRoughAPData(1, key, 1.0, 0.0);
  }
  const std::u16string fresh = u"fresh", known = u"kAA";
  const std::vector<KeyView> keys = {fresh, known, fresh};
  const std::vector<double> demand = {1.0, 2.0, 4.0};
  const std::vector<double> forecast = {0.5, 0.0, 0.0};
  RequirementTables reference = target;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    reference.AddRoughAPData(1, keys[i], demand[i], forecast[i]);
    reference.AddRoughAPData(2, keys[i], demand[i], forecast[i]);
  }

  MergeStep<TableKind::AP> step;
  const long long before = bytesHeld;
  FailEachAllocationInTurn(
      [&] {
        MergeStep<TableKind::AP> attempt;
        attempt.Add(target, 1, keys, demand, forecast);
        attempt.Add(target, 2, keys, demand, forecast);
        step = std::move(attempt);
      },
      [&] {
        EXPECT_EQ(target.GetCompanies(), std::vector<std::int32_t>{1});
        EXPECT_EQ(target.GetNrOfAPItems(1), 20'000);
        EXPECT_FALSE(target.FindCompany(1)->apTable.Find(fresh));
      });
  EXPECT_LT(bytesHeld - before, 16 * 1024);  // the table itself holds about 600 KiB

  const long long allocations = allocationsMade;
  step.Commit(target);
  EXPECT_EQ(allocationsMade, allocations);
  for (const std::int32_t company : {1, 2}) {
    const auto got = target.FindCompany(company)->apTable.Ordered();
    const auto want = reference.FindCompany(company)->apTable.Ordered();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].key, want[i].key);
      EXPECT_EQ(got[i].quantities.demand, want[i].quantities.demand);
      EXPECT_EQ(got[i].quantities.forecast, want[i].quantities.forecast);
    }
  }
}

}  // namespace
}  // namespace quorvale
