// Module-wide state of a server DLL, shared by every object of both classes: the module
// handle, the two counts that tell the platform when the DLL may be unloaded, the module
// lock (serialises loading of type descriptions) and the termination actions run at
// process detach, newest first.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>

namespace quorvale::server {

HINSTANCE ModuleHandle() noexcept;

// Two counts keep the DLL loaded, and DllCanUnloadNow answers S_OK only when both are zero:
//  * references only we move: living objects and class objects referenced from outside
//    (ModuleReferenceAdd/Release, always in pairs);
//  * server locks, which the host moves through IClassFactory::LockServer. A host may send
//    more unlocks than locks; an unlock at zero changes nothing, so it can never cancel a
//    live object's reference.
// Both change atomically.
void ModuleReferenceAdd() noexcept;
void ModuleReferenceRelease() noexcept;
void ModuleServerLock() noexcept;
void ModuleServerUnlock() noexcept;
long ModuleReferenceCount() noexcept;
long ModuleServerLockCount() noexcept;

// The module-wide lock (held from the check for an already loaded type description to
// its storing) that also guards the list of termination actions.
std::mutex& ModuleLock() noexcept;

// Registers an action to run once at module end (process detach), newest first.
// Call with ModuleLock() NOT held; the function takes it itself.
void AddTerminationAction(std::function<void()> action);

}  // namespace quorvale::server
