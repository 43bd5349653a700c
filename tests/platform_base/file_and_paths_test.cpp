// Files in text and binary mode, atomic writes, private folders, and the
// safe-name helper against names that try to leave the output folder or
// overwrite output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/other_process.h"
#include "common/testdata.h"
#include "platform/base/file.h"
#include "platform/base/paths.h"

namespace {
std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
CString Str(const std::filesystem::path& p) { return CString::FromUtf8(p.string()); }
void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}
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

// Opening a FIFO blocks until a writer comes, forever for a file the user
// picked by mistake; a device or socket misbehaves too. Every open of a
// chosen path asks this first, so each kind must be told apart correctly.
TEST(File, only_regular_files_and_links_to_them_count_as_regular) {
  namespace fs = std::filesystem;
  const auto dir = tw_test::ScratchDir();
  std::ofstream(dir / "plain.bin") << "x";
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "plain.bin", dir / "link-to-plain");
  fs::create_symlink(dir / "link-to-plain", dir / "link-to-link");
  fs::create_symlink(dir / "pipe", dir / "link-to-pipe");
  fs::create_symlink(dir / "absent", dir / "dangling");
  struct Case {
    const char* name;
    bool regular;
    const char* why;
  } cases[] = {
      {"plain.bin", true, ""},
      {"link-to-plain", true, ""},
      {"link-to-link", true, ""},
      {"pipe", false, "not a regular file"},
      {"link-to-pipe", false, "not a regular file"},
      {"folder", false, "a folder, not a regular file"},
      {"absent", false, "No such file or directory"},
      {"dangling", false, "No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(IsRegularFileOrLinkToOne((dir / c.name).string(), &why), c.regular) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
  EXPECT_TRUE(IsRegularFileOrLinkToOne((dir / "plain.bin").string()));  // no reason asked for
  std::string bytes = "old";
  EXPECT_FALSE(ReadWholeFile(Str(dir / "pipe"), bytes));  // returns instead of blocking
  EXPECT_TRUE(bytes.empty());
}

// A published work file takes a name only where nothing stands: a file, a
// folder, a link and a link to nothing all send it to the next name; a
// work file dropped unpublished, or with no name left, is removed.
TEST(File, a_work_file_is_published_without_replacing_anything) {
  namespace fs = std::filesystem;
  const auto dir = tw_test::ScratchDir();
  WriteBytes(dir / "a.eml", "file");
  fs::create_directories(dir / "a (2).eml");
  fs::create_symlink(dir / "a.eml", dir / "a (3).eml");
  fs::create_symlink(dir / "nowhere", dir / "a (4).eml");
  const std::vector<std::string> names = {"a (2).eml", "a (3).eml", "a (4).eml", "a (5).eml"};
  size_t next = 0;
  std::string work_path;
  {
    WorkFile work((dir / "a.eml").string());
    work_path = work.path();
    ASSERT_EQ(work_path.rfind((dir / "a.eml").string() + ".part", 0), 0u) << work_path;
    WriteBytes(work_path, "new");
    CString name = Str(dir / "a.eml"), why;
    ASSERT_TRUE(work.Publish(&name, [&] { return Str(dir / names[next++]); }, &why)) << why.ToUtf8();
    EXPECT_EQ(name, Str(dir / "a (5).eml"));
    // Written without an AtomicFile: its identity as it stood when published.
    EXPECT_TRUE(work.published().known);
    EXPECT_EQ(work.published().size_in_bytes, 3);
  }
  EXPECT_EQ(ReadBytes(dir / "a (5).eml"), "new");
  EXPECT_EQ(ReadBytes(dir / "a.eml"), "file");
  EXPECT_TRUE(fs::is_directory(dir / "a (2).eml"));
  EXPECT_EQ(fs::read_symlink(dir / "a (3).eml"), dir / "a.eml");
  EXPECT_EQ(fs::read_symlink(dir / "a (4).eml"), dir / "nowhere");
  EXPECT_FALSE(fs::exists(work_path));
  {
    WorkFile dropped((dir / "b.eml").string());
    work_path = dropped.path();
    EXPECT_TRUE(fs::exists(work_path));
  }
  EXPECT_FALSE(fs::exists(work_path)) << "dropped unpublished";
  WorkFile no_name((dir / "a.eml").string());
  work_path = no_name.path();
  CString name = Str(dir / "a.eml"), why;
  EXPECT_FALSE(no_name.Publish(&name, [&] { return Str(dir / "a.eml"); }, &why)) << "the rule has no other name";
  EXPECT_FALSE(why.IsEmpty());
  EXPECT_FALSE(fs::exists(work_path));
  EXPECT_EQ(ReadBytes(dir / "a.eml"), "file");
}

// The temporary file is made exclusively, is never left behind, and the
// target is either the old file or the whole new one.
TEST(File, atomic_file_leaves_no_temporary_file_and_keeps_the_target_on_failure) {
  namespace fs = std::filesystem;
  const auto dir = tw_test::ScratchDir();
  const std::string target = (dir / "out.bin").string();
  {
    AtomicFile file;
    ASSERT_TRUE(file.Create(target));
    EXPECT_EQ(file.temp_path().rfind(target + ".part", 0), 0u) << file.temp_path();
    EXPECT_TRUE(fs::is_regular_file(file.temp_path()));
    std::fputs("never committed", file.stream());
  }  // dropped without Commit
  EXPECT_TRUE(fs::is_empty(dir));
  // Two files for one target at once get two different temporary files.
  AtomicFile a, b;
  ASSERT_TRUE(a.Create(target));
  ASSERT_TRUE(b.Create(target));
  EXPECT_NE(a.temp_path(), b.temp_path());
  std::fputs("first", a.stream());
  std::fputs("second", b.stream());
  ASSERT_TRUE(a.Commit());
  EXPECT_EQ(ReadBytes(target), "first");
  ASSERT_TRUE(b.Commit());
  EXPECT_EQ(ReadBytes(target), "second");
  // The usual mode of a new file, not mkstemp's 0600.
  const mode_t mask = umask(022);
  ASSERT_TRUE(WriteFileAtomically(Str(target), "mode"));
  umask(mask);
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A rename that fails (a folder with content holds the name) leaves that
  // folder as it was and no temporary file.
  fs::create_directories(dir / "busy" / "inside");
  EXPECT_FALSE(WriteFileAtomically(Str(dir / "busy"), "data"));
  EXPECT_TRUE(fs::is_directory(dir / "busy" / "inside"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 2u);  // out.bin and busy
  EXPECT_FALSE(AtomicFile().Commit());
}

TEST(Paths, join_uses_one_separator_and_drops_windows_suffix_marks) {
  EXPECT_EQ(PathJoin(u"/a/b/", u"\\temp.html"), u"/a/b/temp.html");
  EXPECT_EQ(PathJoin(u"/a", u"/x"), u"/a/x");
  EXPECT_EQ(PathJoin(u"/", u"x"), u"/x");
  EXPECT_EQ(PathJoin(u"", u"x"), u"x");
}

TEST(Paths, absolute_path_takes_a_relative_one_from_the_working_folder) {
  const CString cwd = CString::FromUtf8(std::filesystem::current_path().string());
  EXPECT_EQ(AbsolutePath(u"out/Korvane"), PathJoin(cwd, u"out/Korvane"));
  EXPECT_EQ(AbsolutePath(u"./out/../dest"), PathJoin(cwd, u"dest"));
  EXPECT_EQ(AbsolutePath(u"/srv/dest/../x"), CString(u"/srv/dest/../x"));  // absolute: as given
  EXPECT_EQ(AbsolutePath(CString()), CString());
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

// A file system holds 255 bytes of a name, however many characters they
// make: a long name in a script of three- or four-byte characters was cut
// at 120 units only, came to 360 bytes and could not be created (an
// attachment or a folder of the export lost).
TEST(Paths, safe_names_fit_the_file_system_in_bytes_and_can_be_created) {
  const auto dir = tw_test::ScratchDir();
  const CString folder = Str(dir);
  std::u16string emoji;
  for (int i = 0; i < 100; ++i) emoji += u"\U0001F600";
  struct Case { const char* what; std::u16string wanted; size_t kept_units; };
  const Case cases[] = {
      {"ASCII, kept at 120 units", std::u16string(300, u'x'), 120},
      {"three-byte characters, kept at 60", std::u16string(100, u'\u6F22'), 60},
      {"surrogate pairs, kept whole at 45 (180 bytes)", emoji, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CString name = MakeSafeName(CString(c.wanted));
    EXPECT_EQ(static_cast<size_t>(name.GetLength()), c.kept_units);
    EXPECT_EQ(name.str(), c.wanted.substr(0, c.kept_units)) << "a head of the wanted name, no pair split";
    // With a number and an extension, as the callers add them, it is made.
    const CString unique = MakeSafeUniqueName(folder, CString(c.wanted), u".attachment");
    const CString second = MakeSafeUniqueName(folder, CString(c.wanted), u".attachment");
    for (const CString& made : {unique, second}) {
      EXPECT_LE(made.ToUtf8().size(), 255u);
      EXPECT_TRUE(static_cast<bool>(std::ofstream(dir / made.ToUtf8()))) << made.ToUtf8().size() << " bytes";
    }
  }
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

// A TMPDIR that names nothing or a file (or is relative) is not taken:
// the run still gets a temporary folder, under /tmp.
TEST(Paths, system_temp_directory_passes_over_a_tmpdir_that_is_no_folder) {
  auto dir = tw_test::ScratchDir();
  std::ofstream(dir / "a-file") << "x";
  const char* saved = getenv("TMPDIR");
  const std::string kept = saved ? saved : "";
  struct Case {
    std::string tmpdir;
    std::string expected;
  };
  const std::vector<Case> cases = {{(dir / "missing").string(), "/tmp"},
                                   {(dir / "a-file").string(), "/tmp"},
                                   {"relative", "/tmp"},
                                   {dir.string() + "/", dir.string()}};
  for (const Case& c : cases) {
    setenv("TMPDIR", c.tmpdir.c_str(), 1);
    EXPECT_EQ(SystemTempDirectory().ToUtf8(), c.expected) << c.tmpdir;
  }
  if (saved) setenv("TMPDIR", kept.c_str(), 1);
  else unsetenv("TMPDIR");
}

TEST(Paths, temp_folder_is_private) {
  const CString temp = GetPrivateTempFolder();
  ASSERT_FALSE(temp.IsEmpty());
  struct stat st{};
  ASSERT_EQ(lstat(temp.ToUtf8().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST(Paths, private_folder_refuses_a_planted_link_and_closes_an_open_folder) {
  const auto dir = tw_test::ScratchDir();
  struct stat st{};
  const CString made = MakePrivateFolder(Str(dir / "fresh"));
  EXPECT_EQ(made, Str(dir / "fresh"));
  ASSERT_EQ(lstat((dir / "fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::filesystem::create_directory(dir / "open");
  chmod((dir / "open").c_str(), 0755);
  EXPECT_EQ(MakePrivateFolder(Str(dir / "open")), Str(dir / "open"));
  ASSERT_EQ(lstat((dir / "open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);

  // A link planted where the folder should be: a fresh folder beside it.
  std::filesystem::create_directory(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "planted");
  const CString instead = MakePrivateFolder(Str(dir / "planted"));
  EXPECT_EQ(instead.Left(Str(dir / "planted-").GetLength()), Str(dir / "planted-"));
  EXPECT_EQ(instead.GetLength(), Str(dir / "planted-XXXXXX").GetLength());
  ASSERT_EQ(lstat(instead.ToUtf8().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0077, 0u);

  EXPECT_TRUE(MakePrivateFolder(CString()).IsEmpty());
  EXPECT_TRUE(MakePrivateFolder(Str(dir / "no-such-parent" / "child")).IsEmpty());
}

// Two running copies of the program asking for the same temporary folder:
// the second must work in a folder of its own, or one empties the other's
// attachments folder. The copy that holds the folder keeps getting it.
TEST(Paths, private_folder_held_by_another_running_process_is_passed_over) {
  const auto dir = tw_test::ScratchDir();
  const CString shared = Str(dir / "shared");
  // The other copy takes the folder and keeps it until told to end.
  const auto end_other = tw_test::RunInAnotherProcess([&] { return MakePrivateFolder(shared) == shared; });
  const CString mine = MakePrivateFolder(shared);
  EXPECT_EQ(mine.Left(Str(dir / "shared-").GetLength()), Str(dir / "shared-")) << mine.ToUtf8();
  EXPECT_EQ(MakePrivateFolder(mine), mine) << "the folder this process holds is its own";
  end_other();
  // Once the other copy has ended, the folder is free again.
  EXPECT_EQ(MakePrivateFolder(shared), shared);
  EXPECT_EQ(MakePrivateFolder(shared), shared);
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
