// One client surface over a DORIrado or VexFunctions object, served either early-bound (the
// vtable of either build's generated interface) or late-bound (IDispatch by name, passing
// arguments the way scripting hosts do: arrays as VARIANT arrays... or typed arrays, outputs
// as by-reference VARIANTs). Behaviour tables run through both bindings and both builds.
// Results come back normalised (ArrayData), so a case reads the same for every binding.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvale14_idl.h"
#include "Quorvale15_idl.h"
#include "com/com_ptr.h"
#include "com/safearray.h"
#include "com/variant.h"
#include "support/com_test.h"
#include "support/servers.h"

namespace quorvale::test {

using com::com_ptr;
using com::unique_safearray;
using com::unique_variant;

// An array read back element by element in storage order, with its shape.
struct ArrayData {
  // Left as VT_EMPTY when ReadArray is given a null array; otherwise filled from the array's own
  // recorded type.
  VARTYPE elementVt = VT_EMPTY;
  // One entry per dimension as reported by com::DimensionSize, e.g. {0, 50000} for a 0 x 50000
  // array.
  std::vector<ULONG> counts;  // per dimension, dimension 1 first
  std::vector<LONG> lowerBounds;
  // Holds only elements that converted to VT_BSTR, so it can be shorter than the element count;
  // lengths come from SysStringLen, so embedded U+0000 and U+0001 characters are kept.
  std::vector<std::wstring> text;  // every element as a string (null BSTR: empty)
  // String elements are never converted, so a BSTR "42" appears only in text, while a VT_I4
  // element of 42 appears in both text and number.
  std::vector<double> number;      // every numeric element as a double
};

// Reads the shape first, then walks the data as a flat run of elements, wrapping each in a
// borrowed VARIANT and converting it to a string and a double. A null array gives an ArrayData
// with no dimensions and no elements.
inline ArrayData ReadArray(SAFEARRAY* psa) {
  ArrayData out;
  if (psa == nullptr) return out;
  ::SafeArrayGetVartype(psa, &out.elementVt);
  const UINT dims = ::SafeArrayGetDim(psa);
  // SafeArrayGetLBound numbers dimensions from 1, hence the 1-based loop.
  for (UINT d = 1; d <= dims; ++d) {
    LONG lower = 0;
    ::SafeArrayGetLBound(psa, d, &lower);
    out.lowerBounds.push_back(lower);
    out.counts.push_back(com::DimensionSize(psa, d));
  }
  // When no count can be derived, no element is read, but the shape gathered above is still
  // returned.
  const std::size_t n = com::DescribedElementCount(psa).value_or(0);
  void* data = nullptr;
  // If the data cannot be locked, the result carries the shape only, with text and number empty.
  if (FAILED(::SafeArrayAccessData(psa, &data))) return out;
  const ULONG size = ::SafeArrayGetElemsize(psa);
  for (std::size_t i = 0; i < n; ++i) {
    VARIANT v;
    ::VariantInit(&v);
    // Elements are addressed by the descriptor's element size, so they are visited in storage
    // order rather than by index.
    void* element = static_cast<char*>(data) + i * size;
    if (out.elementVt == VT_VARIANT) {
      // Bitwise copy: v borrows whatever the array element holds and is never cleared, so the
      // array keeps ownership.
      v = *static_cast<VARIANT*>(element);
    } else {
      // For typed arrays the raw element bytes are copied into the start of the value union,
      // giving a variant of the element type; a BSTR element becomes a VT_BSTR variant that
      // borrows the array's string.
      V_VT(&v) = out.elementVt;
      std::memcpy(&V_I8(&v), element, size);
    }
    // Owned results, so each converted string or double is freed at the end of the iteration.
    unique_variant s, d;
    // A null BSTR element still converts and is recorded as the empty string, which is how a null
    // array element reads back as "".
    if (SUCCEEDED(::VariantChangeType(s.put(), &v, 0, VT_BSTR)))
      out.text.emplace_back(V_BSTR(s.get()) ? V_BSTR(s.get()) : L"",
                            V_BSTR(s.get()) ? SysStringLen(V_BSTR(s.get())) : 0);
    // Skipping VT_BSTR keeps numeric-looking keys out of number.
    if (V_VT(&v) != VT_BSTR && SUCCEEDED(::VariantChangeType(d.put(), &v, 0, VT_R8)))
      out.number.push_back(V_R8(d.get()));
  }
  ::SafeArrayUnaccessData(psa);
  return out;
}

// A company's table as a read-out gives it.
struct TableData {
  // The three arrays a read-out fills: keys, demand and forecast, in parameter order.
  ArrayData keys, demand, forecast;
};

// What an export returns: three arrays in output order and the method's result value.
struct ExportData {
  ArrayData names, firstKeys, lastKeys;
  double done = 0;
};

enum class Binding { Early, Late };

inline const char* BindingName(Binding b) { return b == Binding::Early ? "Early" : "Late"; }

using Strings = std::vector<std::wstring>;

// The binding-neutral surface the behaviour tables call; each method passes back the HRESULT of
// the underlying call, so both bindings can be compared.
class DORIradoClient {
 public:
  virtual ~DORIradoClient() = default;
  virtual HRESULT AddEM(LONG company, const Strings& keys, LONG demand, LONG forecast) = 0;
  virtual HRESULT AddAP(LONG company, const Strings& keys, double demand, double forecast) = 0;
  virtual HRESULT InitEM(LONG company, LONG subStrings) = 0;
  virtual HRESULT InitAP(LONG company, LONG subStrings) = 0;
  virtual HRESULT AddRoughEM(LONG company, const std::wstring& key, LONG d, LONG f) = 0;
  virtual HRESULT AddRoughAP(LONG company, const std::wstring& key, double d, double f) = 0;
  // `name`: GetNrOfEMItems, GetNrOfAPItems, GetNrOfAPDemandItems, GetNrOfAPForecastItems.
  virtual HRESULT Count(const wchar_t* name, LONG company, LONG& out) = 0;
  // `em` selects the EM property, otherwise the AP one.
  virtual HRESULT SubStrings(bool em, LONG& out) = 0;
  virtual HRESULT Companies(ArrayData& out) = 0;
  virtual HRESULT RemoveAll(bool em, LONG company) = 0;
  // Read (whole = false) or GetRough (whole = true); `touched` tells whether any output
  // location was written.
  virtual HRESULT Read(bool em, bool whole, LONG company, TableData& out, bool& touched) = 0;
  // `demand` selects WriteAPDemand, otherwise WriteAPForecast; `touched` reports whether any
  // output, the result included, was written.
  virtual HRESULT Write(bool demand, LONG company, LONG howMany, const std::wstring& path,
                        const std::wstring& name, ExportData& out, bool& touched) = 0;
};

class VexClient {
 public:
  virtual ~VexClient() = default;
  virtual HRESULT CRC(const std::wstring* text, LONG& out) = 0;  // null text: null BSTR
};

// ---- Late binding. ---------------------------------------------------------------------

class LateCaller {
 public:
  // Holds the object's IDispatch; names are resolved on every call.
  explicit LateCaller(com_ptr<IDispatch> d) : d_(std::move(d)) {}

