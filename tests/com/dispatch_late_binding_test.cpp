// Late binding of both builds in detail: type information, name resolution (letter case,
// restricted members, parameter names, the member that differs between the builds), our own
// Invoke's argument handling (positional and named, omitted optional, conversions, by-ref
// and typed arrays, the platform's dispatch errors) and how results are handed out.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <climits>
#include <string>
#include <vector>

#include "objects_client_test.h"
#include "support/late_bound.h"

namespace quorvale::test {
namespace {

class DispatchLateBinding : public LateBoundDORIrado {
 protected:
  DISPID Id(const wchar_t* name, HRESULT expected = S_OK) {
    DISPID id = 12345;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id), expected) << name;
    return id;
  }
  HRESULT Call(DISPID id, std::vector<VARIANT> args, VARIANT* result = nullptr,
               WORD flags = DISPATCH_METHOD, UINT* argErr = nullptr) {
    return LateCaller(com_ptr<IDispatch>::copy_from(d.get())).CallId(id, std::move(args), result, flags, argErr);
  }
  LONG EMSubStrings() {
    unique_variant r;
    EXPECT_EQ(Call(23, {}, r.get(), DISPATCH_PROPERTYGET), S_OK);
    return V_I4(r.get());
  }
};

TEST_P(DispatchLateBinding, TypeInformation) {
  UINT count = 0;
  EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(d->GetTypeInfoCount(nullptr), E_POINTER);
  EXPECT_EQ(d->GetTypeInfo(0, LOCALE_USER_DEFAULT, nullptr), E_POINTER);

  com_ptr<ITypeInfo> first, second;
  ASSERT_EQ(d->GetTypeInfo(0, LOCALE_USER_DEFAULT, first.put()), S_OK);
  ASSERT_EQ(d->GetTypeInfo(0, LOCALE_NEUTRAL, second.put()), S_OK);
  EXPECT_EQ(first.get(), second.get());
  // There is one type information: any other index is a bad one, and the location is cleared.
  for (const UINT index : {1u, 2u, 0x80000000u, UINT_MAX}) {
    ITypeInfo* other = first.get();
    EXPECT_EQ(d->GetTypeInfo(index, LOCALE_USER_DEFAULT, &other), DISP_E_BADINDEX) << index;
    EXPECT_EQ(other, nullptr) << index;
  }
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(first->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, GetParam()->iid_idorirado));
  first->ReleaseTypeAttr(attr);
}

TEST_P(DispatchLateBinding, NamesResolveCaseInsensitivelyRestrictedOnesToo) {
  EXPECT_EQ(Id(L"AddEMRequirement"), 1);
  EXPECT_EQ(Id(L"addemrequirement"), 1);
  EXPECT_EQ(Id(L"ADDEMREQUIREMENT"), 1);
  EXPECT_EQ(Id(L"InitEMCountTable"), 2);
  EXPECT_EQ(Id(L"getroughemdata"), 18);
  EXPECT_EQ(Id(L"nrOfEMSubStrings"), 23);
  EXPECT_EQ(Id(L"NrOfAPSubStrings"), 22);
  EXPECT_EQ(Id(L"WriteAPForecast"), 15);
  EXPECT_EQ(Id(L"NoSuchMember", DISP_E_UNKNOWNNAME), DISPID_UNKNOWN);
  if (Is15()) {
    EXPECT_EQ(Id(L"GetNrOfAPDemandItems"), 10);
    EXPECT_EQ(Id(L"GetNrOfAPForecastItems"), 11);
    Id(L"GetNrOfAPItems", DISP_E_UNKNOWNNAME);
  } else {
    EXPECT_EQ(Id(L"GetNrOfAPItems"), 10);
    Id(L"GetNrOfAPDemandItems", DISP_E_UNKNOWNNAME);
    Id(L"getnrofapforecastitems", DISP_E_UNKNOWNNAME);
  }

  // Parameter names give their positions.
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"addemrequirement"), const_cast<LPOLESTR>(L"ForecastQty"),
                      const_cast<LPOLESTR>(L"icompany")};
  DISPID ids[3] = {};
  ASSERT_EQ(d->GetIDsOfNames(IID_NULL, names, 3, LOCALE_USER_DEFAULT, ids), S_OK);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 3);
  EXPECT_EQ(ids[2], 0);
  EXPECT_EQ(d->GetIDsOfNames(IID_IDispatch, names, 1, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNINTERFACE);
}

