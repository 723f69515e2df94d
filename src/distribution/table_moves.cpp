// Split parts and emptying of EM tables (see table_moves.h).
#include "table_moves.h"

#include "split_bounds.h"

namespace quorvale {

void AppendSplitPart(RequirementTables& part, const RequirementTables& source, std::size_t k,
                     std::size_t parts) {
  const std::int32_t subStrings = source.nrOfEMSubStrings();
  for (const CompanyEntry& record : source.Companies()) {
    // The record is made before the empty-range check, so part gets a record for every company of
    // source, even one whose range is empty.
    part.InitEMCountTable(record.company, subStrings);
    const auto ordered = record.emTable.Ordered();
    // Each company's table is cut on its own size, into the same number of parts.
    const SplitBounds bounds(ordered.size(), parts);
    const std::size_t begin = bounds.Begin(k);
    const std::size_t end = bounds.End(k);
    if (begin == end) continue;
    EMTable& target = part.FindCompany(record.company)->emTable;
    target.reserve(target.size() + (end - begin));
    for (std::size_t i = begin; i < end; ++i) {
      target.Add(ordered[i].key, ordered[i].quantities);
    }
  }
}

void EmptyEMTables(RequirementTables& tables) noexcept {
  // The company records stay; only their EM entries are removed.
  for (const CompanyEntry& record : tables.Companies()) tables.RemoveAllEms(record.company);
}

}  // namespace quorvale
