// The model's store backend over the PST engine: folders and items saved
// through CMapiStoreBackend land in a file our verifier and the independent
// readers accept, with named properties mapped per store.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/outlook/pst/backend/pst_backend.h"
#include "tests/common/testdata.h"

namespace fs = std::filesystem;

namespace {

int Verify(const std::string& path) {
  const std::string tool = std::string(TARNWELL_BINARY_DIR) + "/tests/tools/pst-verify/pst-verify";
  return std::system(("'" + tool + "' '" + path + "' > /dev/null 2>&1").c_str());
}

CMapiMessage Mail(const std::u16string& subject) {
  CMapiMessage m;
  m.props.SetString(PidTagMessageClass, u"IPM.Note");
  m.SetSubject(subject);
  m.props.SetString(PidTagBody, u"Body of " + subject);
  m.props.SetTime(PidTagMessageDeliveryTime, 133000000000000000ull);
  m.recipients.push_back(CMapiRecipient::Make(MAPI_TO, u"Bob", u"bob@example.com", u"SMTP"));
  m.UpdateDisplayRecipients();
  CMapiAttachment a;
  a.props.SetString(PidTagAttachLongFilename, u"notes.txt");
  a.props.SetLong(PidTagAttachMethod, 1);
  a.data = CMapiByteSource::FromBytes({'h', 'e', 'l', 'l', 'o'});
  m.attachments.push_back(std::move(a));
  CMapiNamedTag tag;
  tag.guid = PSETID_Common;
  tag.lid = 0x8580;
  tag.type = PT_UNICODE;
  m.props.SetNamed(tag, CMapiValue::String(u"account"));
  return m;
}

// The folder's message count; a failed count fails the test.
int64_t CountOf(CMapiStoreBackend& backend, const CMapiFolder& folder) {
  int64_t count = -1;
  std::string error;
  EXPECT_TRUE(backend.CountMessages(folder, &count, &error)) << error;
  return count;
}

}  // namespace

