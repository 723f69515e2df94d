// Real files on Windows through CreateFileW and WriteFile.
#include "win32_file_sink.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace quorvale {

// The one owner of an open file handle; closing reports its error.
class Win32FileSink::UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
  ~UniqueHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const noexcept { return handle_; }
  OsError close() noexcept {
    // Setting INVALID_HANDLE_VALUE first keeps the destructor from closing the same handle a
    // second time; the result is 0 on success, else the GetLastError() value.
    const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return CloseHandle(handle) ? 0 : GetLastError();
  }

 private:
  HANDLE handle_;
};

Win32FileSink::Win32FileSink() = default;
// Defined here, where UniqueHandle is complete, as std::unique_ptr needs for its deleter;
// destruction flushes and closes, and any error is dropped.
Win32FileSink::~Win32FileSink() { Close(); }

OsError Win32FileSink::Open(std::u16string_view path) {
  Close();
  // CreateFileW wants a terminated string; the view may not be one.
  const std::wstring terminated(path.begin(), path.end());
  const HANDLE handle =
      CreateFileW(terminated.c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  file_ = std::make_unique<UniqueHandle>(handle);
  error_ = 0;
  return 0;
}

OsError Win32FileSink::WriteAll(const char* data, std::size_t size) {
  while (error_ == 0 && size > 0) {
    // WriteFile takes a DWORD count, so at most 1 GiB goes per call; a partial write advances the
    // pointer and the loop sends the rest.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file_->get(), data, chunk, &written, nullptr)) {
      error_ = GetLastError();
    } else {
      data += written;
      size -= written;
    }
  }
  return error_;
}

OsError Win32FileSink::Flush() {
  WriteAll(buffer_.data(), buffer_.size());
  // The buffer is emptied even when the write failed; the failure stays in error_.
  buffer_.clear();
  return error_;
}

OsError Win32FileSink::Write(std::string_view bytes) {
  if (!file_) return ERROR_INVALID_HANDLE;
  // The first failure sticks: every later Write returns it until Close.
  if (error_ != 0) return error_;
  if (buffer_.size() + bytes.size() > kBufferSize && Flush() != 0) return error_;
  // Example: with 60 KiB buffered, an 8 KiB piece makes 68 KiB, so the buffer is flushed first;
  // the piece then meets an empty buffer and is at least kDirectWrite, so it is written straight
  // out. A 2 KiB piece would be appended instead.
  if (bytes.size() >= kBufferSize || (buffer_.empty() && bytes.size() >= kDirectWrite)) {
    return WriteAll(bytes.data(), bytes.size());
  }
  if (buffer_.capacity() < kBufferSize) buffer_.reserve(kBufferSize);
  buffer_.append(bytes);
  return 0;
}

OsError Win32FileSink::Close() {
  if (!file_) return 0;
  Flush();
  const OsError closeError = file_->close();
  file_.reset();
  if (error_ == 0) error_ = closeError;
  // A flush error wins over the close error; error_ goes back to 0, so the sink can be opened
  // again.
  return std::exchange(error_, 0);
}

}  // namespace quorvale
