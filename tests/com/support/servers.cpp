// The build table, filled from the generated per-build constants, and LoadedServer.
#include "support/servers.h"

#include <ostream>
#include <stdexcept>

#include "Quorvale14_config.h"
#include "Quorvale15_config.h"
#include "support/test_paths.h"

namespace quorvale::test {
// Both builds' generated constants, in the same order as ServerBuild's members.
#define QV_DESCRIBE(ns)                                                                     \
  ServerBuild {                                                                             \
    ns::kBuild, ns::kLibraryName, ns::kLibId, ns::kClsidDORIrado, ns::kClsidVexFunctions,   \
        ns::kIidIDORIrado, ns::kIidIVexFunctions, ns::kTypeLibMajor, ns::kTypeLibMinor,     \
        ns::kLibIdText, ns::kClsidDORIradoText, ns::kClsidVexFunctionsText,                 \
        ns::kIidIDORIradoText, ns::kIidIVexFunctionsText                                    \
  }

// Build 14 is index 0 and build 15 is index 1. Server14 and Server15 below depend on this order.
const ServerBuild kServerBuilds[2] = {QV_DESCRIBE(quorvale::build14), QV_DESCRIBE(quorvale::build15)};
#undef QV_DESCRIBE
const ServerBuild& Server14() { return kServerBuilds[0]; }
const ServerBuild& Server15() { return kServerBuilds[1]; }

// No separator is added, so kServerBinDir is joined directly to a name such as L"Quorvale14".
std::wstring ServerBuild::DllPath() const { return std::wstring(kServerBinDir) + name + L".dll"; }

void PrintTo(const ServerBuild& build, std::ostream* os) { *os << "Quorvale" << build.build; }

// A failed load throws before construction completes, so the destructor never runs with a null
// module.
LoadedServer::LoadedServer(const std::wstring& dll_path) {
  module_ = LoadLibraryW(dll_path.c_str());
  if (!module_) throw std::runtime_error("cannot load the server DLL");
  // An export the DLL lacks leaves its pointer null, because GetProcAddress returns null for it.
  auto get = [this](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module_, name)); };
  DllCanUnloadNow = reinterpret_cast<CanUnloadNowFn>(get("DllCanUnloadNow"));
  DllGetClassObject = reinterpret_cast<GetClassObjectFn>(get("DllGetClassObject"));
  DllRegisterServer = reinterpret_cast<RegisterFn>(get("DllRegisterServer"));
  DllUnregisterServer = reinterpret_cast<RegisterFn>(get("DllUnregisterServer"));
}

// The export pointers point into the module and must not be called after this destructor frees it.
LoadedServer::~LoadedServer() { FreeLibrary(module_); }

}  // namespace quorvale::test
