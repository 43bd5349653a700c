// The per-item frame and the mail writer on small hand-made items: the
// Save Mailbox name rule (output_names.h's 2010 rule), the kind table,
// dates that do not parse, body text decoding, the log lines and counts,
// and the mail writer's failures (nothing written is never logged as saved).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <string>
#include <vector>

#include "export/eml_mail_writer.h"
#include "export/item_frame.h"
#include "export/item_writers.h"
#include "export/output_names.h"
#include "platform/outlook/mapi_tags.h"
#include "platform/outlook/rdo_state.h"
#include "tests/export/export_test_util.h"
#include "tests/export_mail/mail_readers.h"

using tw_export_test::ReadEmlWithPython;
using tw_export_test::ScratchDir;
using tw_export_test::WriteBytes;

namespace {

// Pins the process to one time zone, so that date texts mean the same on every machine. In the
// POSIX form the sign counts west of UTC, so CET-1 is one hour ahead of it; summer time runs from
// the last Sunday of March to the last Sunday of October, ending at 3:00.
class FixedZone : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // The C library keeps the zone it has read; tzset makes it take the new TZ value.
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    // Without this second tzset, later tests of the same process could go on with the CET rules
    // although the variable is gone.
    tzset();
  }
};

// An export context whose log lines are collected in memory, each as its UTF-8 text and whether it
// is red. The saved, failed and skipped counts stay in the context itself, so a test can compare
// lines with counts.
struct LoggedContext {
  ItemExportContext context;
  std::vector<std::pair<std::string, bool>> lines;
  LoggedContext() {
    // The callback holds the address of this object. A copy would still log into the lines of the
    // first one, so tests keep the object in place and pass its context by reference.
    context.log = [this](const CString& line, bool red) { lines.emplace_back(line.ToUtf8(), red); };
  }
};

// Gives an empty folder in a store that lives only in memory. What comes back is the new child
// folder, not the root, so a test counts just the messages it wrote.
IRdoFolderWrap InMemoryFolder() {
  auto store = std::make_shared<CMapiStore>();
  auto state = std::make_shared<CRdoFolderState>();
  // The folder below is a plain pointer into the store, so the state has to share ownership of the
  // store; otherwise the pointer would dangle once this function returns.
  state->store = store;
  state->folder = store->root.get();
  return IRdoFolderWrap(state).GetFolders().Add(u"Inbox", _variant_t::Int(6));
}

}  // namespace

// Each listed character and each space turns into a hyphen of its own: in "Re: a/b" the colon and
// the space give two. The length counts UTF-16 units: nineteen digits and an emoji make 21, a cut
// at 20 would split the surrogate pair, so the whole emoji goes and 19 remain.
TEST(ItemFrame, save_mailbox_names_keep_twenty_characters_and_blank_the_listed_ones) {
  const struct {
    const char16_t* subject;
    const char16_t* name;
  } cases[] = {
      {u"Re: a/b", u"Re--a-b"},
      {u"x?", u"x-"},
      {u"12345678901234567890", u"12345678901234567890"},           // exactly 20: whole
      {u"1234567890123456789012345", u"12345678901234567890"},      // 25: first 20
      {u"a\\b:c!d*e<f>g|h\"i", u"a-b-c-d-e-f-g-h-i"},
      {u"\tTabbed\t", u"Tabbed"},                                   // white space trimmed after the blanks went
      {u"", u""},
      {u"1234567890123456789\U0001F600", u"1234567890123456789"},   // never half a character
  };
  for (const auto& c : cases) EXPECT_EQ(MakeSafeSubject2010(c.subject), CString(c.name)) << CString(c.subject).ToUtf8();
}

