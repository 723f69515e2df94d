// RequirementTables: company records and object-wide counts, recording with the AP counters,
// and the read-outs (sub-string cells and whole keys).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "requirement_tables.h"

namespace quorvale {
namespace {

// kMax and kMin serve both as company numbers and as quantities. EM sums are expected to wrap, not
// saturate, so kMax plus 1 reads back as kMin.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
// NaN never compares equal, so the cases that feed it check it with std::isnan or SameBits rather
// than EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Strings = std::vector<std::u16string>;

// The wrappers take the sub-strings as a std::vector<KeyView> so that call sites can pass brace
// lists of literals. Everything else goes straight through to the recording method.
void AddEM(RequirementTables& t, std::int32_t company, std::vector<KeyView> parts,
           std::int32_t demand, std::int32_t forecast) {
  t.AddEMRequirement(company, parts, demand, forecast);
}

void AddAP(RequirementTables& t, std::int32_t company, std::vector<KeyView> parts,
           double demand, double forecast) {
  t.AddAPRequirement(company, parts, demand, forecast);
}

// Copies each cell into an owned std::u16string so that EXPECT_EQ can compare the whole read-out
// against a Strings literal and print it on failure.
template <class V>
Strings CellsOf(const ReadOut<V>& out) {
  return Strings(out.cells.begin(), out.cells.end());
}

template <class V>
Strings KeysOf(const RoughData<V>& out) {
  return Strings(out.keys.begin(), out.keys.end());
}

// Compares the raw bytes. Unlike operator==, this tells -0.0 from 0.0 and treats a NaN as equal to
// a NaN with the same bits.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- company records -------------------------------------------------------------------

TEST(TablesCompanies, ANewObjectHasNothing) {
  // A default-constructed object has no records. Every count query answers 0 and every read-out
  // converts to false, even for the extreme company numbers.
  const RequirementTables t;
  EXPECT_TRUE(t.GetCompanies().empty());
  for (std::int32_t company : {0, 1, -1, kMin, kMax}) {
    EXPECT_EQ(t.GetNrOfEMItems(company), 0);
    EXPECT_EQ(t.GetNrOfAPItems(company), 0);
    EXPECT_EQ(t.GetNrOfAPDemandItems(company), 0);
    EXPECT_EQ(t.GetNrOfAPForecastItems(company), 0);
    EXPECT_FALSE(t.ReadEMRequirements(company));
    EXPECT_FALSE(t.ReadAPRequirements(company));
    EXPECT_FALSE(t.GetRoughEMData(company));
    EXPECT_FALSE(t.GetRoughAPData(company));
  }
}

// Records come into being through either init call. Only the call that creates a record writes the
// object-wide count for its kind, and that count is shared by all companies.
TEST(TablesCompanies, InitCreatesOnlyMissingRecordsAndOnlyThenSetsTheCount) {
  RequirementTables t;
  t.InitEMCountTable(7, 3);
  t.InitEMCountTable(7, 5);  // existing record: count untouched
  EXPECT_EQ(t.GetCompanies(), std::vector<std::int32_t>{7});
  EXPECT_EQ(t.nrOfEMSubStrings(), 3);

  t.InitAPCountTable(7, 4);  // the record serves both kinds: nothing changes
  EXPECT_EQ(t.nrOfAPSubStrings(), 0);

  t.InitEMCountTable(8, -2);  // a later creation overwrites the object-wide count, any value
  EXPECT_EQ(t.nrOfEMSubStrings(), -2);
  t.InitAPCountTable(9, 4);
  t.InitEMCountTable(10, 0);
  // Companies are listed in creation order, which here also happens to be ascending.
  EXPECT_EQ(t.GetCompanies(), (std::vector<std::int32_t>{7, 8, 9, 10}));
  EXPECT_EQ(t.nrOfEMSubStrings(), 0);
  EXPECT_EQ(t.nrOfAPSubStrings(), 4);
  // A record made by InitAPCountTable still answers EM queries with zero. Record 7, made by the EM
  // init, has zero AP counters.
  EXPECT_EQ(t.GetNrOfEMItems(9), 0);
  EXPECT_EQ(t.GetNrOfAPDemandItems(7), 0);
  EXPECT_EQ(t.GetNrOfAPForecastItems(7), 0);
}

TEST(TablesCompanies, InitOnACompanyWithEntriesKeepsThem) {
  RequirementTables t;
  AddEM(t, 7, {u"A"}, 1, 2);
  AddAP(t, 7, {u"B", u"C"}, 1.0, 0.0);
  t.InitEMCountTable(7, 9);
  t.InitAPCountTable(7, 9);
  EXPECT_EQ(t.GetNrOfEMItems(7), 1);
  EXPECT_EQ(t.GetNrOfAPItems(7), 1);
  EXPECT_EQ(t.GetNrOfAPDemandItems(7), 1);
  // The count stays 1 because the first AddEM created record 7 with one sub-string. The later init
  // calls found the record and did not write 9.
  EXPECT_EQ(t.nrOfEMSubStrings(), 1);
  EXPECT_EQ(t.nrOfAPSubStrings(), 0);  // the AP call found the record the EM call made
}

TEST(TablesCompanies, ExtremeCompanyNumbersAreOrdinary) {
  RequirementTables t;
  const std::vector<std::int32_t> numbers = {0, -1, kMin, kMax, 42};
  // Each demand equals its company number, so every read-out proves that the entry landed under
  // its own record.
  for (std::int32_t company : numbers) AddEM(t, company, {u"K"}, company, 1);
  // The expected order is creation order, not sorted order: kMin comes after -1, and 42 comes
  // after kMax.
  EXPECT_EQ(t.GetCompanies(), numbers);
  for (std::int32_t company : numbers) {
    const auto out = t.ReadEMRequirements(company);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->demand, std::vector<std::int32_t>{company});
    // FindCompany hands back the record itself, and its fields can be written through it (the wrap
    // test relies on that).
    EXPECT_EQ(t.FindCompany(company)->company, company);
  }
}

TEST(TablesCompanies, RemoveAllEmptiesOneTableAndKeepsTheRest) {
  RequirementTables t;
  AddEM(t, 1, {u"E"}, 1, 1);
  AddAP(t, 1, {u"P"}, 2.0, 3.0);
  AddAP(t, 1, {u"Q"}, 2.0, 0.0);

  t.RemoveAllEms(1);
  EXPECT_EQ(t.GetNrOfEMItems(1), 0);
  EXPECT_EQ(t.GetCompanies(), std::vector<std::int32_t>{1});
  EXPECT_EQ(t.GetNrOfAPItems(1), 2);

  t.RemoveAllAps(1);
  EXPECT_EQ(t.GetNrOfAPItems(1), 0);
  // Clearing the AP table leaves the counters alone. Demand is 2 because P and Q both had non-zero
  // demand; forecast is 1 because only P had a non-zero forecast (3.0).
  EXPECT_EQ(t.GetNrOfAPDemandItems(1), 2);  // counters survive
  EXPECT_EQ(t.GetNrOfAPForecastItems(1), 1);
  // Clearing entries does not reset the object-wide sub-string count.
  EXPECT_EQ(t.nrOfEMSubStrings(), 1);

  t.RemoveAllEms(99);  // no record: nothing happens
  t.RemoveAllAps(99);
  EXPECT_EQ(t.GetCompanies(), std::vector<std::int32_t>{1});

  AddEM(t, 1, {u"E"}, 5, 5);  // the emptied table takes entries again
  EXPECT_EQ(t.ReadEMRequirements(1)->demand, std::vector<std::int32_t>{5});
}

// ---- recording ---------------------------------------------------------------------------

TEST(TablesRecording, NoSubStringsChangesNothing) {
  RequirementTables t;
  // An empty sub-string list records nothing and creates no record, so neither count is written.
  t.AddEMRequirement(5, {}, 1, 1);
  t.AddAPRequirement(5, {}, 1.0, 1.0);
  EXPECT_TRUE(t.GetCompanies().empty());
  EXPECT_EQ(t.nrOfEMSubStrings(), 0);
  EXPECT_EQ(t.nrOfAPSubStrings(), 0);
}

TEST(TablesRecording, FirstCallCreatesTheRecordAndEqualKeysSum) {
  RequirementTables t;
  AddEM(t, 5, {u"A", u"B"}, 10, 20);
  EXPECT_EQ(t.GetCompanies(), std::vector<std::int32_t>{5});
  EXPECT_EQ(t.nrOfEMSubStrings(), 2);
  // The same two sub-strings build the same key, so the quantities add into one item: demand
  // 10+10=20 and forecast 20+20=40.
  AddEM(t, 5, {u"A", u"B"}, 10, 20);
  const auto rough = t.GetRoughEMData(5);
  ASSERT_TRUE(rough);
  EXPECT_EQ(KeysOf(*rough), Strings{u"A\u0001B\u0001"});
  EXPECT_EQ(rough->demand, std::vector<std::int32_t>{20});
  EXPECT_EQ(rough->forecast, std::vector<std::int32_t>{40});
}

TEST(TablesRecording, SeparatorsKeepSimilarSubStringListsApart) {
  RequirementTables t;
  AddEM(t, 1, {u"A", u"B"}, 1, 0);
  AddEM(t, 1, {u"A", u"B", u""}, 1, 0);
  AddEM(t, 1, {u"AB"}, 1, 0);
  AddEM(t, 1, {u"A", u"b"}, 0, 0);  // differs in case only; zero quantities still count
  EXPECT_EQ(t.GetNrOfEMItems(1), 4);
  // The trailing separator keeps {A,B} apart from {A,B,""}, and the inner one keeps it apart from
  // {AB}. Keys sort by UTF-16 code unit: 0x01 < 'B' (0x42) < 'b' (0x62), which gives this order.
  EXPECT_EQ(KeysOf(*t.GetRoughEMData(1)),
            (Strings{u"A\u0001B\u0001", u"A\u0001B\u0001\u0001", u"A\u0001b\u0001", u"AB\u0001"}));
}

TEST(TablesRecording, TheCountIsFixedByTheCallThatCreatesARecord) {
  RequirementTables t;
  AddEM(t, 5, {u"a", u"b", u"c"}, 1, 1);
  AddEM(t, 5, {u"a", u"b", u"c", u"d"}, 1, 1);
  // The second, four-part entry is still stored (2 items), but the count keeps the 3 set when
  // record 5 was created. New company 6 then sets it to 4.
  EXPECT_EQ(t.nrOfEMSubStrings(), 3);
  EXPECT_EQ(t.GetNrOfEMItems(5), 2);
  AddEM(t, 6, {u"a", u"b", u"c", u"d"}, 1, 1);
  EXPECT_EQ(t.nrOfEMSubStrings(), 4);
  AddAP(t, 6, {u"x"}, 1.0, 1.0);  // record exists: the AP count is not written
  EXPECT_EQ(t.nrOfAPSubStrings(), 0);
}

TEST(TablesRecording, RoughDataTakesKeysAsTheyComeAndKeepsCounts) {
  RequirementTables t;
  t.InitEMCountTable(1, 3);
  // Unlike AddEMRequirement, the rough path writes no sub-string count, even when it creates the
  // record.
  t.AddRoughEMData(2, u"", 4, 5);  // creates company 2; the count passes through unchanged
  t.AddRoughEMData(2, u"", 1, 1);
  EXPECT_EQ(t.nrOfEMSubStrings(), 3);
  EXPECT_EQ(t.GetCompanies(), (std::vector<std::int32_t>{1, 2}));
  const auto rough = t.GetRoughEMData(2);
  EXPECT_EQ(KeysOf(*rough), Strings{u""});
  EXPECT_EQ(rough->demand, std::vector<std::int32_t>{5});

  t.AddRoughEMData(2, u"X", kMax, 0);
  t.AddRoughEMData(2, u"X", 1, 0);
  // 5 is the sum 4+1 on the empty key. kMax plus 1 wraps to kMin, and "X" sorts after "".
  EXPECT_EQ(t.ReadEMRequirements(2)->demand, (std::vector<std::int32_t>{5, kMin}));
}

struct APCall {
  double demand;
  double forecast;
};

struct CounterCase {
  const char* name;
  std::vector<APCall> calls;  // all on one key
  std::int32_t demandItems;
  std::int32_t forecastItems;
};

// A counter rises on each call whose running sum for the key is afterwards neither zero (of either
// sign) nor NaN. In "back to zero", demand goes 1.5 (counted) and then 0 (not counted), giving 1.
// In "NaN sticks", demand stays NaN, giving 0, while forecast goes 1 then 2, giving 2.
TEST(TablesRecording, APCountersCountCallsWithNonZeroSums) {
  const CounterCase cases[] = {
      {"twice 1.5", {{1.5, 0.0}, {1.5, 0.0}}, 2, 0},
      {"back to zero", {{1.5, 0.0}, {-1.5, 0.0}}, 1, 0},
      {"zero again then up", {{1.0, 1.0}, {-1.0, -1.0}, {2.0, 0.0}}, 2, 1},
      {"NaN", {{kNaN, kNaN}}, 0, 0},
      {"NaN sticks", {{kNaN, 1.0}, {1.0, 1.0}}, 0, 2},
      {"negative zero", {{-0.0, -0.0}}, 0, 0},
      {"negative", {{-1.0, 0.0}}, 1, 0},
      {"infinity", {{std::numeric_limits<double>::infinity(), 0.0}}, 1, 0},
      {"tiny", {{std::numeric_limits<double>::denorm_min(), 0.0}}, 1, 0},
      {"zeros", {{0.0, 0.0}, {0.0, 0.0}}, 0, 0},
  };
  for (const CounterCase& c : cases) {
    SCOPED_TRACE(c.name);
    RequirementTables t;
    for (const APCall& call : c.calls) AddAP(t, 3, {u"k"}, call.demand, call.forecast);
    EXPECT_EQ(t.GetNrOfAPDemandItems(3), c.demandItems);
    EXPECT_EQ(t.GetNrOfAPForecastItems(3), c.forecastItems);
    // However many calls were made, they all hit one key, so there is one item.
    EXPECT_EQ(t.GetNrOfAPItems(3), 1);
  }
}

TEST(TablesRecording, APSumsAndStoredNaN) {
  RequirementTables t;
  AddAP(t, 3, {u"a"}, 1.5, 0.0);
  AddAP(t, 3, {u"a"}, -1.5, 0.0);
  // This is a new key, so its first values are stored as given rather than added to +0.0. Adding
  // would turn -0.0 into +0.0, and SameBits below would fail.
  AddAP(t, 3, {u"n"}, kNaN, -0.0);
  const auto out = t.ReadAPRequirements(3);
  // Index 0 is key "a", where 1.5 + -1.5 sums to 0.0. Index 1 is key "n", which keeps its NaN.
  EXPECT_EQ(out->demand[0], 0.0);
  EXPECT_TRUE(std::isnan(out->demand[1]));
  EXPECT_TRUE(SameBits(out->forecast[1], -0.0));
}

TEST(TablesRecording, APCountersStartAtZeroWhateverCreatedTheRecord) {
  RequirementTables t;
  t.InitEMCountTable(4, 1);
  AddAP(t, 4, {u"a"}, 1.0, 2.0);
  EXPECT_EQ(t.GetNrOfAPDemandItems(4), 1);
  EXPECT_EQ(t.GetNrOfAPForecastItems(4), 1);
}

// Rough AP data adds into the sums but never touches the counters. For key "a", demand goes 1+1=2
// and forecast 2+1=3, and key "b" comes after it.
TEST(TablesRecording, RoughAPDataNeverCounts) {
  RequirementTables t;
  AddAP(t, 4, {u"a"}, 1.0, 2.0);
  t.AddRoughAPData(4, u"a\u0001", 1.0, 1.0);  // existing key
  t.AddRoughAPData(4, u"b\u0001", 1.0, 1.0);  // new key
  EXPECT_EQ(t.GetNrOfAPDemandItems(4), 1);
  EXPECT_EQ(t.GetNrOfAPForecastItems(4), 1);
  const auto out = t.ReadAPRequirements(4);
  EXPECT_EQ(out->demand, (std::vector<double>{2.0, 1.0}));
  EXPECT_EQ(out->forecast, (std::vector<double>{3.0, 1.0}));
}

TEST(TablesRecording, APCountersWrapAtTheTop) {
  RequirementTables t;
  AddAP(t, 4, {u"a"}, 0.0, 0.0);
  // The fields are set directly to sit at the edge. The next non-zero call then takes kMax to kMin
  // and -1 to 0, so the int32 counters wrap.
  t.FindCompany(4)->nrOfAPDemandItems = kMax;
  t.FindCompany(4)->nrOfAPForecastItems = -1;
  AddAP(t, 4, {u"a"}, 1.0, 1.0);
  EXPECT_EQ(t.GetNrOfAPDemandItems(4), kMin);
  EXPECT_EQ(t.GetNrOfAPForecastItems(4), 0);
}

// ---- read-outs ---------------------------------------------------------------------------

struct ShapeCase {
  const char* name;
  std::int32_t subStrings;
  // The ascending order matters because the read-out lists items in key order, and the loop below
  // pairs item i with demand i+1.
  std::vector<std::u16string> roughKeys;  // stored whole, in ascending order
  Strings cells;
};

TEST(TablesReadOut, CellsFollowTheObjectCountAndTheTokenRule) {
  const std::u16string k3 = u"10\u0001A\u00017\u0001";
  const ShapeCase cases[] = {
      {"exact", 3, {k3}, {u"10", u"A", u"7"}},
      {"fewer", 2, {k3}, {u"10", u"A"}},
      {"more", 4, {k3}, {u"10", u"A", u"7", u""}},
      {"empty sub-string", 3, {u"10\u0001\u00017\u0001"}, {u"10", u"7", u""}},
      {"no separator", 2, {u"X"}, {u"X", u""}},
      {"empty key", 2, {u""}, {u"", u""}},
      {"leading separators", 2, {u"\u0001\u0001Q\u0001R"}, {u"Q", u"R"}},
      {"items adjacent", 2, {u"A\u0001B\u0001", u"C\u0001D\u0001"}, {u"A", u"B", u"C", u"D"}},
      {"zero count", 0, {k3, u"Z"}, {}},
      {"negative count", -3, {k3, u"Z"}, {}},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    RequirementTables t;
    t.InitEMCountTable(1, c.subStrings);
    std::int32_t demand = 1;
    for (const auto& key : c.roughKeys) {
      // Item i gets demand i+1 and forecast -(i+2), so each quantity shows which key it belongs
      // to.
      t.AddRoughEMData(1, key, demand, -(demand + 1));
      ++demand;
    }
    const auto out = t.ReadEMRequirements(1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->subStrings, c.subStrings);
    EXPECT_EQ(out->items, c.roughKeys.size());
    // Each item contributes exactly the object-wide count of cells, found by the key token rule.
    // In "items adjacent", the items give A,B and then C,D. A zero or negative count gives no
    // cells at all, while items and quantities are still reported.
    EXPECT_EQ(CellsOf(*out), c.cells);
    ASSERT_EQ(out->demand.size(), c.roughKeys.size());  // quantities come whatever the count
    ASSERT_EQ(out->forecast.size(), c.roughKeys.size());
    for (std::size_t i = 0; i < c.roughKeys.size(); ++i) {
      EXPECT_EQ(out->demand[i], static_cast<std::int32_t>(i + 1));
      EXPECT_EQ(out->forecast[i], -static_cast<std::int32_t>(i + 2));
    }
  }
}

// A record made only by InitAPCountTable gives both kinds of read-out, each present and empty,
// with the count it was given.
TEST(TablesReadOut, EmptyTablesGiveEmptyArrays) {
  RequirementTables t;
  t.InitAPCountTable(1, 3);
  const auto read = t.ReadAPRequirements(1);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->subStrings, 3);
  EXPECT_EQ(read->items, 0u);
  EXPECT_TRUE(read->cells.empty());
  EXPECT_TRUE(read->demand.empty());
  EXPECT_TRUE(read->forecast.empty());
  const auto rough = t.GetRoughEMData(1);
  ASSERT_TRUE(rough);
  EXPECT_TRUE(rough->keys.empty());
  EXPECT_TRUE(rough->demand.empty());
}

