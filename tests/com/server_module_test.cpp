// The module's exports called directly on a DLL loaded into the test process: the counts
// DllCanUnloadNow reports (objects and outside references to a class object, apart from
// LockServer's, which unbalanced unlocks cannot drive below zero), DllGetClassObject's failures, one class object per class even under concurrent
// first requests, and CreateInstance with and without an outer object.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <latch>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "com/com_ptr.h"
#include "support/com_test.h"
#include "support/servers.h"

namespace quorvale::test {
namespace {

using com::com_ptr;

struct ServerClass {
  const ServerBuild* build;
  const wchar_t* name;
  CLSID clsid;
  IID iid;  // the class's dual interface
};

std::vector<ServerClass> AllClasses() {
  std::vector<ServerClass> classes;
  for (const ServerBuild& b : kServerBuilds) {
    classes.push_back({&b, L"DORIrado", b.clsid_dorirado, b.iid_idorirado});
    classes.push_back({&b, L"VexFunctions", b.clsid_vexfunctions, b.iid_ivexfunctions});
  }
  return classes;
}

void PrintTo(const ServerClass& c, std::ostream* os) {
  *os << "Quorvale" << c.build->build << " " << std::string(c.name, c.name + wcslen(c.name));
}

std::string ClassName(const testing::TestParamInfo<ServerClass>& info) {
  std::wstring name = info.param.name;
  return "Quorvale" + std::to_string(info.param.build->build) + "_" + std::string(name.begin(), name.end());
}

// An outer object for aggregation: answers IUnknown itself, everything else from the inner
// object, and counts what the inner object's interfaces delegate to it. Lives on the stack.
class FakeOuter final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    ++query_calls;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (inner) return inner->QueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }

  IUnknown* inner = nullptr;
  int query_calls = 0;
  long refs = 1;
};

class ServerModule : public ComTest, public testing::WithParamInterface<ServerClass> {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    server_ = std::make_unique<LoadedServer>(GetParam().build->DllPath());
    ASSERT_TRUE(server_->DllCanUnloadNow && server_->DllGetClassObject);
  }
  void TearDown() override {
    // Whatever a test did, it leaves nothing that keeps the module loaded.
    EXPECT_EQ(server_->DllCanUnloadNow(), S_OK);
  }
  com_ptr<IClassFactory> Factory() {
    com_ptr<IClassFactory> factory;
    EXPECT_EQ(server_->DllGetClassObject(GetParam().clsid, IID_IClassFactory, factory.put_void()), S_OK);
    return factory;
  }
  HRESULT CanUnload() { return server_->DllCanUnloadNow(); }

  std::unique_ptr<LoadedServer> server_;
};

TEST_P(ServerModule, CanUnloadNowFollowsObjectsAndClassObjectReferences) {
  EXPECT_EQ(CanUnload(), S_OK);
  com_ptr<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  EXPECT_EQ(CanUnload(), S_FALSE);  // a class object referenced from outside

  com_ptr<IUnknown> object;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.put_void()), S_OK);
  com_ptr<IClassFactory> second_ref = factory;  // more outside references change nothing
  factory.reset();
  EXPECT_EQ(CanUnload(), S_FALSE);
  second_ref.reset();
  EXPECT_EQ(CanUnload(), S_FALSE);  // the object still lives
  object.reset();
  EXPECT_EQ(CanUnload(), S_OK);
}

TEST_P(ServerModule, LockServerHoldsTheModuleWithoutAnyReference) {
  com_ptr<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory.reset();
  EXPECT_EQ(CanUnload(), S_FALSE);
  factory = Factory();
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.reset();
  EXPECT_EQ(CanUnload(), S_OK);
}

// Unlocks a host sends without locks are harmless: they cannot cancel a live object's or a
// class object's hold on the module, nor a later lock.
TEST_P(ServerModule, UnbalancedUnlocksNeverReleaseWhatLives) {
  com_ptr<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  com_ptr<IUnknown> object;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.put_void()), S_OK);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.reset();
  EXPECT_EQ(CanUnload(), S_FALSE);  // the object
  factory = Factory();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  object.reset();
  EXPECT_EQ(CanUnload(), S_FALSE);  // the class object held from here
  factory.reset();
  EXPECT_EQ(CanUnload(), S_OK);

  // The count did not go below zero: one lock holds the module again, one unlock frees it.
  factory = Factory();
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory.reset();
  EXPECT_EQ(CanUnload(), S_FALSE);
  factory = Factory();
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.reset();
  EXPECT_EQ(CanUnload(), S_OK);
}

