// The export's chunked writer with its writer thread.
#include "chunk_writer.h"

#include <new>
#include <string_view>
#include <system_error>
#include <utility>

#include "kept_buffers.h"
#include "poll_wait.h"

namespace quorvale::detail {
namespace {

// Queued calls at most; Open and Close of files without lines take no chunk, so the chunks
// alone would not bound the queue.
constexpr std::size_t kMaxJobs = 64;

// Chunks of full size kept between exports, at most one export's worth.
using ChunkCache = KeptBuffers<std::unique_ptr<char[]>, ChunkWriter::kChunks>;
ChunkCache& TheCache() {
  static ChunkCache cache;
  return cache;
}

}  // namespace

ChunkWriter::ChunkWriter(FileSink& sink, std::size_t chunkSize)
    : sink_(sink), chunkSize_(chunkSize) {}

ChunkWriter::~ChunkWriter() {
  Join();
  if (open_) sink_.Close();
  if (chunkSize_ == kChunkSize) {
    for (Chunk& chunk : free_) {
      if (chunk.capacity == kChunkSize) TheCache().Give(std::move(chunk.data));
    }
  }
}

ChunkWriter::Chunk ChunkWriter::TakeChunk(std::size_t bytes) {
  Chunk chunk;
  {
    const std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      chunk = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!chunk.data) {
    if (chunkSize_ == kChunkSize) chunk.data = TheCache().Take();
    if (!chunk.data) chunk.data.reset(new char[chunkSize_]);
    chunk.capacity = chunkSize_;
  }
  if (chunk.capacity < bytes) {  // a line longer than a chunk gets a chunk of its own size
    Chunk large{std::unique_ptr<char[]>(new char[bytes]), bytes};
    GiveBack(std::move(chunk));
    return large;
  }
  return chunk;
}

void ChunkWriter::GiveBack(Chunk chunk) noexcept {
  if (!chunk.data || chunk.capacity != chunkSize_) return;  // one made for a long line goes
  const std::lock_guard lock(mutex_);
  try {
    free_.push_back(std::move(chunk));
  } catch (const std::bad_alloc&) {  // no room to keep it: it goes
  }
}

void ChunkWriter::Open(std::u16string_view path) {
  Submit(Job{Call::Open, std::u16string(path), nullptr, 0, {}});
}

void ChunkWriter::Write(const char* data, std::size_t size, Chunk owner) {
  // No bytes but a chunk: it still waits for the writes queued before, which may lie in it.
  if (size == 0 && !owner.data) return;
  // Once a chunk's worth was written, writing overlaps formatting.
  written_ += size;
  if (written_ >= chunkSize_) StartThread();
  if (owner.data && thread_.joinable()) {
    std::unique_lock lock(mutex_);
    PollThenWait(lock, callerWake_, [&] { return chunksQueued_ < kChunks || failure_; });
  }
  Submit(Job{Call::Write, {}, data, size, std::move(owner)});
}

void ChunkWriter::Close() { Submit(Job{Call::Close, {}, nullptr, 0, {}}); }

OsError ChunkWriter::Finish() {
  Join();
  RethrowFailure();
  return firstError_;
}

void ChunkWriter::Submit(Job job) {
  if (!thread_.joinable()) {  // not started (yet), or could not be
    Execute(job);
    GiveBack(std::move(job.owner));
    return;
  }
  {
    std::unique_lock lock(mutex_);
    PollThenWait(lock, callerWake_, [&] { return jobs_.size() < kMaxJobs || failure_; });
    if (!failure_) {
      if (job.owner.data) ++chunksQueued_;
      jobs_.push_back(std::move(job));
    }
  }
  RethrowFailure();
  workReady_.notify_one();
}

void ChunkWriter::StartThread() {
  if (threadTried_) return;
  threadTried_ = true;
  try {
    thread_ = SideThread([this]() noexcept { Run(); });
  } catch (const std::system_error&) {  // no thread: the caller's thread writes
  } catch (const std::bad_alloc&) {
  }
}

void ChunkWriter::Join() noexcept {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  workReady_.notify_one();
  thread_.join();
}

void ChunkWriter::RethrowFailure() {
  std::exception_ptr failure;
  {
    const std::lock_guard lock(mutex_);
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

// The writer thread: runs the jobs in order until Finish; after a failure it only gives the
// chunks back, so the caller never waits for one in vain.
void ChunkWriter::Run() noexcept {
  bool failed = false;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      PollThenWait(lock, workReady_, [&] { return !jobs_.empty() || finishing_; });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    std::exception_ptr failure;
    if (!failed) {
      try {
        Execute(job);
      } catch (...) {
        failure = std::current_exception();
        failed = true;
      }
    }
    {
      const std::lock_guard lock(mutex_);
      if (job.owner.data) --chunksQueued_;
      if (failure) failure_ = std::move(failure);
    }
    GiveBack(std::move(job.owner));
    callerWake_.notify_one();
  }
}

void ChunkWriter::Execute(Job& job) {
  switch (job.call) {
    case Call::Open:
      fileError_ = sink_.Open(job.path);
      open_ = fileError_ == 0;
      Remember(fileError_);
      break;
    case Call::Write:
      if (fileError_ == 0 && job.size != 0) {
        fileError_ = sink_.Write(std::string_view(job.data, job.size));
        Remember(fileError_);
      }
      break;
    case Call::Close:
      if (open_) {
        open_ = false;
        Remember(sink_.Close());
      }
      break;
  }
}

}  // namespace quorvale::detail
