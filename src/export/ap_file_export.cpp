// The AP demand/forecast file writer.
#include "ap_file_export.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "chunk_writer.h"
#include "cut_points.h"
#include "file_names.h"
#include "line_format.h"
#include "vector_state.h"

namespace quorvale {
namespace {

constexpr double kSmallest = 0.00001;

// NaN fails both comparisons, so it is never written.
bool IsWritten(double q) noexcept { return q <= -kSmallest || q >= kSmallest; }

std::u16string DirectoryPrefix(std::u16string_view path) {
  std::u16string prefix;
  prefix.reserve(path.size() + 64);
  prefix += path;
  prefix += u'\\';
  return prefix;
}

// The common case of a key in the same group as the one before, told without searching for
// its first separator: the key starts with the previous first sub-string and a separator.
// (That sub-string has no separator inside, so it is this key's first sub-string too.)
// False says nothing.
bool StartsWithFirstOf(KeyView key, KeyView previousFirst) noexcept {
  const std::size_t length = previousFirst.size();
  if (length == 0 || key.size() <= length || key[length] != kKeySeparator) return false;
  // Whole blocks from the start, the last one ending at the end (overlapping the one before).
  const char* a = reinterpret_cast<const char*>(key.data());
  const char* b = reinterpret_cast<const char*>(previousFirst.data());
  const std::size_t bytes = length * sizeof(char16_t);
#if defined(__SSE2__)
  if (bytes >= 16) {
    const auto same = [&](std::size_t i) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF;
    };
    for (std::size_t i = 0; i + 16 < bytes; i += 16) {
      if (!same(i)) return false;
    }
    return same(bytes - 16);
  }
#endif
  const auto load = [](const char* p, auto word) {
    std::memcpy(&word, p, sizeof word);
    return word;
  };
  if (bytes >= 8) {
    for (std::size_t i = 0; i + 8 < bytes; i += 8) {
      if (load(a + i, std::uint64_t{}) != load(b + i, std::uint64_t{})) return false;
    }
    return load(a + bytes - 8, std::uint64_t{}) == load(b + bytes - 8, std::uint64_t{});
  }
  if (bytes >= 4) {
    return load(a, std::uint32_t{}) == load(b, std::uint32_t{}) &&
           load(a + bytes - 4, std::uint32_t{}) == load(b + bytes - 4, std::uint32_t{});
  }
  return load(a, std::uint16_t{}) == load(b, std::uint16_t{});
}

}  // namespace

ExportResult WriteAPFiles(const CompanyEntry* company, ExportQuantity quantity,
                          std::int32_t howManyFiles, std::u16string_view path,
                          std::u16string_view fileName, const AnsiCodePage& codePage,
                          FileSink& sink) {
  return detail::WriteAPFilesChunked(company, quantity, howManyFiles, path, fileName, codePage,
                                     sink, detail::ChunkWriter::kChunkSize);
}

