// The AP file export end to end: bytes of every file, the reported names, keys and totals, and
// the handling of files that cannot be written. Natively the files go to an in-memory sink
// through the Windows-1252 stand-in; the Windows build writes real files in a fresh temporary
// folder through the process's ANSI code page.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ap_file_export.h"
#include "chunk_writer.h"
#include "file_names.h"
#include "cut_points.h"
#include "number_format.h"
#include "requirement_tables.h"

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "win32_code_page.h"
#include "win32_file_sink.h"
#else
#include "memory_file_sink.h"
#endif

namespace quorvale {
namespace {

constexpr OsError kPathNotFound = 3;   // ERROR_PATH_NOT_FOUND
constexpr OsError kAccessDenied = 5;   // ERROR_ACCESS_DENIED
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A FullKey from sub-strings: each one followed by the separator.
Key MakeKey(std::initializer_list<std::u16string_view> subStrings) {
  Key key;
  for (auto s : subStrings) {
    key += s;
    key += kKeySeparator;
  }
  return key;
}

class ExportFilesTest : public ::testing::Test {
 protected:
#ifdef _WIN32
  void SetUp() override {
    namespace fs = std::filesystem;
    wchar_t temp[MAX_PATH + 1];
    ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::path(temp) / (std::string("quorvale-export-") + test->name() + "-" +
                                std::to_string(GetCurrentProcessId()));
    fs::remove_all(folder_);
    ASSERT_TRUE(fs::create_directories(folder_));
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::u16string Dir() const {
    const std::wstring w = folder_.wstring();
    return std::u16string(w.begin(), w.end());
  }
  static std::filesystem::path Native(std::u16string_view path) {
    return std::filesystem::path(std::wstring(path.begin(), path.end()));
  }
  std::optional<std::string> Read(std::u16string_view path) const {
    if (!std::filesystem::is_regular_file(Native(path))) return std::nullopt;
    std::ifstream in(Native(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void Plant(std::u16string_view path, std::string_view bytes) {
    std::ofstream(Native(path), std::ios::binary) << bytes;
  }
  // Opening a folder as a file is refused with ERROR_ACCESS_DENIED.
  void MakeUnopenable(std::u16string_view path) {
    ASSERT_TRUE(std::filesystem::create_directory(Native(path)));
  }
  std::u16string MissingFolder() const { return Dir() + u"\\missing"; }
  void MakeFolder(std::u16string_view path) {
    ASSERT_TRUE(std::filesystem::create_directory(Native(path)));
  }
  static bool CodePageIs1252() { return GetACP() == 1252; }
  std::size_t FileCount() const {
    const std::filesystem::directory_iterator files(folder_);
    return static_cast<std::size_t>(std::distance(begin(files), end(files)));
  }

  std::filesystem::path folder_;
  Win32AnsiCodePage codePage_;
  Win32FileSink sink_;
#else
  std::u16string Dir() const { return u"C:\\out"; }
  std::optional<std::string> Read(std::u16string_view path) const {
    return sink_.Contents(path);
  }
  void Plant(std::u16string_view path, std::string_view bytes) {
    sink_.Open(path);
    sink_.Write(bytes);
    sink_.Close();
  }
  void MakeUnopenable(std::u16string_view path) { sink_.FailOpen(path, kAccessDenied); }
  std::u16string MissingFolder() {
    sink_.FailFolder(u"C:\\out\\missing", kPathNotFound);
    return u"C:\\out\\missing";
  }
  void MakeFolder(std::u16string_view) {}
  static bool CodePageIs1252() { return true; }
  std::size_t FileCount() const { return sink_.Files().size(); }

  Cp1252CodePage codePage_;
  MemoryFileSink sink_;
#endif

  void Add(std::initializer_list<std::u16string_view> subStrings, double demand,
           double forecast) {
    company_.apTable.Add(MakeKey(subStrings), APQuantities{demand, forecast});
  }
  ExportResult Write(ExportQuantity quantity, std::int32_t howManyFiles,
                     std::u16string_view fileName, std::u16string_view dir = {}) {
    return WriteAPFiles(&company_, quantity, howManyFiles, dir.empty() ? Dir() : dir, fileName,
                        codePage_, sink_);
  }
  std::optional<std::string> ReadFile(std::u16string_view name) const {
    return Read(Dir() + u"\\" + std::u16string(name));
  }

  // The table of the worked example: groups K1 (2), K2 (3), K3 (2).
  void AddWorkedExample() {
    Add({u"K1", u"X"}, 10, 0);
    Add({u"K1", u"Y"}, 2.5, 3);
    Add({u"K2", u"X"}, 0, 1);
    Add({u"K2", u"Y"}, 0.000001, 0);
    Add({u"K2", u"Z"}, 1250000, 0);
    Add({u"K3", u"X"}, -4, 0);
    Add({u"K3", u"Y"}, 0.75, 0);
  }

  CompanyEntry company_;
};

using Strings = std::vector<std::u16string>;

TEST_F(ExportFilesTest, WorkedExampleDemand) {
  AddWorkedExample();
  const ExportResult r = Write(ExportQuantity::Demand, 2, u"dem.txt");
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(r.fileNames, (Strings{u"dem0.txt", u"dem1.txt"}));
  EXPECT_EQ(r.firstKeys, (Strings{u"K1", u"K3"}));
  EXPECT_EQ(r.lastKeys, (Strings{u"K2", u"K3"}));
  double total = 0;
  for (double q : {10.0, 2.5, 0.0, 0.000001, 1250000.0, -4.0, 0.75}) total += q;
  EXPECT_EQ(r.done, total);
  EXPECT_EQ(ReadFile(u"dem0.txt"),
            "K1\x01X\x01" "10\r\n"
            "K1\x01Y\x01" "2.5\r\n"
            "K2\x01Z\x01" "1.25e+006\r\n");
  EXPECT_EQ(ReadFile(u"dem0.txt")->size(), 35u);
  EXPECT_EQ(ReadFile(u"dem1.txt"),
            "K3\x01X\x01-4\r\n"
            "K3\x01Y\x01" "0.75\r\n");
  EXPECT_EQ(ReadFile(u"dem1.txt")->size(), 20u);
}

TEST_F(ExportFilesTest, WorkedExampleForecastCarriesKeysIntoEmptyFile) {
  AddWorkedExample();
  const ExportResult r = Write(ExportQuantity::Forecast, 2, u"frc.txt");
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(r.fileNames, (Strings{u"frc0.txt", u"frc1.txt"}));
  EXPECT_EQ(r.firstKeys, (Strings{u"K1", u"K1"}));
  EXPECT_EQ(r.lastKeys, (Strings{u"K2", u"K2"}));
  EXPECT_EQ(r.done, 4.0);
  EXPECT_EQ(ReadFile(u"frc0.txt"), "K1\x01Y\x01" "3\r\nK2\x01X\x01" "1\r\n");
  EXPECT_EQ(ReadFile(u"frc1.txt"), "");
}

TEST_F(ExportFilesTest, CompanyWithoutRecordGivesOneEmptyFileNamedAsGiven) {
  const std::u16string path = Dir() + u"\\dem.txt";
  Plant(path, "old contents");
  const ExportResult r = WriteAPFiles(nullptr, ExportQuantity::Demand, 4, Dir(), u"dem.txt",
                                      codePage_, sink_);
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(r.fileNames, Strings{u"dem.txt"});
  EXPECT_EQ(r.firstKeys, Strings{u""});
  EXPECT_EQ(r.lastKeys, Strings{u""});
  EXPECT_EQ(r.done, 0.0);
  EXPECT_EQ(Read(path), "");
  EXPECT_EQ(ReadFile(u"dem0.txt"), std::nullopt);
}

// A name that is or becomes a device name is refused before any file is opened, with or
// without a record (the name used whole, or numbered).
TEST_F(ExportFilesTest, DeviceNamesAreRefusedBeforeAnythingIsWritten) {
  AddWorkedExample();
  struct Case {
    std::u16string_view fileName;
    bool hasRecord;
  };
  const Case cases[] = {
      {u"NUL", false},     {u"aux", false},     {u"COM1", false},     {u"nul.txt", false},
      {u"Con.a.b", false}, {u"lpt9.txt", false}, {u"sub\\prn", false}, {u"COM.txt", true},
      {u"lpt", true},      {u"com.", true},     {u"..Lpt..x", true},   {u"sub\\nul\\d.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fileName.begin(), c.fileName.end()));
    const CompanyEntry* company = c.hasRecord ? &company_ : nullptr;
    EXPECT_THROW(WriteAPFiles(company, ExportQuantity::Demand, 3, Dir(), c.fileName, codePage_,
                              sink_),
                 ReservedFileName);
    EXPECT_EQ(FileCount(), 0u);
  }
  // Names that only look alike are written as usual.
  for (const std::u16string_view name : {u"nul1.txt", u"console.txt", u"com10", u"auxiliary"}) {
    const ExportResult r = WriteAPFiles(nullptr, ExportQuantity::Demand, 1, Dir(), name,
                                        codePage_, sink_);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(ReadFile(name), "");
  }
}

TEST_F(ExportFilesTest, EmptyTableGivesFileZero) {
  const ExportResult r = Write(ExportQuantity::Demand, 3, u"a.b.c");
  EXPECT_EQ(r.fileNames, Strings{u"a0.b"});
  EXPECT_EQ(r.firstKeys, Strings{u""});
  EXPECT_EQ(r.lastKeys, Strings{u""});
  EXPECT_EQ(r.done, 0.0);
  EXPECT_EQ(ReadFile(u"a0.b"), "");
}

TEST_F(ExportFilesTest, OnlyQuantitiesOfAtLeastTheBoundAreWritten) {
  Add({u"K", u"a"}, 0.00001, 0);
  Add({u"K", u"b"}, -0.00001, 0);
  Add({u"K", u"c"}, 0.0000099, 0);
  Add({u"K", u"d"}, -0.0000099, 0);
  Add({u"K", u"e"}, kNaN, 0);
  Add({u"K", u"f"}, std::numeric_limits<double>::infinity(), 0);
  const ExportResult r = Write(ExportQuantity::Demand, 1, u"dem.txt");
  EXPECT_EQ(ReadFile(u"dem0.txt"),
            "K\x01" "a\x01" "1e-005\r\n"
            "K\x01" "b\x01-1e-005\r\n"
            "K\x01" "f\x01" "1.#INF\r\n");
  EXPECT_EQ(r.done, 0.0);  // the NaN makes the total NaN
}

TEST_F(ExportFilesTest, TotalsNearZeroReportZero) {
  struct Case {
    double a, b;
    const char* contents;
    double done;
  };
  const Case cases[] = {
      {5, -5, "K\x01" "a\x01" "5\r\nK\x01" "b\x01-5\r\n", 0.0},
      {0.000004, -0.000001, "", 0.0},
      {0.000004, 0.000006, "", 0.0},  // the sum is 9.999999999999999e-06, just short
      {0.000004, 0.000007, "", 0.000004 + 0.000007},
      {std::numeric_limits<double>::infinity(), 1, "K\x01" "a\x01" "1.#INF\r\nK\x01" "b\x01" "1\r\n",
       std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    company_.apTable.clear();
    Add({u"K", u"a"}, c.a, 0);
    Add({u"K", u"b"}, c.b, 0);
    const ExportResult r = Write(ExportQuantity::Demand, 1, u"dem.txt");
    EXPECT_EQ(ReadFile(u"dem0.txt"), c.contents) << c.a << " " << c.b;
    EXPECT_EQ(r.done, c.done) << c.a << " " << c.b;
  }
}

TEST_F(ExportFilesTest, TextModeAndCodePageApplyToSubStrings) {
  Add({u"A\nB", u"x\ry"}, 1, 0);         // LF inside a key: CR LF in the file; CR stays alone
  Add({u"C\u20AC", u"\u00E9"}, 2, 0);    // euro sign and e-acute exist in Windows-1252
  const ExportResult r = Write(ExportQuantity::Demand, 1, u"dem.txt");
  EXPECT_EQ(r.firstKeys, Strings{u"A\nB"});
  if (!CodePageIs1252()) GTEST_SKIP() << "byte checks assume Windows-1252";
  EXPECT_EQ(ReadFile(u"dem0.txt"),
            "A\r\nB\x01x\ry\x01" "1\r\n"
            "C\x80\x01\xE9\x01" "2\r\n");
}

TEST_F(ExportFilesTest, UnrepresentableCharacterBecomesDefaultCharInFileOnly) {
  Add({u"K\u4E00", u"\u0416"}, 1, 0);  // a CJK ideograph and a Cyrillic letter
  const ExportResult r = Write(ExportQuantity::Demand, 1, u"dem.txt");
  EXPECT_EQ(r.firstKeys, Strings{u"K\u4E00"});
  EXPECT_EQ(r.lastKeys, Strings{u"K\u4E00"});
  if (!CodePageIs1252()) GTEST_SKIP() << "byte checks assume Windows-1252";
  EXPECT_EQ(ReadFile(u"dem0.txt"), "K?\x01?\x01" "1\r\n");
}

TEST_F(ExportFilesTest, MissingSubStringsBecomeEmptyFields) {
  Add({}, 1, 0);                        // the empty key: no sub-string at all
  Add({u"K"}, 2, 0);                    // one sub-string
  Add({u"L", u"", u"A"}, 3, 0);         // an empty sub-string is skipped: L, A
  Add({u"M", u"A", u"B"}, 4, 0);        // the third sub-string is not written
  company_.apTable.Add(u"N", APQuantities{5, 0});  // a whole key without separator
  const ExportResult r = Write(ExportQuantity::Demand, 1, u"dem.txt");
  EXPECT_EQ(ReadFile(u"dem0.txt"),
            "\x01\x01" "1\r\n"
            "K\x01\x01" "2\r\n"
            "L\x01" "A\x01" "3\r\n"
            "M\x01" "A\x01" "4\r\n"
            "N\x01\x01" "5\r\n");
  EXPECT_EQ(r.firstKeys, Strings{u""});
  EXPECT_EQ(r.lastKeys, Strings{u"N"});
}

// Long keys take a wider route when they are ASCII and shaped "first, second, ...", and keys
// whose units each have one byte of their own in the code page a narrower one; every
// departure from those shapes, at any place in the key, must give the same bytes as the code
// page's own conversion.
TEST_F(ExportFilesTest, LongKeysOfEveryShapeGiveTheCodePageBytes) {
  const std::u16string a8 = u"abcdefgh";
  const std::u16string a30 = u"abcdefghijklmnopqrstuvwxyz0123";
  const std::u16string keys[] = {
      MakeKey({a8, a8}),
      MakeKey({a8, a8, a30, a30}),
      MakeKey({a30, std::u16string(33, u'x')}),            // exactly 64 code units
      MakeKey({a30, std::u16string(34, u'x')}),            // 65
      MakeKey({a30, a30, u"\u00E9\n\u4E00"}),             // refused units after the second
      MakeKey({a8 + u"\u00E9", a8}),                       // non-ASCII in the first block
      MakeKey({a8, a8 + u"\u20AC" + a8}),                  // ... in a later block
      MakeKey({a8, a8 + u"\n" + a8}),                      // LF in a block
      MakeKey({a30 + u"\U0001F600", a8}),                  // a surrogate pair
      u"\x01\x01" + MakeKey({a8, a30}),                     // leading separators
      MakeKey({a8, u"", a30}),                             // an empty second sub-string
      a30 + a30,                                           // no separator at all
      a30 + u"\x01" + a30,                                 // one separator, at the end none
      MakeKey({u"\u00E9t\u00E9", u"\u20AC\u00FF"}),          // all in the code page, one byte each
      MakeKey({u"\u00E9\u0100", u"x"}),                      // a best-fit or default character
      MakeKey({u"x", u"\u00E9\u0081"}),                      // a unit no byte stands for
      MakeKey({u"\u00E9\r", u"\u00E9\n"}),                    // CR stays, LF becomes CR LF
      // Keys narrowed in blocks of sixteen units (shorter ones in two blocks of eight), the
      // last block overlapping the one before:
      MakeKey({u"abc", u"de"}),                             // 7 units: no block
      MakeKey({u"abc", u"def"}),                            // 8: one block of eight
      MakeKey({u"abcd", u"def"}),                           // 9: blocks of eight overlapping by 7
      MakeKey({u"abcdefg", u"abcdefg"}),                    // 16: one block
      MakeKey({a8, u"abcdefg"}),                            // 17: blocks overlapping by 15
      MakeKey({a8 + u"abcdef", u"x"}),                      // second separator only in the last
      MakeKey({a30 + u"a", a30}),                           // first separator ends block two
      MakeKey({a30, a8 + u"\u00E9"}),                       // non-ASCII only in the last
      MakeKey({a8, u"abcdefgh\n"}),                         // LF only in the last
      MakeKey({a8 + u"\u00E9bcdefg", a30}),                 // non-ASCII in the overlap
      MakeKey({u"abcdefg", u"h"}),                          // first separator ends block one
      MakeKey({a8 + u"abcdefg", u"x"}),                     // second one only in the last
      MakeKey({a8, u"abcdefg\u00E9"}),                      // non-ASCII only in the last
      MakeKey({a8, u"abcdefg\n"}),                          // LF only in the last
      MakeKey({a8, u"\u00E9bcdefgh"}),                      // non-ASCII in both overlapping
      MakeKey({u"ab", u"cd", u"efghijklm\u4E00"}),           // refused units after the second
      MakeKey({u"\u00C4\u00D6\u00DC\u00E4\u00F6\u00FC\u00DF\u00E9", u"\u00A0\u00FF"}),  // wide, all mapped
  };
  std::string expected;
  int q = 1;
  for (const auto& key : keys) {
    company_.apTable.Add(key, APQuantities{static_cast<double>(q), 0});
    ++q;
  }
  for (const auto& entry : company_.apTable.Ordered()) {
    for (std::size_t field = 0; field < 2; ++field) {
      for (char c : codePage_.ToBytes(KeyToken(entry.key, field))) {
        expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
      }
      expected += '\x01';
    }
    expected += QuantityText(entry.quantities.demand) + "\r\n";
  }
  const ExportResult r = Write(ExportQuantity::Demand, 1, u"long.txt");
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(ReadFile(u"long0.txt"), expected);
}

TEST_F(ExportFilesTest, PathGetsOneBackslashEvenAfterOne) {
  Add({u"K", u"a"}, 1, 0);
  const ExportResult r = Write(ExportQuantity::Demand, 1, u"dem.txt", Dir() + u"\\");
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(r.fileNames, Strings{u"dem0.txt"});
#ifdef _WIN32
  EXPECT_EQ(ReadFile(u"dem0.txt"), "K\x01" "a\x01" "1\r\n");  // the system folds the pair
#else
  EXPECT_EQ(Read(Dir() + u"\\\\dem0.txt"), "K\x01" "a\x01" "1\r\n");
#endif
}

TEST_F(ExportFilesTest, FolderNameOutsideTheCodePageWorks) {
  const std::u16string folder = Dir() + u"\\\u65E5\u672C\u0416";
  MakeFolder(folder);
  Add({u"K", u"a"}, 1, 0);
  const ExportResult r = Write(ExportQuantity::Demand, 1, u"dem.txt", folder);
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(Read(folder + u"\\dem0.txt"), "K\x01" "a\x01" "1\r\n");
}

// Three groups, three files: A (2 entries), B (2), C (2).
class ExportFailuresTest : public ExportFilesTest {
 protected:
  void SetUp() override {
    ExportFilesTest::SetUp();
    for (const char16_t* g : {u"A", u"B", u"C"}) {
      Add({g, u"1"}, 1, 0);
      Add({g, u"2"}, 2, 0);
    }
  }
  void ExpectFullResult(const ExportResult& r) {
    EXPECT_EQ(r.fileNames, (Strings{u"f0.txt", u"f1.txt", u"f2.txt"}));
    EXPECT_EQ(r.firstKeys, (Strings{u"A", u"B", u"C"}));
    EXPECT_EQ(r.lastKeys, (Strings{u"A", u"B", u"C"}));
    EXPECT_EQ(r.done, 9.0);
  }
};

TEST_F(ExportFailuresTest, UnopenableFileIsReportedAndTheOthersAreWritten) {
  MakeUnopenable(Dir() + u"\\f1.txt");
  const ExportResult r = Write(ExportQuantity::Demand, 3, u"f.txt");
  EXPECT_EQ(r.error, kAccessDenied);
  ExpectFullResult(r);
  EXPECT_EQ(ReadFile(u"f0.txt"), "A\x01" "1\x01" "1\r\nA\x01" "2\x01" "2\r\n");
  EXPECT_EQ(ReadFile(u"f2.txt"), "C\x01" "1\x01" "1\r\nC\x01" "2\x01" "2\r\n");
}

TEST_F(ExportFailuresTest, MissingFolderIsReported) {
  const ExportResult r = Write(ExportQuantity::Demand, 3, u"f.txt", MissingFolder());
  EXPECT_EQ(r.error, kPathNotFound);
  ExpectFullResult(r);
  EXPECT_EQ(Read(MissingFolder() + u"\\f0.txt"), std::nullopt);
}

TEST_F(ExportFailuresTest, CompanyWithoutRecordInMissingFolderIsReported) {
  const ExportResult r = WriteAPFiles(nullptr, ExportQuantity::Forecast, 1, MissingFolder(),
                                      u"f.txt", codePage_, sink_);
  EXPECT_EQ(r.error, kPathNotFound);
  EXPECT_EQ(r.fileNames, Strings{u"f.txt"});
}

#ifndef _WIN32
TEST_F(ExportFailuresTest, WriteFailureKeepsFirstErrorAndLaterFilesAreWritten) {
  constexpr OsError kDiskFull = 112;  // ERROR_DISK_FULL
  sink_.FailWrites(Dir() + u"\\f0.txt", kDiskFull, 4);
  sink_.FailWrites(Dir() + u"\\f1.txt", kAccessDenied, 0);
  const ExportResult r = Write(ExportQuantity::Demand, 3, u"f.txt");
  EXPECT_EQ(r.error, kDiskFull);
  ExpectFullResult(r);
  EXPECT_EQ(ReadFile(u"f0.txt"), "A\x01" "1\x01");  // the first four bytes
  EXPECT_EQ(ReadFile(u"f2.txt"), "C\x01" "1\x01" "1\r\nC\x01" "2\x01" "2\r\n");
}

// Three groups of 3,000 lines each, written in chunks of 512 bytes: every file takes many
// chunks, so the writer thread runs and holds chunks of a file when one of its calls fails.
// The lines are made on one thread or, with the parameter true, on two.
class ThreadedExportFailuresTest : public ExportFilesTest,
                                   public ::testing::WithParamInterface<bool> {
 protected:
  static constexpr std::size_t kChunk = 512;
  void SetUp() override {
    ExportFilesTest::SetUp();
    for (const char16_t* g : {u"A", u"B", u"C"}) {
      for (int i = 0; i < 3000; ++i) {
        const std::string digits = std::to_string(10000 + i);
        Add({g, std::u16string(digits.begin(), digits.end())}, 1 + i % 7, 0);
      }
    }
    expected_ = Export(sink_);
    ASSERT_EQ(expected_.error, 0u);
    for (const auto& name : expected_.fileNames) files_.push_back(*ReadFile(name));
    ASSERT_EQ(files_.size(), 3u);
  }
  ExportResult Export(FileSink& sink) {
    return detail::WriteAPFilesChunked(&company_, ExportQuantity::Demand, 3, Dir(), u"f.txt",
                                       codePage_, sink, kChunk,
                                       GetParam() ? 0 : detail::kTwoThreadsFrom);
  }
  void ExpectSameResult(const ExportResult& r) {
    EXPECT_EQ(r.fileNames, expected_.fileNames);
    EXPECT_EQ(r.firstKeys, expected_.firstKeys);
    EXPECT_EQ(r.lastKeys, expected_.lastKeys);
    EXPECT_EQ(r.done, expected_.done);
  }
  ExportResult expected_;
  std::vector<std::string> files_;
};

TEST_P(ThreadedExportFailuresTest, WriteFailureInTheMiddleOfAFileIsReported) {
  constexpr OsError kDiskFull = 112;  // ERROR_DISK_FULL
  sink_.FailWrites(Dir() + u"\\f1.txt", kDiskFull, 10000);
  const ExportResult r = Export(sink_);
  EXPECT_EQ(r.error, kDiskFull);
  ExpectSameResult(r);
  EXPECT_TRUE(ReadFile(u"f0.txt") == files_[0]);
  EXPECT_TRUE(ReadFile(u"f1.txt") == files_[1].substr(0, 10000));
  EXPECT_TRUE(ReadFile(u"f2.txt") == files_[2]);
}

// A sink whose Close of one file fails, or whose Write throws, passing the rest on.
class FaultySink final : public FileSink {
 public:
  explicit FaultySink(FileSink& inner) : inner_(inner) {}
  OsError Open(std::u16string_view path) override {
    ++opens_;
    return inner_.Open(path);
  }
  OsError Write(std::string_view bytes) override {
    if (++writes_ == throwAtWrite) throw std::bad_alloc();
    return inner_.Write(bytes);
  }
  OsError Close() override {
    const OsError error = inner_.Close();
    return opens_ == failCloseOfFile ? failCloseWith : error;
  }
  int failCloseOfFile = 0;  // 1-based
  OsError failCloseWith = 0;
  int throwAtWrite = 0;  // 1-based; 0: never

 private:
  FileSink& inner_;
  int opens_ = 0;
  int writes_ = 0;
};

TEST_P(ThreadedExportFailuresTest, CloseFailureAfterThreadedWritesIsReported) {
  constexpr OsError kNetworkGone = 64;  // ERROR_NETNAME_DELETED
  FaultySink sink(sink_);
  sink.failCloseOfFile = 2;
  sink.failCloseWith = kNetworkGone;
  const ExportResult r = Export(sink);
  EXPECT_EQ(r.error, kNetworkGone);
  ExpectSameResult(r);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(ReadFile(expected_.fileNames[k]) == files_[k]);
}

TEST_P(ThreadedExportFailuresTest, ExceptionOnTheWriterThreadReachesTheCaller) {
  FaultySink sink(sink_);
  sink.throwAtWrite = 100;  // well inside the second file (about 70 chunks each)
  EXPECT_THROW(Export(sink), std::bad_alloc);
  EXPECT_TRUE(ReadFile(u"f0.txt") == files_[0]);
}

INSTANTIATE_TEST_SUITE_P(OneOrTwoThreads, ThreadedExportFailuresTest, ::testing::Bool());
#endif

// The export looks for group starts only near its cuts; on many small random tables its files
// must split exactly where the cut-point plan from every group start says, with every line,
// key and total as expected, whether the lines are made on one thread or two.
TEST_F(ExportFilesTest, RandomTablesSplitAsPlanned) {
  std::mt19937 rng(7);
  // Sub-strings that start others ("A", "A\u0002", "AB") and keys that start with separators:
  // the group ends are found by halving where the first sub-string starts the key. A key
  // "\x01\0\x01" has the first sub-string "\0" of the plain keys sorted just before it.
  const std::u16string_view nul(u"\0", 1);
  const std::u16string_view firsts[] = {u"", nul, u"A", u"A\u0002", u"AB", u"B", u"C", u"D", u"E\nF"};
  const std::u16string_view seconds[] = {u"", nul, u"x", u"y", u"z"};
  const double quantities[] = {0, 1, 2.5, -3};
  for (int round = 0; round < 150; ++round) {
    company_.apTable.clear();
    if (round == 0) {  // a run of plain keys of "\0" followed by "\x01\0\x01", cut within it
      for (const char16_t* second : {u"a", u"b", u"c", u"d"}) Add({nul, second}, 1, 0);
      Add({u"", nul}, 1, 0);
      for (const char16_t* first : {u"B", u"C", u"D"}) Add({first, u"x"}, 1, 0);
    } else if (round % 2 == 0) {  // few entries, any shape of key
      const int entries = static_cast<int>(rng() % 16);
      for (int e = 0; e < entries; ++e) {
        const auto first = firsts[rng() % std::size(firsts)];
        const auto second = seconds[rng() % std::size(seconds)];
        const double q = quantities[rng() % std::size(quantities)];
        switch (rng() % 4) {
          case 0: Add({first}, q, 0); break;
          case 1: Add({}, q, 0); break;
          default: Add({first, second}, q, 0); break;
        }
      }
    } else {  // hundreds of entries in groups from one to a few hundred entries
      const int groups = 1 + static_cast<int>(rng() % 12);
      for (int g = 0; g < groups; ++g) {
        const std::u16string first = u"G" + std::u16string(1, static_cast<char16_t>(u'a' + g));
        const int size = rng() % 3 == 0 ? 1 + static_cast<int>(rng() % 300)
                                          : 1 + static_cast<int>(rng() % 20);
        for (int e = 0; e < size; ++e) {
          std::u16string second = u"s";
          for (int v = e; v != 0; v /= 26) second += static_cast<char16_t>(u'a' + v % 26);
          Add({first, second}, quantities[rng() % std::size(quantities)], 0);
        }
      }
    }
    // Mostly a few files; sometimes more files than groups, down to one and a half entries each.
    const std::int32_t howMany = round == 0       ? 4
                                 : round % 3 == 0 ? static_cast<std::int32_t>(rng() % 60)
                                                  : static_cast<std::int32_t>(rng() % 10) - 1;
    const auto ordered = company_.apTable.Ordered();
    const std::vector<std::size_t> cuts = PlanCutPoints(ordered, howMany);

    Strings names, firstKeys, lastKeys;
    std::vector<std::string> contents;
    std::u16string firstKey, lastKey;
    double total = 0;
    std::size_t p = 0;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
      const std::string number = std::to_string(k);
      names.push_back(u"r" + std::u16string(number.begin(), number.end()) + u".t");
      contents.emplace_back();
      bool firstInFile = true;
      for (; p < cuts[k]; ++p) {
        const double q = ordered[p].quantities.demand;
        total += q;
        if (q == 0) continue;
        const KeyView one = KeyToken(ordered[p].key, 0);
        const KeyView two = KeyToken(ordered[p].key, 1);
        std::string text = std::string(one.begin(), one.end()) + "\x01" +
                           std::string(two.begin(), two.end()) + "\x01";
        for (char c : text) contents.back() += c == '\n' ? std::string("\r\n") : std::string(1, c);
        contents.back() += QuantityText(q) + "\r\n";
        if (firstInFile) firstKey = std::u16string(one);
        firstInFile = false;
        lastKey = std::u16string(one);
      }
      firstKeys.push_back(firstKey);
      lastKeys.push_back(lastKey);
    }

    // Lines go to the files in chunks; small ones hand chunks to the writer thread within
    // a file and across files, and lines longer than a chunk get chunks of their own.
    // Made on two threads, segments of 64 lines and more go to the files in order.
    for (const std::size_t chunk : {std::size_t{16}, std::size_t{256}, detail::ChunkWriter::kChunkSize})
    for (const std::size_t twoThreadsFrom : {detail::kTwoThreadsFrom, std::size_t{0}}) {
      const ExportResult r = detail::WriteAPFilesChunked(&company_, ExportQuantity::Demand, howMany,
                                                         Dir(), u"r.t", codePage_, sink_, chunk,
                                                         twoThreadsFrom);
      SCOPED_TRACE("round " + std::to_string(round) + ", chunk " + std::to_string(chunk) +
                   (twoThreadsFrom == 0 ? ", two threads" : ""));
      EXPECT_EQ(r.error, 0u);
      EXPECT_EQ(r.fileNames, names);
      EXPECT_EQ(r.firstKeys, firstKeys);
      EXPECT_EQ(r.lastKeys, lastKeys);
      EXPECT_EQ(r.done, total);
      for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(ReadFile(names[k]), contents[k]);
    }
  }
}

// One group, so one file, of many lines: from a table whose records still lie in arrival order,
// and from one large enough to hold them in sorted runs (keys arriving out of order, so the
// runs interleave), which the export reads in memory order.
TEST_F(ExportFilesTest, LargeFileIsWrittenWhole) {
  for (const int entries : {20000, 200000}) {
    SCOPED_TRACE(entries);
    company_.apTable.clear();
    std::string expected;
    for (int i = 0; i < entries; ++i) {
      const std::string digits = std::to_string(100000 + i);
      std::u16string second = u"item";
      second += static_cast<char16_t>(u'A' + i % 26);
      second.append(digits.begin(), digits.end());
      Add({u"G", second}, i % 50000 + 0.5, 0);  // six significant digits at most
    }
    for (const auto& entry : company_.apTable.Ordered()) {
      expected += "G\x01";
      const KeyView second = KeyView(entry.key).substr(2, entry.key.size() - 3);
      for (char16_t ch : second) expected += static_cast<char>(ch);
      expected += '\x01';
      expected += std::to_string(static_cast<long long>(entry.quantities.demand)) + ".5\r\n";
    }
    const ExportResult r = Write(ExportQuantity::Demand, 5, u"big.txt");
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.fileNames, Strings{u"big0.txt"});
    const auto contents = ReadFile(u"big0.txt");
    ASSERT_TRUE(contents.has_value());
    EXPECT_GT(contents->size(), 2u * 64 * 1024);
    EXPECT_TRUE(*contents == expected);
  }
}

}  // namespace
}  // namespace quorvale
