// The folder listing of the 2010 and 2013 layouts against the samples'
// descriptions: every folder lists exactly its items, in list order, with
// the row texts the previews and exporters read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "edbwriter/store_layouts.h"
#include "edbwriter/store_samples.h"
#include "platform/base/dispatcher.h"
#include "platform/base/services.h"
#include "platform/base/thread.h"
#include "store/folder_listing.h"
#include "store/item_list_row.h"
#include "store/item_rows_2007.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "store/store_readers_2010.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/store-dump/store_dump.h"

namespace {

using tw_store_dump::HeadlessScan;
using namespace tw_store_test;
using tw_store_samples::Folder;
using tw_store_samples::StoreLayout;

CString KeyText(const tw_store_samples::Item& item, StoreLayout layout) {
  CString key;
  if (layout == StoreLayout::k2013)
    key.Format(u"%llu", static_cast<unsigned long long>(item.key & 0x7fffffff));
  else
    key.Format(u"%llx", static_cast<unsigned long long>(item.key));
  return key;
}

const Folder* FindShown(const tw_store_samples::Mailbox& mailbox, const CString& name, StoreLayout layout) {
  for (const Folder* folder : tw_store_samples::AllFolders(mailbox))
    if (CString(folder->ShownName(layout)) == name) return folder;
  return nullptr;
}

void ExpectEveryFolderListsItsItems(const std::string& sample) {
  const auto& store = tw_store_samples::StoreSample(sample);
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile(sample)), CString::FromUtf8(LayoutOf(store)));
  ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
  CMainDlgMembers& dialog = scan.Dialog();
  const bool layout_2013 = store.layout == StoreLayout::k2013;
  size_t folders_checked = 0, rows_checked = 0;
  const std::vector<FolderNode> folders(g_FolderList.begin(), g_FolderList.end());
  for (const FolderNode& node : folders) {
    // By number: two mailboxes may share a display name.
    const tw_store_samples::Mailbox* mailbox = nullptr;
    for (const auto& m : store.mailboxes)
      if (CString::FromUtf8(m.NumberText(store.layout)) == node.mailbox_number) mailbox = &m;
    ASSERT_NE(mailbox, nullptr) << node.mailbox_number;
    EXPECT_EQ(CString(mailbox->ShownName()), node.mailbox_name);
    const Folder* folder = FindShown(*mailbox, node.display_name, store.layout);
    if (!folder) continue;  // the store's own folders (Finder) are not described
    LoadFolderItems(&dialog, node.tree_item);
    // The list export's destination is named by the folder's tree path: it
    // starts at the mailbox, never with the database path.
    const CString tree_path = SelectedFolderPathOf(dialog.m_wndTree, node.tree_item);
    EXPECT_EQ(tree_path.Left(node.mailbox_name.GetLength() + 2), u"\\" + node.mailbox_name + u"\\") << tree_path;
    EXPECT_EQ(tree_path.Right(1), CString(u"\\"));
    EXPECT_LT(tree_path.Find(u".edb"), 0) << tree_path;
    std::vector<const tw_store_samples::Item*> expected = folder->ListedItems();
    std::reverse(expected.begin(), expected.end());  // the list shows the last record first
    CListCtrl& list = dialog.m_wndList;
    ASSERT_EQ(list.GetItemCount(), static_cast<int>(expected.size())) << node.display_name;
    for (int row = 0; row < list.GetItemCount(); ++row) {
      const auto& item = *expected[static_cast<size_t>(row)];
      EXPECT_EQ(list.GetItemText(row, kItemColumnKey), KeyText(item, store.layout)) << node.display_name << " row " << row;
      EXPECT_EQ(list.GetItemText(row, kItemColumnType), CString::FromUtf8(item.kind));
      CString number;
      number.Format(u"%d", row + 1);
      EXPECT_EQ(list.GetItemText(row, kItemColumnNumber), number);
      EXPECT_EQ(list.GetItemText(row, kItemColumnReference), FolderReference(node, layout_2013));
      EXPECT_EQ(list.GetItemText(row, kItemColumnFolderId), node.folder_id);
      EXPECT_EQ(list.GetItemText(row, kItemColumnMailboxName), node.mailbox_name);
      EXPECT_EQ(list.GetItemText(row, kItemColumnFolderName), node.display_name);
      if (!layout_2013) {
        EXPECT_EQ(list.GetItemText(row, kItemColumnSubject), CString(item.FullSubject()));
      }
      ++rows_checked;
    }
    EXPECT_TRUE(dialog.m_wndTree.IsWindowEnabled());
    EXPECT_TRUE(dialog.m_wndList.IsWindowEnabled());
    ++folders_checked;
  }
  EXPECT_GE(folders_checked, 5u) << sample;
  EXPECT_GE(rows_checked, 5u) << sample;
}

