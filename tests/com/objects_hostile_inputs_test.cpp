// Early-bound calls with hostile inputs, in both builds: array descriptors whose dimension count,
// feature flags, element size, bounds or storage do not fit (refused with DISP_E_TYPEMISMATCH
// before an element is read, nothing recorded), read-outs too large for an array, a large table
// read out with a negative sub-string count (a 0 x n key array), and the checksum of a string of
// a million code units.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <climits>
#include <string>
#include <vector>

#include "objects_client_test.h"

namespace quorvale::test {
namespace {

template <class I, const CLSID* Dor, const IID* DorIid, const CLSID* Vex, const IID* VexIid>
struct BuildOf {
  using Interface = I;
  template <class T>
  static com_ptr<T> New(const CLSID& clsid, const IID& iid) {
    com_ptr<T> o;
    EXPECT_HRESULT_SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, o.put_void()));
    return o;
  }
  static com_ptr<I> NewDORIrado() { return New<I>(*Dor, *DorIid); }
  static com_ptr<IDispatch> NewVexDispatch() { return New<IDispatch>(*Vex, IID_IDispatch); }
};
using B14 = BuildOf<IDORIrado14, &CLSID_DORIrado14, &IID_IDORIrado14, &CLSID_VexFunctions14, &IID_IVexFunctions14>;
using B15 = BuildOf<IDORIrado15, &CLSID_DORIrado15, &IID_IDORIrado15, &CLSID_VexFunctions15, &IID_IVexFunctions15>;

template <class B>
class ObjectsHostileInputs : public ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    o = B::NewDORIrado();
    ASSERT_TRUE(o);
  }
  std::vector<double> Companies() {
    unique_safearray a;
    EXPECT_EQ(o->GetCompanies(a.put()), S_OK);
    return ReadArray(a.get()).number;
  }
  com_ptr<typename B::Interface> o;
};

using Builds = ::testing::Types<B14, B15>;
TYPED_TEST_SUITE(ObjectsHostileInputs, Builds);