  // Arguments in declaration order (reversed into rgvarg here).
  HRESULT Call(const wchar_t* name, std::vector<VARIANT> args, VARIANT* result = nullptr,
               WORD flags = DISPATCH_METHOD) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    // A name the object does not know fails here, and that HRESULT is returned without invoking
    // anything.
    HRESULT hr = d_->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    return CallId(id, std::move(args), result, flags);
  }
  HRESULT CallId(DISPID id, std::vector<VARIANT> args, VARIANT* result = nullptr,
                 WORD flags = DISPATCH_METHOD, UINT* argErr = nullptr) {
    // Invoke expects rgvarg in reverse, so {company, k, d, f} becomes rgvarg[0] = f through
    // rgvarg[3] = company. The VARIANTs are only copied, never cleared, which is why the helpers
    // below borrow their contents.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    // No named arguments; all arguments are positional.
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // No EXCEPINFO is requested, so any exception detail the server raises is dropped and only the
    // HRESULT remains.
    return d_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, argErr);
  }
  IDispatch* get() const { return d_.get(); }

 private:
  com_ptr<IDispatch> d_;
};

// Value holders for the by-value arguments; they own nothing, so nothing needs clearing.
inline VARIANT VI4(LONG v) { VARIANT r; V_VT(&r) = VT_I4; V_I4(&r) = v; return r; }
inline VARIANT VR8(double v) { VARIANT r; V_VT(&r) = VT_R8; V_R8(&r) = v; return r; }
// A by-reference VARIANT pointing at the caller's VARIANT, through which the server writes an
// [out] value; the target must outlive the call.
inline VARIANT VRef(VARIANT* target) {
  VARIANT r; V_VT(&r) = VT_BYREF | VT_VARIANT; V_VARIANTREF(&r) = target; return r;
}
// Borrowed BSTR / array (the caller keeps owning them).
inline VARIANT VStr(BSTR s) { VARIANT r; V_VT(&r) = VT_BSTR; V_BSTR(&r) = s; return r; }
// The element type is combined with VT_ARRAY, e.g. VT_ARRAY | VT_VARIANT for an array built by
// VariantStringArray.
inline VARIANT VArr(SAFEARRAY* a, VARTYPE element) {
  VARIANT r; V_VT(&r) = static_cast<VARTYPE>(VT_ARRAY | element); V_ARRAY(&r) = a; return r;
}

