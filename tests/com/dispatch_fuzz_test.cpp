// A late-bound fuzz host, seeded and reproducible: random argument counts and types (scalars,
// odd-length strings, missing-argument markers, object references, arrays of several element
// types and shapes, arrays whose descriptor lies about its element size, features, bounds or
// storage, script array objects with every form of `length`, by-reference arguments), named
// arguments, flags, interface identifiers and null result locations, thrown at every member of
// DORIrado (the two export members aside: they write files where a random path points) and at
// VexFunctions. New objects come from a pooling class object that hands out the fuzzed object
// itself, its peer or a new object at random, so splits meet objects that are not new. Object
// arrays also come from a real apartment crossing: the splits of an object in another
// apartment, as the marshaller delivers them (proxies, often no element type recorded). Some
// calls go to a throw-away object whose only reference a script array's getter releases in
// the middle of the call. After each call the DORIrado is checked against a model of its
// state: a call that fails, and any call of a member that only reads, leaves it exactly as it
// was; a failed call hands no result out; a split with nowhere to put its result never
// succeeds. The call must never crash.
//
// QUORVALE_DISPATCH_FUZZ_SEED and QUORVALE_DISPATCH_FUZZ_CALLS (per build) override the seed
// and the number of calls; a failure names the seed and the call to replay.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "objects_client_test.h"
#include "support/late_bound.h"

namespace quorvale::test {
namespace {

unsigned long EnvOr(const char* name, unsigned long fallback) {
  const char* value = std::getenv(name);
  return value ? std::strtoul(value, nullptr, 10) : fallback;
}

// A member as the type information describes it.
struct Member {
  MEMBERID id;
  std::wstring name;
  std::vector<VARTYPE> params;  // declared types (VT_PTR resolved to what it points to | VT_BYREF)
  bool readsOnly;
};

std::vector<Member> MembersOf(IDispatch* d) {
  std::vector<Member> members;
  com_ptr<ITypeInfo> info;
  if (FAILED(d->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put()))) return members;
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return members;
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* f = nullptr;
    if (FAILED(info->GetFuncDesc(i, &f))) continue;
    BSTR name = nullptr;
    UINT got = 0;
    info->GetNames(f->memid, &name, 1, &got);
    Member m{f->memid, name ? name : L"", {}, false};
    SysFreeString(name);
    for (SHORT p = 0; p < f->cParams; ++p) {
      const TYPEDESC& t = f->lprgelemdescParam[p].tdesc;
      m.params.push_back(t.vt == VT_PTR ? static_cast<VARTYPE>(t.lptdesc->vt | VT_BYREF) : t.vt);
    }
    m.readsOnly = m.name.rfind(L"Get", 0) == 0 || m.name.rfind(L"Read", 0) == 0 ||
                  m.name.rfind(L"nrOf", 0) == 0 || m.name == L"CRC";
    const bool writesFiles = m.name.rfind(L"Write", 0) == 0;
    // IUnknown and IDispatch appear in the dispatch view too, with identifiers from 0x60000000.
    if (f->memid >= 1 && f->memid < 0x60000000 && !writesFiles) members.push_back(std::move(m));
    info->ReleaseFuncDesc(f);
  }
  info->ReleaseTypeAttr(attr);
  return members;
}

// Everything a DORIrado shows of itself, read early bound.
template <class I>
struct State {
  std::vector<LONG> companies;
  LONG emSubStrings = 0, apSubStrings = 0;
  std::vector<std::vector<LONG>> counts;
  std::vector<std::vector<std::wstring>> keys;
  std::vector<std::vector<double>> numbers;
  bool operator==(const State&) const = default;