TEST(TablesReadOut, ALaterCompanyReshapesEarlierReadOuts) {
  RequirementTables t;
  AddEM(t, 1, {u"a", u"b"}, 1, 1);
  AddEM(t, 2, {u"c", u"d", u"e"}, 1, 1);
  // Company 2 created its record last, so the shared count is now 3. Company 1's two-part key is
  // then padded with one empty cell.
  EXPECT_EQ(CellsOf(*t.ReadEMRequirements(1)), (Strings{u"a", u"b", u""}));
}

TEST(TablesReadOut, ItemsComeInKeyOrderWithTheirQuantities) {
  RequirementTables t;
  AddAP(t, 1, {u"b", u"1"}, 2.0, 20.0);
  AddAP(t, 1, {u"B", u"1"}, 3.0, 30.0);
  AddAP(t, 1, {u"a", u"2"}, 1.0, 10.0);
  AddAP(t, 1, {u"\u00E9", u"3"}, 4.0, 40.0);
  const auto first = t.ReadAPRequirements(1);
  // Code-unit order puts 'B' (0x42) before 'a' (0x61), 'b' (0x62) and U+00E9. The quantities move
  // with their keys.
  EXPECT_EQ(CellsOf(*first), (Strings{u"B", u"1", u"a", u"2", u"b", u"1", u"\u00E9", u"3"}));
  EXPECT_EQ(first->demand, (std::vector<double>{3.0, 1.0, 2.0, 4.0}));
  EXPECT_EQ(first->forecast, (std::vector<double>{30.0, 10.0, 20.0, 40.0}));
  // Reading again gives the same result, so a read-out leaves the tables unchanged.
  const auto again = t.ReadAPRequirements(1);
  EXPECT_EQ(CellsOf(*again), CellsOf(*first));
  EXPECT_EQ(again->demand, first->demand);
  EXPECT_EQ(t.GetNrOfAPItems(1), 4);
}

