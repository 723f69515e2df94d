// The AP demand/forecast file writer.
#include "ap_file_export.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "chunk_writer.h"
#include "cut_points.h"
#include "file_names.h"
#include "in_order_segments.h"
#include "line_format.h"
#include "vector_state.h"

namespace quorvale {
namespace {

constexpr double kSmallest = 0.00001;

// Segments made ahead of the one going to the files next, at most.
constexpr std::size_t kSegmentsAhead = 4;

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

// Group starts (positions p >= 1 whose first sub-string differs from that of p-1) found by
// reading a few keys around a position. Keys are in code-unit order, so the keys whose first
// sub-string starts the key and equals F, followed by a separator, stand next to one another:
// the ends of such a run are found by doubling steps and halving. Keys of other shapes (with
// separators in front of the first sub-string, or none) are read one by one; the only ones that
// can share a group with such a run stand right beside it.
template <class Entries>
class GroupStarts {
 public:
  explicit GroupStarts(const Entries& entries) : entries_(entries), n_(entries.size()) {}

  // The first group start at or after `from` (>= 1), or n when there is none.
  std::size_t AtOrAfter(std::size_t from) const {
    if (from >= n_) return n_;
    const KeyView first = detail::FirstSubString(Key(from));
    return InGroup(from - 1, first) ? End(from) : from;
  }

  // The start of the group that holds position `at` (< n): a group start, or 0.
  std::size_t Start(std::size_t at) const {
    const KeyView key = Key(at);
    const KeyView first = detail::FirstSubString(key);
    std::size_t in = at;  // the first position known to be in the group
    if (Plain(key, first)) {
      std::size_t out = at;  // the first position below `in` not known to be in it, + 1
      for (std::size_t step = 1; out > 0 && StartsWithFirstOf(Key(out - 1), first); step *= 2) {
        in = out - 1;
        out = in > step ? in - step + 1 : 0;
      }
      // out - 1 (when out > 0) is known to be outside; halve between it and `in`.
      while (out > 0 && in - (out - 1) > 1) {
        const std::size_t middle = (out - 1) + (in - (out - 1)) / 2;
        if (StartsWithFirstOf(Key(middle), first)) {
          in = middle;
        } else {
          out = middle + 1;
        }
      }
    }
    while (in > 0 && InGroup(in - 1, first)) --in;
    return in;
  }

  // The first position after `at` (< n) outside its group, or n.
  std::size_t End(std::size_t at) const {
    const KeyView key = Key(at);
    const KeyView first = detail::FirstSubString(key);
    std::size_t out = at + 1;  // the first position not known to be in the group
    if (Plain(key, first)) {
      std::size_t in = at;  // the last position known to be in it
      for (std::size_t step = 1; out < n_ && StartsWithFirstOf(Key(out), first); step *= 2) {
        in = out;
        out = in + step;
      }
      out = std::min(out, n_);
      while (out - in > 1) {
        const std::size_t middle = in + (out - in) / 2;
        (StartsWithFirstOf(Key(middle), first) ? in : out) = middle;
      }
    }
    while (out < n_ && InGroup(out, first)) ++out;
    return out;
  }

 private:
  KeyView Key(std::size_t position) const noexcept { return entries_.At(position).key; }
  // A key whose first sub-string starts it.
  static bool Plain(KeyView key, KeyView first) noexcept {
    return !first.empty() && first.data() == key.data();
  }
  bool InGroup(std::size_t position, KeyView first) const noexcept {
    const KeyView key = Key(position);
    return StartsWithFirstOf(key, first) || detail::FirstSubString(key) == first;
  }

