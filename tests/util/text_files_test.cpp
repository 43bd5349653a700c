// CUTF16File and CStdioFileEx: the exact bytes they write and what they
// read back.
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/testdata.h"
#include "util/stdio_file_ex.h"
#include "util/utf16_file.h"

namespace {

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}
CString P(const std::filesystem::path& path) { return CString::FromUtf8(path.string()); }
std::string S(const char* bytes, size_t n) { return std::string(bytes, n); }

TEST(CUTF16File, writes_one_mark_then_utf16le) {
  const auto dir = tw_test::ScratchDir();
  struct Case { std::vector<std::u16string> writes; std::string bytes; } cases[] = {
      {{u"abc"}, S("\xFF\xFE" "a\0b\0c\0", 8)},
      {{u"ab", u"\u20AC\r\n"}, S("\xFF\xFE" "a\0b\0\xAC\x20\r\0\n\0", 12)},
      {{u""}, "\xFF\xFE"},
  };
  for (UINT flags : {UINT(CFile::modeCreate | CFile::modeWrite), UINT(CFile::modeCreate | CFile::modeReadWrite)}) {
    for (const auto& c : cases) {
      const auto path = dir / "out.txt";
      CUTF16File file;
      ASSERT_TRUE(file.Open(P(path), flags));
      for (const auto& text : c.writes) file.WriteString(text.c_str());
      file.Close();
      EXPECT_EQ(ReadBytes(path), c.bytes);
    }
  }
  // A second open for writing starts over with one mark.
  const auto path = dir / "again.txt";
  for (int i = 0; i < 2; ++i) {
    CUTF16File file;
    ASSERT_TRUE(file.Open(P(path), CFile::modeCreate | CFile::modeWrite));
    file.WriteString(u"x");
    file.Close();
  }
  EXPECT_EQ(ReadBytes(path), S("\xFF\xFEx\0", 4));
}

TEST(CUTF16File, open_for_reading_skips_a_mark_only) {
  const auto dir = tw_test::ScratchDir();
  struct Case { std::string bytes; bool utf16; bool big; ULONGLONG position; } cases[] = {
      {S("\xFF\xFE" "a\0", 4), true, false, 2},
      {S("\xFE\xFF\0a", 4), true, true, 2},
      {"ab", false, false, 0},
      {"\xFF", false, false, 0},
      {"", false, false, 0},
  };
  for (const auto& c : cases) {
    const auto path = dir / "in.txt";
    WriteBytes(path, c.bytes);
    CUTF16File file;
    ASSERT_TRUE(file.Open(P(path), CFile::modeRead));
    EXPECT_EQ(bool(file.isUtf16), c.utf16);
    EXPECT_EQ(bool(file.isBigEndian), c.big);
    EXPECT_EQ(file.GetPosition(), c.position);
  }
  CUTF16File missing;
  EXPECT_FALSE(missing.Open(P(dir / "missing.txt"), CFile::modeRead));
}

TEST(CUTF16File, lines_of_either_byte_order) {
  const auto dir = tw_test::ScratchDir();
  for (bool big : {false, true}) {
    std::string bytes = big ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : std::u16string(u"one\r\ntw\u00F6\nthree")) {
      const char lo = char(unit & 0xFF), hi = char(unit >> 8);
      bytes += big ? std::string{hi, lo} : std::string{lo, hi};
    }
    WriteBytes(dir / "lines.txt", bytes);
    CUTF16File file;
    ASSERT_TRUE(file.Open(P(dir / "lines.txt"), CFile::modeRead));
    CString line;
    ASSERT_TRUE(file.ReadString(line));
    EXPECT_EQ(line.ToUtf8(), "one");
    ASSERT_TRUE(file.ReadString(line));
    EXPECT_EQ(line.ToUtf8(), "tw\xC3\xB6");
    ASSERT_TRUE(file.ReadString(line));
    EXPECT_EQ(line.ToUtf8(), "three");
    EXPECT_FALSE(file.ReadString(line));
  }
}

