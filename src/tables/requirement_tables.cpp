// RequirementTables: company records, recording into the EM and AP tables, the AP counters,
// and shaping read-outs (sub-string cells or whole keys, in key order).
#include "requirement_tables.h"

#include <limits>
#include <new>
#include <utility>

namespace quorvale {
namespace {

// Neither +0.0, -0.0 nor NaN counts; written with ordered comparisons because NaN != 0.0.
bool IsNonZero(double value) noexcept { return value < 0.0 || value > 0.0; }

// Wraps instead of overflowing: a counter at 2147483647 becomes -2147483648 on the next increment.
void Increment(std::int32_t& counter) noexcept { counter = WrappingAdd(counter, 1); }

// Only the company number is set; both counters start at 0 and both tables start empty.
CompanyEntry NewRecord(std::int32_t company) noexcept {
  CompanyEntry record;
  record.company = company;
  return record;
}

// Narrows a container size to the 32-bit counts the getters hand out.
std::int32_t CountOf(std::size_t size) noexcept { return static_cast<std::int32_t>(size); }

template <class Value, class Q>
ReadOut<Value> ReadTable(const KeyTable<Q>& table, std::int32_t subStrings) {
  const std::size_t items = table.Ordered().size();
  ReadOut<Value> out;
  out.subStrings = subStrings;
  out.items = items;
  const std::size_t width = ReadOutWidth(subStrings);
  // With width 0 or no items, `cells` stays empty. WalkReadOut then never calls the cell callback,
  // so the null `data()` is never written through.
  if (width != 0 && items != 0) {
    // s * n cells; on 32-bit targets the product can overflow size_t long before memory ends.
    if (width > out.cells.max_size() / items) throw std::bad_alloc();
    out.cells.resize(width * items);
  }
  out.demand.reserve(items);
  out.forecast.reserve(items);
  // Written in place through a running pointer. This relies on `cells` already being sized to
  // width * items and on each item producing exactly `width` cells.
  KeyView* cell = out.cells.data();
  WalkReadOut(
      table, width, [&cell](KeyView token) { *cell++ = token; },
      [&out](const Q& q) {
        out.demand.push_back(q.demand);
        out.forecast.push_back(q.forecast);
      });
  return out;
}

template <class Value, class Q>
RoughData<Value> RoughTable(const KeyTable<Q>& table) {
  const auto ordered = table.Ordered();
  RoughData<Value> out;
  out.keys.reserve(ordered.size());
  out.demand.reserve(ordered.size());
  out.forecast.reserve(ordered.size());
  for (const auto& entry : ordered) {
    out.keys.emplace_back(entry.key);
    out.demand.push_back(entry.quantities.demand);
    out.forecast.push_back(entry.quantities.forecast);
  }
  return out;
}

}  // namespace

// The count is set only when this call creates the record. Init(5, 3) then Init(5, 4) keeps 3, and
// InitAPCountTable(5, 2) after InitEMCountTable(5, 3) leaves the AP count untouched.
void RequirementTables::InitEMCountTable(std::int32_t company, std::int32_t nrOfSubKeys) {
  if (HasCompany(company)) return;
  companies_.push_back(NewRecord(company));
  nrOfEMSubStrings_ = nrOfSubKeys;
}

void RequirementTables::InitAPCountTable(std::int32_t company, std::int32_t nrOfSubKeys) {
  if (HasCompany(company)) return;
  companies_.push_back(NewRecord(company));
  nrOfAPSubStrings_ = nrOfSubKeys;
}

// Makes sure the company has a record (setting the kind's count when it creates one) and runs
// `body` on it. When `body` throws, a record created here is taken back and the count restored,
// so a failed recording leaves the object as it was.
template <class Body>
void RequirementTables::WithRecord(std::int32_t company, std::int32_t& kindCount,
                                   std::int32_t nrOfSubKeys, Body&& body) {
  // An existing record leaves the kind's count as it is, whatever `nrOfSubKeys` says.
  CompanyEntry* record = FindCompany(company);
  if (record != nullptr) {
    body(*record);
    return;
  }
  const std::int32_t previousCount = kindCount;
  // A throwing push_back leaves both the list and the count unchanged. A successful one may move
  // every record, so pointers taken before it are stale.
  companies_.push_back(NewRecord(company));
  kindCount = nrOfSubKeys;
  try {
    body(companies_.back());
  } catch (...) {
    companies_.pop_back();
    kindCount = previousCount;
    throw;
  }
}

void RequirementTables::AddEMRequirement(std::int32_t company,
                                         std::span<const KeyView> subStrings,
                                         std::int32_t demand, std::int32_t forecast) {
  // Returns before the scratch key or any record is touched.
  if (subStrings.empty()) return;
  // The key is built before any record exists, so a failure here cannot leave a half-created
  // record.
  AssignFullKey(keyScratch_, subStrings);
  // This call's sub-string count matters only for a new record. The first call for company 7 with
  // 3 sub-strings sets the EM count to 3, and a later call with 4 leaves it at 3.
  WithRecord(company, nrOfEMSubStrings_, CountOf(subStrings.size()), [&](CompanyEntry& record) {
    record.emTable.Add(keyScratch_, EMQuantities{demand, forecast});
  });
}

void RequirementTables::AddAPRequirement(std::int32_t company,
                                         std::span<const KeyView> subStrings, double demand,
                                         double forecast) {
  if (subStrings.empty()) return;
  AssignFullKey(keyScratch_, subStrings);
  WithRecord(company, nrOfAPSubStrings_, CountOf(subStrings.size()), [&](CompanyEntry& record) {
    // Add hands back the running sums for the key after this addition.
    const APQuantities& sum = record.apTable.Add(keyScratch_, APQuantities{demand, forecast});
    // Counted per call, on the sums as they now stand, and never taken back.
    if (IsNonZero(sum.demand)) Increment(record.nrOfAPDemandItems);
    if (IsNonZero(sum.forecast)) Increment(record.nrOfAPForecastItems);
  });
}

void RequirementTables::AddRoughEMData(std::int32_t company, KeyView fullKey,
                                       std::int32_t demand, std::int32_t forecast) {
  // Passing the current count as the new one means creating a record here never changes the
  // object-wide count.
  WithRecord(company, nrOfEMSubStrings_, nrOfEMSubStrings_, [&](CompanyEntry& record) {
    record.emTable.Add(fullKey, EMQuantities{demand, forecast});
  });
}

void RequirementTables::AddRoughAPData(std::int32_t company, KeyView fullKey, double demand,
                                       double forecast) {
  WithRecord(company, nrOfAPSubStrings_, nrOfAPSubStrings_, [&](CompanyEntry& record) {
    record.apTable.Add(fullKey, APQuantities{demand, forecast});
  });
}

std::int32_t RequirementTables::GetNrOfEMItems(std::int32_t company) const noexcept {
  const CompanyEntry* record = FindCompany(company);
  return record ? CountOf(record->emTable.size()) : 0;
}

std::int32_t RequirementTables::GetNrOfAPItems(std::int32_t company) const noexcept {
  const CompanyEntry* record = FindCompany(company);
  return record ? CountOf(record->apTable.size()) : 0;
}

// A stored counter rather than a table size. It keeps its value across RemoveAllAps.
std::int32_t RequirementTables::GetNrOfAPDemandItems(std::int32_t company) const noexcept {
  const CompanyEntry* record = FindCompany(company);
  return record ? record->nrOfAPDemandItems : 0;
}

std::int32_t RequirementTables::GetNrOfAPForecastItems(std::int32_t company) const noexcept {
  const CompanyEntry* record = FindCompany(company);
  return record ? record->nrOfAPForecastItems : 0;
}

std::vector<std::int32_t> RequirementTables::GetCompanies() const {
  std::vector<std::int32_t> numbers;
  numbers.reserve(companies_.size());
  for (const CompanyEntry& record : companies_) numbers.push_back(record.company);
  return numbers;
}

void RequirementTables::RemoveAllEms(std::int32_t company) noexcept {
  if (CompanyEntry* record = FindCompany(company)) record->emTable.clear();
}

void RequirementTables::RemoveAllAps(std::int32_t company) noexcept {
  // Only the table is emptied. The record, its AP counters and its place in GetCompanies remain.
  if (CompanyEntry* record = FindCompany(company)) record->apTable.clear();
}

std::optional<ReadOut<std::int32_t>> RequirementTables::ReadEMRequirements(
    std::int32_t company) const {
  const CompanyEntry* record = FindCompany(company);
  // A company whose table is empty still gets a read-out, with items 0, rather than nullopt.
  if (record == nullptr) return std::nullopt;
  // Splits by the object-wide count, not by how many sub-strings each key was built from.
  return ReadTable<std::int32_t>(record->emTable, nrOfEMSubStrings_);
}

std::optional<ReadOut<double>> RequirementTables::ReadAPRequirements(
    std::int32_t company) const {
  const CompanyEntry* record = FindCompany(company);
  if (record == nullptr) return std::nullopt;
  return ReadTable<double>(record->apTable, nrOfAPSubStrings_);
}

std::optional<RoughData<std::int32_t>> RequirementTables::GetRoughEMData(
    std::int32_t company) const {
  const CompanyEntry* record = FindCompany(company);
  if (record == nullptr) return std::nullopt;
  return RoughTable<std::int32_t>(record->emTable);
}

std::optional<RoughData<double>> RequirementTables::GetRoughAPData(std::int32_t company) const {
  const CompanyEntry* record = FindCompany(company);
  if (record == nullptr) return std::nullopt;
  return RoughTable<double>(record->apTable);
}

// Every append is preceded by a lookup, so each company has at most one record and the first match
// is the only one.
const CompanyEntry* RequirementTables::FindCompany(std::int32_t company) const noexcept {
  for (const CompanyEntry& record : companies_) {
    if (record.company == company) return &record;
  }
  return nullptr;
}

CompanyEntry* RequirementTables::FindCompany(std::int32_t company) noexcept {
  // Casting away const is sound here because `*this` is non-const in this overload.
  return const_cast<CompanyEntry*>(std::as_const(*this).FindCompany(company));
}

}  // namespace quorvale
