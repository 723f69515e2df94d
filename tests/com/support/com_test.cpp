// Implementations of the shared COM test helpers.
#include "support/com_test.h"

#include <algorithm>
#include <cwchar>
#include <type_traits>

namespace quorvale::test {
namespace {

// Builds a one-dimensional SAFEARRAY of items.size() elements starting at lower_bound, then copies
// the items as raw memory through the locked data pointer. It suits plain value elements such as
// VT_I4 and VT_R8. BSTR elements go through MakeBstrArray, where each string is copied separately.
template <class T>
TestSafeArray MakeArray(VARTYPE vt, const std::vector<T>& items, LONG lower_bound) {
  SAFEARRAYBOUND bound{static_cast<ULONG>(items.size()), lower_bound};
  TestSafeArray array(SafeArrayCreate(vt, 1, &bound));
  if (!array) return array;
  void* data = nullptr;
  // If locking fails, returning nullptr destroys the new array through the deleter, so the caller
  // gets an empty result.
  if (FAILED(SafeArrayAccessData(array.get(), &data))) return nullptr;
  std::copy(items.begin(), items.end(), static_cast<T*>(data));
  // The array must be unlocked before the caller's deleter runs, because SafeArrayDestroy refuses
  // a locked array.
  SafeArrayUnaccessData(array.get());
  return array;
}

// Lets unique_ptr close the key on every return path of the readers below.
struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using OpenKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// Opens the key read-only. A missing key and an access error both come back as an empty handle.
OpenKey Open(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  return OpenKey(key);
}

}  // namespace

TestBstr MakeBstr(const std::wstring& text) {
  // The explicit length keeps embedded U+0000: L"a\0b" of size 3 gives a BSTR of length 3.
  return TestBstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

TestSafeArray MakeBstrArray(const std::vector<std::wstring>& items, LONG lower_bound) {
  SAFEARRAYBOUND bound{static_cast<ULONG>(items.size()), lower_bound};
  TestSafeArray array(SafeArrayCreate(VT_BSTR, 1, &bound));
  if (!array) return array;
  // Indices are offset by the lower bound: lower_bound 5 with three items fills 5, 6 and 7.
  for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
    LONG index = lower_bound + i;
    TestBstr element = MakeBstr(items[i]);
    // SafeArrayPutElement stores its own copy, so the temporary is freed at the end of each pass.
    // On failure the partly filled array is destroyed.
    if (FAILED(SafeArrayPutElement(array.get(), &index, element.get()))) return nullptr;  // copies
  }
  return array;
}

TestSafeArray MakeLongArray(const std::vector<LONG>& items, LONG lower_bound) {
  return MakeArray(VT_I4, items, lower_bound);
}

TestSafeArray MakeDoubleArray(const std::vector<double>& items, LONG lower_bound) {
  return MakeArray(VT_R8, items, lower_bound);
}

bool KeyExists(const std::wstring& path, HKEY root) { return Open(root, path) != nullptr; }

std::optional<std::wstring> ReadString(const std::wstring& path, const std::wstring& name, HKEY root) {
  OpenKey key = Open(root, path);
  if (!key) return std::nullopt;
  DWORD type = 0, bytes = 0;
  // An empty name becomes a null value name, which selects the key's default value.
  const wchar_t* value_name = name.empty() ? nullptr : name.c_str();
  // This first query passes no buffer and only learns the type and byte size. REG_EXPAND_SZ and
  // other types give nullopt.
  if (RegQueryValueExW(key.get(), value_name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ) {
    return std::nullopt;
  }
  // One wchar_t of zeros is added because stored data need not end in a terminator: 6 bytes gives
  // 4 characters.
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key.get(), value_name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Cuts at the first U+0000 within the returned data, dropping a stored terminator: "abc\0" in 8
  // bytes becomes "abc".
  text.resize(wcsnlen(text.c_str(), bytes / sizeof(wchar_t)));
  return text;
}

namespace {

// Names of a key's subkeys or values, through RegEnumKeyExW or RegEnumValueW (same shape).
template <class Enumerate>
std::vector<std::wstring> EnumerateNames(const std::wstring& path, HKEY root, Enumerate enumerate) {
  std::vector<std::wstring> names;
  OpenKey key = Open(root, path);
  if (!key) return names;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    // The length is reset on every pass because each call overwrites it with the name's length,
    // excluding the terminator.
    DWORD length = 256;
    // Enumeration stops at the first non-success result, including the end of the items and a name
    // longer than 255 characters.
    if (enumerate(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

}  // namespace

std::vector<std::wstring> SubkeyNames(const std::wstring& path, HKEY root) {
  return EnumerateNames(path, root, RegEnumKeyExW);
}

std::vector<std::wstring> ValueNames(const std::wstring& path, HKEY root) {
  return EnumerateNames(path, root, RegEnumValueW);
}

std::vector<std::wstring> DumpTree(const std::wstring& path, HKEY root) {
  std::vector<std::wstring> lines;
  OpenKey key = Open(root, path);
  if (!key) return lines;
  lines.push_back(path);
  for (const std::wstring& name : ValueNames(path, root)) {
    DWORD type = 0, bytes = 0;
    RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &bytes);
    // An extra wchar_t of zeros keeps wcsnlen inside the buffer when string data has no
    // terminator.
    std::vector<BYTE> data(bytes + sizeof(wchar_t));
    RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, data.data(), &bytes);
    std::wstring text;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      text.assign(reinterpret_cast<const wchar_t*>(data.data()), bytes / sizeof(wchar_t));
      text.resize(wcsnlen(text.c_str(), text.size()));
    } else {
      // Other types are written as decimal bytes, each followed by a space: a DWORD 1 gives "1 0 0
      // 0 ".
      for (DWORD i = 0; i < bytes; ++i) text += std::to_wstring(data[i]) + L" ";
    }
    lines.push_back(path + L"|" + name + L"=" + std::to_wstring(type) + L":" + text);
  }
  for (const std::wstring& sub : SubkeyNames(path, root)) {
    std::vector<std::wstring> below = DumpTree(path + L"\\" + sub, root);
    lines.insert(lines.end(), below.begin(), below.end());
  }
  // The sort happens at every level. A key's own line is a prefix of its value lines and subkey
  // lines, so it sorts ahead of them.
  std::sort(lines.begin(), lines.end());
  return lines;
}

int RunRegsvr32(const std::wstring& dll_path, bool unregister) {
  std::wstring command = L"regsvr32.exe /s ";
  if (unregister) command += L"/u ";
  command += L"\"" + dll_path + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write to the command line, so it gets the mutable buffer of the non-const
  // string.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return -1;
  }
  // Blocks until regsvr32 exits, then reads its code and closes both handles.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

}  // namespace quorvale::test
