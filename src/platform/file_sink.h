// Where the file export writes: one file open at a time, addressed by its UTF-16 path, written
// as raw bytes (no translation of any kind happens here). Every failure comes back as the OS
// error code rather than an exception, so a writer can carry on with its next file and keep
// the first error it saw. Implementations: MemoryFileSink (tests, native), Win32FileSink
// (real files on Windows), PosixFileSink (real files natively, for benchmarks).
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvale {

// An OS error code (Windows: GetLastError(); POSIX: errno); 0 means success.
using OsError = std::uint32_t;

class FileSink {
 public:
  virtual ~FileSink() = default;

  // Opens `path` for writing, creating the file or truncating it to length 0. Closes a file
  // that is still open first. On failure nothing is open and the error is returned.
  virtual OsError Open(std::u16string_view path) = 0;

  // Writes `bytes` to the open file; the sink may buffer them. Returns the first error of the
  // open file: once a write failed, later writes to the same file are dropped and return the
  // same error. Writing with no file open is an error too (nonzero).
  virtual OsError Write(std::string_view bytes) = 0;

  // Writes what is buffered and closes the file. Returns the file's first error, including an
  // earlier write error; 0 when everything reached the file. Closing with no file open
  // returns 0.
  virtual OsError Close() = 0;
};

}  // namespace quorvale