  const Entries& entries_;
  std::size_t n_;
};

// The positions where the files after the first start, ascending (one repeated makes a file
// without lines): the cut chooser given the group starts, but only those that can matter. A
// group start below the chooser's target only becomes the one before the next, so only the
// last of a run of them is looked for, and the first one at or above the target.
template <class Entries>
std::vector<std::size_t> FileStarts(const Entries& entries, std::uint64_t fileCount) {
  std::vector<std::size_t> cuts;
  const std::size_t n = entries.size();
  if (fileCount < 2) return cuts;  // with one file every group start is below the target, N
  const GroupStarts<Entries> groups(entries);
  CutChooser chooser(StepFor(n, fileCount));
  std::size_t given = 0;  // the last group start given to the chooser; 0 for none
  std::size_t cut = 0;
  while (chooser.target() < n) {
    const std::size_t at = groups.AtOrAfter(std::max<std::uint64_t>(chooser.target(), given + 1));
    if (at >= n) break;
    const std::size_t before = groups.Start(at - 1);  // the last group start below `at`, or 0
    if (before > given) chooser.Next(before, cut);      // below the target: no cut
    if (chooser.Next(at, cut)) cuts.push_back(cut);
    given = at;
  }
  return cuts;
}

// The lines of a segment of the table, made into chunks from the writer. A piece is the part
// of a chunk that belongs to one file, with the first and last position of a line in it.
class LineSegment {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Piece {
    std::size_t chunk;  // index in chunks(); kNone before the first line
    std::size_t from;   // bytes [from, to) of it
    std::size_t to;
    std::size_t file;
    std::size_t firstLine;
    std::size_t lastLine;
  };

  explicit LineSegment(const AnsiCodePage& codePage) : formatter_(codePage) {}

  // Makes the lines of positions [begin, end) of `entries`, `fileStarts` telling their files.
  template <class Entries>
  void Make(const Entries& entries, std::size_t begin, std::size_t end, bool demand,
            const std::vector<std::size_t>& fileStarts, detail::ChunkWriter& writer) {
    for (detail::ChunkWriter::Chunk& chunk : chunks_) writer.GiveBack(std::move(chunk));
    chunks_.clear();
    pieces_.clear();
    quantities_.resize(end - begin);
    Out out{*this, writer};
    std::size_t file = static_cast<std::size_t>(
        std::upper_bound(fileStarts.begin(), fileStarts.end(), begin) - fileStarts.begin());
    std::size_t nextFile = file < fileStarts.size() ? fileStarts[file] : kNone;
    out.Start(file);
    constexpr std::size_t kWarmBatch = Entries::kWarmBatch;
    for (std::size_t j = begin; j < end; ++j) {
      if ((j - begin) % kWarmBatch == 0) {
        entries.Warm(j, std::min(kWarmBatch, end - j));
        detail::ClearUpperVectorState();  // a system call may have left them in use
      }
      if (j == nextFile) [[unlikely]] {
        while (file < fileStarts.size() && fileStarts[file] <= j) ++file;
        nextFile = file < fileStarts.size() ? fileStarts[file] : kNone;
        out.Start(file);
      }
      const auto entry = entries.At(j);
      const double q = demand ? entry.quantities.demand : entry.quantities.forecast;
      quantities_[j - begin] = q;
      if (!IsWritten(q)) continue;
      if (out.firstLine == kNone) out.firstLine = j;
      out.lastLine = j;
      formatter_.Write(entry.key, q, out);
    }
    out.End();
  }

  std::vector<detail::ChunkWriter::Chunk>& chunks() noexcept { return chunks_; }
  const std::vector<Piece>& pieces() const noexcept { return pieces_; }
  const std::vector<double>& quantities() const noexcept { return quantities_; }

 private:
  // The formatter's output (Room, Commit) at the end of the last chunk, and the piece being
  // made, kept here rather than in the vectors while lines go in.
  struct Out {
    LineSegment& segment;
    detail::ChunkWriter& writer;
    char* data = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::size_t from = 0;  // the piece's first byte
    std::size_t file = 0;
    std::size_t firstLine = kNone;
    std::size_t lastLine = kNone;
    bool started = false;

    char* Room(std::size_t bytes) {
      if (bytes > capacity - used) [[unlikely]] NextChunk(bytes);
      return data + used;
    }
    void Commit(const char* end) noexcept { used = static_cast<std::size_t>(end - data); }

    // Ends the piece being made and starts one of `nextFile` at the end of the last chunk.
    void Start(std::size_t nextFile) {
      if (started) End();
      started = true;
      from = used;
      file = nextFile;
      firstLine = lastLine = kNone;
    }
    void End() {
      const std::size_t chunk = data != nullptr ? segment.chunks_.size() - 1 : kNone;
      segment.pieces_.push_back(Piece{chunk, from, used, file, firstLine, lastLine});
    }
    [[gnu::noinline]] void NextChunk(std::size_t bytes) {
      if (used > from) {  // the file goes on in the new chunk: its lines so far stay behind
        End();
        firstLine = lastLine = kNone;
      }
      segment.chunks_.push_back(writer.TakeChunk(bytes));
      data = segment.chunks_.back().data.get();
      capacity = segment.chunks_.back().capacity;
      used = from = 0;
    }
  };

