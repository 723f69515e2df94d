// Script arrays through late binding: an object with `length` and numbered members (what a
// JScript array is to a server) goes in where an array of strings is declared. A fake array
// object shows how its length and members are read, that its failures come back unchanged with
// nothing recorded, and that the server keeps no reference to it.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <optional>
#include <string>
#include <vector>

#include "objects_client_test.h"

namespace quorvale::test {
namespace {

constexpr DISPID kLengthId = 1000;

// A script engine's array as the server sees it: `length` and members "0", "1", ... Members
// set to nothing do not exist (a sparse array); `failAt` makes reading that member fail.
class FakeScriptArray final : public IDispatch {
 public:
  std::optional<VARIANT> length;  // nothing: the object has no `length`
  std::vector<std::optional<std::wstring>> members;
  std::optional<std::size_t> failAt;

  ULONG refs() const { return refs_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on the test's stack
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (count != 1) return E_INVALIDARG;
    const std::wstring name = names[0];
    if (name == L"length" && length) {
      *ids = kLengthId;
      return S_OK;
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i] && name == std::to_wstring(i)) {
        *ids = static_cast<DISPID>(i);
        return S_OK;
      }
    }
    *ids = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO*, UINT*) override {
    if (!(flags & DISPATCH_PROPERTYGET) || params->cArgs != 0 || result == nullptr)
      return DISP_E_MEMBERNOTFOUND;
    if (id == kLengthId) return VariantCopy(result, &*length);
    const auto i = static_cast<std::size_t>(id);
    if (failAt == i) return E_FAIL;
    V_VT(result) = VT_BSTR;
    V_BSTR(result) = SysAllocString(members.at(i)->c_str());
    return S_OK;
  }

 private:
  ULONG refs_ = 1;
};

class DispatchScriptArrays : public ComTest, public ::testing::WithParamInterface<const ServerBuild*> {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    ASSERT_EQ(CoCreateInstance(GetParam()->clsid_dorirado, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IDispatch, d.put_void()),
              S_OK);
  }
  // AddEMRequirement(company, array, 1, 1) with the array object passed as given.
  HRESULT Record(LONG company, VARIANT array) {
    return LateCaller(d).Call(L"AddEMRequirement", {VI4(company), array, VI4(1), VI4(1)});
  }
  Strings Keys(LONG company) {
    unique_variant k, dm, fc;
    EXPECT_EQ(LateCaller(d).Call(L"GetRoughEMData", {VI4(company), VRef(k.get()), VRef(dm.get()),
                                                     VRef(fc.get())}),
              S_OK);
    return k.vt() == VT_EMPTY ? Strings{} : ReadArray(V_ARRAY(k.get())).text;
  }
  static VARIANT VDisp(IDispatch* p) { VARIANT r; V_VT(&r) = VT_DISPATCH; V_DISPATCH(&r) = p; return r; }

  com_ptr<IDispatch> d;
};

TEST_P(DispatchScriptArrays, MembersBecomeKeySubStrings) {
  FakeScriptArray array;
  array.length = VI4(2);
  array.members = {L"K1", L"X"};
  EXPECT_EQ(Record(1, VDisp(&array)), S_OK);

  // By reference, as a host passes a variable; a length given as a double; a missing member.
  FakeScriptArray sparse;
  sparse.length = VR8(2.0);
  sparse.members = {std::nullopt, L"Y"};
  IDispatch* held = &sparse;
  VARIANT ref;
  V_VT(&ref) = VT_BYREF | VT_DISPATCH;
  V_DISPATCHREF(&ref) = &held;
  EXPECT_EQ(Record(1, ref), S_OK);

  EXPECT_EQ(Keys(1), (Strings{L"\x01Y\x01", L"K1\x01X\x01"}));
  EXPECT_EQ(array.refs(), 1u);  // no reference kept
  EXPECT_EQ(sparse.refs(), 1u);
}

TEST_P(DispatchScriptArrays, RefusedObjectsRecordNothing) {
  struct Case {
    const char* what;
    std::optional<VARIANT> length;
    std::optional<std::size_t> failAt;
    HRESULT expected;
  };
  const Case cases[] = {
      {"no length: any other object", std::nullopt, std::nullopt, DISP_E_TYPEMISMATCH},
      {"negative length", VI4(-1), std::nullopt, DISP_E_TYPEMISMATCH},
      {"length beyond a long", VR8(4294967295.0), std::nullopt, DISP_E_TYPEMISMATCH},
      {"a member that cannot be read", VI4(2), 1, E_FAIL},
  };
  for (const Case& c : cases) {
    FakeScriptArray array;
    array.length = c.length;
    array.members = {L"A", L"B"};
    array.failAt = c.failAt;
    EXPECT_EQ(Record(2, VDisp(&array)), c.expected) << c.what;
    EXPECT_EQ(array.refs(), 1u) << c.what;
  }
  EXPECT_EQ(Keys(2), Strings{});
  VARIANT none;
  V_VT(&none) = VT_DISPATCH;
  V_DISPATCH(&none) = nullptr;
  EXPECT_EQ(Record(2, none), DISP_E_TYPEMISMATCH);
}

INSTANTIATE_TEST_SUITE_P(Builds, DispatchScriptArrays, ::testing::Values(&Server14(), &Server15()),
                         [](const auto& info) { return std::string(info.param->build == 14 ? "Q14" : "Q15"); });

}  // namespace
}  // namespace quorvale::test
