// The outputs of a mailbox before its folders are walked: the instruction
// file byte for byte in both layouts, hostile record values that must not
// change a path or add an instruction line, colliding mailbox names, the
// sibling started in the work folder with its exit status checked, the
// 64-bit split test on sparse files, and the split combo's sizes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "export/pst/pst_files.h"
#include "export/pst/save_mailbox_run.h"
#include "platform/base/file.h"
#include "tests/export/export_test_util.h"
#include "vostrel/saving_instructions.h"

namespace {

using tw_export_test::ReadBytes;
using tw_export_test::ScratchDir;
using tw_export_test::WriteBytes;

TEST(SavingInstructions, both_layouts_byte_for_byte) {
  const std::vector<InstructionFolder> folders = {{u"\\\\Ann(0)\\Inbox", u"Folder"},
                                                  {u"\\\\Ann(0)\\Deleted-Items\\Old", u"calendar"}};
  EXPECT_EQ(SavingInstructionsText(2010, u"/d/Korvane/Ann(0).pst", u"Ann(0)", folders).ToUtf8(),
            "exPSTFILENAME: /d/Korvane/Ann(0).pst<br>\r\n"
            "PSTFILENAME: /d/Korvane/Ann(0).pst<br>MailBoxName: Ann(0)<br>\r\n"
            "FOLDERNAME: \\\\Ann(0)\\Inbox<br>type: Folder<br>\r\n"
            "FOLDERNAME: \\\\Ann(0)\\Deleted-Items\\Old<br>type: calendar<br>\r\n");
  EXPECT_EQ(SavingInstructionsText(2007, u"/d/Korvane/Ann.pst", u"Ann", {{u"\\\\Ann\\Inbox", u"note"}}).ToUtf8(),
            "XXPSTFILENAME: /d/Korvane/Ann.pst<br>\r\n"
            "<br>MailBoxName: Ann<br>\r\n"
            "PSTFILENAME: /d/Korvane/Ann.pst<br>MailBoxName: Ann<br>\r\n"
            "FOLDERNAME: \\\\Ann\\Inbox<br>type: note<br>\r\n");
  // No folder: only the first lines.
  EXPECT_EQ(SavingInstructionsText(2010, u"/d/A.pst", u"A", {}).ToUtf8(),
            "exPSTFILENAME: /d/A.pst<br>\r\nPSTFILENAME: /d/A.pst<br>MailBoxName: A<br>\r\n");
}

// Record values as folder names and kinds: each level stays one level, no
// value adds a field or a line, and the sibling's own parser reads back
// exactly the folders we meant.
TEST(SavingInstructions, hostile_names_stay_one_level_and_add_no_line) {
  struct Case {
    std::u16string name;
    std::u16string level;  // what the level becomes
  };
  const std::vector<Case> cases = {
      {u"a/b", u"a_b"},
      {u"a\\b", u"a_b"},
      {u"..", u"_"},
      {u".", u"_"},
      {u"x<br>FOLDERNAME: \\\\Evil\\y", u"x_br_FOLDERNAME_ __Evil_y"},
      {u"line\r\nPSTFILENAME: /etc/passwd", u"line__PSTFILENAME_ _etc_passwd"},
      {u"trailing. . ", u"trailing"},
      {u"Deleted Items", u"Deleted-Items"},
      {u"tab\there", u"tab_here"},
      {u"\u65e5\u672c\U0001F600", u"\u65e5\u672c\U0001F600"},
  };
  std::vector<InstructionFolder> folders;
  std::vector<std::u16string> wanted_levels;
  for (const Case& c : cases) {
    const CString level = SafePathLevel(CString(c.name));
    EXPECT_EQ(level.str(), c.level) << CString(c.name).ToUtf8();
    folders.push_back({u"\\\\Box" + SafeFolderPath({CString(c.name)}, u'\\'), SafeFolderKind(CString(c.name))});
    wanted_levels.push_back(c.level);
  }
  // A 300-character name is cut, never split into levels.
  const CString long_level = SafePathLevel(CString(std::u16string(300, u'n')));
  EXPECT_LE(long_level.GetLength(), 120);
  EXPECT_FALSE(long_level.IsEmpty());
  EXPECT_EQ(SafeFolderKind(u"IPF.Note<br>\r\n").str(), u"IPF.Note_br___");
  EXPECT_EQ(SafeFolderKind(CString()).str(), u"Folder");

  const CString text = SavingInstructionsText(2010, u"/d/Box.pst", u"Box", folders);
  const std::string bytes = text.ToUtf8();
  size_t lines = 0;
  for (size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, 2 + cases.size());
  EXPECT_EQ(bytes.find('\n'), bytes.find("\r\n") + 1);

  vostrel::SavingInstructions plan;
  std::string error;
  ASSERT_TRUE(vostrel::ParseSavingInstructions(text.str(), plan, &error)) << error;
  EXPECT_EQ(plan.pst_path_utf8, "/d/Box.pst");
  ASSERT_EQ(plan.folders.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(plan.folders[i].levels.size(), 1u) << i;
    EXPECT_EQ(plan.folders[i].levels[0], wanted_levels[i]) << i;
  }
}

TEST(SavingInstructions, destination_with_line_break_is_refused) {
  EXPECT_TRUE(InstructionValueIsSafe(u"/home/a b/Korvane/x.pst"));
  EXPECT_FALSE(InstructionValueIsSafe(u"/home/a\nb/x.pst"));
  EXPECT_FALSE(InstructionValueIsSafe(u"/home/a\rb/x.pst"));
  EXPECT_FALSE(InstructionValueIsSafe(u"/home/a<BR>b/x.pst"));
}

TEST(MailboxNames, colliding_safe_names_get_distinct_files) {
  MailboxSafeNames names;
  EXPECT_EQ(names.Take(u"A:B").str(), u"A_B");
  EXPECT_EQ(names.Take(u"A?B").str(), u"A_B (2)");
  EXPECT_EQ(names.Take(u"a_b").str(), u"a_b (3)");  // file names compare without case
  EXPECT_EQ(names.Take(u"..").str(), u"mailbox");
  EXPECT_EQ(names.Take(u"C").str(), u"C");
  EXPECT_EQ(PstStoreName(u"A_B (2)", u"1").str(), u"A_B (2)(1)");
  EXPECT_EQ(PstStoreName(u"A_B", CString()).str(), u"A_B");
}

// Sibling folders whose safe names meet (without regard to case) are told
// apart by their identities (tree items); the same folder asked again, or
// from a child's path, keeps its name; cousins of one name never meet.
TEST(FolderNames, siblings_that_clean_alike_get_distinct_levels) {
  FolderSafePaths paths;
  int items[10] = {};
  auto take = [&](std::vector<CString> levels, std::vector<const void*> identities) {
    CString joined;
    for (const CString& level : paths.Take(levels, identities)) joined += u"/" + level;
    return joined.ToUtf8();
  };
  const void* top = &items[0];
  EXPECT_EQ(take({u"Top", u"."}, {top, &items[1]}), "/Top/_");
  EXPECT_EQ(take({u"Top", u".."}, {top, &items[2]}), "/Top/_ (2)");
  EXPECT_EQ(take({u"Top", u"a/b"}, {top, &items[3]}), "/Top/a_b");
  EXPECT_EQ(take({u"Top", u"a_b"}, {top, &items[4]}), "/Top/a_b (2)");
  EXPECT_EQ(take({u"Top", u"A_B"}, {top, &items[5]}), "/Top/A_B (3)");
  EXPECT_EQ(take({u"Top", u"Deleted Items"}, {top, &items[6]}), "/Top/Deleted-Items");
  EXPECT_EQ(take({u"Top", u"Deleted-Items"}, {top, &items[7]}), "/Top/Deleted-Items (2)");
  // The same folders again, and children below two of them.
  EXPECT_EQ(take({u"Top", u"a_b"}, {top, &items[4]}), "/Top/a_b (2)");
  EXPECT_EQ(take({u"Top", u"a_b", u"Sub"}, {top, &items[4], &items[8]}), "/Top/a_b (2)/Sub");
  EXPECT_EQ(take({u"Top", u"a/b", u"Sub"}, {top, &items[3], &items[9]}), "/Top/a_b/Sub");
  // Without identities a level is told by its text: one text, one folder.
  FolderSafePaths by_text;
  EXPECT_EQ(by_text.Take({u"Inbox", u"x"}, {}), (std::vector<CString>{u"Inbox", u"x"}));
  EXPECT_EQ(by_text.Take({u"Inbox"}, {}), (std::vector<CString>{u"Inbox"}));
  EXPECT_EQ(by_text.Take({u"inbox"}, {}), (std::vector<CString>{u"inbox (2)"}));
}

// The sibling as the run starts it: in the work folder, with the argument
// vector {program, "create"}, its exit status read. A script stands in.
class SiblingRun : public ::testing::Test {
 protected:
  CString Script(const std::string& name, const std::string& body) {
    const std::string path = dir_.File(name);
    WriteBytes(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0700);
    return CString::FromUtf8(path);
  }
  CString Work() const { return CString::FromUtf8(dir_.path().string()); }
  // The destination the run holds and hands to the sibling.
  const HeldFolder& Destination() {
    if (!destination_.IsHeld()) {
      CString why;
      EXPECT_EQ(destination_.Hold(CString::FromUtf8(dir_.File("dest")), &why), HoldOutcome::kHeld) << why.ToUtf8();
    }
    return destination_;
  }
  ScratchDir dir_;
  HeldFolder destination_;
};

TEST_F(SiblingRun, writes_instructions_and_runs_in_the_work_folder) {
  const CString sibling = Script("sib.sh",
                                  "pwd > where.txt; printf '%s|' \"$@\" > args.txt\n"
                                  "printf '%s' \"$TARNWELL_HELD_FOLDER\" > held.txt; ls /dev/fd/3/ > fd3.txt; exit 0\n");
  const HeldFolder& destination = Destination();
  WriteBytes(dir_.File("dest") + "/marker", "");
  CString why;
  ASSERT_TRUE(RunSiblingCreate(sibling, Work(), destination, u"exPSTFILENAME: a;$(touch pwned)<br>\r\n", &why))
      << why.ToUtf8();
  // The held destination is handed over as descriptor 3, named with its path.
  EXPECT_EQ(ReadBytes(dir_.File("held.txt")), "3:" + dir_.File("dest"));
  EXPECT_EQ(ReadBytes(dir_.File("fd3.txt")), "marker\n");
  EXPECT_EQ(ReadBytes(dir_.File("saving.txt")), "\xEF\xBB\xBF" "exPSTFILENAME: a;$(touch pwned)<br>\r\n");
  EXPECT_EQ(ReadBytes(dir_.File("args.txt")), "create|");
  EXPECT_EQ(std::filesystem::canonical(ReadBytes(dir_.File("where.txt")).substr(0, ReadBytes(dir_.File("where.txt")).size() - 1)),
            std::filesystem::canonical(dir_.path()));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("pwned")));
}