TYPED_TEST(ObjectsHostileInputs, DescriptorsThatDoNotFitAreRefused) {
  BSTR storage[2] = {SysAllocString(L"A"), SysAllocString(L"B")};
  struct Case {
    const char* name;
    USHORT dims;
    USHORT features;
    ULONG elementSize;
    bool noData = false;
    SAFEARRAYBOUND bound = {2, 0};
    // No element type recorded, nothing against references, pointer-sized elements: the merges
    // take such an array as the parameter declares it, references (as the marshaller delivers
    // one that crossed an apartment), so strings are not offered to them here.
    bool mergesTakeAsDeclared = false;
  };
  const Case cases[] = {
      {"no dimensions", 0, FADF_BSTR, sizeof(BSTR)},
      {"variant flag on string-sized elements", 1, FADF_VARIANT, sizeof(BSTR)},
      {"no element type at all", 1, 0, sizeof(BSTR), false, {2, 0}, true},
      {"unknown flag", 1, FADF_UNKNOWN, sizeof(BSTR), false, {2, 0}, true},
      // Reads as an array of object references (the identifier flag decides the type), while
      // its flags say it holds strings.
      {"interface identifier flag on strings", 1, FADF_BSTR | FADF_HAVEIID, sizeof(BSTR)},
      {"element size of another type", 1, FADF_BSTR, 2},
      // Descriptors whose bounds claim storage they do not have.
      {"strings without storage", 1, FADF_BSTR, sizeof(BSTR), true, {3, 0}},
      {"references without storage", 1, FADF_UNKNOWN, sizeof(IUnknown*), true, {3, 0}},
      {"variants without storage", 1, FADF_VARIANT, sizeof(VARIANT), true, {3, 0}},
      {"upper bound beyond a long", 1, FADF_BSTR, sizeof(BSTR), false, {2, LONG_MAX}},
      {"more bytes than an array can span", 1, FADF_BSTR, sizeof(BSTR), false, {0xFFFFFFFFu, 0}},
      {"references, more bytes than an array can span", 1, FADF_UNKNOWN, sizeof(IUnknown*), false,
       {0x80000000u, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Room for two bounds; cDims says how many count.
    struct {
      SAFEARRAY head;
      SAFEARRAYBOUND more;
    } block{};
    block.head.cDims = c.dims;
    block.head.fFeatures = c.features;
    block.head.cbElements = c.elementSize;
    block.head.pvData = c.noData ? nullptr : storage;
    block.head.rgsabound[0] = c.bound;
    SAFEARRAY* p = &block.head;
    EXPECT_EQ(this->o->AddEMRequirement(1, &p, 1, 1), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(this->o->AddAPRequirement(1, &p, 1, 1), DISP_E_TYPEMISMATCH);
    if (!c.mergesTakeAsDeclared) {
      EXPECT_EQ(this->o->MergeEMTables(&p), DISP_E_TYPEMISMATCH);
      EXPECT_EQ(this->o->MergeAPTables(&p), DISP_E_TYPEMISMATCH);
    }
    EXPECT_EQ(block.head.cLocks, 0u);
    EXPECT_EQ(p, &block.head);
  }
  EXPECT_TRUE(this->Companies().empty());
  for (BSTR s : storage) SysFreeString(s);
}

// Read-outs whose key array (sub-strings x items) would pass the 32-bit byte count that the
// runtime can allocate: refused with E_OUTOFMEMORY, early and late bound, and the object still
// answers. The sub-string count is chosen per bitness so that one item makes 2^32 bytes, or
// just under it (where only the descriptor makes it too much).
TYPED_TEST(ObjectsHostileInputs, ReadOutsBeyondWhatAnArrayCanSpanFail) {
  const LONG widths[] = {static_cast<LONG>(0x100000000ull / sizeof(BSTR)),
                         static_cast<LONG>(0xFFFFFFFFull / sizeof(BSTR))};
  for (const LONG width : widths) {
    SCOPED_TRACE(width);
    // The counts are the object's, set by the first company of each kind: EM 5, AP 6.
    auto o = TypeParam::NewDORIrado();
    ASSERT_EQ(o->InitEMCountTable(5, width), S_OK);
    ASSERT_EQ(o->InitAPCountTable(6, width), S_OK);
    TestBstr key = MakeBstr(L"k");
    ASSERT_EQ(o->AddRoughEMData(5, key.get(), 1, 1), S_OK);
    ASSERT_EQ(o->AddRoughAPData(6, key.get(), 1, 1), S_OK);
    com_ptr<IDispatch> late;
    ASSERT_EQ(o->QueryInterface(IID_IDispatch, late.put_void()), S_OK);
    for (const bool em : {true, false}) {
      SCOPED_TRACE(em ? "EM" : "AP");
      SAFEARRAY *k = nullptr, *d = nullptr, *f = nullptr;
      EXPECT_EQ(em ? o->ReadEMRequirements(5, &k, &d, &f) : o->ReadAPRequirements(6, &k, &d, &f),
                E_OUTOFMEMORY);
      EXPECT_EQ(k, nullptr);
      EXPECT_EQ(d, nullptr);
      EXPECT_EQ(f, nullptr);
      unique_variant vk, vd, vf;
      EXPECT_EQ(LateCaller(late).Call(em ? L"ReadEMRequirements" : L"ReadAPRequirements",
                                      {VI4(em ? 5 : 6), VRef(vk.get()), VRef(vd.get()), VRef(vf.get())}),
                E_OUTOFMEMORY);
      EXPECT_EQ(vk.vt(), VT_EMPTY);
    }
    LONG n = 0;
    EXPECT_EQ(o->GetNrOfEMItems(5, &n), S_OK);  // still answers, as it was
    EXPECT_EQ(n, 1);
  }
}

TYPED_TEST(ObjectsHostileInputs, LargeTableWithNegativeSubStringCountReadsOutAsZeroByN) {
  constexpr LONG kEntries = 50000;
  ASSERT_EQ(this->o->InitEMCountTable(1, -2), S_OK);
  for (LONG i = 0; i < kEntries; ++i) {
    TestBstr key = MakeBstr(L"k" + std::to_wstring(i) + L"\x01");
    ASSERT_EQ(this->o->AddRoughEMData(1, key.get(), i, -i), S_OK);
  }
  SAFEARRAY *k = nullptr, *d = nullptr, *f = nullptr;
  ASSERT_EQ(this->o->ReadEMRequirements(1, &k, &d, &f), S_OK);
  unique_safearray ko, dO, fo;
  ko.reset(k);
  dO.reset(d);
  fo.reset(f);
  const ArrayData keys = ReadArray(k);
  EXPECT_EQ(keys.elementVt, VT_BSTR);
  EXPECT_EQ(keys.counts, (std::vector<ULONG>{0, static_cast<ULONG>(kEntries)}));
  EXPECT_EQ(keys.lowerBounds, (std::vector<LONG>{0, 0}));
  EXPECT_TRUE(keys.text.empty());
  EXPECT_EQ(ReadArray(d).counts, std::vector<ULONG>{static_cast<ULONG>(kEntries)});
  EXPECT_EQ(ReadArray(f).number.size(), static_cast<std::size_t>(kEntries));
}

TYPED_TEST(ObjectsHostileInputs, ChecksumOfAMillionCodeUnits) {
  com_ptr<IDispatch> d = TypeParam::NewVexDispatch();
  ASSERT_TRUE(d);
  LateCaller call(d);
  const std::wstring big(1 << 20, L'x');
  const std::wstring wide(1 << 20, L'\x00e9');
  for (const std::wstring* text : {&big, &wide}) {
    TestBstr whole = MakeBstr(*text), withTail = MakeBstr(*text + std::wstring(L"\0tail", 5));
    unique_variant a, b;
    ASSERT_EQ(call.Call(L"CRC", {VStr(whole.get())}, a.get()), S_OK);
    ASSERT_EQ(call.Call(L"CRC", {VStr(withTail.get())}, b.get()), S_OK);
    EXPECT_EQ(a.vt(), VT_I4);
    EXPECT_EQ(V_I4(a.get()), V_I4(b.get()));  // read up to the first U+0000 only
  }
}

}  // namespace
}  // namespace quorvale::test
