/*
 * Checks that RemoveItemWorkFiles clears each name listed by ItemWorkFileNames from a folder,
 * spares another file and a subfolder there, and returns 0 even when no work file is left or the
 * path is empty.
 */
#include "export/item_work_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "export_test_util.h"

using tw_export_test::ScratchDir;
using tw_export_test::WriteBytes;

namespace {

// A stale body or temp.eml of the previous item must never reach the next.
TEST(ItemWorkFiles, stale_work_files_are_removed_and_nothing_else) {
  ScratchDir dir;
  // dir.File takes a bare name, as with keep.txt below, so Mid(1) drops the leading character of
  // the listed one.
  for (const CString& name : ItemWorkFileNames()) WriteBytes(dir.File(name.Mid(1).ToUtf8()), "stale");
  WriteBytes(dir.File("keep.txt"), "other");
  std::filesystem::create_directory(dir.path() / "attachments");
  EXPECT_EQ(RemoveItemWorkFiles(CString::FromUtf8(dir.path().string())), 0);
  for (const CString& name : ItemWorkFileNames())
    EXPECT_FALSE(std::filesystem::exists(dir.File(name.Mid(1).ToUtf8()))) << name;
  EXPECT_TRUE(std::filesystem::exists(dir.File("keep.txt")));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "attachments"));
  EXPECT_EQ(RemoveItemWorkFiles(CString::FromUtf8(dir.path().string())), 0) << "nothing left is no failure";
  EXPECT_EQ(RemoveItemWorkFiles(CString()), 0);
}

}  // namespace