// Two mailboxes of one display name each list their own items, whichever
// is loaded first.
TEST(FolderListing, every_2010_and_2013_folder_lists_exactly_its_items) {
  for (const char* sample :
       {"store-2010-private", "store-2010-public", "store-2013-private", "store-2010-same-name-mailboxes"})
    ExpectEveryFolderListsItsItems(sample);
}

// The 2013 layout's From and Subject columns: the subject is the item's
// "DisplayTo" (its recipients' names), the sender the "RecipientList"
// text ("Name <address>"). The sample's two mailboxes have "RecipientList"
// and "NativeBody" in both orders: the body's bytes never show as the
// sender, whichever column comes later.
TEST(FolderListing, the_2013_subject_shows_the_recipients_and_the_sender_never_the_body) {
  const auto& store = tw_store_samples::StoreSample("store-2013-private");
  ASSERT_EQ(store.mailboxes.size(), 2u);
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile("store-2013-private")), u"2013");
  ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
  CMainDlgMembers& dialog = scan.Dialog();
  int checked[2] = {0, 0};
  const std::vector<FolderNode> folders(g_FolderList.begin(), g_FolderList.end());
  for (const FolderNode& node : folders) {
    size_t box = store.mailboxes.size();
    for (size_t i = 0; i < store.mailboxes.size(); ++i)
      if (CString::FromUtf8(store.mailboxes[i].NumberText(store.layout)) == node.mailbox_number) box = i;
    ASSERT_LT(box, store.mailboxes.size()) << node.mailbox_number;
    const Folder* folder = FindShown(store.mailboxes[box], node.display_name, store.layout);
    if (!folder) continue;
    LoadFolderItems(&dialog, node.tree_item);
    CListCtrl& list = dialog.m_wndList;
    for (const tw_store_samples::Item* item : folder->ListedItems()) {
      int row = 0;
      while (row < list.GetItemCount() && list.GetItemText(row, kItemColumnKey) != KeyText(*item, store.layout)) ++row;
      ASSERT_LT(row, list.GetItemCount()) << "not listed: " << CString(item->FullSubject()).ToUtf8();
      const std::string where = CString(node.display_name).ToUtf8() + ": " + CString(item->FullSubject()).ToUtf8();
      std::u16string recipients;
      for (const auto& person : item->to) recipients += (recipients.empty() ? u"" : u"; ") + person.name;
      EXPECT_EQ(list.GetItemText(row, kItemColumnSubject), CString(recipients)) << where;
      const std::u16string sender =
          item->sender.address.empty() ? u"" : item->sender.name + u" <" + item->sender.address + u">";
      EXPECT_EQ(list.GetItemText(row, kItemColumnFrom), CString(sender)) << where;
      ++checked[box];
    }
  }
  EXPECT_GE(checked[0], 5);
  EXPECT_GE(checked[1], 5);
}

TEST(FolderListing, a_mailbox_is_loaded_once_and_again_after_a_new_scan) {
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile("store-2010-private")), u"2010");
  CMainDlgMembers& dialog = scan.Dialog();
  std::vector<HTREEITEM> items;
  for (const FolderNode& node : g_FolderList)
    if (node.mailbox_name == g_MailboxList.front().display_name) items.push_back(node.tree_item);
  ASSERT_GE(items.size(), 2u);
  dialog.RecordStatusLines(true);
  LoadFolderItems(&dialog, items[0]);
  const size_t messages = g_MessageList.GetCount();
  LoadFolderItems(&dialog, items[1]);
  EXPECT_EQ(g_MessageList.GetCount(), messages);
  EXPECT_EQ(dialog.RecordedStatusLines(),
            (std::vector<CString>{u"Please wait... Loading Mailbox Header Informations",
                                  u"Please wait... Loading Mailbox Body Informations", u""}));
  EXPECT_EQ(g_LoadedMailboxList.GetCount(), 1u);
  scan.Run(CString::FromUtf8(SampleFile("store-2010-private")), u"2010");
  EXPECT_TRUE(g_LoadedMailboxList.IsEmpty());
  EXPECT_TRUE(g_MessageList.IsEmpty());
}

