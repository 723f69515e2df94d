// The methods of DORIrado and VexFunctions through both bindings (vtable and IDispatch by
// name) of both builds, against the registered servers: companies and counts, recording,
// read-outs, the files of the AP export, and the checksum.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "objects_client_test.h"

namespace quorvale::test {
namespace {

// Recorded keys join their sub-strings with S and end each one with it, so {L"A", L"B"} reads back
// as A, S, B, S.
const std::wstring S = L"\x01";  // the key separator

// Runs once for every build and binding that AllClientCases yields. Each test gets its own
// DORIrado object, so company records never carry over from one test to the next.
class ObjectsBehaviour : public ComTest, public ::testing::WithParamInterface<ClientCase> {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    o = NewDORIrado(GetParam());
    // An assert in SetUp ends the test before any body can use a null client.
    ASSERT_TRUE(o);
  }
  // Build 15 has separate demand and forecast AP counters where build 14 has a single one, so the
  // tests choose their checks with this.
  bool Is15() const { return GetParam().build->build == 15; }

  // Companies must come back as one dimension with lower bound 0. The tests expect them in the
  // order their records were made, not sorted: 7, INT_MIN, INT_MAX.
  std::vector<double> CompanyList() {
    ArrayData a;
    EXPECT_EQ(o->Companies(a), S_OK);
    EXPECT_EQ(a.counts.size(), 1u);
    EXPECT_EQ(a.lowerBounds, std::vector<LONG>{0});
    return a.number;
  }
  // The counter is chosen by method name, which is streamed on failure. The -1 stays only if the
  // call leaves n unset.
  LONG Count(const wchar_t* name, LONG company) {
    LONG n = -1;
    EXPECT_EQ(o->Count(name, company, n), S_OK) << name;
    return n;
  }
  // Reads the object-wide sub-string count, for EM when em is true and for AP otherwise.
  LONG SubStrings(bool em) {
    LONG n = -1;
    EXPECT_EQ(o->SubStrings(em, n), S_OK);
    return n;
  }
  // Every caller reads a company that has a record, so touched must come back true. Absent
  // companies are tested directly, without this helper.
  TableData Read(bool em, bool whole, LONG company) {
    TableData t;
    bool touched = false;
    EXPECT_EQ(o->Read(em, whole, company, t, touched), S_OK);
    EXPECT_TRUE(touched);
    return t;
  }

