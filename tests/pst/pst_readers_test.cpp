// What we write opens in Debian's independent PST readers, and they show
// the folders, items, texts and attachment bytes we wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/common/testdata.h"
#include "tests/pst/pst_fixture.h"
#include "tests/tools/pst-verify/pst_verify.h"

using namespace pst;
using namespace pst_test;
namespace fs = std::filesystem;

namespace {

bool HaveTool(const char* name) { return fs::exists(std::string("/usr/bin/") + name); }

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

// Every file below dir, with its contents.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? Slurp(e.path()) : std::string();
  return out;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// A store with a nested folder tree, mails with attachments, an embedded
// message and non-English names.
std::string WriteSample(const fs::path& dir) {
  const std::string path = (dir / "sample.pst").string();
  auto s = PstStore::Create(path, u"Mailbox Sample");
  Nid inbox = s->CreateFolder(s->IpmSubtree(), u"Inbox", u"IPF.Note");
  Nid deep = s->CreateFolder(s->CreateFolder(inbox, u"Level1", u"IPF.Note"), u"Éléments spéciaux", u"IPF.Note");
  s->CreateFolder(s->IpmSubtree(), u"Contacts", u"IPF.Contact");
  s->AddMessage(inbox, MakeMail(u"First subject", u"First body text", 2, 30000));
  Message outer = MakeMail(u"Outer subject", u"Outer body text");
  Attachment emb;
  emb.embedded = std::make_shared<Message>(MakeMail(u"Inner subject", u"Inner body text", 1, 500));
  emb.props[tags::kDisplayName] = ValueUtf16(u"Inner subject");
  outer.attachments.push_back(emb);
  s->AddMessage(deep, outer);
  Message html = MakeMail(u"Html subject", u"Plain alternative");
  std::string h = "<html><body><p>Html body text</p></body></html>";
  html.props[tags::kBodyHtml] = Bytes(h.begin(), h.end());
  s->AddMessage(inbox, html);
  return path;
}

}  // namespace

TEST(PstReaders, pffexport_shows_every_folder_item_and_attachment) {
  if (!HaveTool("pffexport")) GTEST_SKIP() << "pffexport not installed";
  auto dir = tw_test::ScratchDir();
  const std::string path = WriteSample(dir);
  ASSERT_EQ(std::system(("cd " + Quote(dir.string()) + " && pffexport -q -f all -m all -t out " + Quote(path) + " > /dev/null 2>&1").c_str()), 0);
  auto files = Tree(dir / "out.export");
  std::string all;
  for (auto& [name, text] : files) all += name + "\n" + text + "\n";
  for (const char* want : {"Inbox/Level1/Éléments spéciaux", "First subject", "First body text", "Outer subject",
                           "Inner subject", "Inner body text", "Html body text", "bob@example.com", "Ann Sender",
                           "Contacts"})
    EXPECT_NE(all.find(want), std::string::npos) << want;
  // Attachment bytes come back exactly.
  Bytes want = MakeMail(u"", u"", 2, 30000).attachments[1].props[tags::kAttachDataBinary];
  bool found = false;
  for (auto& [name, text] : files)
    if (name.find("file1.bin") != std::string::npos) found = found || Bytes(text.begin(), text.end()) == want;
  EXPECT_TRUE(found);
  EXPECT_EQ(std::system(("pffinfo " + Quote(path) + " > /dev/null 2>&1").c_str()), 0);
}

TEST(PstReaders, readpst_shows_every_folder_and_item) {
  if (!HaveTool("readpst")) GTEST_SKIP() << "readpst not installed";
  auto dir = tw_test::ScratchDir();
  const std::string path = WriteSample(dir);
  fs::create_directories(dir / "rp");
  ASSERT_EQ(std::system(("readpst -q -D -S -o " + Quote((dir / "rp").string()) + " " + Quote(path) + " > /dev/null 2>&1").c_str()), 0);
  auto files = Tree(dir / "rp");
  std::string all;
  for (auto& [name, text] : files) all += name + "\n" + text + "\n";
  for (const char* want : {"Mailbox Sample/Inbox/Level1/Éléments spéciaux", "Subject: First subject", "First body text",
                           "Subject: Outer subject", "Html body text", "To: Bob Receiver"})
    EXPECT_NE(all.find(want), std::string::npos) << want;
  Bytes want = MakeMail(u"", u"", 2, 30000).attachments[0].props[tags::kAttachDataBinary];
  bool found = false;
  for (auto& [name, text] : files)
    if (name.find("file0.bin") != std::string::npos) found = found || Bytes(text.begin(), text.end()) == want;
  EXPECT_TRUE(found);
}

TEST(PstReaders, our_verifier_passes_what_we_write) {
  auto dir = tw_test::ScratchDir();
  const std::string path = WriteSample(dir);
  pst_verify::Report r = pst_verify::VerifyFile(path);
  EXPECT_TRUE(r.ok()) << r.Text();
  EXPECT_EQ(r.messages, 3u);
}
