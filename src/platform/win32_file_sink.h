// Real files on Windows, opened by their UTF-16 path: CreateFileW with GENERIC_WRITE, sharing
// read, write and delete, CREATE_ALWAYS (created, or truncated when present). Small writes go
// through a 64 KiB buffer, large ones straight to the file; failures are GetLastError()
// values. Windows only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "file_sink.h"

namespace quorvale {

class Win32FileSink final : public FileSink {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  // Pieces this large go straight to the file when nothing is buffered; the buffer is made
  // when a smaller one comes.
  static constexpr std::size_t kDirectWrite = 4 * 1024;

  Win32FileSink();
  ~Win32FileSink() override;
  Win32FileSink(const Win32FileSink&) = delete;
  Win32FileSink& operator=(const Win32FileSink&) = delete;

  OsError Open(std::u16string_view path) override;
  OsError Write(std::string_view bytes) override;
  OsError Close() override;

 private:
  class UniqueHandle;  // the one owner of the open file's handle
  OsError WriteAll(const char* data, std::size_t size);
  OsError Flush();
  std::unique_ptr<UniqueHandle> file_;
  std::string buffer_;
  OsError error_ = 0;
};

}  // namespace quorvale
