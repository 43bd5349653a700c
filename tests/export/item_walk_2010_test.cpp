// The 2010 item walk over its mailbox's message-table index: on the store
// samples (every folder yields exactly the items the folder lists, newest
// row first, each with its own body row and attachments) and on small
// hand-made record lists for the matching rules (whole keys, absent rows,
// tables of other mailboxes, the walk's options).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "edbwriter/store_samples.h"
#include "export/item_walk_2010.h"
#include "export/message_tables_2010.h"
#include "export/item_dates.h"
#include "store/record_lists.h"
#include "store/store_readers_2010.h"
#include "store/store_globals.h"
#include "store/table_list.h"
#include "tests/export/export_test_util.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/store-dump/store_dump.h"

namespace {

using tw_store_samples::Folder;
using tw_store_samples::Item;
using tw_store_samples::Mailbox;
using tw_store_samples::StoreLayout;
using tw_store_samples::StoreSample;

const FolderNode* FindFolderNode(const CString& mailbox_number, const CString& shown_name, bool is_public) {
  for (const FolderNode& node : g_FolderList)
    if ((is_public || node.mailbox_number == mailbox_number) && node.display_name == shown_name) return &node;
  for (const FolderNode& node : g_RootFolderList)
    if ((is_public || node.mailbox_number == mailbox_number) && node.display_name == shown_name) return &node;
  return nullptr;
}

struct SampleWalkCounts {
  int items = 0;
  int without_body_row = 0;
  int body_kinds[3] = {0, 0, 0};  // none, text, HTML
  int attachments = 0;
};

// What the walk of every folder of a sample yields, checked against the
// sample's description; what it saw, so each test can show that its case
// was reached.
SampleWalkCounts CheckSampleWalk(const std::string& sample_name) {
  SampleWalkCounts counts;
  const tw_store_samples::Store& sample = StoreSample(sample_name);
  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(tw_store_test::SampleFile(sample_name)), u"2010");
  EXPECT_NE(g_ExportHandle, nullptr) << sample_name;
  if (!g_ExportHandle) return counts;
  int folders_checked = 0;
  for (const Mailbox& mailbox : sample.mailboxes) {
    const CString number = CString::FromUtf8(mailbox.NumberText(sample.layout));
    for (const Folder* folder : tw_store_samples::AllFolders(mailbox)) {
      const std::vector<const Item*> listed = folder->ListedItems();
      const FolderNode* node = FindFolderNode(number, CString(folder->ShownName(sample.layout)), sample.is_public);
      if (!node) {
        EXPECT_TRUE(listed.empty()) << sample_name << ": folder not in the tree but has items";
        continue;
      }
      const MailboxMessageTables2010 tables =
          LoadMailboxMessageTables2010(&scan.Dialog(), g_ExportHandle, node->folder_table_name, node->folder_id);
      std::vector<ItemToWrite2010> yielded;
      std::vector<std::vector<std::string>> saved_bytes;
      std::vector<std::string> body_bytes;
      ItemWalkOptions2010 options;
      options.handle = g_ExportHandle;
      const ItemWalkResult2010 result =
          WalkFolderItems2010(tables, node->folder_id, options, [&](const ItemToWrite2010& item) {
            yielded.push_back(item);
            std::vector<std::string> bytes;
            for (const ItemAttachmentFile& file : item.attachments)
              bytes.push_back(tw_export_test::ReadBytes(file.path.ToUtf8()));
            saved_bytes.push_back(bytes);
            body_bytes.push_back(item.body_file.IsEmpty() ? std::string()
                                                          : tw_export_test::ReadBytes(item.body_file.ToUtf8()));
            EXPECT_EQ(item.record != nullptr, item.body_record >= 0);
          });
      const std::string where = sample_name + " folder " + CString(folder->name).ToUtf8();
      EXPECT_EQ(yielded.size(), listed.size()) << where;
      if (yielded.size() != listed.size()) continue;
      counts.items += static_cast<int>(yielded.size());
      for (const ItemToWrite2010& item : yielded) {
        counts.without_body_row += item.body_record < 0;
        if (item.body_kind >= 0 && item.body_kind <= 2) ++counts.body_kinds[item.body_kind];
        counts.attachments += static_cast<int>(item.attachments.size());
      }
      EXPECT_EQ(result.written, static_cast<int>(listed.size())) << where;
      int without_body_row = 0;
      for (const Item* item : listed) without_body_row += item->record == -1;
      EXPECT_EQ(result.without_body_row, without_body_row) << where;
      for (size_t i = 0; i < listed.size(); ++i) {
        // The walk visits the newest header row first.
        const Item& expected = *listed[listed.size() - 1 - i];
        const ItemToWrite2010& got = yielded[i];
        const std::string at = where + " item " + std::to_string(i);
        EXPECT_EQ(got.message->subject, CString(expected.FullSubject())) << at;
        EXPECT_EQ(got.message->item_kind, CString::FromUtf8(expected.kind)) << at;
        EXPECT_EQ(got.writer_kind, WriterKindOf2010(CString::FromUtf8(expected.kind))) << at;
        EXPECT_EQ(got.body_record, expected.record) << at;
        EXPECT_EQ(got.folder_row, static_cast<int>(i) + 1) << at;
        if (expected.record == -1) {
          // No body row: no record (never row 0), no body, no attachments.
          EXPECT_TRUE(got.attachments.empty()) << at;
          EXPECT_EQ(got.body_kind, 0) << at;
          continue;
        }
        // The body: RTF as its plain text, else HTML as stored, else the
        // text as UTF-16LE with its mark; none gives an empty body.
        EXPECT_FALSE(got.body_failed) << at;
        if (!expected.body.rtf.empty()) {
          EXPECT_EQ(got.body_kind, 1) << at;
          EXPECT_FALSE(body_bytes[i].empty()) << at;
        } else if (!expected.body.html.empty()) {
          EXPECT_EQ(got.body_kind, 2) << at;
          EXPECT_EQ(body_bytes[i], expected.body.html) << at;
        } else if (!expected.body.text.empty()) {
          EXPECT_EQ(got.body_kind, 1) << at;
          std::string utf16 = "\xff\xfe";
          for (char16_t c : expected.body.text) {
            utf16.push_back(static_cast<char>(c & 0xff));
            utf16.push_back(static_cast<char>(c >> 8));
          }
          EXPECT_EQ(body_bytes[i], utf16) << at;
        } else {
          EXPECT_EQ(got.body_kind, 0) << at;
        }
        EXPECT_EQ(got.attachments.size(), expected.attachments.size()) << at;
        if (got.attachments.size() != expected.attachments.size()) continue;
        for (size_t a = 0; a < expected.attachments.size(); ++a) {
          // A nameless attachment is shown under the name it was saved as.
          if (expected.attachments[a].name.empty())
            EXPECT_FALSE(got.attachments[a].display_name.IsEmpty()) << at;
          else
            EXPECT_EQ(got.attachments[a].display_name, CString(expected.attachments[a].name)) << at;
          EXPECT_EQ(saved_bytes[i][a], expected.attachments[a].bytes) << at << " attachment " << a;
        }
      }
      ++folders_checked;
    }
  }
  EXPECT_GT(folders_checked, 0) << sample_name;
  return counts;
}

}  // namespace

