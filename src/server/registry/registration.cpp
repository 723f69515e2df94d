// DllRegisterServer and DllUnregisterServer.
#include <windows.h>

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() { return E_NOTIMPL; }
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() { return S_OK; }
