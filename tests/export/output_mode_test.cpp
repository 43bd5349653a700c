/*
 * Runs items through the cycle of CreateOutputItem, property setters and CommitOutputItem for the
 * modes pst, msg and html, and checks what each leaves behind. An ItemOutputTarget names the mode
 * and the place; without that place no item is made. Pst items land in an in-memory folder whose
 * properties are read directly, while msg and html results are files in a scratch folder, read
 * back with msgconvert or Python where these are installed. The helpers that parse mode words,
 * fill bodies and add attachments are also tested on their own.
 */
#include "export/output_mode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "export/attachments.h"
#include "export_test_util.h"
#include "platform/outlook/mapi_tags.h"
#include "platform/outlook/rdo_setters.h"
#include "platform/outlook/rdo_state.h"

using tw_export_test::HavePython;
using tw_export_test::HaveProgram;
using tw_export_test::Quote;
using tw_export_test::ReadBytes;
using tw_export_test::RunCommand;
using tw_export_test::ScratchDir;
using tw_export_test::WriteBytes;

namespace {

const ItemKindSpec kMail{_variant_t(0), CString(u"IPM.Note")};

// The folder state holds the store through a shared pointer but its root folder only as a raw
// pointer, so the store has to be set in the state as well to keep that root alive. The subfolder
// that Add returns is the one the tests write to.
IRdoFolderWrap InMemoryFolder() {
  auto store = std::make_shared<CMapiStore>();
  auto state = std::make_shared<CRdoFolderState>();
  state->store = store;
  state->folder = store->root.get();
  return IRdoFolderWrap(state).GetFolders().Add(u"Inbox", _variant_t::Int(6));
}

class OutputMode : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected times below assume that local time is UTC; tzset applies the changed variable.
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  CString Path(const std::string& name) const { return CString::FromUtf8(dir_.File(name)); }
  ScratchDir dir_;
};

TEST_F(OutputMode, mode_words_are_exact) {
  EXPECT_EQ(ItemOutputModeFromText(CString(u"pst")), ItemOutputMode::kPst);
  EXPECT_EQ(ItemOutputModeFromText(CString(u"msg")), ItemOutputMode::kMsg);
  EXPECT_EQ(ItemOutputModeFromText(CString(u"html")), ItemOutputMode::kHtml);
  EXPECT_EQ(ItemOutputModeFromText(CString(u"eml")), ItemOutputMode::kEml);
  // The match allows neither another case nor a trailing space, and an empty word selects no mode.
  for (const char16_t* word : {u"att", u"PST", u"", u"msg "}) EXPECT_FALSE(ItemOutputModeFromText(CString(word))) << CString(word);
}

TEST_F(OutputMode, targets_without_a_place_make_no_item) {
  ItemOutputTarget pst;
  pst.mode = ItemOutputMode::kPst;
  EXPECT_FALSE(CreateOutputItem(pst, kMail));
  ItemOutputTarget html;
  html.mode = ItemOutputMode::kHtml;
  html.msg_path = Path("temp.msg");
  EXPECT_FALSE(CreateOutputItem(html, kMail)) << "no page path";
  ItemOutputTarget eml;
  eml.mode = ItemOutputMode::kEml;
  // An item that could not be created may still be passed to commit, which must refuse it and fill
  // in a reason.
  OutputItem none = CreateOutputItem(eml, kMail);
  EXPECT_FALSE(none);
  CString why;
  EXPECT_FALSE(CommitOutputItem(eml, none, &why));
  EXPECT_FALSE(why.IsEmpty());
}