  detail::LineFormatter formatter_;
  std::vector<detail::ChunkWriter::Chunk> chunks_;
  std::vector<Piece> pieces_;
  std::vector<double> quantities_;  // of every entry, for the total summed in order
};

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
                                         std::size_t chunkSize, std::size_t twoThreadsFrom) {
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

  // Where the files are cut is worked out first, from the group starts near each cut (a
  // group: consecutive entries with the same first sub-string). The lines are then made in
  // segments on up to two threads, and the segments go to the files in order.
  const auto entries = company->apTable.Ordered();
  const std::size_t n = entries.size();
  const std::vector<std::size_t> fileStarts = FileStarts(entries, FileCountFor(n, howManyFiles));

  // Positions of the first and last line written so far; the first one per file, carried
  // over files without lines.
  constexpr std::size_t kNone = LineSegment::kNone;
  std::size_t firstLine = kNone;
  std::size_t lastLine = kNone;
  bool firstOfFile = true;
  const auto firstKeyAt = [&entries](std::size_t position) {
    return position == kNone ? std::u16string()
                             : std::u16string(detail::FirstSubString(entries[position].key));
  };

  const FileNamePattern pattern = SplitFileName(fileName);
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
  std::size_t file = 0;  // the file open
  const auto advanceTo = [&](std::size_t to) {
    for (; file < to; ++file) {
      closeFile();
      openFile();
    }
  };

  // With a second thread making lines, the thread that takes the lines writes them: a writer
  // thread of its own would share the cores with both. Without one, about 25 bytes a line: from
  // a few chunks on, the writer thread is wanted from the start.
  const bool twoThreads = n >= twoThreadsFrom && std::thread::hardware_concurrency() != 1;
  if (twoThreads) {
    writer.WriteOnCallers();
  } else if (n >= 4 * chunkSize / 25) {
    writer.StartEarly();
  }
  openFile();

  // Segments aim at most of a chunk, from the bytes per line seen so far.
  const auto linesFor = [chunkSize](std::uint64_t bytesPerLine) {
    const std::uint64_t lines = chunkSize * 7 / 8 / std::max<std::uint64_t>(1, bytesPerLine);
    return std::max<std::size_t>(64, static_cast<std::size_t>(lines));
  };
  std::atomic<std::size_t> segmentLines{linesFor(25)};
  std::uint64_t bytesTaken = 0;
  std::uint64_t linesTaken = 0;
  double total = 0.0;
  const auto take = [&](LineSegment& segment) {
    const auto& pieces = segment.pieces();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const LineSegment::Piece& piece = pieces[i];
      advanceTo(piece.file);
      if (piece.firstLine != kNone) {
        if (firstOfFile) {
          firstLine = piece.firstLine;
          firstOfFile = false;
        }
        lastLine = piece.lastLine;
      }
      if (piece.chunk == kNone) continue;
      detail::ChunkWriter::Chunk& chunk = segment.chunks()[piece.chunk];
      const char* bytes = chunk.data.get() + piece.from;
      const bool lastInChunk = i + 1 == pieces.size() || pieces[i + 1].chunk != piece.chunk;
      writer.Write(bytes, piece.to - piece.from,
                   lastInChunk ? std::move(chunk) : detail::ChunkWriter::Chunk{});
      bytesTaken += piece.to - piece.from;
    }
    segment.chunks().clear();
    for (const double q : segment.quantities()) total += q;
    linesTaken += segment.quantities().size();
    segmentLines.store(linesFor(bytesTaken / linesTaken), std::memory_order_relaxed);
  };

  const bool demand = quantity == ExportQuantity::Demand;
  std::vector<LineSegment> segments;
  segments.reserve(kSegmentsAhead);
  for (std::size_t i = 0; i < kSegmentsAhead; ++i) segments.emplace_back(codePage);
  detail::MakeInOrder(
      std::span<LineSegment>(segments), n, twoThreads,
      [&] { return segmentLines.load(std::memory_order_relaxed); },
      [&](LineSegment& segment, std::size_t begin, std::size_t end) {
        segment.Make(entries, begin, end, demand, fileStarts, writer);
      },
      take);
  advanceTo(fileStarts.size());
  closeFile();

  result.done = std::fabs(total) >= kSmallest ? total : 0.0;  // NaN gives 0 too
  result.error = writer.Finish();
  return result;
}

}  // namespace quorvale
