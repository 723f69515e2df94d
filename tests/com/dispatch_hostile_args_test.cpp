// IDispatch of DORIrado against hostile callers, in both builds: malformed DISPPARAMS, null
// by-reference arguments of every kind, arrays of the wrong type or shape, VARIANT arrays whose
// elements are null references, odd wFlags and interface identifiers. Every case must come back
// with a dispatch error, leave the object as it was, leave the exception record alone and set
// the argument index only where it names the argument at fault. Then GetIDsOfNames with
// parameter names, unknown and null names, and null arrays.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "objects_client_test.h"

namespace quorvale::test {
namespace {

// A distinctive value put in the argument-index location before each call; a case that leaves
// argErr at this value asserts that Invoke never wrote the index at all.
constexpr UINT kUntouched = 0xA5A5A5A5u;

// Storage that outlives one call: arrays, strings and the VARIANTs a by-reference argument
// points to.
struct Scratch {
  // Arrays owned for the whole test; the destructor body runs before this vector destroys them,
  // which gives it the chance to empty the borrowed element of each VARIANT array first.
  std::vector<unique_safearray> arrays;
  std::vector<TestBstr> strings;
  // The VARIANTs that by-reference arguments point to: inner[0] holds the nested reference of the
  // two-level cases, and inner[1] and inner[2] are the extra [out] locations of ReadEM, which the
  // test expects still to be VT_EMPTY after the call.
  VARIANT inner[4];
  SAFEARRAY* nullArray = nullptr;

