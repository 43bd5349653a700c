// The main window on its models: opening a database (tree root, work
// folder, "Recovery Started!" page, private temporary folder, the worker),
// Stop and Resume through the worker's pause gate (also on a worker that has
// ended), the exit question, Esc, and the pane layout after a resize.
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/EDBExportDlg.h"
#include "app/browsefile.h"
#include "app/app_globals.h"
#include "app_test_env.h"
#include "common/testdata.h"
#include "edbwriter/store_layouts.h"
#include "store/record_lists.h"
#include "store/store_test_support.h"
#include "util/spool_lock.h"
#include "res/resource.h"
#include "store/store_globals.h"
#include "util/status_page.h"
#include "util/util_globals.h"

namespace {

using tw_app_test::ReadAll;
using tw_app_test::U;

// A worker that counts while it runs, passing its pause gate each time.
struct CountingWorker {
  std::atomic<long> count{0};
  std::atomic<bool> finish{false};
  std::vector<CWinThread*> started;
  // Lets every started thread end (a paused one is let through first).
  void StopAll() {
    finish.store(true);
    for (CWinThread* t : started) {
      t->ResumeThread();
      t->Join();
    }
    started.clear();
  }
  CWinThread* Start() {
    finish.store(false);
    return started.emplace_back(AfxBeginThread([this]() -> UINT {
      while (!finish.load()) {
        PassPausePoint();
        count.fetch_add(1);
        Sleep(1);
      }
      return 0;
    }));
  }
  // True when the count does not move for a while (the worker waits at its gate).
  bool Held() {
    long before = count.load();
    for (int i = 0; i < 20; ++i) {
      Sleep(20);
      long now = count.load();
      if (now != before) {
        before = now;
        i = 0;
        if (count.load() > 1000000) return false;
      }
    }
    return true;
  }
  bool Moving() {
    const long before = count.load();
    for (int i = 0; i < 200; ++i) {
      Sleep(5);
      if (count.load() != before) return true;
    }
    return false;
  }
};

class MainDialogTest : public tw_app_test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    scratch = tw_test::ScratchDir();
    database = scratch / "Demo Mailbox Database.edb";
    std::ofstream(database) << "db";
    g_OpenConfirmed = 0;
  }
  // A dialog whose open dialog confirms `path` with layout 2010 (or is
  // cancelled), and whose scan is the counting worker.
  void Prepare(CEDBExportDlg& dialog, bool confirm) {
    dialog.m_runOpenDialog = [this, confirm] {
      g_OpenConfirmed = confirm ? 1 : 0;
      if (!confirm) return;
      g_EdbPath = U(database);
      g_EdbFileTitle = u"Demo Mailbox Database";
      g_ExchangeVersion = u"2010";
      g_TempFolder = U(scratch / "tmp" / "Tarnwell");
      std::filesystem::create_directories(scratch / "tmp");
    };
    dialog.m_startScan = [this] { return worker.Start(); };
  }
  void TearDown() override {
    worker.StopAll();
    // The work folders these tests made beside the test program (empty).
    std::error_code ec;
    for (const char* title : {"Demo Mailbox Database", "Second"})
      std::filesystem::remove((g_ExeFolder + CString::FromUtf8(title)).ToUtf8(), ec);
    ShellTest::TearDown();
  }
  static void Click(CButton& button) { button.Click(); }

  std::filesystem::path scratch;
  std::filesystem::path database;
  CountingWorker worker;
};

TEST_F(MainDialogTest, CancelledOpenAtStartLeavesEverythingEmpty) {
  CEDBExportDlg dialog;
  Prepare(dialog, false);
  ASSERT_TRUE(dialog.CreateHeadless());
  EXPECT_EQ(dialog.m_wndTree.GetCount(), 0u);
  EXPECT_EQ(dialog.m_wndList.GetItemCount(), 0);
  EXPECT_EQ(dialog.m_pWorkerThread, nullptr) << "no scan runs";
  EXPECT_EQ(dialog.m_wndStatusBar.GetText(3), CString(u"Tarnwell Exchange Recovery "));
  EXPECT_EQ(dialog.m_wndStatusBar.GetText(1), CString(u"Tarnwell"));
  EXPECT_EQ(g_MainDlg, static_cast<CMainDlgMembers*>(&dialog));
  EXPECT_EQ(g_StatusBarCreated, 1);
  EXPECT_TRUE(g_ExeFolder.Right(1) == u"/");
  EXPECT_EQ(g_ExeFolder + g_ExeFileName.Mid(1), CString::FromUtf8(std::filesystem::read_symlink("/proc/self/exe").string()));
  const int widths[] = {25, 0, 0, 0, 300, 300, 135, 50, 0, 0, 0};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(dialog.m_wndList.GetColumnWidth(i), widths[i]) << i;
}

