// The check a run makes at its end that what it wrote is still where it
// wrote it.
#include "export/written_output.h"

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/file.h"
#include "platform/base/held_folder.h"
#include "tests/common/testdata.h"

namespace fs = std::filesystem;

namespace {

CString PathText(const fs::path& path) { return CString::FromUtf8(path.string()); }

}  // namespace

// A file system may hand a deleted folder's inode number to the next
// folder made (ext4 does at once): the folder made again at the same path
// must not pass for the one the run wrote into.
TEST(WrittenOutput, a_folder_deleted_and_made_again_is_not_the_one_written_into) {
  const fs::path folder = tw_test::ScratchDir() / "Inbox";
  for (int round = 0; round < 3; ++round) {
    fs::create_directories(folder);
    const WrittenOutput made = WrittenOutputAt(PathText(folder));
    ASSERT_TRUE(made.known);
    EXPECT_TRUE(StillAtItsPath(PathText(folder), made));
    fs::remove_all(folder);
    EXPECT_FALSE(StillAtItsPath(PathText(folder), made)) << "gone";
    fs::create_directories(folder);
    EXPECT_FALSE(StillAtItsPath(PathText(folder), made)) << "made again, round " << round;
    fs::remove_all(folder);
  }
}

TEST(WrittenOutput, a_file_replaced_or_moved_away_is_lost_and_nothing_at_the_path_is_unknown) {
  const fs::path dir = tw_test::ScratchDir();
  const fs::path pst = dir / "Anna.pst";
  std::ofstream(pst) << "first";
  const WrittenOutput made = WrittenOutputAt(PathText(pst));
  fs::rename(pst, dir / "moved.pst");
  std::ofstream(pst) << "second";
  EXPECT_FALSE(StillAtItsPath(PathText(pst), made));
  const WrittenOutput nothing = WrittenOutputAt(PathText(dir / "missing.pst"));
  EXPECT_FALSE(nothing.known);
  EXPECT_FALSE(StillAtItsPath(PathText(dir / "missing.pst"), nothing));
}

namespace {

// A file written as the exports write one, with its identity.
WrittenFile Write(const fs::path& path, const std::string& bytes) {
  AtomicFile file;
  EXPECT_TRUE(file.Create(path.string()));
  std::fputs(bytes.c_str(), file.stream());
  EXPECT_TRUE(file.Commit());
  return {PathText(path), file.written()};
}

}  // namespace

// One run's outputs below a held destination, then changes to them after
// the last item, each found once by the end check: a PST replaced, a
// folder deleted with its files, files of a folder that stays deleted or
// written again at their name (the item of several files lost once), and
// the destination moved away, which takes everything below it in one line.
TEST(WrittenOutputs, every_output_gone_is_found_and_its_items_counted_once) {
  const fs::path dir = tw_test::ScratchDir();
  const fs::path root = dir / "Tarnwell";
  for (const bool move_root : {false, true}) {
    SCOPED_TRACE(move_root ? "the destination moved away" : "outputs below it changed");
    fs::remove_all(root);
    fs::remove_all(dir / "moved");
    HeldFolder held;
    CString why;
    ASSERT_EQ(held.Hold(PathText(root), &why), HoldOutcome::kHeld) << why.ToUtf8();
    for (const char* folder : {"A", "B", "C"}) fs::create_directories(root / "Mailbox" / folder);
    WrittenOutputs written;
    written.SetRoot(PathText(root));
    written.AddFolder(PathText(root / "Mailbox"));
    const fs::path a = root / "Mailbox" / "A", b = root / "Mailbox" / "B", c = root / "Mailbox" / "C";
    for (int item = 0; item < 3; ++item)
      written.AddItem(PathText(a), {Write(a / ("item" + std::to_string(item) + ".eml"), "mail")});
    written.AddItem(PathText(b), {Write(b / "one.txt", "1"), Write(b / "two.txt", "2")});
    written.AddItem(PathText(b), {Write(b / "three.txt", "3")});
    written.AddItem(PathText(c), {Write(c / "x.msg", "x")});
    written.AddItem(PathText(c), {});  // a file the sibling wrote: lost only with its folder
    const WrittenFile pst = Write(root / "Anna.pst", "pst");
    written.AddPst(pst.path, pst.identity, 5, 2);
    EXPECT_TRUE(written.Check().empty()) << "nothing changed";

    if (move_root) {
      fs::rename(root, dir / "moved");
      fs::create_directories(root / "Mailbox" / "A");
    } else {
      fs::remove(root / "Anna.pst");
      std::ofstream(root / "Anna.pst") << "pst";  // same bytes, another file
      fs::remove_all(c);
      fs::remove(a / "item0.eml");
      fs::remove(a / "item1.eml");
      std::ofstream(a / "item1.eml") << "mail";
      fs::remove(b / "one.txt");
      fs::remove(b / "two.txt");
    }
    const std::vector<LostOutput> lost = written.Check();
    std::vector<std::string> got;
    for (const LostOutput& output : lost)
      got.push_back(std::to_string(static_cast<int>(output.kind)) + " " + output.path.ToUtf8() + " files " +
                    std::to_string(output.files) + " saved " + std::to_string(output.saved) + " already " +
                    std::to_string(output.already_present));
    const std::string pst_line = "0 " + (root / "Anna.pst").string() + " files 0 saved 5 already 2";
    const std::vector<std::string> wanted =
        move_root ? std::vector<std::string>{pst_line, "1 " + (root / "Mailbox").string() + " files 0 saved 7 already 0"}
                  : std::vector<std::string>{pst_line, "1 " + c.string() + " files 0 saved 2 already 0",
                                             "2 " + a.string() + " files 2 saved 2 already 0",
                                             "2 " + b.string() + " files 2 saved 1 already 0"};
    EXPECT_EQ(got, wanted);
  }
}
