// The "Export Items" dialog on its models, with a scripted export in place
// of the real one: the idle state, the date pickers following the filter
// box, Browse and its "Korvane" folder, Start refused without a destination,
// the settings taken once at Start (later changes never reach the worker),
// the controls disabled while it runs, the worker's updates applied only
// through the dispatcher on the user-interface thread, the log's colours,
// Abort (No changes nothing; Yes sets the flag the worker sees and logs at
// once; answered after the run has ended, nothing), the end message and the
// way back to idle, and a dialog destroyed while its worker runs (the worker
// is stopped and waited for; its late updates are dropped).
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "common/testdata.h"
#include "export/pst/export_items_dialog.h"
#include "platform/base/dispatcher.h"
#include "platform/base/services.h"
#include "res/resource.h"
#include "res/resources.h"
#include "store/store_globals.h"
#include "util/util_globals.h"

namespace {

namespace fs = std::filesystem;

// Holds posted updates until the test runs them, on the test's thread.
class QueueDispatcher : public IUiDispatcher {
 public:
  void Post(std::function<void()> update) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(update));
    posted_.notify_all();
  }
  void Invoke(const std::function<void()>& call) override { call(); }
  bool IsUiThread() const override { return std::this_thread::get_id() == ui_thread_; }
  // Runs what was posted so far; returns how many.
  int Drain() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      now.swap(queue_);
    }
    for (auto& update : now) update();
    return static_cast<int>(now.size());
  }
  // Waits until at least `count` updates are queued.
  bool WaitQueued(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return posted_.wait_for(lock, std::chrono::seconds(20), [&] { return queue_.size() >= count; });
  }

 private:
  std::thread::id ui_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

// An export that reports a few steps and then waits for the test (or an
// abort) before it ends.
struct ScriptedExport {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  std::optional<SaveMailboxSettings> seen;
  int runs = 0;
  bool saw_abort = false;
  bool reported = false;  // every update of the run is handed to the dialog

  CExport2All::Runner Runner() {
    return [this](const SaveMailboxSettings& settings, const SaveMailboxCallbacks& cb, const SaveMailboxAbortFlag& abort) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        seen = settings;
        ++runs;
      }
      cb.mailbox_label(u"Anna");
      cb.folder_label(u"Anna/Inbox");
      cb.log(u"first", SaveLogColour::kStep);
      cb.log(u"second", SaveLogColour::kStep);
      cb.log(u"Failed: item: no body", SaveLogColour::kFailure);
      cb.log(u"third", SaveLogColour::kStep);
      // The bar's changes of one row, gathered into one update of the window.
      cb.progress(ProgressBarStep::Range(100));
      cb.progress(ProgressBarStep::Shown(u"Saving Mailbox ", 49));
      cb.progress(ProgressBarStep::At(50));
      std::unique_lock<std::mutex> lock(mutex);
      reported = true;
      changed.notify_all();
      // The flag is polled, as the real export polls it.
      while (!release && abort.load() != 1) changed.wait_for(lock, std::chrono::milliseconds(5));
      saw_abort = abort.load() == 1;
      SaveMailboxOutcome outcome;
      outcome.ending = saw_abort ? SaveMailboxEnding::kAborted : SaveMailboxEnding::kSavedWithErrors;
      outcome.message = saw_abort ? u"Abort process has been successfully completed"
                                  : u"Save completed with errors: 3 items saved, 1 failed. See the log.";
      outcome.style = MB_OK | MB_SYSTEMMODAL | (saw_abort ? 0u : MB_ICONWARNING);
      lock.unlock();
      cb.end(outcome);
      return outcome;
    };
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
    changed.notify_all();
  }
  // Waits until the run has made every update it makes before its end. The
  // bar's steps are gathered into one posted update only once all three are
  // in: counting queued updates alone can see the first step's post and
  // drain it before the other two arrive.
  bool WaitReported() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [this] { return reported; });
  }
};

class ExportItemsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tw_res::InstallResources();
    SetServices(&services);
    SetUiDispatcher(&dispatcher);
    g_ExportAllDestination.Empty();
    g_ExchangeVersion = u"2010";
    g_StoreKind = u"private";
    scratch = tw_test::ScratchDir();
  }
  void TearDown() override {
    dispatcher.Drain();
    SetUiDispatcher(nullptr);
    SetServices(nullptr);
    g_ExportAllDestination.Empty();
  }
  static std::vector<SaveMailboxSelection> OneMailbox() {
    SaveMailboxSelection anna;
    anna.display_name = u"Anna";
    anna.number = u"1";
    anna.folders.push_back(SaveMailboxFolder{{u"Inbox"}, u"Folder", u"f1", u"Folders-1", CString(), nullptr, {}});
    return {anna};
  }
  static CButton& Button(CDialog& dialog, int id) { return *static_cast<CButton*>(dialog.GetDlgItem(id)); }
  // Makes `dialog` headless over `run`'s scripted export and presses Start
  // with a destination; true once the worker's first updates are queued.
  bool StartScripted(CExport2All& dialog, ScriptedExport& run) {
    dialog.m_runner = run.Runner();
    if (!dialog.CreateHeadless()) return false;
    g_ExportAllDestination = CString::FromUtf8((scratch / "Korvane").string());
    Button(dialog, IDC_EXPORT_START).Click();
    return run.WaitReported() && dispatcher.WaitQueued(4);
  }
  static bool Enabled(CDialog& dialog, int id) { return dialog.GetDlgItem(id)->IsWindowEnabled() != FALSE; }
  static CString Text(CDialog& dialog, int id) { return dialog.GetDlgItem(id)->GetWindowTextString(); }

  ScriptedServices services;
  QueueDispatcher dispatcher;
  fs::path scratch;
};

constexpr int kChoiceControls[] = {IDC_EXPORT_BROWSE, IDC_EXPORT_PST,   IDC_EXPORT_EML,        IDC_EXPORT_MSG,
                                   IDC_EXPORT_HTML,   IDC_EXPORT_SPLIT, IDC_EXPORT_SPLIT_SIZE, IDC_EXPORT_FILTER};

TEST_F(ExportItemsDialogTest, OpensIdleWithPstAndOneGigabyteAndAnEmptyDestination) {
  g_ExportAllDestination = u"/kept/from/before/Korvane";
  CExport2All dialog(OneMailbox());
  ASSERT_TRUE(dialog.CreateHeadless());
  EXPECT_EQ(dialog.GetWindowTextString(), CString(u"Export Items"));
  EXPECT_EQ(Text(dialog, IDC_EXPORT_START), CString(u"Start Export !"));
  EXPECT_EQ(Text(dialog, IDCANCEL), CString(u"Exit"));
  EXPECT_EQ(Text(dialog, IDC_EXPORT_DESTINATION), CString()) << "the edit starts empty";
  EXPECT_EQ(g_ExportAllDestination, CString(u"/kept/from/before/Korvane")) << "the kept destination stays";
  EXPECT_EQ(dialog.GetExportType(), CString(u"pst"));
  EXPECT_EQ(Button(dialog, IDC_EXPORT_PST).GetCheck(), 1);
  ASSERT_EQ(dialog.m_wndSplitSize.GetCount(), 5);
  CString size;
  dialog.m_wndSplitSize.GetLBText(dialog.m_wndSplitSize.GetCurSel(), size);
  EXPECT_EQ(size, CString(u"1GB"));
  EXPECT_FALSE(Enabled(dialog, IDC_EXPORT_FROM_DATE));
  EXPECT_FALSE(Enabled(dialog, IDC_EXPORT_TO_DATE));
  EXPECT_EQ(dialog.m_wndOutputTypeCaption.m_textColour, 0x800000u);
  EXPECT_EQ(dialog.m_wndOutputTypeCaption.m_bold, 1);
  // The radios set the type; the filter box drives the pickers.
  const std::pair<int, const char16_t*> radios[] = {
      {IDC_EXPORT_EML, u"eml"}, {IDC_EXPORT_MSG, u"msg"}, {IDC_EXPORT_HTML, u"html"}, {IDC_EXPORT_PST, u"pst"}};
  for (const auto& [id, type] : radios) {
    Button(dialog, id).SetCheck(1);
    Button(dialog, id).Click();
    EXPECT_EQ(dialog.GetExportType(), CString(type));
  }
  dialog.m_wndMessageFilter.SetCheck(1);
  dialog.m_wndMessageFilter.Click();
  EXPECT_TRUE(Enabled(dialog, IDC_EXPORT_FROM_DATE));
  EXPECT_TRUE(Enabled(dialog, IDC_EXPORT_TO_DATE));
  dialog.m_wndMessageFilter.SetCheck(0);
  dialog.m_wndMessageFilter.Click();
  EXPECT_FALSE(Enabled(dialog, IDC_EXPORT_FROM_DATE));
  EXPECT_FALSE(Enabled(dialog, IDC_EXPORT_TO_DATE));
}

