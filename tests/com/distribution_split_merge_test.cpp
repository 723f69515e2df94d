// SplitEMTable, MergeEMTables and MergeAPTables against the real COM runtime, in both builds:
// the ranges each new object receives, merges restoring and summing tables, the object arrays'
// accepted forms, failures that leave everything as it was (a creation that fails, an element
// that is no object of this build), and calls by name through IDispatch.
//
// Creation failures and objects of another implementation are staged with a class object
// registered for this process only (CoRegisterClassObject), which the platform's creation
// by class identifier consults before the registry; nothing outside the test process changes.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <climits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Quorvale14_idl.h"
#include "Quorvale15_idl.h"
#include "com/com_ptr.h"
#include "com/safearray.h"

namespace {

using quorvale::com::com_ptr;
using quorvale::com::SafeArrayAccess;
using quorvale::com::unique_safearray;

struct Build14 {
  using I = IDORIrado14;
  static constexpr int kBuild = 14;
  static const CLSID& Clsid() { return CLSID_DORIrado14; }
  static const IID& Iid() { return IID_IDORIrado14; }
  static const CLSID& VexClsid() { return CLSID_VexFunctions14; }
  static const CLSID& OtherBuildClsid() { return CLSID_DORIrado15; }
};
struct Build15 {
  using I = IDORIrado15;
  static constexpr int kBuild = 15;
  static const CLSID& Clsid() { return CLSID_DORIrado15; }
  static const IID& Iid() { return IID_IDORIrado15; }
  static const CLSID& VexClsid() { return CLSID_VexFunctions15; }
  static const CLSID& OtherBuildClsid() { return CLSID_DORIrado14; }
};

class Apartment {
 public:
  Apartment() { hr_ = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~Apartment() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }

