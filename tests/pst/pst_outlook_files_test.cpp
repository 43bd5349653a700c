// Our reader and appender against PST files Outlook wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/common/testdata.h"
#include "tests/pst/pst_fixture.h"

using namespace pst;
using namespace pst_test;

namespace {

size_t CountItems(PstStore& s, Nid folder, std::vector<std::u16string>* names) {
  size_t n = s.Messages(folder).size();
  for (const FolderInfo& f : s.SubFolders(folder)) {
    if (names) names->push_back(f.name);
    n += CountItems(s, f.nid, names);
  }
  return n;
}

}  // namespace

TEST(PstOutlookFiles, lists_folders_and_items_of_testPST) {
  TW_REQUIRE_TESTDATA("outlook/testPST.pst");
  auto s = PstStore::Open((tw_test::TestDataDir() / "outlook/testPST.pst").string(), false);
  std::vector<std::u16string> names;
  size_t items = CountItems(*s, s->IpmSubtree(), &names);
  EXPECT_EQ(Utf8Of(s->Folder(s->IpmSubtree()).name), "Début du fichier de données Outlook");
  EXPECT_NE(std::find(names.begin(), names.end(), u"Éléments supprimés"), names.end());
  // Seven mails at the top, and the embedded message inside the last one.
  EXPECT_EQ(items, 7u);
  bool docx = false;
  for (Nid m : s->Messages(s->IpmSubtree())) {
    Message msg = s->ReadMessage(m);
    EXPECT_FALSE(Utf16Of(msg.props[tags::kSubject]).empty());
    for (const Attachment& a : msg.attachments)
      if (a.embedded)
        for (const Attachment& inner : a.embedded->attachments)
          {
          auto it = inner.props.find(tags::kAttachLongFilename);
          docx = docx || (it != inner.props.end() && Utf8Of(Utf16Of(it->second)).find(".docx") != std::string::npos);
        }
  }
  EXPECT_TRUE(docx);
}

TEST(PstOutlookFiles, lists_items_of_various_body_types) {
  TW_REQUIRE_TESTDATA("outlook/testPST_variousBodyTypes.pst");
  auto s = PstStore::Open((tw_test::TestDataDir() / "outlook/testPST_variousBodyTypes.pst").string(), false);
  size_t items = CountItems(*s, s->IpmSubtree(), nullptr);
  // The file holds four mails (Inbox) below its top folder.
  EXPECT_EQ(items, 4u);
}

TEST(PstOutlookFiles, appends_folder_and_mail_to_a_copy_of_testPST) {
  TW_REQUIRE_TESTDATA("outlook/testPST.pst");
  auto dir = tw_test::ScratchDir();
  const std::string copy = (dir / "copy.pst").string();
  std::filesystem::copy_file(tw_test::TestDataDir() / "outlook/testPST.pst", copy);
  {
    auto s = PstStore::Open(copy, true);
    Nid f = s->CreateFolder(s->IpmSubtree(), u"Ajouté", u"IPF.Note");
    s->AddMessage(f, MakeMail(u"Appended mail", u"Appended body", 1, 20000));
    s->AddMessage(s->IpmSubtree(), MakeMail(u"At the top", u"Top body"));
  }
  auto s = PstStore::Open(copy, false);
  Nid f = 0;
  ASSERT_TRUE(s->FindFolder(u"Ajouté", f));
  ASSERT_EQ(s->Messages(f).size(), 1u);
  Message m = s->ReadMessage(s->Messages(f)[0]);
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].props[tags::kAttachDataBinary].size(), 20000u);
  EXPECT_EQ(s->Messages(s->IpmSubtree()).size(), 8u);
  EXPECT_EQ(s->Folder(s->IpmSubtree()).content_count, 8u);
}
