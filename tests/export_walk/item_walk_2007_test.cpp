// The 2007 item walk: on the store samples every folder hands on exactly
// the items its list shows, each with its own key, subject, sender, date,
// "Msg" record, body and attachment bytes; on a sample with extra rows made
// in code, the rows it must pass over (no key, hidden, neither sender nor
// subject) and the item whose "Msg" row is missing (handed on with record
// -1 and no body, never record 0); the date filter by whole days; abort,
// stale work files and a throwing writer.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "edbwriter/store_layouts.h"
#include "edbwriter/store_samples.h"
#include "export/item_dates.h"
#include "export/item_walk_2007.h"
#include "export/item_walk_2010.h"
#include "platform/base/filetime.h"
#include "store/attachment_spool.h"
#include "store/item_rows_2007.h"
#include "store/record_lists.h"
#include "store/scan_driver.h"
#include "store/table_list.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/store-dump/store_dump.h"
#include "util/util_globals.h"

namespace {

using tw_store_samples::Folder;
using tw_store_samples::Item;
using tw_store_samples::Mailbox;
using tw_store_samples::StoreLayout;

std::string ReadBytes(const CString& path) {
  std::ifstream in(path.ToUtf8(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

CString KeyText(uint64_t key) {
  CString text;
  text.Format(u"%llx", static_cast<unsigned long long>(key));
  return text;
}

// The local OLE date of a FILETIME, as the store's date texts give it.
double LocalDate(uint64_t filetime) {
  CalendarTime local;
  EXPECT_TRUE(FiletimeToLocalCalendar(filetime, local));
  return static_cast<double>(DaysFromCivil(local.year, static_cast<unsigned>(local.month),
                                           static_cast<unsigned>(local.day)) + 25569) +
         (local.hour * 3600 + local.minute * 60 + local.second) / 86400.0;
}

// What the writer saw of one item, copied during its call (the item's
// record and files are gone afterwards).
struct Seen {
  ExportItem item;
  bool had_record = false;
  std::string body;
  std::vector<std::string> attachment_bytes;
};

struct Walked {
  std::vector<Seen> items;
  ItemWalkResult2007 result;
};

Walked Walk(const CString& folder_id, ItemWalkOptions2007 options) {
  Walked walked;
  walked.result = WalkFolderItems2007(folder_id, options, [&](const ExportItem& item) {
    Seen seen;
    seen.item = item;
    seen.had_record = item.record != nullptr;
    seen.item.record = nullptr;
    if (!item.body_file.IsEmpty()) seen.body = ReadBytes(item.body_file);
    for (const ItemAttachmentFile& file : item.attachments) {
      // Saved inside the attachments folder whatever the original name.
      EXPECT_EQ(file.path.Left(AttachmentFolder().GetLength() + 1), AttachmentFolder() + u"/") << file.path.ToUtf8();
      EXPECT_LT(file.path.Find(u"/.."), 0) << file.path.ToUtf8();
      seen.attachment_bytes.push_back(ReadBytes(file.path));
    }
    walked.items.push_back(std::move(seen));
  });
  return walked;
}

const Folder* FindShown(const Mailbox& mailbox, const CString& name) {
  for (const Folder* folder : tw_store_samples::AllFolders(mailbox))
    if (CString(folder->ShownName(StoreLayout::k2007)) == name) return folder;
  return nullptr;
}

const Mailbox* MailboxOf(const tw_store_samples::Store& store, const FolderNode2007& node) {
  for (const Mailbox& mailbox : store.mailboxes)
    if (CString(mailbox.ShownName()) == node.mailbox_name || store.is_public) return &mailbox;
  return nullptr;
}

// The sender the walk decides for a sample item: its row's name and
// address, or the owner name of a mailbox whose owner occurs in them; else
// the "From: " line of its transport headers (name and address with a
// blank between) when it has a "Msg" record. The header text is decoded by
// its column's code page, so a name keeps every letter ("\u00cfrma ...").
CString ExpectedSender(const tw_store_samples::Store& store, const Item& item) {
  CString sender = CString(item.sender.name);
  if (!item.sender.address.empty()) sender += u"<" + CString(item.sender.address) + u">";
  if (item.record >= 0) {
    std::u16string header_from = item.sender.name;
    if (!item.sender.address.empty()) header_from += u" <" + item.sender.address + u">";
    sender = CString(header_from);
    sender.Trim();
  }
  CString bracketed = CString(item.sender.name) + u"[" + CString(item.sender.address) + u"]";
  bracketed.Replace(u'<', u'[');
  bracketed.Replace(u'>', u']');
  for (const Mailbox& mailbox : store.mailboxes)
    if (!mailbox.owner.empty() && !mailbox.is_public && bracketed.Find(CString(mailbox.owner)) >= 0)
      sender = CString(mailbox.owner);
  return sender;
}

void ExpectBody(const Seen& got, const Item& expected, const std::string& at) {
  EXPECT_FALSE(got.item.body_failed) << at;
  EXPECT_EQ(got.item.cached_body_text, CString(expected.body.folder_cache_text)) << at;
  if (expected.record < 0) {
    EXPECT_EQ(got.item.body_kind, 0) << at;
    EXPECT_TRUE(got.item.body_file.IsEmpty()) << at;
  } else if (!expected.body.text.empty()) {
    EXPECT_EQ(got.item.body_kind, 1) << at;
    EXPECT_EQ(got.body, CString(expected.body.text).ToUtf8()) << at;
  } else if (!expected.body.html.empty()) {
    EXPECT_EQ(got.item.body_kind, 2) << at;
    EXPECT_EQ(got.body, expected.body.html) << at;
  } else if (!expected.body.rtf.empty()) {
    EXPECT_EQ(got.item.body_kind, 1) << at;  // the RTF as its plain text
    EXPECT_NE(got.body.find("Hello from the"), std::string::npos) << at << ": " << got.body;
    EXPECT_EQ(got.body.find("\\rtf1"), std::string::npos) << at;
  } else {
    EXPECT_EQ(got.item.body_kind, 0) << at;
    EXPECT_TRUE(got.item.body_file.IsEmpty()) << at;
  }
}

void ExpectAttachments(const Seen& got, const Item& expected, const std::string& at) {
  const size_t count = expected.record < 0 ? 0 : expected.attachments.size();
  ASSERT_EQ(got.item.attachments.size(), count) << at;
  ASSERT_EQ(got.attachment_bytes.size(), count) << at;
  EXPECT_EQ(got.item.attachment_failures, 0) << at;
  for (size_t a = 0; a < count; ++a) {
    const auto& attachment = expected.attachments[a];
    // A nameless attachment is shown under the name it was saved as; the
    // scan's attachment index keeps names without path and device marks.
    CString name(attachment.name);
    for (char16_t mark : std::u16string(u"\\/:?*<>|\"")) name.Replace(mark, u'_');
    if (attachment.name.empty())
      EXPECT_FALSE(got.item.attachments[a].display_name.IsEmpty()) << at;
    else
      EXPECT_EQ(got.item.attachments[a].display_name, name) << at;
    EXPECT_EQ(got.attachment_bytes[a], attachment.bytes) << at << " attachment " << a;
  }
}

struct SampleCounts {
  int items = 0, without_record = 0, owner_senders = 0, attachments = 0;
  int body_kinds[3] = {0, 0, 0};
};

// Walks every folder of a 2007 sample and checks each item handed on
// against the sample's description; what it saw, so each test can show
// that its cases were reached.
SampleCounts CheckSampleWalk(const std::string& sample_name) {
  SampleCounts counts;
  const tw_store_samples::Store& store = tw_store_samples::StoreSample(sample_name);
  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(tw_store_test::SampleFile(sample_name)), u"2007");
  EXPECT_NE(g_ExportHandle, nullptr) << sample_name;
  if (!g_ExportHandle) return counts;
  int folders_checked = 0;
  const std::vector<FolderNode2007> folders(g_FolderList2007.begin(), g_FolderList2007.end());
  for (const FolderNode2007& node : folders) {
    const Mailbox* mailbox = MailboxOf(store, node);
    const Folder* folder = mailbox ? FindShown(*mailbox, node.folder_name) : nullptr;
    if (!folder) continue;  // the store's own folders are not described
    ItemWalkOptions2007 options;
    options.handle = g_ExportHandle;
    const Walked walked = Walk(node.folder_id, options);
    const std::string where = sample_name + " folder " + node.folder_name.ToUtf8();
    const std::vector<const Item*> listed = folder->ListedItems();
    EXPECT_EQ(walked.result.written, static_cast<int>(listed.size())) << where;
    EXPECT_EQ(walked.result.hidden, static_cast<int>(folder->items.size() - listed.size())) << where;
    EXPECT_EQ(walked.items.size(), listed.size()) << where;
    if (walked.items.size() != listed.size()) continue;
    int row = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
      const Item& expected = *listed[i];
      while (folder->items[static_cast<size_t>(row)].hidden) ++row;
      const Seen& got = walked.items[i];
      const std::string at = where + " item " + std::to_string(i);
      EXPECT_EQ(got.item.layout, 2007) << at;
      EXPECT_EQ(got.item.key, KeyText(expected.key)) << at;
      EXPECT_EQ(got.item.item_type, CString::FromUtf8(expected.kind)) << at;
      EXPECT_EQ(got.item.writer_kind, expected.kind == "rss" ? CString(u"mail") : CString::FromUtf8(expected.kind))
          << at;
      EXPECT_EQ(got.item.subject, CString(expected.FullSubject())) << at;
      const CString sender = ExpectedSender(store, expected);
      EXPECT_EQ(got.item.from, sender) << at;
      counts.owner_senders += sender == CString(mailbox->owner) && !mailbox->is_public;
      const std::optional<DATE> date = ParseItemDate(got.item.date_text);
      EXPECT_TRUE(date.has_value()) << at << ": " << got.item.date_text.ToUtf8();
      if (date) {
        EXPECT_NEAR(*date, LocalDate(expected.date), 0.5 / 86400) << at;
      }
      EXPECT_EQ(got.item.record_number, expected.record) << at;
      EXPECT_EQ(got.had_record, expected.record >= 0) << at;
      EXPECT_EQ(got.item.table, g_MsgTableHandle.get()) << at;
      EXPECT_EQ(got.item.running_number, row) << at;  // the row's index in the folder's table
      if (expected.record >= 0 && !expected.to.empty()) {
        EXPECT_NE(got.item.to.Find(CString(expected.to.front().address)), -1) << at << ": " << got.item.to.ToUtf8();
      }
      ExpectBody(got, expected, at);
      ExpectAttachments(got, expected, at);
      ++counts.items;
      counts.without_record += expected.record < 0;
      if (got.item.body_kind >= 0 && got.item.body_kind <= 2) ++counts.body_kinds[got.item.body_kind];
      counts.attachments += static_cast<int>(got.item.attachments.size());
      ++row;
    }
    EXPECT_EQ(walked.result.without_record, static_cast<int>(std::count_if(
                                                listed.begin(), listed.end(), [](const Item* i) { return i->record < 0; })))
        << where;
    ++folders_checked;
  }
  EXPECT_GT(folders_checked, 5) << sample_name;
  return counts;
}

}  // namespace

TEST(ItemWalk2007, every_folder_of_the_private_sample_hands_on_its_listed_items_with_bodies_and_attachments) {
  const SampleCounts counts = CheckSampleWalk("store-2007-private");
  EXPECT_GT(counts.items, 40);
  EXPECT_EQ(counts.without_record, 0);
  EXPECT_GT(counts.owner_senders, 0);  // a sender holding an owner's name became that name
  EXPECT_GT(counts.body_kinds[0], 0);
  EXPECT_GT(counts.body_kinds[1], 0);
  EXPECT_GT(counts.body_kinds[2], 0);
  EXPECT_GT(counts.attachments, 10);
}

TEST(ItemWalk2007, every_folder_of_the_public_sample_hands_on_its_listed_items) {
  EXPECT_GT(CheckSampleWalk("store-2007-public").items, 20);
}

TEST(ItemWalk2007, items_whose_msg_row_is_missing_are_handed_on_with_record_minus_one_and_no_body) {
  // The check of each item (record -1, no record, no body, no attachments)
  // is in CheckSampleWalk; here: the two items were reached.
  EXPECT_EQ(CheckSampleWalk("store-2007-missing-msg").without_record, 2);
}

// ------------------------------------------------ a sample with extra rows

namespace {

tw_edbw::Value Id(uint64_t id) {
  std::string bytes(8, '\0');
  for (int i = 7; i >= 0; --i, id >>= 8) bytes[static_cast<size_t>(i)] = static_cast<char>(id & 0xff);
  return tw_edbw::Bin(bytes);
}

constexpr uint64_t kGhostKey = 0x4400000000000001ull;
constexpr uint64_t kUndatedKey = 0x4400000000000004ull;

// store-2007-private with extra rows in mailbox 1's "Projects" table, none
// of them with a "Msg" row: one without a key, one with only a subject
// prefix, one of a hidden class, the "Ghost item" and an undated item; and
// "RTF memo" with a damaged RTF body.
const std::string& ExtraRowsSample() {
  static const std::string path = [] {
    tw_edbw::Database db = tw_store_samples::StoreDatabase("store-2007-private");
    const auto& store = tw_store_samples::StoreSample("store-2007-private");
    const Folder* projects = tw_store_samples::FindFolder(store.mailboxes[0], u"Projects");
    const std::string first_key = Id(projects->items[0].key).data;
    tw_edbw::Table* table = nullptr;
    for (tw_edbw::Table& t : db.tables)
      for (const tw_edbw::Row& row : t.rows)
        for (const tw_edbw::Cell& cell : row)
          if (t.name.rfind("1-", 0) == 0 && cell.column.name == "N67b0" && cell.value.data == first_key) table = &t;
    if (!table) throw std::logic_error("no Projects table");
    int32_t row_id = static_cast<int32_t>(table->rows.size());
    const tw_edbw::Value note = tw_edbw::Bin("IPM.Note");
    const tw_edbw::Value dated = tw_edbw::FileTime(projects->items[0].date);
    table->AddRow({{"RowId", tw_edbw::I32(row_id++)}, {"S1a", note}, {"S42", tw_edbw::Utf16(u"Nobody")},
                   {"Se1d", tw_edbw::Utf16(u"No key")}, {"T39", dated}});
    table->AddRow({{"RowId", tw_edbw::I32(row_id++)}, {"N67b0", Id(0x4400000000000002ull)}, {"S1a", note},
                   {"S3d", tw_edbw::Utf16(u"RE: ")}, {"T39", dated}});
    table->AddRow({{"RowId", tw_edbw::I32(row_id++)}, {"N67b0", Id(0x4400000000000003ull)},
                   {"S1a", tw_edbw::Bin("IPM.Configuration.Calendar")}, {"S42", tw_edbw::Utf16(u"Calendar")},
                   {"Se1d", tw_edbw::Utf16(u"Hidden row")}, {"T39", dated}});
    table->AddRow({{"RowId", tw_edbw::I32(row_id++)}, {"N67b0", Id(kGhostKey)}, {"S1a", note},
                   {"S42", tw_edbw::Utf16(u"Ghost Sender")}, {"S4031", tw_edbw::Utf16(u"ghost@example.com")},
                   {"Se1d", tw_edbw::Utf16(u"Ghost item")}, {"S1000", tw_edbw::Utf16(u"Ghost's own cached text")},
                   {"T39", tw_edbw::FileTime(projects->items[1].date)}});
    table->AddRow({{"RowId", tw_edbw::I32(row_id++)}, {"N67b0", Id(kUndatedKey)}, {"S1a", note},
                   {"S42", tw_edbw::Utf16(u"Someone")}, {"Se1d", tw_edbw::Utf16(u"Undated item")}});
    // "RTF memo" (Inbox) gets an RTF body that is no compressed RTF.
    const Item* memo = nullptr;
    for (const Item& item : tw_store_samples::FindFolder(store.mailboxes[0], u"Inbox")->items)
      if (item.subject == u"RTF memo") memo = &item;
    bool replaced = false;
    for (tw_edbw::Row& row : db.FindTable("Msg")->rows) {
      bool is_memo = false;
      for (const tw_edbw::Cell& cell : row) is_memo = is_memo || (cell.column.name == "N67b0" && cell.value.data == Id(memo->key).data);
      for (tw_edbw::Cell& cell : row)
        if (is_memo && cell.column.name == "N1009") {
          cell.value = tw_edbw::Bin("this is no compressed RTF at all");
          replaced = true;
        }
    }
    if (!replaced) throw std::logic_error("no RTF body to replace");
    return tw_store_test::WriteFile(db, "store-2007-extra-rows.edb");
  }();
  return path;
}

class ExtraRows : public ::testing::Test {
 protected:
  void SetUp() override {
    scan_.Run(CString::FromUtf8(ExtraRowsSample()), u"2007");
    ASSERT_NE(g_ExportHandle, nullptr);
    for (const FolderNode2007& node : g_FolderList2007)
      if (node.folder_name == u"Projects" && node.mailbox_name == u"\u00c5sa \u00d6berg") projects_ = node.folder_id;
    ASSERT_FALSE(projects_.IsEmpty());
    for (const FolderNode2007& node : g_FolderList2007)
      if (node.folder_name == u"Inbox" && node.mailbox_name == u"\u00c5sa \u00d6berg") inbox_ = node.folder_id;
    ASSERT_FALSE(inbox_.IsEmpty());
    options_.handle = g_ExportHandle;
  }
  std::vector<CString> Subjects(const Walked& walked) const {
    std::vector<CString> subjects;
    for (const Seen& seen : walked.items) subjects.push_back(seen.item.subject);
    return subjects;
  }

