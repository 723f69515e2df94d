// The fixed table of the server's classes (DORIrado, then VexFunctions): class identifier,
// registry script and creation function of each, and the class object cached per class.
// Table order is the order of look-up, registration and removal.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <span>

namespace quorvale::server {

// Creates a plain object (outer == nullptr) or an aggregated one and asks it for riid;
// on failure the object is destroyed again.
using CreateObjectFn = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv) noexcept;

struct ClassEntry {
  const CLSID* clsid;
  int registry_script_id;  // resource "REGISTRY" <id>
  CreateObjectFn create;
  IUnknown* class_object;  // created on first request, owned by the table until detach
};

std::span<ClassEntry> ClassTable() noexcept;

// The entry for clsid (exact comparison of all 16 bytes), or nullptr.
ClassEntry* FindClass(REFCLSID clsid) noexcept;

// The entry's class object, creating it under the class-table lock on first use.
// On success *out holds a reference of the caller's.
HRESULT GetClassObject(ClassEntry& entry, REFIID riid, void** out) noexcept;

// Releases and forgets every class object, in table order (process detach).
void ReleaseClassObjects() noexcept;

}  // namespace quorvale::server