TEST_P(ServerModule, GetClassObjectFailures) {
  EXPECT_EQ(server_->DllGetClassObject(GetParam().clsid, IID_IClassFactory, nullptr), E_POINTER);

  const ServerBuild& other = GetParam().build->build == 14 ? Server15() : Server14();
  const CLSID unknown[] = {other.clsid_dorirado, other.clsid_vexfunctions, GetParam().iid, GUID_NULL};
  for (const CLSID& clsid : unknown) {
    void* result = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(server_->DllGetClassObject(clsid, IID_IClassFactory, &result), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(result, nullptr);
  }

  // The class object offers IUnknown and IClassFactory only.
  for (const IID& iid : {IID_IDispatch, GetParam().iid, IID_IPersist}) {
    void* result = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(server_->DllGetClassObject(GetParam().clsid, iid, &result), E_NOINTERFACE);
    EXPECT_EQ(result, nullptr);
  }
  com_ptr<IUnknown> unknown_ref;
  EXPECT_EQ(server_->DllGetClassObject(GetParam().clsid, IID_IUnknown, unknown_ref.put_void()), S_OK);
}

TEST_P(ServerModule, ConcurrentFirstRequestsShareOneClassObject) {
  constexpr int kThreads = 8;
  std::vector<IUnknown*> results(kThreads, nullptr);
  std::vector<HRESULT> statuses(kThreads, E_FAIL);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      statuses[i] = server_->DllGetClassObject(GetParam().clsid, IID_IUnknown, reinterpret_cast<void**>(&results[i]));
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(statuses[i], S_OK);
    EXPECT_EQ(results[i], results[0]);
  }
  for (IUnknown* p : results) {
    if (p) p->Release();
  }
}

TEST_P(ServerModule, CreateInstanceWithoutOuterObject) {
  com_ptr<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);

  com_ptr<IDispatch> dispatch;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, dispatch.put_void()), S_OK);
  com_ptr<IUnknown> dual;
  EXPECT_EQ(dispatch.query(GetParam().iid, dual), S_OK);

  // A refused interface leaves no object behind: the lock count is back where it was.
  void* result = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &result), E_NOINTERFACE);
  EXPECT_EQ(result, nullptr);
  dispatch.reset();
  dual.reset();
  factory.reset();
  EXPECT_EQ(CanUnload(), S_OK);
}

TEST_P(ServerModule, AggregationGivesTheInnerUnknownAndDelegatesTheRest) {
  com_ptr<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  FakeOuter outer;

  for (const IID& iid : {IID_IDispatch, GetParam().iid}) {
    void* result = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(factory->CreateInstance(&outer, iid, &result), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(result, nullptr);
  }
  EXPECT_EQ(outer.refs, 1);

  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  ASSERT_NE(outer.inner, nullptr);
  EXPECT_NE(outer.inner, static_cast<IUnknown*>(&outer));

  // The inner unknown answers IUnknown with itself, without asking the outer object.
  com_ptr<IUnknown> again;
  ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, again.put_void()), S_OK);
  EXPECT_EQ(again.get(), outer.inner);
  EXPECT_EQ(outer.query_calls, 0);
  again.reset();

  // The class's interfaces pass QueryInterface, AddRef and Release to the outer object.
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  EXPECT_EQ(outer.refs, 2);
  IUnknown* identity = nullptr;
  ASSERT_EQ(dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  EXPECT_EQ(outer.query_calls, 1);
  identity->Release();
  dispatch->Release();
  EXPECT_EQ(outer.refs, 1);

  factory.reset();
  EXPECT_EQ(CanUnload(), S_FALSE);  // the aggregated object lives
  EXPECT_EQ(outer.inner->Release(), 0u);
  outer.inner = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Classes, ServerModule, testing::ValuesIn(AllClasses()), ClassName);

// The platform's own unloading: unbalanced unlocks through COM, then a request to free unused
// libraries at once. The object's module stays loaded and the object keeps answering.
TEST(ServerModuleUnload, UnbalancedUnlocksThenFreeUnusedLibrariesKeepLiveObjects) {
  ComApartment apartment;
  ASSERT_HRESULT_SUCCEEDED(apartment.status());
  for (const ServerBuild& b : kServerBuilds) {
    SCOPED_TRACE(b.build);
    com_ptr<IDispatch> object;
    ASSERT_EQ(CoCreateInstance(b.clsid_dorirado, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               object.put_void()),
              S_OK);
    {
      com_ptr<IClassFactory> factory;
      ASSERT_EQ(CoGetClassObject(b.clsid_dorirado, CLSCTX_INPROC_SERVER, nullptr,
                                 IID_IClassFactory, factory.put_void()),
                S_OK);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    }
    CoFreeUnusedLibrariesEx(0, 0);
    CoFreeUnusedLibrariesEx(0, 0);
    UINT count = 0;
    EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    object.reset();
    CoFreeUnusedLibrariesEx(0, 0);
  }
}

}  // namespace
}  // namespace quorvale::test
