// The folder-table listing of the single-table layout: a folder id names
// its own per-folder tables only; an empty id names none (the tables that
// are not per-folder tables have an empty lookup key and must not be
// listed as if they were a folder's).
#include <gtest/gtest.h>

#include <map>

#include "edbwriter/store_layouts.h"
#include "edbwriter/store_samples.h"
#include "store/item_list_row.h"
#include "store/item_rows_2007.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/store-dump/store_dump.h"

namespace {

using tw_store_dump::HeadlessScan;

TEST(ItemRows2007, an_empty_folder_id_lists_no_table_while_a_folder_id_lists_its_own) {
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(tw_store_test::SampleFile("store-2007-private")), u"2007");
  ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
  CMainDlgMembers& dialog = scan.Dialog();
  size_t other_tables = 0;
  for (const TableListNode& node : g_TableList) other_tables += node.lookup_key.IsEmpty();
  ASSERT_GT(other_tables, 0u) << "the sample should have tables that are not per-folder tables";

  // A folder with items lists them: the call itself works on this store.
  CString folder_with_rows;
  for (const FolderNode2007& folder : g_FolderList2007) {
    dialog.m_wndList.DeleteAllItems();
    ListFolderTable2007(&dialog, g_ExportHandle, folder.folder_id, folder.folder_id.GetLength(), nullptr);
    if (dialog.m_wndList.GetItemCount() > 0) {
      folder_with_rows = folder.folder_id;
      break;
    }
  }
  ASSERT_FALSE(folder_with_rows.IsEmpty());

  dialog.m_wndList.DeleteAllItems();
  EXPECT_EQ(ListFolderTable2007(&dialog, g_ExportHandle, u"", 0, nullptr), 1);
  EXPECT_EQ(dialog.m_wndList.GetItemCount(), 0);
}


// The sender column comes from the "From: " line of the item's transport
// headers, stored as Unicode text: a name keeps its non-ASCII letters
// (once read as 7-bit bytes, "\u00cfrma \u00d1\u00fa\u00f1ez" listed as
// "rma ez"), and a quoted name with a comma keeps both its parts.
TEST(ItemRows2007, a_header_sender_keeps_non_ascii_letters_and_the_comma_name_whole) {
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(tw_store_test::SampleFile("store-2007-private")), u"2007");
  ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
  CMainDlgMembers& dialog = scan.Dialog();
  const struct {
    const char16_t* address;
    const char16_t* shown;
  } kCases[] = {
      {u"irma.nunez@partner.example.org", u"\u00cfrma \u00d1\u00fa\u00f1ez [irma.nunez@partner.example.org]"},
      {u"john.smith@tarnwell.example", u"Smith, John [john.smith@tarnwell.example]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(CString(c.address).ToUtf8());
    int seen = 0;
    for (const FolderNode2007& folder : g_FolderList2007) {
      dialog.m_wndList.DeleteAllItems();
      ListFolderTable2007(&dialog, g_ExportHandle, folder.folder_id, folder.folder_id.GetLength(), nullptr);
      for (int row = 0; row < dialog.m_wndList.GetItemCount(); ++row) {
        const CString sender = dialog.m_wndList.GetItemText(row, kItemColumnFrom);
        if (sender.Find(c.address) < 0 || dialog.m_wndList.GetItemText(row, kItemColumnNumber) == u"-1") continue;
        EXPECT_EQ(sender.ToUtf8(), CString(c.shown).ToUtf8());
        ++seen;
      }
    }
    EXPECT_GT(seen, 0) << "the sample should list an item from this sender with a \"Msg\" record";
  }
}