// Opening another database stops a listing part-way through its mailbox's
// body table. The stopped listing marks nothing loaded and leaves nothing
// of the mailbox in the record lists: listed again, the folder shows every
// message once, with one body row each. (The sample's first Inbox, grown
// by 5,000 messages, so that the body table takes a while.)
TEST(FolderListing, a_listing_stopped_in_the_body_table_marks_nothing_loaded) {
  tw_store_samples::Store store = tw_store_samples::StoreSample("store-2010-private");
  // (The copy is this test's own to change.)
  auto* grown = const_cast<Folder*>(tw_store_samples::FindFolder(store.mailboxes[0], u"Inbox"));
  ASSERT_NE(grown, nullptr);
  grown->items.reserve(grown->items.size() + 5000);
  for (uint64_t n = 0; n < 5000; ++n) {
    tw_store_samples::Item item;
    item.kind = "mail";
    item.message_class = u"IPM.Note";
    item.key = 0x4200000000000000ull + n;
    item.subject = u"Bulk message";
    item.sender = tw_store_samples::Person{u"Sender", u"sender@tarnwell.example"};
    item.date = 0x01d0000000000000ull + n * 6000000000ull;
    item.body.text = u"A short body.";
    grown->items.push_back(std::move(item));
  }
  const size_t listed = grown->ListedItems().size();
  const std::string path = WriteFile(tw_store_samples::StoreDescriptionDatabase(store), "listing-stopped-2010.edb");
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(path), u"2010");
  ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
  CMainDlgMembers& dialog = scan.Dialog();
  const FolderNode* inbox = nullptr;
  for (const FolderNode& node : g_FolderList)
    if (node.display_name == u"Inbox" && node.mailbox_name == CString(store.mailboxes[0].ShownName()) && !inbox)
      inbox = &node;
  ASSERT_NE(inbox, nullptr);
  CString headers = inbox->folder_table_name, bodies = inbox->folder_table_name;
  headers.Replace(u"Folders", u"MsgHeader");
  bodies.Replace(u"Folders", u"Body");
  const auto rows_of = [](const CString& table) {
    size_t n = 0;
    for (const MessageNode& m : g_MessageList) n += m.source_table == table;
    return n;
  };
  const auto loaded = [&] {
    for (const ValueNode& v : g_LoadedMailboxList)
      if (v.value == headers) return true;
    return false;
  };

  // The worker is paused while it reads the body table, some rows into it
  // (the status line says so until the table has been read), then asked to
  // stop.
  dialog.RecordStatusLines(true);
  const CString reading_bodies = u"Please wait... Loading Mailbox Body Informations";
  const auto status_now = [&] {
    const auto lines = dialog.RecordedStatusLines();
    return lines.empty() ? CString() : lines.back();
  };
  g_SelectedTreeItem = inbox->tree_item;
  CWinThread* listing = AfxBeginThread(&LoadFolderItemsThreadProc, &dialog);
  while (!(status_now() == reading_bodies && dialog.m_wndTextProgress.GetPos() >= 500) && !listing->IsFinished())
    std::this_thread::yield();
  listing->SuspendThread();
  ASSERT_TRUE(listing->Gate().WaitUntilHeld(1, std::chrono::seconds(120)) || listing->IsFinished());
  ASSERT_EQ(status_now(), reading_bodies) << "the body table was read to its end before the pause";
  int first_row = 0, body_rows = 0;
  dialog.m_wndTextProgress.GetRange(first_row, body_rows);
  std::printf("stopped at body row %d of %d\n", dialog.m_wndTextProgress.GetPos(), body_rows);
  listing->RequestStop();
  listing->Join();

  EXPECT_FALSE(loaded()) << "a mailbox read part-way is not loaded";
  EXPECT_EQ(rows_of(headers), 0u);
  const auto of_bodies = [&](const auto& node) { return node.table_name == bodies; };
  EXPECT_EQ(std::count_if(g_EmbeddedItemList.begin(), g_EmbeddedItemList.end(), of_bodies), 0);
  EXPECT_EQ(std::count_if(g_AttachmentList.begin(), g_AttachmentList.end(), of_bodies), 0);
  EXPECT_TRUE(dialog.m_wndTree.IsWindowEnabled());
  EXPECT_TRUE(dialog.m_wndList.IsWindowEnabled());

  LoadFolderItems(&dialog, inbox->tree_item);
  EXPECT_TRUE(loaded());
  EXPECT_EQ(dialog.m_wndList.GetItemCount(), static_cast<int>(listed));
  std::set<std::u16string> keys, body_ids;
  for (const MessageNode& m : g_MessageList) {
    if (m.source_table == headers) {
      EXPECT_TRUE(keys.insert(m.key.str()).second) << m.key.ToUtf8() << " read twice";
    }
  }
  for (const EmbeddedItemNode& node : g_EmbeddedItemList) {
    if (node.table_name == bodies) {
      EXPECT_TRUE(body_ids.insert(node.message_id.str()).second) << "a body row read twice";
    }
  }
  EXPECT_GE(keys.size(), listed);
  EXPECT_GE(body_ids.size(), listed);
}