TEST_F(MainDialogTest, BrowseOpensTheDatabaseAndStartsTheWorker) {
  CEDBExportDlg dialog;
  Prepare(dialog, true);
  ASSERT_TRUE(dialog.CreateHeadless());
  // Tree root = the database path, remembered as root and mailbox parent.
  ASSERT_NE(dialog.m_hRootItem, nullptr);
  EXPECT_EQ(dialog.m_hMailboxItem, dialog.m_hRootItem);
  EXPECT_EQ(dialog.m_wndTree.GetItemText(dialog.m_hRootItem), U(database));
  EXPECT_EQ(dialog.GetDlgItem(IDC_EDB_PATH)->GetWindowTextString(), U(database));
  // The work folder: the program's folder + the file title, created.
  EXPECT_EQ(g_WorkFolder, g_ExeFolder + u"Demo Mailbox Database");
  EXPECT_TRUE(std::filesystem::is_directory(g_WorkFolder.ToUtf8()));
  // The "Recovery Started!" page, UTF-16LE without a mark, shown.
  const std::string page = ReadAll(GetStatusPagePath().ToUtf8());
  EXPECT_EQ(page.size(), 200u);
  EXPECT_EQ(page.substr(0, 4), std::string("<\0d\0", 4));
  EXPECT_EQ(dialog.m_wndBrowser.GetLocationURL(), GetStatusPagePath());
  // The temporary folder exists and is private.
  struct stat st{};
  ASSERT_EQ(lstat(g_TempFolder.ToUtf8().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_NE(dialog.m_pWorkerThread, nullptr);
  EXPECT_TRUE(worker.Moving());
}

TEST_F(MainDialogTest, OpenExchangeEdbStartsAfreshWithoutTheStartedPage) {
  CEDBExportDlg dialog;
  Prepare(dialog, true);
  ASSERT_TRUE(dialog.CreateHeadless());
  worker.StopAll();  // the first database's scan has ended
  dialog.m_wndList.InsertItem(0, u"left over");
  const CString page_before = dialog.m_wndBrowser.GetLocationURL();
  // Another database, opened from the File menu.
  database = scratch / "Second.edb";
  std::ofstream(database) << "db2";
  dialog.m_runOpenDialog = [this] {
    g_OpenConfirmed = 1;
    g_EdbPath = U(database);
    g_EdbFileTitle = u"Second";
  };
  dialog.SendMessage(WM_COMMAND, MAKEWPARAM(ID_FILE_OPENEXCHANGEEDB, 0), 0);
  EXPECT_EQ(dialog.m_wndList.GetItemCount(), 0);
  EXPECT_EQ(dialog.m_wndTree.GetCount(), 1u);
  EXPECT_EQ(dialog.m_wndTree.GetItemText(dialog.m_hRootItem), U(database));
  EXPECT_EQ(dialog.m_wndBrowser.GetLocationURL(), page_before) << "no \"Recovery Started!\" page";
  // The work folder follows this database too.
  EXPECT_EQ(g_WorkFolder, g_ExeFolder + u"Second");
  EXPECT_TRUE(std::filesystem::is_directory(g_WorkFolder.ToUtf8()));
}

TEST_F(MainDialogTest, StopPausesTheWorkerAtItsGateAndResumeLetsItGoOn) {
  CEDBExportDlg dialog;
  Prepare(dialog, true);
  ASSERT_TRUE(dialog.CreateHeadless());
  ASSERT_TRUE(worker.Moving());

  services.QueueAnswer(IDNO);  // "No" changes nothing
  Click(dialog.m_btnStop);
  EXPECT_EQ(dialog.m_btnStop.GetWindowTextString(), CString(u"Stop"));
  EXPECT_TRUE(worker.Moving());

  const CString page_before = dialog.m_wndBrowser.GetLocationURL();
  Click(dialog.m_btnStop);  // the double answers Yes
  EXPECT_EQ(dialog.m_btnStop.GetWindowTextString(), CString(u"Resume"));
  EXPECT_TRUE(worker.Held()) << "the worker waits at its pause gate";
  const CString stopped_page = dialog.m_wndBrowser.GetLocationURL();
  EXPECT_NE(stopped_page, page_before);
  EXPECT_NE(ReadAll(stopped_page.ToUtf8()).find("Process stoped by user ..."), std::string::npos);

  Click(dialog.m_btnStop);
  EXPECT_EQ(dialog.m_btnStop.GetWindowTextString(), CString(u"Stop"));
  EXPECT_TRUE(worker.Moving());
  EXPECT_NE(ReadAll(dialog.m_wndBrowser.GetLocationURL().ToUtf8()).find("Process resume by user ..."),
            std::string::npos);

  const auto shown = services.Messages();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1].text, CString(u"Do you want to sure stop recovery process ?"));
  EXPECT_EQ(shown[1].caption, CString(u"  Tarnwell Exchange Recovery               "));
  EXPECT_EQ(shown[2].text, CString(u"Do you want to sure resume recovery process ?"));
  EXPECT_EQ(shown[2].caption, CString(u"  Tarnwell Exchange Recovery            "));
  EXPECT_EQ(shown[2].style, MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL);
}

