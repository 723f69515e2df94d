// The export's chunked writer with its writer thread.
#include "chunk_writer.h"

#include <chrono>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

namespace quorvale::detail {
namespace {

// How long a waiting thread of the export polls before it sleeps. Under Wine a sleeping thread
// is woken through the server, up to a millisecond later on a busy machine, while a chunk is
// formatted or written in a fraction of one; so a waiting side first polls, giving its core
// away in between.
constexpr std::chrono::microseconds kPollBeforeSleep{2000};

// Waits on `wake` until `ready()` holds (`lock` holding its mutex), polling first.
template <class Ready>
void PollThenWait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Ready ready) {
  if (ready()) return;
  const auto until = std::chrono::steady_clock::now() + kPollBeforeSleep;
  do {
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
    if (ready()) return;
  } while (std::chrono::steady_clock::now() < until);
  wake.wait(lock, ready);
}

// Queued calls at most; Open and Close of files without lines take no chunk, so the chunks
// alone would not bound the queue.
constexpr std::size_t kMaxJobs = 64;

// Chunks of full size kept between exports, at most one export's worth.
class ChunkCache {
 public:
  std::unique_ptr<char[]> Take() {
    const std::lock_guard lock(mutex_);
    if (chunks_.empty()) return nullptr;
    std::unique_ptr<char[]> chunk = std::move(chunks_.back());
    chunks_.pop_back();
    return chunk;
  }
  // Keeps `chunk` when there is room; frees it otherwise.
  void Give(std::unique_ptr<char[]> chunk) noexcept {
    const std::lock_guard lock(mutex_);
    if (chunks_.size() < ChunkWriter::kChunks) chunks_.push_back(std::move(chunk));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<char[]>> chunks_ = Reserved();

  static std::vector<std::unique_ptr<char[]>> Reserved() {
    std::vector<std::unique_ptr<char[]>> chunks;
    chunks.reserve(ChunkWriter::kChunks);  // so that Give never allocates
    return chunks;
  }
};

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
    free_.push_back(std::move(current_));
    for (Chunk& chunk : free_) {
      if (chunk.capacity == kChunkSize) TheCache().Give(std::move(chunk.data));
    }
  }
}

void ChunkWriter::Open(std::u16string_view path) {
  Submit(Job{Call::Open, std::u16string(path), {}, 0});
}

void ChunkWriter::Close() {
  HandOverCurrent();
  Submit(Job{Call::Close, {}, {}, 0});
}

OsError ChunkWriter::Finish() {
  Join();
  RethrowFailure();
  return firstError_;
}

void ChunkWriter::MakeRoom(std::size_t bytes) {
  // A chunk too full for the next line: from here on writing overlaps formatting.
  if (used_ != 0) StartThread();
  HandOverCurrent();
  current_ = TakeChunk(bytes);
  data_ = current_.data.get();
  capacity_ = current_.capacity;
}

void ChunkWriter::HandOverCurrent() {
  if (used_ == 0) return;
  Job job{Call::Write, {}, std::move(current_), used_};
  current_ = Chunk{};
  data_ = nullptr;
  capacity_ = used_ = 0;
  Submit(std::move(job));
}

void ChunkWriter::Submit(Job job) {
  if (!thread_.joinable()) {  // not started (yet), or could not be
    Execute(job);
    if (job.chunk.data) free_.push_back(std::move(job.chunk));
    return;
  }
  {
    std::unique_lock lock(mutex_);
    PollThenWait(lock, callerWake_, [&] { return jobs_.size() < kMaxJobs || failure_; });
    if (!failure_) jobs_.push_back(std::move(job));
  }
  RethrowFailure();
  workReady_.notify_one();
}

ChunkWriter::Chunk ChunkWriter::TakeChunk(std::size_t bytes) {
  Chunk chunk;
  {
    std::unique_lock lock(mutex_);
    if (thread_.joinable()) {
      PollThenWait(lock, callerWake_,
              [&] { return !free_.empty() || chunksMade_ < kChunks || failure_; });
    }
    if (!free_.empty()) {
      chunk = std::move(free_.back());
      free_.pop_back();
    }
  }
  RethrowFailure();
  if (!chunk.data) {
    ++chunksMade_;
    if (chunkSize_ == kChunkSize) chunk.data = TheCache().Take();
    if (!chunk.data) chunk.data.reset(new char[chunkSize_]);
    chunk.capacity = chunkSize_;
  }
  if (chunk.capacity < bytes) {  // a line longer than a chunk gets a chunk of its own size
    chunk.data.reset(new char[bytes]);
    chunk.capacity = bytes;
  }
  return chunk;
}

void ChunkWriter::StartThread() {
  if (threadTried_) return;
  threadTried_ = true;
  try {
    thread_ = std::thread([this] { Run(); });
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
      if (job.chunk.data) free_.push_back(std::move(job.chunk));
      if (failure) failure_ = std::move(failure);
    }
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
      if (fileError_ == 0) {
        fileError_ = sink_.Write(std::string_view(job.chunk.data.get(), job.size));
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
