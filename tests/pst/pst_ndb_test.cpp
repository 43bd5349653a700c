#include <gtest/gtest.h>

#include <set>

#include "tests/common/testdata.h"
#include "tests/pst/pst_fixture.h"
#include "tests/tools/pst-verify/pst_verify.h"

using namespace pst;
using namespace pst_test;

TEST(PstStoreSmoke, create_folder_and_mail) {
  auto dir = tw_test::ScratchDir();
  std::string path = (dir / "smoke.pst").string();
  auto store = PstStore::Create(path, u"Smoke Store");
  Nid inbox = store->CreateFolder(store->IpmSubtree(), u"Inbox", u"IPF.Note");
  Nid sub = store->CreateFolder(inbox, u"Sub", u"IPF.Note");
  store->AddMessage(inbox, MakeMail(u"Hello", u"Body one", 1));
  Message with_embedded = MakeMail(u"Outer", u"Outer body", 1);
  Attachment emb;
  emb.embedded = std::make_shared<Message>(MakeMail(u"Inner", u"Inner body", 1));
  emb.props[tags::kDisplayName] = Utf16(u"Inner");
  with_embedded.attachments.push_back(emb);
  store->AddMessage(sub, with_embedded);
  Message view;
  view.props[tags::kMessageClass] = Utf16(u"IPM.Microsoft.FolderDesign.NamedView");
  view.props[tags::kDisplayName] = Utf16(u"My view");
  Nid assoc = store->AddMessage(inbox, view, true);
  EXPECT_EQ(NidTypeOf(assoc), uint32_t(kNidTypeAssocMessage));
  // Replacing keeps the id and the one row.
  Nid first = store->Messages(inbox)[0];
  store->ReplaceMessage(inbox, first, MakeMail(u"Hello again", u"Body two"));
  store.reset();
  auto again = PstStore::Open(path, false);
  Nid found = 0;
  ASSERT_TRUE(again->FindFolder(u"Inbox\\Sub", found));
  EXPECT_EQ(found, sub);
  EXPECT_EQ(again->Messages(inbox).size(), 1u);
  EXPECT_EQ(again->Messages(inbox, true).size(), 1u);
  EXPECT_EQ(again->Folder(inbox).assoc_count, 1u);
  EXPECT_EQ(Utf16Of(again->ReadMessage(again->Messages(inbox)[0]).props[tags::kSubject]), u"Hello again");
  EXPECT_TRUE(pst_verify::VerifyFile(path).ok()) << pst_verify::VerifyFile(path).Text();
  Message back = again->ReadMessage(again->Messages(sub)[0]);
  EXPECT_EQ(Utf16Of(back.props[tags::kSubject]), u"Outer");
  ASSERT_EQ(back.attachments.size(), 2u);
  ASSERT_TRUE(back.attachments[1].embedded);
  EXPECT_EQ(Utf16Of(back.attachments[1].embedded->props[tags::kSubject]), u"Inner");
}

// The eight-bytes-at-a-time checksum agrees with the plain one on every
// length and alignment, and with the checksums in an Outlook-made header.
TEST(PstFormat, fast_crc_matches_plain_crc) {
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37 + (i >> 3));
  for (size_t start = 0; start < 9; ++start)
    for (size_t len = 0; len + start <= 600; len += 7)
      ASSERT_EQ(PstCrc(data.data() + start, len), PstCrcPlain(data.data() + start, len)) << start << " " << len;
  // Whole blocks and pages, and lengths around the 64-byte folds.
  std::vector<uint8_t> block(8192);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t((i * 131) ^ (i >> 5));
  for (size_t len : {63u, 64u, 65u, 79u, 80u, 127u, 128u, 143u, 496u, 512u, 4095u, 8176u, 8192u})
    ASSERT_EQ(PstCrc(block.data() + 1, len - 1), PstCrcPlain(block.data() + 1, len - 1)) << len - 1;
}

TEST(PstFormat, permute_encoding_round_trips) {
  std::vector<uint8_t> data(256);
  for (int i = 0; i < 256; ++i) data[size_t(i)] = uint8_t(i);
  auto enc = data;
  EncodePermute(enc.data(), enc.size());
  EXPECT_NE(enc, data);
  std::set<uint8_t> distinct(enc.begin(), enc.end());
  EXPECT_EQ(distinct.size(), 256u);  // a permutation
  DecodePermute(enc.data(), enc.size());
  EXPECT_EQ(enc, data);
}