TEST_F(MainDialogTest, StopWithoutARunningWorkerChangesNothing) {
  CEDBExportDlg dialog;
  Prepare(dialog, true);
  ASSERT_TRUE(dialog.CreateHeadless());
  worker.StopAll();  // the worker has ended
  const CString page = dialog.m_wndBrowser.GetLocationURL();
  const size_t shown = services.Messages().size();
  Click(dialog.m_btnStop);
  EXPECT_EQ(dialog.m_btnStop.GetWindowTextString(), CString(u"Stop"));
  EXPECT_EQ(dialog.m_wndBrowser.GetLocationURL(), page) << "no \"Process stoped by user\" page";
  EXPECT_EQ(services.Messages().size(), shown) << "nothing is asked";
  // With no worker ever started, the same.
  CEDBExportDlg idle;
  Prepare(idle, false);
  ASSERT_TRUE(idle.CreateHeadless());
  Click(idle.m_btnStop);
  EXPECT_EQ(idle.m_btnStop.GetWindowTextString(), CString(u"Stop"));
}

TEST_F(MainDialogTest, ExitAsksAndEndsTheProcessWithCodeZeroWhileAWorkerRuns) {
  CEDBExportDlg dialog;
  Prepare(dialog, true);
  ASSERT_TRUE(dialog.CreateHeadless());
  services.QueueAnswer(IDNO);
  dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);  // the Exit button and the close box
  EXPECT_EQ(services.EndCalls(), 0);
  EXPECT_EQ(dialog.GetResult(), -1);
  services.QueueAnswer(IDYES);
  dialog.SendMessage(WM_COMMAND, MAKEWPARAM(ID_FILE_EXIT, 0), 0);
  EXPECT_EQ(services.EndCalls(), 1);
  EXPECT_EQ(services.LastExitCode(), 0);
  const auto shown = services.Messages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, CString(u"Are you sure, you want to close..  "));
  EXPECT_EQ(shown[0].caption, CString(u"  Tarnwell Exchange Recovery               "));
  EXPECT_EQ(shown[1].text, CString(u"Are you sure, you want to close..                       "));
  EXPECT_EQ(shown[1].caption, CString(u"  Tarnwell Exchange Recovery              "));
  // Esc and Ctrl+Break never reach the dialog.
  MSG esc;
  esc.message = WM_KEYDOWN;
  esc.wParam = VK_ESCAPE;
  EXPECT_TRUE(dialog.PreTranslateMessage(&esc));
  esc.wParam = VK_CANCEL;
  EXPECT_TRUE(dialog.PreTranslateMessage(&esc));
}

// (A real resize is driven in the window test; headless the client size is
// the template's.)
TEST_F(MainDialogTest, PanesSitUnderTheButtonRowAboveTheStatusBar) {
  CEDBExportDlg dialog;
  Prepare(dialog, false);
  ASSERT_TRUE(dialog.CreateHeadless());
  {
    CRect client;
    dialog.GetClientRect(&client);
    const CRect tree = dialog.m_wndTree.GetModelRect();
    const CRect list = dialog.m_wndList.GetModelRect();
    const CRect browser = dialog.m_wndBrowser.GetModelRect();
    const CRect bar1 = dialog.m_wndSplitter1.GetModelRect();
    const CRect bar2 = dialog.m_wndSplitter2.GetModelRect();
    EXPECT_EQ(tree.top, 150);
    EXPECT_EQ(list.top, 150);
    EXPECT_EQ(tree.bottom, client.bottom - 25);
    EXPECT_EQ(browser.bottom, client.bottom - 25);
    EXPECT_EQ(tree.right, bar1.left);
    EXPECT_EQ(list.left, bar1.right);
    EXPECT_EQ(list.bottom, bar2.top);
    EXPECT_EQ(browser.top, bar2.bottom);
    EXPECT_EQ(list.right, client.right - 1);
    // The button row keeps clear of the panes.
    CRect exit_button = dialog.GetDlgItem(IDCANCEL)->GetModelRect();
    EXPECT_LE(exit_button.bottom, 150);
    EXPECT_LE(exit_button.right, client.right);
  }
}