// A VARIANT array of strings, as a script's Array(...) builds it.
inline unique_safearray VariantStringArray(const Strings& items) {
  unique_safearray a = com::MakeSafeArray<VARIANT>({items.size()});
  com::SafeArrayAccess<VARIANT> access(a.get(), 1);
  for (std::size_t i = 0; i < items.size(); ++i) {
    V_VT(&access.elements()[i]) = VT_BSTR;
    // SysAllocStringLen with the explicit size keeps any embedded U+0000 in the element.
    V_BSTR(&access.elements()[i]) = SysAllocStringLen(items[i].data(), items[i].size());
  }
  return a;
}

inline TestBstr Bstr(const std::wstring& s) { return MakeBstr(s); }

// Drives the object by member name through LateCaller, passing keys as VARIANT arrays and outputs
// as by-reference VARIANTs, as a script would.
class LateDORIrado final : public DORIradoClient {
 public:
  explicit LateDORIrado(com_ptr<IDispatch> d) : c_(std::move(d)) {}
  HRESULT AddEM(LONG company, const Strings& keys, LONG d, LONG f) override {
    // The array lives until the end of the method, so it outlives the Invoke that borrows it.
    unique_safearray a = VariantStringArray(keys);
    return c_.Call(L"AddEMRequirement", {VI4(company), VArr(a.get(), VT_VARIANT), VI4(d), VI4(f)});
  }
  HRESULT AddAP(LONG company, const Strings& keys, double d, double f) override {
    unique_safearray a = VariantStringArray(keys);
    return c_.Call(L"AddAPRequirement", {VI4(company), VArr(a.get(), VT_VARIANT), VR8(d), VR8(f)});
  }
  HRESULT InitEM(LONG company, LONG n) override {
    return c_.Call(L"InitEMCountTable", {VI4(company), VI4(n)});
  }
  HRESULT InitAP(LONG company, LONG n) override {
    return c_.Call(L"InitAPCountTable", {VI4(company), VI4(n)});
  }
  HRESULT AddRoughEM(LONG company, const std::wstring& key, LONG d, LONG f) override {
    TestBstr k = Bstr(key);
    return c_.Call(L"AddRoughEMData", {VI4(company), VStr(k.get()), VI4(d), VI4(f)});
  }
  HRESULT AddRoughAP(LONG company, const std::wstring& key, double d, double f) override {
    TestBstr k = Bstr(key);
    return c_.Call(L"AddRoughAPData", {VI4(company), VStr(k.get()), VR8(d), VR8(f)});
  }
  HRESULT Count(const wchar_t* name, LONG company, LONG& out) override {
    unique_variant r;
    const HRESULT hr = c_.Call(name, {VI4(company)}, r.get());
    if (SUCCEEDED(hr)) {
      // The return value must arrive as VT_I4; a mismatch is recorded but the value is still read.
      EXPECT_EQ(r.vt(), VT_I4);
      out = V_I4(r.get());
    }
    return hr;
  }
  HRESULT SubStrings(bool em, LONG& out) override {
    unique_variant r;
    // Properties need DISPATCH_PROPERTYGET with no arguments.
    const HRESULT hr = c_.Call(em ? L"nrOfEMSubStrings" : L"nrOfAPSubStrings", {}, r.get(),
                               DISPATCH_PROPERTYGET);
    if (SUCCEEDED(hr)) out = V_I4(r.get());
    return hr;
  }
  HRESULT Companies(ArrayData& out) override {
    unique_variant r;
    const HRESULT hr = c_.Call(L"GetCompanies", {}, r.get());
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(r.vt(), VT_ARRAY | VT_I4);  // [retval] keeps its declared type
      out = ReadArray(V_ARRAY(r.get()));
    }
    return hr;
  }
  HRESULT RemoveAll(bool em, LONG company) override {
    return c_.Call(em ? L"RemoveAllEms" : L"RemoveAllAps", {VI4(company)});
  }
  HRESULT Read(bool em, bool whole, LONG company, TableData& out, bool& touched) override {
    const wchar_t* name = whole ? (em ? L"GetRoughEMData" : L"GetRoughAPData")
                                : (em ? L"ReadEMRequirements" : L"ReadAPRequirements");
    // The outputs start as VT_EMPTY, so any change in type shows that the server wrote to them,
    // whether the call succeeded or not.
    unique_variant k, d, f;
    const HRESULT hr = c_.Call(name, {VI4(company), VRef(k.get()), VRef(d.get()), VRef(f.get())});
    touched = k.vt() != VT_EMPTY || d.vt() != VT_EMPTY || f.vt() != VT_EMPTY;
    if (SUCCEEDED(hr) && touched) {
      // In late binding the read-out arrays are expected as VARIANT arrays, whatever the
      // early-bound types are.
      for (unique_variant* v : {&k, &d, &f}) EXPECT_EQ(v->vt(), VT_ARRAY | VT_VARIANT);
      out = {ReadArray(V_ARRAY(k.get())), ReadArray(V_ARRAY(d.get())), ReadArray(V_ARRAY(f.get()))};
    }
    return hr;
  }
  HRESULT Write(bool demand, LONG company, LONG howMany, const std::wstring& path,
                const std::wstring& name, ExportData& out, bool& touched) override {
    TestBstr p = Bstr(path), n = Bstr(name);
    unique_variant names, first, last, done;
    // The export's double result arrives in `done` as the Invoke result, while the three arrays
    // arrive through by-reference arguments.
    const HRESULT hr = c_.Call(demand ? L"WriteAPDemand" : L"WriteAPForecast",
                               {VI4(company), VI4(howMany), VStr(p.get()), VStr(n.get()),
                                VRef(names.get()), VRef(first.get()), VRef(last.get())},
                               done.get());
    touched = names.vt() != VT_EMPTY || first.vt() != VT_EMPTY || last.vt() != VT_EMPTY ||
              done.vt() != VT_EMPTY;
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(done.vt(), VT_R8);
      out = {ReadArray(V_ARRAY(names.get())), ReadArray(V_ARRAY(first.get())),
             ReadArray(V_ARRAY(last.get())), V_R8(done.get())};
    }
    return hr;
  }

 private:
  LateCaller c_;
};

