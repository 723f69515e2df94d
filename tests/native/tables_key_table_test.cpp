// KeyTable: unique keys, summing, ascending unsigned code-unit order across inserts, sorts,
// merges of late keys and clears, checked against std::map as the reference model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "key_table.h"
#include "requirement_tables.h"

namespace quorvale {
namespace {

static_assert(std::random_access_iterator<APTable::OrderedView::iterator>);

template <class Q>
std::vector<std::u16string> KeysOf(const KeyTable<Q>& table) {
  std::vector<std::u16string> keys;
  for (const auto& entry : table.Ordered()) keys.emplace_back(entry.key);
  return keys;
}

TEST(TablesKeyTable, OrderIsUnsignedCodeUnitsWithPrefixFirst) {
  // Written in the expected order; inserted in several scrambled orders.
  const std::vector<std::u16string> sorted = {
      u"",
      u"\u0001",
      u"A",
      u"A\u0001Z\u0001",  // the separator sorts before every printable code unit
      u"AB",
      u"AB\u0001",
      u"B",
      u"Z",
      u"a",               // upper case before lower case
      u"ab",
      u"z",
      u"\u00E9",
      u"\u7FFF",
      u"\u8000",          // above 0x7FFF: after ASCII, i.e. compared unsigned
      u"\U0001F600",
      u"\uFFFF",
      u"\uFFFF\u0001",
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 5; ++round) {
    std::vector<std::u16string> order = sorted;
    std::shuffle(order.begin(), order.end(), rng);
    APTable table;
    for (const auto& key : order) table.Add(key, {1.0, 0.0});
    EXPECT_EQ(KeysOf(table), sorted);
  }
}

TEST(TablesKeyTable, EqualKeysSumAndKeysDifferingInCaseDoNot) {
  APTable table;
  table.Add(u"a", {1.5, 2.0});
  table.Add(u"A", {10.0, 0.0});
  const APQuantities& now = table.Add(u"a", {1.5, -2.0});
  EXPECT_EQ(now.demand, 3.0);
  EXPECT_EQ(now.forecast, 0.0);
  EXPECT_EQ(table.size(), 2u);
  ASSERT_TRUE(table.Find(u"A"));
  EXPECT_EQ(table.Find(u"A")->demand, 10.0);
  EXPECT_FALSE(table.Find(u"b"));
}

struct WrapCase {
  std::int32_t stored;
  std::int32_t added;
  std::int32_t sum;
};

TEST(TablesKeyTable, EmSumsWrapAroundIn32Bits) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const WrapCase cases[] = {
      {kMax, 1, kMin},
      {kMin, -1, kMax},
      {kMax, kMax, -2},
      {kMin, kMin, 0},
      {-5, 3, -2},
  };
  for (const WrapCase& c : cases) {
    EMTable table;
    table.Add(u"k", {c.stored, c.added});
    const EMQuantities& sum = table.Add(u"k", {c.added, c.stored});
    EXPECT_EQ(sum.demand, c.sum) << c.stored << " + " << c.added;
    EXPECT_EQ(sum.forecast, c.sum) << c.added << " + " << c.stored;
  }
}

TEST(TablesKeyTable, ZeroQuantitiesMakeAFullEntry) {
  EMTable table;
  table.Add(u"k", {0, 0});
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.Ordered().size(), 1u);
  EXPECT_EQ(table.Ordered()[0].key, u"k");
}

TEST(TablesKeyTable, EmptyTableAndClear) {
  EMTable table;
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.Ordered().size(), 0u);
  EXPECT_EQ(table.Ordered().begin(), table.Ordered().end());
  table.Add(u"b", {1, 1});
  table.Add(u"a", {2, 2});
  (void)table.Ordered();
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_FALSE(table.Find(u"a"));
  EXPECT_TRUE(table.Ordered().empty());
  table.Add(u"c", {3, 3});
  table.Add(u"a", {4, 4});
  EXPECT_EQ(KeysOf(table), (std::vector<std::u16string>{u"a", u"c"}));
  EXPECT_EQ(table.Find(u"a")->demand, 4);
}