TEST(PstBackend, folders_and_items_reach_the_file) {
  auto dir = tw_test::ScratchDir();
  const std::string path = (dir / "backend.pst").string();
  InstallPstBackend();
  ASSERT_NE(GetPstBackendFactory(), nullptr);
  std::string error;
  CMapiStore store;
  store.display_name = u"Backend Store";
  store.backend = CreatePstBackend(path, store.display_name, &error);
  ASSERT_TRUE(store.backend) << error;
  ASSERT_TRUE(store.backend->LoadFolderTree(store, &error)) << error;
  CMapiFolder* inbox = store.root->AddChildInMemory(u"Inbox", u"IPF.Note");
  ASSERT_TRUE(store.backend->CreateFolder(*store.root, *inbox, &error)) << error;
  CMapiMessage m = Mail(u"First");
  ASSERT_TRUE(store.backend->SaveMessage(*inbox, m, &error)) << error;
  EXPECT_NE(m.backend_id, 0u);
  // Saving again replaces the item rather than adding one.
  m.SetSubject(u"First, edited");
  ASSERT_TRUE(store.backend->SaveMessage(*inbox, m, &error)) << error;
  CMapiMessage embedded_outer = Mail(u"Outer");
  CMapiAttachment emb;
  emb.embedded = std::make_unique<CMapiMessage>(Mail(u"Inner"));
  emb.props.SetLong(PidTagAttachMethod, 5);
  embedded_outer.attachments.push_back(std::move(emb));
  ASSERT_TRUE(store.backend->SaveMessage(*inbox, embedded_outer, &error)) << error;
  EXPECT_EQ(CountOf(*store.backend, *inbox), 2);
  ASSERT_TRUE(store.backend->Close(&error));

  EXPECT_EQ(Verify(path), 0);
  auto s = pst::PstStore::Open(path, false);
  EXPECT_EQ(s->DisplayName(), u"Backend Store");
  pst::Nid folder = 0;
  ASSERT_TRUE(s->FindFolder(u"Inbox", folder));
  auto ids = s->Messages(folder);
  ASSERT_EQ(ids.size(), 2u);
  pst::Message first = s->ReadMessage(ids[0]);
  EXPECT_EQ(pst::Utf16Of(first.props[pst::tags::kSubject]), u"First, edited");
  ASSERT_EQ(first.attachments.size(), 1u);
  EXPECT_EQ(first.attachments[0].props[pst::tags::kAttachDataBinary], (pst::Bytes{'h', 'e', 'l', 'l', 'o'}));
  bool named = false;
  for (const auto& [np, id] : s->NamedProps())
    if (!np.is_string && np.lid == 0x8580) named = first.props.count(pst::MakeTag(id, pst::PT_UNICODE)) != 0;
  EXPECT_TRUE(named);
  pst::Message outer = s->ReadMessage(ids[1]);
  ASSERT_EQ(outer.attachments.size(), 2u);
  ASSERT_TRUE(outer.attachments[1].embedded);
  EXPECT_EQ(pst::Utf16Of(outer.attachments[1].embedded->props[pst::tags::kSubject]), u"Inner");
  if (std::system("command -v pffinfo > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "pffinfo not installed: the independent reader's check of this file was skipped";
  EXPECT_EQ(std::system(("pffinfo '" + path + "' > /dev/null 2>&1").c_str()), 0);
}

TEST(PstBackend, reopening_an_existing_file_appends) {
  auto dir = tw_test::ScratchDir();
  const std::string path = (dir / "again.pst").string();
  std::string error;
  {
    CMapiStore store;
    store.backend = CreatePstBackend(path, u"Again", &error);
    ASSERT_TRUE(store.backend && store.backend->LoadFolderTree(store, &error)) << error;
    CMapiFolder* f = store.root->AddChildInMemory(u"Kept", u"IPF.Note");
    ASSERT_TRUE(store.backend->CreateFolder(*store.root, *f, &error));
    CMapiMessage m = Mail(u"One");
    ASSERT_TRUE(store.backend->SaveMessage(*f, m, &error));
  }
  CMapiStore store;
  store.backend = CreatePstBackend(path, u"ignored for an existing file", &error);
  ASSERT_TRUE(store.backend && store.backend->LoadFolderTree(store, &error)) << error;
  EXPECT_EQ(store.display_name, u"Again");
  CMapiFolder* f = store.FindFolder(u"Kept");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(CountOf(*store.backend, *f), 1);
  CMapiMessage m = Mail(u"Two");
  ASSERT_TRUE(store.backend->SaveMessage(*f, m, &error));
  EXPECT_EQ(CountOf(*store.backend, *f), 2);
  EXPECT_EQ(Verify(path), 0);
}

// A folder whose contents the file cannot give (here: a folder the file
// does not hold) used to count as 0 items, which the list export would take
// for an empty folder. The count must fail with the reason.
TEST(PstBackend, unreadable_contents_fail_the_count_instead_of_giving_zero) {
  auto dir = tw_test::ScratchDir();
  const std::string path = (dir / "count.pst").string();
  std::string error;
  CMapiStore store;
  store.backend = CreatePstBackend(path, u"Count", &error);
  ASSERT_TRUE(store.backend && store.backend->LoadFolderTree(store, &error)) << error;
  CMapiFolder* f = store.root->AddChildInMemory(u"Gone", u"IPF.Note");
  f->backend_id = 0x7FFFFFE2;  // a normal-folder id no node in the file has
  int64_t count = 12345;
  error.clear();
  EXPECT_FALSE(store.backend->CountMessages(*f, &count, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(count, 12345);  // untouched: no made-up 0
  ASSERT_TRUE(store.backend->Close(&error));
  error.clear();
  EXPECT_FALSE(store.backend->CountMessages(*store.root, &count, &error));  // closed
  EXPECT_NE(error.find("closed"), std::string::npos) << error;
}

// A FIFO under the store's name: opening it would wait for a writer
// forever. The backend refuses it with a clear reason, without opening it.
TEST(PstBackend, a_fifo_is_refused_before_it_is_opened) {
  auto dir = tw_test::ScratchDir();
  const std::string path = (dir / "pipe.pst").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string error;
  EXPECT_EQ(CreatePstBackend(path, u"Pipe", &error), nullptr);
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

// The source keys an export reads back: only the items that carry one, each
// read without its body; a store that never held the name gives none.
TEST(PstBackend, message_texts_of_a_folder_come_from_the_items_that_carry_them) {
  auto dir = tw_test::ScratchDir();
  const std::string path = (dir / "keys.pst").string();
  std::string error;
  CMapiStore store;
  store.display_name = u"Keys";
  store.backend = CreatePstBackend(path, store.display_name, &error);
  ASSERT_TRUE(store.backend) << error;
  ASSERT_TRUE(store.backend->LoadFolderTree(store, &error)) << error;
  CMapiFolder* inbox = store.root->AddChildInMemory(u"Inbox", u"IPF.Note");
  ASSERT_TRUE(store.backend->CreateFolder(*store.root, *inbox, &error)) << error;
  std::vector<std::u16string> keys{u"stale"};
  ASSERT_TRUE(store.backend->ReadMessageTexts(*inbox, PidNameTarnwellSourceKey, &keys, &error)) << error;
  EXPECT_TRUE(keys.empty());
  for (const char16_t* key : {u"k1", u"", u"k3"}) {
    CMapiMessage m = Mail(key);
    if (*key) m.props.SetNamed(PidNameTarnwellSourceKey, CMapiValue::String(key));
    ASSERT_TRUE(store.backend->SaveMessage(*inbox, m, &error)) << error;
  }
  ASSERT_TRUE(store.backend->ReadMessageTexts(*inbox, PidNameTarnwellSourceKey, &keys, &error)) << error;
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"k1", u"k3"}));
  ASSERT_TRUE(store.backend->Close(&error));
  EXPECT_FALSE(store.backend->ReadMessageTexts(*inbox, PidNameTarnwellSourceKey, &keys, &error));
}
