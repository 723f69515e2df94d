// The export's way to its files. Lines are formatted into chunks of a fixed size, and the
// chunks go to the sink on a writer thread while the next ones are formatted, so the disk
// works while the lines are made instead of after them.
//
// The sink gets the calls a writer on the caller's thread would make, in the same order (Open,
// Write, Close), one at a time, and errors are kept the same way: a file whose open or a write
// failed takes no more bytes, and Finish returns the first error of the whole export, whichever
// call made it.
//
// The thread starts once a chunk's worth of bytes was written (or earlier, when asked), so small
// exports never start one, and Finish or the destructor joins it: it never outlives the export.
// When it cannot be started, the writes are made on the caller's thread. An exception thrown by
// the sink (only std::bad_alloc) stops the writing and is thrown again on the caller's thread at
// its next hand-off or at Finish.
//
// The chunks of full size come from buffers kept for the process (kept_buffers.h) and go back
// to them, so a repeated export writes into pages already touched rather than fresh ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file_sink.h"
#include "side_thread.h"

namespace quorvale::detail {

class ChunkWriter {
 public:
  static constexpr std::size_t kChunkSize = 256 * 1024;
  // Chunks handed over and not yet written, at most.
  static constexpr std::size_t kChunks = 8;

  struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
  };

  // `chunkSize` other than kChunkSize is for tests: small chunks take the writer thread's
  // route with small tables.
  explicit ChunkWriter(FileSink& sink, std::size_t chunkSize = kChunkSize);
  // Waits for what was handed over, joins the thread and closes a file left open.
  ~ChunkWriter();
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Starts the writer thread now rather than after a chunk's worth of writes, for an export
  // that will make many: starting takes a few milliseconds under Wine.
  void StartEarly() { StartThread(); }
  // Never starts the writer thread: every call reaches the sink on the thread that makes it,
  // for an export whose own threads already keep the cores busy.
  void WriteOnCallers() noexcept { threadTried_ = true; }

  // A chunk to format into, of the writer's chunk size or `bytes` when more. Any thread may ask.
  Chunk TakeChunk(std::size_t bytes);
  // Takes back a chunk that was not handed over. Any thread.
  void GiveBack(Chunk chunk) noexcept;

  // The calls to the sink, in order, from one thread at a time (the caller's, or a thread
  // that took over from it).
  // Opens the next file: what is written from now on goes to it.
  void Open(std::u16string_view path);
  // Writes the `size` bytes at `data`. When `owner` holds a chunk, the bytes lie in it and it
  // comes back once they and every write before are made (so no bytes need be written to hand
  // one over); without one, they lie in a chunk handed over later.
  void Write(const char* data, std::size_t size, Chunk owner);
  void Close();

  // Waits until every call reached the sink and joins the thread; returns the first error.
  OsError Finish();

 private:
  enum class Call { Open, Write, Close };
  struct Job {
    Call call;
    std::u16string path;  // Open
    const char* data = nullptr;  // Write: `size` bytes
    std::size_t size = 0;
    Chunk owner;  // Write: given back once written
  };

  void Submit(Job job);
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

  // The caller's side.
  std::size_t written_ = 0;  // bytes handed to Write so far
  bool threadTried_ = false;

  // Shared with the writer thread and the formatting threads, under mutex_; on cache lines of
  // their own, so that a side polling them does not slow the other's work on its own fields.
  alignas(64) std::mutex mutex_;
  std::condition_variable workReady_;  // the writer waits for jobs
  std::condition_variable callerWake_;  // the caller waits for room in the queue
  std::deque<Job> jobs_;
  std::size_t chunksQueued_ = 0;  // jobs in jobs_ or being run that own a chunk
  std::vector<Chunk> free_;
  std::exception_ptr failure_;
  bool finishing_ = false;

  // The sink's side: touched by whoever runs the jobs (the writer thread once it runs; the
  // caller before it starts, without one, and after it is joined).
  alignas(64) bool open_ = false;
  OsError fileError_ = 0;
  OsError firstError_ = 0;

  SideThread thread_;  // last: it starts after everything above exists
};

}  // namespace quorvale::detail