TEST(ItemFrame, save_mailbox_paths_add_the_running_number_and_stay_in_the_folder) {
  ScratchDir dir;
  const CString out = CString::FromUtf8(dir.path().string());
  const auto rule = SaveMailboxOutputPath(out);
  ExportItem item;
  item.layout = 2010;
  item.running_number = 7;
  EXPECT_EQ(rule(item, u".msg"), out + u"/7.msg") << "an empty subject is named by its number alone";
  item.subject = u"Quarterly figures for the board";
  // The first twenty characters are "Quarterly figures fo"; the spaces become hyphens, and the
  // running number 7 follows without a separator.
  EXPECT_EQ(rule(item, u".html"), out + u"/Quarterly-figures-fo7.html");
  item.subject = u"../../etc/passwd";
  const CString path = rule(item, u".eml");
  // The name itself is left open here; what counts is that the path starts with the output folder
  // and that no further slash follows, so the dots of the subject cannot step up to a parent
  // folder.
  EXPECT_EQ(path.Left(out.GetLength() + 1), out + u"/");
  EXPECT_LT(path.Mid(out.GetLength() + 1).Find(u'/'), 0) << path.ToUtf8();
  item.subject = u"Line\nbreak";
  EXPECT_LT(rule(item, u".eml").Find(u'\n'), 0) << "control characters never reach a file name";
  // The 2007 mail is numbered by its key text.
  item.layout = 2007;
  item.writer_kind = u"mail";
  item.key = u"4100000000000101";
  item.subject = u"Hi";
  EXPECT_EQ(rule(item, u".eml"), out + u"/Hi4100000000000101.eml");
  // The rule reports a folder that does not exist by an empty path, which a caller has to tell
  // from a usable name.
  EXPECT_TRUE(SaveMailboxOutputPath(out + u"/missing")(item, u".eml").IsEmpty()) << "no folder, no name";
}

// The argument for adding an item is a variant: either a number or the message class as text. The
// layout can decide between them: a contact is number 2 in 2007 but the text "IPM.Contact" in
// 2010. Where text is expected, the 0 in the number column is only a filler and is not compared.
TEST(ItemFrame, kinds_give_the_add_argument_and_class_of_their_table) {
  const struct {
    const char16_t* kind;
    int layout;
    int vt;
    int number;
    const char16_t* cls;
  } cases[] = {
      {u"mail", 2007, VT_I4, 0, u"IPM.Note"},          {u"rss", 2010, VT_I4, 0, u"IPM.Note"},
      {u"contact", 2007, VT_I4, 2, u"IPM.Contact"},    {u"contact", 2010, VT_BSTR, 0, u"IPM.Contact"},
      {u"appointment", 2010, VT_I4, 1, u"IPM.Appointment"}, {u"task", 2007, VT_I4, 3, u"IPM.Task"},
      {u"notes", 2010, VT_I4, 5, u"IPM.StickyNote"},   {u"activity", 2007, VT_BSTR, 0, u"IPM.Activity"},
      {u"distlist", 2010, VT_BSTR, 0, u"IPM.DistList"},
  };
  for (const auto& c : cases) {
    const ItemKindSpec spec = ItemKindSpecFor(c.kind, c.layout);
    EXPECT_EQ(spec.pst_kind.vt, c.vt) << CString(c.kind).ToUtf8();
    // The variant's type tells which member carries the value, so only that member is read.
    if (c.vt == VT_I4) {
      EXPECT_EQ(spec.pst_kind.lVal, c.number) << CString(c.kind).ToUtf8();
    } else {
      EXPECT_EQ(spec.pst_kind.bstrVal, CString(c.cls)) << CString(c.kind).ToUtf8();
    }
    EXPECT_EQ(spec.message_class, CString(c.cls)) << CString(c.kind).ToUtf8();
  }
}

// Four calls give three lines but four counts: the save with an empty label is silent and still
// counted, so saved ends at 2.
TEST(ItemFrame, log_lines_and_counts_follow_the_writer_contract) {
  LoggedContext logged;
  EXPECT_EQ(LogItemSaved(logged.context, u"Mail saving Items:-  ", u"Hello"), ItemWriteResult::kSaved);
  EXPECT_EQ(LogItemFailed(logged.context, u"Hello", u"disk full"), ItemWriteResult::kFailed);
  EXPECT_EQ(LogItemSkipped(logged.context, u"Hello", u"no folder"), ItemWriteResult::kSkipped);
  EXPECT_EQ(LogItemSaved(logged.context, u"", u"Quiet"), ItemWriteResult::kSaved);
  ASSERT_EQ(logged.lines.size(), 3u) << "an empty label writes no line";
  // Label and subject are joined as they are; the gap between them comes from the blanks at the
  // end of the label.
  EXPECT_EQ(logged.lines[0], std::make_pair(std::string("Mail saving Items:-  Hello"), false));
  EXPECT_EQ(logged.lines[1], std::make_pair(std::string("Failed: Hello: disk full"), true));
  EXPECT_EQ(logged.lines[2], std::make_pair(std::string("Skipped: Hello: no folder"), true));
  EXPECT_EQ(logged.context.saved, 2);
  EXPECT_EQ(logged.context.failed, 1);
  EXPECT_EQ(logged.context.skipped, 1);
}

