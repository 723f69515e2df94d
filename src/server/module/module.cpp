// Module-wide state of the server DLL and its entry point: the module handle, the reference
// and server-lock counts, the module lock with the termination actions, and DllMain, which
// sets the state up at process attach and tears the class objects and termination actions
// down at detach.
#include "module/module.h"

#include <atomic>
#include <utility>
#include <vector>

#include "module/class_table.h"

namespace quorvale::server {
namespace {

HINSTANCE g_module = nullptr;
std::atomic<long> g_references{0};    // living objects + class objects held from outside
std::atomic<long> g_server_locks{0};  // LockServer(TRUE) not yet matched, never below zero

// Constructed by the runtime before DllMain sees process attach and destroyed after it
// has seen process detach, so both are usable from DllMain.
std::mutex g_module_lock;
std::vector<std::function<void()>> g_termination_actions;  // oldest first

void RunTerminationActions() noexcept {
  std::vector<std::function<void()>> actions;
  {
    std::lock_guard lock(g_module_lock);
    actions.swap(g_termination_actions);
  }
  for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
    try {
      (*it)();
    } catch (...) {
      // Nothing may leave the loader's call; an action that fails is simply done.
    }
  }
}

}  // namespace

HINSTANCE ModuleHandle() noexcept { return g_module; }

void ModuleReferenceAdd() noexcept { g_references.fetch_add(1); }
void ModuleReferenceRelease() noexcept { g_references.fetch_sub(1); }
long ModuleReferenceCount() noexcept { return g_references.load(); }

void ModuleServerLock() noexcept { g_server_locks.fetch_add(1); }
void ModuleServerUnlock() noexcept {
  long locks = g_server_locks.load();
  while (locks > 0 && !g_server_locks.compare_exchange_weak(locks, locks - 1)) {
  }
}
long ModuleServerLockCount() noexcept { return g_server_locks.load(); }

std::mutex& ModuleLock() noexcept { return g_module_lock; }

void AddTerminationAction(std::function<void()> action) {
  std::lock_guard lock(g_module_lock);
  g_termination_actions.push_back(std::move(action));
}

}  // namespace quorvale::server

// The loader lock is held here: only memory and locks are touched, no module is loaded.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  using namespace quorvale::server;
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      g_module = instance;
      DisableThreadLibraryCalls(instance);
      break;
    case DLL_PROCESS_DETACH:
      ReleaseClassObjects();
      RunTerminationActions();
      break;
    default:
      break;
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  using namespace quorvale::server;
  return ModuleReferenceCount() == 0 && ModuleServerLockCount() == 0 ? S_OK : S_FALSE;
}
