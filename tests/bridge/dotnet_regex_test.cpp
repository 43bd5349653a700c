// The .NET regular-expression stand-in and the bridge classes over it.
#include <gtest/gtest.h>

#include "bridge/mregex.h"
#include "platform/base/dotnet/dotnet_regex.h"

namespace {

std::vector<CString> Values(const CMMatchCollection& matches) {
  std::vector<CString> out;
  for (int i = 0; i < matches.Count(); ++i) out.push_back(matches[i].Value());
  return out;
}

using V = std::vector<CString>;

TEST(DotnetRegex, WordClassIsUnicodeAsInDotnet) {
  // Letters, non-spacing marks (U+0301), decimal digits, connector
  // punctuation (U+203F) are word characters; other numbers (U+00B2) are not.
  EXPECT_EQ(Values(CMRegex::Matches(u"caf\u00e9 e\u0301t\u00e9 a\u203fb x\u00b2y 9_", u"\\w+")),
            V({u"caf\u00e9", u"e\u0301t\u00e9", u"a\u203fb", u"x", u"y", u"9_"}));
  EXPECT_EQ(Values(CMRegex::Matches(u"\u0416\u0436-\u05d0", u"\\W")), V({u"-"}));
}

TEST(DotnetRegex, WordBoundaryFollowsTheSameClass) {
  EXPECT_EQ(Values(CMRegex::Matches(u"e\u0301t\u00e9 x", u"\\b\\w")), V({u"e", u"x"}));
}

TEST(DotnetRegex, LazyAndGreedyRepetition) {
  EXPECT_EQ(Values(CMRegex::Matches(u"<a><b>", u"<.*?>")), V({u"<a>", u"<b>"}));
  EXPECT_EQ(Values(CMRegex::Matches(u"<a><b>", u"<.*>")), V({u"<a><b>"}));
}

TEST(DotnetRegex, DotStopsAtLineFeedOnlyUnlessSingleline) {
  EXPECT_EQ(Values(CMRegex::Matches(u"a\rb\nc", u".+")), V({u"a\rb", u"c"}));
  CMRegex re(u".+", dotnet::RegexOptions_Singleline);
  EXPECT_EQ(Values(re.Matches(u"a\rb\nc")), V({u"a\rb\nc"}));
}

TEST(DotnetRegex, GroupNumbersPutUnnamedGroupsFirst) {
  CMRegex re(u"(?<year>\\d+)-(\\d+)-(?<day>\\d+)");
  EXPECT_EQ(re.GetGroupNames(), V({u"0", u"1", u"year", u"day"}));
  EXPECT_EQ(re.GroupNumberFromName(u"year"), 2);
  EXPECT_EQ(re.GroupNameFromNumber(3), CString(u"day"));
  EXPECT_EQ(re.GroupNumberFromName(u"none"), -1);
  CMMatch m = re.Match(u"on 2026-12-17");
  ASSERT_TRUE(m.Success());
  EXPECT_EQ(m.Groups()[1].Value(), CString(u"12"));
  EXPECT_EQ(m.Groups()[2].Value(), CString(u"2026"));
  EXPECT_EQ(m.Groups()[CString(u"day")].Value(), CString(u"17"));
  EXPECT_FALSE(m.Groups()[9].Success());
  EXPECT_EQ(m.Result(u"${day}/$1/$2 $$ [$&]"), CString(u"17/12/2026 $ [2026-12-17]"));
}

TEST(DotnetRegex, EmptyMatchesBumpAlong) {
  EXPECT_EQ(Values(CMRegex::Matches(u"baaa", u"a*")), V({u"", u"aaa", u""}));
  EXPECT_EQ(CMRegex::Split(u"abc", u""), V({u"", u"a", u"b", u"c", u""}));
  CMMatch m = CMRegex(u"x*").Match(u"ab");
  int count = 0;
  for (; m.Success() && count < 10; m = m.NextMatch()) ++count;
  EXPECT_EQ(count, 3);
}

TEST(DotnetRegex, SplitKeepsEmptyPiecesAndCaptures) {
  EXPECT_EQ(CMRegex::Split(u",a,,b,", u","), V({u"", u"a", u"", u"b", u""}));
  EXPECT_EQ(CMRegex::Split(u"a1b22c", u"(\\d)+"), V({u"a", u"1", u"b", u"2", u"c"}));
  EXPECT_EQ(CMRegex(u",").Split(u"a,b,c", 2), V({u"a", u"b,c"}));
  EXPECT_EQ(CMRegex::Split(u"plain", u","), V({u"plain"}));
}

TEST(DotnetRegex, ReplaceWithTextAndEvaluator) {
  EXPECT_EQ(CMRegex::Replace(u"John Smith", u"(\\w+) (\\w+)", u"$2, $1"), CString(u"Smith, John"));
  EXPECT_EQ(CMRegex::Replace(u"a-b", u"-", u"$`|$'"), CString(u"aa|bb"));
  EXPECT_EQ(CMRegex::Replace(u"x", u"x", u"$9 $"), CString(u"$9 $"));
  EXPECT_EQ(CMRegex(u"o").Replace(u"foo boo", u"0", 2), CString(u"f00 boo"));
  EXPECT_EQ(CMRegex::Replace(u"a1b2", u"\\d", [](const CMMatch& m) { return m.Value() + m.Value(); }),
            CString(u"a11b22"));
  EXPECT_EQ(CMRegex::Replace(u"ABC", u"b", u"x", dotnet::RegexOptions_IgnoreCase), CString(u"AxC"));
}

TEST(DotnetRegex, IgnoreCaseIsUnicode) {
  EXPECT_TRUE(CMRegex(u"\u0416\u00c9", dotnet::RegexOptions_IgnoreCase).IsMatch(u"\u0436\u00e9"));
  EXPECT_FALSE(CMRegex::IsMatch(u"\u0436", u"\u0416"));
}

TEST(DotnetRegex, EscapeQuotesMetacharacters) {
  EXPECT_EQ(CMRegex::Escape(u"a.b*c (d) [e] #\t"), CString(u"a\\.b\\*c\\ \\(d\\)\\ \\[e]\\ \\#\\t"));
  EXPECT_TRUE(CMRegex::IsMatch(u"1+1=2", CMRegex::Escape(u"1+1")));
}

TEST(DotnetRegex, MatchRangeSeesOnlyItsRange) {
  CMRegex re(u"^\\d+$");
  EXPECT_TRUE(re.Match(u"ab123cd", 2, 3).Success());
  EXPECT_FALSE(re.Match(u"ab123cd", 2).Success());
}

TEST(BridgeExceptions, ConstructorTurnsRefusedPatternIntoCMException) {
  try {
    CMRegex re(u"(unclosed");
    FAIL() << "no exception";
  } catch (const CMException& e) {
    EXPECT_FALSE(e.Message().IsEmpty());
    EXPECT_EQ(e.TypeName(), CString(u"System.ArgumentException"));
  }
  EXPECT_THROW(CMRegex(u"[a-z-[aeiou]]"), CMException);
  EXPECT_THROW(CMRegex(u"a", dotnet::RegexOptions_RightToLeft), CMException);
}

TEST(BridgeExceptions, StaticMembersLetTheDotnetExceptionPass) {
  EXPECT_THROW(CMRegex::Matches(u"x", u"("), dotnet::ArgumentException);
  EXPECT_THROW(CMRegex::Split(u"x", u"["), dotnet::ArgumentException);
}

TEST(BridgeExceptions, MatchCollectionIndexerThrowsCMException) {
  CMMatchCollection matches = CMRegex::Matches(u"ab", u"\\w");
  ASSERT_EQ(matches.Count(), 2);
  EXPECT_THROW(matches[2], CMException);
  EXPECT_THROW(matches[-1], CMException);
}

TEST(BridgeExceptions, CaptureCollectionIndexerThrowsCMArgumentException) {
  CMMatch m = CMRegex::Match(u"abc", u"(b)");
  CMCaptureCollection captures = m.Groups()[1].Captures();
  ASSERT_EQ(captures.Count(), 1);
  EXPECT_EQ(captures[0].Value(), CString(u"b"));
  EXPECT_EQ(captures[0].Index(), 1);
  try {
    captures[1];
    FAIL() << "no exception";
  } catch (const CMArgumentException& e) {
    EXPECT_EQ(e.ParamName(), CString(u"i"));
  }
}

TEST(BridgeObjects, NullHandlesAndEquality) {
  CMObject none;
  EXPECT_TRUE(none.IsNull());
  EXPECT_TRUE(none.ToString().IsEmpty());
  EXPECT_TRUE(none == CMObject());
  CMRegex re(u"a");
  CMObject copy = re;
  EXPECT_TRUE(copy == re);
  EXPECT_TRUE(CMRegex(u"a") != re);
  EXPECT_EQ(re.ToString(), CString(u"a"));
  EXPECT_EQ(re.TypeName(), CString(u"System.Text.RegularExpressions.Regex"));
  EXPECT_FALSE(CMMatch::Empty().Success());
}

TEST(DotnetRegex, CatastrophicPatternFailsInsteadOfHanging) {
  std::u16string input(40, u'a');
  input += u'!';
  EXPECT_THROW(CMRegex::IsMatch(input.c_str(), u"^(a+)+$"), dotnet::Exception);
}

}  // namespace
