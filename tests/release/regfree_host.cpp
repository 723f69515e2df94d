// Registration-free use of both builds, as a program or a plug-in would do it.
//
//   regfree_host app <dir>                 with host.exe.manifest beside the program (the loader
//                                          activates it): everything below must work
//   regfree_host plugin <dir> <manifest>…  no application manifest: activates a context made
//                                          from each assembly manifest with CreateActCtxW, uses
//                                          the classes, deactivates, and then expects
//                                          REGDB_E_CLASSNOTREG
//   regfree_host control <dir>             no manifest anywhere: creating must fail
//
// <dir> is a folder the export may write to. First of all, every mode checks that nothing of
// the servers is registered (classes, ProgIDs, type libraries, interfaces): marshaling later
// makes Wine write TypeLib and Interface keys of its own. Prints "PASS <mode>" or a "FAIL"
// line; exit code 0 only on PASS.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "Quorvale14_config.h"
#include "Quorvale14_idl.h"
#include "Quorvale15_config.h"
#include "Quorvale15_idl.h"

namespace {

int failures = 0;

void fail(const char* what, HRESULT hr) {
  std::printf("FAIL %s: 0x%08lX\n", what, static_cast<unsigned long>(hr));
  ++failures;
}

bool check(bool ok, const char* what, HRESULT hr = S_OK) {
  if (!ok) fail(what, hr);
  return ok;
}

std::wstring guid_text(const GUID& g) {
  wchar_t buf[40];
  StringFromGUID2(g, buf, 40);
  return buf;
}

bool key_exists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Nothing of either build in the registry: the run proves registration-free use only then.
void check_nothing_registered() {
  struct Build {
    const wchar_t* name;
    GUID ids[5];
  };
  const Build builds[] = {
      {L"Quorvale14",
       {quorvale::build14::kLibId, quorvale::build14::kClsidDORIrado, quorvale::build14::kClsidVexFunctions,
        quorvale::build14::kIidIDORIrado, quorvale::build14::kIidIVexFunctions}},
      {L"Quorvale15",
       {quorvale::build15::kLibId, quorvale::build15::kClsidDORIrado, quorvale::build15::kClsidVexFunctions,
        quorvale::build15::kIidIDORIrado, quorvale::build15::kIidIVexFunctions}},
  };
  for (const Build& b : builds) {
    const std::wstring paths[] = {
        L"TypeLib\\" + guid_text(b.ids[0]),   L"CLSID\\" + guid_text(b.ids[1]),
        L"CLSID\\" + guid_text(b.ids[2]),     L"Interface\\" + guid_text(b.ids[3]),
        L"Interface\\" + guid_text(b.ids[4]), std::wstring(b.name) + L".DORIrado",
        std::wstring(b.name) + L".DORIrado.1", std::wstring(b.name) + L".VexFunctions",
        std::wstring(b.name) + L".VexFunctions.1"};
    for (const std::wstring& p : paths) {
      if (key_exists(p)) {
        std::printf("FAIL registered before the run: HKCR\\%ls\n", p.c_str());
        ++failures;
      }
    }
  }
}

SAFEARRAY* key_of(const wchar_t* a, const wchar_t* b) {
  SAFEARRAY* key = SafeArrayCreateVector(VT_BSTR, 0, 2);
  const wchar_t* parts[] = {a, b};
  for (LONG i = 0; i < 2; ++i) {
    BSTR part = SysAllocString(parts[i]);
    SafeArrayPutElement(key, &i, part);
    SysFreeString(part);
  }
  return key;
}

// A member called late bound by name, through the type information the context supplies.
HRESULT call_by_name(IDispatch* object, const wchar_t* member, VARIANT* args, UINT count, VARIANT* result) {
  DISPID id = 0;
  LPOLESTR name = const_cast<LPOLESTR>(member);
  HRESULT hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS params{args, nullptr, count, 0};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

// One build's whole round: both classes early bound by class id, a late-bound count and
// GetTypeInfo, records read back and exported. Itf is IDORIrado14 or IDORIrado15.
template <class Itf, class Vex>
void use_build(const char* name, const CLSID& clsid_dor, const IID& iid_dor, const CLSID& clsid_vex,
               const IID& iid_vex, const wchar_t* count_member, const std::wstring& dir) {
  std::string what = name;
  Itf* dor = nullptr;
  HRESULT hr = CoCreateInstance(clsid_dor, nullptr, CLSCTX_INPROC_SERVER, iid_dor, reinterpret_cast<void**>(&dor));
  if (!check(SUCCEEDED(hr) && dor, (what + ": CoCreateInstance DORIrado").c_str(), hr)) return;
  Vex* vex = nullptr;
  hr = CoCreateInstance(clsid_vex, nullptr, CLSCTX_INPROC_SERVER, iid_vex, reinterpret_cast<void**>(&vex));
  if (check(SUCCEEDED(hr) && vex, (what + ": CoCreateInstance VexFunctions").c_str(), hr)) {
    BSTR text = SysAllocString(L"Hello");
    LONG crc = 0;
    hr = vex->CRC(text, &crc);
    SysFreeString(text);
    check(SUCCEEDED(hr) && crc == -462239202, (what + ": CRC(\"Hello\")").c_str(), hr);
    vex->Release();
  }

  SAFEARRAY* key = key_of(L"K1", L"X");
  hr = dor->AddAPRequirement(7, &key, 10.0, 0.0);
  SafeArrayDestroy(key);
  check(SUCCEEDED(hr), (what + ": AddAPRequirement").c_str(), hr);
  key = key_of(L"K1", L"Y");
  hr = dor->AddAPRequirement(7, &key, 2.5, 3.0);
  SafeArrayDestroy(key);
  check(SUCCEEDED(hr), (what + ": AddAPRequirement").c_str(), hr);

  SAFEARRAY* keys = nullptr;
  SAFEARRAY* demands = nullptr;
  SAFEARRAY* forecasts = nullptr;
  hr = dor->ReadAPRequirements(7, &keys, &demands, &forecasts);
  if (check(SUCCEEDED(hr) && demands, (what + ": ReadAPRequirements").c_str(), hr)) {
    double* values = nullptr;
    SafeArrayAccessData(demands, reinterpret_cast<void**>(&values));
    check(demands->rgsabound[0].cElements == 2 && values[0] == 10.0 && values[1] == 2.5,
          (what + ": demands read back").c_str());
    SafeArrayUnaccessData(demands);
  }
  SafeArrayDestroy(keys);
  SafeArrayDestroy(demands);
  SafeArrayDestroy(forecasts);

  // Late bound: the member by name and the type information (needs the manifest's typelib).
  IDispatch* disp = nullptr;
  hr = dor->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp));
  if (check(SUCCEEDED(hr), (what + ": IDispatch").c_str(), hr)) {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = 7;
    VARIANT result;
    VariantInit(&result);
    hr = call_by_name(disp, count_member, &arg, 1, &result);
    check(SUCCEEDED(hr) && result.vt == VT_I4 && result.lVal == 2, (what + ": late-bound count").c_str(), hr);
    ITypeInfo* info = nullptr;
    hr = disp->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info);
    if (check(SUCCEEDED(hr) && info, (what + ": GetTypeInfo").c_str(), hr)) {
      TYPEATTR* attr = nullptr;
      hr = info->GetTypeAttr(&attr);
      check(SUCCEEDED(hr) && IsEqualGUID(attr->guid, iid_dor), (what + ": type information's IID").c_str(), hr);
      if (attr) info->ReleaseTypeAttr(attr);
      info->Release();
    }
    disp->Release();
  }

  // Export into a folder of its own, and the file it wrote.
  std::wstring folder = dir + L"\\" + std::wstring(name, name + std::strlen(name));
  CreateDirectoryW(folder.c_str(), nullptr);
  BSTR path = SysAllocString(folder.c_str());
  BSTR file = SysAllocString(L"dem.txt");
  SAFEARRAY* names = nullptr;
  SAFEARRAY* firsts = nullptr;
  SAFEARRAY* lasts = nullptr;
  double total = 0;
  hr = dor->WriteAPDemand(7, 1, path, file, &names, &firsts, &lasts, &total);
  check(SUCCEEDED(hr) && total == 12.5, (what + ": WriteAPDemand").c_str(), hr);
  check(GetFileAttributesW((folder + L"\\dem0.txt").c_str()) != INVALID_FILE_ATTRIBUTES,
        (what + ": exported file").c_str());
  SafeArrayDestroy(names);
  SafeArrayDestroy(firsts);
  SafeArrayDestroy(lasts);
  SysFreeString(path);
  SysFreeString(file);
  dor->Release();
}

