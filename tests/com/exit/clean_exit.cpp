// A host's whole life with each build, ending the way hosts end: create the objects through
// COM, make the server throw and catch inside (a refused argument), release everything, let COM
// unload the DLL, uninitialize and return from main. The process must then end with exit code
// 0. A C++ runtime that leaves a thread- or fiber-local cleanup callback pointing into the
// unloaded DLL crashes only here, after main returns, so this runs as a program of its own and
// ctest checks its exit code.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>

#include "Quorvale14_idl.h"
#include "Quorvale15_idl.h"

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAIL: %s\n", what);
    ++failures;
  }
}

// One build: both classes created, a call refused inside the server (it throws and catches),
// a call that works, everything released.
template <class Dorirado, class Vex>
void UseBuild(const CLSID& dorirado, const IID& iidDorirado, const CLSID& vex, const IID& iidVex) {
  Dorirado* d = nullptr;
  Vex* v = nullptr;
  Check(SUCCEEDED(CoCreateInstance(dorirado, nullptr, CLSCTX_INPROC_SERVER, iidDorirado,
                                   reinterpret_cast<void**>(&d))), "create DORIrado");
  Check(SUCCEEDED(CoCreateInstance(vex, nullptr, CLSCTX_INPROC_SERVER, iidVex,
                                   reinterpret_cast<void**>(&v))), "create VexFunctions");
  if (d != nullptr) {
    // Numbers where objects are declared: refused with an error, not a crash.
    SAFEARRAY* numbers = SafeArrayCreateVector(VT_I4, 0, 2);
    Check(numbers != nullptr && FAILED(d->MergeEMTables(&numbers)), "merge of numbers refused");
    if (numbers != nullptr) SafeArrayDestroy(numbers);
    LONG count = -1;
    Check(SUCCEEDED(d->get_nrOfEMSubStrings(&count)), "nrOfEMSubStrings");
    d->Release();
  }
  if (v != nullptr) v->Release();
}

bool Loaded(const wchar_t* dll) { return GetModuleHandleW(dll) != nullptr; }

}  // namespace

int main() {
  Check(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)), "CoInitializeEx");
  UseBuild<IDORIrado14, IVexFunctions14>(CLSID_DORIrado14, IID_IDORIrado14, CLSID_VexFunctions14,
                                         IID_IVexFunctions14);
  UseBuild<IDORIrado15, IVexFunctions15>(CLSID_DORIrado15, IID_IDORIrado15, CLSID_VexFunctions15,
                                         IID_IVexFunctions15);
  Check(Loaded(L"Quorvale14.dll") && Loaded(L"Quorvale15.dll"), "both DLLs loaded through COM");
  // No object is left: COM may unload both DLLs now, as a host's idle processing does.
  CoFreeUnusedLibrariesEx(0, 0);
  Check(!Loaded(L"Quorvale14.dll") && !Loaded(L"Quorvale15.dll"), "both DLLs unloaded");
  CoUninitialize();
  if (failures == 0) std::printf("ok\n");
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
