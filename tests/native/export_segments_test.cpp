// Segments made on two threads and taken in order: every position once, in order, whichever
// thread made it, and no thread left behind when making one fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "in_order_segments.h"

namespace quorvale {
namespace {

struct Slot {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<std::size_t> positions;  // what make wrote
};

struct Outcome {
  std::vector<std::size_t> taken;  // positions in the order they were taken
  std::size_t helperSegments = 0;
};

// Runs over n positions with segments of `length`; `fail(begin, onHelper)` says whether making
// the segment at `begin` throws.
template <class Fail>
Outcome MakeAll(std::size_t n, std::size_t length, bool withHelper, Fail fail) {
  std::vector<Slot> slots(3);
  Outcome run;
  std::atomic<std::size_t> helperSegments{0};
  const std::thread::id caller = std::this_thread::get_id();
  detail::MakeInOrder(
      std::span<Slot>(slots), n, withHelper, [&] { return length; },
      [&](Slot& slot, std::size_t begin, std::size_t end) {
        const bool onHelper = std::this_thread::get_id() != caller;
        slot.positions.clear();
        slot.begin = begin;
        slot.end = end;
        for (std::size_t p = begin; p < end; ++p) {
          if (p == (begin + end) / 2 && fail(begin, onHelper)) throw std::runtime_error("make");
          slot.positions.push_back(p);
        }
        if (onHelper) ++helperSegments;
      },
      [&](Slot& slot) {
        run.taken.insert(run.taken.end(), slot.positions.begin(), slot.positions.end());
      });
  run.helperSegments = helperSegments;
  return run;
}

std::vector<std::size_t> Positions(std::size_t n) {
  std::vector<std::size_t> all(n);
  for (std::size_t p = 0; p < n; ++p) all[p] = p;
  return all;
}

TEST(ExportSegments, EveryPositionIsTakenOnceInOrder) {
  for (const bool withHelper : {false, true}) {
    for (const std::size_t n : {0u, 1u, 7u, 5000u}) {
      for (const std::size_t length : {0u, 1u, 3u, 64u}) {
        SCOPED_TRACE(std::to_string(n) + " positions, length " + std::to_string(length) +
                     (withHelper ? ", helper" : ""));
        const Outcome run = MakeAll(n, length, withHelper, [](std::size_t, bool) { return false; });
        EXPECT_EQ(run.taken, Positions(n));
        if (!withHelper) {
          EXPECT_EQ(run.helperSegments, 0u);
        }
      }
    }
  }
}

// The helper fails on every segment it makes: each one is made again here, and nothing is lost.
TEST(ExportSegments, SegmentsTheHelperGivesUpAreMadeHere) {
  for (int repeat = 0; repeat < 20; ++repeat) {
    const Outcome run =
        MakeAll(20'000, 50, true, [](std::size_t, bool onHelper) { return onHelper; });
    EXPECT_EQ(run.taken, Positions(20'000));
    EXPECT_EQ(run.helperSegments, 0u);
  }
}

// A failure that is the input's own fails on either thread and reaches the caller; what was
// taken before is in order and holds nothing from the failed segment on.
TEST(ExportSegments, AFailureOnEitherThreadReachesTheCaller) {
  for (int repeat = 0; repeat < 20; ++repeat) {
    std::vector<Slot> slots(3);
    std::vector<std::size_t> taken;
    const std::thread::id caller = std::this_thread::get_id();
    EXPECT_THROW(
        detail::MakeInOrder(
            std::span<Slot>(slots), 10'000, true, [] { return std::size_t{100}; },
            [&](Slot& slot, std::size_t begin, std::size_t end) {
              // Slow the caller a little so that the helper makes some of the segments.
              if (std::this_thread::get_id() == caller) std::this_thread::yield();
              if (begin == 4'000) throw std::runtime_error("bad input");
              slot.positions.clear();
              for (std::size_t p = begin; p < end; ++p) slot.positions.push_back(p);
            },
            [&](Slot& slot) {
              taken.insert(taken.end(), slot.positions.begin(), slot.positions.end());
            }),
        std::runtime_error);
    EXPECT_LE(taken.size(), 4'000u);
    EXPECT_EQ(taken, Positions(taken.size()));
  }
}

// A take that fails may leave its segment half taken: it is never taken again, nor is any
// segment after it, and the failure reaches the caller from either thread.
TEST(ExportSegments, AFailedTakeEndsTheTaking) {
  for (int repeat = 0; repeat < 50; ++repeat) {
    std::vector<Slot> slots(3);
    std::vector<std::size_t> takenBegins;
    EXPECT_THROW(
        detail::MakeInOrder(
            std::span<Slot>(slots), 10'000, true, [] { return std::size_t{100}; },
            [&](Slot& slot, std::size_t begin, std::size_t) { slot.begin = begin; },
            [&](Slot& slot) {
              takenBegins.push_back(slot.begin);
              if (slot.begin == 4'000) throw std::runtime_error("sink");
            }),
        std::runtime_error);
    ASSERT_EQ(takenBegins.size(), 41u);
    for (std::size_t i = 0; i < takenBegins.size(); ++i) EXPECT_EQ(takenBegins[i], 100 * i);
  }
}

}  // namespace
}  // namespace quorvale
