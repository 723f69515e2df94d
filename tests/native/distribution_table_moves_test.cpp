// Split bounds and the table work behind splits and merges: which entries each part receives,
// what a split part and the split object hold, and how a merge step builds a company's table.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "requirement_tables.h"
#include "split_bounds.h"
#include "table_moves.h"

namespace quorvale {
namespace {

std::vector<std::size_t> Ends(std::size_t n, std::size_t p) {
  const SplitBounds bounds(n, p);
  std::vector<std::size_t> ends;
  for (std::size_t k = 0; k < p; ++k) ends.push_back(bounds.End(k));
  return ends;
}

TEST(DistributionSplitBounds, PartZeroTakesTheRemainder) {
  struct Row {
    std::size_t n, p;
    std::vector<std::size_t> ends;
  };
  const Row rows[] = {
      {10, 3, {4, 7, 10}}, {7, 3, {3, 5, 7}}, {2, 3, {2, 2, 2}},
      {0, 3, {0, 0, 0}},   {5, 1, {5}},       {9, 3, {3, 6, 9}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Ends(row.n, row.p), row.ends) << row.n << " into " << row.p;
    EXPECT_EQ(SplitBounds(row.n, row.p).Begin(0), 0u);
  }
}

TEST(DistributionSplitBounds, ExtremeCountsStayInRange) {
  constexpr std::size_t kMax = std::numeric_limits<std::int32_t>::max();
  // Far more parts than entries: everything in part 0, the rest empty.
  const SplitBounds manyParts(5, kMax);
  EXPECT_EQ(manyParts.End(0), 5u);
  EXPECT_EQ(manyParts.Begin(1), 5u);
  EXPECT_EQ(manyParts.End(kMax - 1), 5u);
  // Large n over a few parts, and large n over as many parts.
  const SplitBounds largeN(kMax, 2);
  EXPECT_EQ(largeN.End(0), kMax / 2 + 1);
  EXPECT_EQ(largeN.End(1), kMax);
  const SplitBounds square(kMax, kMax);
  EXPECT_EQ(square.End(0), 1u);
  EXPECT_EQ(square.End(kMax / 2), kMax / 2 + 1);
  EXPECT_EQ(square.End(kMax - 1), kMax);
  const SplitBounds nearly(kMax, kMax - 1);  // q = 1, r = 1
  EXPECT_EQ(nearly.End(0), 2u);
  EXPECT_EQ(nearly.End(kMax - 2), kMax);
}

KeyView View(const std::u16string& s) { return s; }

// Keys "k0" .. "k<n-1>" with demand i and forecast 100 + i, recorded out of order.
void AddEntries(RequirementTables& t, std::int32_t company, int n) {
  for (int i = n - 1; i >= 0; --i) {
    const std::u16string key = u"k" + std::u16string(1, char16_t(u'0' + i)) + u"\u0001";
    t.AddRoughEMData(company, key, i, 100 + i);
  }
}

std::vector<std::int32_t> Demands(const RequirementTables& t, std::int32_t company) {
  std::vector<std::int32_t> out;
  for (const auto& e : t.FindCompany(company)->emTable.Ordered()) out.push_back(e.quantities.demand);
  return out;
}

TEST(DistributionSplitPart, EachPartGetsItsRangeAndEveryCompany) {
  RequirementTables source;
  source.InitEMCountTable(7, 1);
  AddEntries(source, 7, 10);
  source.InitAPCountTable(8, 2);  // AP only
  source.AddRoughAPData(8, u"x\u0001", 1.5, 2.5);
  source.InitEMCountTable(9, 4);  // sets the object's EM count to 4
  AddEntries(source, 9, 2);

  const std::vector<std::vector<std::int32_t>> want7 = {{0, 1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  const std::vector<std::vector<std::int32_t>> want9 = {{0, 1}, {}, {}};
  for (std::size_t k = 0; k < 3; ++k) {
    RequirementTables part;
    AppendSplitPart(part, source, k, 3);
    EXPECT_EQ(part.GetCompanies(), (std::vector<std::int32_t>{7, 8, 9})) << k;
    EXPECT_EQ(part.nrOfEMSubStrings(), 4);
    EXPECT_EQ(Demands(part, 7), want7[k]);
    EXPECT_EQ(Demands(part, 9), want9[k]);
    EXPECT_EQ(part.GetNrOfEMItems(8), 0);
    EXPECT_EQ(part.GetNrOfAPItems(8), 0);  // no AP data travels
    EXPECT_EQ(part.FindCompany(7)->emTable.Ordered()[0].quantities.forecast, 100 + want7[k][0]);
  }

  RequirementTables whole;
  AppendSplitPart(whole, source, 0, 1);
  EXPECT_EQ(whole.GetNrOfEMItems(7), 10);
  EXPECT_EQ(whole.GetNrOfEMItems(9), 2);

  EmptyEMTables(source);
  EXPECT_EQ(source.GetCompanies(), (std::vector<std::int32_t>{7, 8, 9}));
  EXPECT_EQ(source.GetNrOfEMItems(7), 0);
  EXPECT_EQ(source.GetNrOfEMItems(9), 0);
  EXPECT_EQ(source.GetNrOfAPItems(8), 1);
  EXPECT_EQ(source.nrOfEMSubStrings(), 4);
  EXPECT_EQ(source.nrOfAPSubStrings(), 2);
}

TEST(DistributionMergeStep, AddsLikeRoughDataInOrderAndCommitsOnlyAtTheEnd) {
  RequirementTables target;
  target.AddRoughAPData(1, u"a", 1.0, 1e16);
  const std::u16string a = u"a", b = u"b";
  const std::vector<KeyView> keys = {View(b), View(a), View(a)};
  const std::vector<double> demand = {5.0, 2.0, 3.0};
  const std::vector<double> forecast = {0.0, 1.0, -1e16};

  // The same entries through AddRoughAPData give the reference: company 1 summed, company 2
  // new, company 3 without entries not created.
  RequirementTables reference = target;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    reference.AddRoughAPData(1, keys[i], demand[i], forecast[i]);
    reference.AddRoughAPData(2, keys[i], demand[i], forecast[i]);
  }

  MergeStep<TableKind::AP> step;
  step.Add(target, 1, keys, demand, forecast);
  step.Add(target, 3, {}, {}, {});
  step.Add(target, 2, keys, demand, forecast);
  EXPECT_EQ(target.GetCompanies(), std::vector<std::int32_t>{1});  // untouched until committed
  EXPECT_EQ(target.GetNrOfAPItems(1), 1);
  step.Commit(target);
  EXPECT_EQ(target.GetCompanies(), (std::vector<std::int32_t>{1, 2}));
  for (std::int32_t company : {1, 2}) {
    const auto got = target.FindCompany(company)->apTable.Ordered();
    const auto want = reference.FindCompany(company)->apTable.Ordered();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].key, want[i].key);
      EXPECT_EQ(got[i].quantities.demand, want[i].quantities.demand);
      EXPECT_EQ(got[i].quantities.forecast, want[i].quantities.forecast);
    }
  }

  // EM sums wrap; a partial commit puts only the first companies in place.
  const std::vector<KeyView> emKeys = {View(a), View(a)};
  const std::vector<std::int32_t> d = {std::numeric_limits<std::int32_t>::max(), 1};
  const std::vector<std::int32_t> f = {1, 2};
  RequirementTables em;
  MergeStep<TableKind::EM> emStep;
  emStep.Add(em, 4, emKeys, d, f);
  emStep.Add(em, 5, emKeys, d, f);
  emStep.Commit(em, 1);
  EXPECT_EQ(em.GetCompanies(), std::vector<std::int32_t>{4});
  ASSERT_EQ(em.GetNrOfEMItems(4), 1);
  EXPECT_EQ(em.FindCompany(4)->emTable.Find(a)->demand, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(em.FindCompany(4)->emTable.Find(a)->forecast, 3);
}

}  // namespace
}  // namespace quorvale
