// The automation boundary of DORIrado, early-bound in both builds: strings cut at U+0000 and
// null strings, input arrays by element count whatever their lower bound, VARIANT arrays of
// strings, arrays of the wrong type or shape refused with nothing changed, outputs that
// overwrite what a location held without releasing it, and null [out] locations.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "objects_client_test.h"

namespace quorvale::test {
namespace {

using B14 = DORIradoBuild<IDORIrado14, &CLSID_DORIrado14, &IID_IDORIrado14>;
using B15 = DORIradoBuild<IDORIrado15, &CLSID_DORIrado15, &IID_IDORIrado15>;

template <class B>
class ObjectsBoundary : public ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    o = B::New();
    ASSERT_TRUE(o);
  }
  // The keys of company `c`, whole.
  Strings Keys(LONG c) {
    SAFEARRAY *k = nullptr, *d = nullptr, *f = nullptr;
    EXPECT_EQ(o->GetRoughEMData(c, &k, &d, &f), S_OK);
    unique_safearray ko, dO, fo;
    ko.reset(k);
    dO.reset(d);
    fo.reset(f);
    return ReadArray(k).text;
  }
  std::vector<double> Companies() {
    unique_safearray a;
    EXPECT_EQ(o->GetCompanies(a.put()), S_OK);
    return ReadArray(a.get()).number;
  }
  HRESULT AddEM(LONG c, SAFEARRAY* a) {
    SAFEARRAY* p = a;
    return o->AddEMRequirement(c, &p, 1, 1);
  }

  com_ptr<typename B::Interface> o;
};

using Builds = ::testing::Types<B14, B15>;
TYPED_TEST_SUITE(ObjectsBoundary, Builds);

const std::wstring S = L"\x01";

TYPED_TEST(ObjectsBoundary, StringsStopAtTheFirstNulAndNullIsEmpty) {
  TestSafeArray a = MakeBstrArray({std::wstring(L"A\0junk", 6), L"B"});
  ASSERT_EQ(this->AddEM(1, a.get()), S_OK);
  // A null element is the empty string.
  TestSafeArray withNull = MakeBstrArray({L"A", L"B"});
  {
    com::SafeArrayAccess<BSTR> access(withNull.get(), 1);
    SysFreeString(access.elements()[1]);
    access.elements()[1] = nullptr;
  }
  ASSERT_EQ(this->AddEM(1, withNull.get()), S_OK);
  ASSERT_EQ(this->o->AddRoughEMData(1, MakeBstr(std::wstring(L"R\0x", 3)).get(), 1, 1), S_OK);
  ASSERT_EQ(this->o->AddRoughEMData(1, nullptr, 1, 1), S_OK);
  EXPECT_EQ(this->Keys(1), (Strings{L"", L"A" + S + S, L"A" + S + L"B" + S, L"R"}));
}

// A string is read no further than its length prefix says, even when its text runs on: an odd
// byte length ends in half a code unit, which counts as a whole one.
TYPED_TEST(ObjectsBoundary, StringsAreNeverReadPastTheirLength) {
  struct Case {
    std::wstring text;
    UINT bytes;  // the length prefix we give it
  };
  const Case cases[] = {{L"ABCD", 3}, {L"ABCD", 4}, {std::wstring(L"A\0CD", 4), 7}, {L"ABCD", 0}};
  for (const Case& c : cases) {
    TestBstr s = MakeBstr(c.text);
    DWORD& prefix = reinterpret_cast<DWORD*>(s.get())[-1];
    const DWORD real = prefix;
    prefix = c.bytes;
    EXPECT_EQ(this->o->AddRoughEMData(3, s.get(), 1, 1), S_OK);
    prefix = real;
  }
  EXPECT_EQ(this->Keys(3), (Strings{L"", L"A", L"AB"}));
}

TYPED_TEST(ObjectsBoundary, InputArraysAreReadFromTheirFirstElementWhateverTheLowerBound) {
  TestSafeArray a = MakeBstrArray({L"X", L"Y"}, 1);
  ASSERT_EQ(this->AddEM(2, a.get()), S_OK);
  ASSERT_EQ(this->AddEM(3, nullptr), S_OK);  // a null array has no elements: no record
  ASSERT_EQ(this->o->AddEMRequirement(3, nullptr, 1, 1), S_OK);
  EXPECT_EQ(this->Keys(2), Strings{L"X" + S + L"Y" + S});
  EXPECT_EQ(this->Companies(), std::vector<double>{2});
}

