// Helpers shared by the COM tests: the apartment per test, quick BSTR and SAFEARRAY makers,
// registry readers, and regsvr32 run as a child process.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvale::test {

// The x86 and ARM64 builds run here under an emulated Wine (qemu user mode), several times
// slower than the x64 build: the long-running tests scale down there.
#if defined(__aarch64__) || defined(_M_ARM64) || defined(__i386__) || defined(_M_IX86)
inline constexpr bool kEmulatedRuntime = true;
#else
inline constexpr bool kEmulatedRuntime = false;
#endif

// Initialises a single-threaded apartment on this thread for its lifetime.
class ComApartment {
 public:
  ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  HRESULT status() const { return hr_; }

 private:
  HRESULT hr_;
};

// Fixture: every test runs inside its own apartment.
class ComTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_HRESULT_SUCCEEDED(apartment_.status()); }

 private:
  ComApartment apartment_;
};

struct BstrDeleter {
  void operator()(wchar_t* s) const { SysFreeString(s); }
};
using TestBstr = std::unique_ptr<wchar_t, BstrDeleter>;

struct SafeArrayDeleter {
  void operator()(SAFEARRAY* a) const { SafeArrayDestroy(a); }
};
using TestSafeArray = std::unique_ptr<SAFEARRAY, SafeArrayDeleter>;

// A BSTR holding exactly `text` (embedded U+0000 allowed).
TestBstr MakeBstr(const std::wstring& text);

// One-dimensional arrays with the given lower bound; BSTR elements are copies.
TestSafeArray MakeBstrArray(const std::vector<std::wstring>& items, LONG lower_bound = 0);
TestSafeArray MakeLongArray(const std::vector<LONG>& items, LONG lower_bound = 0);
TestSafeArray MakeDoubleArray(const std::vector<double>& items, LONG lower_bound = 0);

// Registry reading under a root (HKEY_CLASSES_ROOT unless given). Paths use backslashes.
bool KeyExists(const std::wstring& path, HKEY root = HKEY_CLASSES_ROOT);
// The string value `name` (empty: the default value); nullopt when the key or value is
// missing or not a string.
std::optional<std::wstring> ReadString(const std::wstring& path, const std::wstring& name = L"",
                                       HKEY root = HKEY_CLASSES_ROOT);
std::vector<std::wstring> SubkeyNames(const std::wstring& path, HKEY root = HKEY_CLASSES_ROOT);
std::vector<std::wstring> ValueNames(const std::wstring& path, HKEY root = HKEY_CLASSES_ROOT);

// Every key and value below `path` (the key itself included) as sorted lines
// "<path relative to root>" and "<path>|<value name>=<type>:<data>"; empty if the key is missing.
std::vector<std::wstring> DumpTree(const std::wstring& path, HKEY root = HKEY_CLASSES_ROOT);

// Runs "regsvr32 /s [/u] <dll>" and returns its exit code (0 registered, 3 the DLL failed to
// load, 4 entry point missing, 5 the entry point failed), or -1 if it could not start.
int RunRegsvr32(const std::wstring& dll_path, bool unregister = false);

}  // namespace quorvale::test