TEST(ItemFrame, body_text_is_decoded_never_one_character_per_byte) {
  ScratchDir dir;
  const struct {
    // A std::string with an explicit length is needed because the UTF-16 case holds zero bytes, at
    // which a C string would end. Its literal is written in two pieces since A is a hex digit and
    // would otherwise be read as part of the \xfe escape.
    std::string bytes;
    const char16_t* text;
  } cases[] = {
      {"caf\xc3\xa9 \xe2\x80\x93 \xd0\x9e", u"caf\u00e9 \u2013 \u041e"},  // valid UTF-8
      {"caf\xe9 \x96", u"caf\u00e9 \u2013"},                              // not UTF-8: code page 1252
      {std::string("\xff\xfe" "A\0\xe9\0", 6), u"A\u00e9"},               // UTF-16LE with its mark
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = dir.File("body" + std::to_string(n++) + ".txt");
    WriteBytes(path, c.bytes);
    ExportItem item;
    item.body_file = CString::FromUtf8(path);
    item.body_kind = 1;
    EXPECT_EQ(ItemBodyText(item), CString(c.text)) << path;
  }
  ExportItem cached;
  cached.cached_body_text = u"Cached \u00e5";
  EXPECT_EQ(ItemBodyText(cached), CString(u"Cached \u00e5")) << "no body kind: the cached text";
  // The answer depends on the kind and on the text together: kind 3 yields "rtf" for text that
  // opens with an RTF header, and "txt" for text without one.
  ExportItem html;
  html.body_kind = 2;
  EXPECT_EQ(ItemBodyKindText(html, u"<p>x</p>"), CString(u"html"));
  ExportItem rtf;
  rtf.body_kind = 3;
  EXPECT_EQ(ItemBodyKindText(rtf, u"{\\rtf1 x}"), CString(u"rtf"));
  EXPECT_EQ(ItemBodyKindText(rtf, u"plain text of the RTF"), CString(u"txt")) << "plain text is never put as RTF";
}

TEST_F(FixedZone, a_date_that_does_not_parse_sets_no_date_and_a_good_one_round_trips) {
  IRdoFolderWrap folder = InMemoryFolder();
  IRdoMailWrap mail = folder.GetItems().Add(_variant_t(0));
  // The third text has no valid day or month in either order. The last would be 29 December 1899
  // if it were taken as an OLE day number, so a bare number must be refused too.
  for (const char16_t* text : {u"", u"not a date", u"32/13/2020 99:00:00", u"-1"})
    EXPECT_FALSE(PutDateIfAny(mail, text, {&IRdoMailWrap::PutDate113, &IRdoMailWrap::PutDate84})) << CString(text).ToUtf8();
  for (const char16_t* text : {u"1/2/2012 2:04:05 PM", u"Jan,02 2012 13:04:05 +0000", u"2012-01-02T13:04:05Z"}) {
    const auto date = ParseItemDate(text);
    ASSERT_TRUE(date) << CString(text).ToUtf8();
    // The two dates are compared without a tolerance, so the formatted text must lead back to
    // exactly the same value.
    EXPECT_EQ(ParseItemDate(FormatItemDate(*date)), date) << "the culture-free form reads back to the same second";
    EXPECT_TRUE(PutDateIfAny(mail, text, {&IRdoMailWrap::PutDate113}));
  }
}

// ------------------------------------------------------------ mail writer