  SAFEARRAY* Strings(const std::vector<std::wstring>& items) {
    // Ownership moves from the helper's return value into a new vector element; the returned raw
    // pointer stays valid for the life of Scratch, because a reallocating vector moves the owners
    // but not the SAFEARRAY they point to.
    arrays.emplace_back().reset(MakeBstrArray(items).release());
    return arrays.back().get();
  }
  // The BSTR stays owned by strings; callers get only the raw pointer to embed in a VARIANT.
  BSTR Text(const wchar_t* s) { return strings.emplace_back(MakeBstr(s)).get(); }
  // A VARIANT array of one element `element` (not owned by the array: its references are
  // null or borrowed, so the element is zeroed before the array is destroyed).
  SAFEARRAY* VariantsOf(const VARIANT& element) {
    // Two elements: element 0 is a proper string so the array is not trivially bad, and element 1
    // is the hostile one.
    unique_safearray a = com::MakeSafeArray<VARIANT>({2});
    {
      com::SafeArrayAccess<VARIANT> access(a.get(), 1);
      V_VT(&access.elements()[0]) = VT_BSTR;
      V_BSTR(&access.elements()[0]) = SysAllocString(L"A");
      // Plain struct assignment, not VariantCopy, so a null or borrowed reference is stored bit
      // for bit and the array does not own it.
      access.elements()[1] = element;
    }
    // Done after the access scope closes, so the array is no longer held by SafeArrayAccess when
    // ownership moves into the vector.
    arrays.push_back(std::move(a));
    return arrays.back().get();
  }
  ~Scratch() {
    for (unique_safearray& a : arrays) {
      VARTYPE vt = VT_EMPTY;
      // Only VARIANT arrays carry a borrowed element; BSTR and LONG arrays are skipped, as is any
      // array whose type cannot be read.
      if (SUCCEEDED(SafeArrayGetVartype(a.get(), &vt)) && vt == VT_VARIANT) {
        com::SafeArrayAccess<VARIANT> access(a.get(), 1);
        // Emptying element 1 means destroying the array never treats its null or borrowed
        // reference as owned, while element 0's string is still freed with the array.
        V_VT(&access.elements()[1]) = VT_EMPTY;
      }
    }
  }
};

// Only vt and the reference are set; p is null in most cases, which is exactly what the server
// must refuse without dereferencing.
VARIANT ByRef(VARTYPE vt, void* p) {
  VARIANT r;
  V_VT(&r) = static_cast<VARTYPE>(VT_BYREF | vt);
  V_BYREF(&r) = p;
  return r;
}
// Only the type is set after VariantInit; the cases use this for values of a type that carries no
// usable payload, such as VT_RECORD or VT_VECTOR | VT_I4.
VARIANT Of(VARTYPE vt) {
  VARIANT r;
  VariantInit(&r);
  V_VT(&r) = vt;
  return r;
}

// What the call hands to Invoke. Arguments are in declaration order (reversed into rgvarg).
struct Request {
  // Defaults describe a positional method call with the interface id IID_NULL, which is what
  // Invoke requires; each case changes only the fields it is testing.
  DISPID id = 1;
  std::vector<VARIANT> args;
  std::vector<DISPID> named;  // dispids of the first named.size() entries of rgvarg
  WORD flags = DISPATCH_METHOD;
  const IID* riid = &IID_NULL;
  // Passes a null DISPPARAMS pointer instead of the built structure.
  bool nullParams = false;
  bool nullArgs = false;   // rgvarg null, cArgs as given
  bool nullNamed = false;  // rgdispidNamedArgs null, cNamedArgs as given
  UINT cArgs = UINT_MAX;   // UINT_MAX: args.size()
  UINT cNamed = UINT_MAX;  // UINT_MAX: named.size()
};

// One hostile call: build fills a fresh Scratch so every pointer in the Request stays valid until
// Invoke returns.
struct HostileCase {
  const char* name;
  std::function<Request(Scratch&)> build;
  HRESULT expected;
  UINT argErr = kUntouched;  // the argument index the call names, or kUntouched
};

// Builds a plain positional DISPATCH_METHOD call on dispid id.
Request Method(DISPID id, std::vector<VARIANT> args) {
  Request r;
  r.id = id;
  r.args = std::move(args);
  return r;
}

// AddEMRequirement(iCompany, iInputData, DemandQty, ForecastQty) with one argument replaced.
Request AddEM(Scratch& s, int position, VARIANT replacement) {
  // Position is in declaration order, but rgvarg is reversed, so an argument at position p is
  // rgvarg[3 - p]: replacing position 0 gives the expected index 3, and position 1 gives 2.
  std::vector<VARIANT> args = {VI4(1), VArr(s.Strings({L"X"}), VT_BSTR), VI4(1), VI4(1)};
  args[position] = replacement;
  return Method(1, std::move(args));
}
// AddEMRequirement with a VARIANT array of a string and `element`.
Request AddEMVariantElement(Scratch& s, VARIANT element) {
  // The bad element sits inside the array at position 1, so these cases expect a type mismatch
  // with the argument index untouched.
  return AddEM(s, 1, VArr(s.VariantsOf(element), VT_VARIANT));
}
// ReadEMRequirements(iCompany, oOutputData, DemandQtys, ForecastQtys) with output 1 replaced.
Request ReadEM(Scratch& s, VARIANT firstOut) {
  // Position 1 becomes rgvarg[2], which is the index those cases expect, and the other two [out]
  // arguments point to inner[1] and inner[2] so a partial write would show.
  return Method(3, {VI4(1), firstOut, VRef(&s.inner[1]), VRef(&s.inner[2])});
}

// Each entry gives a name, a builder, the expected HRESULT and the expected argument index;
// entries that omit the index expect kUntouched.
std::vector<HostileCase> HostileCases() {
  return {
      // DISPPARAMS itself.
      {"NullDispParams", [](Scratch&) { Request r; r.nullParams = true; return r; }, E_INVALIDARG},
      {"ArgumentsWithoutArray", [](Scratch& s) { Request r = AddEM(s, 0, VI4(1)); r.nullArgs = true; return r; },
       E_INVALIDARG},
      {"MoreNamedThanArguments", [](Scratch&) { Request r = Method(16, {VI4(1)}); r.named = {0}; r.cNamed = 2; return r; },
       E_INVALIDARG},
      {"NamedWithoutIds", [](Scratch&) { Request r = Method(16, {VI4(1)}); r.nullNamed = true; r.cNamed = 1; return r; },
       E_INVALIDARG},
      {"NamedIdPastTheParameters", [](Scratch&) { Request r = Method(16, {VI4(1)}); r.named = {1}; return r; },
       DISP_E_PARAMNOTFOUND, 0},
      {"NamedIdNegative", [](Scratch&) { Request r = Method(16, {VI4(1)}); r.named = {-5}; return r; },
       DISP_E_PARAMNOTFOUND, 0},
      {"NamedIdForTheRetval", [](Scratch&) { Request r = Method(6, {VI4(1)}); r.named = {1}; return r; },
       DISP_E_PARAMNOTFOUND, 0},
      {"NamedIdTwice", [](Scratch&) { Request r = Method(19, {VI4(1), VI4(1)}); r.named = {0, 0}; return r; },
       DISP_E_PARAMNOTFOUND, 1},
      {"NamedIdAlsoPositional",
       [](Scratch& s) { Request r = Method(19, {VI4(1), VStr(s.Text(L"k")), VI4(1), VI4(1)}); r.named = {1}; return r; },
       DISP_E_PARAMNOTFOUND, 0},
      {"HugeArgumentCount", [](Scratch&) { Request r = Method(16, {VI4(1)}); r.cArgs = 0x7FFFFFFF; return r; },
       DISP_E_BADPARAMCOUNT},
      // wFlags and the interface identifier.
      {"NoFlags", [](Scratch& s) { Request r = AddEM(s, 0, VI4(1)); r.flags = 0; return r; }, DISP_E_MEMBERNOTFOUND},
      {"PropertyPutRef", [](Scratch& s) { Request r = AddEM(s, 0, VI4(1)); r.flags = DISPATCH_PROPERTYPUTREF; return r; },
       DISP_E_MEMBERNOTFOUND},
      {"MethodOrPropertyPut",
       [](Scratch& s) { Request r = AddEM(s, 0, VI4(1)); r.flags = DISPATCH_METHOD | DISPATCH_PROPERTYPUT; return r; },
       DISP_E_MEMBERNOTFOUND},
      {"PropertyGetOfAMethod",
       [](Scratch& s) { Request r = AddEM(s, 0, VI4(1)); r.flags = DISPATCH_PROPERTYGET; return r; },
       DISP_E_MEMBERNOTFOUND},
      {"ForeignInterfaceId", [](Scratch& s) { Request r = AddEM(s, 0, VI4(1)); r.riid = &IID_IUnknown; return r; },
       DISP_E_UNKNOWNINTERFACE},
      // Null by-reference scalars and strings.
      {"LongByRefNull", [](Scratch& s) { return AddEM(s, 0, ByRef(VT_I4, nullptr)); }, DISP_E_TYPEMISMATCH, 3},
      {"VariantByRefNull", [](Scratch& s) { return AddEM(s, 0, ByRef(VT_VARIANT, nullptr)); }, DISP_E_TYPEMISMATCH, 3},
      {"VariantByRefToNullLongRef",
       [](Scratch& s) { s.inner[0] = ByRef(VT_I4, nullptr); return AddEM(s, 0, VRef(&s.inner[0])); },
       DISP_E_TYPEMISMATCH, 3},
      {"StringAsVariantByRefToNullStringRef",
       [](Scratch& s) {
         // The null sits one level down: argument 1 is a VARIANT reference to inner[0], which is
         // itself a null string reference; position 1 of four is rgvarg[2].
         s.inner[0] = ByRef(VT_BSTR, nullptr);
         return Method(19, {VI4(1), VRef(&s.inner[0]), VI4(1), VI4(1)});
       },
       DISP_E_TYPEMISMATCH, 2},
      {"RecordWithoutRecord", [](Scratch& s) { return AddEM(s, 0, Of(VT_RECORD)); }, DISP_E_TYPEMISMATCH, 3},
      {"RecordByRefNull", [](Scratch& s) { return AddEM(s, 0, ByRef(VT_RECORD, nullptr)); }, DISP_E_TYPEMISMATCH, 3},
      {"DecimalByRefNull", [](Scratch& s) { return AddEM(s, 0, ByRef(VT_DECIMAL, nullptr)); }, DISP_E_TYPEMISMATCH, 3},
      {"DispatchByRefNull", [](Scratch& s) { return AddEM(s, 0, ByRef(VT_DISPATCH, nullptr)); }, DISP_E_TYPEMISMATCH, 3},
      {"NullDispatchForALong", [](Scratch& s) { return AddEM(s, 0, Of(VT_DISPATCH)); }, DISP_E_TYPEMISMATCH, 3},
      {"NullArrayForALong", [](Scratch& s) { return AddEM(s, 0, Of(VT_ARRAY | VT_I4)); }, DISP_E_TYPEMISMATCH, 3},
      {"VectorForALong", [](Scratch& s) { return AddEM(s, 0, Of(VT_VECTOR | VT_I4)); }, DISP_E_TYPEMISMATCH, 3},
      {"DoubleByRefNull",
       [](Scratch& s) {
         // Dispid 7 with a null double reference at position 2, which is rgvarg[4 - 1 - 2], that
         // is index 1.
         return Method(7, {VI4(1), VArr(s.Strings({L"X"}), VT_BSTR), ByRef(VT_R8, nullptr), VR8(1)});
       },
       DISP_E_TYPEMISMATCH, 1},
      {"StringByRefNull",
       [](Scratch&) { return Method(19, {VI4(1), ByRef(VT_BSTR, nullptr), VI4(1), VI4(1)}); },
       DISP_E_TYPEMISMATCH, 2},
      {"StringAsVariantByRefNull",
       [](Scratch&) { return Method(19, {VI4(1), ByRef(VT_VARIANT, nullptr), VI4(1), VI4(1)}); },
       DISP_E_TYPEMISMATCH, 2},
      // Arrays: null references, wrong types, wrong shapes.
      {"ArrayByRefNull", [](Scratch& s) { return AddEM(s, 1, ByRef(VT_ARRAY | VT_BSTR, nullptr)); },
       DISP_E_TYPEMISMATCH, 2},
      {"ArrayAsVariantByRefNull", [](Scratch& s) { return AddEM(s, 1, ByRef(VT_VARIANT, nullptr)); },
       DISP_E_TYPEMISMATCH, 2},
      {"ArrayAsVariantByRefToNullArrayRef",
       [](Scratch& s) { s.inner[0] = ByRef(VT_ARRAY | VT_BSTR, nullptr); return AddEM(s, 1, VRef(&s.inner[0])); },
       DISP_E_TYPEMISMATCH, 2},
      {"StringArrayHoldingLongs",
       [](Scratch& s) {
         // The array is created with LONG elements yet passed with VT_BSTR given as its element
         // type, so the two disagree.
         s.arrays.push_back(com::MakeSafeArray<LONG>({1}));
         return AddEM(s, 1, VArr(s.arrays.back().get(), VT_BSTR));
       },
       DISP_E_TYPEMISMATCH, 2},
      {"TwoDimensionalStrings",
       [](Scratch& s) {
         // A 1 by 1 array of strings, right element type but two dimensions; this case expects the
         // index left untouched.
         s.arrays.push_back(com::MakeSafeArray<BSTR>({1, 1}));
         return AddEM(s, 1, VArr(s.arrays.back().get(), VT_BSTR));
       },
       DISP_E_TYPEMISMATCH},
      {"NullDispatchForStrings", [](Scratch& s) { return AddEM(s, 1, Of(VT_DISPATCH)); }, DISP_E_TYPEMISMATCH, 2},
      {"NullUnknownForObjects", [](Scratch&) { return Method(5, {Of(VT_UNKNOWN)}); }, DISP_E_TYPEMISMATCH, 0},
      {"NullDispatchForObjects", [](Scratch&) { return Method(13, {Of(VT_DISPATCH)}); }, DISP_E_TYPEMISMATCH, 0},
      // VARIANT arrays whose element cannot be read as a string.
      {"ElementStringByRefNull", [](Scratch& s) { return AddEMVariantElement(s, ByRef(VT_BSTR, nullptr)); },
       DISP_E_TYPEMISMATCH},
      {"ElementVariantByRefNull", [](Scratch& s) { return AddEMVariantElement(s, ByRef(VT_VARIANT, nullptr)); },
       DISP_E_TYPEMISMATCH},
      {"ElementVariantByRefToNullStringRef",
       [](Scratch& s) {
         // As in the top-level case, but the two-level null reference sits inside element 1 of a
         // VARIANT array.
         s.inner[0] = ByRef(VT_BSTR, nullptr);
         return AddEMVariantElement(s, VRef(&s.inner[0]));
       },
       DISP_E_TYPEMISMATCH},
      {"ElementLongByRefNull", [](Scratch& s) { return AddEMVariantElement(s, ByRef(VT_I4, nullptr)); },
       DISP_E_TYPEMISMATCH},
      {"ElementArrayByRefNull",
       [](Scratch& s) { return AddEMVariantElement(s, ByRef(VT_ARRAY | VT_BSTR, nullptr)); }, DISP_E_TYPEMISMATCH},
      {"ElementNull", [](Scratch& s) { return AddEMVariantElement(s, Of(VT_NULL)); }, DISP_E_TYPEMISMATCH},
      {"ElementNullDispatch", [](Scratch& s) { return AddEMVariantElement(s, Of(VT_DISPATCH)); },
       DISP_E_TYPEMISMATCH},
      // Null [out] locations.
      {"OutVariantByRefNull", [](Scratch& s) { return ReadEM(s, ByRef(VT_VARIANT, nullptr)); }, DISP_E_TYPEMISMATCH, 2},
      {"OutTypedArrayByRefNull", [](Scratch& s) { return ReadEM(s, ByRef(VT_ARRAY | VT_BSTR, nullptr)); },
       DISP_E_TYPEMISMATCH, 2},
      {"OutVariantArrayByRefNull", [](Scratch& s) { return ReadEM(s, ByRef(VT_ARRAY | VT_VARIANT, nullptr)); },
       DISP_E_TYPEMISMATCH, 2},
      {"OutByValue", [](Scratch& s) { return ReadEM(s, VArr(s.Strings({}), VT_BSTR)); }, DISP_E_TYPEMISMATCH, 2},
  };
}

// One test parameter: the server build to load and the hostile case to run against it.
struct HostileParam {
  const ServerBuild* build;
  HostileCase c;
};

// Lets gtest print a parameter as its build and case name in failure output.
void PrintTo(const HostileParam& p, std::ostream* os) { *os << p.build->build << " " << p.c.name; }

class DispatchHostileArgs : public ComTest, public ::testing::WithParamInterface<HostileParam> {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    // Each test gets a new in-process object of the build's class, reached only through IDispatch.
    ASSERT_EQ(CoCreateInstance(GetParam().build->clsid_dorirado, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               d.put_void()),
              S_OK);
    // The caller gets its own reference to d, so it can be dropped at the end of SetUp without
    // releasing the test's pointer.
    LateCaller call(com_ptr<IDispatch>::copy_from(d.get()));
    unique_safearray keys = VariantStringArray({L"K", L"L"});
    // Seeds company 1 with EM and AP keys and quantities, so Snapshot has real data that a partial
    // write by a refused call would change.
    ASSERT_EQ(call.Call(L"AddEMRequirement", {VI4(1), VArr(keys.get(), VT_VARIANT), VI4(2), VI4(3)}), S_OK);
    ASSERT_EQ(call.Call(L"AddAPRequirement", {VI4(1), VArr(keys.get(), VT_VARIANT), VR8(2), VR8(3)}), S_OK);
  }

