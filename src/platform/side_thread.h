#pragma once
// One task run beside the calling thread, joined before the owner goes.
//
// On Windows the task runs on a worker of the process's thread pool: an idle worker there
// starts a task in 0.05-0.2 ms, where a new thread under Wine runs its first instruction 4-5 ms
// after it is created, which is a good part of a 10^6-line export. The pool keeps idle workers
// for a few seconds, so a host that exports again and again pays for a thread once. Elsewhere
// the task gets a thread of its own.
//
// The owner waits in join() (or its destructor) until the task has returned, so no code of
// this module runs on the worker after the call that started it returns.
#include <memory>
#include <type_traits>
#include <utility>

namespace quorvale {

class SideThread {
 public:
  SideThread() noexcept = default;
  // Starts `task` (noexcept, called once). Throws std::system_error when no thread can be
  // had and std::bad_alloc, as std::thread does; the task is then never run.
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, SideThread>)
  explicit SideThread(F&& task) {
    Start(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(task)));
  }
  SideThread(SideThread&& other) noexcept : runner_(std::exchange(other.runner_, nullptr)) {}
  SideThread& operator=(SideThread&& other) noexcept {
    if (this != &other) {
      join();
      runner_ = std::exchange(other.runner_, nullptr);
    }
    return *this;
  }
  SideThread(const SideThread&) = delete;
  SideThread& operator=(const SideThread&) = delete;
  ~SideThread() { join(); }

  bool joinable() const noexcept { return runner_ != nullptr; }
  // Waits until the task has returned; nothing when there is none.
  void join() noexcept;

  struct Task {
    virtual ~Task() = default;
    virtual void Run() noexcept = 0;
  };
  struct Runner;  // the platform's handle on the running task

 private:
  template <class F>
  struct Holder final : Task {
    explicit Holder(F&& f) : f(std::move(f)) {}
    explicit Holder(const F& f) : f(f) {}
    void Run() noexcept override { f(); }
    F f;
  };
  void Start(std::unique_ptr<Task> task);

  Runner* runner_ = nullptr;
};

}  // namespace quorvale
