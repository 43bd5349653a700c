// The two list export dialogs on their models, over a headless scan of the
// 2010 sample with its Inbox listed. The worker's updates are held in a
// queue that this thread, standing in for the user-interface thread,
// carries out: so a run is certainly under way while the test looks at the
// locked controls and changes the list, the mode and the filter.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "common/testdata.h"
#include "export/files/export_eml_dialog.h"
#include "export/files/export_msg_dialog.h"
#include "export/item_dates.h"
#include "platform/base/dispatcher.h"
#include "res/resource.h"
#include "res/resources.h"
#include "store/folder_listing.h"
#include "store/item_list_row.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/store-dump/store_dump.h"
#include "util/util_globals.h"

namespace {

namespace fs = std::filesystem;
using tw_store_dump::HeadlessScan;

// Holds every update until Drain carries it out on the calling thread.
class QueueDispatcher : public IUiDispatcher {
 public:
  void Post(std::function<void()> update) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(update));
  }
  void Invoke(const std::function<void()>& call) override { call(); }
  bool IsUiThread() const override { return false; }
  // Runs what is queued until `done` holds or 60 s have passed.
  bool DrainUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::deque<std::function<void()>> batch;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        batch.swap(queue_);
      }
      for (auto& update : batch) update();
      if (batch.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

HTREEITEM FindTreeItem(const CFolderTreeCtrl1& tree, HTREEITEM under, const CString& text) {
  for (HTREEITEM child = tree.GetChildItem(under); child; child = tree.GetNextSiblingItem(child)) {
    if (tree.GetItemText(child) == text) return child;
    if (HTREEITEM found = FindTreeItem(tree, child, text)) return found;
  }
  return nullptr;
}

class ExportDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    tw_res::InstallResources();
    scan_.Run(CString::FromUtf8(tw_store_test::SampleFile("store-2010-private")), u"2010");
    CMainDlgMembers& main = scan_.Dialog();
    HTREEITEM inbox = FindTreeItem(main.m_wndTree, main.m_hRootItem, u"Inbox");
    ASSERT_NE(inbox, nullptr);
    g_SelectedTreeItem = inbox;
    LoadFolderItems(&main, inbox);
    ASSERT_GE(main.m_wndList.GetItemCount(), 4);
    g_ExportDestination.Empty();
    SetUiDispatcher(&queue_);
  }
  void TearDown() override { SetUiDispatcher(nullptr); }

  CListCtrl& List() { return scan_.Dialog().m_wndList; }
  int FilesUnder(const fs::path& folder) {
    int n = 0;
    if (fs::exists(folder))
      for (const auto& entry : fs::recursive_directory_iterator(folder)) n += entry.is_regular_file();
    return n;
  }

  HeadlessScan scan_;
  QueueDispatcher queue_;
};

TEST_F(ExportDialog, start_without_a_destination_is_refused_with_a_message) {
  CExport2EML dialog;
  ASSERT_TRUE(dialog.CreateHeadless());
  dialog.SetMainDialog(&scan_.Dialog());
  List().SetCheck(0, TRUE);
  const size_t before = scan_.Services().Messages().size();
  dialog.OnStartExport();
  EXPECT_FALSE(dialog.IsRunning());
  const auto messages = scan_.Services().Messages();
  ASSERT_EQ(messages.size(), before + 1);
  EXPECT_NE(messages.back().text.Find(u"destination"), -1) << messages.back().text.ToUtf8();
  EXPECT_EQ(dialog.m_btnStart.GetWindowTextString(), CString(u"Start Export"));
  EXPECT_TRUE(dialog.m_btnStart.IsWindowEnabled());
  // A cancelled folder picker leaves it refused.
  scan_.Services().QueueFolder(CString());
  dialog.OnBrowse();
  dialog.OnStartExport();
  EXPECT_FALSE(dialog.IsRunning());
}