// Random keys and quantities, reads of the order in between, a clear, copies: the table must
// always list exactly what a std::map holds, in the same order.
TEST(TablesKeyTable, MatchesAnOrderedMapUnderMixedUse) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> unit(0, 5);
  const char16_t alphabet[] = {u'\u0001', u'A', u'a', u'0', u'\u00E9', u'\uFFFF'};
  auto randomKey = [&] {
    std::u16string key;
    const int length = std::uniform_int_distribution<int>(0, 9)(rng);
    for (int i = 0; i < length; ++i) key.push_back(alphabet[unit(rng)]);
    return key;
  };
  EMTable table;
  std::map<std::u16string, EMQuantities> model;
  for (int step = 0; step < 30000; ++step) {
    const std::u16string key = randomKey();
    const EMQuantities delta{std::uniform_int_distribution<std::int32_t>(-100, 100)(rng), 1};
    const EMQuantities& now = table.Add(key, delta);
    EMQuantities& expected = model[key];
    expected += delta;
    ASSERT_EQ(now.demand, expected.demand);
    if (step % 4999 == 0 || step % 1013 == 7) {
      const auto ordered = table.Ordered();
      ASSERT_EQ(ordered.size(), model.size());
      auto it = model.begin();
      for (std::size_t i = 0; i < ordered.size(); ++i, ++it) {
        ASSERT_EQ(ordered[i].key, it->first);
        ASSERT_EQ(ordered[i].quantities.demand, it->second.demand);
        ASSERT_EQ(ordered[i].quantities.forecast, it->second.forecast);
      }
    }
    if (step == 20000) {
      const EMTable copy = table;  // a copy orders and finds on its own
      EXPECT_EQ(KeysOf(copy), KeysOf(table));
      table.clear();
      model.clear();
    }
  }
  EXPECT_EQ(table.size(), model.size());
}

