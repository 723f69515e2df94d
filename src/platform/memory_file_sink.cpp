// The in-memory file sink used by tests.
#include "memory_file_sink.h"

namespace quorvale {
namespace {
// ERROR_INVALID_HANDLE: what a write without an open file gets on Windows.
constexpr OsError kNoOpenFile = 6;
}  // namespace

OsError MemoryFileSink::Open(std::u16string_view path) {
  // A file left open is dropped first, along with its pending error; its entry keeps the bytes
  // written so far.
  Close();
  // Open faults win over folder faults, and neither creates an entry, so Contents stays nullopt
  // for the path.
  if (auto fault = openFaults_.find(path); fault != openFaults_.end()) return fault->second;
  for (const auto& [folder, error] : folderFaults_) {
    // Only a strict child matches: folder u"a" refuses u"a\\b" but not u"a" itself nor u"ab\\c".
    if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == u'\\') {
      return error;
    }
  }
  // Reopening a path reuses its entry and empties it, as truncation would. The pointer kept in
  // current_ stays valid while other paths are inserted into the map.
  auto [it, inserted] = files_.try_emplace(std::u16string(path));
  it->second.clear();
  current_ = &it->second;
  currentFault_.reset();
  // Write faults are read at open, so one planted while a file is open takes effect only from its
  // next Open.
  if (auto fault = writeFaults_.find(path); fault != writeFaults_.end()) {
    currentFault_ = fault->second;
  }
  currentError_ = 0;
  ++opens_;
  return 0;
}

OsError MemoryFileSink::Write(std::string_view bytes) {
  if (current_ == nullptr) return kNoOpenFile;
  if (currentError_ != 0) return currentError_;
  // The entry starts empty and never grows past acceptedBytes, so the subtraction cannot wrap.
  // Example: acceptedBytes 5, 3 bytes held, a 4-byte write keeps 2 of them and sets the error.
  if (currentFault_ && current_->size() + bytes.size() > currentFault_->acceptedBytes) {
    current_->append(bytes.substr(0, currentFault_->acceptedBytes - current_->size()));
    currentError_ = currentFault_->error;
    return currentError_;
  }
  current_->append(bytes);
  return 0;
}

OsError MemoryFileSink::Close() {
  // currentError_ is reset on every Close and Open, so closing with no file open returns 0.
  const OsError error = currentError_;
  current_ = nullptr;
  currentFault_.reset();
  currentError_ = 0;
  return error;
}

void MemoryFileSink::FailOpen(std::u16string_view path, OsError error) {
  openFaults_.insert_or_assign(std::u16string(path), error);
}

void MemoryFileSink::FailFolder(std::u16string_view folder, OsError error) {
  folderFaults_.insert_or_assign(std::u16string(folder), error);
}

void MemoryFileSink::FailWrites(std::u16string_view path, OsError error,
                                std::size_t acceptedBytes) {
  writeFaults_.insert_or_assign(std::u16string(path), WriteFault{error, acceptedBytes});
}

// Returns a copy of the bytes, so later writes do not change it.
std::optional<std::string> MemoryFileSink::Contents(std::u16string_view path) const {
  if (auto it = files_.find(path); it != files_.end()) return it->second;
  return std::nullopt;
}

}  // namespace quorvale
