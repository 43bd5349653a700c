// The Redemption handles over the real PST engine: a list PST made the way
// the list export makes it, reopened and read by readpst.
#include <gtest/gtest.h>

#include "../outlook_test_util.h"
#include "../sample_items.h"
#include "common/testdata.h"
#include "platform/outlook/pst/backend/pst_backend.h"
#include "platform/outlook/rdo.h"

using namespace tw_outlook_test;

TEST(RdoPst, items_of_every_type_reach_a_pst_that_reopens_and_readpst_reads) {
  auto dir = tw_test::ScratchDir();
  InstallPstBackend();
  SetRdoProfilePath((dir / "profile.txt").string());
  auto pst = dir / "List-MailBox.pst";
  const long kItems = static_cast<long>(SampleKinds().size());
  {
    IRdoSessionWrap session;
    ASSERT_EQ(CreateSessionByName(u"Redemption.RDOSession", session), S_OK);
    session.Logon();
    IRdoFolderWrap top =
        session.GetStores().AddPstStore(CString(pst.u16string()), _variant_t(2), _variant_t(u"List-MailBox"));
    IRdoFolderWrap folder = top.GetFolders().Add(u"Inbox", _variant_t::Int(5));
    for (const std::string& kind : SampleKinds()) {
      IRdoMailWrap item = folder.GetItems().Add(_variant_t(CString(ClassOfSample(kind))));
      FillSample(kind, item, dir);
      item.Save();
    }
    EXPECT_EQ(folder.GetItems().GetCount(), kItems);
    session.Logoff();
  }
  IRdoSessionWrap again;
  ASSERT_EQ(CreateSessionByName(u"Redemption.RDOSession", again), S_OK);
  again.GetStores().AddPstStore(CString(pst.u16string()), _variant_t(2), _variant_t(u"List-MailBox"));
  EXPECT_EQ(again.GetFolderByPath(u"\\\\List-MailBox\\Inbox").GetItems().GetCount(), kItems);
  again.Logoff();
  SetPstBackendFactory(nullptr);

  if (RunCommand("command -v readpst", nullptr) != 0) GTEST_SKIP() << "readpst missing";
  auto out = dir / "readpst";
  std::filesystem::create_directories(out);
  EXPECT_EQ(RunCommand("readpst -q -o " + Quote(out.string()) + " -M -e " + Quote(pst.string()), nullptr), 0);
  std::string found;
  RunCommand("grep -rl 'Quarterly' " + Quote(out.string()), &found);
  EXPECT_FALSE(found.empty()) << "the imported mail is not in readpst's output";
}
