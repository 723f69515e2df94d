// An in-memory FileSink for tests: every opened path becomes an entry holding the bytes
// written to it. Faults can be planted per path: a path may refuse to open, or accept only a
// number of bytes before its writes fail.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "file_sink.h"

namespace quorvale {

class MemoryFileSink final : public FileSink {
 public:
  OsError Open(std::u16string_view path) override;
  OsError Write(std::string_view bytes) override;
  OsError Close() override;

  // Opening `path` fails with `error`; no entry is made for it.
  void FailOpen(std::u16string_view path, OsError error);
  // Opening any path below `folder` (folder + '\\' + ...) fails with `error`, as for a
  // folder that does not exist.
  void FailFolder(std::u16string_view folder, OsError error);
  // Writes to `path` fail with `error` once `acceptedBytes` bytes have been taken.
  void FailWrites(std::u16string_view path, OsError error, std::size_t acceptedBytes = 0);

  // The bytes of `path`, or nullopt when it was never opened successfully.
  std::optional<std::string> Contents(std::u16string_view path) const;
  const std::map<std::u16string, std::string, std::less<>>& Files() const noexcept {
    return files_;
  }
  // Number of successful opens, for checking that a path was (re)created.
  std::size_t OpenCount() const noexcept { return opens_; }

 private:
  struct WriteFault {
    OsError error;
    std::size_t acceptedBytes;
  };
  std::map<std::u16string, std::string, std::less<>> files_;
  std::map<std::u16string, OsError, std::less<>> openFaults_;
  std::map<std::u16string, WriteFault, std::less<>> writeFaults_;
  std::map<std::u16string, OsError, std::less<>> folderFaults_;
  std::string* current_ = nullptr;
  std::optional<WriteFault> currentFault_;
  OsError currentError_ = 0;
  std::size_t opens_ = 0;
};

}  // namespace quorvale