  std::unique_ptr<DORIradoClient> o;
};

// The company list starts empty, and unknown companies count 0 items.
TEST_P(ObjectsBehaviour, CompaniesCountsAndInit) {
  EXPECT_TRUE(CompanyList().empty());
  EXPECT_EQ(Count(L"GetNrOfEMItems", 7), 0);

  ASSERT_EQ(o->InitEM(7, 3), S_OK);
  // InitEM on an existing record keeps its count, so 3 stays.
  ASSERT_EQ(o->InitEM(7, 5), S_OK);  // existing record: the count stays
  EXPECT_EQ(SubStrings(true), 3);
  ASSERT_EQ(o->InitAP(7, 4), S_OK);  // record exists: AP count untouched
  // The extreme company numbers must round-trip exactly through the double array.
  ASSERT_EQ(o->InitEM(INT_MIN, 6), S_OK);
  ASSERT_EQ(o->InitAP(INT_MAX, 2), S_OK);
  // The object-wide count follows the latest record made, so it is 6 and not 3.
  EXPECT_EQ(SubStrings(true), 6);
  EXPECT_EQ(SubStrings(false), 2);
  EXPECT_EQ(CompanyList(), (std::vector<double>{7, INT_MIN, INT_MAX}));

  if (Is15()) {
    EXPECT_EQ(Count(L"GetNrOfAPDemandItems", 7), 0);
    EXPECT_EQ(Count(L"GetNrOfAPForecastItems", 7), 0);
  } else {
    EXPECT_EQ(Count(L"GetNrOfAPItems", 7), 0);
  }
}

TEST_P(ObjectsBehaviour, RecordingSumsEqualKeysAndWraps) {
  ASSERT_EQ(o->AddEM(5, {}, 1, 1), S_OK);  // no sub-strings: no record either
  EXPECT_TRUE(CompanyList().empty());

  // Adding the same key twice sums both columns: demand 10 + 10 = 20, forecast 20 + 20 = 40.
  ASSERT_EQ(o->AddEM(5, {L"A", L"B"}, 10, 20), S_OK);
  ASSERT_EQ(o->AddEM(5, {L"A", L"B"}, 10, 20), S_OK);
  // The trailing empty sub-string adds a separator, so this key differs from A, S, B, S.
  ASSERT_EQ(o->AddEM(5, {L"A", L"B", L""}, INT_MAX, 0), S_OK);  // one more separator
  // INT_MAX + 1 wraps around to INT_MIN in the demand column.
  ASSERT_EQ(o->AddEM(5, {L"A", L"B", L""}, 1, 0), S_OK);        // wraps around
  ASSERT_EQ(o->AddEM(5, {L"AB"}, 0, 0), S_OK);                  // zero entries count too
  // The record keeps the count of 2 set by the first call that made it, even after the later
  // three-part keys.
  EXPECT_EQ(SubStrings(true), 2);
  EXPECT_EQ(Count(L"GetNrOfEMItems", 5), 3);

  const TableData t = Read(true, true, 5);
  EXPECT_EQ(t.keys.text, (Strings{L"A" + S + L"B" + S, L"A" + S + L"B" + S + S, L"AB" + S}));
  EXPECT_EQ(t.demand.number, (std::vector<double>{20, INT_MIN, 0}));
  EXPECT_EQ(t.forecast.number, (std::vector<double>{40, 0, 0}));
  // The early binding hands out VT_I4 arrays, while IDispatch hands out arrays of VARIANT.
  EXPECT_EQ(t.demand.elementVt, GetParam().binding == Binding::Early ? VT_I4 : VT_VARIANT);

  ASSERT_EQ(o->InitEM(6, 4), S_OK);
  EXPECT_EQ(SubStrings(true), 4);  // object-wide: the latest record's count
}

TEST_P(ObjectsBehaviour, APCountersCountCallsWithNonZeroResults) {
  // InitEM makes the record of company 3, but the AP counters still start at 0.
  ASSERT_EQ(o->InitEM(3, 2), S_OK);  // a record made by the other kind: counters from 0
  ASSERT_EQ(o->AddAP(3, {L"K"}, 1.5, 0), S_OK);
  ASSERT_EQ(o->AddAP(3, {L"K"}, 1.5, 0), S_OK);
  ASSERT_EQ(o->AddAP(3, {L"L"}, 1.5, 0), S_OK);
  ASSERT_EQ(o->AddAP(3, {L"L"}, -1.5, 0), S_OK);  // back to zero: nothing counted
  ASSERT_EQ(o->AddAP(3, {L"N"}, std::nan(""), -0.0), S_OK);
  ASSERT_EQ(o->AddRoughAP(3, L"R" + S, 2, 2), S_OK);  // rough data is never counted
  if (Is15()) {
    // The two K calls and the first L call leave a non-zero demand, giving 3. The L call that
    // returns it to zero is not counted.
    EXPECT_EQ(Count(L"GetNrOfAPDemandItems", 3), 3);
    EXPECT_EQ(Count(L"GetNrOfAPForecastItems", 3), 0);
    ASSERT_EQ(o->RemoveAll(false, 3), S_OK);
    EXPECT_EQ(Count(L"GetNrOfAPDemandItems", 3), 3);  // counters outlive the table
  } else {
    // In build 14 the count is the table size: K, L, N and R.
    EXPECT_EQ(Count(L"GetNrOfAPItems", 3), 4);  // the table's size
    ASSERT_EQ(o->RemoveAll(false, 3), S_OK);
    EXPECT_EQ(Count(L"GetNrOfAPItems", 3), 0);
  }
  // RemoveAll empties the table but keeps the company's record.
  EXPECT_EQ(CompanyList(), std::vector<double>{3});
}

TEST_P(ObjectsBehaviour, RoughDataKeepsTheCountAndAcceptsTheEmptyKey) {
  ASSERT_EQ(o->InitEM(1, 3), S_OK);
  // Rough data makes the record of company 2 without changing the object-wide count of 3, and its
  // empty key is kept. Demand sums to 4 + 1 = 5.
  ASSERT_EQ(o->AddRoughEM(2, L"", 4, 5), S_OK);
  ASSERT_EQ(o->AddRoughEM(2, L"", 1, 1), S_OK);
  EXPECT_EQ(SubStrings(true), 3);
  const TableData t = Read(true, true, 2);
  EXPECT_EQ(t.keys.text, Strings{L""});
  EXPECT_EQ(t.demand.number, std::vector<double>{5});
  // The split read shapes keys by 3 sub-strings, so the empty key becomes three empty strings.
  const TableData split = Read(true, false, 2);
  EXPECT_EQ(split.keys.counts, (std::vector<ULONG>{3, 1}));
  EXPECT_EQ(split.keys.text, (Strings{L"", L"", L""}));
}

// Each case uses its own company, starting at 101. The key is cut to s sub-strings or padded with
// empty ones, and an empty middle sub-string drops out, so {10, "", 7} with s = 3 reads 10, 7, "".
TEST_P(ObjectsBehaviour, ReadOutShapesKeysBySubStringCount) {
  struct Case {
    LONG subStrings;
    Strings added;
    Strings expected;
  };
  const Case cases[] = {
      {3, {L"10", L"A", L"7"}, {L"10", L"A", L"7"}},
      {2, {L"10", L"A", L"7"}, {L"10", L"A"}},
      {4, {L"10", L"A", L"7"}, {L"10", L"A", L"7", L""}},
      {3, {L"10", L"", L"7"}, {L"10", L"7", L""}},
      {0, {L"10"}, {}},
  };
  LONG company = 100;
  for (const Case& c : cases) {
    ++company;
    ASSERT_EQ(o->InitAP(company, c.subStrings), S_OK);
    ASSERT_EQ(o->AddAP(company, c.added, 2.5, -1), S_OK);
    const TableData t = Read(false, false, company);
    // The key array is s by items, here s by 1, even when s is 0.
    EXPECT_EQ(t.keys.counts, (std::vector<ULONG>{static_cast<ULONG>(c.subStrings), 1}));
    EXPECT_EQ(t.keys.lowerBounds, (std::vector<LONG>{0, 0}));
    EXPECT_EQ(t.keys.text, c.expected) << "s = " << c.subStrings;
    EXPECT_EQ(t.demand.number, std::vector<double>{2.5});
    EXPECT_EQ(t.forecast.number, std::vector<double>{-1});
  }
}

TEST_P(ObjectsBehaviour, ReadOutOrderEmptyTablesAndNegativeCount) {
  ASSERT_EQ(o->AddEM(1, {L"B", L"x"}, 2, 20), S_OK);
  ASSERT_EQ(o->AddEM(1, {L"A", L"y"}, 1, 10), S_OK);
  // The rough item reads first and splits into C and "", since the record's count is 2 from the
  // first AddEM.
  ASSERT_EQ(o->AddRoughEM(1, S + S + L"C", 3, 30), S_OK);  // leading separators vanish
  TableData t = Read(true, false, 1);
  EXPECT_EQ(t.keys.counts, (std::vector<ULONG>{2, 3}));
  // Storage order: the sub-strings of one item are adjacent (j + i * s).
  EXPECT_EQ(t.keys.text, (Strings{L"C", L"", L"A", L"y", L"B", L"x"}));
  EXPECT_EQ(t.demand.number, (std::vector<double>{3, 1, 2}));
  EXPECT_EQ(t.forecast.number, (std::vector<double>{30, 10, 20}));

  // An empty table: s x 0 keys, no quantities.
  ASSERT_EQ(o->RemoveAll(true, 1), S_OK);
  // After RemoveAll the record stays, so the reads still succeed and give empty shapes.
  t = Read(true, false, 1);
  EXPECT_EQ(t.keys.counts, (std::vector<ULONG>{2, 0}));
  EXPECT_TRUE(t.demand.number.empty());
  EXPECT_EQ(t.demand.counts, std::vector<ULONG>{0});
  t = Read(true, true, 1);
  EXPECT_EQ(t.keys.counts, std::vector<ULONG>{0});

  // A negative count (only an explicit Init can set one): a key array of 0 x n.
  ASSERT_EQ(o->InitEM(2, -3), S_OK);
  // With a negative count, the split read's first dimension becomes 0 while the item is still
  // counted.
  ASSERT_EQ(o->AddRoughEM(2, L"k", 7, 8), S_OK);
  t = Read(true, false, 2);
  EXPECT_EQ(t.keys.counts, (std::vector<ULONG>{0, 1}));
  EXPECT_EQ(t.demand.number, std::vector<double>{7});
}

TEST_P(ObjectsBehaviour, ReadingACompanyWithoutRecordTouchesNothing) {
  ASSERT_EQ(o->AddEM(1, {L"A"}, 1, 1), S_OK);
  for (bool em : {true, false}) {
    for (bool whole : {true, false}) {
      TableData t;
      // touched starts true so that a read which leaves it unset is caught.
      bool touched = true;
      EXPECT_EQ(o->Read(em, whole, 99, t, touched), S_OK);
      EXPECT_FALSE(touched) << em << whole;
    }
  }
  EXPECT_EQ(Count(L"GetNrOfEMItems", 99), 0);
  // RemoveAll on an absent company succeeds and makes no record.
  EXPECT_EQ(o->RemoveAll(true, 99), S_OK);
  EXPECT_EQ(CompanyList(), std::vector<double>{1});
}

// ---- Files. -------------------------------------------------------------------------------

// A new, empty folder of this process's own. Made with CreateDirectoryW, which fails for a name
// that exists, so tests running in parallel processes never share one.
std::wstring TempFolder() {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  // The static counter keeps names distinct within this process even when the tick count repeats.
  static unsigned counter = 0;
  std::wstring name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = std::wstring(base) + L"qvo" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(GetTickCount()) + L"_" + std::to_wstring(++counter);
    // GetTempPathW's result already ends in a backslash.
    if (CreateDirectoryW(name.c_str(), nullptr)) break;
  }
  return name;  // after 100 failures the test fails on the files it cannot write
}