  static State Of(I* o) {
    State s;
    o->get_nrOfEMSubStrings(&s.emSubStrings);
    o->get_nrOfAPSubStrings(&s.apSubStrings);
    unique_safearray c;
    if (FAILED(o->GetCompanies(c.put()))) return s;
    for (double v : ReadArray(c.get()).number) s.companies.push_back(static_cast<LONG>(v));
    for (LONG company : s.companies) {
      std::vector<LONG> n(3, -1);
      o->GetNrOfEMItems(company, &n[0]);
      if constexpr (std::is_same_v<I, IDORIrado14>) {
        o->GetNrOfAPItems(company, &n[1]);
      } else {
        o->GetNrOfAPDemandItems(company, &n[1]);
        o->GetNrOfAPForecastItems(company, &n[2]);
      }
      s.counts.push_back(n);
      for (bool em : {true, false}) {
        unique_safearray k, d, f;
        if (em) o->GetRoughEMData(company, k.put(), d.put(), f.put());
        else o->GetRoughAPData(company, k.put(), d.put(), f.put());
        s.keys.push_back(ReadArray(k.get()).text);
        std::vector<double> q = ReadArray(d.get()).number;
        for (double v : ReadArray(f.get()).number) q.push_back(v);
        for (double& v : q) {
          if (std::isnan(v)) v = 12345.678;  // NaN != NaN; the marker compares
        }
        s.numbers.push_back(q);
      }
    }
    return s;
  }
};

// Owns what one call's arguments point to and frees it afterwards, whatever the call wrote
// into by-reference arguments.
// An object in another apartment: created from an MTA thread, so it lives in COM's host STA,
// and reached here through a proxy from the global interface table. Its splits give this
// thread object arrays exactly as the marshaller delivers them.
class RemoteObject {
 public:
  RemoteObject(const CLSID& clsid, const IID& iid) {
    EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGlobalInterfaceTable, git_.put_void()),
              S_OK);
    // The MTA thread stays until the end: the registration in the table was made there.
    worker_ = std::thread([this, &clsid, &iid] {
      const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      EXPECT_HRESULT_SUCCEEDED(init);
      com_ptr<IUnknown> object;
      EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.put_void()), S_OK);
      if (object) {
        EXPECT_EQ(git_->RegisterInterfaceInGlobal(object.get(), iid, &cookie_), S_OK);
      }
      SetEvent(ready_);
      WaitForSingleObject(finish_, INFINITE);
      object.reset();
      if (SUCCEEDED(init)) CoUninitialize();
    });
    WaitForSingleObject(ready_, INFINITE);
    EXPECT_EQ(git_->GetInterfaceFromGlobal(cookie_, IID_IDispatch, proxy_.put_void()), S_OK);
  }
  RemoteObject(const RemoteObject&) = delete;
  RemoteObject& operator=(const RemoteObject&) = delete;
  ~RemoteObject() {
    proxy_.reset();
    if (cookie_ != 0) git_->RevokeInterfaceFromGlobal(cookie_);
    SetEvent(finish_);
    worker_.join();
    CloseHandle(ready_);
    CloseHandle(finish_);
  }

  // The remote object gets an entry, then splits into `parts`: the array as received (ours to
  // destroy; its elements are released by whoever destroys it, see Arguments).
  SAFEARRAY* Split(LONG parts) {
    LateCaller caller(proxy_);
    TestBstr key = MakeBstr(L"r" + std::to_wstring(++entries_) + L"\x01");
    caller.Call(L"AddRoughEMData", {VI4(7), VStr(key.get()), VI4(1), VI4(2)});
    unique_variant result;
    if (FAILED(caller.Call(L"SplitEMTable", {VI4(parts)}, result.get())) ||
        (result.vt() & VT_ARRAY) == 0)
      return nullptr;
    VARIANT v = result.release();
    ++arrays;
    if (!com::ElementVarType(V_ARRAY(&v))) ++untyped;
    return V_ARRAY(&v);
  }

  int arrays = 0;   // arrays received
  int untyped = 0;  // of which no element type was recorded

 private:
  com_ptr<IGlobalInterfaceTable> git_;
  HANDLE ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE finish_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread worker_;
  DWORD cookie_ = 0;
  com_ptr<IDispatch> proxy_;
  int entries_ = 0;
};

