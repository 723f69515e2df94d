// The class table and DllGetClassObject: looks a class up by its identifier and hands out
// its class object, created once per module under the class-table lock.
#include "module/class_table.h"

#include <array>
#include <cstring>
#include <mutex>
#include <utility>

#include "build_config.h"
#include "module/class_factory.h"
#include "objects/class_factories.h"

namespace quorvale::server {
namespace {

std::array<ClassEntry, 2> g_classes{{
    {&kClsidDORIrado, kRegistryScriptDORIrado, &CreateDORIrado, nullptr},
    {&kClsidVexFunctions, kRegistryScriptVexFunctions, &CreateVexFunctions, nullptr},
}};

std::mutex g_class_table_lock;

// The first check runs without the lock, so the slot is read and written atomically (with the
// compiler's atomic builtins, as std::atomic_ref would: not every standard library of ours has it).
IUnknown* LoadClassObject(ClassEntry& entry) noexcept {
  return __atomic_load_n(&entry.class_object, __ATOMIC_ACQUIRE);
}

void StoreClassObject(ClassEntry& entry, IUnknown* factory) noexcept {
  __atomic_store_n(&entry.class_object, factory, __ATOMIC_RELEASE);
}

}  // namespace

std::span<ClassEntry> ClassTable() noexcept { return g_classes; }

ClassEntry* FindClass(REFCLSID clsid) noexcept {
  for (auto& entry : g_classes) {
    if (std::memcmp(entry.clsid, &clsid, sizeof(CLSID)) == 0) return &entry;
  }
  return nullptr;
}

HRESULT GetClassObject(ClassEntry& entry, REFIID riid, void** out) noexcept {
  IUnknown* factory = LoadClassObject(entry);
  if (factory == nullptr) {
    std::lock_guard lock(g_class_table_lock);
    factory = LoadClassObject(entry);
    if (factory == nullptr) {
      HRESULT hr = ClassFactory::Create(entry.create, &factory);
      if (FAILED(hr)) return hr;
      StoreClassObject(entry, factory);
    }
  }
  return factory->QueryInterface(riid, out);
}

void ReleaseClassObjects() noexcept {
  for (auto& entry : g_classes) {
    if (IUnknown* factory = std::exchange(entry.class_object, nullptr)) factory->Release();
  }
}

}  // namespace quorvale::server

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  using namespace quorvale::server;
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  ClassEntry* entry = FindClass(rclsid);
  if (entry == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  return GetClassObject(*entry, riid, ppv);
}
