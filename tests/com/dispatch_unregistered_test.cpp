// A module whose type library is not registered: early binding works, late binding fails
// with the library's loading error, and once the library is registered again the same
// module, without a reload, serves late binding.
//
// The module is a private copy of the DLL loaded directly (its own, fresh state); the type
// library registration it looks up is the shared one of the build, so the suite runs alone
// (Serial) and always re-registers the build as it was.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "objects_client_test.h"

namespace quorvale::test {
namespace {

template <class I, const ServerBuild& (*Build)(), const IID* Iid>
struct BuildOf {
  using Interface = I;
  static const ServerBuild& Server() { return Build(); }
  static const IID& InterfaceId() { return *Iid; }
};
using B14 = BuildOf<IDORIrado14, &Server14, &IID_IDORIrado14>;
using B15 = BuildOf<IDORIrado15, &Server15, &IID_IDORIrado15>;

// Registers the build again when the test ends, however it ends.
class ReRegister {
 public:
  explicit ReRegister(const ServerBuild& build) : build_(build) {}
  ~ReRegister() { EXPECT_EQ(RegisterAgain(), S_OK); }
  HRESULT RegisterAgain() {
    LoadedServer original(build_.DllPath());
    return original.DllRegisterServer ? original.DllRegisterServer() : E_FAIL;
  }

 private:
  const ServerBuild& build_;
};

template <class B>
class DispatchUnregisteredSerial : public ComTest {};
using Builds = ::testing::Types<B14, B15>;
TYPED_TEST_SUITE(DispatchUnregisteredSerial, Builds);

TYPED_TEST(DispatchUnregisteredSerial, LateBindingFailsUntilTheLibraryIsRegistered) {
  const ServerBuild& build = TypeParam::Server();
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring copy = std::wstring(temp) + L"QvUnregistered" + std::to_wstring(build.build) +
                            L"_" + std::to_wstring(GetCurrentProcessId()) + L".dll";
  ASSERT_TRUE(CopyFileW(build.DllPath().c_str(), copy.c_str(), FALSE));

  ReRegister restore(build);
  {
    com_ptr<ITypeLib> library;
    ASSERT_EQ(LoadRegTypeLib(build.lib_id, build.tlb_major, build.tlb_minor, 0, library.put()), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attr), S_OK);
    const SYSKIND syskind = attr->syskind;
    library->ReleaseTLibAttr(attr);
    library.reset();
    ASSERT_EQ(UnRegisterTypeLib(build.lib_id, build.tlb_major, build.tlb_minor, 0, syskind), S_OK);
  }
  com_ptr<ITypeLib> none;
  const HRESULT loadError = LoadRegTypeLib(build.lib_id, build.tlb_major, build.tlb_minor, 0, none.put());
  ASSERT_TRUE(FAILED(loadError));

  {
    LoadedServer module(copy);
    ASSERT_TRUE(module.DllGetClassObject);
    com_ptr<IClassFactory> factory;
    ASSERT_EQ(module.DllGetClassObject(build.clsid_dorirado, IID_IClassFactory, factory.put_void()), S_OK);
    com_ptr<typename TypeParam::Interface> o;
    ASSERT_EQ(factory->CreateInstance(nullptr, TypeParam::InterfaceId(), o.put_void()), S_OK);

    // Early binding needs no type library.
    TestSafeArray keys = MakeBstrArray({L"A"});
    SAFEARRAY* p = keys.get();
    ASSERT_EQ(o->AddEMRequirement(1, &p, 1, 1), S_OK);
    LONG n = 0;
    ASSERT_EQ(o->GetNrOfEMItems(1, &n), S_OK);
    EXPECT_EQ(n, 1);

    // Late binding reports the loading error, every time it is tried.
    com_ptr<ITypeInfo> info;
    LPOLESTR name = const_cast<LPOLESTR>(L"GetNrOfEMItems");
    DISPID id = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(o->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put()), loadError);
      EXPECT_EQ(o->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), loadError);
      unique_variant r;
      VARIANT arg = VI4(1);
      DISPPARAMS params{&arg, nullptr, 1, 0};
      EXPECT_EQ(o->Invoke(6, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, r.get(), nullptr, nullptr),
                loadError);
    }

    // Registered again: the same module now serves late binding.
    ASSERT_EQ(restore.RegisterAgain(), S_OK);
    ASSERT_EQ(o->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, 6);
    unique_variant r;
    VARIANT arg = VI4(1);
    DISPPARAMS params{&arg, nullptr, 1, 0};
    ASSERT_EQ(o->Invoke(6, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, r.get(), nullptr, nullptr), S_OK);
    EXPECT_EQ(V_I4(r.get()), 1);
    o.reset();
    factory.reset();
    EXPECT_EQ(module.DllCanUnloadNow(), S_OK);
  }
  DeleteFileW(copy.c_str());
}

}  // namespace
}  // namespace quorvale::test
