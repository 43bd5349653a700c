// The appointment, task, sticky-note and activity writers on hand-made
// items (no record): which setter each body form reaches, bodies kept as
// they are, dates that do not parse, the month-number rewrite, attachments,
// the saved lines of each export and the failures they log and count.
// Items go into an in-memory PST folder and are read from its model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "export/calendar_item_support.h"
#include "export/item_dates.h"
#include "export/item_frame.h"
#include "export/item_walk_2010.h"
#include "export/item_writers.h"
#include "platform/outlook/mapi_tags.h"
#include "platform/outlook/rdo_setters.h"
#include "platform/outlook/rdo_state.h"
#include "platform/outlook/rtf_compress.h"
#include "tests/export/export_test_util.h"
#include "util/rtf_decompress.h"

using tw_export_test::ScratchDir;
using tw_export_test::WriteBytes;

namespace {

// Puts a folder state on the root of a new store and returns a child folder added below it. The
// state's folder is a raw pointer into the store, which is why the state also holds the store's
// shared_ptr.
IRdoFolderWrap InMemoryFolder() {
  auto store = std::make_shared<CMapiStore>();
  auto state = std::make_shared<CRdoFolderState>();
  state->store = store;
  state->folder = store->root.get();
  return IRdoFolderWrap(state).GetFolders().Add(u"Calendar", _variant_t::Int(9));
}

// One call of the context's log callback, with the flag that marks a red line.
struct LogLine {
  CString text;
  bool failure;
};

// The writer kinds under test. Item() uses the same word for writer_kind and item_type.
const char16_t* const kKinds[] = {u"appointment", u"task", u"notes", u"activity"};

// Gives each test its own scratch directory and an empty log. Contexts made in one test share
// lines_, so a loop that checks the log must clear it before each case.
class CalendarWriterCases : public ::testing::Test {
 protected:
  // Date texts carry no zone and are taken as local time. With TZ fixed to UTC the expected
  // FILETIMEs do not depend on the machine; tzset makes the C library read the new value.
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }

  // Each call makes a new in-memory folder and new counters, so Count, saved, failed and skipped
  // start at zero for every context. The mode is PST; the EML tests change it afterwards.
  ItemExportContext Context(ExportKind kind) {
    ItemExportContext context;
    context.export_kind = kind;
    context.target.mode = ItemOutputMode::kPst;
    context.target.pst_folder = InMemoryFolder();
    context.temp_folder = Path("");
    // The callback holds this fixture's address, so a context must not be used after its test has
    // ended.
    context.log = [this](const CString& line, bool failure) { lines_.push_back({line, failure}); };
    return context;
  }
  // The smallest item a writer accepts in the 2010 layout: no record, body, date or attachments.
  // With layout 2007 the same item fails in PST mode, because that layout needs its record.
  ExportItem Item(const char16_t* kind, int layout = 2010) {
    ExportItem item;
    item.layout = layout;
    item.writer_kind = kind;
    item.item_type = kind;
    item.subject = u"Subject of the item";
    return item;
  }
  CString Path(const std::string& name) const { return CString::FromUtf8(dir_.File(name)); }
  // The message written last. Check the write result or Count first: back() on an empty list is
  // undefined.
  static const CMapiMessage& Last(const ItemExportContext& context) {
    return *context.target.pst_folder.Folder().messages.back();
  }
  static size_t Count(const ItemExportContext& context) { return context.target.pst_folder.Folder().messages.size(); }

  ScratchDir dir_;
  std::vector<LogLine> lines_;
};

std::string BytesOf(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Reads the RTF property back as plain RTF. A missing property gives an empty string and a damaged
// one a marker text, so a failed comparison shows which of the two happened. The buffer is read up
// to its first NUL.
std::string DecompressedRtf(const CMapiMessage& message) {
  const CMapiValue* value = message.props.Get(PidTagRtfCompressed);
  if (!value) return std::string();
  unsigned char* rtf = DecompressRtf(value->bin.data(), value->bin.size(), nullptr);
  if (!rtf) return "(does not decompress)";
  std::string text(reinterpret_cast<const char*>(rtf));
  // DecompressRtf hands over a malloc buffer that the caller must free; the text was copied out
  // above.
  std::free(rtf);
  return text;
}

}  // namespace