TEST_F(ExportItemsDialogTest, BrowseMakesKorvaneBelowThePickedFolder) {
  CExport2All dialog(OneMailbox());
  ASSERT_TRUE(dialog.CreateHeadless());
  services.QueueFolder(CString());  // cancelled
  Button(dialog, IDC_EXPORT_BROWSE).Click();
  EXPECT_TRUE(g_ExportAllDestination.IsEmpty());
  for (int round = 0; round < 2; ++round) {  // the same folder twice reuses the directory
    services.QueueFolder(CString::FromUtf8(scratch.string()));
    Button(dialog, IDC_EXPORT_BROWSE).Click();
    const CString expected = CString::FromUtf8((scratch / "Korvane").string());
    EXPECT_EQ(g_ExportAllDestination, expected);
    EXPECT_EQ(Text(dialog, IDC_EXPORT_DESTINATION), expected);
    EXPECT_TRUE(fs::is_directory(scratch / "Korvane"));
  }
}

TEST_F(ExportItemsDialogTest, StartWithoutDestinationShowsTheMessageAndStaysIdle) {
  ScriptedExport run;
  CExport2All dialog(OneMailbox());
  dialog.m_runner = run.Runner();
  ASSERT_TRUE(dialog.CreateHeadless());
  Button(dialog, IDC_EXPORT_START).Click();
  const auto shown = services.Messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, CString(u"Please select destination path?"));
  EXPECT_EQ(shown[0].caption, CString(u"Tarnwell Exchange Recovery Software"));
  EXPECT_EQ(shown[0].style, static_cast<UINT>(MB_OK | MB_SYSTEMMODAL));
  EXPECT_EQ(Text(dialog, IDC_EXPORT_START), CString(u"Start Export !"));
  EXPECT_TRUE(Enabled(dialog, IDC_EXPORT_START));
  EXPECT_EQ(Text(dialog, IDCANCEL), CString(u"Exit"));
  EXPECT_FALSE(dialog.IsRunning());
  EXPECT_EQ(run.runs, 0);
}

