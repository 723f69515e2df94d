// RegistryAccess on the Windows registry API; keys are opened by their path per call.
#include "win32_registry.h"

#include <string>

namespace quorvale::registry {
namespace {

// Wide reinterprets char16_t strings as wchar_t, which is sound only when both are two bytes.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

const wchar_t* Wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

HKEY RootHandle(RootKey root) {
  switch (root) {
    case RootKey::ClassesRoot: return HKEY_CLASSES_ROOT;
    case RootKey::CurrentUser: return HKEY_CURRENT_USER;
    case RootKey::LocalMachine: return HKEY_LOCAL_MACHINE;
    case RootKey::Users: return HKEY_USERS;
  }
  // Reached only for a value outside the four enumerators.
  return HKEY_CLASSES_ROOT;
}

// Joins the names with backslashes: {CLSID, X} gives CLSID\X. No names give an empty path, which
// names the root key itself.
std::u16string SubkeyPath(const KeyPath& key) {
  std::u16string path;
  for (const auto& name : key.names) {
    if (!path.empty()) path.push_back(u'\\');
    path += name;
  }
  return path;
}

// put() closes any key `out` held before the handle is written into it.
long Open(const KeyPath& key, REGSAM access, unique_hkey& out) {
  return RegOpenKeyExW(RootHandle(key.root), Wide(SubkeyPath(key)), 0, access, out.put());
}

using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);

}  // namespace

REGSAM OtherView() noexcept {
#ifdef _WIN64
  return KEY_WOW64_32KEY;
#else
  // Looked up at run time: 32-bit Windows before XP SP2 lacks it, and has one view anyway.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto is_wow64 = kernel ? reinterpret_cast<IsWow64ProcessFn>(
                               reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")))
                         : nullptr;
  BOOL wow64 = FALSE;
  // Only when IsWow64Process exists, succeeds and reports a 32-bit process on 64-bit Windows.
  if (is_wow64 && is_wow64(GetCurrentProcess(), &wow64) && wow64) return KEY_WOW64_64KEY;
  return 0;
#endif
}

bool ClassKeyExists(std::u16string_view clsid, REGSAM view) noexcept {
  try {
    std::u16string path = u"CLSID\\";
    path += clsid;
    unique_hkey handle;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, Wide(path), 0, KEY_READ | view, handle.put()) == ERROR_SUCCESS;
  } catch (...) {
    return true;  // unknown: keep what may still be used
  }
}

// Creates any missing keys along the path. The handle is closed on return and only the Win32
// status is kept.
long Win32Registry::CreateKey(const KeyPath& key) {
  unique_hkey handle;
  return RegCreateKeyExW(RootHandle(key.root), Wide(SubkeyPath(key)), 0, nullptr, REG_OPTION_NON_VOLATILE,
                         KEY_READ | KEY_WRITE, nullptr, handle.put(), nullptr);
}

bool Win32Registry::KeyExists(const KeyPath& key) {
  unique_hkey handle;
  return Open(key, KEY_READ, handle) == ERROR_SUCCESS;
}

// A missing key reports false. A key that opens but cannot be queried reports true.
bool Win32Registry::HasSubkeys(const KeyPath& key) {
  unique_hkey handle;
  if (Open(key, KEY_READ, handle) != ERROR_SUCCESS) return false;
  DWORD subkeys = 0;
  if (RegQueryInfoKeyW(handle.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return true;  // unknown: keep the key
  }
  return subkeys != 0;
}

long Win32Registry::SetValue(const KeyPath& key, const RegistryValue& value) {
  unique_hkey handle;
  if (long status = Open(key, KEY_SET_VALUE, handle); status != ERROR_SUCCESS) return status;
  // A null name makes RegSetValueExW write the key's default value.
  const wchar_t* name = value.name.empty() ? nullptr : Wide(value.name);
  if (value.type == RegistryValue::Type::Dword) {
    DWORD number = value.number;
    return RegSetValueExW(handle.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  }
  // The size includes the terminating null: a text of 5 units takes 12 bytes.
  auto bytes = static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(handle.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.text.c_str()), bytes);
}

long Win32Registry::DeleteValue(const KeyPath& key, const std::u16string& name) {
  unique_hkey handle;
  if (long status = Open(key, KEY_SET_VALUE, handle); status != ERROR_SUCCESS) return status;
  return RegDeleteValueW(handle.get(), Wide(name));
}

// RegDeleteKeyW removes only a key without subkeys. DeleteTree removes everything below the key as
// well.
long Win32Registry::DeleteKey(const KeyPath& key) {
  return RegDeleteKeyW(RootHandle(key.root), Wide(SubkeyPath(key)));
}

long Win32Registry::DeleteTree(const KeyPath& key) {
  return RegDeleteTreeW(RootHandle(key.root), Wide(SubkeyPath(key)));
}

}  // namespace quorvale::registry
