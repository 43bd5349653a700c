// The check a run makes at its end that what it wrote is still where it
// wrote it.
#include "export/written_output.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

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
