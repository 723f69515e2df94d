// The class object of one class: IUnknown and IClassFactory. Its reference count counts the
// class table's reference plus the outside ones; the first outside reference locks the module.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <mutex>

#include "module/class_table.h"

namespace quorvale::server {

class ClassFactory final : public IClassFactory {
 public:
  // Creates a class object with one reference (the table's) in *out.
  static HRESULT Create(CreateObjectFn create, IUnknown** out) noexcept;

  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override;
  ULONG STDMETHODCALLTYPE AddRef() noexcept override;
  ULONG STDMETHODCALLTYPE Release() noexcept override;

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override;

 private:
  explicit ClassFactory(CreateObjectFn create) noexcept : create_(create) {}
  ~ClassFactory() = default;

  CreateObjectFn create_;
  std::mutex ref_lock_;  // makes "count changes to 2 / back to 1" and the module lock one step
  long refs_ = 1;
};

}  // namespace quorvale::server