TEST_F(CalendarWriterCases, html_is_put_as_html_and_rtf_as_the_decompressed_document_for_every_kind) {
  const std::string html = "<html><body><p>Caf\xc3\xa9, <b>bold</b></p></body></html>";
  const std::string rtf = "{\\rtf1\\ansi\\deff0 Agenda, first point\\par}";
  WriteBytes(dir_.File("htmlbody.html"), html);
  // The RTF file holds the compressed form, as a store does. A writer that passed the file's bytes
  // straight on would therefore fail the comparison with the plain document.
  const std::vector<uint8_t> compressed = CompressRtf(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size());
  WriteBytes(dir_.File("rtfbody.txt"), BytesOf(compressed));
  for (const char16_t* kind : kKinds) {
    ItemExportContext context = Context(ExportKind::kSaveMailbox);
    ExportItem item = Item(kind);
    item.body_file = Path("htmlbody.html");
    item.body_kind = 2;
    ASSERT_EQ(WriteExportItem(item, context), ItemWriteResult::kSaved) << CString(kind);
    // The HTML property is binary, so the comparison is byte by byte: the two UTF-8 bytes c3 a9
    // must arrive as they are in the file.
    const CMapiValue* stored_html = Last(context).props.Get(PidTagHtml);
    ASSERT_NE(stored_html, nullptr) << CString(kind);
    EXPECT_EQ(BytesOf(stored_html->bin), html) << CString(kind);
    EXPECT_EQ(Last(context).props.Get(PidTagBody), nullptr) << CString(kind) << ": not as text, markup and all";

    // A body of kind 3 whose file holds the stored (compressed) RTF.
    item.body_file = Path("rtfbody.txt");
    item.body_kind = 3;
    // The same context is used again, so this write appends a second message and Last now returns
    // that one.
    ASSERT_EQ(WriteExportItem(item, context), ItemWriteResult::kSaved) << CString(kind);
    EXPECT_EQ(DecompressedRtf(Last(context)), rtf) << CString(kind) << ": the document, never the compressed bytes";
    // The closing \par becomes a line break in the plain text, which Trim takes off before the
    // comparison.
    EXPECT_EQ(CString(Last(context).props.GetString(PidTagBody)).Trim(), CString(u"Agenda, first point")) << CString(kind);
  }
}

TEST_F(CalendarWriterCases, bodies_are_put_unchanged_and_an_item_without_a_body_gets_none_of_the_last_one) {
  // Covers what a careless conversion would damage: commas, a CRLF, a letter from Latin-1 and the
  // euro sign, which lies outside Latin-1 and takes three bytes in UTF-8.
  const std::u16string text = u"Call Smith, then Jones, at 10\r\n\u00c5sa \u20ac";
  std::string utf8 = CString(text).ToUtf8();
  WriteBytes(dir_.File("textbody.txt"), utf8);
  for (const char16_t* kind : kKinds) {
    ItemExportContext context = Context(ExportKind::kSaveMailbox);
    ExportItem with_body = Item(kind);
    with_body.body_file = Path("textbody.txt");
    with_body.body_kind = 1;
    ASSERT_EQ(WriteExportItem(with_body, context), ItemWriteResult::kSaved);
    EXPECT_EQ(Last(context).props.GetString(PidTagBody), text) << CString(kind) << ": commas kept";

    // Written through the same context as the item before it, so a body left over from that item
    // would show up here.
    ExportItem without = Item(kind);  // the next item has no body at all
    ASSERT_EQ(WriteExportItem(without, context), ItemWriteResult::kSaved);
    EXPECT_EQ(Last(context).props.GetString(PidTagBody), u"") << CString(kind);

    // With no body file the writer falls back on cached_body_text, which must arrive unchanged as
    // well.
    ExportItem cached = Item(kind, 2010);  // no body file: the cached text the walk read
    cached.cached_body_text = u"From the folder row, kept";
    ASSERT_EQ(WriteExportItem(cached, context), ItemWriteResult::kSaved);
    EXPECT_EQ(Last(context).props.GetString(PidTagBody), u"From the folder row, kept") << CString(kind);
  }
}