namespace {

// Builds on the fixed zone because the mail below carries a date text without an offset. The
// scratch folder belongs to the fixture, and gtest makes a new fixture for each test, so no files
// carry over between tests.
class MailWriterCases : public FixedZone {
 protected:
  // Fills the context inside `logged` and returns a reference to that same object, so callers may
  // ignore the result. Settings a test wants to differ must be changed after this call, which
  // would overwrite them.
  ItemExportContext Context(ExportKind kind, ItemOutputMode mode, LoggedContext& logged) {
    ItemExportContext& context = logged.context;
    context.export_kind = kind;
    context.target.mode = mode;
    context.temp_folder = CString::FromUtf8(dir_.File(""));
    // The item is ignored: whatever is written goes to "out" plus the extension, so two writes of
    // one mode within a test share a file name.
    context.output_path = [this](const ExportItem&, const CString& extension) {
      return CString::FromUtf8(dir_.File("out")) + extension;
    };
    return context;
  }
  ExportItem PlainMail() {
    ExportItem item;
    item.layout = 2010;
    item.writer_kind = u"mail";
    item.subject = u"Hello - world?";
    item.from = u"Dana Lee <dana.lee@example.com>";
    // The comma inside the quoted display name must not split the recipient, while the comma after
    // the first address must; the second recipient has no display name at all.
    item.to = u"\"Smith, John\" <john.smith@tarnwell.example>, x@example.org";
    item.date_text = u"1/2/2012 2:04:05 PM";
    const std::string body = dir_.File("body.txt");
    WriteBytes(body, "Body text.\r\n");
    item.body_file = CString::FromUtf8(body);
    item.body_kind = 1;
    return item;
  }
  ScratchDir dir_;
};

}  // namespace

TEST_F(MailWriterCases, the_subject_is_kept_and_original_attachment_names_survive_once) {
  LoggedContext logged;
  Context(ExportKind::kSaveMailbox, ItemOutputMode::kEml, logged);
  ExportItem item = PlainMail();
  const std::string saved = dir_.File("report (2).txt");
  WriteBytes(saved, "second report");
  item.attachments = {{CString::FromUtf8(saved), u"report.txt"}};
  ASSERT_EQ(WriteMailItem(item, logged.context), ItemWriteResult::kSaved);
  const auto fields = ReadEmlWithPython(dir_.File("out.eml"));
  EXPECT_EQ(fields.at("error"), "");
  EXPECT_EQ(fields.at("subject"), "Hello - world?") << "no character of the subject is replaced";
  EXPECT_NE(fields.at("to").find("john.smith@tarnwell.example"), std::string::npos);
  EXPECT_NE(fields.at("to").find("x@example.org"), std::string::npos) << "a bare address is kept";
  EXPECT_EQ(fields.at("attachments"), "1");
  EXPECT_EQ(fields.at("att0.name"), "report.txt") << "the original name, not the saved one";
  EXPECT_TRUE(logged.lines.empty()) << "the 2010 layout logs no line for an EML mail of this export";
  EXPECT_EQ(logged.context.saved, 1) << "but counts it";
}

TEST_F(MailWriterCases, the_sender_gets_one_address_and_keeps_one_it_has) {
  LoggedContext logged;
  Context(ExportKind::kListExport, ItemOutputMode::kEml, logged);
  ExportItem item = PlainMail();
  ASSERT_EQ(WriteMailItem(item, logged.context), ItemWriteResult::kSaved);
  const auto fields = ReadEmlWithPython(dir_.File("out.eml"));
  const std::string from = fields.at("from");
  // Equal first and last positions mean that the address is not repeated in the header.
  EXPECT_EQ(from.find("dana.lee@example.com"), from.rfind("dana.lee@example.com")) << from;
}