  // Companies, and per company the whole EM and AP keys with their quantities.
  std::vector<std::wstring> Snapshot() {
    // Everything read back through the same late-bound calls a client would make, flattened into
    // lines so two snapshots compare with one equality.
    LateCaller call(com_ptr<IDispatch>::copy_from(d.get()));
    std::vector<std::wstring> lines;
    unique_variant companies;
    EXPECT_EQ(call.Call(L"GetCompanies", {}, companies.get()), S_OK);
    // Company ids come back as numbers and are narrowed to LONG for the per-company calls.
    for (double c : ReadArray(V_ARRAY(companies.get())).number) {
      for (const wchar_t* method : {L"GetRoughEMData", L"GetRoughAPData"}) {
        unique_variant k, dm, fc;
        EXPECT_EQ(call.Call(method, {VI4(static_cast<LONG>(c)), VRef(k.get()), VRef(dm.get()), VRef(fc.get())}), S_OK);
        // A header per method and company keeps identical data under two companies from comparing
        // equal to data that moved between them.
        lines.push_back(std::wstring(method) + L" " + std::to_wstring(c));
        for (const std::wstring& t : ReadArray(V_ARRAY(k.get())).text) lines.push_back(t);
        for (const std::wstring& t : ReadArray(V_ARRAY(dm.get())).text) lines.push_back(t);
        for (const std::wstring& t : ReadArray(V_ARRAY(fc.get())).text) lines.push_back(t);
      }
    }
    // Dispids 22 and 23 are read as properties; the name test maps nrOfEMSubStrings to 23.
    for (DISPID id : {22, 23}) {
      unique_variant n;
      EXPECT_EQ(call.CallId(id, {}, n.get(), DISPATCH_PROPERTYGET), S_OK);
      lines.push_back(std::to_wstring(V_I4(n.get())));
    }
    return lines;
  }