TEST(TablesKeyTable, KeysArrivingInOrderAndLateKeysMergeIn) {
  EMTable table;
  for (char16_t c = u'b'; c <= u'y'; c += 2) table.Add(std::u16string(1, c), {1, 0});
  const auto first = KeysOf(table);
  ASSERT_TRUE(std::is_sorted(first.begin(), first.end()));
  table.Add(u"a", {1, 0});
  table.Add(u"z", {1, 0});
  table.Add(u"m", {1, 0});
  table.Add(u"b", {1, 0});  // existing key: no new entry
  std::vector<std::u16string> expected = first;
  expected.insert(expected.end(), {u"a", u"z", u"m"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(KeysOf(table), expected);
  EXPECT_EQ(table.Find(u"b")->demand, 2);
}

// The sort compares keys four code units at a time: keys that tie over whole blocks, end
// inside one, hold U+0000 (which pads a block too), or outgrow the one-unit length field or a
// whole arena chunk must still come out in order, keep their sums and be found again after
// the table is rewritten in that order.
TEST(TablesKeyTable, BlockTiesEmbeddedNulsAndVeryLongKeys) {
  const std::u16string nul(1, u'\0');
  std::vector<std::u16string> keys = {
      u"abcd", u"abc", u"abcd" + nul, u"abcd" + nul + nul + u"x", u"abcdabcd", u"abcdabc",
      u"abcdabcdabcdabcd", u"abcdabcdabcdabce", u"", nul, u"b", u"abce",
      std::u16string(70'000, u'k'), std::u16string(70'000, u'k') + u"a",
      std::u16string(200'000, u'l'), std::u16string(65'535, u'm'), std::u16string(65'534, u'm')};
  std::vector<std::u16string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  for (int round = 0; round < 2; ++round) {  // scrambled, then reversed
    APTable table;
    std::reverse(keys.begin(), keys.end());
    if (round == 0) std::rotate(keys.begin(), keys.begin() + 5, keys.end());
    for (std::size_t i = 0; i < keys.size(); ++i) table.Add(keys[i], {double(i), 1.0});
    table.Add(u"abc", {0.5, 0.0});
    EXPECT_EQ(KeysOf(table), sorted);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ASSERT_TRUE(table.Find(keys[i])) << i;
      EXPECT_EQ(table.Find(keys[i])->demand, double(i) + (keys[i] == u"abc" ? 0.5 : 0.0));
    }
  }
}

// Tables large enough for the radix passes (ranges over 16,384 keys) and several growths of
// the hash index: keys sharing long prefixes, differing only in their last unit, holding
// U+0000 and U+FFFF, and prefixes of each other, recorded shuffled, ordered, then more
// recorded and merged in. Every key is found at every step of the index's growth.
TEST(TablesKeyTable, LargeTablesSortByRadixAndGrowTheIndexIncrementally) {
  std::vector<std::u16string> keys;
  for (std::uint32_t i = 0; i < 60'000; ++i) {
    std::u16string key = u"W07\u0001A";
    for (std::uint32_t d = i; d != 0; d /= 7) key.push_back(static_cast<char16_t>(u'0' + d % 7));
    if (i % 5 == 0) key.push_back(u'\0');
    if (i % 11 == 0) key.push_back(u'\uFFFF');
    if (i % 13 == 0) key.insert(key.begin(), u'\u00E9');
    keys.push_back(key);
  }
  for (std::uint32_t i = 0; i < 20'000; ++i)
    keys.push_back(std::u16string(1 + i % 40, static_cast<char16_t>(0xFFFF - i / 40)));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::u16string> shuffled = keys;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));

  APTable table;
  const std::size_t firstPart = shuffled.size() * 3 / 4;
  for (std::size_t i = 0; i < shuffled.size(); ++i) {
    table.Add(shuffled[i], {static_cast<double>(i), 1.0});
    if (i % 997 == 0) {
      for (std::size_t j = 0; j <= i; j += 101) ASSERT_TRUE(table.Find(shuffled[j])) << i << " " << j;
    }
    if (i + 1 == firstPart) {
      std::vector<std::u16string> part(shuffled.begin(), shuffled.begin() + static_cast<std::ptrdiff_t>(firstPart));
      std::sort(part.begin(), part.end());
      ASSERT_EQ(KeysOf(table), part);
    }
  }
  ASSERT_EQ(table.size(), keys.size());
  ASSERT_EQ(KeysOf(table), keys);
  for (std::size_t i = 0; i < shuffled.size(); ++i) {
    const std::optional<APQuantities> q = table.Find(shuffled[i]);
    ASSERT_TRUE(q);
    ASSERT_EQ(q->demand, static_cast<double>(i));
  }
  const APTable copy = table;
  EXPECT_EQ(KeysOf(copy), keys);
  EXPECT_TRUE(copy.Find(shuffled.back()));
}

// Large tables keep their records in sorted runs merged while recording goes on. Whatever
// state the runs are in, the table must read exactly as a std::map: after keys recorded in
// ascending order (runs joined without moving), a copy taken while merges are under way and
// both tables then changed apart, a long burst of reserved additions (written out into runs
// by the insertions that follow), sums added to moved records, and a clear.
TEST(TablesKeyTable, SortedRunsStayExactThroughCopiesReservedBurstsAndClear) {
  std::mt19937 rng(99);
  const auto keyOf = [](std::uint32_t i) {
    std::u16string key = u"K";
    for (int d = 0; d < 6; ++d, i /= 10) key.insert(key.begin() + 1, static_cast<char16_t>(u'0' + i % 10));
    return key;
  };
  using Model = std::map<std::u16string, EMQuantities>;
  const auto expectSame = [](const EMTable& table, const Model& model) {
    const auto ordered = table.Ordered();
    ASSERT_EQ(ordered.size(), model.size());
    auto it = model.begin();
    for (std::size_t i = 0; i < ordered.size(); ++i, ++it) {
      ASSERT_EQ(ordered[i].key, it->first) << i;
      ASSERT_EQ(ordered[i].quantities.demand, it->second.demand) << i;
    }
    for (const auto& [key, q] : model) {
      const std::optional<EMQuantities> found = table.Find(key);
      ASSERT_TRUE(found) << std::string(key.begin(), key.end());
      ASSERT_EQ(found->demand, q.demand);
    }
  };
  const auto add = [](EMTable& table, Model& model, const std::u16string& key, std::int32_t v) {
    ASSERT_EQ(table.Add(key, {v, 1}).demand, (model[key] += EMQuantities{v, 1}).demand);
  };

  EMTable table;
  Model model;
  for (std::uint32_t i = 0; i < 40'000; ++i) add(table, model, keyOf(2 * i), 1);  // ascending
  expectSame(table, model);
  std::vector<std::uint32_t> odd(60'000);
  for (std::uint32_t i = 0; i < odd.size(); ++i) odd[i] = 2 * i + 1;
  std::shuffle(odd.begin(), odd.end(), rng);
  for (std::size_t i = 0; i < 45'000; ++i) add(table, model, keyOf(odd[i]), static_cast<std::int32_t>(i % 7));

  EMTable copy = table;
  Model copyModel = model;
  for (std::size_t i = 45'000; i < odd.size(); ++i) {
    add(table, model, keyOf(odd[i]), 2);
    add(copy, copyModel, keyOf(odd[i] - 1), 3);  // existing keys, some moved by now
  }
  for (std::uint32_t i = 0; i < 20'000; ++i) add(copy, copyModel, keyOf(200'000 + i * 7 % 20'000), 1);
  expectSame(copy, copyModel);
  expectSame(table, model);

  // A burst of reserved additions several runs long, then ordinary insertions after it.
  std::vector<std::u16string> burst;
  for (std::uint32_t i = 0; i < 50'000; ++i) burst.push_back(keyOf(300'000 + (i * 7919) % 50'000));
  burst.push_back(keyOf(4));  // already there
  const std::vector<KeyView> views(burst.begin(), burst.end());
  table.ReserveAdditions(views);
  for (const KeyView key : views) {
    const std::u16string k(key);
    ASSERT_EQ(table.AddReserved(key, {5, 1}).demand, (model[k] += EMQuantities{5, 1}).demand);
  }
  expectSame(table, model);
  for (std::uint32_t i = 0; i < 60'000; ++i) add(table, model, keyOf(400'000 + (i * 31) % 60'000), 1);
  expectSame(table, model);

  table.clear();
  model.clear();
  for (std::uint32_t i = 0; i < 20'000; ++i) add(table, model, keyOf(i * 13 % 20'000), 1);
  expectSame(table, model);
}

// The first walk merges the tail with every run and every merge under way through a
// tournament whose comparisons use where each key first differs from the one before it. Keys
// that are prefixes of each other, that differ only deep inside a long shared prefix, or in
// code units at the edges (U+0000, U+7FFF, U+8000, U+FFFF) must still come out exactly as a
// std::map orders them, walked at many points while runs are being merged, and walked again
// through a copy and with random access.
TEST(TablesKeyTable, WalksMergingRunsKeepTheOrderForPrefixesAndDeepDifferences) {
  const char16_t digits[5] = {u'\u0000', u'A', u'\u7FFF', u'\u8000', u'\uFFFF'};
  const auto keyOf = [&digits](std::uint32_t i) {
    std::u16string key;
    for (std::uint32_t d = i + 1; d != 0; d /= 5) key.insert(key.begin(), digits[d % 5]);
    if (i % 3 == 0) key.insert(0, std::u16string(29, u'x'));  // differs only after 29 units
    return key;
  };
  std::vector<std::uint32_t> ids(150'000);
  for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
  std::shuffle(ids.begin(), ids.end(), std::mt19937(5));
  APTable table;
  std::map<std::u16string, double> model;
  for (std::size_t n = 0; n < ids.size(); ++n) {
    const std::u16string key = keyOf(ids[n]);
    table.Add(key, {1.0, 0.0});
    model[key] += 1.0;
    if (n % 9'973 != 9'972 && n + 1 != ids.size()) continue;
    const auto ordered = table.Ordered();
    ASSERT_EQ(ordered.size(), model.size());
    std::size_t i = 0;
    for (const auto& [k, q] : model) ASSERT_EQ(std::u16string(ordered[i++].key), k) << n << " " << i;
  }
  const APTable copy = table;
  const auto ordered = copy.Ordered();
  auto it = model.rbegin();
  for (std::size_t i = ordered.size(); i-- > 0; ++it) ASSERT_EQ(std::u16string(ordered.At(i).key), it->first) << i;
}

// The order is kept in blocks of handles; an iterator keeps its place in the current block, so
// every way of moving it must land on the same entry as indexing the view: steps forward and
// back across block boundaries, jumps, the last entry reached from end(), and a walk of a
// table whose size is an exact number of blocks (end() has no block behind it).
TEST(TablesKeyTable, OrderedIteratorsMoveAcrossBlocksLikeIndexing) {
  for (const std::size_t size : {std::size_t{4096} * 3, std::size_t{10'001}}) {
    APTable table;
    std::vector<std::uint32_t> ids(size);
    for (std::uint32_t i = 0; i < size; ++i) ids[i] = i;
    std::shuffle(ids.begin(), ids.end(), std::mt19937(11));
    for (const std::uint32_t id : ids) {
      const std::string digits = std::to_string(id + 100'000);
      table.Add(u"k" + std::u16string(digits.begin(), digits.end()), {1.0, 0.0});
    }
    const auto view = table.Ordered();
    ASSERT_EQ(view.size(), size);
    const auto keyAt = [&view](std::size_t i) { return std::u16string(view.At(i).key); };
    std::size_t i = 0;
    for (auto it = view.begin(); it != view.end(); ++it, ++i) ASSERT_EQ(std::u16string((*it).key), keyAt(i)) << i;
    ASSERT_EQ(i, size);
    auto back = view.end();
    for (std::size_t j = size; j-- > 0;) ASSERT_EQ(std::u16string((*--back).key), keyAt(j)) << j;
    for (const std::size_t at : {std::size_t{0}, std::size_t{4095}, std::size_t{4096}, std::size_t{8191}, size - 1}) {
      auto it = view.begin() + static_cast<std::ptrdiff_t>(at);
      EXPECT_EQ(std::u16string((*it).key), keyAt(at)) << at;
      EXPECT_EQ(std::u16string(view.begin()[static_cast<std::ptrdiff_t>(at)].key), keyAt(at)) << at;
      if (at + 1 < size) {
        EXPECT_EQ(std::u16string((*++it).key), keyAt(at + 1)) << at;
      }
      EXPECT_EQ(std::u16string((*(view.end() - static_cast<std::ptrdiff_t>(size - at))).key), keyAt(at)) << at;
    }
  }
}

// The chunk kept for the next write-out is brought into memory evenly over the insertions
// before it is needed, so no run of insertions meets all its first touches at once, and it is
// all in memory when it is needed, however soon that is.
TEST(TablesKeyTable, ChunkMadeAheadIsInMemoryEvenlyBeforeItIsNeeded) {
  using Arena = detail::KeyArena;
  const std::size_t pages = Arena::kChunkUnits / Arena::kPageUnits;
  for (const std::size_t before : {std::size_t{4095}, std::size_t{511}, std::size_t{40}, std::size_t{0}}) {
    Arena arena;
    arena.Ready();  // the first chunk made: index 0
    ASSERT_EQ(arena[0].capacity, Arena::kChunkUnits);
    std::size_t most = 0;
    for (std::size_t left = before + 1; left-- > 0;) {
      const std::size_t touched = arena[0].touched;
      arena.Step(left);
      most = std::max(most, (arena[0].touched - touched) / Arena::kPageUnits);
      if (left == before / 2 && before >= pages) {
        EXPECT_NEAR(static_cast<double>(arena[0].touched / Arena::kPageUnits), pages / 2.0, 2.0) << before;
      }
    }
    EXPECT_EQ(arena[0].touched, Arena::kChunkUnits) << before;
    EXPECT_LE(most, (pages + before) / (before + 1) + 1) << before;
  }
}

// A large table keeps a few empty chunks in memory for its merges, brought in a page at a
// time; a small one keeps none, so it has no memory floor beyond what it holds.
TEST(TablesKeyTable, LargeTablesKeepSpareChunksBroughtInAPageAtATime) {
  using Arena = detail::KeyArena;
  const std::size_t pages = Arena::kChunkUnits / Arena::kPageUnits;
  Arena small;
  small.NewChunk(Arena::kChunkUnits);
  for (std::size_t i = 0; i < 100'000; ++i) small.Step(1'000'000);
  EXPECT_EQ(small.size(), 1u);

  Arena large;
  std::vector<std::uint32_t> held;
  for (std::size_t i = 0; i < Arena::kKeepAllFrom; ++i) held.push_back(large.NewChunk(Arena::kChunkUnits));
  const std::size_t steps = Arena::kSpares * pages * Arena::kSparePace;
  const auto touchedPages = [&] {
    std::size_t units = 0;
    for (std::size_t c = 0; c < large.size(); ++c) units += large[c].touched;
    return units / Arena::kPageUnits;
  };
  std::size_t mostPagesInAStep = 0;
  for (std::size_t i = 0; i < steps + 10; ++i) {
    const std::size_t before = touchedPages();
    large.Step(1'000'000);
    mostPagesInAStep = std::max(mostPagesInAStep, touchedPages() - before);
  }
  EXPECT_LE(mostPagesInAStep, 1u);
  EXPECT_EQ(touchedPages(), Arena::kSpares * pages);
  EXPECT_EQ(large.size(), held.size() + Arena::kSpares);
  // The spares are taken first, all of their pages in memory; then chunks are made anew.
  for (std::size_t i = 0; i < Arena::kSpares; ++i) {
    const std::uint32_t c = large.NewChunk(Arena::kChunkUnits);
    EXPECT_EQ(large[c].touched, Arena::kChunkUnits) << i;
  }
  EXPECT_EQ(large[large.NewChunk(Arena::kChunkUnits)].touched, 0u);
}

// A small replaced index is given back a slice at a time while recording goes on; a copy of
// the table taken meanwhile must not read the part already given back (on Windows that memory
// is decommitted: reading it faults), and the rest is given back without harm. A large one is
// held whole, beside a small one being given back, until asked for.
TEST(TablesKeyTable, RetiredIndexIsGivenBackInSlicesAndNeverCopied) {
  detail::IndexSlots index(std::size_t{1} << 16);  // 320 KiB: system pages
  for (std::size_t i = 0; i < index.size(); i += 7) index.set(i, static_cast<std::uint32_t>(i), 1);
  detail::RetiredIndex retired;
  retired.Take(index);
  EXPECT_TRUE(index.empty());
  retired.ReleaseSome(32 * 1024);
  retired.ReleaseSome(32 * 1024 + 5);
  EXPECT_TRUE(retired.releasing());
  const detail::RetiredIndex copy = retired;
  EXPECT_FALSE(copy.releasing());
  // (32-bit processes hold none.)
  const std::size_t held = detail::RetiredIndex::kHoldFrom <= (std::size_t{1} << 24) ? 2 : 0;
  for (std::size_t i = 0; i < held; ++i) {
    const std::size_t slots = detail::RetiredIndex::kHoldFrom << i;
    detail::IndexSlots large(slots);
    large.set(slots - 1, 9, 1);
    retired.Take(large);
    EXPECT_TRUE(large.empty());
  }
  EXPECT_EQ(retired.held(), held);
  EXPECT_EQ(detail::RetiredIndex(retired).held(), 0u);
  // Handed to the system in batches: all of it is back once a batch is due.
  for (int i = 0; i < 64 && retired.releasing(); ++i) retired.ReleaseSome(32 * 1024);
  EXPECT_FALSE(retired.releasing());
  EXPECT_EQ(retired.held(), held);
  retired.GiveBackHeld();
  EXPECT_EQ(retired.held(), 0u);

  // The next index, brought into memory ahead of a growth, is still all free slots when taken;
  // a copy of the table does not copy it.
  detail::NextIndex next;
  next.Prepare(std::size_t{1} << 16);
  next.TouchPages(10);
  EXPECT_EQ(next.untouchedPages(), next.pages() - 10);
  next.TouchPages(next.pages());
  EXPECT_EQ(next.untouchedPages(), 0u);
  EXPECT_EQ(detail::NextIndex(next).size(), 0u);
  detail::IndexSlots taken;
  next.TakeInto(taken);
  EXPECT_EQ(next.size(), 0u);
  ASSERT_EQ(taken.size(), std::size_t{1} << 16);
  for (std::size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken.tag(i), 0) << i;
}

}  // namespace
}  // namespace quorvale