class Arguments {
 public:
  Arguments(std::mt19937& rng, IUnknown* peer, RemoteObject* remote = nullptr)
      : rng_(rng), peer_(peer), remote_(remote) {}
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
  ~Arguments() {
    for (const Tampered& t : tampered_) {
      t.array->cbElements = t.original.cbElements;
      t.array->fFeatures = t.original.fFeatures;
      t.array->pvData = t.original.pvData;
      t.array->rgsabound[0] = t.original.rgsabound[0];
    }
    for (SAFEARRAY* a : crossed_) {
      // An array the marshaller rebuilt may not say it holds references: then destroying it
      // releases none, and they are released here.
      if ((a->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) == 0) {
        void* data = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(a, &data))) {
          for (ULONG i = 0; i < a->rgsabound[0].cElements; ++i) {
            if (IUnknown* e = static_cast<IUnknown**>(data)[i]) e->Release();
          }
          SafeArrayUnaccessData(a);
        }
      }
      SafeArrayDestroy(a);
    }
    for (VARIANT& v : inner_) VariantClear(&v);
    for (std::size_t i = 0; i < arrays_.size(); ++i) {
      if (arraySlots_[i] != arrays_[i]) SafeArrayDestroy(arraySlots_[i]);  // an [out] result
      SafeArrayDestroy(arrays_[i]);
    }
    // Last: the arrays above may hold script objects too.
    for (FakeScriptArray& script : scripts_) {
      EXPECT_EQ(script.refs(), 1u) << "a script array object was kept";
      if (script.length) VariantClear(&*script.length);
    }
  }

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  BSTR Text() {
    static const wchar_t* kTexts[] = {L"", L"K1", L"A\x01" L"B\x01", L"\x01", L"x\x00y", L"\xD800"};
    BSTR s = Pick(6) == 0 ? SysAllocStringByteLen("A\0B", 3)  // an odd number of bytes
                          : SysAllocString(kTexts[Pick(6)]);
    strings_.emplace_back(s);
    return s;
  }

  SAFEARRAY* Array(VARTYPE vt, bool odd) {
    SAFEARRAY* a = nullptr;
    if (Pick(5) == 0) {
      SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(Pick(3)), 0}, {static_cast<ULONG>(Pick(3)), 1}};
      a = SafeArrayCreate(vt, 2, bounds);
    } else {
      a = SafeArrayCreateVector(vt, Pick(3) - 1, static_cast<ULONG>(Pick(4)));
    }
    if (a == nullptr) return nullptr;
    const ULONG n = a->cDims == 1 ? a->rgsabound[0].cElements
                                  : a->rgsabound[0].cElements * a->rgsabound[1].cElements;
    for (LONG i = 0; i < static_cast<LONG>(n) && a->cDims == 1; ++i) {
      LONG index = i + a->rgsabound[0].lLbound;
      if (vt == VT_BSTR) {
        SafeArrayPutElement(a, &index, Text());
      } else if (vt == VT_VARIANT) {
        VARIANT v = Value(false);
        SafeArrayPutElement(a, &index, &v);
      } else if (vt == VT_I4) {
        LONG x = Pick(5) - 1;
        SafeArrayPutElement(a, &index, &x);
      } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        SafeArrayPutElement(a, &index, Pick(2) ? peer_ : nullptr);
      }
    }
    if (odd) {  // a descriptor that lies; put right before the array is destroyed
      tampered_.push_back({a, *a});
      switch (Pick(6)) {
        case 0: a->cbElements = Pick(2) ? 1 : a->cbElements * 2; break;
        case 1: a->fFeatures ^= static_cast<USHORT>(1u << Pick(12)); break;
        case 2:  // no storage under elements
          a->pvData = nullptr;
          if (a->rgsabound[0].cElements == 0) a->rgsabound[0].cElements = 3;
          break;
        case 3: a->rgsabound[0].cElements = 0xFFFFFFFFu; break;
        case 4: a->rgsabound[0].cElements = 0x80000000u; break;
        default:  // an upper bound beyond a long
          a->rgsabound[0].lLbound = LONG_MAX;
          if (a->rgsabound[0].cElements < 2) a->rgsabound[0].cElements = 2;
          break;
      }
    }
    arrays_.push_back(a);
    arraySlots_.push_back(a);
    return a;
  }

  // A script array object (what a JScript array is to a server) with a `length` of any form:
  // a count, NaN, infinities, negatives, fractions, the largest long, counts whose variants
  // overflow 32 bits, a text, nothing at all; its members are few, fail, or answer any index.
  IDispatch* Script() {
    FakeScriptArray& script = scripts_.emplace_back();
    VARIANT length;
    VariantInit(&length);
    static const double kLengths[] = {0, 1, 2, 3, -1, 1.5, std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                      2147483647.0, 268435456.0, 4294967296.0};
    switch (Pick(4)) {
      case 0: V_VT(&length) = VT_I4; V_I4(&length) = Pick(2) ? 2 : LONG_MAX; break;
      case 1: V_VT(&length) = VT_BSTR; V_BSTR(&length) = SysAllocString(Pick(2) ? L"2" : L"NaN"); break;
      default: V_VT(&length) = VT_R8; V_R8(&length) = kLengths[Pick(12)]; break;
    }
    if (Pick(10) != 0) script.length = length; else VariantClear(&length);
    script.releaseOnLength = std::exchange(victim, nullptr);
    script.members = {L"A", std::nullopt, L"B\x01"};
    if (Pick(4) == 0) script.failAt = 0;
    script.everyIndexAnswers = Pick(2) == 0;
    return &script;
  }

  // A random argument. `odd` allows arrays with a lying descriptor.
  VARIANT Value(bool odd) {
    VARIANT v;
    VariantInit(&v);
    static const LONG kLongs[] = {-1, 0, 1, 2, 3, 7, std::numeric_limits<LONG>::min()};
    static const double kDoubles[] = {0.0, 1.5, -2.0, std::numeric_limits<double>::quiet_NaN(), 1e300};
    static const VARTYPE kArrays[] = {VT_BSTR, VT_VARIANT, VT_I4, VT_DISPATCH, VT_UNKNOWN, VT_R8};
    switch (Pick(17)) {
      case 0: break;
      case 1: V_VT(&v) = VT_NULL; break;
      case 2: case 3: V_VT(&v) = VT_I4; V_I4(&v) = kLongs[Pick(7)]; break;
      case 4: V_VT(&v) = VT_R8; V_R8(&v) = kDoubles[Pick(5)]; break;
      case 5: case 6: V_VT(&v) = VT_BSTR; V_BSTR(&v) = Text(); break;
      case 7: V_VT(&v) = VT_ERROR; V_ERROR(&v) = DISP_E_PARAMNOTFOUND; break;
      case 8: V_VT(&v) = VT_BOOL; V_BOOL(&v) = VARIANT_TRUE; break;
      case 9: V_VT(&v) = VT_DISPATCH; V_DISPATCH(&v) = nullptr; break;
      case 10: V_VT(&v) = VT_I2; V_I2(&v) = 2; break;
      case 11: case 12: {
        const VARTYPE vt = kArrays[Pick(6)];
        V_VT(&v) = static_cast<VARTYPE>(VT_ARRAY | vt);
        if (remote_ != nullptr && (vt == VT_UNKNOWN || vt == VT_DISPATCH) && Pick(4) == 0) {
          V_ARRAY(&v) = Crossed();
        } else {
          V_ARRAY(&v) = Array(vt, odd);
        }
        break;
      }
      case 16: V_VT(&v) = VT_DISPATCH; V_DISPATCH(&v) = Script(); break;
      case 13: {  // a by-reference VARIANT, as a script passes a variable
        VARIANT& target = inner_.emplace_back();
        VariantInit(&target);
        V_VT(&v) = VT_BYREF | VT_VARIANT;
        V_VARIANTREF(&v) = &target;
        break;
      }
      case 14: {  // a by-reference array of strings
        Array(VT_BSTR, false);
        V_VT(&v) = VT_BYREF | VT_ARRAY | VT_BSTR;
        V_ARRAYREF(&v) = &arraySlots_.back();
        break;
      }
      case 15: {
        VARIANT& target = inner_.emplace_back();
        V_VT(&target) = VT_I4;
        V_I4(&target) = Pick(4);
        V_VT(&v) = VT_BYREF | VT_I4;
        V_I4REF(&v) = &V_I4(&target);
        break;
      }
    }
    return v;
  }

  // An object array that crossed an apartment: the parts of a split of the remote object.
  SAFEARRAY* Crossed() {
    SAFEARRAY* a = remote_->Split(1 + Pick(3));
    if (a != nullptr) crossed_.push_back(a);
    return a;
  }

  // Whether an argument came from the remote object's split. Its new objects are made through
  // the class object registered here, which may hand out the fuzzed object itself: then that
  // object changed while the arguments were made, before the call.
  bool crossedAny() const { return !crossed_.empty(); }

  // A script array made by Script() next releases this reference when its `length` is read.
  IUnknown* victim = nullptr;
  std::deque<FakeScriptArray>& scripts() { return scripts_; }

 private:
  struct Tampered {
    SAFEARRAY* array;
    SAFEARRAY original;  // the head with the first bound
  };
  std::mt19937& rng_;
  IUnknown* peer_;  // another object of the same build, for object arrays
  // Deques: arguments point into them, so their elements must not move.
  std::deque<VARIANT> inner_;
  std::vector<SAFEARRAY*> arrays_;
  std::deque<SAFEARRAY*> arraySlots_;  // what by-reference array arguments point to
  std::deque<FakeScriptArray> scripts_;
  std::vector<TestBstr> strings_;
  std::vector<Tampered> tampered_;
  RemoteObject* remote_;
  std::vector<SAFEARRAY*> crossed_;
};