TEST(ItemWalk2010, every_folder_of_the_private_sample_yields_its_listed_items_with_body_rows_and_attachments) {
  const SampleWalkCounts counts = CheckSampleWalk("store-2010-private");
  EXPECT_EQ(counts.without_body_row, 0);
  EXPECT_GT(counts.body_kinds[0], 0);
  EXPECT_GT(counts.body_kinds[1], 0);
  EXPECT_GT(counts.body_kinds[2], 0);
  EXPECT_GT(counts.attachments, 1);
}

TEST(ItemWalk2010, every_folder_of_the_public_sample_yields_its_listed_items_with_body_rows_and_attachments) {
  CheckSampleWalk("store-2010-public");
}

TEST(ItemWalk2010, items_whose_body_row_or_body_table_is_missing_are_yielded_without_a_record) {
  EXPECT_EQ(CheckSampleWalk("store-2010-missing-body").without_body_row, 1);
  const SampleWalkCounts no_table = CheckSampleWalk("store-2010-no-body-table");
  EXPECT_GT(no_table.without_body_row, 0);
}

TEST(ItemWalk2010, a_mailbox_is_loaded_once_however_many_of_its_folders_are_walked) {
  const std::string name = "store-2010-private";
  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(tw_store_test::SampleFile(name)), u"2010");
  ASSERT_FALSE(g_FolderList.IsEmpty());
  const FolderNode folder = g_FolderList.front();
  LoadMailboxMessageTables2010(&scan.Dialog(), g_ExportHandle, folder.folder_table_name, folder.folder_id);
  const size_t messages = g_MessageList.GetCount();
  const size_t attachments = g_AttachmentList.GetCount();
  ASSERT_GT(messages, 0u);
  const MailboxMessageTables2010 again =
      LoadMailboxMessageTables2010(&scan.Dialog(), g_ExportHandle, folder.folder_table_name, folder.folder_id);
  EXPECT_EQ(g_MessageList.GetCount(), messages);
  EXPECT_EQ(g_AttachmentList.GetCount(), attachments);
  EXPECT_EQ(again.MessageCount(), messages);
  // No table of the walk stays open behind the loaders.
  EXPECT_FALSE(g_CurrentTable);
}

