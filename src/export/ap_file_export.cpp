// The AP demand/forecast file writer.
#include "ap_file_export.h"

#include <cmath>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cut_points.h"
#include "file_names.h"
#include "line_format.h"

namespace quorvale {
namespace {

constexpr double kSmallest = 0.00001;
// Lines are gathered into chunks of this size before they go to the sink; at least the
// sinks' own buffer size, so they pass a chunk straight on instead of copying it.
constexpr std::size_t kChunkSize = 256 * 1024;
// The most text of one group held back while its file is not known yet. A longer group is
// formatted again from the table once its file is known, so the memory held stays bounded.
constexpr std::size_t kMaxPendingText = 8 * 1024 * 1024;

// NaN fails both comparisons, so it is never written.
bool IsWritten(double q) noexcept { return q <= -kSmallest || q >= kSmallest; }

// One output file at a time: lines are written straight into a chunk, which goes to the sink
// in one write when full. The text of the latest group stays held at the chunk's end until
// the walk knows which file it belongs to: a full chunk or a closing file writes only the
// bytes before it and moves it to the chunk's start, where it stays for the next file when
// the group opens that one. A file that failed to open or write takes no more bytes; the
// first error of the whole export is kept.
class FileWriter {
 public:
  explicit FileWriter(FileSink& sink)
      : sink_(sink), buffer_(new char[kChunkSize]), capacity_(kChunkSize) {}
  ~FileWriter() {
    if (open_) sink_.Close();
  }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Opens the next file; held text stays for it.
  void Open(std::u16string_view path) {
    fileError_ = sink_.Open(path);
    open_ = fileError_ == 0;
    Remember(fileError_);
  }

  // Whether lines still reach the current file.
  bool Accepting() const noexcept { return fileError_ == 0; }

  // Room for `bytes` more bytes at the returned address; Commit(end) then takes what was
  // written up to `end` as held text.
  char* Room(std::size_t bytes) {
    if (bytes > capacity_ - used_) MakeRoom(bytes);
    return buffer_.get() + used_;
  }
  void Commit(const char* end) noexcept {
    used_ = static_cast<std::size_t>(end - buffer_.get());
  }

  // Bytes of held text.
  std::size_t Held() const noexcept { return used_ - held_; }
  // The held text belongs to the current file.
  void Keep() noexcept { held_ = used_; }
  // Forgets the held text.
  void DropHeld() noexcept { used_ = held_; }

  // Writes what was kept and closes the file; held text stays.
  void Close() {
    WriteKept();
    if (open_) {
      open_ = false;
      Remember(sink_.Close());
    }
  }

  OsError FirstError() const noexcept { return firstError_; }

 private:
  // Hands the kept bytes to the current file and moves the held text to the start.
  void WriteKept() {
    if (held_ == 0) return;
    if (fileError_ == 0) {
      fileError_ = sink_.Write(std::string_view(buffer_.get(), held_));
      Remember(fileError_);
    }
    std::memmove(buffer_.get(), buffer_.get() + held_, used_ - held_);
    used_ -= held_;
    held_ = 0;
  }
  // A full chunk; grows only for held text and a line that together outgrow it.
  [[gnu::noinline]] void MakeRoom(std::size_t bytes) {
    WriteKept();
    if (bytes <= capacity_ - used_) return;
    const std::size_t capacity = std::max(used_ + bytes, 2 * capacity_);
    std::unique_ptr<char[]> grown(new char[capacity]);
    std::memcpy(grown.get(), buffer_.get(), used_);
    buffer_ = std::move(grown);
    capacity_ = capacity;
  }
  void Remember(OsError error) noexcept {
    if (firstError_ == 0) firstError_ = error;
  }

