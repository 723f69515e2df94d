// Work on positions 0 .. n-1 cut into consecutive segments, made on the calling thread and on
// one helper thread, and taken in position order on the calling thread.
//
// Each segment is made into one of the caller's slots; a slot is used again once its segment
// was taken, so at most slots.size() segments are made ahead of the one taken next. Both
// threads claim the next segment as they become free, so a thread slowed by other work (a
// writer sharing its core) simply makes fewer. The calling thread takes a finished segment
// before it claims another.
//
// Failures:
//  * No helper thread, or none that could be started: the calling thread makes every segment.
//  * An exception in the helper's make: the helper stops, and the calling thread makes that
//    segment again (meeting the same exception, if it is one the input causes).
//  * An exception in the calling thread's make or take: the helper is stopped after its
//    current segment and joined, and the exception goes on to the caller. No thread ever
//    outlives the call.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "poll_wait.h"

namespace quorvale::detail {

// length(): the length of the next segment, asked for when it is claimed (at least 1 is used).
// make(Slot&, begin, end): makes the segment [begin, end) into the slot, from scratch: a slot
//   may hold the leftovers of a segment taken before or of one abandoned half made.
// take(Slot&): the segments in order, on the calling thread.
template <class Slot, class Length, class Make, class Take>
void MakeInOrder(std::span<Slot> slots, std::size_t n, bool withHelper, Length length, Make make,
                 Take take) {
  enum class State : unsigned char { Making, Made, Abandoned };
  struct Claim {
    std::size_t begin = 0;
    std::size_t end = 0;
    State state = State::Making;
  };
  const std::size_t window = slots.size();
  std::vector<Claim> claims(window);
  std::mutex mutex;
  std::condition_variable helperWake;  // the helper waits for a free slot
  std::condition_variable callerWake;  // the caller waits for the segment it takes next
  std::size_t next = 0;                // the first position not claimed
  std::uint64_t claimed = 0;           // segments claimed so far
  std::uint64_t taken = 0;             // segments taken so far
  bool stop = false;

  // Under the lock: claims the next segment, or returns the window's size when all positions
  // are claimed or every slot is in use.
  const auto claimNext = [&]() -> std::size_t {
    if (next >= n || claimed >= taken + window) return window;
    const std::size_t slot = static_cast<std::size_t>(claimed % window);
    Claim& c = claims[slot];
    c.begin = next;
    c.end = next + std::min(n - next, std::max<std::size_t>(1, length()));
    c.state = State::Making;
    next = c.end;
    ++claimed;
    return slot;
  };

  std::thread helper;
  if (withHelper) {
    try {
      helper = std::thread([&]() noexcept {
        std::unique_lock lock(mutex);
        for (;;) {
          PollThenWait(lock, helperWake,
                       [&] { return stop || next >= n || claimed < taken + window; });
          if (stop || next >= n) return;
          const std::size_t slot = claimNext();
          lock.unlock();
          bool made = true;
          try {
            make(slots[slot], claims[slot].begin, claims[slot].end);
          } catch (...) {
            made = false;
          }
          lock.lock();
          claims[slot].state = made ? State::Made : State::Abandoned;
          callerWake.notify_one();
          if (!made) return;
        }
      });
    } catch (const std::system_error&) {  // no helper: this thread makes everything
    } catch (const std::bad_alloc&) {
    }
  }
  // Stops and joins the helper however this call ends.
  struct Joiner {
    std::thread& helper;
    std::mutex& mutex;
    std::condition_variable& wake;
    bool& stop;
    ~Joiner() {
      if (!helper.joinable()) return;
      {
        const std::lock_guard lock(mutex);
        stop = true;
      }
      wake.notify_one();
      helper.join();
    }
  } joiner{helper, mutex, helperWake, stop};

  std::unique_lock lock(mutex);
  for (;;) {
    const std::size_t head = static_cast<std::size_t>(taken % window);
    if (taken < claimed && claims[head].state == State::Made) {
      lock.unlock();
      take(slots[head]);
      lock.lock();
      ++taken;
      helperWake.notify_one();
      continue;
    }
    if (taken == claimed && next >= n) return;
    std::size_t slot = window;
    if (taken < claimed && claims[head].state == State::Abandoned) {
      slot = head;  // the helper gave it up
      claims[head].state = State::Making;
    } else {
      slot = claimNext();
    }
    if (slot != window) {
      lock.unlock();
      make(slots[slot], claims[slot].begin, claims[slot].end);
      lock.lock();
      claims[slot].state = State::Made;
      continue;
    }
    PollThenWait(lock, callerWake, [&] { return claims[head].state != State::Making; });
  }
}

}  // namespace quorvale::detail