TEST_F(ExportItemsDialogTest, StartTakesTheSettingsOnceAndTheWorkerReportsThroughTheDispatcher) {
  ScriptedExport run;
  CExport2All dialog(OneMailbox());
  dialog.m_runner = run.Runner();
  ASSERT_TRUE(dialog.CreateHeadless());
  g_ExportAllDestination = CString::FromUtf8((scratch / "out" ).string());
  Button(dialog, IDC_EXPORT_MSG).SetCheck(1);
  Button(dialog, IDC_EXPORT_MSG).Click();
  dialog.m_wndSplit.SetCheck(1);
  dialog.m_wndSplitSize.Choose(2);  // "3GB"
  dialog.m_wndMessageFilter.SetCheck(1);
  dialog.m_wndMessageFilter.Click();
  dialog.m_wndFromDate.SetTime(CTime(2024, 1, 5, 13, 30, 0));
  dialog.m_wndToDate.SetTime(CTime(2024, 2, 1, 0, 0, 0));

  Button(dialog, IDC_EXPORT_START).Click();
  ASSERT_TRUE(dialog.IsRunning());
  EXPECT_TRUE(fs::is_directory(scratch / "out")) << "Start makes the destination";
  // While the worker runs: Start busy, Exit is Abort, every choice disabled.
  EXPECT_EQ(Text(dialog, IDC_EXPORT_START), CString(u"Under process"));
  EXPECT_FALSE(Enabled(dialog, IDC_EXPORT_START));
  EXPECT_EQ(Text(dialog, IDCANCEL), CString(u"Abort"));
  for (int id : kChoiceControls) EXPECT_FALSE(Enabled(dialog, id)) << id;
  EXPECT_FALSE(Enabled(dialog, IDC_EXPORT_FROM_DATE));
  EXPECT_FALSE(Enabled(dialog, IDC_EXPORT_TO_DATE));
  // A second Start (Enter) does nothing.
  dialog.OnStartExport();

  // 4 updates: two labels, the four log lines gathered into one, the bar
  // (its three changes gathered into one).
  ASSERT_TRUE(run.WaitReported());
  ASSERT_TRUE(dispatcher.WaitQueued(4));
  EXPECT_TRUE(dialog.m_wndLog.GetRuns().empty()) << "nothing reaches the log before the dispatcher runs it";
  EXPECT_EQ(Text(dialog, IDC_EXPORT_MAILBOX_NAME), CString(u"?????"));

  // What the user might change now never reaches the running export.
  g_ExportAllDestination = u"/elsewhere/Korvane";
  dialog.m_wndSplitSize.Choose(4);
  dialog.m_wndSplit.SetCheck(0);
  dialog.m_wndFromDate.SetTime(CTime(2020, 1, 1, 0, 0, 0));
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    ASSERT_TRUE(run.seen.has_value());
    const SaveMailboxSettings& s = *run.seen;
    EXPECT_EQ(s.destination, CString::FromUtf8((scratch / "out").string()));
    EXPECT_EQ(s.type, ItemOutputMode::kMsg);
    ASSERT_TRUE(s.split_bytes.has_value());
    EXPECT_EQ(*s.split_bytes, 3ull << 30);
    ASSERT_TRUE(s.from_day.has_value() && s.to_day.has_value());
    EXPECT_EQ(*s.from_day, 45296.0) << "2024-01-05, the whole day";
    EXPECT_EQ(*s.to_day, 45323.0) << "2024-02-01";
    EXPECT_EQ(s.layout, CString(u"2010"));
    EXPECT_EQ(s.store_kind, CString(u"private"));
    ASSERT_EQ(s.mailboxes.size(), 1u);
    EXPECT_EQ(s.mailboxes[0].display_name, CString(u"Anna"));
  }

  EXPECT_EQ(dispatcher.Drain(), 4);
  EXPECT_EQ(Text(dialog, IDC_EXPORT_MAILBOX_NAME), CString(u"Anna"));
  EXPECT_EQ(Text(dialog, IDC_EXPORT_FOLDER_PATH), CString(u"Anna/Inbox"));
  EXPECT_EQ(dialog.m_wndExportProgress.GetPos(), 50);
  int lower = -1, upper = -1;
  dialog.m_wndExportProgress.GetRange(lower, upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 100);
  EXPECT_EQ(dialog.m_wndExportProgress.GetWindowTextString(), CString(u"Saving Mailbox "));
  const auto runs = dialog.m_wndLog.GetRuns();
  ASSERT_EQ(runs.size(), 4u);
  const std::pair<const char16_t*, COLORREF> expected[] = {{u"first\r\n", kExportLogGreen},
                                                           {u"second\r\n", kExportLogGrey},
                                                           {u"Failed: item: no body\r\n", kExportLogRed},
                                                           {u"third\r\n", kExportLogGrey}};
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].text, CString(expected[i].first)) << i;
    EXPECT_EQ(runs[i].colour, expected[i].second) << i;
  }
  EXPECT_TRUE(dialog.IsRunning()) << "still running until the end arrives";

  run.Release();
  ASSERT_TRUE(dispatcher.WaitQueued(1));
  dispatcher.Drain();
  EXPECT_FALSE(dialog.IsRunning());
  const auto shown = services.Messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, CString(u"Save completed with errors: 3 items saved, 1 failed. See the log."));
  EXPECT_EQ(shown[0].caption, CString(u"Tarnwell Exchange Recovery Software"));
  EXPECT_EQ(shown[0].style, static_cast<UINT>(MB_OK | MB_SYSTEMMODAL | MB_ICONWARNING));
  EXPECT_EQ(Text(dialog, IDC_EXPORT_START), CString(u"Start Export !"));
  EXPECT_TRUE(Enabled(dialog, IDC_EXPORT_START));
  EXPECT_EQ(Text(dialog, IDCANCEL), CString(u"Exit"));
  for (int id : kChoiceControls) EXPECT_TRUE(Enabled(dialog, id)) << id;
  EXPECT_TRUE(Enabled(dialog, IDC_EXPORT_FROM_DATE)) << "the filter is still on";
  EXPECT_EQ(dialog.m_wndExportProgress.GetPos(), 0);

  // Exit now closes, after the worker's thread has ended.
  Button(dialog, IDCANCEL).Click();
  EXPECT_EQ(dialog.GetResult(), IDCANCEL);
}

