/*
 * Checks how a mail body's stored bytes become text and how a fallback body file is written. The
 * first test feeds byte strings straight to BytesToText. The others go through real files in a
 * ScratchDir, ending with a body that WriteUtf16BodyFile writes and ReadBodyFileText must return
 * unchanged.
 */
#include "export/body_text.h"

#include <gtest/gtest.h>

#include "export_test_util.h"

using tw_export_test::ReadBytes;
using tw_export_test::ScratchDir;
using tw_export_test::WriteBytes;

namespace {

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::u16string text;
};

// Each case is a body that one character per byte would garble.
TEST(BodyText, bytes_decode_by_mark_then_utf8_then_cp1252) {
  // Bytes holding a zero are built with an explicit length, since a plain literal would end at the
  // first zero: FF FE 41 00 AC 20 needs the 6. The literal after the UTF-8 mark is split because
  // "caf" would otherwise be read as more hex digits of \xBF.
  const DecodeCase cases[] = {
      {"utf8_without_mark_keeps_accents", "h\xC3\xA9llo \xE2\x82\xAC", u"h\u00E9llo \u20AC"},
      {"utf8_mark_is_dropped", "\xEF\xBB\xBF" "caf\xC3\xA9", u"caf\u00E9"},
      {"utf16le_mark", std::string("\xFF\xFE" "A\0\xAC\x20", 6), u"A\u20AC"},
      {"utf16be_mark", std::string("\xFE\xFF\0A\x20\xAC", 6), u"A\u20AC"},
      {"utf16le_odd_length_drops_half_unit", std::string("\xFF\xFE" "A\0B", 5), u"A"},
      {"invalid_utf8_is_cp1252", "caf\xE9 \x80", u"caf\u00E9 \u20AC"},
      {"overlong_utf8_is_cp1252", "\xC0\xAF", u"\u00C0\u00AF"},
      {"surrogate_in_utf8_is_cp1252", "\xED\xA0\x80", u"\u00ED\u00A0\u20AC"},
      {"zero_bytes_are_dropped", std::string("h\xC3\xA9\0i", 5), u"h\u00E9i"},
      {"zero_then_latin1_byte", std::string("A\0\xE9", 3), u"A\u00E9"},
      {"empty", "", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(BytesToText(c.bytes).str(), c.text) << c.name;
}

TEST(BodyText, missing_or_unnamed_file_gives_empty_text) {
  ScratchDir dir;
  EXPECT_TRUE(ReadBodyFileText(CString()).IsEmpty());
  EXPECT_TRUE(ReadBodyFileText(CString::FromUtf8(dir.File("none.txt"))).IsEmpty());
  EXPECT_TRUE(ReadBodyFileText(CString::FromUtf8(dir.path().string())).IsEmpty()) << "a folder is no body file";
}

TEST(BodyText, fallback_body_is_utf16le_with_mark_and_bare_line_feeds) {
  ScratchDir dir;
  const CString path = CString::FromUtf8(dir.File("blank.txt"));
  const CString text(u"line 1\nline \u00E9\u20AC\U0001F600");
  ASSERT_TRUE(WriteUtf16BodyFile(path, text));
  const std::string bytes = ReadBytes(path.ToUtf8());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // The text has 16 UTF-16 units, the emoji taking two, so the file is 2 + 32 = 34 bytes; a
  // carriage return added to the line feed would make it longer.
  EXPECT_EQ(bytes.size(), 2 + text.str().size() * 2) << "no newline translation";
  EXPECT_EQ(bytes.substr(2, 4), std::string("l\0i\0", 4));
  EXPECT_EQ(ReadBodyFileText(path), text) << "the reader takes back every character";
}

TEST(BodyText, fallback_body_into_missing_folder_fails) {
  ScratchDir dir;
  EXPECT_FALSE(WriteUtf16BodyFile(CString::FromUtf8(dir.File("no/such/blank.txt")), CString(u"x")));
}

}  // namespace
