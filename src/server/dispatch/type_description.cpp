// Loading and releasing one interface's type description (see type_description.h).
#include "type_description.h"

#include <memory>
#include <mutex>

#include "../com/com_error.h"
#include "../com/com_ptr.h"
#include "../com/guard.h"
#include "../module/module.h"

namespace quorvale::dispatch {

HRESULT TypeDescription::Acquire(LCID lcid, const LoadedType*& out) noexcept {
  out = loaded_.load(std::memory_order_acquire);
  if (out != nullptr) return S_OK;
  return com::Guard([&] { return Load(lcid, out); });
}

HRESULT TypeDescription::Load(LCID lcid, const LoadedType*& out) {
  // The release at module end is registered before the first load; the termination list
  // takes the module lock itself, so this happens outside it. Registering twice in a race
  // is harmless: Unload is idempotent.
  if (!unloadRegistered_.load(std::memory_order_acquire)) {
    server::AddTerminationAction([this] { Unload(); });
    unloadRegistered_.store(true, std::memory_order_release);
  }

  std::lock_guard<std::mutex> lock(server::ModuleLock());
  if ((out = loaded_.load(std::memory_order_acquire)) != nullptr) return S_OK;

  com::com_ptr<ITypeLib> library;
  HRESULT hr = ::LoadRegTypeLib(*libid_, major_, minor_, lcid, library.put());
  if (FAILED(hr)) return hr;
  auto loaded = std::make_unique<LoadedType>();
  hr = library->GetTypeInfoOfGuid(*iid_, &loaded->info);
  if (FAILED(hr)) return hr;

  // A dual interface comes as its dispatch view; Invoke needs the vtable view's FUNCDESCs
  // (HRESULT results, explicit [retval] parameters, vtable offsets).
  com::com_ptr<ITypeInfo> vtableView = com::com_ptr<ITypeInfo>::copy_from(loaded->info);
  TYPEATTR* attr = nullptr;
  com::ThrowIfFailed(loaded->info->GetTypeAttr(&attr));
  const bool dispatchView = attr->typekind == TKIND_DISPATCH;
  loaded->info->ReleaseTypeAttr(attr);
  if (dispatchView) {
    HREFTYPE href = 0;
    com::ThrowIfFailed(loaded->info->GetRefTypeOfImplType(static_cast<UINT>(-1), &href));
    com::ThrowIfFailed(loaded->info->GetRefTypeInfo(href, vtableView.put()));
  }
  loaded->members = MemberTable::Read(vtableView.get());

  out = loaded.release();
  loaded_.store(out, std::memory_order_release);
  return S_OK;
}

void TypeDescription::Unload() noexcept {
  // Runs at module end, when no call can be in flight any more.
  delete loaded_.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace quorvale::dispatch
