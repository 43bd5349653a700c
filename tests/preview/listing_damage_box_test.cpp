// The listing's damage box after a preview: a preview that meets damage in
// a table no listing reads again (a Body table's long values) leaves it to
// no box of a later listing, which tells only of the tables it read itself.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "edbwriter/store_layouts.h"
#include "edbwriter/store_samples.h"
#include "platform/base/services.h"
#include "preview/body_selection.h"
#include "preview/preview_dispatch.h"
#include "preview_test_support.h"
#include "store/body_spool.h"
#include "store/folder_listing.h"
#include "store/store_globals.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/store-dump/store_dump.h"
#include "util/util_globals.h"

namespace {

const FolderNode* InboxOf(const CString& mailbox_name) {
  for (const FolderNode& node : g_FolderList)
    if (node.display_name == u"Inbox" && node.mailbox_name == mailbox_name) return &node;
  return nullptr;
}

TEST(ListingDamageBox, damage_a_preview_met_is_not_told_by_the_listing_of_another_mailbox) {
  // store-2010-private with the long values of the first mailbox's Body
  // table zeroed: its long bodies cannot be read.
  const std::string path = tw_store_test::ScratchFolder() + "/body-long-values-zeroed.edb";
  const tw_edbw::Layout layout = tw_store_samples::WriteStoreSample("store-2010-private", path);
  const tw_edbw::TableLayout* body = layout.Find("Body-101");
  ASSERT_TRUE(body && body->long_values);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string zeros(layout.page_size, '\0');
    std::vector<uint32_t> pages = body->long_values->leaf_pages;
    pages.push_back(body->long_values->root_page);
    for (uint32_t page : pages) {
      file.seekp(static_cast<std::streamoff>(page + 1) * layout.page_size);
      file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    ASSERT_TRUE(file.good());
  }
  const auto& store = tw_store_samples::StoreSample("store-2010-private");
  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(path), u"2010");
  ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
  CMainDlgMembers& dialog = scan.Dialog();
  const auto boxes = [&] { return scan.Services().Messages().size(); };
  const size_t after_scan = boxes();
  const FolderNode* damaged_inbox = InboxOf(CString(store.mailboxes[0].ShownName()));
  const FolderNode* clean_inbox = InboxOf(CString(store.mailboxes[1].ShownName()));
  ASSERT_TRUE(damaged_inbox && clean_inbox);
  const HTREEITEM clean_tree_item = clean_inbox->tree_item;

  LoadFolderItems(&dialog, damaged_inbox->tree_item);
  ASSERT_EQ(boxes(), after_scan) << "the listing read the long values itself";
  std::string sentence_units;  // the 2010 builders' body file: UTF-16LE units
  for (char16_t unit : std::u16string(kUnreadableBodyText)) {
    sentence_units += static_cast<char>(unit & 0xFF);
    sentence_units += static_cast<char>(unit >> 8);
  }
  int unreadable_bodies = 0;
  for (int row = 0; row < dialog.m_wndList.GetItemCount(); ++row) {
    dialog.m_wndList.SetSelectionMark(row);
    PreviewItemThreadProc(&dialog);
    unreadable_bodies += tw_preview_test::ReadBytes(g_BodyFilePath.ToUtf8()) == sentence_units;
  }
  ASSERT_GT(unreadable_bodies, 0) << "no preview met the damage";

  LoadFolderItems(&dialog, clean_tree_item);
  EXPECT_GT(dialog.m_wndList.GetItemCount(), 0);
  ASSERT_EQ(boxes(), after_scan) << scan.Services().Messages().back().text.ToUtf8();
}

}  // namespace