TEST_F(CalendarWriterCases, month_names_become_numbers_and_the_date_stays_the_same) {
  struct Case {
    const char16_t* text;
    const char16_t* rewritten;
  } cases[] = {
      {u"Mar,05 2009 14:20:00", u"3,05 2009 14:20:00"},   {u"Sep,30 2010 08:15:00", u"9,30 2010 08:15:00"},
      {u"Dec,31 1999 23:59:59", u"12,31 1999 23:59:59"},  {u"Jan,01 2000 00:00:00", u"1,01 2000 00:00:00"},
      {u"12/17/2026 1:04:05 PM", u"12/17/2026 1:04:05 PM"},  // a numeric local form passes unchanged
      {u"JAN,01 2000", u"JAN,01 2000"},                     // case-sensitive
      {u"Decimal May", u"12imal 5"},                        // any substring
      {u"", u""},
  };
  for (const Case& c : cases) {
    // The rewrite is a plain replacement of the three-letter names wherever they occur. In
    // "Decimal May" the letters "Dec" become 12 and "May" becomes 5, which gives "12imal 5".
    const CString rewritten = ReplaceMonthNames(CString(c.text));
    EXPECT_EQ(rewritten, CString(c.rewritten)) << CString(c.text);
    const auto before = ParseItemDate(CString(c.text));
    // Only texts that parse and have a comma after their first character are compared by date.
    // "Mar,05 2009 14:20:00" and "3,05 2009 14:20:00" must give the same day and time.
    if (before && CString(c.text).Find(u',') > 0) {
      const auto after = ParseItemDate(rewritten);
      ASSERT_TRUE(after) << rewritten << " no longer parses";
      EXPECT_DOUBLE_EQ(*after, *before) << CString(c.text);
    }
  }
}

TEST_F(CalendarWriterCases, item_dates_that_do_not_parse_set_no_date_and_are_logged_and_counted) {
  struct Case {
    const char16_t* date_text;
    bool dated;
    ItemWriteResult result;
  } cases[] = {
      {u"Mar,01 2017 08:00:00", true, ItemWriteResult::kSaved},  // month name rewritten, still March 1st
      {u"3/1/2017 8:00:00 AM", true, ItemWriteResult::kSaved},
      {u"", false, ItemWriteResult::kSaved},                     // no text: no date, nothing lost
      {u"next Tuesday", false, ItemWriteResult::kFailed},        // never 30 December 1899
  };
  // The expected time comes from the numeric form. The "Mar,01 2017" case must reach the same
  // value, which shows that the month rewrite did not swap day and month.
  const uint64_t march_first = RdoLocalDateToFiletime(*ParseItemDate(CString(u"3/1/2017 8:00:00 AM")));
  for (const char16_t* kind : {u"task", u"notes", u"activity"}) {
    for (const Case& c : cases) {
      lines_.clear();
      ItemExportContext context = Context(ExportKind::kSaveMailbox);
      ExportItem item = Item(kind);
      item.date_text = c.date_text;
      EXPECT_EQ(WriteExportItem(item, context), c.result) << CString(kind) << " " << CString(c.date_text);
      // A bad date makes the result kFailed, yet the message is still stored. Failed here means
      // that something of the item was lost, not that nothing was written.
      ASSERT_EQ(Count(context), 1u) << "the item is kept with everything else";
      // GetTime gives 0 for a message without the property, so 0 stands for "no date was set".
      EXPECT_EQ(Last(context).props.GetTime(PidTagMessageDeliveryTime), c.dated ? march_first : 0u)
          << CString(kind) << " " << CString(c.date_text);
      EXPECT_EQ(context.failed, c.result == ItemWriteResult::kFailed ? 1 : 0);
      if (c.result == ItemWriteResult::kFailed) {
        ASSERT_FALSE(lines_.empty());
        EXPECT_TRUE(lines_.back().failure);
        // The log line has to quote the text that did not parse, so that a user can find the
        // item's date.
        EXPECT_GE(lines_.back().text.Find(u"next Tuesday"), 0) << lines_.back().text;
      }
    }
  }
  // The sticky note and the activity put their one date into every date
  // setter; the activity's journal start and end too.
  ItemExportContext context = Context(ExportKind::kSaveMailbox);
  ExportItem activity = Item(u"activity");
  activity.date_text = u"3/1/2017 8:00:00 AM";
  ASSERT_EQ(WriteExportItem(activity, context), ItemWriteResult::kSaved);
  EXPECT_EQ(Last(context).props.GetTime(PidTagClientSubmitTime), march_first);
  // The journal start is a named property, so it is looked up with GetNamed and not by a fixed
  // tag. Its integer is signed, hence the cast below.
  const CMapiValue* log_start = Last(context).props.GetNamed(PidLidLogStart);
  ASSERT_NE(log_start, nullptr);
  EXPECT_EQ(static_cast<uint64_t>(log_start->i), march_first);
}