TEST_F(OutputMode, pst_items_land_in_the_folder_with_dates_only_when_they_parse) {
  ItemOutputTarget target;
  target.mode = ItemOutputMode::kPst;
  target.pst_folder = InMemoryFolder();
  // Creating the item also stores the folder's item collection in the target, so the same target
  // object is passed again for the second item.
  OutputItem first = CreateOutputItem(target, kMail);
  ASSERT_TRUE(first) << first.failure;
  EXPECT_TRUE(target.pst_items) << "the collection is fetched once and kept";
  first.item.PutSubject40(u"dated");
  EXPECT_TRUE(PutItemDates(first.item, CString(u"1/2/2012 1:04:05 PM")));
  EXPECT_TRUE(CommitOutputItem(target, first, nullptr));

  OutputItem second = CreateOutputItem(target, kMail);
  ASSERT_TRUE(second);
  second.item.PutSubject40(u"undated");
  EXPECT_FALSE(PutItemDates(second.item, CString(u"no date")));
  EXPECT_TRUE(CommitOutputItem(target, second, nullptr));

  const auto& messages = target.pst_folder.Folder().messages;
  ASSERT_EQ(messages.size(), 2u);
  // Dates count days from 30 December 1899: 40910 is 2 January 2012, and 13:04:05 is 13*3600 +
  // 4*60 + 5 = 47045 of the day's 86400 seconds.
  EXPECT_EQ(messages[0]->props.GetTime(PidTagMessageDeliveryTime), RdoLocalDateToFiletime(40910.0 + 47045.0 / 86400));
  EXPECT_EQ(messages[1]->props.GetTime(PidTagMessageDeliveryTime), 0u) << "never 30 December 1899";
  EXPECT_EQ(messages[1]->props.GetTime(PidTagClientSubmitTime), 0u);
}

TEST_F(OutputMode, body_setter_follows_the_kind_text) {
  struct Case {
    const char16_t* kind;
    uint32_t tag;
  } cases[] = {{u"txt", PidTagBody}, {u"", PidTagBody}, {u"html", PidTagHtml}, {u"rtf", PidTagRtfCompressed}};
  for (const auto& c : cases) {
    IRdoMailWrap item = RdoCreateDetachedItem(u"IPM.Note");
    // The same text goes in for each kind, so the kind word alone decides which property is set;
    // an empty word falls to the plain body.
    PutBodyByKind(item, CString(c.kind), CString(u"{\\rtf1 body}"));
    EXPECT_NE(item.Message().props.Get(c.tag), nullptr) << CString(c.kind);
  }
}

TEST_F(OutputMode, attachments_failing_one_keeps_adding_the_rest) {
  WriteBytes(dir_.File("a.txt"), "A");
  WriteBytes(dir_.File("c.txt"), "C");
  std::filesystem::create_directory(dir_.path() / "folder.txt");  // exists but cannot be attached
  IRdoMailWrap item = RdoCreateDetachedItem(u"IPM.Note");
  // Four entries split evenly: the two text files are added, while the absent file and the folder
  // both count as missing. As c.txt comes last, it is added only if the failures before it do not
  // stop the loop.
  const CString list = Path("a.txt") + u";" + Path("missing.txt") + u";" + Path("folder.txt") + u";" + Path("c.txt");
  AttachResult result = AddAttachmentsToMessage(list, item);
  EXPECT_EQ(result.added, 2) << "the unterminated last entry is kept";
  EXPECT_EQ(result.missing.size(), 2u);
  EXPECT_EQ(item.GetAttachments().GetCount(), 2);
  EXPECT_EQ(AddAttachmentsToMessage(CString(u";"), item).added, 0);
  EXPECT_EQ(AddAttachmentsToMessage(list, IRdoMailWrap()).added, 0) << "a null item adds nothing";
}