TEST_P(DispatchLateBinding, RestrictedMembersAndTheOmittedOptionalArgument) {
  ASSERT_EQ(Call(2, {VI4(7)}), S_OK);  // InitEMCountTable without iNrOfSubKeys
  EXPECT_EQ(EMSubStrings(), static_cast<LONG>(DISP_E_PARAMNOTFOUND));
  EXPECT_EQ(EMSubStrings(), -2147352572);

  VARIANT missing;
  V_VT(&missing) = VT_ERROR;
  V_ERROR(&missing) = DISP_E_PARAMNOTFOUND;  // how Visual Basic passes an omitted argument
  ASSERT_EQ(Call(2, {VI4(8), missing}), S_OK);
  ASSERT_EQ(Call(2, {VI4(9), VI4(4)}), S_OK);
  unique_variant r;
  EXPECT_EQ(Call(23, {}, r.get(), DISPATCH_METHOD | DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(V_I4(r.get()), 4);

  // GetRoughEMData / AddRoughEMData by id.
  TestBstr key = MakeBstr(L"k\x01");
  ASSERT_EQ(Call(19, {VI4(9), VStr(key.get()), VI4(5), VI4(6)}), S_OK);
  unique_variant k, dm, fc;
  ASSERT_EQ(Call(18, {VI4(9), VRef(k.get()), VRef(dm.get()), VRef(fc.get())}), S_OK);
  EXPECT_EQ(ReadArray(V_ARRAY(k.get())).text, Strings{L"k\x01"});
  EXPECT_EQ(ReadArray(V_ARRAY(fc.get())).number, std::vector<double>{6});
}

TEST_P(DispatchLateBinding, DispatchErrors) {
  UINT argErr = 99;
  EXPECT_EQ(Call(99, {}), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call(Is15() ? 24 : 11, {VI4(1)}), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call(23, {VI4(1)}, nullptr, DISPATCH_PROPERTYPUT), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call(16, {VI4(1), VI4(2)}), DISP_E_BADPARAMCOUNT);  // RemoveAllEms takes one
  // Too few arguments is a wrong count, as with the platform's dispatch; a required argument
  // passed as the missing marker is not optional.
  EXPECT_EQ(Call(16, {}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(19, {VI4(1), VI4(1), VI4(1)}), DISP_E_BADPARAMCOUNT);
  VARIANT missing;
  V_VT(&missing) = VT_ERROR;
  V_ERROR(&missing) = DISP_E_PARAMNOTFOUND;
  argErr = 99;
  EXPECT_EQ(Call(16, {missing}, nullptr, DISPATCH_METHOD, &argErr), DISP_E_PARAMNOTOPTIONAL);
  EXPECT_EQ(argErr, 0u);
  TestBstr text = MakeBstr(L"not a number");
  EXPECT_EQ(Call(16, {VStr(text.get())}, nullptr, DISPATCH_METHOD, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
  // A scalar where an array is declared, and an array of longs where strings are.
  unique_safearray longs = com::MakeSafeArray<LONG>({1});
  argErr = 99;
  EXPECT_EQ(Call(1, {VI4(1), VArr(longs.get(), VT_I4), VI4(1), VI4(1)}, nullptr, DISPATCH_METHOD, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 2u);  // rgvarg is in reverse order
  EXPECT_EQ(Call(1, {VI4(1), VI4(1), VI4(1), VI4(1)}), DISP_E_TYPEMISMATCH);
  // [out] arguments must be by reference.
  EXPECT_EQ(Call(3, {VI4(1), VI4(0), VI4(0), VI4(0)}), DISP_E_TYPEMISMATCH);

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(d->Invoke(16, IID_IDispatch, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

// No array converts to a scalar: refused before any conversion looks at the descriptor,
// which here lies about its element size (the platform's conversion would copy by it).
TEST_P(DispatchLateBinding, ArraysForScalarParametersAreRefusedUntouched) {
  SAFEARRAY* lying = SafeArrayCreateVector(VT_DISPATCH, 0, 2);
  ASSERT_NE(lying, nullptr);
  lying->cbElements = 1;
  unique_safearray strings = VariantStringArray({L"A"});
  VARIANT inner = VArr(lying, VT_DISPATCH);
  TestBstr key = MakeBstr(L"k\x01");
  struct Case {
    DISPID id;
    std::vector<VARIANT> args;
    UINT argErr;
  };
  const Case cases[] = {
      {16, {VArr(lying, VT_DISPATCH)}, 0},                                          // long
      {16, {VRef(&inner)}, 0},                                                      // long, by reference
      {7, {VI4(1), VArr(strings.get(), VT_VARIANT), VArr(lying, VT_DISPATCH), VR8(1)}, 1},  // double
      {19, {VI4(1), VArr(lying, VT_DISPATCH), VI4(1), VI4(1)}, 2},                  // string
      {19, {VI4(1), VArr(strings.get(), VT_VARIANT), VI4(1), VI4(1)}, 2},           // a sound array
  };
  for (const Case& c : cases) {
    UINT argErr = 99;
    EXPECT_EQ(Call(c.id, c.args, nullptr, DISPATCH_METHOD, &argErr), DISP_E_TYPEMISMATCH) << c.id;
    EXPECT_EQ(argErr, c.argErr) << c.id;
  }
  unique_variant companies;
  ASSERT_EQ(Call(12, {}, companies.get()), S_OK);
  EXPECT_TRUE(ReadArray(V_ARRAY(companies.get())).number.empty());
  lying->cbElements = sizeof(IDispatch*);
  SafeArrayDestroy(lying);
}

TEST_P(DispatchLateBinding, ConversionsNamedArgumentsAndMemberFailures) {
  // Strings and doubles convert to long; arrays may come by reference.
  TestBstr five = MakeBstr(L"5");
  unique_safearray keys = VariantStringArray({L"A", L"B"});
  VARIANT holder = VArr(keys.get(), VT_VARIANT);
  ASSERT_EQ(Call(1, {VStr(five.get()), VRef(&holder), VR8(2.6), VI4(1)}), S_OK);
  TestSafeArray typed = MakeBstrArray({L"C"});
  SAFEARRAY* typedPtr = typed.get();
  VARIANT byRefTyped;
  V_VT(&byRefTyped) = VT_BYREF | VT_ARRAY | VT_BSTR;
  V_ARRAYREF(&byRefTyped) = &typedPtr;
  ASSERT_EQ(Call(1, {VI4(5), byRefTyped, VI4(1), VI4(1)}), S_OK);

  // Named arguments in any order (rgvarg[0] goes with rgdispidNamedArgs[0]).
  VARIANT args[2] = {VI4(-7), VI4(5)};
  DISPID named[2] = {2, 0};  // DemandQty, iCompany
  unique_variant rough;
  DISPPARAMS params{args, named, 2, 2};
  EXPECT_EQ(d->Invoke(19, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);  // FullKey and frcq missing
  DISPID duplicate[2] = {0, 0};
  DISPPARAMS twice{args, duplicate, 2, 2};
  EXPECT_EQ(d->Invoke(16, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &twice, nullptr, nullptr, nullptr),
            DISP_E_PARAMNOTFOUND);
  DISPID one = 0;
  DISPPARAMS namedCompany{args + 1, &one, 1, 1};
  unique_variant count;
  ASSERT_EQ(d->Invoke(6, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &namedCompany, count.get(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(V_I4(count.get()), 2);  // A,B and C

  unique_variant k, dm, fc;
  ASSERT_EQ(Call(18, {VI4(5), VRef(k.get()), VRef(dm.get()), VRef(fc.get())}), S_OK);
  EXPECT_EQ(ReadArray(V_ARRAY(dm.get())).number, (std::vector<double>{3, 1}));  // 2.6 rounds to 3

  // The member's own failure comes back as it is, and nothing is handed out.
  unique_safearray twoD = com::MakeSafeArray<BSTR>({1, 1});
  EXPECT_EQ(Call(1, {VI4(6), VArr(twoD.get(), VT_BSTR), VI4(1), VI4(1)}), DISP_E_TYPEMISMATCH);
  TestBstr badPath = MakeBstr(L"C:\\no\\such\\folder"), name = MakeBstr(L"x.txt");
  unique_variant n1, n2, n3, done;
  EXPECT_EQ(Call(14, {VI4(5), VI4(1), VStr(badPath.get()), VStr(name.get()), VRef(n1.get()), VRef(n2.get()),
                      VRef(n3.get())},
                 done.get()),
            HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(n1.vt(), VT_EMPTY);
  EXPECT_EQ(done.vt(), VT_EMPTY);
}

TEST_P(DispatchLateBinding, OutputsByReferenceVariantTypedArrayAndRetval) {
  TestSafeArray keys = MakeBstrArray({L"10", L"A", L"7"});
  ASSERT_EQ(Call(1, {VI4(3), VArr(keys.get(), VT_BSTR), VI4(4), VI4(5)}), S_OK);

  // By-reference VARIANTs (what scripts pass) get VARIANT arrays, replacing what they held.
  unique_variant k, dm, fc;
  V_VT(k.get()) = VT_BSTR;
  V_BSTR(k.get()) = SysAllocString(L"held");
  ASSERT_EQ(Call(3, {VI4(3), VRef(k.get()), VRef(dm.get()), VRef(fc.get())}), S_OK);
  ASSERT_EQ(k.vt(), VT_ARRAY | VT_VARIANT);
  const ArrayData keyData = ReadArray(V_ARRAY(k.get()));
  EXPECT_EQ(keyData.counts, (std::vector<ULONG>{3, 1}));
  EXPECT_EQ(keyData.text, (Strings{L"10", L"A", L"7"}));
  EXPECT_EQ(ReadArray(V_ARRAY(dm.get())).number, std::vector<double>{4});

  // A by-reference typed array of the declared type gets the typed array.
  SAFEARRAY *tk = nullptr, *td = nullptr, *tf = nullptr;
  VARIANT rk, rd, rf;
  V_VT(&rk) = VT_BYREF | VT_ARRAY | VT_BSTR;
  V_ARRAYREF(&rk) = &tk;
  V_VT(&rd) = VT_BYREF | VT_ARRAY | VT_I4;
  V_ARRAYREF(&rd) = &td;
  V_VT(&rf) = VT_BYREF | VT_ARRAY | VT_VARIANT;  // a VARIANT array where longs are declared
  V_ARRAYREF(&rf) = &tf;
  ASSERT_EQ(Call(3, {VI4(3), rk, rd, rf}), S_OK);
  unique_safearray ok, od, of;
  ok.reset(tk);
  od.reset(td);
  of.reset(tf);
  EXPECT_EQ(ReadArray(tk).elementVt, VT_BSTR);
  EXPECT_EQ(ReadArray(td).elementVt, VT_I4);
  EXPECT_EQ(ReadArray(tf).elementVt, VT_VARIANT);
  EXPECT_EQ(ReadArray(tf).number, std::vector<double>{5});
  V_VT(&rd) = VT_BYREF | VT_ARRAY | VT_R8;  // a typed array of another type
  EXPECT_EQ(Call(3, {VI4(3), rk, rd, rf}), DISP_E_TYPEMISMATCH);

  // [out, retval] keeps its declared type; without a result location a copy is dropped.
  unique_variant companies;
  ASSERT_EQ(Call(12, {}, companies.get()), S_OK);
  EXPECT_EQ(companies.vt(), VT_ARRAY | VT_I4);
  EXPECT_EQ(ReadArray(V_ARRAY(companies.get())).number, std::vector<double>{3});
  EXPECT_EQ(Call(12, {}), S_OK);
  unique_variant items;
  ASSERT_EQ(Call(6, {VI4(3)}, items.get()), S_OK);
  EXPECT_EQ(items.vt(), VT_I4);
  EXPECT_EQ(V_I4(items.get()), 1);

  // A result that holds objects is never dropped: a split with nowhere to put its parts (a
  // script's `o.SplitEMTable 3`) is refused before anything moves, however it is asked for.
  for (const WORD flags : {WORD{DISPATCH_METHOD}, WORD{DISPATCH_METHOD | DISPATCH_PROPERTYGET}}) {
    for (const LONG parts : {3, 0, -1}) {
      EXPECT_EQ(Call(4, {VI4(parts)}, nullptr, flags), DISP_E_PARAMNOTOPTIONAL) << parts;
      unique_variant n;
      ASSERT_EQ(Call(6, {VI4(3)}, n.get()), S_OK);
      EXPECT_EQ(V_I4(n.get()), 1);
    }
  }
  unique_variant parts;
  ASSERT_EQ(Call(4, {VI4(2)}, parts.get()), S_OK);  // with a location: the parts go there
  EXPECT_EQ(parts.vt(), VT_ARRAY | VT_UNKNOWN);
  EXPECT_EQ(ReadArray(V_ARRAY(parts.get())).counts, std::vector<ULONG>{2});
}

INSTANTIATE_TEST_SUITE_P(Builds, DispatchLateBinding, ::testing::Values(&Server14(), &Server15()),
                         BuildName);

}  // namespace
}  // namespace quorvale::test