// Reads at most 64 KiB in one ReadFile call. "<missing>" makes a file that cannot be opened fail
// any comparison, and a failed read leaves the text empty.
std::string FileBytes(const std::wstring& path) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes(1 << 16, '\0');
  DWORD got = 0;
  ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(h);
  bytes.resize(got);
  return bytes;
}

// Seven AP items of company 7, each with two sub-strings, split into groups K1, K2 and K3 by the
// first sub-string.
void FillWorkedExample(DORIradoClient& o) {
  struct Row { const wchar_t* a; const wchar_t* b; double demand, forecast; };
  const Row rows[] = {{L"K1", L"X", 10, 0},       {L"K1", L"Y", 2.5, 3}, {L"K2", L"X", 0, 1},
                      {L"K2", L"Y", 0.000001, 0}, {L"K2", L"Z", 1250000, 0},
                      {L"K3", L"X", -4, 0},       {L"K3", L"Y", 0.75, 0}};
  for (const Row& r : rows) ASSERT_EQ(o.AddAP(7, {r.a, r.b}, r.demand, r.forecast), S_OK);
}

TEST_P(ObjectsBehaviour, ExportWritesTheWorkedExampleByteForByte) {
  FillWorkedExample(*o);
  const std::wstring folder = TempFolder();
  ExportData e;
  bool touched = false;
  // The index goes before the extension, giving dem0.txt and dem1.txt. The first file holds the K1
  // and K2 items and the second the K3 items.
  ASSERT_EQ(o->Write(true, 7, 2, folder, L"dem.txt", e, touched), S_OK);
  EXPECT_EQ(e.names.text, (Strings{L"dem0.txt", L"dem1.txt"}));
  EXPECT_EQ(e.names.lowerBounds, std::vector<LONG>{0});
  EXPECT_EQ(e.firstKeys.text, (Strings{L"K1", L"K3"}));
  EXPECT_EQ(e.lastKeys.text, (Strings{L"K2", L"K3"}));
  // done sums every demand value, including K2 Y's 0.000001, which the first file does not list.
  EXPECT_EQ(e.done, 10 + 2.5 + 0 + 0.000001 + 1250000 - 4 + 0.75);
  EXPECT_EQ(FileBytes(folder + L"\\dem0.txt"),
            "K1\x01X\x01" "10\r\nK1\x01Y\x01" "2.5\r\nK2\x01Z\x01" "1.25e+006\r\n");
  EXPECT_EQ(FileBytes(folder + L"\\dem1.txt"), "K3\x01X\x01-4\r\nK3\x01Y\x01" "0.75\r\n");

  // Forecast has only K1 Y = 3 and K2 X = 1, so frc0.txt takes both, frc1.txt stays empty and done
  // is 3 + 1 = 4.
  ASSERT_EQ(o->Write(false, 7, 2, folder, L"frc.txt", e, touched), S_OK);
  EXPECT_EQ(e.firstKeys.text, (Strings{L"K1", L"K1"}));
  EXPECT_EQ(e.lastKeys.text, (Strings{L"K2", L"K2"}));
  EXPECT_EQ(e.done, 4);
  EXPECT_EQ(FileBytes(folder + L"\\frc0.txt"), "K1\x01Y\x01" "3\r\nK2\x01X\x01" "1\r\n");
  EXPECT_EQ(FileBytes(folder + L"\\frc1.txt"), "");

  // A company without a record: one empty file named as given, one-element results.
  ASSERT_EQ(o->Write(true, 8, 5, folder, L"none.txt", e, touched), S_OK);
  // Asking for five files for company 8 still gives one name, taken unchanged.
  EXPECT_EQ(e.names.text, Strings{L"none.txt"});
  EXPECT_EQ(e.firstKeys.text, Strings{L""});
  EXPECT_EQ(e.done, 0);
  EXPECT_EQ(FileBytes(folder + L"\\none.txt"), "");
}