// Each bar dragged far past both ends of the window: the drag range the
// dialog gives keeps every pane at least 80 px wide and the list and the
// preview at least 60 px high, under the button row and above the status bar.
TEST_F(MainDialogTest, ASplitterDraggedToEitherEndLeavesEveryPaneItsMinimum) {
  CEDBExportDlg dialog;
  Prepare(dialog, false);
  ASSERT_TRUE(dialog.CreateHeadless());
  CRect client;
  dialog.GetClientRect(&client);
  const auto drag = [&](CSplitterControl& bar, CPoint to) {
    CRect r = bar.GetModelRect();
    CPoint from = r.CenterPoint();
    dialog.ClientToScreen(&from);
    bar.ScreenToClient(&from);
    dialog.ClientToScreen(&to);
    bar.ScreenToClient(&to);
    bar.OnLButtonDown(0, from);
    bar.OnMouseMove(0, to);
    bar.OnLButtonUp(0, to);
  };
  const struct {
    const char* what;
    CSplitterControl CEDBExportDlg::*bar;
    CPoint to;
  } drags[] = {{"tree/list bar to the left edge", &CEDBExportDlg::m_wndSplitter1, CPoint(-500, 300)},
               {"tree/list bar to the right edge", &CEDBExportDlg::m_wndSplitter1, CPoint(5000, 300)},
               {"list/preview bar to the top", &CEDBExportDlg::m_wndSplitter2, CPoint(600, -500)},
               {"list/preview bar to the bottom", &CEDBExportDlg::m_wndSplitter2, CPoint(600, 5000)}};
  for (const auto& d : drags) {
    SCOPED_TRACE(d.what);
    drag(dialog.*(d.bar), d.to);
    const CRect tree = dialog.m_wndTree.GetModelRect();
    const CRect list = dialog.m_wndList.GetModelRect();
    const CRect browser = dialog.m_wndBrowser.GetModelRect();
    const CRect bar1 = dialog.m_wndSplitter1.GetModelRect();
    const CRect bar2 = dialog.m_wndSplitter2.GetModelRect();
    EXPECT_GE(tree.Width(), 80);
    EXPECT_GE(list.Width(), 80);
    EXPECT_GE(browser.Width(), 80);
    EXPECT_GE(list.Height(), 60);
    EXPECT_GE(browser.Height(), 60);
    EXPECT_EQ(tree.right, bar1.left);
    EXPECT_EQ(list.left, bar1.right);
    EXPECT_EQ(list.bottom, bar2.top);
    EXPECT_EQ(browser.top, bar2.bottom);
    EXPECT_LE(list.right, client.right);
    EXPECT_LE(browser.bottom, client.bottom - 25);
    const CRect exit_button = dialog.GetDlgItem(IDCANCEL)->GetModelRect();
    EXPECT_GT(bar2.top, exit_button.bottom) << "the list/preview bar stays below the button row";
  }
}

// The main window with its client area resized as the frame's would be
// (headless, the client size is otherwise the template's).
class ResizableMainDialog : public CEDBExportDlg {
 public:
  void ResizeClient(CSize client) {
    {
      std::lock_guard lock(m_lock);
      const CSize frame(m_rect.Width() - m_clientSize.cx, m_rect.Height() - m_clientSize.cy);
      m_rect.right = m_rect.left + client.cx + frame.cx;
      m_rect.bottom = m_rect.top + client.cy + frame.cy;
      m_clientSize = client;
    }
    OnSize(SIZE_RESTORED, client.cx, client.cy);
  }
};

// What goes wrong in the main window's layout at its current size: the path
// box narrower than 50 px or over its label or Browse, a pane below its
// minimum (80 px wide, list and preview 60 px high), a control out of the
// client area or over the status bar's 25 px, two controls over each other.
std::vector<std::string> LayoutFaults(CEDBExportDlg& dialog) {
  std::vector<std::string> faults;
  CRect client;
  dialog.GetClientRect(&client);
  const auto rect = [&](int id) { return dialog.GetDlgItem(id)->GetModelRect(); };
  const CRect path = rect(IDC_EDB_PATH), browse = rect(IDC_BROWSE);
  if (path.Width() < 50) faults.push_back("the path box is narrower than 50");
  if (path.right > browse.left) faults.push_back("the path box runs into Browse");
  const CRect tree = dialog.m_wndTree.GetModelRect(), list = dialog.m_wndList.GetModelRect();
  const CRect preview = dialog.m_wndBrowser.GetModelRect();
  for (const auto& [name, pane] : {std::pair<std::string, CRect>{"tree", tree}, {"list", list}, {"preview", preview}})
    if (pane.Width() < 80) faults.push_back("the " + name + " is narrower than 80");
  if (list.Height() < 60) faults.push_back("the list is lower than 60");
  if (preview.Height() < 60) faults.push_back("the preview is lower than 60");
  std::vector<std::pair<int, CRect>> shown;
  for (CWnd* child : dialog.GetChildren()) {
    const int id = child->GetDlgCtrlID();
    const CRect r = child->GetModelRect();
    if (!child->IsWindowVisible() || r.IsRectEmpty() || id == IDC_STATIC || id == IDC_BANNER_RIGHT ||
        id == IDC_TRANSPARENT_STATIC || child == &dialog.m_wndStatusBar || child->GetClassName() == u"ScrollBar")
      continue;  // the banners, the corner label, the status bar and its size grip sit where they are
    if (r.left < client.left || r.right > client.right || r.bottom > client.bottom - 25)
      faults.push_back("control " + std::to_string(id) + " (" + child->GetClassName().ToUtf8() + ") is outside the client area or over the status bar");
    for (const auto& [other_id, other] : shown) {
      CRect both;
      if (both.IntersectRect(r, other))
        faults.push_back("controls " + std::to_string(other_id) + " and " + std::to_string(id) + " overlap");
    }
    shown.emplace_back(id, r);
  }
  return faults;
}

