// Loads a registry script resource, converts it from the ANSI code page, substitutes the
// module's file name and applies it to the Windows registry.
#include "script_runner.h"

#include <cstring>
#include <new>

#include "module/module.h"
#include "registry_script.h"
#include "win32_registry.h"

namespace quorvale::server {
namespace {

// The last error as an HRESULT of the Win32 facility, a failure even when the error is 0.
HRESULT LastErrorResult() noexcept { return static_cast<HRESULT>(0x80070000u | (GetLastError() & 0xFFFFu)); }

// The module opened as a data file; freed when the script has been read.
class unique_datafile {
 public:
  explicit unique_datafile(HMODULE module) noexcept : module_(module) {}
  unique_datafile(const unique_datafile&) = delete;
  unique_datafile& operator=(const unique_datafile&) = delete;
  ~unique_datafile() {
    if (module_) FreeLibrary(module_);
  }
  HMODULE get() const noexcept { return module_; }

 private:
  HMODULE module_;
};

HRESULT ReadScript(const std::wstring& module_path, int resource_id, std::u16string& text) {
  unique_datafile file(LoadLibraryExW(module_path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!file.get()) return LastErrorResult();
  HRSRC info = FindResourceW(file.get(), MAKEINTRESOURCEW(resource_id), L"REGISTRY");
  if (!info) return LastErrorResult();
  HGLOBAL data = LoadResource(file.get(), info);
  if (!data) return LastErrorResult();
  const auto* bytes = static_cast<const char*>(LockResource(data));
  if (!bytes) return LastErrorResult();
  DWORD size = SizeofResource(file.get(), info);
  if (const void* zero = std::memchr(bytes, 0, size)) size = static_cast<DWORD>(static_cast<const char*>(zero) - bytes);
  if (size == 0) return S_OK;
  int length = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(size), nullptr, 0);
  if (length <= 0) return LastErrorResult();
  text.resize(static_cast<std::size_t>(length));
  if (MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(size), reinterpret_cast<wchar_t*>(text.data()), length) != length) {
    return LastErrorResult();
  }
  return S_OK;
}

}  // namespace

HRESULT GetModulePath(std::wstring& path) noexcept {
  try {
    path.assign(MAX_PATH, L'\0');
    // A name of MAX_PATH characters was cut short (the call then reports
    // ERROR_INSUFFICIENT_BUFFER); registering it would point the entries elsewhere.
    DWORD length = GetModuleFileNameW(ModuleHandle(), path.data(), MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return LastErrorResult();
    path.resize(length);
    // The loader reports the name the host loaded the module by, which may hold short (8.3)
    // components; the entries name the module by its long form.
    std::wstring long_path(MAX_PATH, L'\0');
    length = GetLongPathNameW(path.c_str(), long_path.data(), MAX_PATH);
    if (length == 0) return LastErrorResult();
    if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    long_path.resize(length);
    path = std::move(long_path);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT RunRegistryScript(int resource_id, registry::ScriptMode mode, const registry::RemoveOptions& options) noexcept {
  try {
    std::wstring module_path;
    if (HRESULT hr = GetModulePath(module_path); FAILED(hr)) return hr;
    std::u16string text;
    if (HRESULT hr = ReadScript(module_path, resource_id, text); FAILED(hr)) return hr;
    std::u16string script = registry::SubstituteModule(
        text, std::u16string_view(reinterpret_cast<const char16_t*>(module_path.data()), module_path.size()));
    registry::Win32Registry registry;
    long status = registry::ApplyRegistryScript(registry::ParseRegistryScript(script), mode, registry, options);
    return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const registry::RegistryScriptError&) {
    return DISP_E_EXCEPTION;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace quorvale::server
