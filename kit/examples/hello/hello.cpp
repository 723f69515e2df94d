// A Quorvale15 object from C++: records one AP requirement and reads a count back.
#include <windows.h>
#include <cstdio>
#include "Quorvale15.h"

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  IDORIrado* dor = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_DORIrado, nullptr, CLSCTX_INPROC_SERVER, IID_IDORIrado,
                                reinterpret_cast<void**>(&dor));
  if (SUCCEEDED(hr)) {
    SAFEARRAY* key = SafeArrayCreateVector(VT_BSTR, 0, 2);  // the key's sub-strings
    const wchar_t* parts[] = {L"K1", L"X"};
    for (LONG i = 0; i < 2; ++i) {
      BSTR part = SysAllocString(parts[i]);
      SafeArrayPutElement(key, &i, part);  // copies the string
      SysFreeString(part);
    }
    hr = dor->AddAPRequirement(7, &key, 10.0, 2.5);  // arrays go in by address
    SafeArrayDestroy(key);
    long items = 0;
    if (SUCCEEDED(hr)) hr = dor->GetNrOfAPDemandItems(7, &items);
    if (SUCCEEDED(hr)) std::printf("AP demand items of company 7: %ld\n", items);
    dor->Release();
  }
  if (FAILED(hr)) std::printf("failed: 0x%08lX (see README.md, Errors)\n", static_cast<unsigned long>(hr));
  CoUninitialize();
  return FAILED(hr) ? 1 : 0;
}