// A class object that pools, as a host's own may: each creation hands out, at random, one of
// `pool` (the fuzzed object, its peer) or a new object. Registered for this process while it
// lives, so the objects' splits create through it.
class PoolingFactory final : public IClassFactory {
 public:
  PoolingFactory(const CLSID& clsid, std::mt19937& rng, std::vector<IUnknown*> pool)
      : rng_(rng), pool_(std::move(pool)) {
    EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               real_.put_void()),
              S_OK);
    EXPECT_EQ(CoRegisterClassObject(clsid, this, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
  }
  PoolingFactory(const PoolingFactory&) = delete;
  PoolingFactory& operator=(const PoolingFactory&) = delete;
  ~PoolingFactory() { CoRevokeClassObject(cookie_); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on the test's stack
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  // A new object of the real class, never one of the pool.
  HRESULT CreateNew(REFIID iid, void** out) { return real_->CreateInstance(nullptr, iid, out); }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    const std::size_t pick = rng_() % (pool_.size() + 2);
    if (pick < pool_.size()) return pool_[pick]->QueryInterface(iid, out);
    return real_->CreateInstance(outer, iid, out);
  }

 private:
  std::mt19937& rng_;
  std::vector<IUnknown*> pool_;
  com_ptr<IClassFactory> real_;
  DWORD cookie_ = 0;
};