// A failure that ends a mailbox's header or body read part-way (here a
// hook that throws between two rows of store-2010-large's tables, outside
// the body reader's per-row guard) marks nothing loaded and leaves none of
// the rows read so far in the record lists: listed again, the folder shows
// each item once, with one body row each.
TEST(FolderListing, a_listing_that_fails_part_way_in_either_table_marks_nothing_loaded) {
  const std::string path = ScratchFolder() + "/listing-fails-2010-large.edb";
  tw_store_samples::WriteLargeStore(StoreLayout::k2010, path, 10000);
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(path), u"2010");
  ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
  CMainDlgMembers& dialog = scan.Dialog();
  // Each case fails in a mailbox of its own: the first and the second.
  std::vector<const FolderNode*> folders;
  for (const FolderNode& node : g_FolderList) {
    if (node.display_name == u"Top of Information Store") continue;
    if (folders.empty() || node.folder_table_name != folders.back()->folder_table_name) folders.push_back(&node);
  }
  ASSERT_GE(folders.size(), 2u);
  for (const char* failing : {"MsgHeader", "Body"}) {
    SCOPED_TRACE(failing);
    const FolderNode* folder = folders[failing[0] == 'B'];
    CString headers = folder->folder_table_name, bodies = folder->folder_table_name;
    headers.Replace(u"Folders", u"MsgHeader");
    bodies.Replace(u"Folders", u"Body");
    const CString failing_table = CString::FromUtf8(failing) == u"Body" ? bodies : headers;
    bool thrown = false;
    SetTableRowHookForTests([&](const CString& table_name, int row_index) {
      if (!thrown && table_name == failing_table && row_index == 100) {
        thrown = true;
        throw std::runtime_error("a failure between two rows");
      }
    });
    LoadFolderItems(&dialog, folder->tree_item);
    SetTableRowHookForTests(nullptr);
    ASSERT_TRUE(thrown) << "the table has fewer than 101 rows";
    const auto loaded = [&] {
      for (const ValueNode& v : g_LoadedMailboxList)
        if (v.value == headers) return true;
      return false;
    };
    const auto of_bodies = [&](const auto& node) { return node.table_name == bodies; };
    const auto of_headers = [&](const MessageNode& node) { return node.source_table == headers; };
    EXPECT_FALSE(loaded()) << "a mailbox read part-way is not loaded";
    EXPECT_EQ(std::count_if(g_MessageList.begin(), g_MessageList.end(), of_headers), 0);
    EXPECT_EQ(std::count_if(g_EmbeddedItemList.begin(), g_EmbeddedItemList.end(), of_bodies), 0);
    EXPECT_EQ(std::count_if(g_AttachmentList.begin(), g_AttachmentList.end(), of_bodies), 0);
    EXPECT_TRUE(dialog.m_wndTree.IsWindowEnabled());
    EXPECT_TRUE(dialog.m_wndList.IsWindowEnabled());

    LoadFolderItems(&dialog, folder->tree_item);
    EXPECT_TRUE(loaded());
    std::set<std::u16string> keys, body_ids;
    size_t of_folder = 0, keys_twice = 0, body_rows_twice = 0;
    for (const MessageNode& m : g_MessageList) {
      if (!of_headers(m)) continue;
      keys_twice += !keys.insert(m.key.str()).second;
      of_folder += MessageBelongsToFolder(m, *folder, false);
    }
    for (const EmbeddedItemNode& node : g_EmbeddedItemList)
      if (of_bodies(node)) body_rows_twice += !body_ids.insert(node.message_id.str()).second;
    EXPECT_EQ(keys_twice, 0u);
    EXPECT_EQ(body_rows_twice, 0u);
    EXPECT_GT(keys.size(), 100u);
    EXPECT_GT(body_ids.size(), 100u);
    EXPECT_GT(of_folder, 0u);
    EXPECT_EQ(dialog.m_wndList.GetItemCount(), static_cast<int>(of_folder));
  }
}