  com_ptr<IDispatch> d;
};

TEST_P(DispatchHostileArgs, FailsWithoutChangingAnything) {
  const HostileCase& c = GetParam().c;
  // Taken after the seeding in SetUp, so it holds the state the hostile call must leave unchanged.
  const std::vector<std::wstring> before = Snapshot();
  Scratch scratch;
  // Starting empty lets the later checks see whether anything was written to the extra [out]
  // locations.
  for (VARIANT& v : scratch.inner) VariantInit(&v);
  Request r = c.build(scratch);
  // Invoke takes arguments last first, so the declaration-order list is reversed here once for
  // every case.
  std::vector<VARIANT> rgvarg(r.args.rbegin(), r.args.rend());
  // Counts of UINT_MAX mean the real sizes; other values let a case claim more arguments or names
  // than the arrays hold.
  DISPPARAMS params{r.nullArgs ? nullptr : rgvarg.data(), r.nullNamed ? nullptr : r.named.data(),
                    r.cArgs != UINT_MAX ? r.cArgs : static_cast<UINT>(rgvarg.size()),
                    r.cNamed != UINT_MAX ? r.cNamed : static_cast<UINT>(r.named.size())};
  EXCEPINFO excep;
  // Filling every byte with a known pattern shows any write, including one to a field the checks
  // below would not otherwise read.
  std::memset(&excep, 0xCD, sizeof excep);
  UINT argErr = kUntouched;
  unique_variant result;
  // The argument-index location is always passed, so the test tells apart a server that writes it
  // from one that leaves it alone.
  const HRESULT hr = d->Invoke(r.id, *r.riid, LOCALE_USER_DEFAULT, r.flags, r.nullParams ? nullptr : &params,
                               result.get(), &excep, &argErr);
  EXPECT_EQ(hr, c.expected);
  EXPECT_EQ(argErr, c.argErr);
  EXPECT_EQ(result.vt(), VT_EMPTY);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&excep);
  // ASSERT stops at the first changed byte and names it, instead of reporting one failure per
  // byte.
  for (std::size_t i = 0; i < sizeof excep; ++i) ASSERT_EQ(bytes[i], 0xCD) << "exception record byte " << i;
  EXPECT_EQ(V_VT(&scratch.inner[1]), VT_EMPTY);  // the other [out] locations of a refused read-out
  EXPECT_EQ(V_VT(&scratch.inner[2]), VT_EMPTY);
  // The object must look exactly as it did before the call, through every company and both
  // counters.
  EXPECT_EQ(Snapshot(), before);
}

