// The EML file of a mail written into an item's work file below a held
// folder: the empty work file is removed before the writer writes it
// anew, and both go through the folder it was made in, so that a link
// swapped in for that folder never leads them elsewhere.
#include "export/eml_mail_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "export_test_util.h"
#include "platform/base/file.h"
#include "platform/base/held_folder.h"

using tw_export_test::ReadBytes;
using tw_export_test::ScratchDir;
using tw_export_test::WriteBytes;

namespace {

namespace fs = std::filesystem;

TEST(EmlMailWriter, a_link_swapped_in_for_the_work_files_folder_never_leads_its_removal_or_writing_elsewhere) {
  ScratchDir dir;
  HeldFolder held;
  CString why;
  ASSERT_EQ(held.Hold(CString::FromUtf8((dir.path() / "Korvane").string()), &why), HoldOutcome::kHeld) << why.ToUtf8();
  const CString inbox = held.MakeFolders({u"Inbox"}, &why);
  ASSERT_FALSE(inbox.IsEmpty()) << why.ToUtf8();
  WorkFile work(inbox.ToUtf8() + "/Budget.eml");
  ASSERT_FALSE(work.path().empty());
  // A file of the work file's name where the link will point.
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path leaf = fs::path(work.path()).filename();
  WriteBytes((elsewhere / leaf).string(), "planted");
  const fs::path moved = dir.path() / "Korvane" / "moved";
  fs::rename(inbox.ToUtf8(), moved);
  fs::create_directory_symlink(elsewhere, inbox.ToUtf8());

  MailEmlFields fields;
  fields.subject = u"Budget";
  fields.date = u"2012-01-31 10:00:00";
  EXPECT_TRUE(WriteMailEmlFile(fields, CString::FromUtf8(work.path()), &why)) << why.ToUtf8();
  EXPECT_EQ(ReadBytes((elsewhere / leaf).string()), "planted") << "removed or written through the link";
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1) << "written through the link";
  EXPECT_NE(ReadBytes((moved / leaf).string()).find("Subject: Budget"), std::string::npos)
      << "the mail is written where its work file is";
}

}  // namespace
