// The two server builds as data for table-driven tests, and LoadedServer, a build's DLL
// loaded into the test process directly (not through COM) with its four exports.
#pragma once

#include <windows.h>

#include <string>

namespace quorvale::test {

struct ServerBuild {
  int build;                   // 14 or 15
  const wchar_t* name;         // L"Quorvale14"
  GUID lib_id;
  CLSID clsid_dorirado;
  CLSID clsid_vexfunctions;
  IID iid_idorirado;
  IID iid_ivexfunctions;
  WORD tlb_major, tlb_minor;   // 2.3 / 1.0
  const wchar_t* lib_id_text;  // registry form "{...}"
  const wchar_t* clsid_dorirado_text;
  const wchar_t* clsid_vexfunctions_text;
  const wchar_t* iid_idorirado_text;
  const wchar_t* iid_ivexfunctions_text;

  std::wstring DllPath() const;  // full path of the built DLL
};

extern const ServerBuild kServerBuilds[2];
const ServerBuild& Server14();
const ServerBuild& Server15();

// gtest prints a ServerBuild by its name.
void PrintTo(const ServerBuild& build, std::ostream* os);

class LoadedServer {
 public:
  using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();
  using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using RegisterFn = HRESULT(STDAPICALLTYPE*)();

  explicit LoadedServer(const std::wstring& dll_path);
  LoadedServer(const LoadedServer&) = delete;
  LoadedServer& operator=(const LoadedServer&) = delete;
  ~LoadedServer();

  HMODULE module() const { return module_; }
  CanUnloadNowFn DllCanUnloadNow = nullptr;
  GetClassObjectFn DllGetClassObject = nullptr;
  RegisterFn DllRegisterServer = nullptr;
  RegisterFn DllUnregisterServer = nullptr;

 private:
  HMODULE module_ = nullptr;
};

}  // namespace quorvale::test
