// CString, code pages and FILETIME: the places where a port from Windows
// usually goes wrong (UTF-16 counting, code pages, date arithmetic).
#include <gtest/gtest.h>

#include <thread>

#include "platform/base/CString.h"
#include "platform/base/codepage.h"
#include "platform/base/filetime.h"

TEST(CString, lengths_and_cuts_count_utf16_units_outside_the_bmp) {
  // U+1F600 is two UTF-16 units; "first 3 characters" cuts by units.
  const CString s = CString::FromUtf8("a\xF0\x9F\x98\x80" "bc");
  EXPECT_EQ(s.GetLength(), 5);
  EXPECT_EQ(s.Left(3).ToUtf8(), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(s.Mid(3).ToUtf8(), "bc");
  EXPECT_EQ(s.Right(2).ToUtf8(), "bc");
  // A cut through a surrogate pair must still give valid UTF-8 at the edge.
  EXPECT_EQ(s.Left(2).ToUtf8(), "a\xEF\xBF\xBD");
  // Out-of-range arguments clamp as MFC does.
  EXPECT_EQ(s.Mid(10), CString());
  EXPECT_EQ(s.Left(-1), CString());
  EXPECT_EQ(s.Mid(-3, 1), CString(u"a"));
}

TEST(CString, invalid_utf8_becomes_replacement_characters) {
  EXPECT_EQ(CString::FromUtf8("a\xC0\xAF" "b").str(), std::u16string(u"a\uFFFD\uFFFDb"));
  EXPECT_EQ(CString::FromUtf8("\xE2\x82").str(), std::u16string(u"\uFFFD"));
}

TEST(CString, find_replace_trim_tokenize) {
  CString s(u"  a,b,,c  ");
  s.Trim();
  EXPECT_EQ(s, u"a,b,,c");
  EXPECT_EQ(s.Find(u','), 1);
  EXPECT_EQ(s.Find(u",,"), 3);
  EXPECT_EQ(s.ReverseFind(u','), 4);
  int pos = 0;
  std::vector<CString> tokens;
  for (CString t = s.Tokenize(u",", pos); pos != -1; t = s.Tokenize(u",", pos)) tokens.push_back(t);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[2], u"c");
  EXPECT_EQ(s.Replace(u",", u";;"), 3);
  EXPECT_EQ(s, u"a;;b;;;;c");
  EXPECT_EQ(s.Remove(u';'), 6);
  CString upper = CString::FromUtf8("stra\xC3\x9F" "e \xD0\xB4");
  upper.MakeUpper();
  EXPECT_EQ(upper.ToUtf8(), "STRA\xC3\x9F" "E \xD0\x94");  // sharp s keeps its length
  EXPECT_EQ(CString(u"ABC").CompareNoCase(u"abc"), 0);
}

TEST(CString, format_specifiers_the_program_uses) {
  struct Case { CString got; const char* want; };
  CString a, b, c, d, e, f;
  a.Format(u"%s-%d-%u", u"x", -5, 7u);
  b.Format(u"%I64d|%lld|%ld", static_cast<long long>(1) << 40, -3ll, 123456789l);
  c.Format(u"%04x|%X|%08.3f", 0xab, 0xBEEFu, 3.14159);
  d.Format(u"%-5s|%5s|%c", u"ab", u"cd", u'Z');
  e.Format(u"%S|%%|%.2s", "utf8-\xC3\xA9", u"abcdef");
  f.Format(u"(Step %d/%d) %s", 1, 7, CString(u"init").GetString());
  const Case cases[] = {{a, "x--5-7"}, {b, "1099511627776|-3|123456789"}, {c, "00ab|BEEF|0003.142"},
                        {d, "ab   |   cd|Z"}, {e, "utf8-\xC3\xA9|%|ab"}, {f, "(Step 1/7) init"}};
  for (const auto& k : cases) EXPECT_EQ(k.got.ToUtf8(), k.want);
}

// The ASCII run at the start takes a short path; what follows it (and a
// bad sequence right after it) converts as everywhere else.
TEST(Utf, ascii_prefix_then_anything_converts_whole) {
  struct Case { std::string utf8; std::u16string utf16; };
  const Case cases[] = {{"", u""},
                        {"plain ascii", u"plain ascii"},
                        {"caf\xC3\xA9", u"caf\u00E9"},
                        {"\xE6\x97\xA5 after", u"\u65E5 after"},
                        {"ab\xF0\x9F\x98\x80" "cd", u"ab\U0001F600cd"},
                        {"ab\xFF" "cd", u"ab\uFFFDcd"},
                        {"ab\xC3", u"ab\uFFFD"}};
  for (const auto& k : cases) {
    EXPECT_EQ(Utf8ToUtf16(k.utf8), k.utf16) << k.utf8;
    if (k.utf16.find(u'\uFFFD') == std::u16string::npos) {
      EXPECT_EQ(Utf16ToUtf8(k.utf16), k.utf8) << k.utf8;
    }
  }
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"ab") + char16_t(0xD800) + u"c"), "ab\xEF\xBF\xBD" "c");  // a lone surrogate
}

