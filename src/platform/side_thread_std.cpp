// A thread of its own per task.
#include "side_thread.h"

#include <thread>

namespace quorvale {

struct SideThread::Runner {
  std::unique_ptr<Task> task;
  std::thread thread;
};

void SideThread::Start(std::unique_ptr<Task> task) {
  auto runner = std::make_unique<Runner>();
  runner->task = std::move(task);
  // The raw pointer stays valid because join waits for the thread before the Runner, and the task
  // it owns, is deleted.
  Task* const t = runner->task.get();
  runner->thread = std::thread([t]() noexcept { t->Run(); });
  // Released only once the thread exists. If std::thread throws, the unique_ptrs free the task
  // unrun.
  runner_ = runner.release();
}

void SideThread::join() noexcept {
  if (runner_ == nullptr) return;
  runner_->thread.join();
  delete std::exchange(runner_, nullptr);
}

}  // namespace quorvale