// A listing whose header or body table read fails part-way ends as a
// listing does: the status line is cleared (it said "Please wait..." for
// good), and the failure shows no box of its own.
TEST(FolderListing, a_listing_that_fails_part_way_clears_the_status_line_and_shows_no_box) {
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile("store-2010-private")), u"2010");
  ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
  CMainDlgMembers& dialog = scan.Dialog();
  const CString reading_headers = u"Please wait... Loading Mailbox Header Informations";
  const CString reading_bodies = u"Please wait... Loading Mailbox Body Informations";
  struct Case {
    const char16_t* failing;  // the table prefix whose read fails
    std::vector<CString> status_lines;
  };
  const Case cases[] = {{u"MsgHeader-", {reading_headers, u""}},
                        {u"Body-", {reading_headers, reading_bodies, u""}}};
  // Each case in a mailbox of its own, whose tables no listing read yet.
  std::vector<HTREEITEM> inboxes;
  for (const FolderNode& node : g_FolderList)
    if (node.display_name == u"Inbox") inboxes.push_back(node.tree_item);
  ASSERT_GE(inboxes.size(), std::size(cases));
  const size_t boxes_before = scan.Services().Messages().size();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(CString(c.failing).ToUtf8());
    bool thrown = false;
    SetTableRowHookForTests([&](const CString& table_name, int row_index) {
      if (!thrown && table_name.Left(CString(c.failing).GetLength()) == c.failing && row_index == 1) {
        thrown = true;
        throw std::runtime_error("a failure between two rows");
      }
    });
    dialog.RecordStatusLines(true);
    LoadFolderItems(&dialog, inboxes[i]);
    SetTableRowHookForTests(nullptr);
    ASSERT_TRUE(thrown) << "the table has fewer than two rows";
    EXPECT_EQ(dialog.RecordedStatusLines(), c.status_lines);
    EXPECT_EQ(dialog.m_wndList.GetItemCount(), 0);
    EXPECT_TRUE(dialog.m_wndTree.IsWindowEnabled());
  }
  EXPECT_EQ(scan.Services().Messages().size(), boxes_before);
}