TEST(CodePage, round_trips_1252_and_a_multibyte_page) {
  struct Case { unsigned page; const char* utf8; };
  const Case cases[] = {{1252, "caf\xC3\xA9 \xE2\x82\xAC 100"},   // é and the euro sign (0x80 in 1252)
                        {932, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E abc"},  // Japanese in Shift-JIS
                        {1251, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}};
  for (const auto& k : cases) {
    const std::u16string text = Utf8ToUtf16(k.utf8);
    std::string bytes;
    ASSERT_TRUE(Utf16ToCodePage(text, k.page, bytes)) << k.page;
    std::u16string back;
    ASSERT_TRUE(CodePageToUtf16(bytes, k.page, back));
    EXPECT_EQ(back, text) << k.page;
  }
  std::string euro;
  Utf16ToCodePage(u"\u20AC", 1252, euro);
  EXPECT_EQ(euro, "\x80");
}

TEST(CodePage, unmappable_characters_and_unknown_pages) {
  std::string out;
  ASSERT_TRUE(Utf16ToCodePage(u"a\u4E2Db\U0001F600c", 1252, out));
  EXPECT_EQ(out, "a?b?c");  // a surrogate pair is one default character
  std::u16string text;
  EXPECT_FALSE(CodePageToUtf16("abc", 4242, text));
  EXPECT_TRUE(text.empty());
  // An invalid sequence in a multi-byte page becomes U+FFFD, conversion goes on.
  // (0x81 is a lead byte in Shift-JIS: at the very end it is a cut sequence.)
  ASSERT_TRUE(CodePageToUtf16(std::string("a\xA0" "b\x81", 4), 932, text));
  EXPECT_EQ(text, std::u16string(u"a\uFFFDb\uFFFD"));
}

// Converters stay open between calls: a call must never see the shift state
// an earlier call left behind (ISO-2022-JP cut inside its two-byte mode).
TEST(CodePage, kept_converter_starts_each_call_in_its_initial_state) {
  std::u16string text;
  ASSERT_TRUE(CodePageToUtf16(std::string("\x1b$B\x46\x7c", 5), 50220, text));  // no switch back to ASCII
  ASSERT_TRUE(CodePageToUtf16("abc", 50220, text));
  EXPECT_EQ(text, u"abc");
  std::string bytes;
  ASSERT_TRUE(Utf16ToCodePage(u"\u65E5", 50220, bytes));
  ASSERT_TRUE(Utf16ToCodePage(u"abc", 50220, bytes));
  EXPECT_EQ(bytes, "abc");
}

// Kept converters are lent to one conversion at a time: two threads
// converting at once both get their own text back.
TEST(CodePage, threads_convert_at_once) {
  const auto convert_many = [](unsigned page, const char* utf8, bool* all_equal) {
    const std::u16string text = Utf8ToUtf16(utf8);
    *all_equal = true;
    for (int i = 0; i < 2000; ++i) {
      std::string bytes;
      std::u16string back;
      *all_equal &= Utf16ToCodePage(text, page, bytes) && CodePageToUtf16(bytes, page, back) && back == text;
    }
  };
  bool cyrillic_ok = false, japanese_ok = false;
  std::thread a(convert_many, 1251u, "\xD0\x9F\xD1\x80\xD0\xB8", &cyrillic_ok);
  std::thread b(convert_many, 932u, "\xE6\x97\xA5\xE6\x9C\xAC", &japanese_ok);
  a.join();
  b.join();
  EXPECT_TRUE(cyrillic_ok);
  EXPECT_TRUE(japanese_ok);
}

TEST(Filetime, ole_days_count_from_the_penultimate_day_of_1899) {
  struct Case { int y, m, d; int64_t ole_day; };
  const Case cases[] = {{1899, 12, 30, 0},     {1899, 12, 29, -1},   {1900, 1, 1, 2},
                        {1970, 1, 1, 25569},   {2000, 2, 29, 36585}, {2026, 12, 17, 46373},
                        {100, 1, 1, -657434}, {9999, 12, 31, 2958465}};
  for (const Case& c : cases) {
    EXPECT_EQ(OleDayFromCivil(c.y, static_cast<unsigned>(c.m), static_cast<unsigned>(c.d)), c.ole_day) << c.y << "-" << c.m << "-" << c.d;
    int y = 0, m = 0, d = 0;
    CivilFromOleDay(c.ole_day, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.ole_day;
  }
}

TEST(Filetime, calendar_round_trip_and_known_dates) {
  struct Case { uint64_t ft; int y, mo, d, h, mi, s; };
  const Case cases[] = {{0, 1601, 1, 1, 0, 0, 0},
                        {kFiletimeUnixEpoch, 1970, 1, 1, 0, 0, 0},
                        {132539328000000000ull, 2021, 1, 1, 0, 0, 0},
                        {125911584000000000ull, 2000, 1, 1, 0, 0, 0},
                        {126042048000000000ull, 2000, 5, 31, 0, 0, 0}};
  for (const auto& k : cases) {
    CalendarTime c;
    ASSERT_TRUE(FiletimeToCalendar(k.ft, c));
    EXPECT_EQ(c.year, k.y);
    EXPECT_EQ(c.month, k.mo);
    EXPECT_EQ(c.day, k.d);
    uint64_t back = 0;
    ASSERT_TRUE(CalendarToFiletime(c, back));
    EXPECT_EQ(back, k.ft);
  }
  CalendarTime bad;
  bad.year = 2021; bad.month = 2; bad.day = 29;
  uint64_t v;
  EXPECT_FALSE(CalendarToFiletime(bad, v));
  EXPECT_FALSE(FiletimeToCalendar(~0ull, bad));
}