TEST_F(CalendarWriterCases, collected_attachments_are_attached_and_a_missing_one_is_a_counted_failure) {
  WriteBytes(dir_.File("agenda.txt"), "1. Budget\r\n");
  // The length is given because the data starts with a NUL byte; without it the string would be
  // empty.
  WriteBytes(dir_.File("saved_2.bin"), std::string("\x00\x01\x02", 3));
  for (const char16_t* kind : {u"appointment", u"task", u"activity"}) {
    {
      ItemExportContext context = Context(ExportKind::kListExport);
      ExportItem item = Item(kind);
      // Path and shown name are separate: saved_2.bin on disk is attached as Pläne.bin.
      item.attachments = {{Path("agenda.txt"), u"agenda.txt"}, {Path("saved_2.bin"), u"Pl\u00e4ne.bin"}};
      ASSERT_EQ(WriteExportItem(item, context), ItemWriteResult::kSaved) << CString(kind);
      const auto& attachments = Last(context).attachments;
      ASSERT_EQ(attachments.size(), 2u) << CString(kind);
      EXPECT_EQ(context.saved, 1);

      lines_.clear();
      // gone.txt was never created, and the item also reports one failure of its own from the
      // walk. The failed count still rises by just 1, because it counts items and not attachments.
      item.attachments.push_back({Path("gone.txt"), u"gone.txt"});
      item.attachment_failures = 1;
      EXPECT_EQ(WriteExportItem(item, context), ItemWriteResult::kFailed) << CString(kind);
      // The same context is used, so this is the second message: the failed item is stored with
      // the two files that exist.
      EXPECT_EQ(Last(context).attachments.size(), 2u) << "the others are still attached";
      EXPECT_EQ(context.failed, 1);
      ASSERT_FALSE(lines_.empty());
      EXPECT_GE(lines_.back().text.Find(u"gone.txt"), 0) << lines_.back().text;
    }
  }
}

// The line depends on both the kind and the export: in Save Mailbox a note is logged with the
// words "Mail saving" and an activity gets no line, while the list export logs nothing for any of
// the four.
TEST_F(CalendarWriterCases, saved_lines_follow_the_export_and_layout) {
  struct Case {
    const char16_t* kind;
    ExportKind export_kind;
    const char16_t* line;  // nullptr: no line, still counted
  } cases[] = {
      {u"appointment", ExportKind::kSaveMailbox, u"Mail saving Items:-  Subject of the item"},
      {u"task", ExportKind::kSaveMailbox, u"Task saving Items:-  Subject of the item"},
      {u"notes", ExportKind::kSaveMailbox, u"Mail saving Items:-  Subject of the item"},
      {u"activity", ExportKind::kSaveMailbox, nullptr},
      {u"appointment", ExportKind::kListExport, nullptr},
      {u"task", ExportKind::kListExport, nullptr},
      {u"notes", ExportKind::kListExport, nullptr},
      {u"activity", ExportKind::kListExport, nullptr},
  };
  for (const Case& c : cases) {
    lines_.clear();
    ItemExportContext context = Context(c.export_kind);
    ASSERT_EQ(WriteExportItem(Item(c.kind), context), ItemWriteResult::kSaved) << CString(c.kind);
    // The item is counted whether or not a line is logged, so a missing line must not be taken for
    // a missing item.
    EXPECT_EQ(context.saved, 1);
    if (c.line) {
      ASSERT_EQ(lines_.size(), 1u) << CString(c.kind);
      EXPECT_EQ(lines_[0].text, CString(c.line));
      EXPECT_FALSE(lines_[0].failure);
    } else {
      EXPECT_TRUE(lines_.empty()) << CString(c.kind) << ": " << (lines_.empty() ? CString() : lines_[0].text);
    }
  }
}

