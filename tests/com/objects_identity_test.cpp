// Identity of DORIrado and VexFunctions objects in both builds: QueryInterface answers exactly
// IUnknown, IDispatch and the class's own interface with one pointer; aggregation hands the
// outer object an inner unknown and sends the class interface's IUnknown calls to the outer;
// reference counts are plain counters.
#include <gtest/gtest.h>

#include <windows.h>
#include <objidl.h>
#include <ocidl.h>
#include <oleauto.h>

#include <vector>

#include "objects_client_test.h"

namespace quorvale::test {
namespace {

struct ClassCase {
  const char* name;
  const CLSID* clsid;
  const IID* own;
  std::vector<const IID*> refused;  // including the other build's identifiers
};

std::vector<ClassCase> ClassCases() {
  return {
      {"DORIrado14", &CLSID_DORIrado14, &IID_IDORIrado14,
       {&IID_IDORIrado15, &IID_IVexFunctions14, &IID_IClassFactory, &IID_ISupportErrorInfo,
        &IID_IMarshal, &IID_IPersist}},
      {"DORIrado15", &CLSID_DORIrado15, &IID_IDORIrado15,
       {&IID_IDORIrado14, &IID_IVexFunctions15, &IID_IProvideClassInfo, &IID_ISupportErrorInfo}},
      {"VexFunctions14", &CLSID_VexFunctions14, &IID_IVexFunctions14,
       {&IID_IVexFunctions15, &IID_IDORIrado14, &IID_ISupportErrorInfo}},
      {"VexFunctions15", &CLSID_VexFunctions15, &IID_IVexFunctions15,
       {&IID_IVexFunctions14, &IID_IDORIrado15, &IID_IConnectionPointContainer}},
  };
}

class ObjectsIdentity : public ComTest, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(ObjectsIdentity, QueryInterfaceAnswersExactlyThreeInterfacesWithOnePointer) {
  const ClassCase& c = GetParam();
  com_ptr<IUnknown> unknown;
  ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, unknown.put_void()), S_OK);
  for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, c.own}) {
    void* p = nullptr;
    ASSERT_EQ(unknown->QueryInterface(*iid, &p), S_OK);
    EXPECT_EQ(p, unknown.get());
    static_cast<IUnknown*>(p)->Release();
  }
  for (const IID* iid : c.refused) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(unknown->QueryInterface(*iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(unknown->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  // Plain counters: the caller's reference is the only one.
  EXPECT_EQ(unknown->AddRef(), 2u);
  EXPECT_EQ(unknown->Release(), 1u);
}

// An outer object that counts the calls the inner object delegates to it.
class CountingOuter final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    ++queries;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  ULONG refs = 1;
  int queries = 0;
};

TEST_P(ObjectsIdentity, AggregatedObjectsDelegateToTheOuterObject) {
  const ClassCase& c = GetParam();
  CountingOuter outer;
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(*c.clsid, &outer, CLSCTX_INPROC_SERVER, IID_IDispatch, &p),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);

  com_ptr<IUnknown> inner;
  ASSERT_EQ(CoCreateInstance(*c.clsid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, inner.put_void()), S_OK);
  EXPECT_EQ(outer.refs, 1u);  // the inner object holds no reference to its outer

  com_ptr<IDispatch> dispatch;
  ASSERT_EQ(inner->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
  EXPECT_NE(static_cast<void*>(dispatch.get()), static_cast<void*>(inner.get()));
  EXPECT_EQ(outer.refs, 2u);  // the class interface's reference belongs to the outer

  // The class interface's IUnknown is the outer one.
  com_ptr<IUnknown> viaClass;
  ASSERT_EQ(dispatch->QueryInterface(IID_IUnknown, viaClass.put_void()), S_OK);
  EXPECT_EQ(viaClass.get(), static_cast<IUnknown*>(&outer));
  EXPECT_EQ(outer.queries, 1);
  viaClass.reset();
  dispatch.reset();
  EXPECT_EQ(outer.refs, 1u);

  // The inner unknown answers IUnknown with itself.
  void* self = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IUnknown, &self), S_OK);
  EXPECT_EQ(self, inner.get());
  static_cast<IUnknown*>(self)->Release();

  // Late binding works through the aggregated object too.
  ASSERT_EQ(inner->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
  UINT count = 0;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  dispatch.reset();
  inner.reset();
  EXPECT_EQ(outer.refs, 1u);
}

INSTANTIATE_TEST_SUITE_P(Classes, ObjectsIdentity, ::testing::ValuesIn(ClassCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvale::test
