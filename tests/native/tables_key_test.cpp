// FullKey building and the token rule that splits keys back into sub-strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key.h"

namespace quorvale {
namespace {

std::vector<std::u16string> Split(KeyView key, std::size_t count) {
  std::vector<std::u16string> out;
  SplitKey(key, count, [&out](KeyView token) { out.emplace_back(token); });
  return out;
}

struct BuildCase {
  std::vector<KeyView> subStrings;
  std::u16string key;
};

TEST(TablesKey, BuildFullKeyPutsASeparatorAfterEverySubString) {
  const BuildCase cases[] = {
      {{u"A", u"B12", u""}, u"A\u0001B12\u0001\u0001"},
      {{u"A", u"B"}, u"A\u0001B\u0001"},
      {{u"A", u"B", u""}, u"A\u0001B\u0001\u0001"},
      {{u"AB"}, u"AB\u0001"},
      {{u""}, u"\u0001"},
      {{u"", u""}, u"\u0001\u0001"},
      {{u"\uFFFF\u00E9", u"x"}, u"\uFFFF\u00E9\u0001x\u0001"},
      {{}, u""},
  };
  for (const BuildCase& c : cases) {
    EXPECT_EQ(BuildFullKey(c.subStrings), c.key);
    std::u16string reused = u"left over from an earlier key";
    AssignFullKey(reused, c.subStrings);
    EXPECT_EQ(reused, c.key);
  }
}

TEST(TablesKey, ViewsEndWhereTheCallerCutThem) {
  // The COM edge cuts an incoming string at its first U+0000; a view of "A" taken from "A\0B"
  // must give the same key as "A".
  const std::u16string withNul(u"A\0B", 3);
  const KeyView cut(withNul.data(), 1);
  const KeyView parts[] = {cut, u"C"};
  EXPECT_EQ(BuildFullKey(parts), u"A\u0001C\u0001");
}

struct SplitCase {
  std::u16string key;
  std::size_t count;
  std::vector<std::u16string> tokens;
};

TEST(TablesKey, SplitSkipsSeparatorRunsPadsAndDrops) {
  const SplitCase cases[] = {
      {u"10\u0001A\u00017\u0001", 3, {u"10", u"A", u"7"}},
      {u"10\u0001A\u00017\u0001", 2, {u"10", u"A"}},
      {u"10\u0001A\u00017\u0001", 4, {u"10", u"A", u"7", u""}},
      {u"10\u0001\u00017\u0001", 3, {u"10", u"7", u""}},       // empty sub-string vanishes
      {u"X", 2, {u"X", u""}},                                   // no separator at all
      {u"", 3, {u"", u"", u""}},
      {u"\u0001\u0001\u0001A\u0001", 2, {u"A", u""}},           // leading separators
      {u"A\u0001\u0001\u0001\u0001B", 2, {u"A", u"B"}},         // long run inside
      {u"A\u0001B\u0001", 0, {}},
      {u"\u0001\u0001", 2, {u"", u""}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.count));
    EXPECT_EQ(Split(c.key, c.count), c.tokens);
    for (std::size_t j = 0; j < c.tokens.size(); ++j) {
      EXPECT_EQ(std::u16string(KeyToken(c.key, j)), c.tokens[j]) << "token " << j;
    }
  }
  EXPECT_EQ(KeyToken(u"A\u0001B\u0001", 5), KeyView());
}

TEST(TablesKey, SubStringsRoundTripThroughAKey) {
  const KeyView parts[] = {u"W07", u"ART-\U0001F600", u"2024-03"};
  const Key key = BuildFullKey(parts);
  EXPECT_EQ(Split(key, 3), (std::vector<std::u16string>{u"W07", u"ART-\U0001F600", u"2024-03"}));
}

}  // namespace
}  // namespace quorvale
