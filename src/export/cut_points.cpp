// Where the AP table is cut into files.
#include "cut_points.h"

namespace quorvale {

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
  CutChooser chooser(step);
  std::size_t cut = 0;
  for (const std::size_t g : groupStarts) {
    if (chooser.Next(g, cut)) cuts.push_back(cut);
  }
  return cuts;
}

}  // namespace quorvale
