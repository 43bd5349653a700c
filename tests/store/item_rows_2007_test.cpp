// The folder-table listing of the single-table layout: a folder id names
// its own per-folder tables only; an empty id names none (the tables that
// are not per-folder tables have an empty lookup key and must not be
// listed as if they were a folder's).
#include <gtest/gtest.h>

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
        const CString sender = dialog.m_wndList.GetItemText(row, 4);
        if (sender.Find(c.address) < 0 || dialog.m_wndList.GetItemText(row, 2) == u"-1") continue;
        EXPECT_EQ(sender.ToUtf8(), CString(c.shown).ToUtf8());
        ++seen;
      }
    }
    EXPECT_GT(seen, 0) << "the sample should list an item from this sender with a \"Msg\" record";
  }
}

}  // namespace
