// DualObject<Derived, Interface>: what every coclass of the server shares around its own
// members: IUnknown with aggregation, the object's reference on the module, and
// IDispatch served from the interface's type description (dispatch/dispatch_server.h).
//
// Identity and reference counting:
//  * plain form: the object is its own IUnknown; QueryInterface answers IUnknown, IDispatch
//    and the class's interface with the same pointer (the class interface);
//  * aggregated form: the inner, non-delegating unknown answers IUnknown with itself and the
//    other two with the class interface, whose QueryInterface, AddRef and Release go to the
//    outer object;
//  * every other identifier: E_NOINTERFACE and a null result; a null result location:
//    E_POINTER. No error-information interface is offered.
// The reference count is a plain counter: objects live in single-threaded apartments.
//
// Derived provides `static const IID& InterfaceId() noexcept` and
// `static dispatch::TypeDescription& Description() noexcept`, and a constructor taking the
// outer unknown (null for the plain form).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <new>

#include "dispatch/dispatch_server.h"
#include "module/module.h"

namespace quorvale::server {

template <class Derived, class Interface>
class DualObject : public Interface {
 public:
  // Creates a Derived object (aggregated when `outer` is not null, in which case only
  // IUnknown may be asked for) and asks it for `riid`. On failure the object is gone again
  // and *ppv is null.
  static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) noexcept {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    Derived* object = nullptr;
    try {
      object = new Derived(outer);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    IUnknown* inner = &object->inner_;
    inner->AddRef();
    const HRESULT hr = inner->QueryInterface(riid, ppv);
    inner->Release();
    return hr;
  }

  // IUnknown of the class interface: always the controlling unknown's.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return outer_->QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }

  // IDispatch.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    return dispatch::GetTypeInfoCount(count);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return dispatch::GetTypeInfo(Derived::Description(), index, lcid, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override {
    return dispatch::GetIDsOfNames(Derived::Description(), riid, names, count, lcid, ids);
  }
  // Invoke runs host code (the getters of a script array) before the member: the call holds a
  // reference of its own, so a host that drops its last one there does not free the object
  // under the call.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                   UINT* argErr) override {
    const KeepAlive keep(this);
    return dispatch::Invoke(Derived::Description(), static_cast<Interface*>(this), id, riid, lcid,
                            flags, params, result, excepInfo, argErr);
  }

 protected:
  // A reference held for the length of a call that runs host code (a script array's getter,
  // the elements of a merge, a class object the host registered). Released last: when it is
  // the final one the object is destroyed after the call's own work is done, and the call
  // must not touch the object after this scope ends.
  class KeepAlive {
   public:
    explicit KeepAlive(DualObject* object) noexcept : object_(object) { object_->AddRef(); }
    ~KeepAlive() { object_->Release(); }
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

   private:
    DualObject* object_;
  };

  explicit DualObject(IUnknown* outer) noexcept
      : inner_(*this), outer_(outer != nullptr ? outer : &inner_) {
    ModuleReferenceAdd();
  }
  ~DualObject() { ModuleReferenceRelease(); }

  DualObject(const DualObject&) = delete;
  DualObject& operator=(const DualObject&) = delete;

 private:
  // The non-delegating unknown: owns the reference count.
  class Inner final : public IUnknown {
   public:
    explicit Inner(DualObject& self) noexcept : self_(self) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      if (ppv == nullptr) return E_POINTER;
      Interface* classInterface = static_cast<Interface*>(&self_);
      if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = self_.aggregated() ? static_cast<IUnknown*>(this)
                                  : static_cast<IUnknown*>(classInterface);
      } else if (IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, Derived::InterfaceId())) {
        *ppv = classInterface;
      } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      static_cast<IUnknown*>(*ppv)->AddRef();
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++self_.refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
      const ULONG refs = --self_.refs_;
      if (refs == 0) DualObject::Destroy(&self_);
      return refs;
    }

   private:
    DualObject& self_;
  };

  bool aggregated() const noexcept { return outer_ != &inner_; }
  static void Destroy(DualObject* object) noexcept { delete static_cast<Derived*>(object); }

  Inner inner_;
  IUnknown* outer_;
  ULONG refs_ = 0;
};

}  // namespace quorvale::server