// The window at its minimum size keeps every control whole; one pixel
// narrower or lower, something would break (the minimum holds nothing back).
TEST_F(MainDialogTest, TheWindowsMinimumSizeKeepsThePathBoxAndThePanesWhole) {
  ResizableMainDialog dialog;
  Prepare(dialog, false);
  ASSERT_TRUE(dialog.CreateHeadless());
  ASSERT_EQ(LayoutFaults(dialog), std::vector<std::string>{}) << "at the first size";
  const CSize minimum = dialog.GetMinClientSize();
  ASSERT_GT(minimum.cx, 0);
  ASSERT_GT(minimum.cy, 0);
  // Each bar first dragged to where it leaves least room, then the window shrunk.
  for (const bool bars_at_far_ends : {false, true}) {
    SCOPED_TRACE(bars_at_far_ends ? "the bars at their far ends" : "the bars where they were");
    dialog.ResizeClient(CSize(1024, 700));
    if (bars_at_far_ends) {
      for (CSplitterControl* bar : {&dialog.m_wndSplitter1, &dialog.m_wndSplitter2}) {
        CPoint from = bar->GetModelRect().CenterPoint(), to(5000, 5000);
        for (CPoint* p : {&from, &to}) {
          dialog.ClientToScreen(p);
          bar->ScreenToClient(p);
        }
        bar->OnLButtonDown(0, from);
        bar->OnMouseMove(0, to);
        bar->OnLButtonUp(0, to);
      }
    }
    dialog.ResizeClient(minimum);
    EXPECT_EQ(LayoutFaults(dialog), std::vector<std::string>{}) << "at the minimum size";
    dialog.ResizeClient(CSize(minimum.cx - 1, minimum.cy));
    EXPECT_NE(LayoutFaults(dialog), std::vector<std::string>{}) << "a pixel narrower than the minimum";
    dialog.ResizeClient(CSize(minimum.cx, minimum.cy - 1));
    EXPECT_NE(LayoutFaults(dialog), std::vector<std::string>{}) << "a pixel lower than the minimum";
  }
}

}  // namespace

namespace {

#if __has_include("store/folder_listing.h")
TEST_F(MainDialogTest, SelectingAFolderStartsTheListingOnItsOwnWorker) {
  CEDBExportDlg dialog;
  Prepare(dialog, true);
  ASSERT_TRUE(dialog.CreateHeadless());
  CWinThread* scan = dialog.m_pWorkerThread;
  const HTREEITEM folder = dialog.m_wndTree.InsertFolderItem(dialog.m_hRootItem, u"Inbox", u"IPF.Note");
  dialog.m_wndTree.SelectFromView(folder);  // the user's click: TVN_SELCHANGED
  ASSERT_NE(dialog.m_pWorkerThread, scan) << "Stop and Resume now act on the listing";
  EXPECT_EQ(dialog.m_wndTextProgress.GetWindowTextString(), CString(u"Loading "));
  dialog.m_pWorkerThread->Join();
  // The listing (of a folder no scan knows) ends with tree and list usable.
  EXPECT_TRUE(dialog.m_wndTree.IsWindowEnabled());
  EXPECT_TRUE(dialog.m_wndList.IsWindowEnabled());
}
#endif

}  // namespace

namespace {

// What keeps the main window busy, each in turn on a fresh window whose
// scan has ended (the first runs the scan itself): `begin` makes it busy,
// `end` lets it finish.
struct BusyCase {
  const char* what;
  std::function<void(CEDBExportDlg&, CountingWorker&)> begin;
  std::function<void(CEDBExportDlg&, CountingWorker&)> end;
};

}  // namespace