TEST_F(MailWriterCases, a_message_file_that_cannot_be_written_fails_red_and_is_never_saved) {
  // A PST item needs no file: its message text never leaves memory.
  for (ExportKind kind : {ExportKind::kSaveMailbox, ExportKind::kListExport}) {
    for (ItemOutputMode mode : {ItemOutputMode::kPst, ItemOutputMode::kMsg, ItemOutputMode::kEml}) {
      LoggedContext logged;
      Context(kind, mode, logged);
      logged.context.target.pst_folder = InMemoryFolder();
      // The output and work files cannot be made: their folder is a file.
      const std::string blocked = dir_.File("blocked");
      // A plain file where a folder is expected makes every path below it fail, even for a user
      // whom permission bits would not stop.
      WriteBytes(blocked, "a file, not a folder");
      logged.context.temp_folder = CString::FromUtf8(blocked);
      logged.context.output_path = [blocked](const ExportItem&, const CString& extension) {
        return CString::FromUtf8(blocked) + u"/out" + extension;
      };
      if (mode == ItemOutputMode::kPst) {
        // The message text goes to the PST item in memory: no work file.
        EXPECT_EQ(WriteMailItem(PlainMail(), logged.context), ItemWriteResult::kSaved);
        continue;
      }
      EXPECT_EQ(WriteMailItem(PlainMail(), logged.context), ItemWriteResult::kFailed);
      EXPECT_EQ(logged.context.saved, 0);
      EXPECT_EQ(logged.context.failed, 1);
      ASSERT_FALSE(logged.lines.empty());
      EXPECT_TRUE(logged.lines.back().second);
      // rfind with position 0 tests for a prefix; the reason after the colon is left open, since
      // it may differ between export kinds and modes.
      EXPECT_EQ(logged.lines.back().first.rfind("Failed: Hello - world?: ", 0), 0u) << logged.lines.back().first;
    }
  }
}

TEST_F(MailWriterCases, a_missing_body_file_still_gives_a_mail_in_the_save_mailbox_export) {
  // The managed builder refuses a body file that is gone; the program's own
  // MIME writer then writes the mail with an empty body.
  LoggedContext logged;
  Context(ExportKind::kSaveMailbox, ItemOutputMode::kEml, logged);
  ExportItem item = PlainMail();
  item.body_file = CString::FromUtf8(dir_.File("gone.txt"));
  ASSERT_EQ(WriteMailItem(item, logged.context), ItemWriteResult::kSaved);
  const auto fields = ReadEmlWithPython(dir_.File("out.eml"));
  EXPECT_EQ(fields.at("error"), "");
  EXPECT_EQ(fields.at("subject"), "Hello - world?");
}

TEST_F(MailWriterCases, a_pst_mail_holds_its_attachments_once_and_no_date_when_the_text_is_none) {
  LoggedContext logged;
  Context(ExportKind::kSaveMailbox, ItemOutputMode::kPst, logged);
  IRdoFolderWrap folder = InMemoryFolder();
  logged.context.target.pst_folder = folder;
  ExportItem item = PlainMail();
  item.layout = 2007;
  item.date_text = u"garbage";
  const std::string saved = dir_.File("notes.txt");
  WriteBytes(saved, "notes");
  item.attachments = {{CString::FromUtf8(saved), u"notes.txt"}};
  ASSERT_EQ(WriteMailItem(item, logged.context), ItemWriteResult::kSaved);
  EXPECT_EQ(logged.lines.back().first, "Mail saving Items:-Hello - world?") << "2007 pst: no blank after the label";
  // The context got a copy of this wrapper, and both lead to the same folder, so the written
  // message is visible here.
  const auto& messages = folder.Folder().messages;
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->attachments.size(), 1u) << "the attachment comes once, through the imported message";
  EXPECT_EQ(messages[0]->Subject(), u"Hello - world?");
  // MAPI times count from 1601, so 30 December 1899 would be a value other than 0; a 0 shows that
  // no time was set.
  EXPECT_EQ(messages[0]->props.GetTime(PidTagMessageDeliveryTime), 0u) << "never 30 December 1899";
  EXPECT_EQ(messages[0]->props.GetTime(PidTagClientSubmitTime), 0u);
}