 private:
  HRESULT hr_;
};

template <class B>
com_ptr<typename B::I> New() {
  com_ptr<typename B::I> o;
  EXPECT_EQ(::CoCreateInstance(B::Clsid(), nullptr, CLSCTX_INPROC_SERVER, B::Iid(), o.put_void()),
            S_OK);
  return o;
}

struct BstrOwner {
  BSTR s;
  explicit BstrOwner(const std::wstring& text) : s(::SysAllocStringLen(text.data(), text.size())) {}
  ~BstrOwner() { ::SysFreeString(s); }
};

template <class Value>
struct Rough {
  std::vector<std::wstring> keys;
  std::vector<Value> demand, forecast;
  bool operator==(const Rough&) const = default;
};

template <class Value, class Get>
Rough<Value> ReadRough(Get&& get) {
  unique_safearray k, d, f;
  EXPECT_EQ(get(k.put(), d.put(), f.put()), S_OK);
  Rough<Value> out;
  for (BSTR key : SafeArrayAccess<BSTR>(k.get(), 1).elements()) {
    out.keys.emplace_back(key ? key : L"");
  }
  for (Value v : SafeArrayAccess<Value>(d.get(), 1).elements()) out.demand.push_back(v);
  for (Value v : SafeArrayAccess<Value>(f.get(), 1).elements()) out.forecast.push_back(v);
  return out;
}

template <class I>
Rough<LONG> EM(I* o, LONG company) {
  return ReadRough<LONG>([&](SAFEARRAY** k, SAFEARRAY** d, SAFEARRAY** f) {
    return o->GetRoughEMData(company, k, d, f);
  });
}

template <class I>
Rough<double> AP(I* o, LONG company) {
  return ReadRough<double>([&](SAFEARRAY** k, SAFEARRAY** d, SAFEARRAY** f) {
    return o->GetRoughAPData(company, k, d, f);
  });
}

template <class I>
std::vector<LONG> Companies(I* o) {
  unique_safearray a;
  EXPECT_EQ(o->GetCompanies(a.put()), S_OK);
  const auto e = SafeArrayAccess<LONG>(a.get(), 1).elements();
  return {e.begin(), e.end()};
}

template <class I>
LONG NrOfEM(I* o, LONG company) {
  LONG n = -1;
  EXPECT_EQ(o->GetNrOfEMItems(company, &n), S_OK);
  return n;
}

template <class I>
LONG EMSubStrings(I* o) {
  LONG n = -1;
  EXPECT_EQ(o->get_nrOfEMSubStrings(&n), S_OK);
  return n;
}

template <class I>
void AddEM(I* o, LONG company, const std::wstring& key, LONG d, LONG f) {
  BstrOwner k(key);
  ASSERT_EQ(o->AddRoughEMData(company, k.s, d, f), S_OK);
}

template <class I>
void AddAP(I* o, LONG company, const std::wstring& key, double d, double f) {
  BstrOwner k(key);
  ASSERT_EQ(o->AddRoughAPData(company, k.s, d, f), S_OK);
}

// Company `company` with keys k0.. k<n-1> (demand i, forecast 100 + i), recorded backwards.
template <class I>
void FillEM(I* o, LONG company, int n, LONG subStrings = 2) {
  ASSERT_EQ(o->InitEMCountTable(company, subStrings), S_OK);
  for (int i = n - 1; i >= 0; --i) AddEM(o, company, L"k" + std::to_wstring(i) + L"\x01", i, 100 + i);
}

// The new objects of a split, by element (null elements stay null).
template <class B>
std::vector<com_ptr<typename B::I>> Parts(SAFEARRAY* a) {
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(::SafeArrayGetVartype(a, &vt), S_OK);
  EXPECT_EQ(vt, VT_UNKNOWN);
  LONG lower = -1;
  EXPECT_EQ(::SafeArrayGetLBound(a, 1, &lower), S_OK);
  EXPECT_EQ(lower, 0);
  std::vector<com_ptr<typename B::I>> parts;
  for (IUnknown* e : SafeArrayAccess<IUnknown*>(a, 1).elements()) {
    com_ptr<typename B::I> p;
    if (e) {
      EXPECT_EQ(e->QueryInterface(B::Iid(), p.put_void()), S_OK);
    }
    parts.push_back(std::move(p));
  }
  return parts;
}

// An array of object references with element type `vt` (VT_UNKNOWN, VT_DISPATCH, VT_VARIANT).
unique_safearray ArrayOf(const std::vector<IUnknown*>& objects, VARTYPE vt = VT_UNKNOWN) {
  unique_safearray a;
  a.reset(::SafeArrayCreateVector(vt, 0, static_cast<ULONG>(objects.size())));
  for (LONG i = 0; i < static_cast<LONG>(objects.size()); ++i) {
    IUnknown* o = objects[i];
    com_ptr<IDispatch> d;
    if (o && vt != VT_UNKNOWN) {
      EXPECT_EQ(o->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
    }
    if (vt == VT_UNKNOWN) {
      EXPECT_EQ(::SafeArrayPutElement(a.get(), &i, o), S_OK);
    } else if (vt == VT_DISPATCH) {
      EXPECT_EQ(::SafeArrayPutElement(a.get(), &i, d.get()), S_OK);
    } else {
      VARIANT v;
      ::VariantInit(&v);
      if (o) {
        V_VT(&v) = i % 2 ? VT_UNKNOWN : VT_DISPATCH;  // both forms in one array
        if (V_VT(&v) == VT_UNKNOWN) V_UNKNOWN(&v) = o; else V_DISPATCH(&v) = d.get();
      }
      EXPECT_EQ(::SafeArrayPutElement(a.get(), &i, &v), S_OK);  // copies (adds a reference)
    }
  }
  return a;
}

template <class B>
class DistributionCom : public ::testing::Test {
 protected:
  Apartment apartment_;
};

using Builds = ::testing::Types<Build14, Build15>;
class BuildNames {
 public:
  template <class B>
  static std::string GetName(int) {
    return "Build" + std::to_string(B::kBuild);
  }
};
TYPED_TEST_SUITE(DistributionCom, Builds, BuildNames);

TYPED_TEST(DistributionCom, SplitCutsRangesAndMergeRestores) {
  using B = TypeParam;
  auto o = New<B>();
  FillEM(o.get(), 7, 10);
  AddAP(o.get(), 7, L"a\x01", 1.5, 2.5);
  const Rough<LONG> before = EM(o.get(), 7);
  ASSERT_EQ(before.keys.size(), 10u);

  unique_safearray split;
  ASSERT_EQ(o->SplitEMTable(3, split.put()), S_OK);
  auto parts = Parts<B>(split.get());
  ASSERT_EQ(parts.size(), 3u);
  const std::size_t begin[] = {0, 4, 7, 10};
  for (std::size_t k = 0; k < 3; ++k) {
    ASSERT_TRUE(parts[k]);
    EXPECT_EQ(Companies(parts[k].get()), std::vector<LONG>{7});
    EXPECT_EQ(EMSubStrings(parts[k].get()), 2);
    const Rough<LONG> got = EM(parts[k].get(), 7);
    Rough<LONG> want;
    for (std::size_t i = begin[k]; i < begin[k + 1]; ++i) {
      want.keys.push_back(before.keys[i]);
      want.demand.push_back(before.demand[i]);
      want.forecast.push_back(before.forecast[i]);
    }
    EXPECT_EQ(got, want) << "part " << k;
    EXPECT_TRUE(AP(parts[k].get(), 7).keys.empty());
  }
  EXPECT_EQ(NrOfEM(o.get(), 7), 0);
  EXPECT_EQ(Companies(o.get()), std::vector<LONG>{7});
  EXPECT_EQ(AP(o.get(), 7).keys.size(), 1u);

  // A second split: every new object knows the company, none holds an entry.
  unique_safearray again;
  ASSERT_EQ(o->SplitEMTable(2, again.put()), S_OK);
  for (const auto& p : Parts<B>(again.get())) {
    EXPECT_EQ(Companies(p.get()), std::vector<LONG>{7});
    EXPECT_EQ(NrOfEM(p.get(), 7), 0);
  }

  SAFEARRAY* arg = split.get();
  ASSERT_EQ(o->MergeEMTables(&arg), S_OK);
  EXPECT_EQ(EM(o.get(), 7), before);
  for (const auto& p : parts) {
    EXPECT_EQ(NrOfEM(p.get(), 7), 0);
    EXPECT_EQ(Companies(p.get()), std::vector<LONG>{7});
  }
}

TYPED_TEST(DistributionCom, SplitShapes) {
  using B = TypeParam;
  struct Row {
    const char* what;
    int entries;       // EM entries of company 7; -1: no companies at all
    bool apOnly;       // company 7 has AP data only
    LONG parts;
    std::vector<LONG> counts;  // entries per new object; null elements when `entries` < 0
  };
  const Row rows[] = {
      {"more parts than entries", 2, false, 3, {2, 0, 0}},
      {"one part", 5, false, 1, {5}},
      {"AP-only company", 0, true, 2, {0, 0}},
      {"no companies", -1, false, 3, {}},
      {"zero parts", 4, false, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto o = New<B>();
    if (row.entries >= 0) FillEM(o.get(), 7, row.entries);
    if (row.apOnly) {
      ASSERT_EQ(o->InitAPCountTable(7, 1), S_OK);
      AddAP(o.get(), 7, L"a\x01", 1.0, 2.0);
    }
    unique_safearray a;
    ASSERT_EQ(o->SplitEMTable(row.parts, a.put()), S_OK);
    ASSERT_TRUE(a);
    auto parts = Parts<B>(a.get());
    ASSERT_EQ(parts.size(), static_cast<std::size_t>(row.parts));
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (row.entries < 0) {
        EXPECT_FALSE(parts[k]);
        continue;
      }
      EXPECT_EQ(Companies(parts[k].get()), std::vector<LONG>{7});
      EXPECT_EQ(NrOfEM(parts[k].get(), 7), row.counts[k]);
    }
    if (row.entries >= 0) {
      EXPECT_EQ(NrOfEM(o.get(), 7), row.parts == 0 ? row.entries : 0);
    }
    if (row.apOnly) {
      EXPECT_EQ(AP(o.get(), 7).keys.size(), 1u);
    }
  }

  // No array for a negative count; an absurd count fails before anything is created or moved.
  auto o = New<B>();
  FillEM(o.get(), 7, 3);
  SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(o->SplitEMTable(-1, &out), S_OK);
  EXPECT_EQ(out, nullptr);
  // Counts whose array would pass the runtime's 32-bit byte count, with the descriptor or
  // without it, on an object with entries and on an empty one (which creates no object).
  auto empty = New<B>();
  const LONG absurd[] = {LONG_MAX, static_cast<LONG>(0x100000000ull / sizeof(IUnknown*)),
                         static_cast<LONG>(0xFFFFFFFFull / sizeof(IUnknown*))};
  for (const LONG parts : absurd) {
    for (auto* target : {o.get(), empty.get()}) {
      out = reinterpret_cast<SAFEARRAY*>(1);
      EXPECT_EQ(target->SplitEMTable(parts, &out), E_OUTOFMEMORY) << parts;
      EXPECT_EQ(out, nullptr);
    }
  }
  EXPECT_EQ(NrOfEM(o.get(), 7), 3);
}

template <class B>
class Forwarder;

// A class object registered for this process only: it hands out objects of the real class
// (wrapped or not) and can be told to fail from the n-th creation on. It keeps a reference to
// every object it made, so a test can see that the split released its own.
template <class B>
class StagedFactory final : public IClassFactory {
 public:
  using I = typename B::I;
  StagedFactory() {
    EXPECT_EQ(::CoGetClassObject(B::Clsid(), CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                 real_.put_void()),
              S_OK);
    EXPECT_EQ(::CoRegisterClassObject(B::Clsid(), this, CLSCTX_INPROC_SERVER,
                                      REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
  }
  ~StagedFactory() { ::CoRevokeClassObject(cookie_); }

  int failFrom = INT_MAX;     // creations from this index on fail
  HRESULT failure = CO_E_SERVER_EXEC_FAILURE;
  int wrapFailingAddFrom = -1;  // >= 0: hand out Forwarders that fail from that AddRough call
  std::function<void()> onAdd;  // given to those Forwarders
  // Not empty: a pooling class object. Creation n hands out pool[n % size] instead of a new
  // object; a null entry there makes a new one.
  std::vector<com_ptr<I>> pool;
  std::vector<com_ptr<I>> made;     // the real objects
  std::vector<com_ptr<I>> handed;   // what the split received

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    *out = nullptr;
    if (static_cast<int>(made.size()) >= failFrom) return failure;
    if (!pool.empty()) {
      const com_ptr<I>& pooled = pool[handed.size() % pool.size()];
      if (pooled) {
        handed.push_back(pooled);
        return pooled->QueryInterface(iid, out);
      }
    }
    com_ptr<I> object;
    HRESULT hr = real_->CreateInstance(outer, B::Iid(), object.put_void());
    if (FAILED(hr)) return hr;
    made.push_back(object);
    com_ptr<I> handedOut = object;
    if (wrapFailingAddFrom >= 0) {
      auto* forwarder = new Forwarder<B>(object);
      forwarder->failAddFrom = wrapFailingAddFrom;
      forwarder->onAdd = onAdd;
      handedOut = com_ptr<I>::attach(forwarder);
    }
    handed.push_back(handedOut);
    return handedOut->QueryInterface(iid, out);
  }

 private:
  com_ptr<IClassFactory> real_;
  DWORD cookie_ = 0;
};

// An IDORIrado of another implementation: it forwards every member to a real object, so the
// split cannot write it directly and has to fill it through its interface. From the
// `failAddFrom`-th AddRoughEMData call on it fails, and from the `failRoughFrom`-th
// GetRoughEMData call. `onAdd` and `onRemove` run at the start of AddRoughEMData and
// RemoveAllEms: a host calling back into whoever is calling.
template <class B>
class Forwarder final : public B::I {
 public:
  using I = typename B::I;
  explicit Forwarder(com_ptr<I> inner) : inner_(std::move(inner)) {}
  static com_ptr<I> Over(com_ptr<I> inner, Forwarder** self) {
    *self = new Forwarder(std::move(inner));
    return com_ptr<I>::attach(*self);
  }
  int addCalls = 0;
  int failAddFrom = INT_MAX;
  int roughCalls = 0;
  int failRoughFrom = INT_MAX;
  std::function<void()> onAdd, onRemove;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == B::Iid()) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override { return inner_->GetTypeInfoCount(n); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override { return inner_->GetTypeInfo(i, l, t); }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID r, LPOLESTR* n, UINT c, LCID l, DISPID* d) override { return inner_->GetIDsOfNames(r, n, c, l, d); }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID d, REFIID r, LCID l, WORD f, DISPPARAMS* p, VARIANT* v, EXCEPINFO* e, UINT* a) override { return inner_->Invoke(d, r, l, f, p, v, e, a); }
  HRESULT STDMETHODCALLTYPE AddEMRequirement(LONG c, SAFEARRAY** i, LONG d, LONG f) override { return inner_->AddEMRequirement(c, i, d, f); }
  HRESULT STDMETHODCALLTYPE InitEMCountTable(LONG c, LONG n) override { return inner_->InitEMCountTable(c, n); }
  HRESULT STDMETHODCALLTYPE ReadEMRequirements(LONG c, SAFEARRAY** o, SAFEARRAY** d, SAFEARRAY** f) override { return inner_->ReadEMRequirements(c, o, d, f); }
  HRESULT STDMETHODCALLTYPE SplitEMTable(LONG n, SAFEARRAY** o) override { return inner_->SplitEMTable(n, o); }
  HRESULT STDMETHODCALLTYPE MergeEMTables(SAFEARRAY** a) override { return inner_->MergeEMTables(a); }
  HRESULT STDMETHODCALLTYPE GetNrOfEMItems(LONG c, LONG* n) override { return inner_->GetNrOfEMItems(c, n); }
  HRESULT STDMETHODCALLTYPE AddAPRequirement(LONG c, SAFEARRAY** i, double d, double f) override { return inner_->AddAPRequirement(c, i, d, f); }
  HRESULT STDMETHODCALLTYPE InitAPCountTable(LONG c, LONG n) override { return inner_->InitAPCountTable(c, n); }
  HRESULT STDMETHODCALLTYPE ReadAPRequirements(LONG c, SAFEARRAY** o, SAFEARRAY** d, SAFEARRAY** f) override { return inner_->ReadAPRequirements(c, o, d, f); }
  HRESULT STDMETHODCALLTYPE GetCompanies(SAFEARRAY** c) override { return inner_->GetCompanies(c); }
  HRESULT STDMETHODCALLTYPE MergeAPTables(SAFEARRAY** a) override { return inner_->MergeAPTables(a); }
  HRESULT STDMETHODCALLTYPE WriteAPDemand(LONG c, LONG h, BSTR p, BSTR n, SAFEARRAY** f, SAFEARRAY** a, SAFEARRAY** b, double* d) override { return inner_->WriteAPDemand(c, h, p, n, f, a, b, d); }
  HRESULT STDMETHODCALLTYPE WriteAPForecast(LONG c, LONG h, BSTR p, BSTR n, SAFEARRAY** f, SAFEARRAY** a, SAFEARRAY** b, double* d) override { return inner_->WriteAPForecast(c, h, p, n, f, a, b, d); }
  HRESULT STDMETHODCALLTYPE RemoveAllEms(LONG c) override {
    if (onRemove) onRemove();
    return inner_->RemoveAllEms(c);
  }
  HRESULT STDMETHODCALLTYPE RemoveAllAps(LONG c) override { return inner_->RemoveAllAps(c); }
  HRESULT STDMETHODCALLTYPE GetRoughEMData(LONG c, SAFEARRAY** k, SAFEARRAY** d, SAFEARRAY** f) override {
    if (roughCalls++ >= failRoughFrom) return E_ACCESSDENIED;
    return inner_->GetRoughEMData(c, k, d, f);
  }
  HRESULT STDMETHODCALLTYPE AddRoughEMData(LONG c, BSTR k, LONG d, LONG f) override {
    if (onAdd) onAdd();
    if (addCalls++ >= failAddFrom) return E_ACCESSDENIED;
    return inner_->AddRoughEMData(c, k, d, f);
  }
  HRESULT STDMETHODCALLTYPE GetRoughAPData(LONG c, SAFEARRAY** k, SAFEARRAY** d, SAFEARRAY** f) override { return inner_->GetRoughAPData(c, k, d, f); }
  HRESULT STDMETHODCALLTYPE AddRoughAPData(LONG c, BSTR k, double d, double f) override { return inner_->AddRoughAPData(c, k, d, f); }
  HRESULT STDMETHODCALLTYPE get_nrOfAPSubStrings(LONG* v) override { return inner_->get_nrOfAPSubStrings(v); }
  HRESULT STDMETHODCALLTYPE get_nrOfEMSubStrings(LONG* v) override { return inner_->get_nrOfEMSubStrings(v); }
  // The one member that differs between the builds.
  HRESULT STDMETHODCALLTYPE GetNrOfAPItems(LONG c, LONG* n) { return inner_->GetNrOfAPItems(c, n); }
  HRESULT STDMETHODCALLTYPE GetNrOfAPDemandItems(LONG c, LONG* n) { return inner_->GetNrOfAPDemandItems(c, n); }
  HRESULT STDMETHODCALLTYPE GetNrOfAPForecastItems(LONG c, LONG* n) { return inner_->GetNrOfAPForecastItems(c, n); }

 private:
  com_ptr<I> inner_;
  ULONG refs_ = 1;
};

TYPED_TEST(DistributionCom, FailedCreationMovesNothingAndReleasesWhatWasCreated) {
  using B = TypeParam;
  auto o = New<B>();
  FillEM(o.get(), 7, 6);
  const Rough<LONG> before = EM(o.get(), 7);
  {
    StagedFactory<B> factory;
    factory.failFrom = 2;
    SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(o->SplitEMTable(3, &out), CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(factory.made.size(), 2u);
    factory.handed.clear();
    for (auto& made : factory.made) {
      EXPECT_EQ(Companies(made.get()), std::vector<LONG>{});  // nothing written into them
      EXPECT_EQ(made.release()->Release(), 0u);             // the split kept no reference
    }
  }
  EXPECT_EQ(EM(o.get(), 7), before);
  unique_safearray a;  // the class is reachable again
  EXPECT_EQ(o->SplitEMTable(3, a.put()), S_OK);
}

// A class object that pools, or hands back the splitting object, would make one part overwrite
// another, or give the splitting object its own entries before emptying it. The split refuses
// before anything moves.
TYPED_TEST(DistributionCom, SplitRefusesObjectsThatAreNotNew) {
  using B = TypeParam;
  auto o = New<B>();
  auto other = New<B>();
  FillEM(o.get(), 7, 6);
  FillEM(other.get(), 9, 2);
  const Rough<LONG> before = EM(o.get(), 7), otherBefore = EM(other.get(), 9);
  struct Case {
    const char* what;
    LONG parts;
    std::vector<com_ptr<typename B::I>> pool;
  };
  const Case cases[] = {
      {"one other object for every part", 2, {other}},
      {"the splitting object for every part", 2, {o}},
      {"the splitting object as the only part", 1, {o}},
      {"a new object, then one other object twice", 3, {nullptr, other, other}},
      {"a new object, then the splitting object", 2, {nullptr, o}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StagedFactory<B> factory;
    factory.pool = c.pool;
    SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(o->SplitEMTable(c.parts, &out), E_UNEXPECTED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(EM(o.get(), 7), before);
    EXPECT_EQ(EM(other.get(), 9), otherBefore);
    EXPECT_EQ(Companies(other.get()), std::vector<LONG>{9});
    for (auto& made : factory.made) EXPECT_EQ(Companies(made.get()), std::vector<LONG>{});
  }
  // Distinct objects, one of them an existing one: each part goes to its own object.
  StagedFactory<B> factory;
  factory.pool = {nullptr, other};
  unique_safearray a;
  ASSERT_EQ(o->SplitEMTable(2, a.put()), S_OK);
  EXPECT_EQ(NrOfEM(o.get(), 7), 0);
  EXPECT_EQ(NrOfEM(other.get(), 7), 3);
  EXPECT_EQ(NrOfEM(factory.made.at(0).get(), 7), 3);
}

TYPED_TEST(DistributionCom, SplitFillsOtherImplementationsThroughTheirInterface) {
  using B = TypeParam;
  auto o = New<B>();
  FillEM(o.get(), 7, 5, 3);
  ASSERT_EQ(o->InitEMCountTable(8, 3), S_OK);
  const Rough<LONG> before = EM(o.get(), 7);
  {
    // One object refuses its third entry: the split fails with that status and moves nothing.
    StagedFactory<B> factory;
    factory.wrapFailingAddFrom = 2;
    SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(o->SplitEMTable(2, &out), E_ACCESSDENIED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(EM(o.get(), 7), before);
  }
  StagedFactory<B> factory;
  factory.wrapFailingAddFrom = INT_MAX;
  unique_safearray a;
  ASSERT_EQ(o->SplitEMTable(2, a.put()), S_OK);
  ASSERT_EQ(factory.made.size(), 2u);
  const std::size_t sizes[] = {3, 2};
  for (std::size_t k = 0; k < 2; ++k) {
    auto* inner = factory.made[k].get();
    EXPECT_EQ(Companies(inner), (std::vector<LONG>{7, 8}));
    EXPECT_EQ(EMSubStrings(inner), 3);
    const Rough<LONG> got = EM(inner, 7);
    ASSERT_EQ(got.keys.size(), sizes[k]);
    EXPECT_EQ(got.keys.front(), before.keys[k == 0 ? 0 : 3]);
  }
  EXPECT_EQ(NrOfEM(o.get(), 7), 0);
}

TYPED_TEST(DistributionCom, MergeSumsSkipsEmptyTablesAndCopiesTheFirstCount) {
  using B = TypeParam;
  auto a = New<B>();
  auto b = New<B>();
  auto c = New<B>();
  FillEM(a.get(), 7, 0, 5);  // first element: EM sub-string count 5
  AddEM(a.get(), 7, L"x\x01", 1, 2);
  ASSERT_EQ(a->InitEMCountTable(8, 5), S_OK);  // a company with an empty EM table
  FillEM(b.get(), 7, 0, 3);
  AddEM(b.get(), 7, L"x\x01", 10, 20);
  AddEM(b.get(), 7, L"y\x01", 3, 4);
  FillEM(c.get(), 9, 1, 2);  // c: its own company and count 2

  unique_safearray arr = ArrayOf({a.get(), nullptr, b.get()});
  SAFEARRAY* arg = arr.get();
  ASSERT_EQ(c->MergeEMTables(&arg), S_OK);
  EXPECT_EQ(EMSubStrings(c.get()), 5);
  EXPECT_EQ(Companies(c.get()), (std::vector<LONG>{9, 7}));  // 8 had nothing to move
  EXPECT_EQ(EM(c.get(), 7), (Rough<LONG>{{L"x\x01", L"y\x01"}, {11, 3}, {22, 4}}));
  EXPECT_EQ(NrOfEM(a.get(), 7), 0);
  EXPECT_EQ(NrOfEM(b.get(), 7), 0);
  EXPECT_EQ(Companies(a.get()), (std::vector<LONG>{7, 8}));

  // The merging object itself and an object met twice: c keeps its entries, a counts once.
  AddEM(a.get(), 7, L"x\x01", 100, 200);
  const Rough<LONG> own9 = EM(c.get(), 9);
  unique_safearray twice = ArrayOf({c.get(), a.get(), a.get()});
  arg = twice.get();
  ASSERT_EQ(c->MergeEMTables(&arg), S_OK);
  EXPECT_EQ(EM(c.get(), 9), own9);
  EXPECT_EQ(EM(c.get(), 7), (Rough<LONG>{{L"x\x01", L"y\x01"}, {111, 3}, {222, 4}}));

  // Null first element: the count comes from the first object; all null or no elements:
  // nothing changes, not even the count.
  ASSERT_EQ(b->InitEMCountTable(10, 4), S_OK);
  unique_safearray nullFirst = ArrayOf({nullptr, b.get()});
  arg = nullFirst.get();
  ASSERT_EQ(c->MergeEMTables(&arg), S_OK);
  EXPECT_EQ(EMSubStrings(c.get()), 4);
  for (const auto& elements : {std::vector<IUnknown*>{nullptr, nullptr}, std::vector<IUnknown*>{}}) {
    unique_safearray empty = ArrayOf(elements);
    arg = empty.get();
    ASSERT_EQ(c->MergeEMTables(&arg), S_OK);
    EXPECT_EQ(EMSubStrings(c.get()), 4);
  }
}

TYPED_TEST(DistributionCom, MergeAPMovesEntriesButNotCounters) {
  using B = TypeParam;
  auto a = New<B>();
  auto c = New<B>();
  BstrOwner k0(L"A"), k1(L"B");
  for (BSTR s : {k0.s, k1.s}) {
    unique_safearray subs;
    subs.reset(::SafeArrayCreateVector(VT_BSTR, 0, 1));
    LONG i = 0;
    ASSERT_EQ(::SafeArrayPutElement(subs.get(), &i, s), S_OK);
    SAFEARRAY* p = subs.get();
    ASSERT_EQ(a->AddAPRequirement(7, &p, 1.5, 0.0), S_OK);
  }
  unique_safearray arr = ArrayOf({a.get()}, VT_DISPATCH);
  SAFEARRAY* arg = arr.get();
  ASSERT_EQ(c->MergeAPTables(&arg), S_OK);
  EXPECT_EQ(AP(c.get(), 7), (Rough<double>{{L"A\x01", L"B\x01"}, {1.5, 1.5}, {0.0, 0.0}}));
  EXPECT_TRUE(AP(a.get(), 7).keys.empty());
  LONG n = -1;
  if constexpr (B::kBuild == 15) {
    EXPECT_EQ((a->GetNrOfAPDemandItems(7, &n), n), 2);
    EXPECT_EQ((c->GetNrOfAPDemandItems(7, &n), n), 0);
    EXPECT_EQ((c->GetNrOfAPForecastItems(7, &n), n), 0);
  } else {
    EXPECT_EQ((a->GetNrOfAPItems(7, &n), n), 0);  // table size: follows the move
    EXPECT_EQ((c->GetNrOfAPItems(7, &n), n), 2);
  }

  // The merging object itself and an object met twice lose nothing and count once.
  AddAP(a.get(), 7, L"A\x01", 2.0, 1.0);
  unique_safearray twice = ArrayOf({a.get(), c.get(), a.get()}, VT_VARIANT);
  arg = twice.get();
  ASSERT_EQ(c->MergeAPTables(&arg), S_OK);
  EXPECT_EQ(AP(c.get(), 7), (Rough<double>{{L"A\x01", L"B\x01"}, {3.5, 1.5}, {1.0, 0.0}}));
  EXPECT_TRUE(AP(a.get(), 7).keys.empty());
}

TYPED_TEST(DistributionCom, MergeArrayFormsAndForeignElements) {
  using B = TypeParam;
  auto a = New<B>();
  auto c = New<B>();
  FillEM(a.get(), 7, 3, 3);
  FillEM(c.get(), 9, 0, 2);
  com_ptr<IUnknown> vex, other;
  ASSERT_EQ(::CoCreateInstance(B::VexClsid(), nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               vex.put_void()),
            S_OK);
  ASSERT_EQ(::CoCreateInstance(B::OtherBuildClsid(), nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               other.put_void()),
            S_OK);

  // Anything that is not an object of this build fails the merge before a valid element moves.
  for (IUnknown* foreign : {vex.get(), other.get()}) {
    for (VARTYPE vt : {VT_UNKNOWN, VT_VARIANT}) {
      unique_safearray arr = ArrayOf({a.get(), foreign}, vt);
      SAFEARRAY* arg = arr.get();
      EXPECT_EQ(c->MergeEMTables(&arg), E_INVALIDARG);
      EXPECT_EQ(NrOfEM(a.get(), 7), 3);
      EXPECT_EQ(EMSubStrings(c.get()), 2);
    }
  }
  // Arrays that cannot hold object references, and variants that hold something else.
  unique_safearray longs;
  longs.reset(::SafeArrayCreateVector(VT_I4, 0, 1));
  SAFEARRAY* arg = longs.get();
  EXPECT_EQ(c->MergeEMTables(&arg), DISP_E_TYPEMISMATCH);
  unique_safearray variants = ArrayOf({a.get(), nullptr}, VT_VARIANT);
  LONG i = 1;
  VARIANT number;
  V_VT(&number) = VT_I4;
  V_I4(&number) = 5;
  ASSERT_EQ(::SafeArrayPutElement(variants.get(), &i, &number), S_OK);
  arg = variants.get();
  EXPECT_EQ(c->MergeEMTables(&arg), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(NrOfEM(a.get(), 7), 3);

  // Accepted: variants holding references (by value or by reference) and empty ones.
  unique_safearray forms;
  forms.reset(::SafeArrayCreateVector(VT_VARIANT, 0, 3));
  IUnknown* byRef = a.get();
  VARIANT v[3];
  V_VT(&v[0]) = VT_EMPTY;
  V_VT(&v[1]) = VT_UNKNOWN | VT_BYREF;
  V_UNKNOWNREF(&v[1]) = &byRef;
  V_VT(&v[2]) = VT_NULL;
  for (LONG j = 0; j < 3; ++j) ASSERT_EQ(::SafeArrayPutElement(forms.get(), &j, &v[j]), S_OK);
  arg = forms.get();
  ASSERT_EQ(c->MergeEMTables(&arg), S_OK);
  EXPECT_EQ(NrOfEM(c.get(), 7), 3);
  EXPECT_EQ(NrOfEM(a.get(), 7), 0);
  EXPECT_EQ(EMSubStrings(c.get()), 3);
}

TYPED_TEST(DistributionCom, MergeElementFailingAtItsSecondCompanyMovesNothing) {
  using B = TypeParam;
  auto real = New<B>();
  FillEM(real.get(), 7, 2, 3);
  FillEM(real.get(), 8, 3, 3);
  Forwarder<B>* forwarder = nullptr;
  const auto element = Forwarder<B>::Over(real, &forwarder);
  forwarder->failRoughFrom = 1;
  auto c = New<B>();
  FillEM(c.get(), 9, 1, 2);
  const Rough<LONG> own = EM(c.get(), 9);

  unique_safearray arr = ArrayOf({element.get()});
  SAFEARRAY* arg = arr.get();
  EXPECT_EQ(c->MergeEMTables(&arg), E_ACCESSDENIED);
  EXPECT_EQ(NrOfEM(real.get(), 7), 2);
  EXPECT_EQ(NrOfEM(real.get(), 8), 3);
  EXPECT_EQ(Companies(c.get()), std::vector<LONG>{9});
  EXPECT_EQ(EM(c.get(), 9), own);
  EXPECT_EQ(EMSubStrings(c.get()), 2);
}

// A host that calls back into the object while it merges or splits (from an element's
// RemoveAllEms, from a new object's AddRoughEMData) is refused with E_ILLEGAL_METHOD_CALL, early
// and late bound, and the operation's result is exactly what it would be without the callback.
TYPED_TEST(DistributionCom, CallsIntoAnObjectWhileItMergesOrSplitsAreRefused) {
  using B = TypeParam;
  constexpr HRESULT kIllegalMethodCall = static_cast<HRESULT>(0x8000000EL);
  auto c = New<B>();
  std::vector<HRESULT> seen;
  const auto callBack = [&] {
    BstrOwner key(L"cb\x01");
    seen.push_back(c->AddRoughEMData(7, key.s, 5, 6));
    seen.push_back(c->RemoveAllEms(7));
    LONG n = -1;
    seen.push_back(c->GetNrOfEMItems(7, &n));
    com_ptr<IDispatch> d;
    ASSERT_EQ(c->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
    VARIANT company;
    V_VT(&company) = VT_I4;
    V_I4(&company) = 7;
    DISPPARAMS params = {&company, nullptr, 1, 0};
    seen.push_back(d->Invoke(6, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                             nullptr, nullptr, nullptr));  // GetNrOfEMItems by id
  };

  // Merge: the element calls back while it is being emptied.
  FillEM(c.get(), 7, 0, 2);
  AddEM(c.get(), 7, L"own\x01", 1, 1);
  auto real = New<B>();
  FillEM(real.get(), 7, 0, 2);
  AddEM(real.get(), 7, L"x\x01", 2, 2);
  Forwarder<B>* forwarder = nullptr;
  const auto element = Forwarder<B>::Over(real, &forwarder);
  forwarder->onRemove = callBack;
  unique_safearray arr = ArrayOf({element.get()});
  SAFEARRAY* arg = arr.get();
  ASSERT_EQ(c->MergeEMTables(&arg), S_OK);
  EXPECT_EQ(seen, std::vector<HRESULT>(4, kIllegalMethodCall));
  EXPECT_EQ(EM(c.get(), 7), (Rough<LONG>{{L"own\x01", L"x\x01"}, {1, 2}, {1, 2}}));
  EXPECT_EQ(NrOfEM(real.get(), 7), 0);

  // Split: a new object of another implementation calls back while it is being filled.
  seen.clear();
  const Rough<LONG> before = EM(c.get(), 7);
  StagedFactory<B> factory;
  factory.wrapFailingAddFrom = INT_MAX;
  factory.onAdd = callBack;
  unique_safearray parts;
  ASSERT_EQ(c->SplitEMTable(1, parts.put()), S_OK);
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen, std::vector<HRESULT>(seen.size(), kIllegalMethodCall));
  EXPECT_EQ(NrOfEM(c.get(), 7), 0);
  ASSERT_EQ(factory.made.size(), 1u);
  EXPECT_EQ(EM(factory.made[0].get(), 7), before);

  // Afterwards the object takes calls again.
  AddEM(c.get(), 7, L"after\x01", 1, 1);
  EXPECT_EQ(NrOfEM(c.get(), 7), 1);
}

// A host that drops its last reference to the object from inside the object's own merge or
// split (an element's RemoveAllEms, a new object's AddRoughEMData): the call holds a reference
// of its own, so the object outlives it, finishes the work and goes only afterwards.
TYPED_TEST(DistributionCom, ObjectReleasedByTheHostInsideItsOwnCallOutlivesTheCall) {
  using B = TypeParam;
  for (const bool merge : {true, false}) {
    SCOPED_TRACE(merge ? "merge" : "split");
    auto held = New<B>();
    FillEM(held.get(), 7, 3);
    typename B::I* c = held.release();  // the host's only reference
    std::vector<ULONG> left;            // what the host's release left
    const auto dropHost = [&] {
      if (c != nullptr) left.push_back(std::exchange(c, nullptr)->Release());
    };
    if (merge) {
      auto real = New<B>();
      FillEM(real.get(), 7, 2);
      Forwarder<B>* forwarder = nullptr;
      const auto element = Forwarder<B>::Over(real, &forwarder);
      forwarder->onRemove = dropHost;
      unique_safearray arr = ArrayOf({element.get()});
      SAFEARRAY* arg = arr.get();
      typename B::I* target = c;
      EXPECT_EQ(target->MergeEMTables(&arg), S_OK);
      EXPECT_EQ(NrOfEM(real.get(), 7), 0);  // the entries moved before the object went
    } else {
      StagedFactory<B> factory;
      factory.wrapFailingAddFrom = INT_MAX;
      factory.onAdd = dropHost;
      unique_safearray parts;
      typename B::I* target = c;
      EXPECT_EQ(target->SplitEMTable(1, parts.put()), S_OK);
      ASSERT_EQ(factory.made.size(), 1u);
      EXPECT_EQ(NrOfEM(factory.made[0].get(), 7), 3);
    }
    EXPECT_EQ(left, std::vector<ULONG>{1u});  // the call's own reference
  }
}

// Late binding: the three members by name, with the arrays a script or typed caller passes.
TYPED_TEST(DistributionCom, ByNameThroughIDispatch) {
  using B = TypeParam;
  auto o = New<B>();
  FillEM(o.get(), 7, 5);
  const Rough<LONG> before = EM(o.get(), 7);
  com_ptr<IDispatch> d;
  ASSERT_EQ(o->QueryInterface(IID_IDispatch, d.put_void()), S_OK);
  const auto id = [&](const wchar_t* name) {
    DISPID dispid = DISPID_UNKNOWN;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &dispid), S_OK) << name;
    return dispid;
  };
  const auto call = [&](DISPID dispid, VARIANT* arg, VARIANT* result) {
    DISPPARAMS params = {arg, nullptr, 1, 0};
    return d->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                     nullptr, nullptr);
  };
  EXPECT_EQ(id(L"SplitEMTable"), 4);
  EXPECT_EQ(id(L"MergeEMTables"), 5);
  EXPECT_EQ(id(L"MergeAPTables"), 13);

  VARIANT count;
  V_VT(&count) = VT_I4;
  V_I4(&count) = 2;
  VARIANT result;
  ::VariantInit(&result);
  ASSERT_EQ(call(4, &count, &result), S_OK);
  ASSERT_EQ(V_VT(&result), VT_ARRAY | VT_UNKNOWN);
  unique_safearray parts;
  parts.reset(V_ARRAY(&result));
  EXPECT_EQ(Parts<B>(parts.get()).size(), 2u);
  EXPECT_EQ(NrOfEM(o.get(), 7), 0);

  // The split's own array back by value, then by name as a VARIANT array by reference.
  VARIANT arg;
  V_VT(&arg) = VT_ARRAY | VT_UNKNOWN;
  V_ARRAY(&arg) = parts.get();
  ASSERT_EQ(call(5, &arg, nullptr), S_OK);
  EXPECT_EQ(EM(o.get(), 7), before);

  unique_safearray again;
  ASSERT_EQ(o->SplitEMTable(3, again.put()), S_OK);
  std::vector<IUnknown*> objects;
  for (IUnknown* e : SafeArrayAccess<IUnknown*>(again.get(), 1).elements()) objects.push_back(e);
  unique_safearray variants = ArrayOf(objects, VT_VARIANT);
  SAFEARRAY* held = variants.get();
  V_VT(&arg) = VT_ARRAY | VT_VARIANT | VT_BYREF;
  V_ARRAYREF(&arg) = &held;
  ASSERT_EQ(call(5, &arg, nullptr), S_OK);
  EXPECT_EQ(EM(o.get(), 7), before);

  // MergeAPTables by name moves AP entries.
  auto source = New<B>();
  AddAP(source.get(), 3, L"k\x01", 2.0, 4.0);
  unique_safearray one = ArrayOf({source.get()}, VT_VARIANT);
  V_VT(&arg) = VT_ARRAY | VT_VARIANT;
  V_ARRAY(&arg) = one.get();
  ASSERT_EQ(call(13, &arg, nullptr), S_OK);
  EXPECT_EQ(AP(o.get(), 3), (Rough<double>{{L"k\x01"}, {2.0}, {4.0}}));
}

}  // namespace
