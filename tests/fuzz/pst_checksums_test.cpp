// The checksum repair the PST fuzz target runs on every input: it must not
// touch a sound file, and after a change inside a block it must make the
// reader see the change instead of stopping at the block's checksum (else
// the fuzzer never gets past the first check).
#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "common/testdata.h"
#include "pst/pst_fixture.h"
#include "pst_checksums.h"

namespace {

using namespace pst;

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A store with one mail whose subject is "Marker QQQQ".
std::string WriteStore(const std::filesystem::path& dir) {
  const std::string path = (dir / "store.pst").string();
  auto store = PstStore::Create(path, u"Checksums");
  const Nid inbox = store->CreateFolder(store->IpmSubtree(), u"Inbox", u"IPF.Note");
  store->AddMessage(inbox, pst_test::MakeMail(u"Marker QQQQ", u"Body", 1, 20000));
  return path;
}

std::u16string SubjectOfOnlyMail(const std::string& path) {
  auto store = PstStore::Open(path, false);
  Nid inbox = 0;
  if (!store->FindFolder(u"Inbox", inbox)) return u"(no Inbox)";
  const std::vector<Nid> mails = store->Messages(inbox);
  if (mails.size() != 1) return u"(not one mail)";
  const Bytes subject = store->ReadMessage(mails[0]).props[tags::kSubject];
  std::u16string text;
  for (size_t i = 0; i + 1 < subject.size(); i += 2) text += char16_t(subject[i] | (subject[i + 1] << 8));
  return text;
}

TEST(FixPstChecksums, leaves_a_sound_store_byte_for_byte) {
  const std::string path = WriteStore(tw_test::ScratchDir());
  const std::vector<uint8_t> sound = ReadBytes(path);
  std::vector<uint8_t> fixed = sound;
  tw_fuzz::FixPstChecksums(fixed);
  EXPECT_TRUE(fixed == sound);
}

TEST(FixPstChecksums, a_changed_block_reaches_the_reader) {
  const std::string path = WriteStore(tw_test::ScratchDir());
  std::vector<uint8_t> bytes = ReadBytes(path);
  const std::u16string old_text = u"QQQQ";
  const auto* old_bytes = reinterpret_cast<const uint8_t*>(old_text.data());
  // Every copy (the message and its contents-table row both hold it).
  int copies = 0;
  for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), old_bytes, old_bytes + 8)) != bytes.end(); ++copies)
    for (int i = 0; i < 8; i += 2) at[i] = 'Z';
  ASSERT_GT(copies, 0);
  WriteBytes(path, bytes);
  EXPECT_THROW(SubjectOfOnlyMail(path), PstError);  // the block's checksum stops it
  tw_fuzz::FixPstChecksums(bytes);
  WriteBytes(path, bytes);
  EXPECT_EQ(SubjectOfOnlyMail(path), u"Marker ZZZZ");
}

}  // namespace
