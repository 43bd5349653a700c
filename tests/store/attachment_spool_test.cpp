// Attachment spooling of the 2007 and 2010 layouts against the samples:
// every attachment of every item comes out byte-identical, under a safe name
// inside the attachments folder, numbered afresh per item. Then the --spool
// listing of store-dump for all three layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "edbwriter/store_samples.h"
#include "store/attachment_spool.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "store/store_readers_2010.h"
#include "store/table_list.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/store-dump/store_dump.h"

namespace {

using tw_store_dump::HeadlessScan;
using namespace tw_store_test;

std::string FileBytes(const CString& path) {
  std::ifstream in(path.ToUtf8(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Checks what the spooler saved for one item against its description.
void ExpectSaved(const tw_store_samples::Item& item) {
  ASSERT_EQ(g_SavedAttachments.GetCount(), item.attachments.size()) << Utf16ToUtf8(item.subject);
  EXPECT_EQ(g_AttachmentFailures, 0);
  size_t i = 0;
  std::set<std::u16string> names;
  CString listed;
  for (const PairNode& saved : g_SavedAttachments) {
    const auto& attachment = item.attachments[i++];
    const CString path = AttachmentFolder() + u"/" + saved.first;
    EXPECT_TRUE(std::filesystem::is_regular_file(path.ToUtf8())) << saved.first;
    EXPECT_EQ(FileBytes(path), attachment.bytes) << saved.first;
    EXPECT_EQ(saved.first.Find(u'/'), -1);
    EXPECT_NE(saved.first, CString(u".."));
    EXPECT_LE(saved.first.GetLength(), 120);
    EXPECT_TRUE(names.insert(saved.first.str()).second) << "name used twice: " << saved.first;
    listed += saved.first + u";";
  }
  EXPECT_EQ(g_AttachmentNames, listed);
}

TEST(AttachmentSpool, every_attachment_of_every_2010_item_is_saved_byte_identical) {
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile("store-2010-private")), u"2010");
  const auto& store = tw_store_samples::StoreSample("store-2010-private");
  size_t items_checked = 0;
  for (const auto& mailbox : store.mailboxes) {
    CString body;
    body.Format(u"Body-%llu", static_cast<unsigned long long>(mailbox.number));
    ReadBodyRowsByName(&scan.Dialog(), g_ExportHandle, body, nullptr);
    for (const auto* folder : tw_store_samples::AllFolders(mailbox)) {
      for (const auto& item : folder->items) {
        CString key;
        key.Format(u"%llx", static_cast<unsigned long long>(item.key));
        CString key_text;
        for (const EmbeddedItemNode& node : g_EmbeddedItemList)
          if (node.message_id == key) key_text = node.embedded_key;
        BeginItemAttachments();
        ExtractMessageAttachments(&scan.Dialog(), key_text);
        ExpectSaved(item);
        items_checked += !item.attachments.empty();
      }
    }
  }
  EXPECT_GE(items_checked, 4u);
}

// Another item's attachment rows filed under an id that begins with (or is
// a piece of) one of this item's ids are not this item's: saving the item
// gives exactly its own attachments, and the other id gives only its row,
// also when the rows were added after an earlier lookup.
TEST(AttachmentSpool, an_item_never_gets_another_items_attachment_whose_id_merely_starts_with_its_id) {
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile("store-2010-private")), u"2010");
  const auto& store = tw_store_samples::StoreSample("store-2010-private");
  for (const auto& mailbox : store.mailboxes) {
    CString body;
    body.Format(u"Body-%llu", static_cast<unsigned long long>(mailbox.number));
    ReadBodyRowsByName(&scan.Dialog(), g_ExportHandle, body, nullptr);
  }
  // An item with attachments, one of its attachment ids, and the key text
  // the export would hand over.
  const tw_store_samples::Item* item = nullptr;
  CString key_text, own_id;
  for (const auto& mailbox : store.mailboxes)
    for (const auto* folder : tw_store_samples::AllFolders(mailbox))
      for (const auto& candidate : folder->items) {
        if (item || candidate.attachments.empty()) continue;
        CString key;
        key.Format(u"%llx", static_cast<unsigned long long>(candidate.key));
        for (const EmbeddedItemNode& node : g_EmbeddedItemList)
          if (node.message_id == key) key_text = node.embedded_key;
        for (const CString& id : SplitAttachmentKeys(key_text))
          for (const AttachmentNode& node : g_AttachmentList)
            if (node.message_id == id && own_id.IsEmpty()) own_id = id;
        if (!own_id.IsEmpty()) item = &candidate;
      }
  ASSERT_NE(item, nullptr);
  BeginItemAttachments();
  ExtractMessageAttachments(&scan.Dialog(), key_text);  // builds the index before the rows below are added
  ExpectSaved(*item);