TYPED_TEST(ObjectsBoundary, VariantArraysOfStringsAreConverted) {
  unique_safearray a = com::MakeSafeArray<VARIANT>({3});
  {
    com::SafeArrayAccess<VARIANT> access(a.get(), 1);
    V_VT(&access.elements()[0]) = VT_BSTR;
    V_BSTR(&access.elements()[0]) = SysAllocString(L"K");
    V_VT(&access.elements()[1]) = VT_I4;
    V_I4(&access.elements()[1]) = 42;
    // elements()[2] stays VT_EMPTY: the empty string
  }
  ASSERT_EQ(this->AddEM(4, a.get()), S_OK);
  EXPECT_EQ(this->Keys(4), Strings{L"K" + S + L"42" + S + S});
}

TYPED_TEST(ObjectsBoundary, WrongElementTypesAndShapesChangeNothing) {
  unique_safearray longs = com::MakeSafeArray<LONG>({2});
  unique_safearray twoD = com::MakeSafeArray<BSTR>({1, 1});
  unique_safearray unconvertible = com::MakeSafeArray<VARIANT>({2});
  {
    com::SafeArrayAccess<VARIANT> access(unconvertible.get(), 1);
    V_VT(&access.elements()[0]) = VT_BSTR;
    V_BSTR(&access.elements()[0]) = SysAllocString(L"K");
    V_VT(&access.elements()[1]) = VT_NULL;
  }
  for (SAFEARRAY* bad : {longs.get(), twoD.get(), unconvertible.get()}) {
    SAFEARRAY* p = bad;
    EXPECT_EQ(this->o->AddEMRequirement(5, &p, 1, 1), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(this->o->AddAPRequirement(5, &p, 1, 1), DISP_E_TYPEMISMATCH);
  }
  EXPECT_TRUE(this->Companies().empty());
}

TYPED_TEST(ObjectsBoundary, OutputsOverwriteWithoutReleasingAndNullLocationsAreRefused) {
  TestSafeArray a = MakeBstrArray({L"A", L"B"});
  ASSERT_EQ(this->AddEM(6, a.get()), S_OK);

  // Locations that already hold arrays: they receive new ones, the old ones stay ours.
  TestSafeArray old1 = MakeLongArray({111}), old2 = MakeLongArray({222}), old3 = MakeLongArray({333});
  SAFEARRAY *k = old1.get(), *d = old2.get(), *f = old3.get();
  ASSERT_EQ(this->o->ReadEMRequirements(6, &k, &d, &f), S_OK);
  unique_safearray ko, dO, fo;
  ko.reset(k);
  dO.reset(d);
  fo.reset(f);
  EXPECT_NE(k, old1.get());
  EXPECT_EQ(ReadArray(k).text, (Strings{L"A", L"B"}));
  EXPECT_EQ(ReadArray(old1.get()).number, std::vector<double>{111});  // still alive and intact
  EXPECT_EQ(ReadArray(old3.get()).number, std::vector<double>{333});

  // No record: untouched.
  SAFEARRAY* keep = old1.get();
  SAFEARRAY* keep2 = old2.get();
  SAFEARRAY* keep3 = old3.get();
  ASSERT_EQ(this->o->ReadEMRequirements(60, &keep, &keep2, &keep3), S_OK);
  EXPECT_EQ(keep, old1.get());

  SAFEARRAY* any = nullptr;
  double done = 0;
  LONG n = 0;
  EXPECT_EQ(this->o->ReadEMRequirements(6, nullptr, &any, &any), E_POINTER);
  EXPECT_EQ(this->o->GetRoughAPData(6, &any, nullptr, &any), E_POINTER);
  EXPECT_EQ(this->o->GetCompanies(nullptr), E_POINTER);
  EXPECT_EQ(this->o->GetNrOfEMItems(6, nullptr), E_POINTER);
  EXPECT_EQ(this->o->get_nrOfEMSubStrings(nullptr), E_POINTER);
  EXPECT_EQ(this->o->SplitEMTable(1, nullptr), E_POINTER);
  EXPECT_EQ(this->o->WriteAPDemand(6, 1, nullptr, nullptr, &any, &any, &any, nullptr), E_POINTER);
  EXPECT_EQ(this->o->WriteAPForecast(6, 1, nullptr, nullptr, nullptr, &any, &any, &done), E_POINTER);
  EXPECT_EQ(any, nullptr);
  EXPECT_EQ(this->o->GetNrOfEMItems(6, &n), S_OK);
  EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace quorvale::test
