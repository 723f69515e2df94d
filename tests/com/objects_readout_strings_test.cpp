// Strings handed out by the read-outs are real strings even when empty: a host that reads an
// element as a zero-terminated text must never meet a null pointer there. Only the export's
// first and last keys hand out the empty key as a null string.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <ostream>
#include <string>
#include <vector>

#include "objects_client_test.h"

namespace quorvale::test {
namespace {

using B14 = DORIradoBuild<IDORIrado14, &CLSID_DORIrado14, &IID_IDORIrado14>;
using B15 = DORIradoBuild<IDORIrado15, &CLSID_DORIrado15, &IID_IDORIrado15>;

template <class B>
class ObjectsReadOutStrings : public ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    o = B::New();
    ASSERT_TRUE(o);
  }
  com_ptr<typename B::Interface> o;
};

using Builds = ::testing::Types<B14, B15>;
TYPED_TEST_SUITE(ObjectsReadOutStrings, Builds);

// Every element of a string array: null pointers kept as null, texts as they are.
struct Element {
  bool null;
  std::wstring text;
  bool operator==(const Element&) const = default;
  friend void PrintTo(const Element& e, std::ostream* os) {
    *os << (e.null ? "null" : "\"" + std::string(e.text.begin(), e.text.end()) + "\"");
  }
};
std::vector<Element> Elements(SAFEARRAY* psa) {
  std::vector<Element> out;
  com::SafeArrayAccess<BSTR> access(psa, ::SafeArrayGetDim(psa));
  for (BSTR s : access.elements()) {
    out.push_back(s == nullptr ? Element{true, L""}
                               : Element{false, std::wstring(s, SysStringLen(s))});
  }
  return out;
}

const Element kEmpty{false, L""};

TYPED_TEST(ObjectsReadOutStrings, EmptySubStringsAndKeysAreNewEmptyStrings) {
  auto& o = this->o;
  TestSafeArray subStrings = MakeBstrArray({L"10", L"", L"7"});
  SAFEARRAY* in = subStrings.get();
  ASSERT_EQ(o->AddEMRequirement(1, &in, 1, 2), S_OK);
  ASSERT_EQ(o->AddRoughEMData(1, nullptr, 3, 4), S_OK);  // the empty FullKey
  in = subStrings.get();
  ASSERT_EQ(o->AddAPRequirement(2, &in, 1.5, 0), S_OK);  // a new record: AP count 3

  // EM: s = 3; items in key order: the empty key, then 10 7.
  unique_safearray keys, demand, forecast;
  ASSERT_EQ(o->ReadEMRequirements(1, keys.put(), demand.put(), forecast.put()), S_OK);
  EXPECT_EQ(Elements(keys.get()),
            (std::vector<Element>{kEmpty, kEmpty, kEmpty, {false, L"10"}, {false, L"7"}, kEmpty}));
  ASSERT_EQ(o->GetRoughEMData(1, keys.put(), demand.put(), forecast.put()), S_OK);
  EXPECT_EQ(Elements(keys.get()),
            (std::vector<Element>{kEmpty, {false, L"10\x01\x01" L"7\x01"}}));

  ASSERT_EQ(o->ReadAPRequirements(2, keys.put(), demand.put(), forecast.put()), S_OK);
  EXPECT_EQ(Elements(keys.get()),
            (std::vector<Element>{{false, L"10"}, {false, L"7"}, kEmpty}));
}

TYPED_TEST(ObjectsReadOutStrings, ExportHandsOutTheEmptyKeyAsNull) {
  auto& o = this->o;
  ASSERT_EQ(o->AddRoughAPData(2, nullptr, 0, 0), S_OK);  // no line: the keys stay empty
  wchar_t dir[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0u);
  std::wstring path = dir;
  if (!path.empty() && path.back() == L'\\') path.pop_back();
  const TestBstr pathText = MakeBstr(path);
  const TestBstr name = MakeBstr(L"readout_null_keys.txt");
  unique_safearray names, firstKeys, lastKeys;
  double done = -1;
  ASSERT_EQ(o->WriteAPDemand(2, 1, pathText.get(), name.get(), names.put(), firstKeys.put(),
                             lastKeys.put(), &done),
            S_OK);
  EXPECT_EQ(Elements(names.get()),
            (std::vector<Element>{{false, L"readout_null_keys0.txt"}}));
  EXPECT_EQ(Elements(firstKeys.get()), (std::vector<Element>{{true, L""}}));
  EXPECT_EQ(Elements(lastKeys.get()), (std::vector<Element>{{true, L""}}));
  DeleteFileW((path + L"\\readout_null_keys0.txt").c_str());
}

}  // namespace
}  // namespace quorvale::test
