// DllRegisterServer and DllUnregisterServer: the classes' registry scripts in table order,
// then the type library of the module (resource TYPELIB 1, or <module>.tlb beside it).
//
// On 64-bit Windows the x64 and x86 servers can both be registered, each in its own registry
// view, while ProgIDs and the type library's version key are one key for both and a 32-bit
// registration writes interface keys into both views. Unregistering one bitness therefore
// leaves what the other still uses: the ProgIDs of classes the other view still registers and,
// while any of them is registered there, the type library's version key, its other platform
// entry and the other view's interface keys.
#include <windows.h>
#include <oleauto.h>

#include <new>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "module/class_table.h"
#include "script_runner.h"
#include "win32_registry.h"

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

std::u16string GuidText(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// Lower-case hexadecimal without leading zeros, as the type library's keys name versions and
// locales.
std::u16string Hex(unsigned value) {
  std::u16string text;
  do {
    text.insert(text.begin(), u"0123456789abcdef"[value % 16]);
    value /= 16;
  } while (value != 0);
  return text;
}

const char16_t* PlatformName(SYSKIND kind) {
  switch (kind) {
    case SYS_WIN16: return u"win16";
    case SYS_WIN32: return u"win32";
    case SYS_MAC: return u"mac";
    default: return u"win64";
  }
}

// The library's own platform entry and its interfaces' keys in this process's view.
void RemoveOwnTypeLibEntries(ITypeLib* library, const TLIBATTR& attr) {
  std::vector<std::u16string> interfaces;
  for (UINT i = 0, count = library->GetTypeInfoCount(); i < count; ++i) {
    TYPEKIND kind;
    if (FAILED(library->GetTypeInfoType(i, &kind)) || (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH)) continue;
    com::com_ptr<ITypeInfo> info;
    if (FAILED(library->GetTypeInfo(i, info.put()))) continue;
    TYPEATTR* type = nullptr;
    if (FAILED(info->GetTypeAttr(&type))) continue;
    interfaces.push_back(GuidText(type->guid));
    info->ReleaseTypeAttr(type);
  }
  registry::Win32Registry registry;
  registry::ApplyRegistryScript(
      registry::OwnTypeLibEntries(GuidText(attr.guid), Hex(attr.wMajorVerNum) + u"." + Hex(attr.wMinorVerNum),
                                  Hex(attr.lcid), PlatformName(attr.syskind), interfaces),
      registry::ScriptMode::Remove, registry);
}

void UnregisterServer() {
  // The other bitness's registration, seen through its class keys (none on 32-bit Windows).
  const REGSAM other_view = registry::OtherView();
  bool other_registered = false;
  registry::RemoveOptions options;
  if (other_view != 0) {
    for (const ClassEntry& entry : ClassTable()) {
      if (registry::ClassKeyExists(GuidText(*entry.clsid), other_view)) other_registered = true;
    }
    options.other_view_has_class = [other_view](std::u16string_view clsid) {
      return registry::ClassKeyExists(clsid, other_view);
    };
  }
  for (const ClassEntry& entry : ClassTable()) {
    RunRegistryScript(entry.registry_script_id, registry::ScriptMode::Remove, options);
  }
  std::wstring module_path;
  if (FAILED(GetModulePath(module_path))) return;
  com::com_ptr<ITypeLib> library;
  if (FAILED(LoadModuleTypeLib(module_path, library))) return;
  TLIBATTR* attr = nullptr;
  if (FAILED(library->GetLibAttr(&attr))) return;
  if (other_registered) {
    // The platform's removal would take the shared keys and both views' interface keys.
    RemoveOwnTypeLibEntries(library.get(), *attr);
  } else if (HMODULE oleaut = LoadLibraryW(L"oleaut32.dll")) {
    // Looked up at run time, as a platform without it keeps the library registered.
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
