// The 2010 walk's items as the writers take them: every field the writers
// read comes from the walk's own item (key, subject, sender, date, body
// row and record, body, attachments), and an item without a body row
// stays absent (-1, no record) and is numbered by its folder position,
// never -1 (the export's output names keep files apart).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "edbwriter/store_samples.h"
#include "export/item_walk_2010.h"
#include "export/message_tables_2010.h"
#include "store/record_lists.h"
#include "store/table_list.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/store-dump/store_dump.h"

namespace {

struct Converted {
  int items = 0, without_body_row = 0, with_attachments = 0;
};

Converted CheckInboxConversion(const std::string& sample_name, const CString& mailbox_number) {
  Converted converted;
  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(tw_store_test::SampleFile(sample_name)), u"2010");
  EXPECT_NE(g_ExportHandle, nullptr);
  const FolderNode* inbox = nullptr;
  for (const FolderNode& node : g_FolderList)
    if (node.display_name == u"Inbox" && node.mailbox_number == mailbox_number) inbox = &node;
  EXPECT_NE(inbox, nullptr) << sample_name;
  if (!inbox || !g_ExportHandle) return converted;
  const MailboxMessageTables2010 tables = LoadMailboxMessageTables2010(
      &scan.Dialog(), g_ExportHandle, inbox->folder_table_name, inbox->folder_id);
  ItemWalkOptions2010 options;
  options.handle = g_ExportHandle;
  std::set<int> running_numbers;
  WalkFolderItems2010(tables, inbox->folder_id, options, [&](const ItemToWrite2010& item) {
    const ExportItem out = ExportItemFrom2010(item);
    const std::string at = sample_name + " " + item.message->subject.ToUtf8();
    EXPECT_EQ(out.layout, 2010) << at;
    EXPECT_EQ(out.writer_kind, item.writer_kind) << at;
    EXPECT_EQ(out.item_type, item.message->item_kind) << at;
    EXPECT_EQ(out.key, item.message->key) << at;
    EXPECT_EQ(out.subject, item.message->subject) << at;
    EXPECT_EQ(out.from, item.message->sender) << at;
    EXPECT_EQ(out.date_text, item.message->date) << at;
    EXPECT_EQ(out.attachment_key, item.attachment_key) << at;
    EXPECT_EQ(out.record_number, item.body_record) << at;
    EXPECT_EQ(out.record, item.record) << at;
    // The Body table is there whenever the item has its row.
    if (item.body_record >= 0) {
      EXPECT_NE(out.table, nullptr) << at;
    }
    EXPECT_EQ(out.body_file, item.body_file) << at;
    EXPECT_EQ(out.body_kind, item.body_kind) << at;
    EXPECT_EQ(out.body_failed, item.body_failed) << at;
    ASSERT_EQ(out.attachments.size(), item.attachments.size()) << at;
    for (size_t a = 0; a < out.attachments.size(); ++a) {
      EXPECT_EQ(out.attachments[a].path, item.attachments[a].path) << at;
      EXPECT_EQ(out.attachments[a].display_name, item.attachments[a].display_name) << at;
    }
    if (item.body_record >= 0) {
      EXPECT_EQ(out.running_number, item.body_record) << at;
    } else {
      // Absent: no record, and numbered by its position in the folder.
      EXPECT_EQ(out.record, nullptr) << at;
      EXPECT_EQ(out.running_number, item.folder_row) << at;
      ++converted.without_body_row;
    }
    if (item.body_record >= 0) {
      EXPECT_TRUE(running_numbers.insert(out.running_number).second) << at;
    }
    converted.with_attachments += !out.attachments.empty();
    ++converted.items;
  });
  return converted;
}

}  // namespace

TEST(ItemFrom2010, the_writers_get_every_field_of_the_walks_item) {
  const Converted converted = CheckInboxConversion("store-2010-private", u"65");
  EXPECT_GT(converted.items, 10);
  EXPECT_GT(converted.with_attachments, 1);
  EXPECT_EQ(converted.without_body_row, 0);
}

TEST(ItemFrom2010, an_item_without_body_row_stays_absent_and_is_numbered_by_its_folder_position) {
  EXPECT_EQ(CheckInboxConversion("store-2010-missing-body", u"65").without_body_row, 1);
}