// A failure part-way through a mailbox's header or body table (a hook that
// throws between two rows) reaches the export and leaves no row of the
// two tables behind, not loaded: the next load reads each row once.
TEST(ItemWalk2010, a_load_that_fails_part_way_leaves_no_row_behind) {
  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(tw_store_test::SampleFile("store-2010-private")), u"2010");
  ASSERT_FALSE(g_FolderList.IsEmpty());
  const FolderNode folder = g_FolderList.front();
  for (const char* failing : {"MsgHeader", "Body"}) {
    SCOPED_TRACE(failing);
    const CString table = MailboxTableName2010(folder.folder_table_name, folder.folder_id, CString::FromUtf8(failing));
    SetTableRowHookForTests([&](const CString& table_name, int row_index) {
      if (table_name == table && row_index == 2) throw std::runtime_error("a failure between two rows");
    });
    EXPECT_THROW(
        LoadMailboxMessageTables2010(&scan.Dialog(), g_ExportHandle, folder.folder_table_name, folder.folder_id),
        std::runtime_error);
    SetTableRowHookForTests(nullptr);
    EXPECT_FALSE(MailboxTablesLoaded2010(folder.folder_table_name, folder.folder_id));
    EXPECT_EQ(g_MessageList.GetCount() + g_EmbeddedItemList.GetCount() + g_AttachmentList.GetCount(), 0u);
  }
  const MailboxMessageTables2010 tables =
      LoadMailboxMessageTables2010(&scan.Dialog(), g_ExportHandle, folder.folder_table_name, folder.folder_id);
  std::set<std::u16string> keys;
  for (const MessageNode& node : g_MessageList) EXPECT_TRUE(keys.insert(node.key.str()).second) << node.key.ToUtf8();
  EXPECT_EQ(tables.MessageCount(), g_MessageList.GetCount());
  EXPECT_GT(keys.size(), 2u);
}