TEST_F(ExportDialog, a_run_takes_its_settings_once_and_locks_the_controls_that_change_them) {
  const fs::path out = tw_test::ScratchDir();
  CExport2MSG dialog;
  ASSERT_TRUE(dialog.CreateHeadless());
  dialog.SetMainDialog(&scan_.Dialog());
  EXPECT_EQ(dialog.Mode(), ListExportMode::kMsg) << "opens in MSG mode";
  EXPECT_EQ(dynamic_cast<CButton*>(dialog.GetDlgItem(1053))->GetCheck(), 1);
  EXPECT_FALSE(dialog.m_wndFromDate.IsWindowEnabled());

  scan_.Services().QueueFolder(CString::FromUtf8(out.string()));
  dialog.OnBrowse();
  EXPECT_EQ(dialog.GetDlgItem(1006)->GetWindowTextString(), CString::FromUtf8(out.string()));
  dynamic_cast<CButton*>(dialog.GetDlgItem(1065))->Click();  // "Export Attachment"
  dialog.m_btnMessageFilter.SetCheck(1);
  dialog.OnMessageFilter();
  EXPECT_TRUE(dialog.m_wndFromDate.IsWindowEnabled());
  EXPECT_TRUE(dialog.m_wndToDate.IsWindowEnabled());
  dialog.m_wndFromDate.SetTime(CTime(2012, 1, 2, 0, 0, 0));
  dialog.m_wndToDate.SetTime(CTime(2019, 6, 30, 0, 0, 0));
  List().SetCheck(0, TRUE);
  List().SetCheck(2, TRUE);
  const CString first_key = List().GetItemText(0, kItemColumnKey), second_key = List().GetItemText(2, kItemColumnKey);

  dialog.OnStartExport();
  ASSERT_TRUE(dialog.IsRunning());
  // While the run is under way: Start, Browse, the radios, the filter and
  // the pickers are locked; Exit reads "Abort".
  EXPECT_FALSE(dialog.m_btnStart.IsWindowEnabled());
  EXPECT_EQ(dialog.m_btnStart.GetWindowTextString(), CString(u"Under process"));
  EXPECT_EQ(dialog.m_btnExit.GetWindowTextString(), CString(u"Abort"));
  for (int id : {1037, 1025, 1052, 1053, 1054, 1065, 1066, 1067})
    EXPECT_FALSE(dialog.GetDlgItem(id)->IsWindowEnabled()) << "control " << id;
  // Changes made now reach no running export.
  List().SetCheck(0, FALSE);
  List().SetCheck(1, TRUE);
  dialog.OnModeHtml();
  dialog.m_btnMessageFilter.SetCheck(0);
  dialog.OnStartExport();  // a second Start while running does nothing

  ASSERT_TRUE(queue_.DrainUntil([&] { return !dialog.IsRunning(); }));
  const ListExportSettings& taken = dialog.LastSettings();
  EXPECT_EQ(taken.mode, ListExportMode::kAttachments);
  ASSERT_EQ(taken.rows.size(), 2u);
  EXPECT_EQ(taken.rows[0].key, first_key);
  EXPECT_EQ(taken.rows[1].key, second_key);
  EXPECT_EQ(taken.rows[1].list_index, 2);
  EXPECT_EQ(taken.list_row_count, List().GetItemCount());
  EXPECT_EQ(taken.chosen_folder, CString::FromUtf8(out.string()));
  EXPECT_EQ(taken.layout, CString(u"2010"));
  EXPECT_TRUE(taken.date_filter);
  // Whole days: the pickers' days at midnight, whatever their time of day.
  EXPECT_EQ(taken.from_day, static_cast<DATE>(DaysFromCivil(2012, 1, 2) - DaysFromCivil(1899, 12, 30)));
  EXPECT_EQ(taken.to_day, static_cast<DATE>(DaysFromCivil(2019, 6, 30) - DaysFromCivil(1899, 12, 30)));
  EXPECT_EQ(taken.selected_folder_name, CString(u"Inbox"));
  ASSERT_FALSE(taken.selected_folder_parents.empty());
  EXPECT_EQ(taken.selected_folder_parents.back(), CString(u"Top of Information Store"));

  // The idle state is back: everything enabled, the pickers as the box says.
  EXPECT_EQ(dialog.m_btnStart.GetWindowTextString(), CString(u"Start Export"));
  EXPECT_EQ(dialog.m_btnExit.GetWindowTextString(), CString(u"Exit"));
  for (int id : {1, 1037, 1025, 1052, 1053, 1054, 1065})
    EXPECT_TRUE(dialog.GetDlgItem(id)->IsWindowEnabled()) << "control " << id;
  EXPECT_FALSE(dialog.m_wndFromDate.IsWindowEnabled()) << "the box was unchecked during the run";
  // A row with attachments logs its line; a row without any has nothing to
  // write in the attachment mode and logs nothing.
  const bool any_attachments = List().GetItemText(0, kItemColumnAtt) == u"true" || List().GetItemText(2, kItemColumnAtt) == u"true";
  EXPECT_EQ(!dialog.m_wndLog.GetRuns().empty(), any_attachments);
  // The end message was shown once.
  int end_messages = 0;
  for (const auto& shown : scan_.Services().Messages())
    end_messages += shown.caption.Find(u"Tarnwell Exchange Recovery") == 0 && shown.text.Find(u"Save") >= 0;
  EXPECT_EQ(end_messages, 1);

  // Exit now closes (the worker has ended).
  dialog.OnExitOrAbort();
  EXPECT_EQ(dialog.GetResult(), IDCANCEL);
}

TEST_F(ExportDialog, both_dialogs_show_the_export_icon) {
  CExport2EML eml;
  CExport2MSG msg;
  EXPECT_NE(LoadIconResource(IDI_EXPORT_ITEMS), nullptr);
  EXPECT_EQ(eml.m_hIcon, LoadIconResource(IDI_EXPORT_ITEMS));
  EXPECT_EQ(msg.m_hIcon, LoadIconResource(IDI_EXPORT_ITEMS));
}