  FileSink& sink_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::size_t held_ = 0;  // bytes before it belong to the current file
  bool open_ = false;
  OsError fileError_ = 0;
  OsError firstError_ = 0;
};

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
  return detail::WriteAPFilesHolding(company, quantity, howManyFiles, path, fileName, codePage,
                                     sink, kMaxPendingText);
}

ExportResult detail::WriteAPFilesHolding(const CompanyEntry* company, ExportQuantity quantity,
                                         std::int32_t howManyFiles, std::u16string_view path,
                                         std::u16string_view fileName,
                                         const AnsiCodePage& codePage, FileSink& sink,
                                         std::size_t maxHeldText) {
  // Device names are refused before the first file is opened.
  if (company == nullptr) {
    RequireFileName(fileName);
  } else {
    RequireNumberedFileNames(SplitFileName(fileName));
  }

  ExportResult result;
  FileWriter writer(sink);
  std::u16string filePath = DirectoryPrefix(path);
  const std::size_t directoryLength = filePath.size();

  if (company == nullptr) {
    filePath += fileName;
    writer.Open(filePath);
    writer.Close();
    result.fileNames.emplace_back(fileName);
    result.firstKeys.emplace_back();
    result.lastKeys.emplace_back();
    result.error = writer.FirstError();
    return result;
  }

  // One pass in key order reads each entry once. Cuts fall only at group starts (where the
  // first sub-string changes), and the chooser places each cut at the group start it is given
  // or at the one before: so the lines of the latest group are held until the next group
  // start says whether they stay in the current file or open the next one.
  const auto entries = company->apTable.Ordered();
  constexpr std::size_t kWarmBatch = decltype(entries)::kWarmBatch;
  const std::size_t n = entries.size();
  const std::uint64_t fileCount = FileCountFor(n, howManyFiles);  // 0 only for N < 2
  CutChooser chooser(fileCount == 0 ? 1 : StepFor(n, fileCount));
  const FileNamePattern pattern = SplitFileName(fileName);
  const bool demand = quantity == ExportQuantity::Demand;
  detail::LineFormatter formatter(codePage);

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

  // The group being read: where it starts, its first and last line, and whether its text
  // outgrew what is held (then it is formatted again when it goes to its file).
  std::size_t groupStart = 0;
  std::size_t groupFirstLine = kNone;
  std::size_t groupLastLine = kNone;
  bool groupTooLong = false;
  const auto quantityAt = [demand](const auto& entry) {
    return demand ? entry.quantities.demand : entry.quantities.forecast;
  };
  // Gives the group that ends before `end` to the current file.
  const auto emitGroup = [&](std::size_t end) {
    if (groupFirstLine != kNone) {
      if (firstOfFile) {
        firstLine = groupFirstLine;
        firstOfFile = false;
      }
      lastLine = groupLastLine;
    }
    writer.Keep();
    if (groupTooLong) {
      for (std::size_t j = groupStart; j < end && writer.Accepting(); ++j) {
        if ((j - groupStart) % kWarmBatch == 0) entries.Warm(j, std::min(kWarmBatch, end - j));
        const auto entry = entries.At(j);
        const double q = quantityAt(entry);
        if (IsWritten(q)) {
          formatter.Write(entry.key, q, writer);
          writer.Keep();
        }
      }
    }
    groupFirstLine = groupLastLine = kNone;
    groupTooLong = false;
  };

  double total = 0.0;
  KeyView previousFirst;
  openFile();
  for (std::size_t j = 0; j < n; ++j) {
    if (j % kWarmBatch == 0) entries.Warm(j, kWarmBatch);
    const auto entry = entries.At(j);
    if (fileCount != 0) {
      const KeyView key = entry.key;
      KeyView current;
      if (j != 0 && StartsWithFirstOf(key, previousFirst)) {
        current = key.substr(0, previousFirst.size());
      } else {
        current = detail::FirstSubString(key);
        if (j != 0 && current != previousFirst) {
          std::size_t cut = 0;
          if (!chooser.Next(j, cut)) {
            emitGroup(j);
          } else if (cut == j) {
            emitGroup(j);
            closeFile();
            openFile();
          } else {  // at the group's own start: the group opens the next file
            closeFile();
            openFile();
            emitGroup(j);
          }
          groupStart = j;
        }
      }
      previousFirst = current;
    }
    const double q = quantityAt(entry);
    total += q;
    if (!IsWritten(q)) continue;
    if (groupFirstLine == kNone) groupFirstLine = j;
    groupLastLine = j;
    if (!groupTooLong) {
      formatter.Write(entry.key, q, writer);
      if (writer.Held() > maxHeldText) {
        groupTooLong = true;
        writer.DropHeld();
      }
    }
  }
  emitGroup(n);
  closeFile();

  result.done = std::fabs(total) >= kSmallest ? total : 0.0;  // NaN gives 0 too
  result.error = writer.FirstError();
  return result;
}

}  // namespace quorvale