// What GetRough hands out, fed back through AddRough into an empty object, rebuilds the table
// exactly: keys with every separator, quantities to the bit, order.
TEST(TablesReadOut, RoughDataRoundTripsExactly) {
  RequirementTables source;
  // Record 9 is created here with two sub-strings, so the source's EM count is 2. Its AP count
  // stays 0 because the AP calls find an existing record.
  AddEM(source, 9, {u"b", u""}, kMax, 1);
  AddEM(source, 9, {u"b", u""}, 1, 1);
  AddEM(source, 9, {u"a", u"\uFFFF"}, -3, 0);
  AddEM(source, 9, {u"A"}, 0, 0);
  source.AddRoughEMData(9, u"", 7, 7);
  source.AddRoughEMData(9, u"\u0001\u0001x", 8, 8);
  AddAP(source, 9, {u"p", u"q"}, kNaN, -0.0);
  AddAP(source, 9, {u"P", u"q"}, 1e300, -1e-300);
  AddAP(source, 9, {u"p"}, 0.1, 0.2);
  AddAP(source, 9, {u"p"}, 0.2, 0.1);

  RequirementTables target;
  // Counts must be set before the rough adds because AddRough never writes them. Copying them
  // makes the cell read-outs below comparable; the AP cells are empty on both sides since the
  // count is 0.
  target.InitEMCountTable(9, source.nrOfEMSubStrings());
  target.InitAPCountTable(9, source.nrOfAPSubStrings());
  const auto em = source.GetRoughEMData(9);
  for (std::size_t i = 0; i < em->keys.size(); ++i) {
    target.AddRoughEMData(9, em->keys[i], em->demand[i], em->forecast[i]);
  }
  const auto ap = source.GetRoughAPData(9);
  for (std::size_t i = 0; i < ap->keys.size(); ++i) {
    target.AddRoughAPData(9, ap->keys[i], ap->demand[i], ap->forecast[i]);
  }

  const auto em2 = target.GetRoughEMData(9);
  EXPECT_EQ(KeysOf(*em2), KeysOf(*em));
  EXPECT_EQ(em2->demand, em->demand);
  EXPECT_EQ(em2->forecast, em->forecast);
  EXPECT_EQ(em2->demand[4], kMin);  // the wrapped sum travels as it is

  const auto ap2 = target.GetRoughAPData(9);
  EXPECT_EQ(KeysOf(*ap2), KeysOf(*ap));
  ASSERT_EQ(ap2->demand.size(), ap->demand.size());
  for (std::size_t i = 0; i < ap->demand.size(); ++i) {
    EXPECT_TRUE(SameBits(ap2->demand[i], ap->demand[i])) << i;
    EXPECT_TRUE(SameBits(ap2->forecast[i], ap->forecast[i])) << i;
  }
  EXPECT_EQ(CellsOf(*target.ReadEMRequirements(9)), CellsOf(*source.ReadEMRequirements(9)));
  EXPECT_EQ(CellsOf(*target.ReadAPRequirements(9)), CellsOf(*source.ReadAPRequirements(9)));
}

}  // namespace
}  // namespace quorvale