// The sender and recipient columns of a 2007 row come from the lines of
// the item's stored transport headers: the "From: " line wins over the
// folder table's own sender columns (changed here to another name and
// address in every row), and To, Cc and Bcc are the lines of those exact
// names ("Cc: " never read out of "Bcc: "), each as the row shows an
// address list: quotes removed, addresses in square brackets.
TEST(ItemRows2007, the_from_line_wins_over_the_sender_columns_and_cc_and_bcc_come_from_their_lines) {
  tw_edbw::Database db = tw_store_samples::StoreDatabase("store-2007-private");
  int changed = 0;
  for (tw_edbw::Table& table : db.tables) {
    if (table.name.rfind("1-", 0) != 0) continue;
    for (tw_edbw::Row& row : table.rows)
      for (tw_edbw::Cell& cell : row) {
        if (cell.column.name == "S42") cell.value = tw_edbw::Utf16(u"Column Sender"), ++changed;
        if (cell.column.name == "S4031") cell.value = tw_edbw::Utf16(u"column.sender@tarnwell.example");
      }
  }
  ASSERT_GE(changed, 5);
  const std::string edb = tw_store_test::WriteFile(db, "sender-columns-2007.edb");
  std::map<CString, const tw_store_samples::Item*> items;
  for (const auto& mailbox : tw_store_samples::StoreSample("store-2007-private").mailboxes)
    for (const tw_store_samples::Folder* folder : tw_store_samples::AllFolders(mailbox))
      for (const tw_store_samples::Item* item : folder->ListedItems()) {
        CString key;
        key.Format(u"%llx", static_cast<unsigned long long>(item->key));
        items[key] = item;
      }
  // The value of the sample's header line `name` as a row shows it.
  const auto shown = [](const std::u16string& headers, const std::u16string& name) {
    const size_t at = headers.find(u"\r\n" + name + u": ");
    if (at == std::u16string::npos) return CString();
    const size_t start = at + name.size() + 4;
    std::u16string text;
    for (char16_t c : headers.substr(start, headers.find(u"\r\n", start) - start))
      if (c != u'"') text += c == u'<' ? u'[' : c == u'>' ? u']' : c;
    return CString(text);
  };

  HeadlessScan scan;
  scan.Run(CString::FromUtf8(edb), u"2007");
  ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
  CMainDlgMembers& dialog = scan.Dialog();
  int with_headers = 0, with_cc = 0, with_bcc = 0;
  for (const FolderNode2007& folder : std::vector<FolderNode2007>(g_FolderList2007.begin(), g_FolderList2007.end())) {
    dialog.m_wndList.DeleteAllItems();
    ListFolderTable2007(&dialog, g_ExportHandle, folder.folder_id, folder.folder_id.GetLength(), nullptr);
    CListCtrl& list = dialog.m_wndList;
    for (int row = 0; row < list.GetItemCount(); ++row) {
      const auto found = items.find(list.GetItemText(row, kItemColumnKey));
      ASSERT_NE(found, items.end()) << list.GetItemText(row, kItemColumnKey).ToUtf8();
      const tw_store_samples::Item& item = *found->second;
      if (list.GetItemText(row, kItemColumnNumber) == u"-1") continue;  // no "Msg" record, no headers
      const std::string where = CString(item.FullSubject()).ToUtf8();
      const std::u16string& headers = item.transport_headers;
      ASSERT_FALSE(headers.empty()) << where;
      EXPECT_EQ(list.GetItemText(row, kItemColumnFrom), shown(headers, u"From")) << where;
      EXPECT_EQ(list.GetItemText(row, kItemColumnTo), shown(headers, u"To")) << where;
      EXPECT_EQ(list.GetItemText(row, kItemColumnCc), shown(headers, u"Cc")) << where;
      EXPECT_EQ(list.GetItemText(row, kItemColumnBcc), shown(headers, u"Bcc")) << where;
      ++with_headers;
      with_cc += !item.cc.empty();
      with_bcc += !item.bcc.empty();
    }
  }
  EXPECT_GE(with_headers, 5);
  EXPECT_GE(with_cc, 1);
  EXPECT_GE(with_bcc, 1);
}

}  // namespace