class LateVex final : public VexClient {
 public:
  explicit LateVex(com_ptr<IDispatch> d) : c_(std::move(d)) {}
  HRESULT CRC(const std::wstring* text, LONG& out) override {
    // A null `text` passes a null BSTR, still typed VT_BSTR.
    TestBstr s = text ? Bstr(*text) : TestBstr();
    unique_variant r;
    const HRESULT hr = c_.Call(L"CRC", {VStr(s.get())}, r.get());
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(r.vt(), VT_I4);
      out = V_I4(r.get());
    }
    return hr;
  }

 private:
  LateCaller c_;
};

// ---- Early binding, for the interface type of either build. -----------------------------

template <class I>
class EarlyDORIrado final : public DORIradoClient {
 public:
  // The same surface through the vtable of interface I, with typed BSTR arrays and plain pointer
  // outputs.
  explicit EarlyDORIrado(com_ptr<I> o) : o_(std::move(o)) {}
  HRESULT AddEM(LONG company, const Strings& keys, LONG d, LONG f) override {
    TestSafeArray a = MakeBstrArray(keys);
    // The method takes a SAFEARRAY**, so the address of a local copy is passed while `a` keeps
    // ownership of the array.
    SAFEARRAY* p = a.get();
    return o_->AddEMRequirement(company, &p, d, f);
  }
  HRESULT AddAP(LONG company, const Strings& keys, double d, double f) override {
    TestSafeArray a = MakeBstrArray(keys);
    SAFEARRAY* p = a.get();
    return o_->AddAPRequirement(company, &p, d, f);
  }
  HRESULT InitEM(LONG company, LONG n) override { return o_->InitEMCountTable(company, n); }
  HRESULT InitAP(LONG company, LONG n) override { return o_->InitAPCountTable(company, n); }
  HRESULT AddRoughEM(LONG company, const std::wstring& key, LONG d, LONG f) override {
    // The temporary BSTR lives until the end of the full expression, that is, through the call.
    return o_->AddRoughEMData(company, Bstr(key).get(), d, f);
  }
  HRESULT AddRoughAP(LONG company, const std::wstring& key, double d, double f) override {
    return o_->AddRoughAPData(company, Bstr(key).get(), d, f);
  }
  HRESULT Count(const wchar_t* name, LONG company, LONG& out) override {
    const std::wstring n = name;
    if (n == L"GetNrOfEMItems") return o_->GetNrOfEMItems(company, &out);
    // Chosen at compile time: an interface that has GetNrOfAPItems answers only that AP count
    // name, and any other answers the demand and forecast counts instead.
    if constexpr (requires(I* i, LONG* p) { i->GetNrOfAPItems(0, p); }) {
      if (n == L"GetNrOfAPItems") return o_->GetNrOfAPItems(company, &out);
    } else {
      if (n == L"GetNrOfAPDemandItems") return o_->GetNrOfAPDemandItems(company, &out);
      if (n == L"GetNrOfAPForecastItems") return o_->GetNrOfAPForecastItems(company, &out);
    }
    // Mirrors what late binding returns for a name the object lacks.
    return DISP_E_UNKNOWNNAME;  // no such member in this build
  }
  HRESULT SubStrings(bool em, LONG& out) override {
    return em ? o_->get_nrOfEMSubStrings(&out) : o_->get_nrOfAPSubStrings(&out);
  }
  HRESULT Companies(ArrayData& out) override {
    unique_safearray a;
    const HRESULT hr = o_->GetCompanies(a.put());
    // Read even when the call fails; an output left null gives an empty ArrayData.
    out = ReadArray(a.get());
    return hr;
  }
  HRESULT RemoveAll(bool em, LONG company) override {
    return em ? o_->RemoveAllEms(company) : o_->RemoveAllAps(company);
  }
  HRESULT Read(bool em, bool whole, LONG company, TableData& out, bool& touched) override {
    // The outputs start null, so a non-null pointer afterwards means the server wrote it.
    SAFEARRAY *k = nullptr, *d = nullptr, *f = nullptr;
    HRESULT hr;
    if (whole)
      hr = em ? o_->GetRoughEMData(company, &k, &d, &f) : o_->GetRoughAPData(company, &k, &d, &f);
    else
      hr = em ? o_->ReadEMRequirements(company, &k, &d, &f)
              : o_->ReadAPRequirements(company, &k, &d, &f);
    // Any array the server wrote is taken over and destroyed, even after a failing call.
    unique_safearray ko, dO, fo;
    ko.reset(k);
    dO.reset(d);
    fo.reset(f);
    touched = k || d || f;
    // When nothing was written, `out` keeps whatever it held before.
    if (touched) out = {ReadArray(k), ReadArray(d), ReadArray(f)};
    return hr;
  }
  HRESULT Write(bool demand, LONG company, LONG howMany, const std::wstring& path,
                const std::wstring& name, ExportData& out, bool& touched) override {
    SAFEARRAY *n = nullptr, *fk = nullptr, *lk = nullptr;
    // A marker value: `done` counts as written only if it no longer equals this.
    double done = -12345;
    const HRESULT hr =
        demand ? o_->WriteAPDemand(company, howMany, Bstr(path).get(), Bstr(name).get(), &n, &fk, &lk, &done)
               : o_->WriteAPForecast(company, howMany, Bstr(path).get(), Bstr(name).get(), &n, &fk, &lk, &done);
    unique_safearray no, fo, lo;
    no.reset(n);
    fo.reset(fk);
    lo.reset(lk);
    touched = n || fk || lk || done != -12345;
    // Filled on success and on failure alike; unwritten arrays read back as empty.
    out = {ReadArray(n), ReadArray(fk), ReadArray(lk), done};
    return hr;
  }

