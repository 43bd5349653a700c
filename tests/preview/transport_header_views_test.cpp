// One mail whose transport headers hold two "To: " lines (the first one
// folded), read through the three parts of the program that read those
// headers, each by its own rule (util/transport_header_fields.h): the item
// listing shows the last line, the 2010 mail preview the first line
// without its folded part, the export the first field with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edbwriter/store_layouts.h"
#include "edbwriter/store_samples.h"
#include "export/eml_mail_writer.h"
#include "preview/preview_dispatch.h"
#include "store/folder_listing.h"
#include "store/item_list_row.h"
#include "store/store_globals.h"
#include "store/table_list.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/store-dump/store_dump.h"
#include "util/util_globals.h"

namespace {

using tw_store_samples::Item;
using tw_store_samples::Store;
using tw_store_samples::StoreLayout;

const char16_t kTwoToLines[] =
    u"Received: from mx.example.com\r\n"
    u"From: Anna Sender <anna@example.com>\r\n"
    u"To: First Person <first@example.com>,\r\n"
    u"\tFolded Person <folded@example.com>\r\n"
    u"Subject: Two To lines\r\n"
    u"To: Last Person <last@example.com>\r\n"
    u"\r\n";

// The store sample of `layout` with its first Inbox mail carrying the
// headers above, written to a file; `mail` is that mail as stored.
std::string WriteStoreWithTwoToLines(StoreLayout layout, Item* mail) {
  const bool layout_2007 = layout == StoreLayout::k2007;
  Store store = tw_store_samples::BasicStore(layout_2007 ? "store-2007-private" : "store-2010-private", layout, false);
  auto* inbox = const_cast<tw_store_samples::Folder*>(tw_store_samples::FindFolder(store.mailboxes[0], u"Inbox"));
  EXPECT_NE(inbox, nullptr);
  Item* first_mail = nullptr;
  for (Item& item : inbox->items)
    if (!first_mail && item.kind == "mail" && !item.hidden) first_mail = &item;
  EXPECT_NE(first_mail, nullptr);
  if (!inbox || !first_mail) return {};
  first_mail->transport_headers = kTwoToLines;
  const tw_edbw::Database db = tw_store_samples::StoreDescriptionDatabase(store);
  *mail = *first_mail;  // with its record number, set by the database's making
  return tw_store_test::WriteFile(db, layout_2007 ? "two-to-lines-2007.edb" : "two-to-lines-2010.edb");
}

CString KeyText(const Item& item) {
  CString key;
  key.Format(u"%llx", static_cast<unsigned long long>(item.key));
  return key;
}

// Lists every folder until one holds the item; its row, or -1.
int ListItemRow(CMainDlgMembers& dialog, const Item& item) {
  CTreeCtrl& tree = dialog.m_wndTree;
  std::vector<HTREEITEM> stack{dialog.m_hRootItem};
  while (!stack.empty()) {
    const HTREEITEM node = stack.back();
    stack.pop_back();
    for (HTREEITEM child = tree.GetChildItem(node); child; child = tree.GetNextSiblingItem(child)) {
      stack.push_back(child);
      if (tree.GetParentItem(child) == dialog.m_hRootItem) continue;  // a mailbox
      LoadFolderItems(&dialog, child);
      CListCtrl& list = dialog.m_wndList;
      for (int row = 0; row < list.GetItemCount(); ++row)
        if (list.GetItemText(row, kItemColumnKey) == KeyText(item)) return row;
    }
  }
  return -1;
}

// The To field the EML export gathers for the item.
CString ExportedTo(int layout, edb_table_t* table, const Item& mail) {
  ExportItem item;
  item.layout = layout;
  item.writer_kind = u"mail";
  item.table = table;
  item.record_number = mail.record;
  return GatherMailEmlFields(item, CString(), ExportKind::kSaveMailbox).to;
}

const CString kExportedTo(u"First Person <first@example.com>, Folded Person <folded@example.com>");

// The store of `layout` with the mail, scanned; the mail's row listed.
class ScannedMail {
 public:
  explicit ScannedMail(StoreLayout layout) {
    const std::string path = WriteStoreWithTwoToLines(layout, &mail_);
    if (path.empty()) return;
    scan_.Run(CString::FromUtf8(path), layout == StoreLayout::k2007 ? u"2007" : u"2010");
    if (g_LastScanEnding == ScanEnding::kSuccess) row_ = ListItemRow(scan_.Dialog(), mail_);
  }
  // The mail's row in the list, -1 when the store could not be made,
  // scanned or listed.
  int row() const { return row_; }
  const Item& mail() const { return mail_; }
  CMainDlgMembers& dialog() { return scan_.Dialog(); }

 private:
  Item mail_;
  tw_store_dump::HeadlessScan scan_;
  int row_ = -1;
};

TEST(TransportHeaderViews, the_listing_shows_the_last_to_line_and_the_export_the_first_one_unfolded) {
  ScannedMail store(StoreLayout::k2007);
  ASSERT_GE(store.row(), 0);
  EXPECT_EQ(store.dialog().m_wndList.GetItemText(store.row(), kItemColumnTo), CString(u"Last Person [last@example.com]"));
  EXPECT_EQ(ExportedTo(2007, g_MsgTableHandle.get(), store.mail()), kExportedTo);
}

TEST(TransportHeaderViews, the_2010_preview_shows_the_first_to_line_and_the_export_the_first_one_unfolded) {
  ScannedMail store(StoreLayout::k2010);
  ASSERT_GE(store.row(), 0);
  store.dialog().m_wndList.SetSelectionMark(store.row());
  PreviewItemThreadProc(&store.dialog());
  EXPECT_EQ(g_ItemTo, CString(u"first@example.com, "));
  ASSERT_TRUE(g_CurrentTable);  // the mailbox's Body table, opened by the preview
  EXPECT_EQ(ExportedTo(2010, g_CurrentTable.get(), store.mail()), kExportedTo);
}

}  // namespace
