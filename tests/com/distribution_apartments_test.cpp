// Split parts that cross an apartment merge back with nothing lost, in both builds. Objects live
// in single-threaded apartments; a thread of another apartment reaches them through the
// marshaller's proxies, and the object arrays it gets back from a split arrive as the
// marshaller rebuilds them (no element type recorded). Such an array sent on as it is reaches
// the object with its references copied as integers, so they are refused cleanly (nothing
// moves) and merged from a new array of the same references. Two real crossings:
//  * an object of this test's STA, called from an MTA thread (interface marshalled through a
//    stream), early bound;
//  * an object an MTA thread creates (COM puts it in its host STA), its split parts handed to
//    this STA thread through the global interface table and merged from here, late bound.
// Each merges the parts as received, and as fresh VT_UNKNOWN, VT_DISPATCH and VT_VARIANT arrays.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "objects_client_test.h"

namespace quorvale::test {
namespace {

template <int N>
struct BuildOf;
template <>
struct BuildOf<14> {
  using I = IDORIrado14;
  static const ServerBuild& Server() { return Server14(); }
};
template <>
struct BuildOf<15> {
  using I = IDORIrado15;
  static const ServerBuild& Server() { return Server15(); }
};

// Runs `body` on a new thread in apartment `model` while this STA thread serves calls into
// its own objects.
void RunInApartment(DWORD model, const std::function<void()>& body) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(done, nullptr);
  std::thread worker([&] {
    const HRESULT hr = CoInitializeEx(nullptr, model);
    EXPECT_HRESULT_SUCCEEDED(hr);
    body();
    if (SUCCEEDED(hr)) CoUninitialize();
    SetEvent(done);
  });
  while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  worker.join();
  CloseHandle(done);
}

enum class Form { AsReceived, Unknown, Dispatch, Variant };
constexpr Form kForms[] = {Form::AsReceived, Form::Unknown, Form::Dispatch, Form::Variant};
const char* FormName(Form f) {
  switch (f) {
    case Form::AsReceived: return "as received";
    case Form::Unknown: return "VT_UNKNOWN";
    case Form::Dispatch: return "VT_DISPATCH";
    default: return "VT_VARIANT";
  }
}

// The elements of a split's result (whatever its descriptor says: pointer-sized elements).
std::vector<com_ptr<IUnknown>> Elements(SAFEARRAY* a) {
  std::vector<com_ptr<IUnknown>> out;
  void* data = nullptr;
  EXPECT_EQ(SafeArrayGetElemsize(a), sizeof(IUnknown*));
  if (FAILED(SafeArrayAccessData(a, &data))) return out;
  for (ULONG i = 0; i < a->rgsabound[0].cElements; ++i) {
    com_ptr<IUnknown> p;
    if (IUnknown* e = static_cast<IUnknown**>(data)[i]) {
      EXPECT_EQ(e->QueryInterface(IID_IUnknown, p.put_void()), S_OK);
    }
    out.push_back(std::move(p));
  }
  SafeArrayUnaccessData(a);
  return out;
}

unique_safearray FreshArray(const std::vector<com_ptr<IUnknown>>& parts, Form form) {
  const VARTYPE vt = form == Form::Unknown ? VT_UNKNOWN : form == Form::Dispatch ? VT_DISPATCH : VT_VARIANT;
  unique_safearray a;
  a.reset(SafeArrayCreateVector(vt, 0, static_cast<ULONG>(parts.size())));
  for (LONG i = 0; i < static_cast<LONG>(parts.size()); ++i) {
    com_ptr<IDispatch> d;
    EXPECT_EQ(parts[i]->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
    if (vt == VT_UNKNOWN) {
      EXPECT_EQ(SafeArrayPutElement(a.get(), &i, parts[i].get()), S_OK);
    } else if (vt == VT_DISPATCH) {
      EXPECT_EQ(SafeArrayPutElement(a.get(), &i, d.get()), S_OK);
    } else {
      VARIANT v;
      V_VT(&v) = VT_DISPATCH;
      V_DISPATCH(&v) = d.get();
      EXPECT_EQ(SafeArrayPutElement(a.get(), &i, &v), S_OK);
    }
  }
  return a;
}

LateCaller CallerOf(IDispatch* o) {
  o->AddRef();
  return LateCaller(com_ptr<IDispatch>::attach(o));
}

LONG CountOf(IDispatch* o, const wchar_t* member) {
  unique_variant r;
  EXPECT_EQ(CallerOf(o).Call(member, {VI4(7)}, r.get()), S_OK) << member;
  return r.vt() == VT_I4 ? V_I4(r.get()) : -1;
}

// AP entries of company 7 (the merges move AP entries without counting them in Quorvale15).
std::size_t APEntries(IDispatch* o) {
  unique_variant k, d, f;
  EXPECT_EQ(CallerOf(o).Call(L"GetRoughAPData", {VI4(7), VRef(k.get()), VRef(d.get()), VRef(f.get())}),
            S_OK);
  return k.vt() == VT_EMPTY ? 0 : ReadArray(V_ARRAY(k.get())).text.size();
}

Strings EMKeys(IDispatch* o) {
  unique_variant k, d, f;
  EXPECT_EQ(CallerOf(o).Call(
                L"GetRoughEMData", {VI4(7), VRef(k.get()), VRef(d.get()), VRef(f.get())}),
            S_OK);
  return k.vt() == VT_EMPTY ? Strings{} : ReadArray(V_ARRAY(k.get())).text;
}

// Splits `target` (reached through a proxy) into three parts, gives each an AP entry, merges
// EM and AP tables back in the form `form`, and checks that the target holds every entry and
// the parts none. `late`: split and merges by name through IDispatch.
template <int N>
void SplitAndMergeBack(typename BuildOf<N>::I* target, bool late, Form form) {
  SCOPED_TRACE(FormName(form));
  com_ptr<IDispatch> d;
  ASSERT_EQ(target->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
  LateCaller caller(d);
  ASSERT_EQ(target->InitEMCountTable(7, 2), S_OK);
  for (int i = 0; i < 10; ++i) {
    TestBstr key = MakeBstr(L"k" + std::to_wstring(i) + L"\x01");
    ASSERT_EQ(target->AddRoughEMData(7, key.get(), i, 100 + i), S_OK);
  }
  const Strings before = EMKeys(d.get());

  unique_safearray received;
  if (late) {
    unique_variant r;
    ASSERT_EQ(caller.Call(L"SplitEMTable", {VI4(3)}, r.get()), S_OK);
    ASSERT_EQ(r.vt() & VT_ARRAY, VT_ARRAY);
    VARIANT v = r.release();
    received.reset(V_ARRAY(&v));
  } else {
    ASSERT_EQ(target->SplitEMTable(3, received.put()), S_OK);
  }
  ASSERT_TRUE(received);
  const std::vector<com_ptr<IUnknown>> parts = Elements(received.get());
  ASSERT_EQ(parts.size(), 3u);
  std::vector<com_ptr<IDispatch>> lateParts;
  LONG moved = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    ASSERT_TRUE(parts[k]);
    com_ptr<typename BuildOf<N>::I> part;
    ASSERT_EQ(parts[k]->QueryInterface(BuildOf<N>::Server().iid_idorirado, part.put_void()), S_OK);
    ASSERT_EQ(part->InitAPCountTable(7, 1), S_OK);
    TestBstr key = MakeBstr(L"a" + std::to_wstring(k) + L"\x01");
    ASSERT_EQ(part->AddRoughAPData(7, key.get(), 1.0, 2.0), S_OK);
    LONG n = 0;
    ASSERT_EQ(part->GetNrOfEMItems(7, &n), S_OK);
    moved += n;
    com_ptr<IDispatch> pd;
    ASSERT_EQ(parts[k]->QueryInterface(IID_IDispatch, pd.put_void()), S_OK);
    lateParts.push_back(std::move(pd));
  }
  EXPECT_EQ(moved, 10);
  EXPECT_EQ(CountOf(d.get(), L"GetNrOfEMItems"), 0);

  unique_safearray fresh;
  SAFEARRAY* array = received.get();
  VARTYPE vt = VT_UNKNOWN;
  if (form != Form::AsReceived) {
    fresh = FreshArray(parts, form);
    array = fresh.get();
    vt = form == Form::Dispatch ? VT_DISPATCH : form == Form::Variant ? VT_VARIANT : VT_UNKNOWN;
  }
  const auto merge = [&](bool em, SAFEARRAY* array, VARTYPE vt) {
    if (!late) return em ? target->MergeEMTables(&array) : target->MergeAPTables(&array);
    VARIANT arg;
    V_VT(&arg) = static_cast<VARTYPE>(VT_BYREF | VT_ARRAY | vt);
    V_ARRAYREF(&arg) = &array;
    return caller.Call(em ? L"MergeEMTables" : L"MergeAPTables", {arg});
  };
  if (form == Form::AsReceived && !com::ElementVarType(array)) {
    // The array arrived without element type, and this marshaller copies such an array's
    // elements as plain integers: the object gets references that belong to this thread's
    // apartment, not its own. The merge refuses them before anything moves; the same
    // references in an array that says what it holds merge.
    for (const bool em : {true, false}) {
      EXPECT_EQ(merge(em, array, vt), RPC_E_WRONG_THREAD) << (em ? "EM" : "AP");
    }
    EXPECT_EQ(CountOf(d.get(), L"GetNrOfEMItems"), 0);
    for (const auto& part : lateParts) EXPECT_GT(CountOf(part.get(), L"GetNrOfEMItems"), 0);
    fresh = FreshArray(parts, Form::Unknown);
    array = fresh.get();
  }
  for (const bool em : {true, false}) {
    EXPECT_EQ(merge(em, array, vt), S_OK) << (em ? "EM" : "AP");
  }

  EXPECT_EQ(EMKeys(d.get()), before);
  EXPECT_EQ(APEntries(d.get()), 3u);
  for (const auto& part : lateParts) {
    EXPECT_EQ(CountOf(part.get(), L"GetNrOfEMItems"), 0);
    EXPECT_EQ(APEntries(part.get()), 0u);
  }
  // Releasing the parts loses nothing: the entries are the target's now.
  lateParts.clear();
  fresh.reset();
  received.reset();
  EXPECT_EQ(EMKeys(d.get()), before);
  ASSERT_EQ(target->RemoveAllEms(7), S_OK);
  ASSERT_EQ(target->RemoveAllAps(7), S_OK);
}

template <class T>
class DistributionApartments : public ComTest {};

template <int N>
struct Build {
  static constexpr int value = N;
};
using Builds = ::testing::Types<Build<14>, Build<15>>;
class BuildNames {
 public:
  template <class B>
  static std::string GetName(int) {
    return "Q" + std::to_string(B::value);
  }
};
TYPED_TEST_SUITE(DistributionApartments, Builds, BuildNames);

TYPED_TEST(DistributionApartments, ObjectOfThisApartmentSplitAndMergedFromAnMtaThread) {
  constexpr int N = TypeParam::value;
  using I = typename BuildOf<N>::I;
  const ServerBuild& server = BuildOf<N>::Server();
  com_ptr<I> object;
  ASSERT_EQ(CoCreateInstance(server.clsid_dorirado, nullptr, CLSCTX_INPROC_SERVER,
                             server.iid_idorirado, object.put_void()),
            S_OK);
  IStream* stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(server.iid_idorirado, object.get(), &stream), S_OK);
  RunInApartment(COINIT_MULTITHREADED, [&] {
    com_ptr<I> proxy;
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, server.iid_idorirado, proxy.put_void()), S_OK);
    ASSERT_NE(static_cast<void*>(proxy.get()), static_cast<void*>(object.get()));  // a proxy
    for (const Form form : kForms) SplitAndMergeBack<N>(proxy.get(), false, form);
  });
  LONG n = -1;
  EXPECT_EQ(object->GetNrOfEMItems(7, &n), S_OK);
  EXPECT_EQ(n, 0);  // each round emptied it at the end
}

