// Waiting for another thread of the export.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvale::detail {

// How long a waiting thread of the export polls before it sleeps. Under Wine a sleeping thread
// is woken through the server, up to a millisecond later on a busy machine, while a chunk is
// formatted or written in a fraction of one; so a waiting side first polls, giving its core
// away in between.
inline constexpr std::chrono::microseconds kPollBeforeSleep{2000};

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

}  // namespace quorvale::detail
