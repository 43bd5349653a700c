// RegexFindAll and the ATL-syntax translation beneath it.
#include "util/regex_find.h"

#include <gtest/gtest.h>

#include "platform/base/CString.h"
#include "platform/base/dotnet/atl_regexp.h"

namespace {

using Rows = std::vector<std::u16string>;

// Every pattern the program hands to RegexFindAll, then the other elements
// of the syntax, each with its PCRE2 form.
TEST(AtlTranslation, PatternsTranslateToPcre2) {
  struct Case {
    const char16_t* atl;
    const char16_t* pcre;
  } cases[] = {
      {u"From: \\b*{.+?}>", u"From\\: [ \\t]*(.+?)\\>"},
      {u"From: \\b*{.+?}\n", u"From\\: [ \\t]*(.+?)\n"},
      {u"To: \\b*{.+?}\n", u"To\\: [ \\t]*(.+?)\n"},
      {u"To: \\b*{.+?}>", u"To\\: [ \\t]*(.+?)\\>"},
      {u"Cc: \\b*{.+?}>", u"Cc\\: [ \\t]*(.+?)\\>"},
      {u"Bcc: \\b*{.+?}>", u"Bcc\\: [ \\t]*(.+?)\\>"},
      {u"(ab)*?c", u"(?:ab)*?c"},
      {u"[^a-z\\]]", u"[^a-z\\]]"},
      {u"a!b", u"a(?!b)"},
      {u"\\d+\\h", u"[0-9]+[0-9a-fA-F]"},
      {u"\\{x\\}", u"\\{x\\}"},
      {u"^a|b$", u"^a|b$"},
      {u"\\q", u"(?:\"[^\"]*\"|'[^']*')"},
  };
  for (const auto& c : cases) {
    const auto t = atl::TranslateAtlPattern(c.atl);
    ASSERT_TRUE(t.has_value()) << CString(c.atl).ToUtf8();
    EXPECT_EQ(*t, std::u16string(c.pcre));
  }
}

TEST(AtlTranslation, RefusesWhatAtlRefuses) {
  for (const char16_t* bad : {u"{abc", u"abc}", u"(a", u"*a", u"a**", u"[abc", u"[]", u"a\\", u"!"})
    EXPECT_FALSE(atl::TranslateAtlPattern(bad).has_value());
}

TEST(AtlRegExp, DotMatchesLineFeedAndBlankClassIsBlankOrTab) {
  atl::AtlRegExp re;
  ASSERT_TRUE(re.Parse(u"a.b\\bc", true));
  atl::AtlMatch m;
  EXPECT_TRUE(re.Match(u"a\nb\tc", 0, &m));
  EXPECT_FALSE(re.Match(u"a\nb\nc", 0, &m));
}

const char16_t kHeaders[] =
    u"Received: from mx\r\n"
    u"From: \t John Smith <John@Example.com>\r\n"
    u"To: Mary <mary@example.org>, Bob <bob@example.org>\r\n"
    u"X-Original-From: john smith <john@example.com>\r\n"
    u"Subject: hello\r\n";

TEST(RegexFindAll, SenderUpToAngleBracketSkippingBlanksAndTabs) {
  Rows rows;
  ASSERT_TRUE(RegexFindAll(u"From: \\b*{.+?}>", false, 1, kHeaders, rows, false));
  // "From: " also occurs inside X-Original-From; the second row differs only
  // in letter case and is dropped.
  EXPECT_EQ(rows, Rows({u"John Smith <John@Example.com"}));
}

TEST(RegexFindAll, LineFeedPatternKeepsCarriageReturn) {
  Rows rows;
  ASSERT_TRUE(RegexFindAll(u"To: \\b*{.+?}\n", false, 1, kHeaders, rows, false));
  EXPECT_EQ(rows, Rows({u"Mary <mary@example.org>, Bob <bob@example.org>\r"}));
}

TEST(RegexFindAll, DuplicatesKeptWhenAllowedAndCaseSensitiveCompare) {
  const std::u16string text = u"From: a@x.com>\nFrom: A@X.COM>\nFrom: a@x.com>\n";
  Rows rows;
  ASSERT_TRUE(RegexFindAll(u"From: \\b*{.+?}>", false, 1, text, rows, true));
  EXPECT_EQ(rows.size(), 3u);
  ASSERT_TRUE(RegexFindAll(u"From: \\b*{.+?}>", true, 1, text, rows, false));
  EXPECT_EQ(rows, Rows({u"a@x.com", u"A@X.COM"}));
}

TEST(RegexFindAll, NoMatchIsTrueAndEmpty) {
  Rows rows{u"stale"};
  EXPECT_TRUE(RegexFindAll(u"Bcc: \\b*{.+?}\n", false, 1, kHeaders, rows, false));
  EXPECT_TRUE(rows.empty());
}

TEST(RegexFindAll, BadArgumentsAreFalseAndEmpty) {
  Rows rows{u"stale"};
  EXPECT_FALSE(RegexFindAll(u"", false, 1, kHeaders, rows, false));
  EXPECT_TRUE(rows.empty());
  rows = {u"stale"};
  EXPECT_FALSE(RegexFindAll(u"From: {.+?}>", false, 1, u"", rows, false));
  EXPECT_TRUE(rows.empty());
  EXPECT_FALSE(RegexFindAll(u"From: {.+?}>", false, 0, kHeaders, rows, false));
  EXPECT_FALSE(RegexFindAll(u"From: {.+?>", false, 1, kHeaders, rows, false));
  EXPECT_TRUE(rows.empty());
}

TEST(RegexFindAll, EmptyMatchAdvancesInsteadOfLooping) {
  Rows rows;
  ASSERT_TRUE(RegexFindAll(u"{a*}", true, 1, u"baab", rows, true));
  // Empty at 0, "aa" at 1, empty at 3 (the search from 3 finds the empty
  // text before the last "b"); no endless repetition.
  EXPECT_EQ(rows, Rows({u"", u"aa", u""}));
}

TEST(RegexFindAll, GroupThatTookNoPartEndsTheRow) {
  Rows rows;
  ASSERT_TRUE(RegexFindAll(u"{x}({y})?{z}?", true, 3, u"x-xyz", rows, true));
  EXPECT_EQ(rows, Rows({u"x", u"x", u"y", u"z"}));
}

}  // namespace
