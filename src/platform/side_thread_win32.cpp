// A task on a worker of the process's default thread pool.
#include "side_thread.h"

#include <windows.h>

#include <system_error>

namespace quorvale {

struct SideThread::Runner {
  std::unique_ptr<Task> task;
  PTP_WORK work = nullptr;
};

namespace {

void CALLBACK RunTask(PTP_CALLBACK_INSTANCE, void* context, PTP_WORK) noexcept {
  static_cast<SideThread::Task*>(context)->Run();
}

}  // namespace

void SideThread::Start(std::unique_ptr<Task> task) {
  auto runner = std::make_unique<Runner>();
  runner->task = std::move(task);
  runner->work = CreateThreadpoolWork(&RunTask, runner->task.get(), nullptr);
  if (runner->work == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateThreadpoolWork");
  }
  SubmitThreadpoolWork(runner->work);  // cannot fail once the work object exists
  runner_ = runner.release();
}

void SideThread::join() noexcept {
  if (runner_ == nullptr) return;
  // Returns once the callback has returned into the pool; the work object was submitted
  // once, so there is nothing to cancel.
  WaitForThreadpoolWorkCallbacks(runner_->work, FALSE);
  CloseThreadpoolWork(runner_->work);
  delete std::exchange(runner_, nullptr);
}

}  // namespace quorvale