// The end message shows while the dialog still reads "Under process" and
// "Abort"; once it is closed the dialog is idle.
TEST_F(ExportDialog, the_end_message_shows_before_the_dialog_returns_to_idle) {
  struct WatchingServices : ScriptedServices {
    std::function<void()> on_message;
    int MessageBox(const CString& text, const CString& caption, UINT style, void* owner) override {
      if (on_message) on_message();
      return ScriptedServices::MessageBox(text, caption, style, owner);
    }
  } watching;
  const fs::path out = tw_test::ScratchDir();
  CExport2EML dialog;
  ASSERT_TRUE(dialog.CreateHeadless());
  dialog.SetMainDialog(&scan_.Dialog());
  g_ExportDestination = CString::FromUtf8(out.string());
  List().SetCheck(0, TRUE);
  std::vector<CString> start_captions, exit_captions;
  watching.on_message = [&] {
    start_captions.push_back(dialog.m_btnStart.GetWindowTextString());
    exit_captions.push_back(dialog.m_btnExit.GetWindowTextString());
  };
  SetServices(&watching);
  dialog.OnStartExport();
  ASSERT_TRUE(dialog.IsRunning());
  const bool ended = queue_.DrainUntil([&] { return !dialog.IsRunning(); });
  SetServices(&scan_.Services());
  ASSERT_TRUE(ended);
  ASSERT_EQ(watching.Messages().size(), 1u);
  EXPECT_EQ(start_captions, std::vector<CString>{CString(u"Under process")});
  EXPECT_EQ(exit_captions, std::vector<CString>{CString(u"Abort")});
  EXPECT_EQ(dialog.m_btnStart.GetWindowTextString(), CString(u"Start Export"));
  EXPECT_TRUE(dialog.m_btnStart.IsWindowEnabled());
  EXPECT_EQ(dialog.m_btnExit.GetWindowTextString(), CString(u"Exit"));
}

TEST_F(ExportDialog, abort_asks_logs_the_grey_line_and_keeps_the_dialog_open) {
  const fs::path out = tw_test::ScratchDir();
  CExport2EML dialog;
  ASSERT_TRUE(dialog.CreateHeadless());
  dialog.SetMainDialog(&scan_.Dialog());
  g_ExportDestination = CString::FromUtf8(out.string());
  for (int row = 0; row < List().GetItemCount(); ++row) List().SetCheck(row, TRUE);
  dialog.OnStartExport();
  ASSERT_TRUE(dialog.IsRunning());
  // No: nothing happens. Yes: the grey line at once, the dialog stays.
  scan_.Services().QueueAnswer(IDNO);
  dialog.OnExitOrAbort();
  EXPECT_TRUE(dialog.m_wndLog.GetRuns().empty());
  scan_.Services().QueueAnswer(IDYES);
  dialog.OnExitOrAbort();
  const auto runs = dialog.m_wndLog.GetRuns();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back().text, CString(u"Saving Process Aborted By User\r\n"));
  EXPECT_EQ(runs.back().colour, 0xC8C8C8u);
  EXPECT_EQ(dialog.GetResult(), -1) << "still open";
  ASSERT_TRUE(queue_.DrainUntil([&] { return !dialog.IsRunning(); }));
  dialog.OnExitOrAbort();
  EXPECT_EQ(dialog.GetResult(), IDCANCEL);
}

TEST_F(ExportDialog, the_date_filter_takes_both_days_whole) {
  // The sample's "Quarterly figures" mail is dated 2 January 2012, 13:04:05
  // (UTC); with both pickers on that day it passes, on the day after not.
  const fs::path out = tw_test::ScratchDir();
  int row = -1;
  for (int i = 0; i < List().GetItemCount(); ++i)
    if (List().GetItemText(i, kItemColumnSubject).Find(u"Quarterly figures") == 0) row = i;
  ASSERT_GE(row, 0);
  const std::optional<DATE> date = ParseItemDate(List().GetItemText(row, kItemColumnDate));
  ASSERT_TRUE(date.has_value());
  int y, m, d;
  CivilFromDays(static_cast<int64_t>(std::floor(*date)) + DaysFromCivil(1899, 12, 30), y, m, d);
  for (int shift : {0, 1}) {
    SCOPED_TRACE(shift);
    const fs::path dest = out / std::to_string(shift);
    fs::create_directories(dest);
    CExport2EML dialog;
    ASSERT_TRUE(dialog.CreateHeadless());
    dialog.SetMainDialog(&scan_.Dialog());
    g_ExportDestination = CString::FromUtf8(dest.string());
    List().SetCheck(row, TRUE);
    dialog.m_btnMessageFilter.SetCheck(1);
    dialog.m_wndFromDate.SetTime(CTime(y, m, d + shift, 23, 59, 0));
    dialog.m_wndToDate.SetTime(CTime(y, m, d + shift, 0, 0, 1));
    dialog.OnStartExport();
    ASSERT_TRUE(queue_.DrainUntil([&] { return !dialog.IsRunning(); }));
    EXPECT_EQ(FilesUnder(dest), shift == 0 ? 1 : 0);
    EXPECT_EQ(dialog.LastResult().saved, shift == 0 ? 1 : 0);
  }
}

}  // namespace