TEST_P(ObjectsBehaviour, ExportIntoAMissingFolderFailsAndHandsOutNothing) {
  FillWorkedExample(*o);
  const std::wstring missing = TempFolder() + L"\\not\\there";
  for (LONG company : {7, 8}) {  // with and without a record
    ExportData e;
    bool touched = true;
    const HRESULT hr = o->Write(true, company, 2, missing, L"dem.txt", e, touched);
    // The path error comes back as an HRESULT, with or without a record, and touched stays false.
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) << std::hex << hr;
    EXPECT_FALSE(touched);
  }
}

// Test names come from ClientCaseName, one per build and binding.
INSTANTIATE_TEST_SUITE_P(Bindings, ObjectsBehaviour, ::testing::ValuesIn(AllClientCases()),
                         ClientCaseName);

// ---- Checksum. ----------------------------------------------------------------------------

class ObjectsChecksum : public ComTest, public ::testing::WithParamInterface<ClientCase> {};

// Expected values are fixed results for each text. The last case keeps an embedded null by giving
// the length, 3.
TEST_P(ObjectsChecksum, KnownValues) {
  std::unique_ptr<VexClient> v = NewVex(GetParam());
  ASSERT_TRUE(v);
  struct Case {
    std::wstring text;
    LONG expected;
  };
  // Plain ASCII and characters whose byte is the same in every single-byte Windows code page
  // the test prefix may run with (U+00E9 and U+00BF are 0xE9 and 0xBF in 1252).
  const Case cases[] = {{L"", 0},
                        {L"A", 17850625},
                        {L"ab", 261311846},
                        {L"abc", -1646272634},
                        {L"abcd", 1185937740},
                        {L"Hello", -462239202},
                        {L"12345", 1494342967},
                        {L"\u00e9", 279841},
                        {L"A\u00bf", 0},
                        {std::wstring(L"a\0b", 3), 88529281}};
  for (const Case& c : cases) {
    // Starts at 12345 so that a call which does not write the result is caught.
    LONG got = 12345;
    EXPECT_EQ(v->CRC(&c.text, got), S_OK);
    EXPECT_EQ(got, c.expected) << "text of " << c.text.size() << " code units";
  }
  LONG got = 12345;
  // A null text gives 0, like the empty string.
  EXPECT_EQ(v->CRC(nullptr, got), S_OK);
  EXPECT_EQ(got, 0);
}

// The same build and binding cases as the behaviour tests.
INSTANTIATE_TEST_SUITE_P(Bindings, ObjectsChecksum, ::testing::ValuesIn(AllClientCases()),
                         ClientCaseName);

}  // namespace
}  // namespace quorvale::test