// Unloading gives back only what its index loaded: the rows of a mailbox
// loaded before (by the listing, say) stay where they are and still walk;
// the unloaded mailbox counts as not loaded and loads again in full.
TEST(ItemWalk2010, unloading_takes_out_only_the_rows_its_own_load_put_in) {
  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(tw_store_test::SampleFile("store-2010-private")), u"2010");
  const FolderNode* listed = nullptr;
  const FolderNode* exported = nullptr;
  for (const FolderNode& node : g_FolderList) {
    if (!listed) listed = &node;
    else if (!exported && node.folder_table_name != listed->folder_table_name) exported = &node;
  }
  ASSERT_TRUE(listed && exported) << "the sample has two mailboxes";
  auto load = [&](const FolderNode* node) {
    return LoadMailboxMessageTables2010(&scan.Dialog(), g_ExportHandle, node->folder_table_name, node->folder_id);
  };
  auto counts = [] {
    return std::vector<size_t>{g_MessageList.GetCount(), g_EmbeddedItemList.GetCount(), g_AttachmentList.GetCount()};
  };
  MailboxMessageTables2010 kept = load(listed);
  EXPECT_TRUE(kept.LoadedTheTables());
  const std::vector<size_t> kept_counts = counts();
  MailboxMessageTables2010 own = load(exported);
  ASSERT_TRUE(own.LoadedTheTables());
  const std::vector<size_t> both_counts = counts();
  ASSERT_GT(both_counts[0], kept_counts[0]);

  MailboxMessageTables2010 not_own = load(exported);
  EXPECT_FALSE(not_own.LoadedTheTables());
  UnloadMailboxMessageTables2010(not_own);
  EXPECT_EQ(counts(), both_counts) << "an index of tables loaded before it takes nothing out";
  EXPECT_EQ(not_own.MessageCount(), 0u);
  EXPECT_TRUE(not_own.MessagesOfFolder(exported->folder_id).empty());

  UnloadMailboxMessageTables2010(own);
  EXPECT_EQ(counts(), kept_counts);
  for (const MessageNode& node : g_MessageList) EXPECT_EQ(node.source_table, kept.HeaderTable());
  for (const EmbeddedItemNode& node : g_EmbeddedItemList) EXPECT_EQ(node.table_name, kept.BodyTable());
  for (const AttachmentNode& node : g_AttachmentList) EXPECT_EQ(node.table_name, kept.BodyTable());
  EXPECT_TRUE(MailboxTablesLoaded2010(listed->folder_table_name, listed->folder_id));
  EXPECT_FALSE(MailboxTablesLoaded2010(exported->folder_table_name, exported->folder_id));
  EXPECT_TRUE(own.MessagesOfFolder(exported->folder_id).empty());
  // The kept index still points at live rows (the sanitizer sees any that
  // went).
  size_t walked = 0;
  for (const FolderNode& node : g_FolderList)
    if (node.folder_table_name == listed->folder_table_name)
      for (const MessageNode* message : kept.MessagesOfFolder(node.folder_id)) walked += message->key.IsEmpty() ? 0 : 1;
  EXPECT_GT(walked, 0u);

  const MailboxMessageTables2010 reloaded = load(exported);
  EXPECT_TRUE(reloaded.LoadedTheTables());
  EXPECT_EQ(counts(), both_counts);
}

// ------------------------------------------------ hand-made record lists

namespace {

class HandMadeLists : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    g_MessageList.Clear();
    g_EmbeddedItemList.Clear();
    g_AttachmentList.Clear();
  }
  static void Message(const CString& table, const CString& folder, const CString& key, const CString& kind,
                      const CString& date = u"1/2/2012 1:04:05 PM") {
    MessageNode node;
    node.source_table = table;
    node.folder_id = folder;
    node.key = key;
    node.item_kind = kind;
    node.subject = key;
    node.date = date;
    PushMessageNode(g_MessageList, node);
  }
};

}  // namespace

