// Real files through POSIX calls, for native benchmarks and demos.
#include "posix_file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorvale {
namespace {

// UTF-16 to UTF-8, backslashes becoming slashes; an unpaired surrogate becomes U+FFFD.
std::string NativePath(std::u16string_view path) {
  // An ASCII path gives one byte per unit, so this reservation is a lower bound.
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char32_t cp = path[i];
    // A high half followed by a low half is combined and ++i consumes the low one. Example: 0xD83D
    // 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four bytes.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < path.size() && path[i + 1] >= 0xDC00 &&
        path[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (path[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp == u'\\') {
      out += '/';
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace

PosixFileSink::~PosixFileSink() { Close(); }

OsError PosixFileSink::Open(std::u16string_view path) {
  Close();
  const std::string native = NativePath(path);
  // O_TRUNC empties an existing file. 0666 is reduced by the process umask.
  fd_ = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // fd_ stays negative after a failure, so later writes return EBADF.
  if (fd_ < 0) return static_cast<OsError>(errno);
  error_ = 0;
  return 0;
}

OsError PosixFileSink::WriteAll(const char* data, std::size_t size) {
  // Retries partial writes and EINTR. The first other errno stops the loop and sticks in error_
  // for the rest of the file.
  while (error_ == 0 && size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno != EINTR) error_ = static_cast<OsError>(errno);
    } else {
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  return error_;
}

OsError PosixFileSink::Flush() {
  // The buffer is emptied even when writing it failed; those bytes are lost and error_ reports it.
  WriteAll(buffer_.data(), buffer_.size());
  buffer_.clear();
  return error_;
}

OsError PosixFileSink::Write(std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  if (error_ != 0) return error_;
  // Example: with 60 KiB buffered, an 8 KiB piece flushes first. The buffer is then empty and the
  // piece is at least kDirectWrite, so it goes straight to the file. A 1 KiB piece would be
  // appended instead.
  if (buffer_.size() + bytes.size() > kBufferSize && Flush() != 0) return error_;
  // Any non-empty buffer was flushed above before a piece of kBufferSize or more, so bytes reach
  // the file in order.
  if (bytes.size() >= kBufferSize || (buffer_.empty() && bytes.size() >= kDirectWrite)) {
    return WriteAll(bytes.data(), bytes.size());
  }
  if (buffer_.capacity() < kBufferSize) buffer_.reserve(kBufferSize);
  buffer_.append(bytes);
  return 0;
}

OsError PosixFileSink::Close() {
  if (fd_ < 0) return 0;
  // A flush error is already in error_. A close error is kept only when nothing failed before.
  Flush();
  if (::close(fd_) != 0 && error_ == 0) error_ = static_cast<OsError>(errno);
  fd_ = -1;
  const OsError error = error_;
  // Cleared so the next Open starts without the old file's error.
  error_ = 0;
  return error;
}

}  // namespace quorvale
