// Files in text and binary mode, atomic writes, and the safe-name helper
// against names that try to leave the output folder or overwrite output.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "common/testdata.h"
#include "platform/base/file.h"
#include "platform/base/paths.h"

namespace {
std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
CString Str(const std::filesystem::path& p) { return CString::FromUtf8(p.string()); }
}  // namespace

TEST(StdioFile, text_mode_writes_crlf_and_ansi_and_reads_them_back) {
  const auto dir = tw_test::ScratchDir();
  {
    CStdioFile f;
    ASSERT_TRUE(f.Open(Str(dir / "t.txt"), CFile::modeCreate | CFile::modeWrite));
    f.WriteString(u"line one\ncaf\u00E9\n");
  }
  EXPECT_EQ(ReadBytes(dir / "t.txt"), "line one\r\ncaf\xE9\r\n");
  CStdioFile f;
  ASSERT_TRUE(f.Open(Str(dir / "t.txt"), CFile::modeRead));
  CString line;
  ASSERT_TRUE(f.ReadString(line));
  EXPECT_EQ(line, u"line one");
  ASSERT_TRUE(f.ReadString(line));
  EXPECT_EQ(line, u"caf\u00E9");
  EXPECT_FALSE(f.ReadString(line));
}

TEST(StdioFile, binary_mode_keeps_utf16_units_and_lf) {
  const auto dir = tw_test::ScratchDir();
  {
    CStdioFile f;
    ASSERT_TRUE(f.Open(Str(dir / "b.txt"), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary));
    f.WriteString(u"A\n");
  }
  EXPECT_EQ(ReadBytes(dir / "b.txt"), std::string("A\0\n\0", 4));
}

TEST(File, open_failures_are_results_not_crashes) {
  const auto dir = tw_test::ScratchDir();
  CFile f;
  EXPECT_FALSE(f.Open(Str(dir / "missing" / "x.bin"), CFile::modeCreate | CFile::modeWrite));
  EXPECT_FALSE(f.Open(Str(dir / "absent.bin"), CFile::modeRead));
  EXPECT_FALSE(f.Open(nullptr, CFile::modeRead));
  EXPECT_EQ(f.Read(nullptr, 10), 0u);
  f.Write("x", 1);
  EXPECT_TRUE(f.HasError());
  EXPECT_FALSE(WriteFileAtomically(Str(dir / "missing" / "y.bin"), "data"));
  EXPECT_TRUE(std::filesystem::is_empty(dir));  // no partial file left anywhere
  ASSERT_TRUE(WriteFileAtomically(Str(dir / "y.bin"), "data"));
  EXPECT_EQ(ReadBytes(dir / "y.bin"), "data");
}

TEST(Paths, join_uses_one_separator_and_drops_windows_suffix_marks) {
  EXPECT_EQ(PathJoin(u"/a/b/", u"\\temp.html"), u"/a/b/temp.html");
  EXPECT_EQ(PathJoin(u"/a", u"/x"), u"/a/x");
  EXPECT_EQ(PathJoin(u"/", u"x"), u"/x");
  EXPECT_EQ(PathJoin(u"", u"x"), u"x");
}

TEST(Paths, safe_name_keeps_hostile_names_inside_the_folder) {
  const auto dir = tw_test::ScratchDir();
  const CString folder = Str(dir);
  struct Case { const char16_t* wanted; const char16_t* ext; const char16_t* want; };
  const Case cases[] = {
      {u"../x", u".eml", u"_x.eml"},      // leading dots trimmed, separator replaced
      {u"a/b", u".eml", u"a_b.eml"},
      {u"..", u".eml", u"untitled.eml"},
      {u"", u".msg", u"untitled.msg"},
      {u"  re: hi?  ", u"", u"re_ hi_"},
      {u"temp.html", u"", u"temp (2).html"},  // the program's own status page name
      {u"tab\there", u".txt", u"tab_here.txt"},
  };
  for (const auto& k : cases) {
    const CString name = MakeSafeUniqueName(folder, k.wanted, k.ext);
    EXPECT_EQ(name, k.want) << CString(k.wanted);
    EXPECT_EQ(name.Find(u'/'), -1);
  }
  const CString long_name = MakeSafeUniqueName(folder, CString(u'x', 300), u".eml");
  EXPECT_LE(long_name.GetLength(), 120 + 4);
  EXPECT_EQ(long_name.Right(4), u".eml");
}

TEST(Paths, safe_name_never_reuses_a_name_already_written_or_handed_out) {
  const auto dir = tw_test::ScratchDir();
  const CString folder = Str(dir);
  const CString first = MakeSafeUniqueName(folder, u"Same subject", u".eml");
  const CString second = MakeSafeUniqueName(folder, u"Same subject", u".eml");
  EXPECT_EQ(first, u"Same subject.eml");
  EXPECT_EQ(second, u"Same subject (2).eml");
  std::ofstream(dir / "report.pdf") << "earlier output";
  EXPECT_EQ(MakeSafeUniqueName(folder, u"report.pdf"), u"report (2).pdf");
}

TEST(Paths, temp_folder_is_private) {
  const CString temp = GetPrivateTempFolder();
  ASSERT_FALSE(temp.IsEmpty());
  struct stat st{};
  ASSERT_EQ(lstat(temp.ToUtf8().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST(Paths, unwritable_folder_falls_back_to_user_data_folder) {
  const auto dir = tw_test::ScratchDir();
  setenv("XDG_DATA_HOME", dir.string().c_str(), 1);
  const CString got = WritableFolderOr(u"/proc/tarnwell-work");
  EXPECT_EQ(got, Str(dir / "Tarnwell" / "tarnwell-work"));
  EXPECT_TRUE(IsFolder(got));
  EXPECT_EQ(WritableFolderOr(Str(dir / "ok")), Str(dir / "ok"));
  unsetenv("XDG_DATA_HOME");
}