 private:
  com_ptr<I> o_;
};

template <class I>
class EarlyVex final : public VexClient {
 public:
  explicit EarlyVex(com_ptr<I> o) : o_(std::move(o)) {}
  HRESULT CRC(const std::wstring* text, LONG& out) override {
    TestBstr s = text ? Bstr(*text) : TestBstr();
    return o_->CRC(s.get(), &out);
  }

 private:
  com_ptr<I> o_;
};

// ---- Creation. ---------------------------------------------------------------------------

struct ClientCase {
  // The server build under test; its `build` number and `name` choose the class and the ProgID.
  const ServerBuild* build;
  Binding binding;
};

// Produces parameter names such as Q14Early or Q15Late; any build number other than 14 is labelled
// Q15.
inline std::string ClientCaseName(const ::testing::TestParamInfo<ClientCase>& info) {
  return std::string(info.param.build->build == 14 ? "Q14" : "Q15") + BindingName(info.param.binding);
}

// Every build paired with every binding: four cases.
inline std::vector<ClientCase> AllClientCases() {
  return {{&Server14(), Binding::Early}, {&Server14(), Binding::Late},
          {&Server15(), Binding::Early}, {&Server15(), Binding::Late}};
}

// Creates by ProgID for late binding (as a script does) and by class identifier for early.
inline std::unique_ptr<DORIradoClient> NewDORIrado(const ClientCase& c) {
  // Setup failures are recorded as non-fatal expectations, and a client is returned in every case.
  if (c.binding == Binding::Late) {
    CLSID clsid{};
    // The ProgID is the build's name followed by ".DORIrado".
    const std::wstring progId = std::wstring(c.build->name) + L".DORIrado";
    EXPECT_HRESULT_SUCCEEDED(CLSIDFromProgID(progId.c_str(), &clsid));
    com_ptr<IDispatch> d;
    EXPECT_HRESULT_SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, d.put_void()));
    return std::make_unique<LateDORIrado>(std::move(d));
  }
  // Early binding asks directly for that build's generated interface instead of IDispatch.
  if (c.build->build == 14) {
    com_ptr<IDORIrado14> o;
    EXPECT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_DORIrado14, nullptr, CLSCTX_INPROC_SERVER, IID_IDORIrado14, o.put_void()));
    return std::make_unique<EarlyDORIrado<IDORIrado14>>(std::move(o));
  }
  com_ptr<IDORIrado15> o;
  EXPECT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_DORIrado15, nullptr, CLSCTX_INPROC_SERVER, IID_IDORIrado15, o.put_void()));
  return std::make_unique<EarlyDORIrado<IDORIrado15>>(std::move(o));
}