TEST_F(HandMadeLists, keys_and_ids_match_only_whole_and_never_across_mailboxes) {
  // Mailbox 1a4: item "1234" has body row 0 (a real row) and attachment
  // "99"; item "12" has no body row of its own; an id that is a piece of
  // another key, and a row of mailbox 1a5 with the same id, must not match.
  PushEmbeddedItemNode(g_EmbeddedItemList, u"1234", u"00000000000012340000000000000099", 0, u"Body-1a4", 7);
  PushEmbeddedItemNode(g_EmbeddedItemList, u"123", u"0000000000000123", 5, u"Body-1a4", 7);
  PushEmbeddedItemNode(g_EmbeddedItemList, u"12", u"0000000000000012", 9, u"Body-1a5", 8);
  PushEmbeddedItemNode(g_EmbeddedItemList, u"", u"", 11, u"Body-1a4", 7);
  PushAttachmentNode(g_AttachmentList, u"99", u"a.txt", 3, u"Body-1a4", 7, 4);
  PushAttachmentNode(g_AttachmentList, u"9", u"piece.txt", 4, u"Body-1a4", 7, 4);
  PushAttachmentNode(g_AttachmentList, u"99", u"other-mailbox.txt", 6, u"Body-1a5", 8, 4);
  PushAttachmentNode(g_AttachmentList, u"", u"no-id.txt", 8, u"Body-1a4", 7, 4);
  const MailboxMessageTables2010 tables(u"MsgHeader-1a4", u"Body-1a4");

  struct Case {
    const char16_t* key;
    int record;  // -1: absent
  } cases[] = {
      {u"1234", 0},   // record 0 is found as itself
      {u"12", -1},    // a prefix of another id is no match; mailbox 1a5's row is not used
      {u"12345", -1}, // a key that begins with an id is no match
      {u"", -1},      // an empty key matches nothing, not the row with an empty id
  };
  for (const Case& c : cases) {
    const EmbeddedItemNode* row = tables.BodyRowOf(c.key);
    EXPECT_EQ(row ? row->record_number : -1, c.record) << CString(c.key).ToUtf8();
  }

  const auto attached = tables.AttachmentsOf(u"00000000000012340000000000000099");
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(attached[0]->file_name, CString(u"a.txt"));
  EXPECT_TRUE(tables.AttachmentsOf(u"").empty());
  EXPECT_TRUE(tables.AttachmentsOf(u"0000000000000009").size() == 1u);  // "9" whole is its own key
  EXPECT_TRUE(tables.AttachmentsOf(u"00000000000000990").size() == 1u); // a trailing piece is no key
}

TEST_F(HandMadeLists, folders_get_their_own_messages_newest_first_and_an_empty_folder_id_none) {
  Message(u"MsgHeader-1a4", u"f1", u"a1", u"mail");
  Message(u"MsgHeader-1a4", u"f2", u"b1", u"mail");
  Message(u"MsgHeader-1a4", u"f1", u"a2", u"mail");
  Message(u"MsgHeader-1a5", u"f1", u"c1", u"mail");  // same folder id, other mailbox
  Message(u"MsgHeader-1a4", u"", u"d1", u"mail");
  const MailboxMessageTables2010 tables(u"MsgHeader-1a4", u"Body-1a4");
  std::vector<CString> keys;
  for (const MessageNode* node : tables.MessagesOfFolder(u"f1")) keys.push_back(node->key);
  EXPECT_EQ(keys, (std::vector<CString>{u"a2", u"a1"}));
  EXPECT_TRUE(tables.MessagesOfFolder(u"").empty());
  EXPECT_TRUE(tables.MessagesOfFolder(u"f9").empty());
}

TEST_F(HandMadeLists, walk_hands_on_items_without_body_rows_skips_keyless_ones_and_survives_a_throwing_writer) {
  Message(u"MsgHeader-1a4", u"f", u"k1", u"mail");
  Message(u"MsgHeader-1a4", u"f", u"", u"mail");
  Message(u"MsgHeader-1a4", u"f", u"k3", u"activity");
  PushEmbeddedItemNode(g_EmbeddedItemList, u"k3", u"", 4, u"Body-1a4", 1);
  const MailboxMessageTables2010 tables(u"MsgHeader-1a4", u"Body-1a4");
  ItemWalkOptions2010 options;
  options.save_attachments = false;
  std::vector<std::pair<CString, int>> seen;
  const ItemWalkResult2010 result = WalkFolderItems2010(tables, u"f", options, [&](const ItemToWrite2010& item) {
    seen.emplace_back(item.message->key, item.body_record);
    EXPECT_EQ(item.writer_kind, CString(u"mail"));  // an activity is written as mail
    if (item.message->key == u"k3") throw std::runtime_error("writer failed");
  });
  EXPECT_EQ(seen, (std::vector<std::pair<CString, int>>{{u"k3", 4}, {u"k1", -1}}));
  EXPECT_EQ(result.written, 1);
  EXPECT_EQ(result.writer_failure_subjects.size(), 1u);
  EXPECT_EQ(result.without_key, 1);
  EXPECT_EQ(result.without_body_row, 1);
}

