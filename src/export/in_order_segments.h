// Work on positions 0 .. n-1 cut into consecutive segments, made on the calling thread and on
// one helper thread, and taken in position order by one thread at a time.
//
// Each segment is made into one of the caller's slots; a slot is used again once its segment
// was taken, so at most slots.size() segments are made ahead of the one taken next. A thread
// that becomes free first takes the segments that are ready, when no other thread is taking,
// and otherwise claims the next segment to make. So two threads keep two cores busy with no
// third one to share them with, and a thread slowed by other work simply does less.
//
// Failures:
//  * No helper thread, or none that could be started: the calling thread does everything.
//  * An exception in the helper's make: the helper stops, and the calling thread makes that
//    segment again (meeting the same exception, if it is one the input causes).
//  * An exception in the helper's take: the helper stops, and the exception is thrown on the
//    calling thread; nothing more is taken.
//  * An exception in the calling thread's make or take: the helper is stopped after its
//    current segment and joined, and the exception goes on to the caller.
// No thread ever outlives the call.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <vector>

#include "poll_wait.h"
#include "side_thread.h"

namespace quorvale::detail {

// length(): the length of the next segment, asked for when it is claimed (at least 1 is used).
// make(Slot&, begin, end): makes the segment [begin, end) into the slot, from scratch: a slot
//   may hold the leftovers of a segment taken before or of one abandoned half made.
// take(Slot&): the segments in order, one call at a time, on either thread.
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
  std::condition_variable wake[2];  // the caller's, the helper's
  std::size_t next = 0;             // the first position not claimed
  std::uint64_t claimed = 0;        // segments claimed so far
  std::uint64_t taken = 0;          // segments taken so far
  bool taking = false;              // a thread is taking
  bool stop = false;                // the helper is to stop (set when a take failed, too)
  std::exception_ptr helperFailure;  // thrown by the helper's take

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
  const auto headIs = [&](State state) {
    return taken < claimed && claims[taken % window].state == state;
  };

  // One step of a thread's work, under `lock`: takes what is ready, makes a segment, or waits
  // for something to change. Returns false when there is nothing left for this thread.
  const auto step = [&](std::unique_lock<std::mutex>& lock, bool caller) -> bool {
    if (!taking && headIs(State::Made)) {
      taking = true;
      do {
        const std::size_t head = static_cast<std::size_t>(taken % window);
        lock.unlock();
        try {
          take(slots[head]);
        } catch (...) {
          // The segment may be half taken: nothing is taken after it, by either thread.
          lock.lock();
          taking = false;
          stop = true;
          throw;
        }
        lock.lock();
        ++taken;
        wake[caller ? 1 : 0].notify_one();  // a slot is free
      } while (headIs(State::Made));
      taking = false;
      wake[caller ? 1 : 0].notify_one();  // the other may take now
      return true;
    }
    if (taken == claimed && next >= n && !taking) return false;  // all done
    std::size_t slot = window;
    if (caller && headIs(State::Abandoned)) {
      slot = static_cast<std::size_t>(taken % window);  // the helper gave it up
      claims[slot].state = State::Making;
    } else {
      slot = claimNext();
    }
    if (slot != window) {
      lock.unlock();
      bool made = true;
      if (caller) {
        make(slots[slot], claims[slot].begin, claims[slot].end);
      } else {
        try {
          make(slots[slot], claims[slot].begin, claims[slot].end);
        } catch (...) {
          made = false;
        }
      }
      lock.lock();
      claims[slot].state = made ? State::Made : State::Abandoned;
      wake[caller ? 1 : 0].notify_one();
      return made;
    }
    if (!caller && next >= n) return false;  // nothing left to make, and the caller takes
    // Nothing to do until the other thread finishes a segment, takes one or stops taking.
    const std::uint64_t takenBefore = taken;
    const bool takingBefore = taking;
    const State headBefore = taken < claimed ? claims[taken % window].state : State::Made;
    PollThenWait(lock, wake[caller ? 0 : 1], [&] {
      return (!caller && stop) || (caller && helperFailure) || taken != takenBefore ||
             taking != takingBefore ||
             (taken < claimed && claims[taken % window].state != headBefore);
    });
    return true;
  };

  SideThread helper;
  if (withHelper) {
    try {
      helper = SideThread([&]() noexcept {
        std::unique_lock lock(mutex);
        try {
          while (!stop && step(lock, false)) {
          }
        } catch (...) {  // from take, with the lock held again
          helperFailure = std::current_exception();
        }
        wake[0].notify_one();
      });
    } catch (const std::system_error&) {  // no helper: this thread does everything
    } catch (const std::bad_alloc&) {
    }
  }
  // Stops and joins the helper however this call ends.
  struct Joiner {
    SideThread& helper;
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
  } joiner{helper, mutex, wake[1], stop};

  std::unique_lock lock(mutex);
  while (!helperFailure && step(lock, true)) {
  }
  if (helperFailure) std::rethrow_exception(helperFailure);
}

}  // namespace quorvale::detail