  tw_store_dump::HeadlessScan scan_;
  CString projects_, inbox_;
  ItemWalkOptions2007 options_;
};

}  // namespace

TEST_F(ExtraRows, rows_without_key_sender_and_subject_or_of_hidden_class_are_counted_and_a_keyless_row_matches_nothing) {
  const Walked walked = Walk(projects_, options_);
  EXPECT_EQ(Subjects(walked),
            (std::vector<CString>{u"Project status 1", u"Project status 2", u"Ghost item", u"Undated item"}));
  EXPECT_EQ(walked.result.tables, 1);
  EXPECT_EQ(walked.result.rows, 7);
  EXPECT_EQ(walked.result.without_key, 1);
  EXPECT_EQ(walked.result.without_sender_or_subject, 1);
  EXPECT_EQ(walked.result.hidden, 1);
  EXPECT_EQ(walked.result.without_record, 2);
  EXPECT_EQ(walked.result.written, 4);
  ASSERT_EQ(walked.items.size(), 4u);
  // The item whose key the "Msg" index does not hold: from its own row,
  // record -1 (never record 0), no record, no body; its own cached text
  // stays the writer's fallback.
  const Seen& ghost = walked.items[2];
  EXPECT_EQ(ghost.item.key, KeyText(kGhostKey));
  EXPECT_EQ(ghost.item.from, CString(u"Ghost Sender<ghost@example.com>"));
  EXPECT_EQ(ghost.item.record_number, -1);
  EXPECT_FALSE(ghost.had_record);
  EXPECT_EQ(ghost.item.body_kind, 0);
  EXPECT_TRUE(ghost.item.body_file.IsEmpty());
  EXPECT_TRUE(ghost.item.attachment_key.IsEmpty());
  EXPECT_TRUE(ghost.item.attachments.empty());
  EXPECT_EQ(ghost.item.cached_body_text, CString(u"Ghost's own cached text"));
  EXPECT_EQ(ghost.item.running_number, 5);
  // An empty folder id names no table (tables of other names have an
  // empty lookup key), and without a database nothing is walked.
  const Walked none = Walk(u"", options_);
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(none.result.tables, 0);
  EXPECT_TRUE(Walk(projects_, ItemWalkOptions2007()).items.empty());
}

// The keyless row ("No key", dated like "Project status 1") is a loss only
// when the range asks for it: outside the range it is filtered out like any
// other row, so a filtered run that asked for nothing of it has no failure.
TEST_F(ExtraRows, date_filter_takes_whole_days_with_both_ends_inclusive_drops_undated_items_and_tests_the_range_before_the_key) {
  const Walked all = Walk(projects_, options_);
  ASSERT_EQ(all.items.size(), 4u);
  const double day1 = std::trunc(*ParseItemDate(all.items[0].item.date_text));  // Project status 1, No key
  const double day2 = std::trunc(*ParseItemDate(all.items[1].item.date_text));  // Project status 2, Ghost item
  ASSERT_LT(day1 + 1, day2);
  struct Case {
    double from, to;
    std::vector<CString> subjects;
    bool keyless_in_range;
  } cases[] = {
      {day1 + 0.99, day1, {u"Project status 1"}, true},  // the item's day, whatever the times of day
      {day1, day2 + 0.5, {u"Project status 1", u"Project status 2", u"Ghost item"}, true},  // both ends inclusive
      {day1 + 1, day2 - 1, {}, false},                    // the days between hold nothing
      {day2, day2, {u"Project status 2", u"Ghost item"}, false},
      {day2 + 1, day2 + 400, {}, false},                  // after every item
  };
  for (const Case& c : cases) {
    ItemWalkOptions2007 filtered = options_;
    filtered.from_day = c.from;
    filtered.to_day = c.to;
    const Walked walked = Walk(projects_, filtered);
    EXPECT_EQ(Subjects(walked), c.subjects) << c.from << ".." << c.to;
    // The undated item is outside every range; so is the keyless row
    // outside its day.
    EXPECT_EQ(walked.result.without_key, c.keyless_in_range ? 1 : 0) << c.from << ".." << c.to;
    EXPECT_EQ(walked.result.without_key_subjects,
              c.keyless_in_range ? std::vector<CString>{u"No key"} : std::vector<CString>{})
        << c.from << ".." << c.to;
    EXPECT_EQ(walked.result.filtered_out, 5 - static_cast<int>(c.subjects.size()) - (c.keyless_in_range ? 1 : 0))
        << c.from << ".." << c.to;
  }
}

TEST_F(ExtraRows, an_rtf_body_that_does_not_convert_is_reported_and_never_handed_on_as_the_body) {
  const Walked walked = Walk(inbox_, options_);
  EXPECT_EQ(walked.result.body_failures, 1);
  int memos = 0;
  for (const Seen& seen : walked.items) {
    if (seen.item.subject != u"RTF memo") {
      EXPECT_FALSE(seen.item.body_failed) << seen.item.subject.ToUtf8();
      continue;
    }
    ++memos;
    EXPECT_TRUE(seen.had_record);  // the item still goes, with no body
    EXPECT_TRUE(seen.item.body_failed);
    EXPECT_EQ(seen.item.body_kind, 0);
    EXPECT_TRUE(seen.item.body_file.IsEmpty());
  }
  EXPECT_EQ(memos, 1);
}

TEST_F(ExtraRows, stale_work_files_are_removed_before_each_item) {
  const CString stale_body = g_TempFolder + u"/textbody.txt", stale_eml = g_TempFolder + u"/temp.eml";
  int checked = 0;
  WalkFolderItems2007(projects_, options_, [&](const ExportItem& item) {
    if (item.body_kind == 0) {
      // An item without a body of its own never finds the last item's file.
      EXPECT_FALSE(std::filesystem::exists(stale_body.ToUtf8())) << item.subject.ToUtf8();
      EXPECT_FALSE(std::filesystem::exists(stale_eml.ToUtf8())) << item.subject.ToUtf8();
      ++checked;
    }
    std::ofstream(stale_body.ToUtf8()) << "previous item's body";
    std::ofstream(stale_eml.ToUtf8()) << "previous item's eml";
  });
  EXPECT_EQ(checked, 2);  // the Ghost and the undated item
}

TEST_F(ExtraRows, abort_stops_before_the_next_row_and_a_throwing_writer_ends_only_its_item) {
  std::atomic<int> abort{1};
  ItemWalkOptions2007 aborted = options_;
  aborted.abort = &abort;
  const Walked none = Walk(projects_, aborted);
  EXPECT_TRUE(none.items.empty());
  EXPECT_TRUE(none.result.aborted);

  abort = 0;
  int calls = 0;
  ItemWalkResult2007 result = WalkFolderItems2007(projects_, aborted, [&](const ExportItem&) {
    if (++calls == 2) abort = 1;  // set while the second item is written
  });
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(result.aborted);

  calls = 0;
  result = WalkFolderItems2007(projects_, options_, [&](const ExportItem&) {
    if (++calls == 1) throw std::runtime_error("writer failed");
  });
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(result.writer_failure_subjects.size(), 1u);
  EXPECT_EQ(result.written, 3);
}

TEST_F(ExtraRows, progress_runs_over_the_folder_rows) {
  std::vector<ProgressBarStep> steps;
  ItemWalkOptions2007 shown = options_;
  shown.progress = [&](const ProgressBarStep& step) { steps.push_back(step); };
  Walk(projects_, shown);
  // The range first, then per row its index with the text.
  ASSERT_EQ(steps.size(), 8u);
  EXPECT_EQ(steps[0].range_upper, 7);
  EXPECT_FALSE(steps[0].position.has_value());
  for (int row = 0; row < 7; ++row) {
    const ProgressBarStep& step = steps[row + 1];
    EXPECT_FALSE(step.range_upper.has_value());
    EXPECT_EQ(step.position, row);
    EXPECT_EQ(step.text, CString(u"Saving Folder - "));
  }
}

// ------------------------------------------------ the row rules

namespace {

class Mailboxes : public ::testing::Test {
 protected:
  void SetUp() override { g_MailboxList.Clear(); }
  void TearDown() override { g_MailboxList.Clear(); }
};

}  // namespace

TEST_F(Mailboxes, owner_names_match_senders_that_hold_them_and_an_empty_owner_matches_none) {
  AppendMailboxNode(g_MailboxList, u"1a4", u"1a4", u"Anna", u"Anna Berg", nullptr);
  AppendMailboxNode(g_MailboxList, u"1a5", u"1a5", u"Empty", u"", nullptr);
  AppendMailboxNode(g_MailboxList, u"1a6", u"1a6", u"Bo", u"Bo", nullptr);
  struct Case {
    const char16_t* sender;
    const char16_t* owner;
  } cases[] = {
      {u"Anna Berg[anna@x.example]", u"Anna Berg"},
      {u"Carl Dahl[carl@x.example]", u""},         // no owner in it; the empty owner does not match
      {u"Anna Berg and Bo", u"Bo"},                // the last mailbox that matches wins
      {u"", u""},                                  // an empty sender matches no owner
      {u"anna berg", u""},                         // case counts
  };
  for (const Case& c : cases) EXPECT_EQ(MailboxOwnerInSender(c.sender), CString(c.owner)) << CString(c.sender).ToUtf8();
}

TEST(AddressEnds, a_comma_follows_com_net_and_org_only_where_an_address_ends) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"a@x.com b@y.net", u"a@x.com, b@y.net,"},
      {u"<a@x.company>", u"[a@x.company]"},           // inside a longer name: no comma
      {u"joe.commons@x.org", u"joe.commons@x.org,"},  // ".com" inside the local part is no end
      {u"a@x.com.au", u"a@x.com.au"},
      {u"a@x.com,,b@x.org", u"a@x.com,b@x.org,"},     // never a comma doubled
      {u"Ann <ann@x.net>", u"Ann [ann@x.net]"},       // no comma left before "]"
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(MarkAddressEnds(c.in), CString(c.out)) << CString(c.in).ToUtf8();
}

TEST(WriterKind2007, every_type_word_has_its_writer_and_the_rest_go_to_mail) {
  for (const char16_t* own : {u"mail", u"contact", u"distlist", u"appointment", u"activity", u"notes", u"task"})
    EXPECT_EQ(WriterKindOf2007(own), CString(own));
  for (const char16_t* other : {u"rss", u"IPM.Custom.Thing", u"", u"Mail"})
    EXPECT_EQ(WriterKindOf2007(other), CString(u"mail"));
}