TEST_F(HandMadeLists, resume_passes_over_the_messages_already_present_unless_the_date_filter_decides) {
  for (const char16_t* key : {u"k1", u"k2", u"", u"k3", u"k4"}) Message(u"MsgHeader-1a4", u"f", key, u"mail");
  const MailboxMessageTables2010 tables(u"MsgHeader-1a4", u"Body-1a4");
  auto walk = [&](const ItemWalkOptions2010& options, ItemWalkResult2010* result = nullptr) {
    std::vector<CString> keys;
    const ItemWalkResult2010 got = WalkFolderItems2010(
        tables, u"f", options, [&](const ItemToWrite2010& item) { keys.push_back(item.message->key); });
    if (result) *result = got;
    return keys;
  };
  std::vector<CString> asked;
  ItemWalkOptions2010 resume;
  resume.save_attachments = false;
  // By key, wherever the items stand in the folder: never by how many.
  resume.already_present = [&](const MessageNode& message) {
    asked.push_back(message.key);
    return message.key == u"k4" || message.key == u"k2";
  };
  ItemWalkResult2010 result;
  EXPECT_EQ(walk(resume, &result), (std::vector<CString>{u"k3", u"k1"}));
  EXPECT_EQ(result.already_present, 2);
  EXPECT_EQ(result.without_key, 1);
  EXPECT_EQ(asked, (std::vector<CString>{u"k4", u"k3", u"k2", u"k1"})) << "a message without a key matches nothing";
  ItemWalkOptions2010 filtered = resume;
  filtered.from_day = *ParseItemDate(u"1/2/2012 11:59:59 PM");  // the item's day, time ignored
  filtered.to_day = *ParseItemDate(u"1/2/2012 12:00:00 AM");
  EXPECT_EQ(walk(filtered).size(), 4u);
  std::atomic<int> abort{1};
  filtered.abort = &abort;
  EXPECT_TRUE(walk(filtered).empty());
}

TEST_F(HandMadeLists, date_filter_takes_whole_days_and_drops_undated_items) {
  Message(u"MsgHeader-1a4", u"f", u"dated", u"mail", u"1/3/2012 11:30:00 PM");
  Message(u"MsgHeader-1a4", u"f", u"undated", u"mail", u"(0x0000)");
  Message(u"MsgHeader-1a4", u"f", u"late", u"mail", u"1/4/2012 12:00:01 AM");
  const MailboxMessageTables2010 tables(u"MsgHeader-1a4", u"Body-1a4");
  ItemWalkOptions2010 options;
  options.save_attachments = false;
  options.from_day = *ParseItemDate(u"1/3/2012");
  options.to_day = *ParseItemDate(u"1/3/2012");
  std::vector<CString> keys;
  const ItemWalkResult2010 result = WalkFolderItems2010(
      tables, u"f", options, [&](const ItemToWrite2010& item) { keys.push_back(item.message->key); });
  EXPECT_EQ(keys, (std::vector<CString>{u"dated"}));
  EXPECT_EQ(result.filtered_out, 2);
}

TEST(IsDateInRange, whole_days_both_ends_inclusive) {
  struct Case {
    double date, from, to;
    bool in;
  } cases[] = {
      {40910.99, 40910.5, 40910.5, true},   // late on the last day, range given at noon
      {40910.0, 40910.7, 40911.2, true},    // midnight of the first day
      {40912.0, 40910.0, 40911.99, false},  // the day after
      {40909.99, 40910.0, 40911.0, false},  // the day before
      {-1.25, -1.0, -1.0, true},            // 29 Dec 1899 06:00: day -1, not -2
  };
  for (const Case& c : cases) EXPECT_EQ(IsDateInRange(c.date, c.from, c.to), c.in) << c.date;
}

TEST(MailboxTableName2010, private_and_public_folder_tables_name_their_message_tables) {
  EXPECT_EQ(MailboxTableName2010(u"Folders-1a4", u"x", u"MsgHeader"), CString(u"MsgHeader-1a4"));
  EXPECT_EQ(MailboxTableName2010(u"Folders-1a4", u"x", u"Body"), CString(u"Body-1a4"));
  EXPECT_EQ(MailboxTableName2010(u"Folders", u"1-1A2B", u"Body"), CString(u"Body-1-1A2B"));
}
