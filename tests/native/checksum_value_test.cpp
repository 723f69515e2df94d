// The string checksum: known values, the step-by-step course of "abc", the reductions, and
// conversion of UTF-16 text through the ANSI code page (the real one in the Windows build).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checksum.h"

#ifdef _WIN32
#include "win32_code_page.h"
#else
#include "ansi_code_page.h"
#endif

namespace quorvale::checksum {
namespace {

#ifdef _WIN32
const Win32AnsiCodePage kCodePage;
#else
const Cp1252CodePage kCodePage;
#endif

TEST(Checksum, KnownValues) {
  struct Case {
    std::string bytes;
    std::int32_t value;
  };
  const Case cases[] = {
      {"", 0},
      {"A", 17850625},
      {"ab", 261311846},
      {"abc", -1646272634},
      {"abcd", 1185937740},
      {"Hello", -462239202},
      {"12345", 1494342967},
      {"\xE9", 279841},
      {"A\xBF", 0},          // neighbours summing to 0
      {"\x80", 268435456},   // (-128)^4
      {"a", 88529281},
      {"A?\xBF", 0},         // first and third byte summing to 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OfBytes(c.bytes), c.value) << c.bytes;
  }
}

TEST(Checksum, CourseOfAbc) {
  struct Step {
    Phase phase;
    std::size_t index;
    std::int64_t v;
  };
  std::vector<Step> steps;
  const std::int32_t result = OfBytes("abc", [&](Phase phase, std::size_t index, std::int64_t v) {
    steps.push_back({phase, index, v});
  });
  const Step expected[] = {
      {Phase::NeighbourPairs, 0, 195},
      {Phase::NeighbourPairs, 1, 38415},
      {Phase::NeighbourPairs, 2, 3803085},
      {Phase::FirstAndThird, 0, 745404660},
      {Phase::FirstHalf, 0, 72304252020},
      {Phase::FirstHalf, 1, 267556118735},
      {Phase::First, 0, 43553316240},
      {Phase::FirstNarrow, 0, 571341631},
      {Phase::MiddleThird, 1, 55991479838},
      {Phase::MiddleThird, 2, 88548040582},
  };
  ASSERT_EQ(steps.size(), std::size(expected));
  for (std::size_t s = 0; s < steps.size(); ++s) {
    EXPECT_EQ(steps[s].phase, expected[s].phase) << "step " << s;
    EXPECT_EQ(steps[s].index, expected[s].index) << "step " << s;
    EXPECT_EQ(steps[s].v, expected[s].v) << "step " << s;
  }
  EXPECT_EQ(result, -1646272634);
}

TEST(Checksum, Reductions) {
  constexpr std::int64_t P = kNarrowModulus;
  EXPECT_EQ(ReduceNarrow(0), 0);
  EXPECT_EQ(ReduceNarrow(2 * P), 2);
  EXPECT_EQ(ReduceNarrow(5 * P), -2147483643);
  EXPECT_EQ(ReduceNarrow(-2 * P), -2);
  EXPECT_EQ(ReduceNarrow(P + 5), 5);
  EXPECT_EQ(ReduceNarrow(-P - 5), -5);  // truncating: the sign of the dividend
  EXPECT_EQ(ReduceWide(-7), -7);
  EXPECT_EQ(ReduceWide(-kWideModulus - 7), -7);
  EXPECT_EQ(ReduceWide(kWideModulus * 3 + 1), 1);
}

TEST(Checksum, TextIsCutAtFirstNulAndConverted) {
  EXPECT_EQ(OfText(std::u16string(u"a\0b", 3), kCodePage), 88529281);
  EXPECT_EQ(OfText(std::u16string(u"\0a", 2), kCodePage), 0);
  EXPECT_EQ(OfText(u"", kCodePage), 0);
  EXPECT_EQ(OfText(u"abc", kCodePage), -1646272634);
  // U+00E9 is 0xE9 in Windows-1252 and in most single-byte ANSI code pages of the west.
  const std::string e = kCodePage.ToBytes(u"\u00E9");
  EXPECT_EQ(OfText(u"\u00E9", kCodePage), OfBytes(e));
}

}  // namespace
}  // namespace quorvale::checksum
