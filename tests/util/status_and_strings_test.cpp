// Status pages and the string and file functions.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/file.h"
#include "tests/common/testdata.h"
#include "util/rtf_stream.h"
#include "util/status_page.h"
#include "util/string_functions.h"
#include "util/util_globals.h"

namespace {

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
CString P(const std::filesystem::path& path) { return CString::FromUtf8(path.string()); }

TEST(StatusPages, pages_are_one_byte_per_character_under_a_numbered_name) {
  const auto dir = tw_test::ScratchDir();
  g_CurrentDir = P(dir);
  const CString path = WriteStatusHtml(CString(), kStatusPagePleaseWait);
  EXPECT_EQ(path, GetStatusPagePath());
  const std::string name = std::filesystem::path(path.ToUtf8()).filename().string();
  ASSERT_EQ(name.rfind("temp", 0), 0u);
  ASSERT_GE(name.size(), 10u);
  const int number = std::stoi(name.substr(4));
  EXPECT_GE(number, 0);
  EXPECT_LE(number, 32767);
  EXPECT_EQ(name, "temp" + std::to_string(number) + ".html");
  const std::string bytes = ReadBytes(path.ToUtf8());
  EXPECT_EQ(bytes.size(), 98u);
  EXPECT_EQ(bytes, CString(kStatusPagePleaseWait).ToUtf8());
  // A character above U+00FF is left out, U+00E9 is one byte, LF is CR LF.
  const CString other = WriteStatusHtml(CString(), u"a\u00E9\u20ACb\nc");
  EXPECT_EQ(ReadBytes(other.ToUtf8()), "a\xE9" "b\r\nc");
}

TEST(StatusPages, two_pages_within_a_second_share_a_name_and_the_current_page_is_utf16) {
  const auto dir = tw_test::ScratchDir();
  g_CurrentDir = P(dir);
  // The two writes are compared only when both fell in one second: a pair
  // that straddles a second boundary is written again until one pair is
  // checked (three tries could all straddle one and check nothing).
  bool checked = false;
  for (int attempt = 0; attempt < 100 && !checked; ++attempt) {
    const time_t before = time(nullptr);
    const CString a = WriteStatusHtml(CString(), kStatusPageStoppedByUser);
    const CString b = WriteStatusHtml(CString(), kStatusPageResumedByUser);
    if (time(nullptr) != before) continue;
    EXPECT_EQ(a, b);
    EXPECT_EQ(ReadBytes(b.ToUtf8()), CString(kStatusPageResumedByUser).ToUtf8());
    checked = true;
  }
  EXPECT_TRUE(checked) << "no two writes fell in one second";
  SetStatusPagePath(P(dir / "temp.html"));
  bool written = false;
  WriteCurrentStatusPage(kStatusPageBlank, &written);
  EXPECT_TRUE(written);
  EXPECT_EQ(ReadBytes(dir / "temp.html"), std::string(" \0 \0 \0", 6));
}

TEST(StatusPages, writers_on_two_threads_do_not_race) {
  const auto dir = tw_test::ScratchDir();
  g_CurrentDir = P(dir);
  std::thread scan([] { for (int i = 0; i < 50; ++i) WriteStatusHtml(CString(), kStatusPageAnalysisCompleted); });
  for (int i = 0; i < 50; ++i) WriteCurrentStatusPage(kStatusPageRecoveryStarted);
  scan.join();
  EXPECT_FALSE(GetStatusPagePath().IsEmpty());
}

TEST(StringFunctions, split_and_token_after_separator) {
  struct Split { const char* text; const char* sep; std::vector<std::string> pieces; } splits[] = {
      {"a;b;", ";", {"a", "b", ""}}, {"", ";", {""}}, {"abc", ";", {"abc"}}, {"a::b", "::", {"a", "b"}},
      {";;", ";", {"", "", ""}},
  };
  for (const auto& s : splits) {
    std::vector<std::string> list = {"old"};
    SplitString(list, s.text, s.sep);
    EXPECT_EQ(list, s.pieces) << s.text;
    StringTokenizer tokens(s.text, s.sep);
    EXPECT_EQ(tokens.pieces(), s.pieces);
    EXPECT_EQ(tokens.GetCount(), int(s.pieces.size()));
  }
  struct Token { const char16_t* text; const char16_t* result; } tokens[] = {
      {u"key=value", u"value"}, {u"key=a=b", u"a"}, {u"novalue", u""}, {u"=x", u"x"}, {u"", u""},
  };
  for (const auto& t : tokens) EXPECT_EQ(TokenAfterSeparator(t.text, u"="), CString(t.result));
}

TEST(StringFunctions, sort_is_stable_and_case_insensitive) {
  CSortStringArray array;
  for (const char16_t* s : {u"b", u"A", u"a", u"C"}) array.Add(s);
  array.Sort();
  std::vector<std::string> sorted;
  for (INT_PTR i = 0; i < array.GetSize(); ++i) sorted.push_back(array[i].ToUtf8());
  EXPECT_EQ(sorted, (std::vector<std::string>{"A", "a", "b", "C"}));
  EXPECT_THROW(array.CompareAndSwap(3), std::out_of_range);
  CSortStringArray one;
  one.Add(u"x");
  one.Sort();
  EXPECT_EQ(one.GetSize(), 1);
}

// Sort lowers each text once and sorts them; the neighbour exchanges of
// CompareAndSwap are the plain version it must agree with. Texts that differ
// only after a NUL once made the exchanges swap them for ever.
TEST(StringFunctions, sort_gives_the_order_of_the_neighbour_exchanges) {
  const std::u16string alphabet = u"aAbB\u00f6\u00d6_+/ ";
  for (const bool with_nul : {false, true}) {
    CSortStringArray sorted, exchanged;
    unsigned seed = 7;
    for (int i = 0; i < 600; ++i) {
      std::u16string text;
      for (int length = static_cast<int>(seed % 5); length > 0; --length) {
        seed = seed * 1103515245u + 12345u;
        text += alphabet[(seed >> 16) % alphabet.size()];
      }
      seed = seed * 1103515245u + 12345u;
      if (with_nul && (seed >> 16) % 7 == 0) text.insert(text.size() / 2, 1, u'\0');
      sorted.Add(CString(text));
      exchanged.Add(CString(text));
    }
    sorted.Sort();
    for (bool again = true; again;) {
      again = false;
      for (INT_PTR i = 0; i + 1 < exchanged.GetSize(); ++i)
        if (exchanged.CompareAndSwap(i)) again = true;
    }
    ASSERT_EQ(sorted.GetSize(), exchanged.GetSize());
    for (INT_PTR i = 0; i < sorted.GetSize(); ++i)
      ASSERT_EQ(sorted[i].str(), exchanged[i].str()) << "at " << i << (with_nul ? " with NULs" : "");
  }
}

TEST(StringFunctions, attachment_paths_of_existing_files_only) {
  const auto dir = tw_test::ScratchDir();
  g_TempFolder = P(dir);
  std::ofstream(dir / "a.txt") << "x";
  std::ofstream(dir / u8"\u0436\u4E2D.doc") << "x";  // not Latin-1: still found
  std::ofstream(dir.parent_path() / "outside.txt") << "x";
  const CString list = BuildAttachmentPathList(u"a.txt;missing.txt;\u0436\u4E2D.doc;../outside.txt;;..;");
  EXPECT_EQ(list, P(dir / "a.txt") + u";" + P(dir / u8"\u0436\u4E2D.doc") + u";");
  EXPECT_EQ(BuildAttachmentPathList(u"a.txt"), CString());  // no ";": no complete name
  EXPECT_EQ(BuildAttachmentPathList(u""), CString());
}

TEST(StringFunctions, delete_all_files_keeps_subfolders) {
  const auto dir = tw_test::ScratchDir();
  std::ofstream(dir / "one.txt") << "1";
  std::ofstream(dir / "two.html") << "2";
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / "inner.txt") << "3";
  std::filesystem::create_symlink(dir / "sub", dir / "link");
  EXPECT_EQ(DeleteAllFilesInFolder(P(dir)), 1);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"sub"});
  EXPECT_TRUE(std::filesystem::exists(dir / "sub" / "inner.txt"));
  EXPECT_EQ(DeleteAllFilesInFolder(CString()), 1);
}