void use_both_builds(const std::wstring& dir) {
  use_build<IDORIrado14, IVexFunctions14>("Quorvale14", CLSID_DORIrado14, IID_IDORIrado14, CLSID_VexFunctions14,
                                          IID_IVexFunctions14, L"GetNrOfAPItems", dir);
  use_build<IDORIrado15, IVexFunctions15>("Quorvale15", CLSID_DORIrado15, IID_IDORIrado15, CLSID_VexFunctions15,
                                          IID_IVexFunctions15, L"GetNrOfAPDemandItems", dir);
}

// By ProgID: the class id the context gives back is made up per run under Wine, so it is
// only used to create, never compared.
void create_by_progid() {
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"Quorvale15.DORIrado", &clsid);
  if (!check(SUCCEEDED(hr), "CLSIDFromProgID(Quorvale15.DORIrado)", hr)) return;
  IDORIrado15* dor = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDORIrado15, reinterpret_cast<void**>(&dor));
  if (check(SUCCEEDED(hr) && dor, "CoCreateInstance by ProgID", hr)) dor->Release();
  hr = CLSIDFromProgID(L"Quorvale14.VexFunctions.1", &clsid);
  if (!check(SUCCEEDED(hr), "CLSIDFromProgID(Quorvale14.VexFunctions.1)", hr)) return;
  IVexFunctions14* vex = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IVexFunctions14, reinterpret_cast<void**>(&vex));
  if (check(SUCCEEDED(hr) && vex, "CoCreateInstance by versioned ProgID", hr)) vex->Release();
}