ExportResult detail::WriteAPFilesChunked(const CompanyEntry* company, ExportQuantity quantity,
                                         std::int32_t howManyFiles, std::u16string_view path,
                                         std::u16string_view fileName,
                                         const AnsiCodePage& codePage, FileSink& sink,
                                         std::size_t chunkSize) {
  // Device names are refused before the first file is opened.
  if (company == nullptr) {
    RequireFileName(fileName);
  } else {
    RequireNumberedFileNames(SplitFileName(fileName));
  }

  ExportResult result;
  ChunkWriter writer(sink, chunkSize);
  std::u16string filePath = DirectoryPrefix(path);
  const std::size_t directoryLength = filePath.size();

  if (company == nullptr) {
    filePath += fileName;
    writer.Open(filePath);
    writer.Close();
    result.fileNames.emplace_back(fileName);
    result.firstKeys.emplace_back();
    result.lastKeys.emplace_back();
    result.error = writer.Finish();
    return result;
  }

  // One group at a time (a group: consecutive entries with the same first sub-string). Cuts
  // fall only at group starts, and the chooser places each cut at the group start it is given
  // or at the one before, so a group's file is known once the next group start is: the walk
  // finds it by reading keys ahead, then formats the group's lines straight into its file.
  const auto entries = company->apTable.Ordered();
  constexpr std::size_t kWarmBatch = decltype(entries)::kWarmBatch;
  const std::size_t n = entries.size();
  const std::uint64_t fileCount = FileCountFor(n, howManyFiles);  // 0 only for N < 2
  CutChooser chooser(fileCount == 0 ? 1 : StepFor(n, fileCount));
  const FileNamePattern pattern = SplitFileName(fileName);
  const bool demand = quantity == ExportQuantity::Demand;
  detail::LineFormatter formatter(codePage);

  // The end of the group starting at `start`: the next position whose first sub-string
  // differs, or n. Keys are in code-unit order, so when the first sub-string starts the key,
  // the keys that start with it and a separator follow one another, and no key after them has
  // it as its first sub-string: the end is found by doubling steps and halving, reading a few
  // keys. A key with separators in front of its first sub-string takes the walk key by key.
  const auto groupEnd = [&entries, n](std::size_t start) {
    const KeyView key = entries.At(start).key;
    const KeyView first = detail::FirstSubString(key);
    const auto inGroup = [&](std::size_t p) {
      const KeyView next = entries.At(p).key;
      return StartsWithFirstOf(next, first) || detail::FirstSubString(next) == first;
    };
    if (first.empty() || first.data() != key.data()) {
      std::size_t j = start + 1;
      while (j < n && inGroup(j)) ++j;
      return j;
    }
    std::size_t in = start;  // the last position known to be in the group
    std::size_t out = start + 1;
    for (std::size_t step = 1; out < n && StartsWithFirstOf(entries.At(out).key, first); step *= 2) {
      in = out;
      out = in + step;
    }
    out = std::min(out, n);  // the first position known to be out of it (n: the end)
    while (out - in > 1) {
      const std::size_t middle = in + (out - in) / 2;
      (StartsWithFirstOf(entries.At(middle).key, first) ? in : out) = middle;
    }
    return out;
  };

  // Positions of the first and last line written so far; the first one per file, carried
  // over files without lines.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t firstLine = kNone;
  std::size_t lastLine = kNone;
  bool firstOfFile = true;
  const auto firstKeyAt = [&entries](std::size_t position) {
    return position == kNone ? std::u16string()
                             : std::u16string(detail::FirstSubString(entries[position].key));
  };

  std::u16string name;
  const auto openFile = [&] {
    name = NumberedFileName(pattern, result.fileNames.size());
    filePath.resize(directoryLength);
    filePath += name;
    writer.Open(filePath);
    firstOfFile = true;
  };
  const auto closeFile = [&] {
    writer.Close();
    result.fileNames.push_back(std::move(name));
    result.firstKeys.push_back(firstKeyAt(firstLine));
    result.lastKeys.push_back(firstKeyAt(lastLine));
  };

  // About 25 bytes a line: from a few chunks on, the writer thread is wanted from the start.
  if (n >= 4 * chunkSize / 25) writer.StartEarly();
  double total = 0.0;
  openFile();
  for (std::size_t start = 0; start < n;) {
    const std::size_t end = fileCount == 0 ? n : groupEnd(start);
    bool cutAfter = false;
    std::size_t cut = 0;
    if (end < n && chooser.Next(end, cut)) {
      if (cut == end) {
        cutAfter = true;
      } else {  // at the group's own start: the group opens the next file
        closeFile();
        openFile();
      }
    }
    for (std::size_t j = start; j < end; ++j) {
      if (j % kWarmBatch == 0) {
        entries.Warm(j, kWarmBatch);
        detail::ClearUpperVectorState();  // a handover to the writer may have left them in use
      }
      const auto entry = entries.At(j);
      const double q = demand ? entry.quantities.demand : entry.quantities.forecast;
      total += q;
      if (!IsWritten(q)) continue;
      if (firstOfFile) {
        firstLine = j;
        firstOfFile = false;
      }
      lastLine = j;
      formatter.Write(entry.key, q, writer);
    }
    if (cutAfter) {
      closeFile();
      openFile();
    }
    start = end;
  }
  closeFile();

  result.done = std::fabs(total) >= kSmallest ? total : 0.0;  // NaN gives 0 too
  result.error = writer.Finish();
  return result;
}

}  // namespace quorvale
