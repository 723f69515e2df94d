// The AP demand/forecast file writer.
#include "ap_file_export.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <span>
#include <thread>
#include <vector>

#include "chunk_writer.h"
#include "cut_points.h"
#include "file_names.h"
#include "in_order_segments.h"
#include "kept_buffers.h"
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

// The quantities of the segments' entries, kept between exports: a segment's are a hundred
// kilobytes or so, which would otherwise meet fresh pages in every export.
using QuantityBuffers = detail::KeptBuffers<std::vector<double>, kSegmentsAhead>;
QuantityBuffers& TheQuantityBuffers() {
  static QuantityBuffers buffers;
  return buffers;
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

  explicit LineSegment(const AnsiCodePage& codePage)
      : formatter_(codePage), quantities_(TheQuantityBuffers().Take()) {}
  LineSegment(LineSegment&&) = default;
  ~LineSegment() {
    if (quantities_.capacity() != 0) TheQuantityBuffers().Give(std::move(quantities_));
  }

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
    const bool warm = entries.Scattered();
    for (std::size_t j = begin; j < end; ++j) {
      if ((j - begin) % kWarmBatch == 0) {
        if (warm) entries.Warm(j, std::min(kWarmBatch, end - j));
        detail::ClearUpperVectorState();  // a system call may have left them in use
      }
      if (j == nextFile) [[unlikely]] {
        while (file < fileStarts.size() && fileStarts[file] <= j) ++file;
        nextFile = file < fileStarts.size() ? fileStarts[file] : kNone;
        out.Start(file);
      }
      // Records in runs lie in memory order: asking for the one a few dozen positions on keeps
      // the loads of the lines ahead in flight. Scattered ones were just read by Warm().
      const auto entry = warm ? entries.At(j) : entries[j];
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