TEST_F(SiblingRun, failures_are_reported_with_their_reason) {
  CString why;
  EXPECT_FALSE(RunSiblingCreate(Script("no.sh", "echo 'saving.txt refused: bad' >&2; exit 1\n"), Work(), Destination(), u"x", &why));
  EXPECT_NE(why.ToUtf8().find("exit status 1"), std::string::npos) << why.ToUtf8();
  EXPECT_NE(why.ToUtf8().find("saving.txt refused: bad"), std::string::npos) << why.ToUtf8();
  why.Empty();
  EXPECT_FALSE(RunSiblingCreate(CString::FromUtf8(dir_.File("missing")), Work(), Destination(), u"x", &why));
  EXPECT_NE(why.ToUtf8().find("missing"), std::string::npos) << why.ToUtf8();
  why.Empty();
  EXPECT_FALSE(RunSiblingCreate(Script("kill.sh", "kill -9 $$\n"), Work(), Destination(), u"x", &why));
  EXPECT_NE(why.ToUtf8().find("signal 9"), std::string::npos) << why.ToUtf8();
}

// The split test measures the real file with 64 bits: sparse files of the
// sizes that matter take no disk space.
TEST(SplitTest, threshold_table_on_sparse_files) {
  ScratchDir dir;
  constexpr std::uint64_t kGiB = 1073741824ull;
  struct Case {
    std::uint64_t file_size;
    std::uint64_t threshold;
    bool splits;
  };
  const Case cases[] = {
      {kGiB, kGiB, false},              // exactly at the threshold: the next folder still goes in
      {kGiB + 1, kGiB, true},           // one byte over
      {4 * kGiB + 1, 4 * kGiB, true},   // above 4 GiB: a 32-bit size would read 1
      {5 * kGiB, 4 * kGiB, true},
      {5 * kGiB, 5 * kGiB, false},
      {4 * kGiB + 1, 5 * kGiB, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File("pst-" + std::to_string(c.file_size) + ".pst");
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.file_size)), 0);
    close(fd);
    EXPECT_EQ(MeasureFileSize(CString::FromUtf8(path)), c.file_size);
    EXPECT_EQ(PstNeedsSplit(CString::FromUtf8(path), c.threshold), c.splits) << c.file_size << " vs " << c.threshold;
    std::filesystem::remove(path);
  }
  EXPECT_EQ(MeasureFileSize(CString()), 0u);
  EXPECT_EQ(MeasureFileSize(CString::FromUtf8(dir.File("absent.pst"))), 0u);
  EXPECT_EQ(MeasureFileSize(CString::FromUtf8(dir.path().string())), 0u);  // a directory measures 0
  EXPECT_FALSE(PstNeedsSplit(CString::FromUtf8(dir.path().string()), 0));
}

TEST(SplitTest, combo_entries) {
  EXPECT_EQ(SplitBytesOfEntry(u"1GB"), 1073741824ull);
  EXPECT_EQ(SplitBytesOfEntry(u"4GB"), 4294967296ull);
  EXPECT_EQ(SplitBytesOfEntry(u"5GB"), 5368709120ull);
  EXPECT_FALSE(SplitBytesOfEntry(u"6GB"));
  EXPECT_FALSE(SplitBytesOfEntry(u"1gb"));
  EXPECT_FALSE(SplitBytesOfEntry(CString()));
}

}  // namespace