template <class B>
class DispatchFuzz : public ComTest {};

using B14 = DORIradoBuild<IDORIrado14, &CLSID_DORIrado14, &IID_IDORIrado14>;
using B15 = DORIradoBuild<IDORIrado15, &CLSID_DORIrado15, &IID_IDORIrado15>;
using Builds = testing::Types<B14, B15>;
TYPED_TEST_SUITE(DispatchFuzz, Builds);

TYPED_TEST(DispatchFuzz, RandomCallsFailCleanlyAndChangeOnlyWhatTheyMay) {
  using I = typename TypeParam::Interface;
  const unsigned long seed = EnvOr("QUORVALE_DISPATCH_FUZZ_SEED", 20261214);
  // The i686 build runs emulated on the machines that build these tests: fewer calls there.
  const unsigned long calls = EnvOr("QUORVALE_DISPATCH_FUZZ_CALLS", kEmulatedRuntime ? 20000 : 100000);
  std::mt19937 rng(seed);
  const com_ptr<I> o = TypeParam::New(), peer = TypeParam::New();
  ASSERT_TRUE(o && peer);
  com_ptr<IDispatch> d;
  ASSERT_EQ(o->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
  const std::vector<Member> members = MembersOf(d.get());
  ASSERT_GE(members.size(), 20u);
  RemoteObject remote(TypeParam::ClassId(), TypeParam::InterfaceId());  // before the pool
  PoolingFactory pooling(TypeParam::ClassId(), rng, {o.get(), peer.get()});
  std::vector<const Member*> arrayMembers;  // members that take an array
  for (const Member& m : members) {
    for (const VARTYPE p : m.params) {
      if ((p & VT_TYPEMASK) == VT_SAFEARRAY) {
        arrayMembers.push_back(&m);
        break;
      }
    }
  }
  ASSERT_FALSE(arrayMembers.empty());

  State<I> model = State<I>::Of(o.get());
  std::map<HRESULT, int> outcomes;
  int victims = 0, victimsReleasedInCall = 0;
  for (unsigned long call = 0; call < calls; ++call) {
    Arguments args(rng, peer.get(), &remote);
    // Every 64th call goes to a throw-away object whose only reference the first script
    // array's getter releases, with script arrays where arrays are declared. Chosen by the call
    // number, not drawn, so every architecture's run meets as many (its library's random
    // distributions differ).
    IDispatch* target = d.get();
    const bool victim = call % 64 == 63;
    if (victim) {
      com_ptr<I> fresh;
      ASSERT_EQ(pooling.CreateNew(TypeParam::InterfaceId(), fresh.put_void()), S_OK);
      TestBstr key = MakeBstr(L"v\x01");
      fresh->AddRoughEMData(7, key.get(), 1, 1);
      ASSERT_EQ(fresh->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&target)), S_OK);
      args.victim = target;  // the only reference once `fresh` goes
      ++victims;
    }
    const Member& m = victim ? *arrayMembers[args.Pick(static_cast<int>(arrayMembers.size()))]
                             : members[args.Pick(static_cast<int>(members.size()))];
    DISPID id = m.id;
    if (args.Pick(50) == 0) id = std::vector<DISPID>{0, 99, DISPID_VALUE, -5}[args.Pick(4)];
    int count = static_cast<int>(m.params.size());
    if (args.Pick(3) == 0) count = args.Pick(static_cast<int>(m.params.size()) + 3);
    std::vector<DISPID> named;  // the dispids of the first named.size() entries of rgvarg
    if (count > 0 && args.Pick(8) == 0) {
      for (int i = 1 + args.Pick(std::min(count, 2)); i > 0; --i) {
        named.push_back(std::vector<DISPID>{0, 1, 2, 3, DISPID_PROPERTYPUT, 77}[args.Pick(6)]);
      }
    }
    std::vector<VARIANT> rgvarg;
    for (int i = 0; i < count; ++i) {
      // Positional argument i sits at rgvarg[count - 1 - i]. An array with a lying descriptor
      // only goes where an array is declared (so not with named arguments, which may put it
      // anywhere): converting one to a scalar is the runtime's crash that Invoke must refuse
      // first, and is tested where that is fixed.
      const bool arrayDeclared = named.empty() && i < static_cast<int>(m.params.size()) &&
                                 (m.params[i] & VT_TYPEMASK) == VT_SAFEARRAY;
      VARIANT value;
      if (victim && arrayDeclared && args.Pick(2) == 0) {
        V_VT(&value) = VT_DISPATCH;
        V_DISPATCH(&value) = args.Script();
      } else {
        value = args.Value(arrayDeclared);
      }
      rgvarg.insert(rgvarg.begin(), value);
    }
    // Mostly what a host passes for a call, so most calls get as far as the member.
    static const WORD kFlags[] = {DISPATCH_METHOD | DISPATCH_PROPERTYGET, DISPATCH_METHOD,
                                  DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT,
                                  DISPATCH_PROPERTYPUTREF, 0, 0x20};
    const WORD flags = args.Pick(4) != 0 ? kFlags[0] : kFlags[args.Pick(7)];
    DISPPARAMS params = {rgvarg.data(), named.data(), static_cast<UINT>(rgvarg.size()),
                         static_cast<UINT>(named.size())};
    if (args.crossedAny()) model = State<I>::Of(o.get());
    unique_variant result;
    EXCEPINFO excep{};
    UINT argErr = 0;
    const bool withResult = args.Pick(4) != 0;
    const HRESULT hr = target->Invoke(id, args.Pick(40) == 0 ? IID_IUnknown : IID_NULL,
                                      LOCALE_USER_DEFAULT, flags, &params,
                                      withResult ? result.get() : nullptr,
                                      args.Pick(2) ? &excep : nullptr, args.Pick(2) ? &argErr : nullptr);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    if (victim) {
      // Released from a getter: the call's own reference was still there. Otherwise the
      // reference is released here.
      if (args.victim != nullptr) {
        std::exchange(args.victim, nullptr)->Release();
      } else {
        for (FakeScriptArray& script : args.scripts()) {
          if (script.releaseOnLength != nullptr) {  // its getter did not run
            std::exchange(script.releaseOnLength, nullptr)->Release();
          }
          if (!script.leftAfterRelease) continue;
          ++victimsReleasedInCall;
          if (*script.leftAfterRelease != 1u) {
            FAIL() << "seed " << seed << ", call " << call << ": the object released from a "
                   << "getter had " << *script.leftAfterRelease << " references left";
          }
        }
      }
    }
    if (!withResult && id == m.id && m.name == L"SplitEMTable" && SUCCEEDED(hr)) {
      FAIL() << "seed " << seed << ", call " << call << ": a split with nowhere to put its "
             << "result succeeded";
    }

    const State<I> now = State<I>::Of(o.get());
    const bool mayChange = SUCCEEDED(hr) && id == m.id && !m.readsOnly;
    if (!mayChange && !(now == model)) {
      FAIL() << "seed " << seed << ", call " << call << ": member " << id << " with " << count
             << " arguments, flags " << flags << " returned 0x" << std::hex << hr
             << " and changed the object";
    }
    if (FAILED(hr) && V_VT(result.get()) != VT_EMPTY) {
      FAIL() << "seed " << seed << ", call " << call << ": member " << id
             << " failed and still handed out a result";
    }
    model = now;
    ++outcomes[hr];
  }
  std::printf("seed %lu, %lu calls:", seed, calls);
  for (const auto& [hr, n] : outcomes) std::printf(" 0x%08lX x%d", static_cast<unsigned long>(hr), n);
  std::printf("\n%d arrays from another apartment (%d without element type); %d calls to an "
              "object released by the host, %d of them from a getter during the call\n",
              remote.arrays, remote.untyped, victims, victimsReleasedInCall);
  EXPECT_GT(remote.arrays, 0);
  // A getter runs during the call only for some members and argument shapes; with enough
  // throw-away objects at least one of them must have been released that way.
  if (victims >= 200) EXPECT_GT(victimsReleasedInCall, 0);
}

