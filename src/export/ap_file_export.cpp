// The AP demand/forecast file writer.
#include "ap_file_export.h"

#include <cmath>

#include "cut_points.h"
#include "file_names.h"
#include "number_format.h"

namespace quorvale {
namespace {

constexpr double kSmallest = 0.00001;
constexpr std::size_t kChunkSize = 64 * 1024;

// NaN fails both comparisons, so it is never written.
bool IsWritten(double q) noexcept { return q <= -kSmallest || q >= kSmallest; }

// Text mode: every LF from `from` on becomes CR LF. The range is one line's two sub-strings,
// a few bytes, so a plain scan beats a library call.
void ExpandLineFeeds(std::string& buffer, std::size_t from) {
  std::size_t extra = 0;
  for (std::size_t i = from; i < buffer.size(); ++i) extra += buffer[i] == '\n';
  if (extra == 0) return;
  std::size_t src = buffer.size();
  std::size_t dst = src + extra;
  buffer.resize(dst);
  char* b = buffer.data();
  while (src > from) {
    const char c = b[--src];
    b[--dst] = c;
    if (c == '\n') b[--dst] = '\r';
  }
}

// One output file at a time: lines are gathered in a chunk and handed to the sink in large
// writes. A file that failed to open or write takes no more bytes; the first error of the
// whole export is kept.
class FileWriter {
 public:
  explicit FileWriter(FileSink& sink) : sink_(sink) { buffer_.reserve(kChunkSize + 1024); }
  ~FileWriter() {
    if (open_) sink_.Close();
  }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void Open(std::u16string_view path) {
    buffer_.clear();
    fileError_ = sink_.Open(path);
    open_ = fileError_ == 0;
    Remember(fileError_);
  }

  // Whether lines still reach the current file.
  bool Accepting() const noexcept { return fileError_ == 0; }

  // The buffer to append one line to; call LineDone() after appending.
  std::string& Buffer() noexcept { return buffer_; }
  void LineDone() {
    if (buffer_.size() >= kChunkSize) Flush();
  }

  void Close() {
    Flush();
    if (open_) {
      open_ = false;
      Remember(sink_.Close());
    }
  }

  OsError FirstError() const noexcept { return firstError_; }

 private:
  void Flush() {
    if (fileError_ == 0 && !buffer_.empty()) {
      fileError_ = sink_.Write(buffer_);
      Remember(fileError_);
    }
    buffer_.clear();
  }
  void Remember(OsError error) noexcept {
    if (firstError_ == 0) firstError_ = error;
  }

  FileSink& sink_;
  std::string buffer_;
  bool open_ = false;
  OsError fileError_ = 0;
  OsError firstError_ = 0;
};

struct SubStrings {
  KeyView first;
  KeyView second;
};

SubStrings FirstTwo(KeyView key) noexcept {
  SubStrings s;
  std::size_t index = 0;
  SplitKey(key, 2, [&](KeyView token) { (index++ == 0 ? s.first : s.second) = token; });
  return s;
}

void AppendLine(const SubStrings& key, double quantity, const AnsiCodePage& codePage,
                std::string& out) {
  const std::size_t start = out.size();
  codePage.Append(key.first, out);
  out += '\x01';
  codePage.Append(key.second, out);
  out += '\x01';
  ExpandLineFeeds(out, start);
  AppendQuantityText(quantity, out);
  out += "\r\n";
}

std::u16string DirectoryPrefix(std::u16string_view path) {
  std::u16string prefix;
  prefix.reserve(path.size() + 64);
  prefix += path;
  prefix += u'\\';
  return prefix;
}

}  // namespace

ExportResult WriteAPFiles(const CompanyEntry* company, ExportQuantity quantity,
                          std::int32_t howManyFiles, std::u16string_view path,
                          std::u16string_view fileName, const AnsiCodePage& codePage,
                          FileSink& sink) {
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

  auto&& entries = company->apTable.Ordered();
  const std::vector<std::size_t> cuts = PlanCutPoints(entries, howManyFiles);
  const FileNamePattern pattern = SplitFileName(fileName);
  result.fileNames.reserve(cuts.size());
  result.firstKeys.reserve(cuts.size());
  result.lastKeys.reserve(cuts.size());

  const bool demand = quantity == ExportQuantity::Demand;
  double total = 0.0;
  KeyView currentFirst;
  KeyView currentLast;
  std::size_t j = 0;
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    std::u16string name = NumberedFileName(pattern, k);
    filePath.resize(directoryLength);
    filePath += name;
    writer.Open(filePath);
    bool firstLine = true;
    for (; j < cuts[k]; ++j) {
      const auto& entry = entries[j];
      const double q = demand ? entry.quantities.demand : entry.quantities.forecast;
      if (IsWritten(q)) {
        const SubStrings key = FirstTwo(entry.key);
        if (writer.Accepting()) {
          AppendLine(key, q, codePage, writer.Buffer());
          writer.LineDone();
        }
        if (firstLine) {
          currentFirst = key.first;
          firstLine = false;
        }
        currentLast = key.first;
      }
      total += q;
    }
    writer.Close();
    result.fileNames.push_back(std::move(name));
    result.firstKeys.emplace_back(currentFirst);
    result.lastKeys.emplace_back(currentLast);
  }

  result.done = std::fabs(total) >= kSmallest ? total : 0.0;  // NaN gives 0 too
  result.error = writer.FirstError();
  return result;
}

}  // namespace quorvale