TEST_F(MainDialogTest, WhileWorkGoesOnOpeningAndExportingAreDisabledAndRefused) {
  std::unique_ptr<BusyWork> export_work;
  const BusyCase cases[] = {
      {"a worker runs (scan or listing)", [](CEDBExportDlg&, CountingWorker&) {},
       [](CEDBExportDlg&, CountingWorker& w) { w.StopAll(); }},
      {"the worker is paused by Stop",
       [](CEDBExportDlg& d, CountingWorker& w) {
         Click(d.m_btnStop);
         ASSERT_TRUE(w.Held());
       },
       [](CEDBExportDlg& d, CountingWorker& w) {
         Click(d.m_btnStop);  // Resume
         w.StopAll();
       }},
      {"the list header checks every row",
       [](CEDBExportDlg& d, CountingWorker& w) {
         w.StopAll();
         d.m_wndList.CheckHeader().m_onRunning(true);
       },
       [](CEDBExportDlg& d, CountingWorker&) { d.m_wndList.CheckHeader().m_onRunning(false); }},
      {"an export runs",
       [&export_work](CEDBExportDlg& d, CountingWorker& w) {
         w.StopAll();
         export_work = std::make_unique<BusyWork>(d.m_busy);
       },
       [&export_work](CEDBExportDlg&, CountingWorker&) { export_work.reset(); }},
  };
  for (const BusyCase& c : cases) {
    SCOPED_TRACE(c.what);
    CEDBExportDlg dialog;
    Prepare(dialog, true);
    ASSERT_TRUE(dialog.CreateHeadless());
    int opened = 0;
    dialog.m_runOpenDialog = [&opened] {
      ++opened;
      g_OpenConfirmed = 0;  // cancelled
    };
    dialog.m_busy.SetDatabaseReady(true);  // as a scan that ended well leaves it
    c.begin(dialog, worker);
    EXPECT_FALSE(dialog.m_btnBrowse.IsWindowEnabled());
    EXPECT_FALSE(dialog.m_btnSaveMailbox.IsWindowEnabled());
    for (UINT command : {ID_FILE_OPENEXCHANGEEDB, ID_FILE_SAVEMAILBOX, ID_EXPORT_TO_EML, ID_EXPORT_TO_PST_MSG_HTML})
      EXPECT_EQ(dialog.MenuCommandState(command), static_cast<UINT>(MF_GRAYED)) << command;
    EXPECT_TRUE(dialog.m_btnStop.IsWindowEnabled());
    EXPECT_TRUE(dialog.GetDlgItem(IDCANCEL)->IsWindowEnabled());
    // Reached anyway (a queued click, a shortcut): refused, nothing asked.
    const size_t shown = services.Messages().size();
    for (UINT command : {IDC_BROWSE, ID_FILE_OPENEXCHANGEEDB, IDC_SAVE_MAILBOX, ID_FILE_SAVEMAILBOX, ID_EXPORT_TO_EML,
                         ID_EXPORT_TO_PST_MSG_HTML})
      dialog.SendMessage(WM_COMMAND, MAKEWPARAM(command, 0), 0);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(services.Messages().size(), shown);

    c.end(dialog, worker);
    EXPECT_TRUE(dialog.m_btnBrowse.IsWindowEnabled());
    EXPECT_TRUE(dialog.m_btnSaveMailbox.IsWindowEnabled());
    for (UINT command : {ID_FILE_OPENEXCHANGEEDB, ID_FILE_SAVEMAILBOX, ID_EXPORT_TO_EML, ID_EXPORT_TO_PST_MSG_HTML})
      EXPECT_EQ(dialog.MenuCommandState(command), static_cast<UINT>(MF_ENABLED)) << command;
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(ID_FILE_OPENEXCHANGEEDB, 0), 0);
    EXPECT_EQ(opened, 1) << "idle again, the open dialog comes up";
  }
}

// A preview reads what a new scan frees, so opening a database and Save
// Mailbox wait for it; the list's export commands do not.
TEST_F(MainDialogTest, APreviewKeepsOpeningAndSaveMailboxWaitingButNotTheListExports) {
  CEDBExportDlg dialog;
  Prepare(dialog, true);
  ASSERT_TRUE(dialog.CreateHeadless());
  worker.StopAll();
  int opened = 0;
  dialog.m_runOpenDialog = [&opened] {
    ++opened;
    g_OpenConfirmed = 0;
  };
  dialog.m_busy.SetDatabaseReady(true);
  dialog.m_busy.TrackPreview(worker.Start());
  EXPECT_EQ(dialog.m_pWorkerThread, worker.started.back()) << "Stop and Resume act on the preview";
  EXPECT_FALSE(dialog.m_btnBrowse.IsWindowEnabled());
  EXPECT_FALSE(dialog.m_btnSaveMailbox.IsWindowEnabled());
  for (UINT command : {ID_FILE_OPENEXCHANGEEDB, ID_FILE_SAVEMAILBOX})
    EXPECT_EQ(dialog.MenuCommandState(command), static_cast<UINT>(MF_GRAYED)) << command;
  for (UINT command : {ID_EXPORT_TO_EML, ID_EXPORT_TO_PST_MSG_HTML})
    EXPECT_EQ(dialog.MenuCommandState(command), static_cast<UINT>(MF_ENABLED)) << command;
  const size_t shown = services.Messages().size();
  for (UINT command : {IDC_BROWSE, ID_FILE_OPENEXCHANGEEDB, IDC_SAVE_MAILBOX, ID_FILE_SAVEMAILBOX})
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(command, 0), 0);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(services.Messages().size(), shown) << "refused, nothing asked";
  // Taken: with no row checked each export answers with its own message.
  for (UINT command : {ID_EXPORT_TO_EML, ID_EXPORT_TO_PST_MSG_HTML}) {
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(command, 0), 0);
    ASSERT_GT(services.Messages().size(), shown) << command;
    EXPECT_EQ(services.Messages().back().text, CString(u"Please select items to export"));
  }
  worker.StopAll();
  EXPECT_TRUE(dialog.m_btnBrowse.IsWindowEnabled());
  EXPECT_TRUE(dialog.m_btnSaveMailbox.IsWindowEnabled());
}

