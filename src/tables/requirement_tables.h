// The state of one requirement-counting object: companies in creation order, the object-wide
// EM and AP sub-string counts, and per company two AP counters and the EM and AP tables.
// Portable C++: no COM types. Strings come in as views (see key.h); failures are exceptions
// (std::bad_alloc), and every operation leaves the object unchanged when it throws.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "key.h"
#include "key_table.h"

namespace quorvale {

struct EMQuantities {
  std::int32_t demand = 0;
  std::int32_t forecast = 0;
};

struct APQuantities {
  double demand = 0.0;
  double forecast = 0.0;
};

// 32-bit two's complement addition that wraps instead of overflowing (the unsigned sum
// converts back modulo 2^32).
constexpr std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Summing into a table entry: `entry += delta`.
constexpr EMQuantities& operator+=(EMQuantities& q, const EMQuantities& delta) noexcept {
  q.demand = WrappingAdd(delta.demand, q.demand);
  q.forecast = WrappingAdd(delta.forecast, q.forecast);
  return q;
}

// The incoming quantity is the left operand: with two NaNs the sum carries the new one's payload.
constexpr APQuantities& operator+=(APQuantities& q, const APQuantities& delta) noexcept {
  q.demand = delta.demand + q.demand;
  q.forecast = delta.forecast + q.forecast;
  return q;
}

using EMTable = KeyTable<EMQuantities>;
using APTable = KeyTable<APQuantities>;

struct CompanyEntry {
  std::int32_t company = 0;
  std::int32_t nrOfAPDemandItems = 0;
  std::int32_t nrOfAPForecastItems = 0;
  EMTable emTable;
  APTable apTable;
};

// One company's table read out in key order. `cells` holds subStrings x items views into
// the stored keys, sub-string j of item i at j + i * subStrings; it is empty when the
// sub-string count is 0 or negative. The views stay valid until the table changes.
template <class Value>
struct ReadOut {
  std::int32_t subStrings = 0;
  std::size_t items = 0;
  std::vector<KeyView> cells;
  std::vector<Value> demand;
  std::vector<Value> forecast;
};

// Walks `table` in key order as a read-out lays it out: per item, cell(KeyView) for each of
// its `width` sub-string cells (the token rule of SplitKey), then item(quantities). A caller
// that builds its own arrays fills them from here without an intermediate copy.
template <class Q, class Cell, class Item>
void WalkReadOut(const KeyTable<Q>& table, std::size_t width, Cell&& cell, Item&& item) {
  const auto ordered = table.Ordered();
  constexpr std::size_t kBatch = decltype(ordered)::kWarmBatch;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (i % kBatch == 0) ordered.Warm(i, kBatch);
    const auto entry = ordered.At(i);
    if (width != 0) SplitKey(entry.key, width, cell);
    item(entry.quantities);
  }
}

// The cell count per item for an object-wide sub-string count (0 when it is 0 or negative).
constexpr std::size_t ReadOutWidth(std::int32_t subStrings) noexcept {
  return subStrings > 0 ? static_cast<std::size_t>(subStrings) : 0;
}

// One company's table with whole keys, in key order (the inverse of AddRough...).
template <class Value>
struct RoughData {
  std::vector<KeyView> keys;
  std::vector<Value> demand;
  std::vector<Value> forecast;
};

class RequirementTables {
 public:
  // Create the company's record when missing, and only then set the kind's object-wide count.
  void InitEMCountTable(std::int32_t company, std::int32_t nrOfSubKeys);
  void InitAPCountTable(std::int32_t company, std::int32_t nrOfSubKeys);

  // Record one requirement from the key's sub-strings; no sub-strings: nothing changes.
  void AddEMRequirement(std::int32_t company, std::span<const KeyView> subStrings,
                        std::int32_t demand, std::int32_t forecast);
  void AddAPRequirement(std::int32_t company, std::span<const KeyView> subStrings,
                        double demand, double forecast);
  // Record under a whole key, as GetRough... hands it out; AP counters are not touched.
  void AddRoughEMData(std::int32_t company, KeyView fullKey, std::int32_t demand,
                      std::int32_t forecast);
  void AddRoughAPData(std::int32_t company, KeyView fullKey, double demand, double forecast);

  // Counts; 0 for a company without a record.
  std::int32_t GetNrOfEMItems(std::int32_t company) const noexcept;
  std::int32_t GetNrOfAPItems(std::int32_t company) const noexcept;  // AP table size
  std::int32_t GetNrOfAPDemandItems(std::int32_t company) const noexcept;
  std::int32_t GetNrOfAPForecastItems(std::int32_t company) const noexcept;

  std::vector<std::int32_t> GetCompanies() const;
  void RemoveAllEms(std::int32_t company) noexcept;
  void RemoveAllAps(std::int32_t company) noexcept;

  std::int32_t nrOfEMSubStrings() const noexcept { return nrOfEMSubStrings_; }
  std::int32_t nrOfAPSubStrings() const noexcept { return nrOfAPSubStrings_; }
  // A merge copies the count of its first source object.
  void SetNrOfEMSubStrings(std::int32_t value) noexcept { nrOfEMSubStrings_ = value; }
  void SetNrOfAPSubStrings(std::int32_t value) noexcept { nrOfAPSubStrings_ = value; }

  // Read-outs; std::nullopt for a company without a record.
  std::optional<ReadOut<std::int32_t>> ReadEMRequirements(std::int32_t company) const;
  std::optional<ReadOut<double>> ReadAPRequirements(std::int32_t company) const;
  std::optional<RoughData<std::int32_t>> GetRoughEMData(std::int32_t company) const;
  std::optional<RoughData<double>> GetRoughAPData(std::int32_t company) const;

  // Linear lookup, first match; nullptr without a record. Records may move when one is
  // appended, so look up again after any Init call.
  const CompanyEntry* FindCompany(std::int32_t company) const noexcept;
  CompanyEntry* FindCompany(std::int32_t company) noexcept;
  bool HasCompany(std::int32_t company) const noexcept { return FindCompany(company) != nullptr; }
  std::span<const CompanyEntry> Companies() const noexcept { return companies_; }
  // Room for `extra` more records: the next `extra` Init calls that create one cannot throw.
  void ReserveCompanies(std::size_t extra) { companies_.reserve(companies_.size() + extra); }

 private:
  template <class Body>
  void WithRecord(std::int32_t company, std::int32_t& kindCount, std::int32_t nrOfSubKeys,
                  Body&& body);

  std::vector<CompanyEntry> companies_;
  Key keyScratch_;  // reused by AddEMRequirement/AddAPRequirement to build keys
  std::int32_t nrOfEMSubStrings_ = 0;  // unset until a record is created; we start at 0
  std::int32_t nrOfAPSubStrings_ = 0;
};

}  // namespace quorvale
