// DllRegisterServer and DllUnregisterServer: the classes' registry scripts in table order,
// then the type library of the module (resource TYPELIB 1, or <module>.tlb beside it).
#include <windows.h>
#include <oleauto.h>

#include <new>
#include <string>

#include "com/com_ptr.h"
#include "module/class_table.h"
#include "script_runner.h"

namespace quorvale::server {
namespace {

// From the module itself; failing that, from the file name cut at its last '.' plus ".tlb".
HRESULT LoadModuleTypeLib(const std::wstring& module_path, com::com_ptr<ITypeLib>& library) {
  HRESULT hr = LoadTypeLib(module_path.c_str(), library.put());
  if (SUCCEEDED(hr)) return hr;
  std::wstring tlb = module_path.substr(0, module_path.rfind(L'.'));
  tlb += L".tlb";
  return LoadTypeLib(tlb.c_str(), library.put());
}

// The module's folder: its file name up to and including the last '\', '/' or ':'.
std::wstring HelpDirectory(const std::wstring& module_path) {
  auto cut = module_path.find_last_of(L"\\/:");
  return cut == std::wstring::npos ? std::wstring() : module_path.substr(0, cut + 1);
}

HRESULT RegisterServer() {
  for (const ClassEntry& entry : ClassTable()) {
    if (HRESULT hr = RunRegistryScript(entry.registry_script_id, registry::ScriptMode::Register); FAILED(hr)) {
      return hr;
    }
  }
  std::wstring module_path;
  if (HRESULT hr = GetModulePath(module_path); FAILED(hr)) return hr;
  com::com_ptr<ITypeLib> library;
  if (HRESULT hr = LoadModuleTypeLib(module_path, library); FAILED(hr)) return hr;
  std::wstring help_dir = HelpDirectory(module_path);
  return RegisterTypeLib(library.get(), module_path.data(), help_dir.empty() ? nullptr : help_dir.data());
}

using UnRegisterTypeLibFn = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);

void UnregisterServer() {
  for (const ClassEntry& entry : ClassTable()) {
    RunRegistryScript(entry.registry_script_id, registry::ScriptMode::Remove);
  }
  std::wstring module_path;
  if (FAILED(GetModulePath(module_path))) return;
  com::com_ptr<ITypeLib> library;
  if (FAILED(LoadModuleTypeLib(module_path, library))) return;
  TLIBATTR* attr = nullptr;
  if (FAILED(library->GetLibAttr(&attr))) return;
  // Looked up at run time, as a platform without it keeps the library registered.
  if (HMODULE oleaut = LoadLibraryW(L"oleaut32.dll")) {
    auto unregister = reinterpret_cast<UnRegisterTypeLibFn>(
        reinterpret_cast<void*>(GetProcAddress(oleaut, "UnRegisterTypeLib")));
    if (unregister) unregister(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
    FreeLibrary(oleaut);
  }
  library->ReleaseTLibAttr(attr);
}

}  // namespace
}  // namespace quorvale::server

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  try {
    return quorvale::server::RegisterServer();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  try {
    quorvale::server::UnregisterServer();
  } catch (...) {
    // Removal reports no failure.
  }
  return S_OK;
}