TEST_F(ExportItemsDialogTest, AbortAsksAndTheWorkerSeesTheFlag) {
  ScriptedExport run;
  CExport2All dialog(OneMailbox());
  ASSERT_TRUE(StartScripted(dialog, run));
  dispatcher.Drain();

  services.QueueAnswer(IDNO);
  Button(dialog, IDCANCEL).Click();  // Abort, answered No
  EXPECT_EQ(dialog.m_wndLog.GetRuns().size(), 4u);
  EXPECT_TRUE(dialog.IsRunning());
  EXPECT_EQ(dialog.GetResult(), -1) << "the dialog never closes while the worker runs";

  services.QueueAnswer(IDYES);
  Button(dialog, IDCANCEL).Click();  // Abort, answered Yes
  const auto runs = dialog.m_wndLog.GetRuns();
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs.back().text, CString(u"Saving Process Aborted By User\r\n")) << "logged at once";
  EXPECT_EQ(runs.back().colour, kExportLogGrey);
  const auto asked = services.Messages();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].text, CString(u"Do you want to stop process ?       "));
  EXPECT_EQ(asked[0].style, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL));

  ASSERT_TRUE(dispatcher.WaitQueued(1));
  dispatcher.Drain();
  EXPECT_TRUE(run.saw_abort);
  EXPECT_FALSE(dialog.IsRunning());
  EXPECT_EQ(services.Messages().back().text, CString(u"Abort process has been successfully completed"));
  EXPECT_EQ(Text(dialog, IDCANCEL), CString(u"Exit"));

  // A second Start runs again with the flag cleared.
  run.release = true;
  Button(dialog, IDC_EXPORT_START).Click();
  dialog.WaitForWorker();
  dispatcher.Drain();
  EXPECT_EQ(run.runs, 2);
  EXPECT_FALSE(run.saw_abort);
}