// The scan reads no message table of the 2010 layout, so damage there is
// first met when a folder is listed (a copy of store-2010-private whose
// first mailbox's header table lost its root page lists 0 rows). The
// listing says so in the scan's end box, once: not again for another
// folder of that mailbox, and not for a clean mailbox.
TEST(FolderListing, a_listing_that_meets_damage_the_scan_never_read_says_so_once) {
  const std::string path = ScratchFolder() + "/listing-meets-damage-2010.edb";
  const tw_edbw::Layout layout = tw_store_samples::WriteStoreSample("store-2010-private", path);
  const auto& store = tw_store_samples::StoreSample("store-2010-private");
  const std::string damaged_table = "MsgHeader-" + std::to_string(store.mailboxes[0].number);
  const tw_edbw::TableLayout* table = layout.Find(damaged_table);
  ASSERT_NE(table, nullptr);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(table->records.root_page + 1) * layout.page_size);
    const std::string zeros(layout.page_size, '\0');
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    ASSERT_TRUE(file.good());
  }
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(path), u"2010");
  ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
  ASSERT_EQ(scan.Services().Messages().size(), 1u);
  EXPECT_EQ(scan.Services().Messages()[0].text, CString(u"Analysis Completed successfully               "));
  CMainDlgMembers& dialog = scan.Dialog();
  const auto folder_of = [&](const tw_store_samples::Mailbox& mailbox, const char16_t* name) -> const FolderNode* {
    for (const FolderNode& node : g_FolderList)
      if (node.display_name == name && node.mailbox_name == CString(mailbox.ShownName())) return &node;
    return nullptr;
  };

  // The box comes once tree and list are enabled again, and in the same
  // call on the window thread that enabled them: the worker's separate
  // requests could reach the window in either order, and the box would then
  // stand over a greyed tree.
  struct WindowThread : IUiDispatcher {
    bool in_call = false;
    void Post(std::function<void()> update) override { Invoke(update); }
    void Invoke(const std::function<void()>& call) override {
      in_call = true;
      call();
      in_call = false;
    }
    bool IsUiThread() const override { return in_call; }
  } window_thread;
  struct EnableStateAtBox : ScriptedServices {
    CMainDlgMembers* dialog = nullptr;
    const WindowThread* window_thread = nullptr;
    std::vector<bool> enabled;
    std::vector<bool> on_window_thread;
    int MessageBox(const CString& text, const CString& caption, UINT style, void* owner) override {
      enabled.push_back(dialog->m_wndTree.IsWindowEnabled() && dialog->m_wndList.IsWindowEnabled());
      on_window_thread.push_back(window_thread->in_call);
      return ScriptedServices::MessageBox(text, caption, style, owner);
    }
  } boxes;
  boxes.dialog = &dialog;
  boxes.window_thread = &window_thread;
  SetServices(&boxes);
  SetUiDispatcher(&window_thread);
  const FolderNode* damaged_inbox = folder_of(store.mailboxes[0], u"Inbox");
  const FolderNode* damaged_sent = folder_of(store.mailboxes[0], u"Sent Items");
  const FolderNode* clean_inbox = folder_of(store.mailboxes[1], u"Inbox");
  ASSERT_TRUE(damaged_inbox && damaged_sent && clean_inbox);
  LoadFolderItems(&dialog, clean_inbox->tree_item);
  EXPECT_GT(dialog.m_wndList.GetItemCount(), 0);
  EXPECT_TRUE(boxes.Messages().empty()) << "a clean listing shows no box";
  LoadFolderItems(&dialog, damaged_inbox->tree_item);
  EXPECT_EQ(dialog.m_wndList.GetItemCount(), 0);
  LoadFolderItems(&dialog, damaged_sent->tree_item);
  LoadFolderItems(&dialog, damaged_inbox->tree_item);
  SetServices(&scan.Services());
  SetUiDispatcher(nullptr);
  const auto shown = boxes.Messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, CString(u"1 tables could not be read whole. Items stored in them may be missing."));
  EXPECT_EQ(shown[0].caption, CString(u"  Tarnwell Exchange Recovery :             "));
  EXPECT_EQ(shown[0].style, MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL);
  EXPECT_EQ(boxes.enabled, std::vector<bool>{true});
  EXPECT_EQ(boxes.on_window_thread, std::vector<bool>{true}) << "the box is asked apart from the enabling";

  // Opening the file again forgets what was counted: the listings of the
  // new scan tell of the damage again, once.
  scan.Run(CString::FromUtf8(path), u"2010");
  CMainDlgMembers& again = scan.Dialog();
  const size_t before = scan.Services().Messages().size();
  for (const FolderNode& node : std::vector<FolderNode>(g_FolderList.begin(), g_FolderList.end()))
    LoadFolderItems(&again, node.tree_item);
  const auto after = scan.Services().Messages();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back().text, CString(u"1 tables could not be read whole. Items stored in them may be missing."));
}

// The 2007 layout keeps each folder's items in a table of its own, read
// by every listing of that folder and by no scan: each listing tells of
// the damage in the table it read, once (a copy of store-2007-private whose
// per-folder tables all lost their root pages).
TEST(FolderListing, a_2007_listing_tells_of_damage_in_its_own_folder_table_once) {
  const std::string path = ScratchFolder() + "/listing-meets-damage-2007.edb";
  const tw_edbw::Layout layout = tw_store_samples::WriteStoreSample("store-2007-private", path);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string zeros(layout.page_size, '\0');
    for (const tw_edbw::TableLayout& table : layout.tables) {
      if (table.name.rfind("1-", 0) != 0) continue;
      file.seekp(static_cast<std::streamoff>(table.records.root_page + 1) * layout.page_size);
      file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    ASSERT_TRUE(file.good());
  }
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(path), u"2007");
  ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
  CMainDlgMembers& dialog = scan.Dialog();
  std::vector<HTREEITEM> folders;
  for (const FolderNode2007& node : g_FolderList2007)
    if (!FolderTables2007(node.folder_id).empty()) folders.push_back(node.tree_item);
  ASSERT_GE(folders.size(), 2u);
  const auto boxes = [&] { return scan.Services().Messages().size(); };
  const CString told = u"1 tables could not be read whole. Items stored in them may be missing.";
  for (HTREEITEM folder : {folders[0], folders[1]}) {
    const size_t before = boxes();
    LoadFolderItems(&dialog, folder);
    ASSERT_EQ(boxes(), before + 1);
    EXPECT_EQ(scan.Services().Messages().back().text, told);
  }
  const size_t before = boxes();
  LoadFolderItems(&dialog, folders[0]);
  EXPECT_EQ(boxes(), before) << "told again";
}

