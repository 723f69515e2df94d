// Module-wide state of a server DLL, shared by every object of both classes: the module
// handle, the lock count that tells the platform when the DLL may be unloaded, the module
// lock (serialises loading of type descriptions) and the termination actions run at
// process detach, newest first.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>

namespace quorvale::server {

HINSTANCE ModuleHandle() noexcept;

// Lock count: living objects + server locks + class objects referenced from outside.
// Changed by atomic increment and decrement only.
void ModuleLockAdd() noexcept;
void ModuleLockRelease() noexcept;
long ModuleLockCount() noexcept;

// The module-wide lock (held from the check for an already loaded type description to
// its storing) that also guards the list of termination actions.
std::mutex& ModuleLock() noexcept;

// Registers an action to run once at module end (process detach), newest first.
// Call with ModuleLock() NOT held; the function takes it itself.
void AddTerminationAction(std::function<void()> action);

}  // namespace quorvale::server
