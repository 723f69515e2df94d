// Late-bound test pieces shared by the dispatch suites: LateBoundDORIrado, a fixture that
// creates one build's DORIrado as IDispatch per test (instantiate it over
// ::testing::Values(&Server14(), &Server15()) with BuildName), and FakeScriptArray, a scripting engine's array as a server sees
// it (`length` and numbered members), with switches for the odd forms a host may send.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "objects_client_test.h"
#include "support/com_test.h"
#include "support/servers.h"

namespace quorvale::test {

class LateBoundDORIrado : public ComTest, public ::testing::WithParamInterface<const ServerBuild*> {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    ASSERT_EQ(CoCreateInstance(GetParam()->clsid_dorirado, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IDispatch, d.put_void()),
              S_OK);
  }
  bool Is15() const { return GetParam()->build == 15; }

  com_ptr<IDispatch> d;
};

inline std::string BuildName(const ::testing::TestParamInfo<const ServerBuild*>& info) {
  return info.param->build == 14 ? "Q14" : "Q15";
}

// A script engine's array: `length` and members "0", "1", ... Members set to nothing do not
// exist (a sparse array); `failAt` makes reading that member fail; with `everyIndexAnswers`
// any index up to `length` answers "x", however long the array claims to be. It lives where
// the test puts it: releasing the last reference does not delete it.
class FakeScriptArray final : public IDispatch {
 public:
  static constexpr DISPID kLengthId = 1000000000;
  static constexpr DISPID kAnyIndexId = 1000000001;

  std::optional<VARIANT> length;  // nothing: the object has no `length`
  std::vector<std::optional<std::wstring>> members;
  std::optional<std::size_t> failAt;
  bool everyIndexAnswers = false;
  // Released once when `length` is read (a host dropping its object from the getter); what the
  // release returned goes to `leftAfterRelease`.
  IUnknown* releaseOnLength = nullptr;
  std::optional<ULONG> leftAfterRelease;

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
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (count != 1 || names == nullptr || ids == nullptr) return E_INVALIDARG;
    const std::wstring name = names[0];
    *ids = DISPID_UNKNOWN;
    if (name == L"length" && length) {
      *ids = kLengthId;
      return S_OK;
    }
    if (everyIndexAnswers && !name.empty() && name.find_first_not_of(L"0123456789") == std::wstring::npos) {
      *ids = kAnyIndexId;
      return S_OK;
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i] && name == std::to_wstring(i)) {
        *ids = static_cast<DISPID>(i);
        return S_OK;
      }
    }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO*, UINT*) override {
    if (!(flags & DISPATCH_PROPERTYGET) || params == nullptr || params->cArgs != 0 ||
        result == nullptr)
      return DISP_E_MEMBERNOTFOUND;
    if (id == kLengthId) {
      if (IUnknown* drop = std::exchange(releaseOnLength, nullptr)) leftAfterRelease = drop->Release();
      return VariantCopy(result, &*length);
    }
    V_VT(result) = VT_BSTR;
    if (id == kAnyIndexId) {
      V_BSTR(result) = SysAllocString(L"x");
      return S_OK;
    }
    const auto i = static_cast<std::size_t>(id);
    if (i >= members.size() || !members[i]) {
      V_VT(result) = VT_EMPTY;
      return DISP_E_MEMBERNOTFOUND;
    }
    if (failAt == i) {
      V_VT(result) = VT_EMPTY;
      return E_FAIL;
    }
    V_BSTR(result) = SysAllocString(members[i]->c_str());
    return S_OK;
  }

 private:
  ULONG refs_ = 1;
};

inline VARIANT VDisp(IDispatch* p) {
  VARIANT r;
  V_VT(&r) = VT_DISPATCH;
  V_DISPATCH(&r) = p;
  return r;
}

}  // namespace quorvale::test