struct MtaCall {
  IStream* stream = nullptr;
  HRESULT hr = E_FAIL;
  LONG count = -1;
};

DWORD WINAPI mta_thread(void* param) {
  auto* call = static_cast<MtaCall*>(param);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IDORIrado15* proxy = nullptr;
  call->hr = CoGetInterfaceAndReleaseStream(call->stream, IID_IDORIrado15, reinterpret_cast<void**>(&proxy));
  if (SUCCEEDED(call->hr)) {
    call->hr = proxy->GetNrOfAPDemandItems(7, &call->count);
    proxy->Release();
  }
  CoUninitialize();
  return 0;
}

// An MTA thread calls an object of this (single-threaded) apartment through a proxy, which
// needs the manifest's comInterfaceExternalProxyStub entries.
void call_from_mta() {
  IDORIrado15* dor = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_DORIrado15, nullptr, CLSCTX_INPROC_SERVER, IID_IDORIrado15,
                                reinterpret_cast<void**>(&dor));
  if (!check(SUCCEEDED(hr), "CoCreateInstance for the MTA call", hr)) return;
  SAFEARRAY* key = key_of(L"K9", L"Z");
  dor->AddAPRequirement(7, &key, 4.0, 0.0);
  SafeArrayDestroy(key);
  MtaCall call;
  hr = CoMarshalInterThreadInterfaceInStream(IID_IDORIrado15, dor, &call.stream);
  if (check(SUCCEEDED(hr), "CoMarshalInterThreadInterfaceInStream", hr)) {
    HANDLE thread = CreateThread(nullptr, 0, mta_thread, &call, 0, nullptr);
    // The call arrives as a message: pump until the thread has its answer.
    while (MsgWaitForMultipleObjects(1, &thread, FALSE, 30000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    CloseHandle(thread);
    check(SUCCEEDED(call.hr) && call.count == 1, "call from an MTA thread through a proxy", call.hr);
  }
  dor->Release();
}

int run_plugin(const std::wstring& dir, int argc, wchar_t** argv) {
  for (int i = 3; i < argc; ++i) {
    ACTCTXW ctx{};
    ctx.cbSize = sizeof ctx;
    ctx.lpSource = argv[i];
    HANDLE handle = CreateActCtxW(&ctx);
    if (handle == INVALID_HANDLE_VALUE) {
      fail("CreateActCtxW", HRESULT_FROM_WIN32(GetLastError()));
      return 1;
    }
    ULONG_PTR cookie = 0;
    if (!ActivateActCtx(handle, &cookie)) {
      fail("ActivateActCtx", HRESULT_FROM_WIN32(GetLastError()));
      return 1;
    }
    const bool is15 = std::wcsstr(argv[i], L"Quorvale15") != nullptr;
    if (is15) {
      use_build<IDORIrado15, IVexFunctions15>("Quorvale15", CLSID_DORIrado15, IID_IDORIrado15, CLSID_VexFunctions15,
                                              IID_IVexFunctions15, L"GetNrOfAPDemandItems", dir);
      call_from_mta();
    } else {
      use_build<IDORIrado14, IVexFunctions14>("Quorvale14", CLSID_DORIrado14, IID_IDORIrado14, CLSID_VexFunctions14,
                                              IID_IVexFunctions14, L"GetNrOfAPItems", dir);
    }
    DeactivateActCtx(0, cookie);
    ReleaseActCtx(handle);
    // Outside the context the class is unknown again.
    IUnknown* object = nullptr;
    HRESULT hr = CoCreateInstance(is15 ? CLSID_DORIrado15 : CLSID_DORIrado14, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IUnknown, reinterpret_cast<void**>(&object));
    if (object) object->Release();
    check(hr == REGDB_E_CLASSNOTREG, "CoCreateInstance after DeactivateActCtx", hr);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::printf("usage: regfree_host app|plugin|control <dir> [manifest...]\n");
    return 2;
  }
  const std::wstring mode = argv[1];
  const std::wstring dir = argv[2];
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  check_nothing_registered();
  if (failures) return 1;

  if (mode == L"app") {
    use_both_builds(dir);
    create_by_progid();
    call_from_mta();
  } else if (mode == L"plugin") {
    if (argc < 4) return 2;
    run_plugin(dir, argc, argv);
  } else if (mode == L"control") {
    IUnknown* object = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_DORIrado15, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&object));
    if (object) object->Release();
    // The control run passes when the servers cannot be reached without their manifests.
    check(hr == REGDB_E_CLASSNOTREG, "control: CoCreateInstance without manifests", hr);
  } else {
    return 2;
  }
  CoUninitialize();
  if (failures) return 1;
  std::printf("PASS %ls\n", mode.c_str());
  return 0;
}