// The Abort question stays open while the export goes on. When the run ends
// before the answer (its end reaches the dialog meanwhile, as posted updates
// do under an open question), a Yes changes nothing: no abort line under the
// end message, no abort counted, the dialog idle.
TEST_F(ExportItemsDialogTest, AbortAnsweredAfterTheRunHasEndedChangesNothing) {
  struct RunEndsWhileAsked : ScriptedServices {
    std::function<void()> while_asked;
    int MessageBox(const CString& text, const CString& caption, UINT style, void* owner) override {
      const int answer = ScriptedServices::MessageBox(text, caption, style, owner);
      if (text == CString(u"Do you want to stop process ?       ") && while_asked) std::exchange(while_asked, nullptr)();
      return answer;
    }
  } asking;
  SetServices(&asking);
  ScriptedExport run;
  CExport2All dialog(OneMailbox());
  ASSERT_TRUE(StartScripted(dialog, run));
  dispatcher.Drain();
  asking.while_asked = [&] {
    run.Release();
    dialog.WaitForWorker();  // the run has ended; its end is posted
    dispatcher.Drain();
  };
  asking.QueueAnswer(IDYES);
  Button(dialog, IDCANCEL).Click();  // Abort, answered Yes once the run has ended

  EXPECT_FALSE(run.saw_abort);
  EXPECT_FALSE(dialog.IsRunning());
  const auto runs = dialog.m_wndLog.GetRuns();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs.back().text, CString(u"third\r\n")) << "no abort line under the end";
  EXPECT_EQ(dialog.ItemsStartedAtAbort(), -1);
  const auto shown = asking.Messages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].text, CString(u"Save completed with errors: 3 items saved, 1 failed. See the log."));
  EXPECT_EQ(Text(dialog, IDCANCEL), CString(u"Exit"));
  EXPECT_EQ(Text(dialog, IDC_EXPORT_START), CString(u"Start Export !"));
  EXPECT_EQ(dispatcher.Drain(), 0);
  SetServices(&services);
  Button(dialog, IDCANCEL).Click();  // Exit
  EXPECT_EQ(dialog.GetResult(), IDCANCEL);
}

// The worker's lines wait for one posted update, however many it writes; an
// Abort answered before that update runs shows them first, then its own line.
TEST_F(ExportItemsDialogTest, LinesWaitingAtTheAbortAnswerStandAboveTheAbortLine) {
  ScriptedExport run;
  CExport2All dialog(OneMailbox());
  ASSERT_TRUE(StartScripted(dialog, run));
  EXPECT_TRUE(dialog.m_wndLog.GetRuns().empty());

  services.QueueAnswer(IDYES);
  Button(dialog, IDCANCEL).Click();  // Abort, answered Yes before any update ran
  const auto runs = dialog.m_wndLog.GetRuns();
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[0].text, CString(u"first\r\n"));
  EXPECT_EQ(runs[3].text, CString(u"third\r\n"));
  EXPECT_EQ(runs[4].text, CString(u"Saving Process Aborted By User\r\n"));
  dispatcher.Drain();  // the posted update finds nothing left to show
  EXPECT_EQ(dialog.m_wndLog.GetRuns().size(), 5u);
  ASSERT_TRUE(dispatcher.WaitQueued(1));
  dispatcher.Drain();
  EXPECT_FALSE(dialog.IsRunning());
}

TEST_F(ExportItemsDialogTest, DestroyedWhileRunningStopsTheWorkerAndDropsItsLateUpdates) {
  ScriptedExport run;
  {
    CExport2All dialog(OneMailbox());
    ASSERT_TRUE(StartScripted(dialog, run));
  }  // the destructor sets the flag and waits for the worker
  EXPECT_TRUE(run.saw_abort);
  EXPECT_GE(dispatcher.Drain(), 5) << "the updates, the end among them, are dropped without harm";
  EXPECT_TRUE(services.Messages().empty());
}

}  // namespace
