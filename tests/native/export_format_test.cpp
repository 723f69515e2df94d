// Pure parts of the file export: the quantity text, file names, and the cut-point plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cut_points.h"
#include "file_names.h"
#include "number_format.h"
#include "requirement_tables.h"

namespace quorvale {
namespace {

struct NumberCase {
  double value;
  const char* text;
};

TEST(ExportNumberFormat, SixSignificantDigits) {
  const NumberCase cases[] = {
      // the documented examples
      {10, "10"},
      {2.5, "2.5"},
      {-4, "-4"},
      {0.75, "0.75"},
      {1.0 / 3, "0.333333"},
      {0.0001, "0.0001"},
      {0.00005, "5e-005"},
      {0.00001, "1e-005"},
      {-0.00001, "-1e-005"},
      {123456.7, "123457"},
      {999999.5, "1e+006"},
      {1250000, "1.25e+006"},
      // half up at the seventh digit of the 17-digit form, not of the exact binary value
      {100000.5, "100001"},
      {1.000065, "1.00007"},   // 1.0000650000000000 (exactly 1.00006499999999998...)
      {12345.65, "12345.7"},   // 1.2345650000000000e+04 (exactly 12345.6499999999996...)
      {-12345.65, "-12345.7"},
      {0.3, "0.3"},            // 2.9999999999999999e-01 rounds up into 0.3
      {2.675, "2.675"},
      // carries that raise the exponent, across the fixed/exponent border both ways
      {-999999.5, "-1e+006"},
      {999999.4, "999999"},
      {0.00009999995, "0.0001"},
      {0.000099999949, "9.99999e-005"},
      {9.9999951, "10"},
      // fixed notation range and stripping
      {0.000123456, "0.000123456"},
      {100000, "100000"},
      {123456, "123456"},
      {1234567, "1.23457e+006"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {1e6, "1e+006"},
      {-1e6, "-1e+006"},
      // exponent digits
      {1e21, "1e+021"},
      {1.5e300, "1.5e+300"},
      {1e-300, "1e-300"},
      {5e-324, "4.94066e-324"},
      {std::numeric_limits<double>::max(), "1.79769e+308"},
      {0.0, "0"},
      {-0.0, "-0"},
      // carries at the edges of the fixed notation and of the exponent's width
      {99999.96, "100000"},
      {9999995.0, "1e+007"},
      {0.0099999951, "0.01"},
      {999999.49999999, "999999"},
      {9.9999951e99, "1e+100"},
      {4503599627370495.5, "4.5036e+015"},
      // infinities: the classic Windows runtime's "%g" text
      {std::numeric_limits<double>::infinity(), "1.#INF"},
      {-std::numeric_limits<double>::infinity(), "-1.#INF"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(QuantityText(c.value), c.text) << "value " << c.value;
  }
}

TEST(ExportNumberFormat, AppendsToWhatIsThere) {
  std::string out = "x\x01";
  AppendQuantityText(2.5, out);
  EXPECT_EQ(out, "x\x01" "2.5");
}

// An independent derivation of the quantity text from printf's 17-significant-digit form,
// digit by digit, to cross-check the fast paths on many values.
std::string ReferenceQuantityText(double value) {
  if (std::isnan(value) || std::isinf(value)) return QuantityText(value);  // covered above
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.16e", std::fabs(value));
  std::string digits;
  for (const char* c = buf; *c != 'e'; ++c) {
    if (*c != '.') digits += *c;
  }
  int exp10 = std::atoi(std::strchr(buf, 'e') + 1);
  std::string six = digits.substr(0, 6);
  if (digits[6] >= '5') {
    int i = 5;
    while (i >= 0 && six[i] == '9') six[i--] = '0';
    if (i < 0) {
      six = "100000";
      ++exp10;
    } else {
      ++six[i];
    }
  }
  while (six.size() > 1 && six.back() == '0') six.pop_back();
  std::string out = std::signbit(value) ? "-" : "";
  if (exp10 >= 0 && exp10 < 6) {
    six.resize(std::max<std::size_t>(six.size(), exp10 + 1), '0');
    out += six.substr(0, exp10 + 1);
    if (six.size() > static_cast<std::size_t>(exp10 + 1)) out += "." + six.substr(exp10 + 1);
  } else if (exp10 < 0 && exp10 >= -4) {
    out += "0." + std::string(static_cast<std::size_t>(-exp10 - 1), '0') + six;
  } else {
    out += six.substr(0, 1);
    if (six.size() > 1) out += "." + six.substr(1);
    char e[16];
    std::snprintf(e, sizeof e, "e%c%03d", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
    out += e;
  }
  return out;
}

// Whether printf prints subnormal doubles right, which the reference above relies on. arm64
// Wine's msvcrt does not (the smallest subnormal comes out as 3.3621031431120935e-4932);
// there the reference cannot judge subnormals, and only they are left out of the comparison.
bool PrintfPrintsSubnormals() {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.16e", std::numeric_limits<double>::denorm_min());
  return std::string(buf) == "4.9406564584124654e-324";
}

TEST(ExportNumberFormat, MatchesDigitByDigitDerivationOnManyValues) {
  const bool judgeSubnormals = PrintfPrintsSubnormals();
  if (!judgeSubnormals) std::printf("note: this printf misprints subnormal doubles; they are not compared\n");
  std::mt19937_64 rng(20240611);
  std::vector<double> values;
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t bits = rng();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    values.push_back(any);                                              // every exponent
    const double scale = std::pow(10.0, static_cast<int>(rng() % 24) - 8);
    values.push_back(static_cast<double>(rng() % 10000000) / scale);    // short decimals
    values.push_back((static_cast<double>(rng() % 1000000) + 0.5) / scale);  // ties at digit 7
    values.push_back(std::nextafter(scale, rng() % 2 ? 0.0 : 1e300));   // near powers of ten
    values.push_back(static_cast<double>(rng() % 2000000) - 1000000.0);  // whole numbers
  }
  int mismatches = 0;
  for (double v : values) {
    if (!judgeSubnormals && std::fpclassify(v) == FP_SUBNORMAL) continue;
    if (QuantityText(v) != ReferenceQuantityText(v) && ++mismatches <= 10) {
      ADD_FAILURE() << "value " << std::setprecision(17) << v << ": " << QuantityText(v)
                    << " vs " << ReferenceQuantityText(v);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The values where a route of the number text begins or ends: every power of ten from
// 10^-8 to 10^17 and every power of two from 2^-20 to 2^56 with their neighbours one unit in
// the last place away, whole numbers and halves around 10^6 and 2^20, and sixth-digit ties with values a hair either side of them, in every
// decade from 10^-6 to 10^16.
TEST(ExportNumberFormat, RouteBoundariesMatchDigitByDigitDerivation) {
  std::vector<double> values;
  const auto withNeighbours = [&values](double v) {
    for (const double x : {std::nextafter(v, 0.0), v, std::nextafter(v, HUGE_VAL)}) {
      values.push_back(x);
      values.push_back(-x);
    }
  };
  for (int k = -8; k <= 17; ++k) withNeighbours(std::pow(10.0, k));
  for (int b = -20; b <= 56; ++b) withNeighbours(std::ldexp(1.0, b));
  // Whole numbers and halves where six digits stop being enough, below and above 2^20.
  for (const double w : {999999.0, 999999.5, 1e6, 1000000.5, 1000001.0, 1048575.0, 1048575.5})
    withNeighbours(w);
  for (int e = -6; e <= 16; ++e) {
    const double unit = std::pow(10.0, e - 5);
    for (const double six : {100000.5, 123456.5, 999999.5, 314159.5}) {
      const double tie = six * unit;
      withNeighbours(tie);
      withNeighbours(tie * (1 + 1e-12));
      withNeighbours(tie * (1 - 1e-12));
    }
  }
  for (const double v : values) {
    EXPECT_EQ(QuantityText(v), ReferenceQuantityText(v)) << std::setprecision(17) << v;
  }
}

struct NameCase {
  std::u16string_view pattern;
  std::u16string_view file0;
  std::u16string_view file1;
};

TEST(ExportFileNames, BaseNumberExtension) {
  const NameCase cases[] = {
      {u"dem.txt", u"dem0.txt", u"dem1.txt"},
      {u"dem", u"dem0.", u"dem1."},
      {u"a.b.c", u"a0.b", u"a1.b"},
      {u".txt", u"txt0.", u"txt1."},
      {u"", u"0.", u"1."},
      {u"..x..y.", u"x0.y", u"x1.y"},
  };
  for (const NameCase& c : cases) {
    const FileNamePattern pattern = SplitFileName(c.pattern);
    EXPECT_EQ(NumberedFileName(pattern, 0), c.file0);
    EXPECT_EQ(NumberedFileName(pattern, 1), c.file1);
  }
  EXPECT_EQ(NumberedFileName(SplitFileName(u"dem.txt"), 12345), u"dem12345.txt");
}

TEST(ExportFileNames, DeviceNamesInAnyCaseWithAnyExtension) {
  struct Case {
    std::u16string_view name;
    bool device;
  };
  const Case cases[] = {
      {u"CON", true},         {u"prn", true},          {u"Aux", true},         {u"nUl", true},
      {u"COM0", true},        {u"com1", true},         {u"COM9", true},        {u"LPT0", true},
      {u"lpt5", true},        {u"LPT9", true},         {u"COM\u00B9", true},   {u"lpt\u00B2", true},
      {u"LPT\u00B3", true},   {u"CONIN$", true},       {u"conout$", true},     {u"NUL.txt", true},
      {u"nul.tar.gz", true},  {u"NUL .txt", true},     {u" aux", true},        {u"CON:", true},
      {u"COM1:x", true},      {u"nul.", true},         {u"dir\\NUL", true},    {u"nul/x.txt", true},
      {u"", false},           {u"NULL", false},        {u"nul0", false},       {u"COM", false},
      {u"LPT", false},        {u"COM10", false},       {u"COM\u00B4", false},  {u"com\u2074", false},
      {u"CONSOLE.txt", false}, {u"x.nul", false},      {u"a\\b.txt", false},   {u"AUXI", false},
      {u"C\u00D6M1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamesDevice(c.name), c.device) << std::string(c.name.begin(), c.name.end());
  }
  // Numbered names: the stem becomes COM0..COM9 or LPT0..LPT9.
  EXPECT_THROW(RequireNumberedFileNames(SplitFileName(u"COM.txt")), ReservedFileName);
  EXPECT_THROW(RequireNumberedFileNames(SplitFileName(u"lpt")), ReservedFileName);
  EXPECT_THROW(RequireNumberedFileNames(SplitFileName(u"..Lpt..")), ReservedFileName);
  EXPECT_NO_THROW(RequireNumberedFileNames(SplitFileName(u"NUL.txt")));  // NUL0.txt...
  EXPECT_NO_THROW(RequireNumberedFileNames(SplitFileName(u"COM1.txt")));  // COM10.txt...
  EXPECT_THROW(RequireFileName(u"NUL.txt"), ReservedFileName);
  EXPECT_NO_THROW(RequireFileName(u"COM.txt"));
}

// A table of groups: group g holds sizes[g] entries whose first sub-string is "G<g>" (in
// key order, since the names are padded), second sub-string the entry's number.
APTable GroupedTable(const std::vector<int>& sizes) {
  APTable table;
  for (std::size_t g = 0; g < sizes.size(); ++g) {
    for (int e = 0; e < sizes[g]; ++e) {
      std::u16string key = u"G";
      key += static_cast<char16_t>(u'A' + g);
      key += kKeySeparator;
      key += static_cast<char16_t>(u'a' + e);
      key += kKeySeparator;
      table.Add(key, APQuantities{1.0, 1.0});
    }
  }
  return table;
}

struct CutCase {
  const char* what;
  std::vector<int> groups;
  std::int32_t howManyFiles;
  std::uint64_t step;  // 0: no step needed
  std::vector<std::size_t> cuts;  // N included
};

TEST(ExportCutPoints, CutsFallOnGroupStartsNearTheTargets) {
  const CutCase cases[] = {
      {"first start beyond the step repeats: empty file 1", {6, 1, 1, 1, 1}, 2, 5, {6, 6, 10}},
      {"repeat after a far jump", {10, 25, 5}, 4, 10, {10, 10, 40}},
      {"nearest start per target", {3, 3, 3, 3}, 3, 4, {3, 9, 12}},
      {"a tie takes the later start", {2, 4, 2}, 2, 4, {6, 8}},
      {"more files than two thirds of N", {1, 1, 1, 1}, 10, 2, {2, 4}},
      {"one group", {7}, 3, 2, {7}},
      {"one entry", {1}, 5, 0, {1}},
      {"empty table", {}, 5, 0, {0}},
      {"zero files asked: one", {2, 2}, 0, 4, {4}},
      {"negative files asked: one", {2, 2}, -3, 4, {4}},
      {"the worked example", {2, 3, 2}, 2, 4, {5, 7}},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.what);
    const APTable table = GroupedTable(c.groups);
    const std::uint64_t h = FileCountFor(table.size(), c.howManyFiles);
    if (c.step != 0) {
      EXPECT_EQ(StepFor(table.size(), h), c.step);
    }
    EXPECT_EQ(PlanCutPoints(table.Ordered(), c.howManyFiles), c.cuts);
  }
}

TEST(ExportCutPoints, FileCountIsExactForHugeTables) {
  EXPECT_EQ(FileCountFor(0, 5), 0u);
  EXPECT_EQ(FileCountFor(1, 5), 0u);
  EXPECT_EQ(FileCountFor(4, 10), 2u);
  EXPECT_EQ(FileCountFor(3, 2), 2u);  // 3*2 = 6 does not exceed 2*3 = 6
  EXPECT_EQ(FileCountFor(7, 2), 2u);
  EXPECT_EQ(FileCountFor(3'000'000'000ull, 0x7FFFFFFF), 2'000'000'000u);
  EXPECT_EQ(FileCountFor(4'000'000'000ull, 0x7FFFFFFF), 0x7FFFFFFFu);
  EXPECT_EQ(FileCountFor(3'000'000'000ull, -5), 1u);
  EXPECT_EQ(StepFor(3'000'000'000ull, 2'000'000'000u), 2u);
}

TEST(ExportCutPoints, TargetAdvancesOncePerGroupStartOnly) {
  // An early start beyond the step leaves the target; the next start then lies beyond it too.
  EXPECT_EQ(ChooseCutPoints(2, std::vector<std::size_t>{5, 6}), (std::vector<std::size_t>{5, 5}));
  // Starts far apart: each target past the previous start re-appends it while it is nearer.
  EXPECT_EQ(ChooseCutPoints(3, std::vector<std::size_t>{3, 20}),
            (std::vector<std::size_t>{3, 3}));
  EXPECT_TRUE(ChooseCutPoints(5, std::vector<std::size_t>{}).empty());
}

TEST(ExportCutPoints, AbsentFirstSubStringsFormOneGroup) {
  APTable table;
  table.Add(u"", {});                         // no sub-string at all
  table.Add(std::u16string(2, kKeySeparator), {});  // only separators: absent too
  table.Add(u"\x01" "A\x01", {});           // leading separator skipped: first is A
  table.Add(u"A\x01" "B\x01", {});
  table.Add(u"AB\x01", {});
  const auto entries = table.Ordered();
  EXPECT_EQ(FindGroupStarts(entries), (std::vector<std::size_t>{2, 4}));
}

// The group starts found by reading a few keys around a position, and the file starts made from
// them, against every group start found by reading every key: tables of groups from one to a few
// thousand keys, with keys led by separators and keys of NUL units among them.
TEST(ExportCutPoints, GroupStartsNearAPositionMatchEveryGroupStart) {
  std::mt19937 rng(11);
  const std::u16string nul(1, u'\0');
  for (int round = 0; round < 40; ++round) {
    APTable table;
    const int groups = 1 + static_cast<int>(rng() % 8);
    for (int g = 0; g < groups; ++g) {
      const std::u16string first =
          round % 4 == 0 && g == 0 ? nul : u"G" + std::u16string(1, static_cast<char16_t>(u'a' + g));
      const int size = 1 + static_cast<int>(rng() % (rng() % 2 ? 3000 : 20));
      for (int e = 0; e < size; ++e) {
        const std::string digits = std::to_string(100000 + e);
        const std::u16string second(digits.begin(), digits.end());
        table.Add(first + kKeySeparator + second + kKeySeparator, {});
      }
      // A key led by a separator: its first sub-string may equal that of the NUL group.
      if (rng() % 3 == 0) table.Add(kKeySeparator + (rng() % 2 ? nul : first) + kKeySeparator, {});
    }
    const auto entries = table.Ordered();
    const std::size_t n = entries.size();
    const std::vector<std::size_t> all = FindGroupStarts(entries);
    const GroupStarts<decltype(entries)> near(entries);
    for (std::size_t p = 0; p < n; ++p) {
      const auto after = std::upper_bound(all.begin(), all.end(), p);
      const std::size_t start = after == all.begin() ? 0 : *(after - 1);
      const std::size_t end = after == all.end() ? n : *after;
      ASSERT_EQ(near.Start(p), start) << "round " << round << ", position " << p;
      ASSERT_EQ(near.End(p), end) << "round " << round << ", position " << p;
      if (p >= 1) {
        const auto atOrAfter = std::lower_bound(all.begin(), all.end(), p);
        ASSERT_EQ(near.AtOrAfter(p), atOrAfter == all.end() ? n : *atOrAfter) << "position " << p;
      }
    }
    for (const std::int32_t howMany : {2, 3, 10, 97, 1000, 0x7FFFFFFF}) {
      std::vector<std::size_t> planned = PlanCutPoints(entries, howMany);
      planned.pop_back();  // N
      EXPECT_EQ(FileStarts(entries, FileCountFor(n, howMany)), planned)
          << "round " << round << ", " << howMany << " files";
    }
  }
}

}  // namespace
}  // namespace quorvale