// Every case runs against both builds, giving twice as many parameters as there are cases.
std::vector<HostileParam> AllHostileParams() {
  std::vector<HostileParam> all;
  for (const ServerBuild* b : {&Server14(), &Server15()})
    for (const HostileCase& c : HostileCases()) all.push_back({b, c});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Cases, DispatchHostileArgs, ::testing::ValuesIn(AllHostileParams()),
                         [](const auto& info) {
                           // Builds other than 14 are labelled Q15, which matches the two builds
                           // listed above.
                           return std::string(info.param.build->build == 14 ? "Q14_" : "Q15_") + info.param.c.name;
                         });

// ---- Calls that succeed without the optional locations. ----------------------------------

class DispatchOptionalArgs : public ComTest, public ::testing::WithParamInterface<const ServerBuild*> {
 protected:
  // Unlike the hostile fixture, no data is seeded; these tests only need calls that succeed on an
  // empty object.
  void SetUp() override {
    ComTest::SetUp();
    ASSERT_EQ(CoCreateInstance(GetParam()->clsid_dorirado, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               d.put_void()),
              S_OK);
  }
  com_ptr<IDispatch> d;
};

TEST_P(DispatchOptionalArgs, NullResultArgErrAndExceptionRecordAreAllowed) {
  VARIANT args[1] = {VI4(1)};
  DISPPARAMS one{args, nullptr, 1, 0};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Null result, exception record and argument index locations, on a method with one argument, one
  // with none, and a property get.
  EXPECT_EQ(d->Invoke(6, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(d->Invoke(12, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(d->Invoke(22, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
            S_OK);
  // A failing conversion with no argument index location.
  VARIANT bad[1] = {ByRef(VT_I4, nullptr)};
  DISPPARAMS badOne{bad, nullptr, 1, 0};
  // A failing conversion must still return the error without writing through the null
  // argument-index pointer.
  EXPECT_EQ(d->Invoke(16, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &badOne, nullptr, nullptr, nullptr),
            DISP_E_TYPEMISMATCH);
  // A successful call leaves the exception record alone too.
  EXCEPINFO excep;
  // Same pattern as the hostile test, but only scode and wCode are checked below.
  std::memset(&excep, 0xCD, sizeof excep);
  unique_variant count;
  ASSERT_EQ(d->Invoke(6, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &one, count.get(), &excep, nullptr), S_OK);
  // Shows the result really was written, so the untouched exception record is not just a side
  // effect of a call that did nothing.
  EXPECT_EQ(count.vt(), VT_I4);
  EXPECT_EQ(excep.scode, static_cast<SCODE>(0xCDCDCDCD));
  EXPECT_EQ(excep.wCode, 0xCDCD);
}

// The first name is a member and the rest are its parameter names; an unknown name gets
// DISPID_UNKNOWN while the others still resolve.
TEST_P(DispatchOptionalArgs, GetIDsOfNamesWithParameterNamesAndBadInput) {
  struct Case {
    std::vector<const wchar_t*> names;
    HRESULT expected;
    std::vector<DISPID> ids;
  };
  // The second case shows matching ignores case, and the RemoveAllEms case shows a parameter name
  // of another member is not accepted.
  const Case cases[] = {
      {{L"WriteAPDemand", L"iFileName", L"done"}, S_OK, {14, 3, 7}},
      {{L"writeapdemand", L"IFILENAME", L"ipath"}, S_OK, {14, 3, 2}},
      {{L"AddRoughAPData", L"frcq", L"NoSuchParameter", L"iCompany"}, DISP_E_UNKNOWNNAME, {21, 3, DISPID_UNKNOWN, 0}},
      {{L"NoSuchMember", L"iCompany"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN, DISPID_UNKNOWN}},
      {{L"RemoveAllEms", L"pVal"}, DISP_E_UNKNOWNNAME, {16, DISPID_UNKNOWN}},  // another member's parameter
      {{L"nrOfEMSubStrings", L"PVAL"}, S_OK, {23, 0}},
      {{nullptr}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{L"RemoveAllEms", nullptr}, DISP_E_UNKNOWNNAME, {16, DISPID_UNKNOWN}},
  };
  for (const Case& c : cases) {
    // A null first name is printed as <null> so the trace never streams a null pointer.
    SCOPED_TRACE(testing::Message() << (c.names[0] ? c.names[0] : L"<null>") << " with " << c.names.size() - 1
                                    << " parameter names");
    std::vector<LPOLESTR> names;
    for (const wchar_t* n : c.names) names.push_back(const_cast<LPOLESTR>(n));
    // Prefilled with 12345 so a slot the server leaves unwritten shows up as a mismatch against
    // the expected ids.
    std::vector<DISPID> ids(names.size(), 12345);
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), LOCALE_USER_DEFAULT,
                               ids.data()),
              c.expected);
    EXPECT_EQ(ids, c.ids);
  }

  LPOLESTR name = const_cast<LPOLESTR>(L"RemoveAllEms");
  DISPID id = 12345;
  // A null names array, a null ids array and a non-null interface id are refused with the error
  // the checks expect.
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, nullptr, 1, LOCALE_USER_DEFAULT, &id), E_POINTER);
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, nullptr), E_POINTER);
  EXPECT_EQ(d->GetIDsOfNames(IID_IUnknown, &name, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNINTERFACE);
  // Across all three refused calls the single output id must keep its prefilled value.
  EXPECT_EQ(id, 12345);
}

// The optional-location and name tests run once per build.
INSTANTIATE_TEST_SUITE_P(Builds, DispatchOptionalArgs, ::testing::Values(&Server14(), &Server15()),
                         [](const auto& info) { return std::string(info.param->build == 14 ? "Q14" : "Q15"); });

}  // namespace
}  // namespace quorvale::test