// The same scheme as NewDORIrado, with the ".VexFunctions" ProgID and the VexFunctions classes.
inline std::unique_ptr<VexClient> NewVex(const ClientCase& c) {
  if (c.binding == Binding::Late) {
    CLSID clsid{};
    const std::wstring progId = std::wstring(c.build->name) + L".VexFunctions";
    EXPECT_HRESULT_SUCCEEDED(CLSIDFromProgID(progId.c_str(), &clsid));
    com_ptr<IDispatch> d;
    EXPECT_HRESULT_SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, d.put_void()));
    return std::make_unique<LateVex>(std::move(d));
  }
  if (c.build->build == 14) {
    com_ptr<IVexFunctions14> o;
    EXPECT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_VexFunctions14, nullptr, CLSCTX_INPROC_SERVER, IID_IVexFunctions14, o.put_void()));
    return std::make_unique<EarlyVex<IVexFunctions14>>(std::move(o));
  }
  com_ptr<IVexFunctions15> o;
  EXPECT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_VexFunctions15, nullptr, CLSCTX_INPROC_SERVER, IID_IVexFunctions15, o.put_void()));
  return std::make_unique<EarlyVex<IVexFunctions15>>(std::move(o));
}

// One build's DORIrado for typed tests: its early-bound interface and a fresh object of it.
template <class I, const CLSID* Clsid, const IID* Iid>
struct DORIradoBuild {
  using Interface = I;
  static const CLSID& ClassId() { return *Clsid; }
  static const IID& InterfaceId() { return *Iid; }
  // Each call creates a new in-process object, so every test starts with empty tables.
  static com_ptr<I> New() {
    com_ptr<I> o;
    EXPECT_HRESULT_SUCCEEDED(
        CoCreateInstance(*Clsid, nullptr, CLSCTX_INPROC_SERVER, *Iid, o.put_void()));
    return o;
  }
};

}  // namespace quorvale::test