// A 2007 item without its record is a failure; an appointment, task or
// note in Save Mailbox's EML is skipped with its red line and counted.
TEST_F(CalendarWriterCases, a_2007_item_without_its_record_and_eml_mode_write_nothing) {
  for (const char16_t* kind : kKinds) {
    lines_.clear();
    ItemExportContext context = Context(ExportKind::kSaveMailbox);
    // The 2007 writers read from the record. Without one they stop before a message is added, so
    // the folder stays empty, unlike a bad date or a missing attachment.
    EXPECT_EQ(WriteExportItem(Item(kind, 2007), context), ItemWriteResult::kFailed) << CString(kind);
    EXPECT_EQ(Count(context), 0u);
    EXPECT_EQ(context.failed, 1);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_TRUE(lines_[0].failure);
  }
  // The word in the log differs from the kind for notes, which become "note". The activity has its
  // own test because its two layouts behave differently.
  const std::pair<const char16_t*, const char*> kNames[] = {
      {u"appointment", "appointment"}, {u"task", "task"}, {u"notes", "note"}};
  for (const auto& [kind, name] : kNames) {
    // A 2007 item without a record fails in PST mode but is skipped here, so the check of the EML
    // mode has to come before the check of the record.
    for (int layout : {2007, 2010}) {
      lines_.clear();
      ItemExportContext context = Context(ExportKind::kSaveMailbox);
      context.target.mode = ItemOutputMode::kEml;
      const ExportItem item = Item(kind, layout);
      EXPECT_EQ(WriteExportItem(item, context), ItemWriteResult::kSkipped) << CString(kind);
      EXPECT_EQ(context.skipped, 1);
      EXPECT_EQ(context.saved + context.failed, 0);
      ASSERT_EQ(lines_.size(), 1u);
      // The line is red although the item counts as skipped and not as failed; the flag of a line
      // and the counter are separate.
      EXPECT_TRUE(lines_[0].failure);
      EXPECT_EQ(lines_[0].text.ToUtf8(), "Skipped: " + item.subject.ToUtf8() + ": " + name +
                                             " items are not written as EML; choose PST, MSG or HTML");
    }
  }
}

TEST_F(CalendarWriterCases, pst_mode_without_a_target_folder_is_a_logged_failure) {
  for (const char16_t* kind : kKinds) {
    lines_.clear();
    ItemExportContext context = Context(ExportKind::kSaveMailbox);
    // An empty wrapper takes the place of the folder from Context. The writer has to notice it
    // before it adds an item.
    context.target.pst_folder = IRdoFolderWrap();
    EXPECT_EQ(WriteExportItem(Item(kind), context), ItemWriteResult::kFailed) << CString(kind);
    EXPECT_EQ(context.failed, 1);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_TRUE(lines_[0].failure);
  }
}

// A 2007 journal entry has no EML form in Save Mailbox: skipped, logged and
// counted, and no file is written. The 2010 layout keeps journal entries as
// mail (its walk hands them to the mail writer): its EML type writes one.
TEST_F(CalendarWriterCases, an_activity_in_eml_mode_is_skipped_in_2007_and_written_as_mail_in_2010) {
  ItemExportContext context = Context(ExportKind::kSaveMailbox);
  context.target.mode = ItemOutputMode::kEml;
  context.output_folder = Path("");
  // An EML file needs both the output folder and the path derived from it; the PST tests leave
  // them empty.
  context.output_path = SaveMailboxOutputPath(context.output_folder);
  ExportItem activity = Item(u"activity", 2007);
  activity.date_text = u"3/1/2017 8:00:00 AM";
  // The running number ends the file name. Blanks in the subject become hyphens, so "Subject of
  // the item" with 7 gives Subject-of-the-item7.eml.
  activity.running_number = 7;
  lines_.clear();
  ASSERT_EQ(WriteExportItem(activity, context), ItemWriteResult::kSkipped);
  EXPECT_EQ(context.skipped, 1);
  EXPECT_EQ(context.saved + context.failed, 0);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].text.ToUtf8(), "Skipped: " + activity.subject.ToUtf8() +
                                         ": journal entry items are not written as EML; choose PST, MSG or HTML");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("Subject-of-the-item7.eml")));

  ExportItem journal_2010 = activity;
  journal_2010.layout = 2010;
  // The 2010 walk maps the kind before it hands an item on. The test does the same, since the
  // plain word "activity" would pick the journal writer.
  journal_2010.writer_kind = WriterKindOf2010(u"activity");
  lines_.clear();
  ASSERT_EQ(WriteExportItem(journal_2010, context), ItemWriteResult::kSaved);
  EXPECT_EQ(context.saved, 1);
  // Both writes share one context, so the skip from the 2007 item is still counted.
  EXPECT_EQ(context.skipped, 1) << "no second skip";
  for (const LogLine& line : lines_) EXPECT_FALSE(line.failure) << line.text.ToUtf8();
  const std::string eml = tw_export_test::ReadBytes(dir_.File("Subject-of-the-item7.eml"));
  EXPECT_NE(eml.find("Subject: Subject of the item"), std::string::npos) << eml;
}
