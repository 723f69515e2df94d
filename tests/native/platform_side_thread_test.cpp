// The side thread: the task runs beside the caller, and nothing of it outlives join or the
// owner. Run natively (a thread of its own) and under Wine (the process's thread pool).
#include "side_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quorvale {
namespace {

using namespace std::chrono_literals;

TEST(SideThread, JoinDestructorAndMoveWaitForTheTask) {
  std::atomic<int> done{0};
  const auto slowTask = [&]() noexcept {
    std::this_thread::sleep_for(20ms);
    done.fetch_add(1);
  };
  {
    SideThread t(slowTask);
    EXPECT_TRUE(t.joinable());
    t.join();
    EXPECT_FALSE(t.joinable());
    EXPECT_EQ(done.load(), 1);
    t.join();  // nothing left to wait for
  }
  { SideThread t(slowTask); }
  EXPECT_EQ(done.load(), 2);
  {
    SideThread a(slowTask);
    SideThread b(std::move(a));
    EXPECT_FALSE(a.joinable());
    a = SideThread(slowTask);
    b = std::move(a);  // moving into a running owner waits for its task first
    EXPECT_GE(done.load(), 3);
  }
  EXPECT_EQ(done.load(), 4);
}

// Tasks that wait for one another finish only if they all run at once, as the export's caller
// and its writer do: a task must never sit queued behind another.
TEST(SideThread, TasksRunAtTheSameTime) {
  constexpr int kTasks = 8;
  std::atomic<int> arrived{0};
  std::vector<SideThread> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.emplace_back([&]() noexcept {
      arrived.fetch_add(1);
      while (arrived.load() < kTasks) std::this_thread::yield();
    });
  }
  for (SideThread& t : tasks) t.join();
  EXPECT_EQ(arrived.load(), kTasks);
}

}  // namespace
}  // namespace quorvale
