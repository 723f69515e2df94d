// The class object: hands out references, locks the module while referenced from outside,
// and creates plain or aggregated objects through the class's creation function.
#include "module/class_factory.h"

#include <new>

#include "module/module.h"

namespace quorvale::server {

HRESULT ClassFactory::Create(CreateObjectFn create, IUnknown** out) noexcept {
  *out = nullptr;
  auto* factory = new (std::nothrow) ClassFactory(create);
  if (factory == nullptr) return E_OUTOFMEMORY;
  *out = factory;
  return S_OK;
}

HRESULT ClassFactory::QueryInterface(REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG ClassFactory::AddRef() noexcept {
  std::lock_guard lock(ref_lock_);
  if (++refs_ == 2) ModuleReferenceAdd();
  return static_cast<ULONG>(refs_);
}

ULONG ClassFactory::Release() noexcept {
  long refs;
  {
    std::lock_guard lock(ref_lock_);
    refs = --refs_;
    if (refs == 1) ModuleReferenceRelease();
  }
  if (refs == 0) delete this;
  return static_cast<ULONG>(refs);
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (outer != nullptr && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  return create_(outer, riid, ppv);
}

HRESULT ClassFactory::LockServer(BOOL lock) noexcept {
  // An unlock without a lock is harmless and answered as success: hosts ignore the result,
  // and the count simply stays at zero (module.h).
  if (lock) {
    ModuleServerLock();
  } else {
    ModuleServerUnlock();
  }
  return S_OK;
}

}  // namespace quorvale::server
