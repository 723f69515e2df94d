// The table work of splitting and merging, on plain RequirementTables (no COM types). The COM
// layer decides which objects take part; the functions here compute the tables so that every
// change to a live object is a commit that cannot fail.
//
// Split: BuildSplitPart computes what a new object holds after the split; EmptyEMTables is what
// the split object is left with. Merge: WithAdded computes one company's table after a source's
// entries are added, and CommitTable puts it in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "requirement_tables.h"

namespace quorvale {

static_assert(std::is_nothrow_move_assignable_v<RequirementTables>);
static_assert(std::is_nothrow_move_assignable_v<EMTable>);
static_assert(std::is_nothrow_move_assignable_v<APTable>);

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
  // Creates the record when missing, as AddRoughEMData does: with the current count.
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

// `existing` (or an empty table when null) with entries i = 0.. added in order, as repeated
// AddRough... calls would add them: equal keys summed, the incoming quantity first.
template <class Q, class Value>
KeyTable<Q> WithAdded(const KeyTable<Q>* existing, std::span<const KeyView> keys,
                      std::span<const Value> demand, std::span<const Value> forecast) {
  KeyTable<Q> table = existing ? *existing : KeyTable<Q>();
  table.reserve(table.size() + keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) table.Add(keys[i], Q{demand[i], forecast[i]});
  return table;
}

// Makes `table` the company's table of that kind. The record must exist.
template <TableKind kind>
void CommitTable(RequirementTables& target, std::int32_t company,
                 KeyTable<typename KindOf<kind>::Quantities>&& table) noexcept {
  CompanyEntry* record = target.FindCompany(company);
  if (record != nullptr) KindOf<kind>::Table(*record) = std::move(table);
}

}  // namespace quorvale