TEST_F(MainDialogTest, SaveMailboxWaitsForAScanThatEndedWell) {
  CEDBExportDlg dialog;
  Prepare(dialog, true);
  ASSERT_TRUE(dialog.CreateHeadless());
  worker.StopAll();
  EXPECT_TRUE(dialog.m_btnBrowse.IsWindowEnabled());
  EXPECT_FALSE(dialog.m_btnSaveMailbox.IsWindowEnabled()) << "no scan has ended well";
  EXPECT_EQ(dialog.MenuCommandState(ID_FILE_SAVEMAILBOX), static_cast<UINT>(MF_GRAYED));
}

// A folder listing walks the record lists of a large store; it is paused
// part-way when a new database is opened. The open must stop it (resuming
// it to stop) and wait for it before the new scan frees the lists: under
// AddressSanitizer a listing that went on over the freed lists is a
// heap-use-after-free.
TEST_F(MainDialogTest, OpeningADatabaseStopsAPausedListingBeforeTheOldDatabaseGoes) {
  const std::string large = tw_store_test::ScratchFolder() + "/busy-large-2010.edb";
  tw_store_samples::WriteLargeStore(tw_store_samples::StoreLayout::k2010, large, 10000);
  const std::string small = tw_store_test::SampleFile("store-2010-private");
  auto confirm = [this](const std::string& path) {
    g_OpenConfirmed = 1;
    g_EdbPath = CString::FromUtf8(path);
    g_EdbFileTitle = u"Demo Mailbox Database";
    g_ExchangeVersion = u"2010";
    g_TempFolder = U(scratch / "tmp" / "Tarnwell");
    std::filesystem::create_directories(scratch / "tmp");
  };
  CEDBExportDlg dialog;
  dialog.m_runOpenDialog = [&] { confirm(large); };
  ASSERT_TRUE(dialog.CreateHeadless());  // the real scan
  dialog.m_pWorkerThread->Join();
  HTREEITEM folder = nullptr;
  for (const FolderNode& node : g_FolderList)
    if (node.tree_item && !folder) folder = node.tree_item;
  ASSERT_NE(folder, nullptr);

  CWinThread* listing = nullptr;
  // The open dialog is up while a folder is selected and its listing paused
  // (however the open is reached, it must not trust that nothing runs).
  dialog.m_runOpenDialog = [&] {
    dialog.m_wndTree.SelectFromView(folder);
    listing = dialog.m_pWorkerThread;
    Click(dialog.m_btnStop);  // the double answers Yes
    ASSERT_TRUE(listing->Gate().WaitUntilHeld(1, std::chrono::seconds(60))) << "paused part-way";
    confirm(small);
  };
  dialog.SendMessage(WM_COMMAND, MAKEWPARAM(ID_FILE_OPENEXCHANGEEDB, 0), 0);
  ASSERT_NE(listing, nullptr);
  EXPECT_TRUE(listing->IsFinished()) << "stopped and waited for";
  EXPECT_EQ(dialog.m_btnStop.GetWindowTextString(), CString(u"Stop"));
  CWinThread* scan = dialog.m_pWorkerThread;
  ASSERT_NE(scan, listing);
  listing->ResumeThread();  // a listing still paused would now walk freed lists
  scan->Join();
  listing->Join();
  EXPECT_EQ(dialog.m_wndTree.GetItemText(dialog.m_wndTree.GetRootItem()), CString::FromUtf8(small));
  EXPECT_TRUE(dialog.m_btnBrowse.IsWindowEnabled());
  EXPECT_TRUE(dialog.m_btnSaveMailbox.IsWindowEnabled());
  std::error_code ec;
  std::filesystem::remove(large, ec);
}