TEST(StringFunctions, wide_chars_and_non_zero_bytes_to_a_stream) {
  const auto path = tw_test::ScratchDir() / "out.bin";
  FILE* f = std::fopen(path.string().c_str(), "wb");
  ASSERT_TRUE(f);
  const char16_t units[] = {u'A', 0x00E9, 0x20AC, u'B', 0, u'\n'};
  FileWriteWideChars(units, 6, f);
  FileWriteWideChars(units + 5, 1, f, true);
  FileWriteWideChars(nullptr, 3, f);
  const unsigned char bytes[] = {'x', 0, 0xFF, '\n'};
  EXPECT_EQ(FileWriteNonZeroBytes(bytes, 4, f), 1);
  std::fclose(f);
  EXPECT_EQ(ReadBytes(path), "A\xE9" "B\n\r\nx\xFF\n");
  EXPECT_EQ(CopyString(u"abc"), CString(u"abc"));
}

TEST(RtfStreamIn, callback_hands_the_file_to_the_control) {
  const auto path = tw_test::ScratchDir() / "body.rtf";
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Hello\\par ";
  rtf += std::string(10000, 'w');  // longer than one callback's buffer
  rtf += "}";
  std::ofstream(path, std::ios::binary) << rtf;
  CFile file;
  ASSERT_TRUE(file.Open(P(path), CFile::modeRead));
  EDITSTREAM stream;
  stream.dwCookie = reinterpret_cast<DWORD_PTR>(&file);
  stream.pfnCallback = RtfStreamInCallback;
  const std::u16string text = StreamInToText(stream, SF_RTF);
  EXPECT_EQ(stream.dwError, 0u);
  EXPECT_EQ(Utf16ToUtf8(text), "Hello\r\n" + std::string(10000, 'w'));
  LONG got = -1;
  EXPECT_EQ(RtfStreamInCallback(0, nullptr, 10, &got), 0u);
  EXPECT_EQ(got, 0);
}

}  // namespace