TEST(FolderListing, messages_of_a_folder_that_does_not_exist_are_never_listed) {
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile("store-2010-missing-folder")), u"2010");
  CMainDlgMembers& dialog = scan.Dialog();
  for (const FolderNode& node : std::vector<FolderNode>(g_FolderList.begin(), g_FolderList.end())) {
    LoadFolderItems(&dialog, node.tree_item);
    for (int row = 0; row < dialog.m_wndList.GetItemCount(); ++row)
      EXPECT_EQ(dialog.m_wndList.GetItemText(row, kItemColumnSubject).Find(u"Stray message"), -1);
  }
}

}  // namespace

namespace {

CString AttachmentKeyText(const tw_store_samples::Item& item) {
  CString keys;
  for (const auto& attachment : item.attachments) keys.AppendFormat(u"%016llx", static_cast<unsigned long long>(attachment.id));
  keys.Replace(u"ffffffff", u"");
  return keys;
}

void ExpectEvery2007FolderListsItsItems(const std::string& sample) {
  const auto& store = tw_store_samples::StoreSample(sample);
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile(sample)), u"2007");
  ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
  CMainDlgMembers& dialog = scan.Dialog();
  size_t rows_checked = 0;
  const std::vector<FolderNode2007> folders(g_FolderList2007.begin(), g_FolderList2007.end());
  for (const FolderNode2007& node : folders) {
    const tw_store_samples::Mailbox* mailbox = nullptr;
    for (const auto& m : store.mailboxes)
      if (CString(m.ShownName()) == node.mailbox_name || (store.is_public && node.mailbox_number == u"public_folder"))
        mailbox = &m;
    ASSERT_NE(mailbox, nullptr) << node.mailbox_name;
    const Folder* folder = FindShown(*mailbox, node.folder_name, store.layout);
    ASSERT_NE(folder, nullptr) << node.folder_name;
    LoadFolderItems(&dialog, node.tree_item);
    const std::vector<const tw_store_samples::Item*> expected = folder->ListedItems();
    CListCtrl& list = dialog.m_wndList;
    ASSERT_EQ(list.GetItemCount(), static_cast<int>(expected.size())) << node.folder_name;
    for (int row = 0; row < list.GetItemCount(); ++row) {
      const auto& item = *expected[static_cast<size_t>(row)];
      EXPECT_EQ(list.GetItemText(row, kItemColumnKey), KeyText(item, store.layout)) << node.folder_name << " row " << row;
      EXPECT_EQ(list.GetItemText(row, kItemColumnType), CString::FromUtf8(item.kind));
      CString number;
      number.Format(u"%d", item.record);
      EXPECT_EQ(list.GetItemText(row, kItemColumnNumber), number) << KeyText(item, store.layout);
      EXPECT_EQ(list.GetItemText(row, kItemColumnReference), item.record < 0 ? CString() : AttachmentKeyText(item));
      EXPECT_EQ(list.GetItemText(row, kItemColumnSubject), CString(item.FullSubject()));
      if (!item.sender.name.empty()) {
        EXPECT_FALSE(list.GetItemText(row, kItemColumnFrom).IsEmpty());
      }
      if (!item.to.empty() && item.record >= 0) {
        EXPECT_FALSE(list.GetItemText(row, kItemColumnTo).IsEmpty());
      }
      ++rows_checked;
    }
  }
  EXPECT_GE(rows_checked, 5u) << sample;
}

TEST(FolderListing, every_2007_folder_lists_exactly_its_items_from_its_own_table) {
  for (const char* sample : {"store-2007-private", "store-2007-public", "store-2007-missing-msg"})
    ExpectEvery2007FolderListsItsItems(sample);
}

