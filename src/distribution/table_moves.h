// The table work of splitting and merging, on plain RequirementTables (no COM types). The COM
// layer decides which objects take part; the functions here compute the tables so that every
// change to a live object is a commit that cannot fail.
//
// Split: AppendSplitPart computes what a new object holds after the split; EmptyEMTables is what
// the split object is left with. Merge: a MergeStep computes, for every company of one source,
// the target's table with the source's entries added, and then puts them all in place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "requirement_tables.h"

namespace quorvale {

static_assert(std::is_nothrow_move_assignable_v<RequirementTables>);
static_assert(std::is_nothrow_move_assignable_v<EMTable>);
static_assert(std::is_nothrow_move_assignable_v<APTable>);
static_assert(std::is_nothrow_move_constructible_v<CompanyEntry>);

enum class TableKind { EM, AP };

// What differs between the EM and the AP side of a merge.
template <TableKind kind>
struct KindOf;

template <>
struct KindOf<TableKind::EM> {
  using Quantities = EMQuantities;
  using Value = std::int32_t;
  static EMTable& Table(CompanyEntry& record) noexcept { return record.emTable; }
  static std::int32_t SubStrings(const RequirementTables& t) noexcept {
    return t.nrOfEMSubStrings();
  }
  static void SetSubStrings(RequirementTables& t, std::int32_t value) noexcept {
    t.SetNrOfEMSubStrings(value);
  }
  // Creates the record when missing, as AddRoughEMData does: with the current count. Cannot
  // throw once RequirementTables::ReserveCompanies has made room.
  static void EnsureRecord(RequirementTables& t, std::int32_t company) {
    t.InitEMCountTable(company, t.nrOfEMSubStrings());
  }
};

template <>
struct KindOf<TableKind::AP> {
  using Quantities = APQuantities;
  using Value = double;
  static APTable& Table(CompanyEntry& record) noexcept { return record.apTable; }
  static std::int32_t SubStrings(const RequirementTables& t) noexcept {
    return t.nrOfAPSubStrings();
  }
  static void SetSubStrings(RequirementTables& t, std::int32_t value) noexcept {
    t.SetNrOfAPSubStrings(value);
  }
  static void EnsureRecord(RequirementTables& t, std::int32_t company) {
    t.InitAPCountTable(company, t.nrOfAPSubStrings());
  }
};

// Adds the k-th part of every EM table of `source` (cut into `parts`, see SplitBounds) to
// `part`: for each company of `source` in its order, InitEMCountTable(company,
// source.nrOfEMSubStrings()) and then the entries of that company's range in key order.
// Applied to an empty object this is exactly what the object holds after the split.
// Throws std::bad_alloc; `part` may then be half filled (callers fill a scratch copy).
void AppendSplitPart(RequirementTables& part, const RequirementTables& source, std::size_t k,
                     std::size_t parts);

// Every EM table emptied; companies, AP tables, counters and sub-string counts stay.
void EmptyEMTables(RequirementTables& tables) noexcept;

// One source object's share of a merge into `target`. Add() is called for every company read
// from the source, in the source's order, each company at most once; it keeps a copy of the
// entries and makes room for them in the target (the target's contents do not change), and
// may throw. Commit() then adds them and cannot fail: it creates missing records (with the
// target's current sub-string count, as AddRough... does), room for which Add() has reserved,
// and adds into the target's tables what Add() made room for. So a merge costs what it adds,
// whatever the size of the target.
template <TableKind kind>
class MergeStep {
 public:
  using Kind = KindOf<kind>;
  using Quantities = typename Kind::Quantities;
  using Value = typename Kind::Value;

  // The entries of `company` in the source: keys[i] with demand[i] and forecast[i], added in
  // order as repeated AddRough... calls would add them (equal keys summed, the incoming quantity
  // first). A company without entries gets no table and, at Commit, no record.
  void Add(RequirementTables& target, std::int32_t company, std::span<const KeyView> keys,
           std::span<const Value> demand, std::span<const Value> forecast) {
    tables_.reserve(tables_.size() + 1);
    Company pending{company, {}, {}, {}, {}};
    if (!keys.empty()) {
      if (CompanyEntry* existing = target.FindCompany(company)) {
        // The entries are kept until Commit adds them to the table, which has room for them.
        std::size_t units = 0;
        for (const KeyView key : keys) units += key.size();
        pending.text.reserve(units);
        pending.ends.reserve(keys.size());
        pending.quantities.reserve(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
          pending.text.insert(pending.text.end(), keys[i].begin(), keys[i].end());
          pending.ends.push_back(pending.text.size());
          pending.quantities.push_back(Quantities{demand[i], forecast[i]});
        }
        Kind::Table(*existing).ReserveAdditions(keys);
      } else {
        // A new company: its table is built here and moved into place at Commit.
        pending.table.emplace();
        pending.table->reserve(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
          pending.table->Add(keys[i], Quantities{demand[i], forecast[i]});
        }
        target.ReserveCompanies(++newCompanies_);
      }
    }
    tables_.push_back(std::move(pending));
  }

  // Adds the entries of the first `count` companies added (all of them by default).
  void Commit(RequirementTables& target,
              std::size_t count = std::numeric_limits<std::size_t>::max()) noexcept {
    count = std::min(count, tables_.size());
    for (std::size_t i = 0; i < count; ++i) {
      Company& pending = tables_[i];
      if (pending.table) {
        Kind::EnsureRecord(target, pending.company);  // reserved: cannot throw
        Kind::Table(*target.FindCompany(pending.company)) = std::move(*pending.table);
        continue;
      }
      if (pending.ends.empty()) continue;
      auto& table = Kind::Table(*target.FindCompany(pending.company));
      std::size_t begin = 0;
      for (std::size_t k = 0; k < pending.ends.size(); ++k) {
        table.AddReserved(KeyView(pending.text.data() + begin, pending.ends[k] - begin),
                          pending.quantities[k]);
        begin = pending.ends[k];
      }
    }
  }

 private:
  struct Company {
    std::int32_t company;
    std::optional<KeyTable<Quantities>> table;  // a company the target has no record of
    std::vector<char16_t> text;                 // or: the keys for its existing table,
    std::vector<std::size_t> ends;              //   one after another, where each ends,
    std::vector<Quantities> quantities;         //   and what each adds
  };
  std::vector<Company> tables_;
  std::size_t newCompanies_ = 0;
};

}  // namespace quorvale