TEST(CStdioFileEx, utf16_and_code_page_writes) {
  const auto dir = tw_test::ScratchDir();
  const UINT utf16 = CStdioFileEx::modeWriteUtf16 | CFile::modeCreate | CFile::modeWrite;
  {
    CStdioFileEx file;
    ASSERT_TRUE(file.Open(P(dir / "u.txt"), utf16));
    file.WriteString(u"abc");
    file.WriteString(u"d");
    file.Close();
    EXPECT_EQ(ReadBytes(dir / "u.txt"), S("\xFF\xFE" "a\0b\0c\0d\0", 10));
  }
  {
    CStdioFileEx file;
    ASSERT_TRUE(file.Open(P(dir / "empty.txt"), utf16));
    file.Close();
    EXPECT_EQ(ReadBytes(dir / "empty.txt"), "");
  }
  {
    CStdioFileEx file;
    ASSERT_TRUE(file.Open(P(dir / "a.txt"), CFile::modeCreate | CFile::modeWrite));
    file.WriteString(u"caf\u00E9 \u20AC \u4E2D\r\n");
    file.Close();
    // No mark; 1252 holds the e-acute and the euro sign, not the CJK letter.
    EXPECT_EQ(ReadBytes(dir / "a.txt"), "caf\xE9 \x80 #\r\n");
  }
  {
    CStdioFileEx file;
    file.SetCodePage(65001);
    ASSERT_TRUE(file.Open(P(dir / "8.txt"), CFile::modeCreate | CFile::modeWrite));
    file.WriteString(u"\u00E9");
    file.WriteString(u"x");
    file.Close();
    EXPECT_EQ(ReadBytes(dir / "8.txt"), "\xEF\xBB\xBF\xC3\xA9x");
  }
}

TEST(CStdioFileEx, reads_lines_of_utf16_and_code_page_files) {
  const auto dir = tw_test::ScratchDir();
  WriteBytes(dir / "u.txt", S("\xFF\xFE" "a\0\r\0\n\0b\0", 10));
  CStdioFileEx file;
  ASSERT_TRUE(file.Open(P(dir / "u.txt"), CFile::modeRead));
  EXPECT_TRUE(file.IsFileUnicodeText());
  CString line;
  ASSERT_TRUE(file.ReadString(line));
  EXPECT_EQ(line.ToUtf8(), "a");
  ASSERT_TRUE(file.ReadString(line));
  EXPECT_EQ(line.ToUtf8(), "b");
  EXPECT_FALSE(file.ReadString(line));
  EXPECT_TRUE(line.IsEmpty());

  WriteBytes(dir / "a.txt", "caf\xE9\r\n\x80");
  CStdioFileEx ansi;
  ASSERT_TRUE(ansi.Open(P(dir / "a.txt"), CFile::modeRead));
  EXPECT_FALSE(ansi.IsFileUnicodeText());
  ASSERT_TRUE(ansi.ReadString(line));
  EXPECT_EQ(line.ToUtf8(), "caf\xC3\xA9");
  ASSERT_TRUE(ansi.ReadString(line));
  EXPECT_EQ(line.ToUtf8(), "\xE2\x82\xAC");
  EXPECT_FALSE(ansi.ReadString(line));

  // A UTF-8 file loses only a real mark.
  WriteBytes(dir / "8.txt", "\xEF\xBB\xBFone\nabc");
  CStdioFileEx utf8;
  utf8.SetCodePage(65001);
  ASSERT_TRUE(utf8.Open(P(dir / "8.txt"), CFile::modeRead));
  ASSERT_TRUE(utf8.ReadString(line));
  EXPECT_EQ(line.ToUtf8(), "one");
  WriteBytes(dir / "8b.txt", "abc\n");
  CStdioFileEx unmarked;
  unmarked.SetCodePage(65001);
  ASSERT_TRUE(unmarked.Open(P(dir / "8b.txt"), CFile::modeRead));
  ASSERT_TRUE(unmarked.ReadString(line));
  EXPECT_EQ(line.ToUtf8(), "abc");
}

}  // namespace