// The folder click sets the bar's text to "Loading "; a listing that reads
// records (a 2007 folder table, a 2010/2013 mailbox's tables on its first
// folder) moves the position and leaves it at 0, so the bar then reads
// "Loading 0%"; a listing from the record lists leaves the bar alone.
TEST(FolderListing, the_progress_bar_reads_loading_and_ends_at_position_0) {
  for (const char* sample : {"store-2007-private", "store-2010-private", "store-2013-private"}) {
    SCOPED_TRACE(sample);
    const auto& store = tw_store_samples::StoreSample(sample);
    HeadlessScan scan;
    scan.Run(CString::FromUtf8(SampleFile(sample)), CString::FromUtf8(LayoutOf(store)));
    ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
    CMainDlgMembers& dialog = scan.Dialog();
    std::vector<HTREEITEM> folders;
    for (const FolderNode2007& node : g_FolderList2007) folders.push_back(node.tree_item);
    for (const FolderNode& node : g_FolderList) folders.push_back(node.tree_item);
    int read_listings = 0;
    for (HTREEITEM folder : folders) {
      dialog.m_wndTextProgress.SetWindowText(u"Loading ");
      dialog.m_wndTextProgress.SetPos(7);
      const auto loaded_before = g_LoadedMailboxList.GetCount();
      LoadFolderItems(&dialog, folder);
      EXPECT_EQ(dialog.m_wndTextProgress.GetWindowTextString(), CString(u"Loading "));
      const bool read_records = store.layout == StoreLayout::k2007 ? dialog.m_wndList.GetItemCount() > 0
                                                                   : g_LoadedMailboxList.GetCount() > loaded_before;
      if (!read_records) {
        if (store.layout != StoreLayout::k2007) {
          EXPECT_EQ(dialog.m_wndTextProgress.GetPos(), 7);
        }
        continue;
      }
      ++read_listings;
      EXPECT_EQ(dialog.m_wndTextProgress.GetDisplayText(), CString(u"Loading 0%"));
      if (store.layout == StoreLayout::k2007) {
        int lower = -1, upper = -1;
        dialog.m_wndTextProgress.GetRange(lower, upper);
        EXPECT_EQ(lower, 0);
        EXPECT_GE(upper, dialog.m_wndList.GetItemCount());
      }
    }
    EXPECT_GT(read_listings, 0);
  }
}

TEST(FolderListing, a_comma_marks_an_address_end_never_the_inside_of_a_name) {
  EXPECT_EQ(MarkAddressEnds(u"a@x.com b@y.net"), CString(u"a@x.com, b@y.net,"));
  EXPECT_EQ(MarkAddressEnds(u"<a@x.company>"), CString(u"[a@x.company]"));
  EXPECT_EQ(MarkAddressEnds(u"a@x.com,,b@x.org"), CString(u"a@x.com,b@x.org,"));
}

}  // namespace

namespace {

TEST(StoreDumpList, list_option_prints_each_folders_rows_with_tab_separated_columns) {
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile("store-2010-private")), u"2010");
  const std::string listing = scan.Dump(true);
  const auto& inbox = *tw_store_samples::FindFolder(tw_store_samples::StoreSample("store-2010-private").mailboxes[0], u"Inbox");
  const auto items = inbox.ListedItems();
  // The Inbox rows follow its folder line, one level deeper, last record first.
  const size_t at = listing.find("    folder Inbox kind=IPF.Note\n");
  ASSERT_NE(at, std::string::npos);
  const std::string first_row = "      row\t" + tw_store_dump::EscapeDumpText(KeyText(*items.back(), StoreLayout::k2010)) + "\t";
  EXPECT_EQ(listing.compare(at + 31, first_row.size(), first_row), 0) << listing.substr(at, 300);
  size_t rows = 0;
  for (size_t pos = listing.find("\n      row\t", at); pos != std::string::npos && pos < listing.find("\n    folder", at + 1);
       pos = listing.find("\n      row\t", pos + 1))
    ++rows;
  EXPECT_EQ(rows, items.size());
  // Every row line has the 11 columns (10 tabs after "row").
  const size_t line_end = listing.find('\n', at + 31);
  const std::string line = listing.substr(at + 31, line_end - at - 31);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 11);
  EXPECT_EQ(line.find('\r'), std::string::npos);
}

}  // namespace