  const std::vector<CString> own_ids = SplitAttachmentKeys(key_text);
  const AttachmentNode* foreign = nullptr;
  for (const AttachmentNode& node : g_AttachmentList)
    if (std::find(own_ids.begin(), own_ids.end(), node.message_id) == own_ids.end()) foreign = &node;
  ASSERT_NE(foreign, nullptr);
  const AttachmentNode copy = *foreign;
  ASSERT_GT(own_id.GetLength(), 1);
  // One id begins with the item's id, the other is its tail.
  const CString longer = own_id + u"0", tail = own_id.Mid(1);
  for (const CString& id : {longer, tail})
    PushAttachmentNode(g_AttachmentList, id, copy.file_name, copy.record_number, copy.table_name, copy.table_index,
                       copy.data_column);

  BeginItemAttachments();
  ExtractMessageAttachments(&scan.Dialog(), key_text);
  ExpectSaved(*item);

  CString padded_key = tail;
  while (padded_key.GetLength() < 16) padded_key = CString(u"0") + padded_key;
  BeginItemAttachments();
  EXPECT_EQ(ExtractMessageAttachments(&scan.Dialog(), padded_key), 1);
  ASSERT_EQ(g_SavedAttachments.GetCount(), 1u);
  EXPECT_EQ(g_SavedAttachments.front().second, copy.file_name);
}

// An export keeps the body tables open across items: reading every item's
// attachments through the same kept tables gives the same bytes, and each
// mailbox's table is opened once.
TEST(AttachmentSpool, tables_kept_open_across_2010_items_give_every_attachment_byte_identical) {
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile("store-2010-private")), u"2010");
  const auto& store = tw_store_samples::StoreSample("store-2010-private");
  AttachmentTables2010 open_tables;
  size_t items_checked = 0;
  for (const auto& mailbox : store.mailboxes) {
    CString body;
    body.Format(u"Body-%llu", static_cast<unsigned long long>(mailbox.number));
    ReadBodyRowsByName(&scan.Dialog(), g_ExportHandle, body, nullptr);
    for (const auto* folder : tw_store_samples::AllFolders(mailbox)) {
      for (const auto& item : folder->items) {
        CString key;
        key.Format(u"%llx", static_cast<unsigned long long>(item.key));
        CString key_text;
        for (const EmbeddedItemNode& node : g_EmbeddedItemList)
          if (node.message_id == key) key_text = node.embedded_key;
        BeginItemAttachments();
        EXPECT_EQ(ExtractMessageAttachments(&scan.Dialog(), key_text, &open_tables),
                  static_cast<int>(item.attachments.size()));
        ExpectSaved(item);
        items_checked += !item.attachments.empty();
      }
    }
  }
  EXPECT_GE(items_checked, 4u);
  EXPECT_GE(open_tables.size(), 1u);
  EXPECT_LE(open_tables.size(), store.mailboxes.size());
}

TEST(AttachmentSpool, every_attachment_of_every_2007_item_is_saved_byte_identical) {
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile("store-2007-private")), u"2007");
  const auto& store = tw_store_samples::StoreSample("store-2007-private");
  size_t items_checked = 0;
  for (const auto& mailbox : store.mailboxes) {
    for (const auto* folder : tw_store_samples::AllFolders(mailbox)) {
      for (const auto& item : folder->items) {
        CString key;
        key.Format(u"%llx", static_cast<unsigned long long>(item.key));
        const _MsgTable* entry = FindMsgTable(key);
        ASSERT_NE(entry, nullptr);
        BeginItemAttachments();
        CollectAttachments(&scan.Dialog(), entry->text);
        ExpectSaved(item);
        items_checked += !item.attachments.empty();
      }
    }
  }
  EXPECT_GE(items_checked, 4u);
}

TEST(AttachmentSpool, names_are_numbered_afresh_for_each_item_and_nothing_of_an_earlier_item_remains) {
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile("store-2007-private")), u"2007");
  const tw_store_samples::Item* twins = nullptr;
  for (const auto* folder : tw_store_samples::AllFolders(tw_store_samples::StoreSample("store-2007-private").mailboxes[0]))
    for (const auto& item : folder->items)
      if (item.subject == u"HTML newsletter") twins = &item;
  ASSERT_NE(twins, nullptr);
  CString key;
  key.Format(u"%llx", static_cast<unsigned long long>(twins->key));
  for (int round = 0; round < 2; ++round) {
    BeginItemAttachments();
    CollectAttachments(&scan.Dialog(), FindMsgTable(key)->text);
    EXPECT_EQ(g_AttachmentNames, CString(u"report.txt;report (2).txt;empty.dat;"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(AttachmentFolder().ToUtf8()), {}), 3);
  }
  BeginItemAttachments();
  EXPECT_TRUE(std::filesystem::is_empty(AttachmentFolder().ToUtf8()));
}

