// Where the AP table is cut into files.
#include "cut_points.h"

namespace quorvale {
namespace {

std::uint64_t Distance(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : b - a; }

}  // namespace

std::uint64_t FileCountFor(std::uint64_t entries, std::int32_t howManyFiles) noexcept {
  std::uint64_t h = howManyFiles > 0 ? static_cast<std::uint64_t>(howManyFiles) : 1;
  // h < 2^31, so 3h cannot overflow; 2N cannot either for any table that fits in memory.
  if (3 * h > 2 * entries) h = 2 * entries / 3;
  return h;
}

std::uint64_t StepFor(std::uint64_t entries, std::uint64_t fileCount) noexcept {
  return (2 * entries + fileCount) / (2 * fileCount);
}

std::vector<std::size_t> ChooseCutPoints(std::uint64_t step,
                                         std::span<const std::size_t> groupStarts) {
  std::vector<std::size_t> cuts;
  std::uint64_t target = step;
  for (std::size_t i = 0; i < groupStarts.size(); ++i) {
    const std::size_t g = groupStarts[i];
    if (g < target) continue;
    if (g == target) {
      cuts.push_back(g);
      target += step;
    } else if (i == 0) {
      cuts.push_back(g);  // the target stays where it is
    } else {
      const std::size_t p = groupStarts[i - 1];
      cuts.push_back(Distance(target, p) < Distance(target, g) ? p : g);
      target += step;
    }
  }
  return cuts;
}

}  // namespace quorvale