// A symlink where the temporary folder should be, with a name so long that
// no fresh private folder can be made beside it either.
TEST_F(MainDialogTest, ATemporaryFolderThatCannotBeMadePrivateRefusesTheScan) {
  const auto elsewhere = scratch / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  const auto link = scratch / std::string(250, 'T');
  std::filesystem::create_directory_symlink(elsewhere, link);
  CEDBExportDlg dialog;
  Prepare(dialog, true);
  auto confirm = dialog.m_runOpenDialog;
  dialog.m_runOpenDialog = [&] {
    confirm();
    g_TempFolder = U(link);
  };
  ASSERT_TRUE(dialog.CreateHeadless());
  EXPECT_EQ(dialog.m_pWorkerThread, nullptr) << "no scan";
  EXPECT_EQ(dialog.m_wndTree.GetCount(), 0u);
  const auto shown = services.Messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, u"The temporary folder " + U(link) +
                               u" cannot be made private to this user. Choose another temporary folder.");
  EXPECT_TRUE(dialog.m_btnBrowse.IsWindowEnabled()) << "another folder can be chosen";
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// A second open that is cancelled, or refused because its temporary folder
// cannot be made private, changes nothing the loaded database is read with,
// although the open dialog wrote each choice into the globals as the user
// made it (another file, the 2007 layout, a default temporary folder).
// Otherwise the loaded 2010 database would preview and export as 2007, and
// its previews would write into the refused folder.
TEST_F(MainDialogTest, ACancelledOrRefusedOpenLeavesTheLoadedDatabaseAsItWas) {
  const auto elsewhere = scratch / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  const auto link = scratch / std::string(250, 'T');
  std::filesystem::create_directory_symlink(elsewhere, link);
  const auto second = scratch / "Second.edb";
  std::ofstream(second) << "db";
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "cancelled");
    CEDBExportDlg dialog;
    Prepare(dialog, true);
    ASSERT_TRUE(dialog.CreateHeadless());
    worker.StopAll();
    CWinThread* scan = dialog.m_pWorkerThread;
    const CString temp = g_TempFolder;
    ASSERT_FALSE(temp.IsEmpty());
    dialog.m_runOpenDialog = [&] {
      browsefile open(&dialog);
      ASSERT_TRUE(open.CreateHeadless());
      services.QueueFile(U(second));
      static_cast<CButton*>(open.GetDlgItem(IDC_OPEN_BROWSE_EDB))->Click();
      static_cast<CButton*>(open.GetDlgItem(IDC_OPEN_EXCHANGE2007))->Click();
      ASSERT_EQ(g_ExchangeVersion, CString(u"2007"));
      if (refused) g_TempFolder = U(link);  // as a picked folder that cannot be made private
      static_cast<CButton*>(open.GetDlgItem(refused ? IDOK : IDCANCEL))->Click();
      ASSERT_EQ(g_OpenConfirmed, refused ? 1 : 0);
    };
    const size_t shown = services.Messages().size();
    Click(dialog.m_btnBrowse);
    EXPECT_EQ(services.Messages().size(), shown + (refused ? 1 : 0));
    EXPECT_EQ(dialog.m_pWorkerThread, scan) << "no scan";
    EXPECT_EQ(dialog.m_wndTree.GetItemText(dialog.m_wndTree.GetRootItem()), U(database));
    EXPECT_EQ(g_EdbPath, U(database));
    EXPECT_EQ(g_EdbFileTitle, CString(u"Demo Mailbox Database"));
    EXPECT_EQ(g_ExchangeVersion, CString(u"2010"));
    EXPECT_EQ(g_TempFolder, temp) << "previews go on writing into the loaded database's own folder";
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// The list's context-menu exports with no row checked (an empty list, or
// rows none of which is checked): the one refusal, and no export dialog.
TEST_F(MainDialogTest, ListExportsWithoutACheckedRowAreRefusedWithTheirMessage) {
  CEDBExportDlg dialog;
  Prepare(dialog, true);
  ASSERT_TRUE(dialog.CreateHeadless());
  worker.StopAll();
  dialog.m_busy.SetDatabaseReady(true);
  for (int rows : {0, 2}) {
    SCOPED_TRACE(rows);
    for (int row = 0; row < rows; ++row) dialog.m_wndList.InsertItem(row, u"1234567890abcdef");
    ASSERT_EQ(dialog.m_wndList.GetItemCount(), rows);
    for (UINT command : {ID_EXPORT_TO_EML, ID_EXPORT_TO_PST_MSG_HTML}) {
      const size_t before = services.Messages().size();
      dialog.SendMessage(WM_COMMAND, MAKEWPARAM(command, 0), 0);
      const auto shown = services.Messages();
      ASSERT_EQ(shown.size(), before + 1) << command;
      EXPECT_EQ(shown.back().text, CString(u"Please select items to export"));
      EXPECT_EQ(shown.back().caption, CString(u"Tarnwell Exchange Recovery Tool"));
      EXPECT_EQ(shown.back().style, static_cast<UINT>(MB_OK | MB_ICONQUESTION | MB_SYSTEMMODAL));
      EXPECT_FALSE(dialog.m_busy.IsBusy()) << "no export ran";
    }
  }
}