TEST_F(OutputMode, msg_file_reads_back_with_msgconvert) {
  ItemOutputTarget target;
  target.mode = ItemOutputMode::kMsg;
  target.msg_path = Path("Hello1.msg");
  WriteBytes(dir_.File("a.txt"), "attached");
  OutputItem out = CreateOutputItem(target, kMail);
  ASSERT_TRUE(out) << out.failure;
  out.item.PutSubject18(u"Gr\u00FC\u00DFe");
  out.item.PutSubject40(u"Gr\u00FC\u00DFe");
  PutBodyByKind(out.item, CString(u"txt"), CString(u"body \u20AC"));
  EXPECT_TRUE(PutItemDates(out.item, CString(u"1/2/2012 1:04:05 PM")));
  EXPECT_EQ(AddAttachmentsToMessage(Path("a.txt") + u";", out.item).added, 1);
  CString why;
  ASSERT_TRUE(CommitOutputItem(target, out, &why)) << why;
  // The checks up to here need no outside tool and run even where msgconvert is missing.
  ASSERT_TRUE(std::filesystem::exists(target.msg_path.ToUtf8()));
  if (!HaveProgram("msgconvert")) GTEST_SKIP() << "msgconvert missing";
  std::string out_text;
  // msgconvert writes Hello1.eml to the current folder, hence the cd into the scratch folder
  // first.
  ASSERT_EQ(RunCommand("cd " + Quote(dir_.path().string()) + " && msgconvert Hello1.msg", &out_text), 0) << out_text;
  const std::string eml = ReadBytes(dir_.File("Hello1.eml"));
  EXPECT_NE(eml.find("a.txt"), std::string::npos);
  // msgconvert writes 8-bit header values as Latin-1 without encoding them,
  // so its text is compared as bytes rather than parsed strictly.
  EXPECT_NE(eml.find("Subject: Gr\xFC\xDF" "e\r\n"), std::string::npos) << eml.substr(0, 800);
  EXPECT_NE(eml.find("Date: Mon, 02 Jan 2012 13:04:05 +0000"), std::string::npos);
  EXPECT_NE(eml.find("body \xE2\x82\xAC"), std::string::npos);
}

TEST_F(OutputMode, html_mode_writes_only_the_page_with_values_escaped) {
  ItemOutputTarget target;
  target.mode = ItemOutputMode::kHtml;
  target.msg_path = Path("temp.msg");
  target.html_path = Path("page1.html");
  OutputItem out = CreateOutputItem(target, kMail);
  ASSERT_TRUE(out) << out.failure;
  out.item.PutSubject40(u"<b>bold</b> & co");
  PutBodyByKind(out.item, CString(u"txt"), CString(u"x < y"));
  CString why;
  ASSERT_TRUE(CommitOutputItem(target, out, &why)) << why;
  // The target names a msg path as well, but a commit in html mode must leave only the page.
  EXPECT_FALSE(std::filesystem::exists(target.msg_path.ToUtf8())) << "the work item is never saved";
  const std::string page = ReadBytes(target.html_path.ToUtf8());
  EXPECT_EQ(page.find("<b>bold</b>"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;bold&lt;/b&gt; &amp; co"), std::string::npos);
  if (!HavePython()) GTEST_SKIP() << "python3 missing";
  // The parser turns character references back into characters and collects only text, not tags.
  // The script exits with 0 only if both values come out as plain text, so an unescaped <b> would
  // be taken as a tag and fail the check.
  const char* script =
      "import sys, html.parser\n"
      "class P(html.parser.HTMLParser):\n"
      "    text = ''\n"
      "    def handle_data(self, d): self.text += d\n"
      "p = P(convert_charrefs=True); p.feed(open(sys.argv[1], encoding='utf-8').read()); p.close()\n"
      "sys.exit(0 if '<b>bold</b> & co' in p.text and 'x < y' in p.text else 1)\n";
  std::string out_text;
  EXPECT_EQ(RunCommand("/usr/bin/python3 -c " + Quote(script) + " " + Quote(target.html_path.ToUtf8()), &out_text), 0)
      << out_text;
}

TEST_F(OutputMode, failed_commit_leaves_no_output_file) {
  ItemOutputTarget target;
  target.mode = ItemOutputMode::kMsg;
  target.msg_path = Path("no-such-folder/x.msg");
  // Creation succeeds although the target folder does not exist; the failure shows only at commit.
  OutputItem out = CreateOutputItem(target, kMail);
  ASSERT_TRUE(out);
  CString why;
  EXPECT_FALSE(CommitOutputItem(target, out, &why));
  EXPECT_FALSE(why.IsEmpty());
  // An empty scratch folder also proves that commit did not create "no-such-folder" on the way.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << "no partial file anywhere";
}

}  // namespace
