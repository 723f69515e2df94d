// The requirement tables driven by a stream of operations, each checked against a model made
// of std::map tables after every step: companies in creation order, the sub-string counts,
// the AP counters, and every table read out whole and by sub-strings in key order.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "requirement_tables.h"

namespace {

using quorvale::KeyView;
using quorvale::RequirementTables;

// Aborts on any failed check, so the fuzzer keeps the input that broke the model as a crash.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Equal as stored: NaNs by payload, zeros by sign.
bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// This overload lets CheckTable compare EM quantities (32-bit integers) and AP quantities
// (doubles) through one template.
bool Same(std::int32_t a, std::int32_t b) { return a == b; }

// Adds in unsigned arithmetic, so the sum wraps modulo 2^32 instead of overflowing a signed int.
// For example, Wrap(2147483647, 1) gives -2147483648.
std::int32_t Wrap(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// One company's record. em and ap map a whole key to its summed demand and forecast. The two AP
// counters only ever grow: RemoveAllAps clears ap but leaves them as they are.
struct ModelCompany {
  std::int32_t company;
  std::int32_t apDemandItems = 0, apForecastItems = 0;
  std::map<std::u16string, std::pair<std::int32_t, std::int32_t>> em;  // std::u16string orders
  std::map<std::u16string, std::pair<double, double>> ap;              // by unsigned code unit
};

// Companies stay in the order Ensure first made them, which GetCompanies must match. The two
// sub-string counts are shared by every company.
struct Model {
  std::vector<ModelCompany> companies;
  std::int32_t emSubStrings = 0, apSubStrings = 0;

  ModelCompany* Find(std::int32_t company) {
    for (auto& c : companies) {
      if (c.company == company) return &c;
    }
    return nullptr;
  }
  bool Has(std::int32_t company) const {
    for (const auto& c : companies) {
      if (c.company == company) return true;
    }
    return false;
  }
  // Sets `count` only when the company is new. An existing company leaves it alone. For example,
  // Ensure(2, emSubStrings, 3) on a new company 2 sets emSubStrings to 3, and a later Ensure(2,
  // emSubStrings, 1) keeps 3. Creating another company later overwrites the shared count again.
  ModelCompany& Ensure(std::int32_t company, std::int32_t& count, std::int32_t subStrings) {
    if (ModelCompany* c = Find(company)) return *c;
    count = subStrings;
    companies.push_back(ModelCompany{company, 0, 0, {}, {}});
    return companies.back();
  }
};

// Keys can hold the separator U+0001, NUL, a lone surrogate and U+FFFF. Because of these, both the
// separator handling and the ordering by unsigned code unit are exercised.
const char16_t kAlphabet[] = {u'a', u'b', u'\x01', u'\xFFFF', u'\xD800', u'\0'};
// Both zeros, NaN and infinity are included, and Same compares bits, so a sum of -0.0 and 0.0 has
// to keep the sign the product keeps. 1e300 plus 1e300 overflows to infinity.
const double kQuantities[] = {0.0, -0.0, 1.5, -1.5, 3.0, 1e-300, 1e300,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()};

std::u16string Text(FuzzedDataProvider& in) {
  std::u16string s(in.ConsumeIntegralInRange<std::size_t>(0, 3), u'a');
  for (char16_t& c : s) c = in.PickValueInArray(kAlphabet);
  return s;
}

// The model's key of `subStrings`: each one followed by the separator.
std::u16string Joined(const std::vector<std::u16string>& subStrings) {
  std::u16string key;
  for (const auto& s : subStrings) key += s + u'\x01';
  return key;
}

// The first `width` sub-strings of a key, read literally: runs of separators are skipped, a
// sub-string is the run of other characters that follows, and missing ones are empty.
std::vector<std::u16string> Cells(const std::u16string& key, std::int32_t width) {
  std::vector<std::u16string> cells;
  std::size_t pos = 0;
  for (std::int32_t j = 0; j < width; ++j) {
    while (pos < key.size() && key[pos] == u'\x01') ++pos;
    std::u16string cell;
    while (pos < key.size() && key[pos] != u'\x01') cell += key[pos++];
    cells.push_back(cell);
  }
  return cells;
}

template <class Map, class Value>
void CheckTable(const Map& model, const std::optional<quorvale::RoughData<Value>>& rough,
                const std::optional<quorvale::ReadOut<Value>>& read, std::int32_t width) {
  Check(rough && read);
  Check(rough->keys.size() == model.size() && read->items == model.size());
  // A negative sub-string count, such as the one InitEMCountTable(c, -1) sets, means no cells per
  // row.
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  Check(read->cells.size() == w * model.size());
  std::size_t i = 0;
  // The map iterates in key order, so index i pairs each model entry with the product's i-th row.
  for (const auto& [key, q] : model) {
    Check(rough->keys[i] == key);
    Check(Same(rough->demand[i], q.first) && Same(rough->forecast[i], q.second));
    Check(Same(read->demand[i], q.first) && Same(read->forecast[i], q.second));
    const auto cells = Cells(key, static_cast<std::int32_t>(w));
    // The cells are row-major: cell j of row i sits at j + i * w.
    for (std::size_t j = 0; j < w; ++j) Check(read->cells[j + i * w] == cells[j]);
    ++i;
  }
}

// Counts and companies of the whole object; the tables of `company` only (all when null).
void CheckAfter(const RequirementTables& t, const Model& m, std::optional<std::int32_t> company) {
  Check(t.nrOfEMSubStrings() == m.emSubStrings && t.nrOfAPSubStrings() == m.apSubStrings);
  std::vector<std::int32_t> companies;
  for (const auto& c : m.companies) companies.push_back(c.company);
  Check(t.GetCompanies() == companies);
  for (const auto& c : m.companies) {
    Check(t.GetNrOfEMItems(c.company) == static_cast<std::int32_t>(c.em.size()));
    Check(t.GetNrOfAPItems(c.company) == static_cast<std::int32_t>(c.ap.size()));
    Check(t.GetNrOfAPDemandItems(c.company) == c.apDemandItems);
    Check(t.GetNrOfAPForecastItems(c.company) == c.apForecastItems);
    if (company && *company != c.company) continue;
    CheckTable(c.em, t.GetRoughEMData(c.company), t.ReadEMRequirements(c.company), m.emSubStrings);
    CheckTable(c.ap, t.GetRoughAPData(c.company), t.ReadAPRequirements(c.company), m.apSubStrings);
  }
  // Companies -1 to 3 may have no record. Such a company must report zero counts and no tables.
  if (company && !m.Has(*company)) {  // no record: zero counts, nothing to read
    Check(t.GetNrOfEMItems(*company) == 0 && t.GetNrOfAPDemandItems(*company) == 0);
    Check(!t.GetRoughEMData(*company) && !t.ReadAPRequirements(*company));
  }
}

// False for both zeros and for NaN.
bool NonZero(double v) { return v < 0.0 || v > 0.0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  RequirementTables tables;
  Model model;
  // Each step takes a company in -1..3 and an operation in 0..7 until the input runs out.
  while (in.remaining_bytes() > 0) {
    const std::int32_t company = in.ConsumeIntegralInRange<std::int32_t>(-1, 3);
    switch (in.ConsumeIntegralInRange(0, 7)) {
      case 0:
      case 1: {  // AddEMRequirement / AddAPRequirement
        const bool em = in.ConsumeBool();
        std::vector<std::u16string> subs(in.ConsumeIntegralInRange<std::size_t>(0, 3));
        for (auto& s : subs) s = Text(in);
        const std::vector<KeyView> views(subs.begin(), subs.end());
        const auto n = static_cast<std::int32_t>(subs.size());
        if (em) {
          const auto d = in.ConsumeIntegral<std::int32_t>(), f = in.ConsumeIntegral<std::int32_t>();
          tables.AddEMRequirement(company, views, d, f);
          // With no sub-strings the add is expected to change nothing, not even to create a
          // company record.
          if (n == 0) break;
          auto& q = model.Ensure(company, model.emSubStrings, n).em[Joined(subs)];
          q = {Wrap(d, q.first), Wrap(f, q.second)};
        } else {
          const double d = in.PickValueInArray(kQuantities), f = in.PickValueInArray(kQuantities);
          tables.AddAPRequirement(company, views, d, f);
          if (n == 0) break;
          ModelCompany& c = model.Ensure(company, model.apSubStrings, n);
          auto [it, added] = c.ap.try_emplace(Joined(subs), d, f);
          if (!added) it->second = {d + it->second.first, f + it->second.second};
          // The counters rise on each add whose running sum is nonzero, not once per key. Adding
          // 1.5 twice to a new key gives apDemandItems 2. Adding 1.5 and then -1.5 gives 1.
          if (NonZero(it->second.first)) ++c.apDemandItems;
          if (NonZero(it->second.second)) ++c.apForecastItems;
        }
        break;
      }
      case 2: {  // AddRoughEMData
        const std::u16string key = Text(in) + Text(in);
        const auto d = in.ConsumeIntegral<std::int32_t>(), f = in.ConsumeIntegral<std::int32_t>();
        tables.AddRoughEMData(company, key, d, f);
        // Passing the current count as the new one keeps the sub-string count as it is, even when
        // this add creates the company.
        auto& q = model.Ensure(company, model.emSubStrings, model.emSubStrings).em[key];
        q = {Wrap(d, q.first), Wrap(f, q.second)};
        break;
      }
      case 3: {  // AddRoughAPData
        const std::u16string key = Text(in) + Text(in);
        const double d = in.PickValueInArray(kQuantities), f = in.PickValueInArray(kQuantities);
        tables.AddRoughAPData(company, key, d, f);
        auto& ap = model.Ensure(company, model.apSubStrings, model.apSubStrings).ap;
        auto [it, added] = ap.try_emplace(key, d, f);
        // Rough AP adds never move the demand and forecast counters.
        if (!added) it->second = {d + it->second.first, f + it->second.second};
        break;
      }
      case 4: {
        // The count can be -1, which the tables must accept.
        const auto n = in.ConsumeIntegralInRange<std::int32_t>(-1, 4);
        tables.InitEMCountTable(company, n);
        // On a company that already exists this changes nothing in the model: neither the count
        // nor the record.
        model.Ensure(company, model.emSubStrings, n);
        break;
      }
      case 5: {
        const auto n = in.ConsumeIntegralInRange<std::int32_t>(-1, 4);
        tables.InitAPCountTable(company, n);
        model.Ensure(company, model.apSubStrings, n);
        break;
      }
      case 6:
        tables.RemoveAllEms(company);
        // Only the table is emptied. The company stays listed, and the counts and AP counters are
        // kept.
        if (ModelCompany* c = model.Find(company)) c->em.clear();
        break;
      case 7:
        tables.RemoveAllAps(company);
        if (ModelCompany* c = model.Find(company)) c->ap.clear();
        break;
    }
    CheckAfter(tables, model, company);
  }
  // After the last step, every company's tables are read out in full.
  CheckAfter(tables, model, std::nullopt);
  return 0;
}