TYPED_TEST(DispatchFuzz, RandomCallsOnVexFunctionsNeverCrash) {
  const unsigned long seed = EnvOr("QUORVALE_DISPATCH_FUZZ_SEED", 20261214) + 1;
  std::mt19937 rng(seed);
  const com_ptr<typename TypeParam::Interface> peer = TypeParam::New();
  com_ptr<IDispatch> vex;
  ASSERT_EQ(CoCreateInstance(std::is_same_v<TypeParam, B14> ? CLSID_VexFunctions14 : CLSID_VexFunctions15,
                             nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, vex.put_void()),
            S_OK);
  for (int call = 0; call < 2000; ++call) {
    Arguments args(rng, peer.get());
    std::vector<VARIANT> rgvarg;
    for (int i = args.Pick(3); i > 0; --i) rgvarg.push_back(args.Value(false));
    DISPPARAMS params = {rgvarg.data(), nullptr, static_cast<UINT>(rgvarg.size()), 0};
    unique_variant result;
    const HRESULT hr = vex->Invoke(args.Pick(10) ? 1 : 2, IID_NULL, LOCALE_USER_DEFAULT,
                                   DISPATCH_METHOD, &params, result.get(), nullptr, nullptr);
    if (SUCCEEDED(hr)) {
      ASSERT_EQ(V_VT(result.get()), VT_I4) << "seed " << seed << ", call " << call;
    } else {
      ASSERT_EQ(V_VT(result.get()), VT_EMPTY) << "seed " << seed << ", call " << call;
    }
  }
}

}  // namespace
}  // namespace quorvale::test