// The mail is written with the attachments that could be read, and counted
// as failed: its red line names the one left out.
TEST_F(MailWriterCases, an_unreadable_attachment_is_logged_and_the_others_are_still_added) {
  for (ExportKind kind : {ExportKind::kSaveMailbox, ExportKind::kListExport}) {
    LoggedContext logged;
    Context(kind, ItemOutputMode::kEml, logged);
    // Both rounds write the same path; without the removal the second could pass on the file left
    // by the first. In the first round there is nothing to remove, which is no error.
    std::filesystem::remove(dir_.File("out.eml"));  // the file of the other export's round
    ExportItem item = PlainMail();
    const std::string good = dir_.File("good.txt");
    WriteBytes(good, "good bytes");
    const std::string folder = dir_.File("folder.txt");  // there, but no file to read
    std::filesystem::create_directories(folder);
    // The unreadable entry comes first, so the test also shows that the writer goes on after a
    // failure.
    item.attachments = {{CString::FromUtf8(folder), u"folder.txt"}, {CString::FromUtf8(good), u"good.txt"}};
    ASSERT_EQ(WriteMailItem(item, logged.context), ItemWriteResult::kFailed);
    EXPECT_EQ(logged.context.saved, 0);
    EXPECT_EQ(logged.context.failed, 1);
    const auto fields = ReadEmlWithPython(dir_.File("out.eml"));
    EXPECT_EQ(fields.at("error"), "");
    EXPECT_EQ(fields.at("attachments"), "1");
    EXPECT_EQ(fields.at("att0.name"), "good.txt");
    ASSERT_FALSE(logged.lines.empty());
    EXPECT_TRUE(logged.lines.front().second);
    EXPECT_NE(logged.lines.front().first.find("folder.txt"), std::string::npos) << logged.lines.front().first;
    EXPECT_EQ(logged.lines.front().first.rfind("Failed: ", 0), 0u) << logged.lines.front().first;
  }
}

namespace {

// One rule for every writer: an item that reached its output but lost
// something the database holds on the way in (its record, a body form, an
// attachment) is counted as failed, with a red line naming the loss, and
// stays in the output; the same item without the loss is saved.
TEST_F(MailWriterCases, every_writer_counts_an_item_written_with_a_loss_as_failed) {
  struct Loss {
    const char* name;
    void (*apply)(ExportItem&);
    const char* named;  // what the red line names
  };
  const Loss losses[] = {
      {"none", [](ExportItem&) {}, ""},
      {"record", [](ExportItem& item) { item.record_missing = true; }, "its record"},
      {"body", [](ExportItem& item) { item.body_failed = true; }, "a body form that could not be read"},
      {"attachment", [](ExportItem& item) { item.attachment_failures = 2; }, "2 attachment(s) that could not be read"},
  };
  for (const char16_t* kind : {u"mail", u"contact", u"appointment", u"task", u"notes", u"activity", u"distlist"}) {
    for (const Loss& loss : losses) {
      SCOPED_TRACE(CString(kind).ToUtf8() + " losing " + loss.name);
      LoggedContext logged;
      Context(ExportKind::kSaveMailbox, ItemOutputMode::kPst, logged);
      // A new folder in each round keeps the expected message count at 1 for all 28 pairs of kind
      // and loss.
      const IRdoFolderWrap folder = InMemoryFolder();
      logged.context.target.pst_folder = folder;
      ExportItem item = PlainMail();
      item.writer_kind = kind;
      item.item_type = kind;
      // The loss is only a flag or a count on the item; the body file stays readable. The failed
      // result must therefore come from what the item records about its reading, not from an error
      // while writing.
      loss.apply(item);
      const ItemWriteResult result = WriteExportItem(item, logged.context);
      EXPECT_EQ(folder.Folder().messages.size(), 1u) << "the item stays in the output";
      if (std::string(loss.name) == "none") {
        EXPECT_EQ(result, ItemWriteResult::kSaved);
        EXPECT_EQ(logged.context.saved, 1);
        EXPECT_EQ(logged.context.failed, 0);
        continue;
      }
      EXPECT_EQ(result, ItemWriteResult::kFailed);
      EXPECT_EQ(logged.context.saved, 0);
      EXPECT_EQ(logged.context.failed, 1);
      // Exactly one line: the red one takes the place of the saved line instead of following it.
      ASSERT_EQ(logged.lines.size(), 1u);
      EXPECT_TRUE(logged.lines[0].second);
      EXPECT_EQ(logged.lines[0].first.rfind("Failed: Hello - world?: written without ", 0), 0u) << logged.lines[0].first;
      EXPECT_NE(logged.lines[0].first.find(loss.named), std::string::npos) << logged.lines[0].first;
    }
  }
}

}  // namespace
