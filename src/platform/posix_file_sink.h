// Real files on POSIX systems, for native benchmarks and demos. The UTF-16 path is converted
// to UTF-8 and every backslash is taken as a folder separator, so the Windows-style paths the
// export builds land in real folders. Errors are errno values. Not built for Windows.
#pragma once

#include <cstddef>
#include <string>

#include "file_sink.h"

namespace quorvale {

class PosixFileSink final : public FileSink {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  // Pieces this large go straight to the file when nothing is buffered; the buffer is made
  // when a smaller one comes.
  static constexpr std::size_t kDirectWrite = 4 * 1024;

  PosixFileSink() = default;
  ~PosixFileSink() override;
  PosixFileSink(const PosixFileSink&) = delete;
  PosixFileSink& operator=(const PosixFileSink&) = delete;

  OsError Open(std::u16string_view path) override;
  OsError Write(std::string_view bytes) override;
  OsError Close() override;

 private:
  OsError WriteAll(const char* data, std::size_t size);
  OsError Flush();
  int fd_ = -1;
  std::string buffer_;
  OsError error_ = 0;
};

}  // namespace quorvale