TEST(AttachmentSpool, keys_are_compared_whole) {
  EXPECT_EQ(SplitAttachmentKeys(u"5a000000000001010000000000000abc"),
            (std::vector<CString>{u"5a00000000000101", u"abc"}));
  ReleaseOpenDatabase();  // no attachment table: a matched entry fails to save
  g_AttachmentTableList.RemoveAll();
  AddAttachmentTable(u"abc", 0, u"short.txt");
  AddAttachmentTable(u"5a00000000000abc", 1, u"long.txt");
  HeadlessScan scan;
  BeginItemAttachments();
  // The short key occurs inside the long one but is not one of the item's keys.
  CollectAttachments(&scan.Dialog(), u"5a00000000000abc");
  EXPECT_EQ(g_AttachmentNames, CString());  // no attachment table open: the one match fails to save
  EXPECT_EQ(g_AttachmentFailures, 1);
  EXPECT_EQ(scan.Dialog().m_wndStatusBar.GetPaneText(3), CString(u"Status: Unable to save attachment long.txt"));
  g_AttachmentTableList.RemoveAll();
}

}  // namespace

#include "tests/tools/store-dump/sha256.h"

namespace {

// Every row of a --spool listing is followed, one level deeper, by exactly
// one body line and then only its attachment lines; the 2013 layout, which
// has no body tables, gives "body kind=none bytes=0" and no attachments.
void ExpectOneBodyLineUnderEveryRow(const std::string& listing, bool layout_2013, const char* sample) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < listing.size();) {
    const size_t end = listing.find('\n', start);
    lines.push_back(listing.substr(start, end - start));
    start = end == std::string::npos ? listing.size() : end + 1;
  }
  size_t rows = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t indent = lines[i].find_first_not_of(' ');
    if (lines[i].compare(indent, 4, "row\t") != 0) continue;
    ++rows;
    const std::string under(indent + 2, ' ');
    ASSERT_LT(i + 1, lines.size()) << sample;
    EXPECT_EQ(lines[i + 1].rfind(under + "body kind=", 0), 0u) << sample << ": " << lines[i];
    if (layout_2013) {
      EXPECT_EQ(lines[i + 1], under + "body kind=none bytes=0") << sample;
    }
    for (size_t j = i + 2; j < lines.size() && lines[j].rfind(under, 0) == 0 && lines[j].size() > under.size() &&
                           lines[j][under.size()] != ' ';
         ++j) {
      EXPECT_EQ(lines[j].rfind(under + "attachment ", 0), 0u) << sample << ": " << lines[j];
      EXPECT_FALSE(layout_2013) << sample << ": " << lines[j];
    }
  }
  EXPECT_GE(rows, 10u) << sample;
}

TEST(StoreDumpSpool, every_attachment_and_body_of_the_samples_is_listed_with_its_digest) {
  EXPECT_EQ(tw_store_dump::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  for (const char* sample : {"store-2010-private", "store-2007-private", "store-2013-private"}) {
    const auto& store = tw_store_samples::StoreSample(sample);
    const bool layout_2013 = store.layout == tw_store_samples::StoreLayout::k2013;
    HeadlessScan scan;
    scan.Run(CString::FromUtf8(SampleFile(sample)), CString::FromUtf8(LayoutOf(store)));
    const std::string listing = scan.Dump(false, true);
    EXPECT_FALSE(scan.SpoolFailed()) << sample;
    ExpectOneBodyLineUnderEveryRow(listing, layout_2013, sample);
    size_t attachments = 0, bodies = 0;
    for (const auto& mailbox : store.mailboxes) {
      for (const auto* folder : tw_store_samples::AllFolders(mailbox)) {
        for (const auto* item : folder->ListedItems()) {
          // The 2013 layout keeps no attachment tables: its rows list none.
          if (!layout_2013) {
            for (const auto& attachment : item->attachments) {
              const std::string digest = " bytes=" + std::to_string(attachment.bytes.size()) +
                                         " sha256=" + tw_store_dump::Sha256Hex(attachment.bytes);
              EXPECT_NE(listing.find(digest), std::string::npos) << sample << " " << Utf16ToUtf8(attachment.name);
              ++attachments;
            }
          }
          if (!item->body.text.empty() && item->body.rtf.empty() && item->body.html.empty() &&
              store.layout == tw_store_samples::StoreLayout::k2007) {
            const std::string text = Utf16ToUtf8(item->body.text);
            EXPECT_NE(listing.find("body kind=text bytes=" + std::to_string(text.size()) + " sha256=" +
                                   tw_store_dump::Sha256Hex(text)),
                      std::string::npos)
                << Utf16ToUtf8(item->subject);
            ++bodies;
          }
        }
      }
    }
    if (!layout_2013) {
      EXPECT_GE(attachments, 10u) << sample;
    }
  }
}

}  // namespace