TYPED_TEST(DistributionApartments, ObjectAnMtaThreadCreatedMergedFromThisApartmentLateBound) {
  constexpr int N = TypeParam::value;
  using I = typename BuildOf<N>::I;
  const ServerBuild& server = BuildOf<N>::Server();
  com_ptr<IGlobalInterfaceTable> git;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IGlobalInterfaceTable, git.put_void()),
            S_OK);
  DWORD cookie = 0;
  // The MTA thread stays until the end: the object's registration in the table was made there.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread worker([&] {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_HRESULT_SUCCEEDED(init);
    com_ptr<I> object;
    [&] {
      // Created from the MTA, the object lives in the host STA and this thread holds a proxy.
      ASSERT_EQ(CoCreateInstance(server.clsid_dorirado, nullptr, CLSCTX_INPROC_SERVER,
                                 server.iid_idorirado, object.put_void()),
                S_OK);
      SplitAndMergeBack<N>(object.get(), false, Form::AsReceived);
      ASSERT_EQ(git->RegisterInterfaceInGlobal(object.get(), server.iid_idorirado, &cookie), S_OK);
    }();
    SetEvent(ready);
    WaitForSingleObject(finish, INFINITE);
    object.reset();
    if (SUCCEEDED(init)) CoUninitialize();
  });
  WaitForSingleObject(ready, INFINITE);
  com_ptr<I> object;
  EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, server.iid_idorirado, object.put_void()), S_OK);
  if (object) {
    for (const Form form : kForms) SplitAndMergeBack<N>(object.get(), true, form);
  }
  object.reset();
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
  SetEvent(finish);
  worker.join();
  CloseHandle(ready);
  CloseHandle(finish);
}

}  // namespace
}  // namespace quorvale::test
