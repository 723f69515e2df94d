// The type description of one dual interface, loaded from this build's registered type
// library on first need and kept until the module ends.
//
// Loading runs under the module-wide lock (module.h) from the check for an already loaded
// description to its storing, so concurrent first calls load it once. A failed load is not
// remembered: its HRESULT goes back to the caller and the next call tries again (so a module
// that gets registered while loaded starts serving late binding without a reload). The
// loaded description is released by a termination action at module end.
//
// Objects of this class are meant to be namespace-scope constants: constexpr-constructible
// and trivially destructible, so their order against other statics at unload never matters.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <atomic>

#include "member_table.h"

namespace quorvale::dispatch {

struct LoadedType {
  ITypeInfo* info = nullptr;  // as the library hands it out (the dispatch view of a dual
                              // interface); GetTypeInfo and GetIDsOfNames serve this one
  MemberTable members;        // read from the vtable view, for Invoke

  LoadedType() = default;
  LoadedType(const LoadedType&) = delete;
  LoadedType& operator=(const LoadedType&) = delete;
  ~LoadedType() {
    if (info) info->Release();
  }
};

class TypeDescription {
 public:
  constexpr TypeDescription(const GUID& libid, WORD major, WORD minor, const IID& iid) noexcept
      : libid_(&libid), iid_(&iid), major_(major), minor_(minor) {}
  TypeDescription(const TypeDescription&) = delete;
  TypeDescription& operator=(const TypeDescription&) = delete;

  // The loaded description (loading it now when needed), or the loading error.
  HRESULT Acquire(LCID lcid, const LoadedType*& out) noexcept;

  const IID& iid() const noexcept { return *iid_; }

 private:
  HRESULT Load(LCID lcid, const LoadedType*& out);
  void Unload() noexcept;

  const GUID* libid_;
  const IID* iid_;
  WORD major_;
  WORD minor_;
  std::atomic<const LoadedType*> loaded_{nullptr};
  std::atomic<bool> unloadRegistered_{false};
};

}  // namespace quorvale::dispatch
