// The export's way to its files. Lines are formatted straight into chunks of a fixed size, and
// a full chunk goes to the sink on a writer thread while the walk formats into the next one,
// so the disk works while the lines are made instead of after them.
//
// The sink gets the calls a writer on the caller's thread would make, in the same order (Open,
// Write of whole chunks, Close), one at a time, and errors are kept the same way: a file whose
// open or a write failed takes no more bytes, and Finish returns the first error of the whole
// export, whichever call made it.
//
// The thread starts when the first chunk is full (or earlier, when asked), so small exports
// never start one, and Finish or the destructor joins it: it never outlives the export. When it cannot be started,
// the chunks are written on the caller's thread. An exception thrown by the sink (only
// std::bad_alloc) stops the writing and is thrown again on the caller's thread at its next
// hand-off or at Finish.
//
// The chunks of full size come from a small cache kept for the process and go back to it, so
// a repeated export writes into pages already touched rather than fresh ones (a fresh page
// costs tens of microseconds on some virtual machines, and Wine's heap gives large freed blocks
// back to the system).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file_sink.h"

namespace quorvale::detail {

class ChunkWriter {
 public:
  static constexpr std::size_t kChunkSize = 256 * 1024;
  // Chunks in use at once: one being filled, the others queued or being written.
  static constexpr std::size_t kChunks = 8;

  // `chunkSize` other than kChunkSize is for tests: small chunks take the writer thread's
  // route with small tables.
  explicit ChunkWriter(FileSink& sink, std::size_t chunkSize = kChunkSize);
  // Waits for what was handed over, joins the thread and closes a file left open.
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Starts the writer thread now rather than when the first chunk is full, for an export
  // that will fill several: starting takes a few milliseconds under Wine.
  void StartEarly() { StartThread(); }

  // Opens the next file: what is committed from now on goes to it.
  void Open(std::u16string_view path);

  // Room for `bytes` more bytes at the returned address; Commit(end) then takes what was
  // written up to `end`.
  char* Room(std::size_t bytes) {
    if (bytes > capacity_ - used_) MakeRoom(bytes);
    return data_ + used_;
  }
  void Commit(const char* end) noexcept { used_ = static_cast<std::size_t>(end - data_); }

  // Hands over what was committed and closes the file.
  void Close();

  // Waits until every call reached the sink and joins the thread; returns the first error.
  OsError Finish();

 private:
  struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
  };
  enum class Call { Open, Write, Close };
  struct Job {
    Call call;
    std::u16string path;  // Open
    Chunk chunk;          // Write: `size` bytes of it
    std::size_t size = 0;
  };

  [[gnu::noinline]] void MakeRoom(std::size_t bytes);
  void HandOverCurrent();
  void Submit(Job job);
  Chunk TakeChunk(std::size_t bytes);
  void StartThread();
  void Join() noexcept;
  void RethrowFailure();
  void Run() noexcept;
  void Execute(Job& job);
  void Remember(OsError error) noexcept {
    if (firstError_ == 0) firstError_ = error;
  }

  FileSink& sink_;
  const std::size_t chunkSize_;

  // The caller's side: the chunk being filled.
  Chunk current_;
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::size_t chunksMade_ = 0;  // chunks of chunkSize_ taken for this export
  bool threadTried_ = false;

  // Shared with the writer thread, under mutex_; on cache lines of their own, so that a side
  // polling them does not slow the other's work on its own fields.
  alignas(64) std::mutex mutex_;
  std::condition_variable workReady_;  // the writer waits for jobs
  std::condition_variable callerWake_;  // the caller waits for room in the queue or a chunk
  std::deque<Job> jobs_;
  std::vector<Chunk> free_;
  std::exception_ptr failure_;
  bool finishing_ = false;

  // The sink's side: touched by whoever runs the jobs (the writer thread once it runs; the
  // caller before it starts, without one, and after it is joined).
  alignas(64) bool open_ = false;
  OsError fileError_ = 0;
  OsError firstError_ = 0;

  std::thread thread_;  // last: it starts after everything above exists
};

}  // namespace quorvale::detail
