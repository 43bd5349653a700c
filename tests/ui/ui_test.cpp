// The controls as windows: a dialog from the main window's template with
// every control filled, clicked through events, photographed; and a worker
// that hammers the controls while the user-interface thread runs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fstream>
#include <thread>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/treectrl.h>
#include <wx/webview.h>

#include "common/testdata.h"
#include "controls/CheckListCtrl.h"
#include "controls/Explorer1.h"
#include "controls/FolderTreeCtrl1.h"
#include "controls/LayoutAnchors.h"
#include "platform/ui/afxwin.h"
#include "controls/SplitterControl.h"
#include "controls/StaticControls.h"
#include "controls/TextProgressCtrl.h"
#include "platform/ui/wxconv.h"
#include "res/resources.h"

namespace {

bool g_gui = false;

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // WebKit inside Xvfb: no GPU compositing, so pages show in screenshots.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    tw_res::InstallResources();
    if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) g_gui = tw_ui::StartGui(argc, argv);
    if (g_gui) wxImage::AddHandler(new wxPNGHandler);
  }
  void TearDown() override {
    if (g_gui) tw_ui::StopGui();
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

#define REQUIRE_GUI() \
  if (!g_gui) GTEST_SKIP() << "no display (the window tests run under xvfb-run)"

std::string Utf16Le(const std::u16string& text, bool mark) {
  std::string out = mark ? std::string("\xFF\xFE") : std::string();
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::u16string FramesetPage(const std::u16string& title) {
  // The script would rename the page if scripts ran.
  return u"<html><head><title>" + title +
         u"</title><script>document.title='script ran'</script></head><frameset rows=\"35%,*\"><frame src=\"header.html\"><frame src=\"body.html\">"
         u"</frameset></html>";
}

// A listening socket on the loopback that counts the connections made to
// it: a page that reaches the network would connect here.
class ConnectionCounter {
 public:
  ConnectionCounter() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
          int client = accept(fd_, nullptr, nullptr);
          if (client >= 0) {
            ++count_;
            close(client);
          }
        }
      }
    });
  }
  ~ConnectionCounter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  int count() const { return count_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

// The main window's template with its controls, laid out as the program
// does it.
class SampleDialog : public CDialog {
 public:
  SampleDialog() : CDialog(IDD_EDBEXPORT_DIALOG) {}
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Control(dx, IDC_TREE, tree);
    DDX_Control(dx, IDC_LIST, list);
    DDX_Control(dx, IDC_EXPLORER, browser);
    DDX_Control(dx, IDC_TRANSPARENT_STATIC, corner);
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    for (auto [id, flags] : {std::pair{IDC_BANNER_RIGHT, 0xD0}, {IDC_BROWSE, 0x90}, {IDC_EDB_PATH, 0xD0},
                             {IDC_PROGRESS, 0xE0}, {IDC_TRANSPARENT_STATIC, 0xE0}, {IDC_SAVE_MAILBOX, 0x90},
                             {IDC_STOP, 0x90}, {IDCANCEL, 0x90}})
      layout.Add(id, flags);
    layout.Init(this, ANIF_SIZEGRIP);
    CRect window;
    GetWindowRect(&window);
    layout.Resize(&window);

    status.Create(WS_CHILD | WS_VISIBLE | 0x1000, CRect(0, 0, 0, 0), this, 0);
    const int edges[] = {300, 450, 451, -1};
    status.SetParts(4, edges);
    status.SetText(u"Tarnwell", 1);
    status.SetText(u"https://tarnwell.example", 2);
    CRect part;
    status.GetRect(0, &part);
    progress.Create(WS_CHILD | WS_VISIBLE | PBS_SMOOTH, part, &status, IDC_PROGRESS);

    const struct { const char16_t* text; int width; } columns[] = {
        {u"", 25}, {u"Type", 0}, {u"S.No", 0}, {u" ", 0}, {u"From", 300}, {u"Subject", 300},
        {u"Date", 135}, {u"Att", 50}, {u"To", 0}, {u"Cc", 0}, {u"Bcc", 0}};
    for (int i = 0; i < 11; ++i) list.InsertColumn(i, columns[i].text, LVCFMT_LEFT, columns[i].width);
    list.SetExtendedStyle(list.GetExtendedStyle() | 0x1025);
    list.Init();
    tree.InitImageList();

    CRect r1, r2;
    GetDlgItem(IDC_SPLITTER1_RECT)->GetWindowRect(&r1);
    ScreenToClient(&r1);
    GetDlgItem(IDC_SPLITTER2_RECT)->GetWindowRect(&r2);
    ScreenToClient(&r2);
    splitter1.Create(WS_CHILD | WS_VISIBLE, r1, this, IDC_SPLITTER1_RECT, SPS_VERTICAL | SPS_DELTA_NOTIFY);
    splitter2.Create(WS_CHILD | WS_VISIBLE, r2, this, IDC_SPLITTER2_RECT, SPS_HORIZONTAL, RGB(0, 0, 255));
    splitter1.AddLinkedWindow(SPLS_LINKED_LEFT, &tree);
    splitter1.AddLinkedWindow(SPLS_LINKED_RIGHT, &list);
    splitter1.AddLinkedWindow(SPLS_LINKED_RIGHT, &browser);
    splitter1.AddLinkedWindow(SPLS_LINKED_RIGHT, &splitter2);
    splitter2.AddLinkedWindow(SPLS_LINKED_LEFT, &list);
    splitter2.AddLinkedWindow(SPLS_LINKED_RIGHT, &browser);
    splitter1.MoveLinkedWindows();
    splitter2.MoveLinkedWindows();
    status.SetText(u"Tarnwell Exchange Recovery ", 3);

    label.Create(u"Export & more: 3 mailboxes", WS_CHILD | WS_VISIBLE, CRect(8, 70, 260, 90), this, 3001);
    label.SetFontStatic(u"", 14, RGB(0, 0, 128), FS_BOLD);
    corner.SetWindowText(u"x");
    if (on_init) on_init(*this);
    return TRUE;
  }
  void OnSize(UINT type, int cx, int cy) override {
    CDialog::OnSize(type, cx, cy);
    if (status.IsWindow()) status.MoveWindow(0, 0, 0, 0);
  }

  std::function<void(SampleDialog&)> on_init;
  CFolderTreeCtrl1 tree;
  CCheckListCtrl list;
  CExplorer1 browser;
  CTransparentStatic corner;
  CStatusBar status;
  CTextProgressCtrl progress;
  CSplitterControl splitter1, splitter2;
  CFontStatic label;
  CLayoutAnchors layout;
};

// Runs `step` every 50 ms on the user-interface thread until it returns
// true or the time is up (then the dialog ends with -2).
class Driver {
 public:
  Driver(CDialog& dialog, std::function<bool()> step, int timeout_ms)
      : dialog_(dialog), step_(std::move(step)), deadline_(wxGetLocalTimeMillis() + timeout_ms) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      if (done_) return;
      if (step_()) {
        done_ = true;
        timer_.Stop();
      } else if (wxGetLocalTimeMillis() > deadline_) {
        done_ = true;
        timer_.Stop();
        dialog_.EndDialog(-2);
      }
    });
    timer_.Start(50);
  }

 private:
  CDialog& dialog_;
  std::function<bool()> step_;
  wxLongLong deadline_;
  wxTimer timer_;
  bool done_ = false;
};

// Reads the frame's pixels from the X server through GDK (reached through the
// libraries wx loaded): what a person would see of the window.
bool SaveScreenshot(CWnd& window, const std::filesystem::path& path) {
  wxWindow* w = window.GetViewWindow();
  if (!w) return false;
  w->Refresh();
  w->Update();
  auto get_window = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
  auto get_pixbuf = reinterpret_cast<void* (*)(void*, int, int, int, int)>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_from_window"));
  auto save = reinterpret_cast<int (*)(void*, const char*, const char*, void**, ...)>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_save"));
  auto unref = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_DEFAULT, "g_object_unref"));
  if (!get_window || !get_pixbuf || !save || !unref) return false;
  void* gdk_window = get_window(w->GetHandle());
  if (!gdk_window) return false;
  wxSize size = w->GetSize();
  void* pixbuf = get_pixbuf(gdk_window, 0, 0, size.x, size.y);
  if (!pixbuf) return false;
  int ok = save(pixbuf, path.string().c_str(), "png", nullptr, nullptr);
  unref(pixbuf);
  return ok != 0;
}

std::filesystem::path ArtifactDir() {
  auto dir = std::filesystem::path(TARNWELL_BINARY_DIR) / "tests" / "ui";
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(WindowLayer, SampleDialogClicksScreenshotAndBrowserPages) {
  REQUIRE_GUI();
  // A '#' in a folder name is part of the path, not the start of a fragment.
  const auto pages = tw_test::ScratchDir() / "Report #3";
  std::filesystem::create_directories(pages);
  const auto frameset = pages / "strEmlPath.html";
  // The frameset page as several of our pages are written: UTF-16LE without a mark.
  WriteFile(frameset, Utf16Le(FramesetPage(u"Vorschau \u00e9"), false));
  WriteFile(pages / "header.html",
            Utf16Le(u"<html><body style=\"background:#dde\"><b>From:</b> Anna &lt;anna@example.com&gt;<br>"
                    u"<b>Subject:</b> Quarterly r\u00e9sum\u00e9</body></html>", true));
  // A mail body that would report its reading to its sender: a remote
  // image, style sheet, frame, object and refresh; none may be fetched.
  ConnectionCounter remote;
  ASSERT_NE(remote.port(), 0);
  const std::string server = "http://127.0.0.1:" + std::to_string(remote.port());
  WriteFile(pages / "body.html", "<!DOCTYPE html><html><head><link rel=stylesheet href=\"" + server +
                                     "/s.css\"><meta http-equiv=refresh content=\"1;url=" + server +
                                     "/moved\"></head><body><p>Body text in UTF-8: caf\xC3\xA9.</p>"
                                     "<img src=\"" + server + "/pixel.png\"><iframe src=\"" + server +
                                     "/frame.html\"></iframe><object data=\"" + server +
                                     "/o.swf\"></object><div style=\"background:url(" + server +
                                     "/bg.png)\">x</div><script>document.title='script ran'</script></body></html>");

  SampleDialog dialog;
  HTREEITEM root = nullptr, anna = nullptr, inbox = nullptr, sent = nullptr, bert = nullptr;
  dialog.on_init = [&](SampleDialog& d) {
    root = d.tree.InsertFolderItem(TVI_ROOT, u"/srv/exchange/priv1.edb", nullptr);
    anna = d.tree.InsertFolderItem(root, u"Anna Berg", nullptr);
    inbox = d.tree.InsertFolderItem(anna, u"Inbox", u"IPF.Note");
    sent = d.tree.InsertFolderItem(anna, u"Sent Items", u"IPF.Note");
    d.tree.InsertFolderItem(anna, u"Calendar", u"IPF.Appointment");
    d.tree.InsertFolderItem(anna, u"Contacts", u"IPF.Contact");
    bert = d.tree.InsertFolderItem(root, u"Bert Olsen", nullptr);
    d.tree.InsertFolderItem(bert, u"Inbox", u"IPF.Note");
    d.tree.Expand(anna, TVE_EXPAND);
    for (int i = 0; i < 6; ++i) {
      int row = d.list.InsertItem(i, u"k");
      CString n;
      n.Format(u"%d", i + 1);
      d.list.SetItemText(row, 1, u"mail");
      d.list.SetItemText(row, 2, n);
      d.list.SetItemText(row, 4, u"Anna Berg [anna@example.com]");
      d.list.SetItemText(row, 5, CString(u"Quarterly report part ") + n);
      d.list.SetItemText(row, 6, u"2013-04-0" + n + u" 10:15");
      d.list.SetItemText(row, 7, i % 2 ? u"Yes" : u"No");
    }
    d.progress.SetRange(0, 100);
    d.progress.SetPos(42);
    d.progress.SetWindowText(u"Loading ");
    d.browser.Navigate(CString::FromUtf8(frameset.string()));
  };

  int step = 0;
  bool views_caught_up = false;
  int loads_before_rewrite = 0;
  bool tree_clicked = false;
  CRect splitter_start;
  CString first_title, second_title;
  std::unique_ptr<Driver> driver;
  int clicked_row = -1;
  dialog.on_init = [&, fill = dialog.on_init](SampleDialog& d) {
    fill(d);
    d.BindNotify(NM_CLICK, IDC_LIST, [&](NMHDR* header, LRESULT*) {
      clicked_row = reinterpret_cast<NMITEMACTIVATE*>(header)->iItem;
    });
    driver = std::make_unique<Driver>(d, [&]() -> bool {
      switch (step) {
        case 0:  // the page is shown
          if (d.browser.GetBrowserLoadedCount() < 1) return false;
          first_title = tw_ui::FromWx(static_cast<wxWebView*>(d.browser.GetViewWindow())->GetCurrentTitle());
          // Rewritten under the same name: the pane must show the new one.
          loads_before_rewrite = d.browser.GetBrowserLoadedCount();
          WriteFile(frameset, Utf16Le(FramesetPage(u"Second page"), false));
          d.browser.Navigate(CString::FromUtf8(frameset.string()));
          step = 1;
          return false;
        case 1:
          if (d.browser.GetBrowserLoadedCount() <= loads_before_rewrite) return false;
          second_title = tw_ui::FromWx(static_cast<wxWebView*>(d.browser.GetViewWindow())->GetCurrentTitle());
          step = 2;
          return false;
        case 2: {  // click the state icon of "Anna Berg"
          auto* tree = static_cast<wxTreeCtrl*>(d.tree.GetViewWindow());
          CRect text;
          if (!d.tree.GetItemRect(anna, &text, TRUE)) return false;
          int y = (text.top + text.bottom) / 2;
          for (int x = text.left; x >= 0 && !tree_clicked; --x) {
            UINT flags = 0;
            if (d.tree.HitTest(CPoint(x, y), &flags) == anna && (flags & TVHT_ONITEMSTATEICON)) {
              wxMouseEvent down(wxEVT_LEFT_DOWN);
              down.SetPosition(wxPoint(x, y));
              down.SetEventObject(tree);
              tree->GetEventHandler()->ProcessEvent(down);
              tree_clicked = true;
            }
          }
          // A click beside every item does nothing.
          wxMouseEvent beside(wxEVT_LEFT_DOWN);
          beside.SetPosition(wxPoint(tree->GetClientSize().x - 3, tree->GetClientSize().y - 3));
          beside.SetEventObject(tree);
          tree->GetEventHandler()->ProcessEvent(beside);
          step = 3;
          return false;
        }
        case 3: {  // click header column 0 of the list
          auto* list = static_cast<wxListCtrl*>(d.list.GetViewWindow());
          wxListEvent click(wxEVT_LIST_COL_CLICK, list->GetId());
          click.SetColumn(0);
          click.SetEventObject(list);
          list->GetEventHandler()->ProcessEvent(click);
          // A click on row 2 reaches the dialog as NM_CLICK.
          wxListEvent select(wxEVT_LIST_ITEM_SELECTED, list->GetId());
          select.m_itemIndex = 2;
          select.SetEventObject(list);
          list->GetEventHandler()->ProcessEvent(select);
          // Drag the vertical splitter to the right.
          wxWindow* bar = d.splitter1.GetViewWindow();
          const int y = bar->GetClientSize().y / 2;
          splitter_start = d.splitter1.GetModelRect();
          for (auto [type, x] : {std::pair{wxEVT_LEFT_DOWN, 2}, {wxEVT_MOTION, 30}, {wxEVT_MOTION, 62},
                                 {wxEVT_LEFT_UP, 62}}) {
            wxMouseEvent mouse(type);
            mouse.SetPosition(wxPoint(x, y));
            mouse.SetLeftDown(type != wxEVT_LEFT_UP);
            mouse.SetEventObject(bar);
            bar->GetEventHandler()->ProcessEvent(mouse);
          }
          step = 4;
          return false;
        }
        case 4:  // the check-all thread ends with the list enabled
          if (!d.list.IsWindowEnabled() || d.list.GetHeaderImage() != 2) return false;
          // The views have caught up once a marker posted after the last
          // change has run (posts run in order).
          tw_ui::PostToUi([&] { views_caught_up = true; });
          step = 5;
          return false;
        case 5:
          if (!views_caught_up) return false;
          EXPECT_TRUE(SaveScreenshot(d, ArtifactDir() / "ui-sample-dialog.png"));
          d.EndDialog(IDOK);
          return true;
      }
      return true;
    }, 60000);
  };

  ASSERT_EQ(dialog.DoModal(), IDOK) << "stopped at step " << step;
  // The tree click went through the program's handler: subtree, ancestors, bold.
  EXPECT_TRUE(tree_clicked);
  EXPECT_EQ(dialog.tree.GetItemCheck(anna), 1);
  EXPECT_EQ(dialog.tree.GetItemCheck(inbox), 1);
  EXPECT_EQ(dialog.tree.GetItemCheck(sent), 1);
  EXPECT_EQ(dialog.tree.GetItemCheck(bert), 0);
  EXPECT_EQ(dialog.tree.GetItemCheck(root), 0);
  EXPECT_TRUE(dialog.tree.GetItemState(root, TVIS_BOLD) & TVIS_BOLD) << "a bold child makes the parent bold";
  EXPECT_EQ(dialog.tree.GetSelectedItem(), nullptr) << "a box click does not select";
  // The header click checked every row on the worker.
  for (int i = 0; i < dialog.list.GetItemCount(); ++i) EXPECT_TRUE(dialog.list.GetCheck(i)) << i;
  EXPECT_EQ(dialog.list.GetHeaderImage(), 2);
  EXPECT_EQ(clicked_row, 2);
  EXPECT_EQ(dialog.list.GetSelectionMark(), 2);
  // The browser showed the UTF-16LE frameset page, decoded, and the rewrite.
  EXPECT_GE(dialog.browser.GetBrowserLoadedCount(), 2);
  EXPECT_TRUE(dialog.browser.GetBrowserLoadedUrl().Find(u"strEmlPath.html") >= 0) << dialog.browser.GetBrowserLoadedUrl();
  EXPECT_EQ(first_title, CString(u"Vorschau \u00e9"));
  EXPECT_EQ(second_title, CString(u"Second page"));
  EXPECT_EQ(dialog.progress.GetDisplayText(), CString(u"Loading 42%"));
  // The splitter drag moved the bar and the facing edges, and let the mouse go.
  CRect bar = dialog.splitter1.GetModelRect();
  // The bar is centred where the mouse was let go (bar x 62).
  EXPECT_EQ(bar.left, splitter_start.left + 62 - splitter_start.Width() / 2);
  EXPECT_EQ(dialog.tree.GetModelRect().right, bar.left);
  EXPECT_EQ(dialog.list.GetModelRect().left, bar.right);
  EXPECT_EQ(dialog.browser.GetModelRect().left, bar.right);
  EXPECT_EQ(dialog.splitter2.GetModelRect().left, bar.right);
  EXPECT_EQ(CWnd::GetCapture(), nullptr);
  // The body page's remote references (and its refresh, due after one
  // second, well within the run) reached nothing.
  EXPECT_EQ(remote.count(), 0) << "a preview page reached the network";
  // The log shows our pages loaded, and nothing but our pages.
  bool body_loaded = false;
  for (const std::string& entry : CWnd::GetBrowserRequestLog()) {
    if (entry.rfind("twfile://", 0) == 0) body_loaded |= entry.find("body.html") != std::string::npos;
    else if (entry.rfind("refused ", 0) != 0) {
      EXPECT_EQ(entry.rfind("about:", 0), 0u) << entry;
    }
  }
  EXPECT_TRUE(body_loaded);
}

TEST(WindowLayer, WorkerUpdatesAreMergedAndNoneThatMattersIsLost) {
  REQUIRE_GUI();
  constexpr int kUpdates = 100000;
  constexpr int kEvery = 50;  // a tree item and a list row every 50 records
  SampleDialog dialog;
  std::thread worker;
  std::atomic<bool> finished{false};
  std::unique_ptr<Driver> driver;
  int progress_syncs_at_start = 0, status_syncs_at_start = 0;
  std::atomic<bool> views_caught_up{false};
  bool marker_posted = false;
  dialog.on_init = [&](SampleDialog& d) {
    progress_syncs_at_start = d.progress.ViewSyncCount();
    status_syncs_at_start = d.status.ViewSyncCount();
    worker = std::thread([&d, &finished] {
      HTREEITEM mailbox = nullptr;
      HTREEITEM root = d.tree.InsertFolderItem(TVI_ROOT, u"/srv/big.edb", nullptr);
      d.progress.SetRange(0, kUpdates);  // above 65,535
      CString text;
      for (int i = 1; i <= kUpdates; ++i) {
        d.progress.SetPos(i);
        text.Format(u"Status: record %d", i);
        d.status.SetText(text, 3);
        if (i % kEvery == 0) {
          if (i % (kEvery * 100) == kEvery) mailbox = d.tree.InsertFolderItem(root, text, nullptr);
          d.tree.InsertFolderItem(mailbox, text, u"IPF.Note");
          int row = d.list.InsertItem(d.list.GetItemCount(), u"k");
          d.list.SetItemText(row, 5, text);
        }
      }
      finished.store(true);
    });
    driver = std::make_unique<Driver>(d, [&]() -> bool {
      if (!finished.load()) return false;
      if (!marker_posted) {
        // Every update the worker posted runs before this marker.
        marker_posted = true;
        tw_ui::PostToUi([&] { views_caught_up.store(true); });
        d.GetViewWindow()->Refresh();
      }
      if (!views_caught_up.load()) return false;
      SaveScreenshot(d, ArtifactDir() / "ui-worker-dialog.png");
      d.EndDialog(IDOK);
      return true;
    }, 120000);
  };
  INT_PTR result = dialog.DoModal();
  if (worker.joinable()) worker.join();
  ASSERT_EQ(result, IDOK);

  // Nothing that matters was lost: the last position and text, every item.
  EXPECT_EQ(dialog.progress.GetPos(), kUpdates);
  EXPECT_EQ(dialog.status.GetText(3), CString(u"Status: record 100000"));
  EXPECT_EQ(dialog.tree.GetCount(), 1u + kUpdates / kEvery + kUpdates / (kEvery * 100));
  EXPECT_EQ(dialog.list.GetItemCount(), kUpdates / kEvery);
  EXPECT_EQ(dialog.list.GetItemText(kUpdates / kEvery - 1, 5), CString(u"Status: record 100000"));
  // Merged: far fewer view updates and paints than model updates.
  const int progress_syncs = dialog.progress.ViewSyncCount() - progress_syncs_at_start;
  const int status_syncs = dialog.status.ViewSyncCount() - status_syncs_at_start;
  EXPECT_LT(progress_syncs, kUpdates / 10) << progress_syncs;
  EXPECT_LT(status_syncs, kUpdates / 10) << status_syncs;
  EXPECT_LT(dialog.progress.PaintCount(), kUpdates / 10);
  EXPECT_LT(dialog.tree.ViewSyncCount(), kUpdates / kEvery);
  EXPECT_LT(dialog.list.ViewSyncCount(), kUpdates / kEvery);
}

// The main window's list: its zero-width columns (Type, S.No, " ", To, Cc,
// Bcc) are hidden, so the view has no column for them and draws nothing of
// them; a row clicked in one listing is not drawn selected in the next.
TEST(WindowLayer, HiddenColumnsAreNotDrawnAndANewListingShowsNoRowSelected) {
  REQUIRE_GUI();
  SampleDialog dialog;
  std::unique_ptr<Driver> driver;
  std::thread lister;
  std::atomic<bool> listed{false};
  std::atomic<bool> views_caught_up{false};
  int step = 0;
  int clicked_row = -1;
  std::vector<int> selected_after_click, selected_after_listing;
  int focused_after_listing = -2;
  std::vector<std::pair<wxString, int>> view_columns;
  wxString att_text;
  auto fill = [](CCheckListCtrl& list, const char16_t* subject, int rows) {
    for (int i = 0; i < rows; ++i) {
      const int row = list.InsertItem(i, u"k");
      list.SetItemText(row, 1, u"mail");
      list.SetItemText(row, 4, u"Anna Berg [anna@example.com]");
      list.SetItemText(row, 5, subject);
      list.SetItemText(row, 6, u"2013-04-01 10:15");
      list.SetItemText(row, 7, u"true");
      list.SetItemText(row, 8, u"hidden-to@example.com");
    }
  };
  auto selected_rows = [](wxListCtrl* view) {
    std::vector<int> rows;
    for (long i = view->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
         i = view->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
      rows.push_back(static_cast<int>(i));
    return rows;
  };
  dialog.on_init = [&](SampleDialog& d) {
    fill(d.list, u"First folder", 6);
    // Narrower From and Subject, so that "Att" and what follows it show.
    d.list.SetColumnWidth(4, 200);
    d.list.SetColumnWidth(5, 150);
    d.BindNotify(NM_CLICK, IDC_LIST, [&](NMHDR* header, LRESULT*) {
      clicked_row = reinterpret_cast<NMITEMACTIVATE*>(header)->iItem;
    });
    driver = std::make_unique<Driver>(d, [&]() -> bool {
      auto* view = static_cast<wxListCtrl*>(d.list.GetViewWindow());
      switch (step) {
        case 0:  // the user selects the first row, as a click does
          if (view->GetItemCount() != 6) return false;
          view->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
          step = 1;
          return false;
        case 1:  // then another folder is listed on a worker, as the program lists
          if (clicked_row != 0) return false;
          selected_after_click = selected_rows(view);
          lister = std::thread([&d, &listed, &fill] {
            d.list.DeleteAllItems();
            fill(d.list, u"Second folder", 6);
            listed.store(true);
          });
          step = 2;
          return false;
        case 2:
          if (!listed.load()) return false;
          tw_ui::PostToUi([&] { views_caught_up.store(true); });
          step = 3;
          return false;
        case 3:
          if (!views_caught_up.load()) return false;
          selected_after_listing = selected_rows(view);
          focused_after_listing = static_cast<int>(view->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED));
          for (int i = 0; i < view->GetColumnCount(); ++i) {
            wxListItem column;
            column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
            view->GetColumn(i, column);
            view_columns.emplace_back(column.GetText(), view->GetColumnWidth(i));
            if (column.GetText() == "Att") att_text = view->GetItemText(0, i);
          }
          SaveScreenshot(d, ArtifactDir() / "ui-list-new-listing.png");
          d.EndDialog(IDOK);
          return true;
      }
      return true;
    }, 60000);
  };
  const INT_PTR result = dialog.DoModal();
  if (lister.joinable()) lister.join();
  ASSERT_EQ(result, IDOK) << "stopped at step " << step;
  EXPECT_EQ(selected_after_click, std::vector<int>{0});
  EXPECT_TRUE(selected_after_listing.empty()) << "row " << selected_after_listing[0] << " drawn selected";
  EXPECT_EQ(focused_after_listing, -1);
  EXPECT_EQ(dialog.list.GetSelectedCount(), 0u);
  // Only the shown columns, each with its own texts.
  const std::vector<std::pair<wxString, int>> shown = {
      {"", 25}, {"From", 200}, {"Subject", 150}, {"Date", 135}, {"Att", 50}};
  EXPECT_EQ(view_columns, shown);
  EXPECT_EQ(att_text, "true");
  EXPECT_EQ(dialog.list.GetItemText(0, 8), CString(u"hidden-to@example.com")) << "the model keeps hidden columns";
}

// A long text in a static one line high (Export Items' folder path): GTK
// wraps it at the control's width and the box cut the second line in half.
// It now stays on its one line, elided in the middle, also after the text
// changes and after the control grows; a static two lines high still
// wraps, and the control's own text stays whole.
TEST(WindowLayer, ALongTextInAOneLineStaticStaysOnItsLineAndReadsAsCut) {
  REQUIRE_GUI();
  SampleDialog dialog;
  std::unique_ptr<Driver> driver;
  CStatic one_line, two_lines;
  const CString path(u"\\\\Дмитрий\\Top of Information Store\\Deleted-Items\\Projects 2026\\Quarterly reviews\\Archive");
  struct Shown {
    wxString text;
    int need = 0, width = 0;
  };
  Shown first, changed, grown, wrapped;
  auto shown = [](CStatic& control) {
    auto* view = static_cast<wxStaticText*>(control.GetViewWindow());
    return Shown{view->GetLabelText(), view->GetTextExtent(view->GetLabelText()).x, view->GetSize().x};
  };
  int step = 0;
  dialog.on_init = [&](SampleDialog& d) {
    one_line.Create(u"????", WS_CHILD | WS_VISIBLE, CRect(8, 400, 208, 416), &d, 3002);
    two_lines.Create(path, WS_CHILD | WS_VISIBLE, CRect(8, 430, 208, 480), &d, 3003);
    one_line.SetWindowText(path);
    driver = std::make_unique<Driver>(d, [&]() -> bool {
      switch (step) {
        case 0:
          first = shown(one_line);
          wrapped = shown(two_lines);
          one_line.SetWindowText(path + u"\\2025");
          step = 1;
          return false;
        case 1:
          changed = shown(one_line);
          SaveScreenshot(d, ArtifactDir() / "ui-one-line-static-cut.png");
          one_line.MoveWindow(8, 400, 900, 16);
          step = 2;
          return false;
        default:
          grown = shown(one_line);
          SaveScreenshot(d, ArtifactDir() / "ui-one-line-static.png");
          d.EndDialog(IDOK);
          return true;
      }
    }, 60000);
  };
  ASSERT_EQ(dialog.DoModal(), IDOK) << "stopped at step " << step;
  for (const Shown* cut : {&first, &changed}) {
    EXPECT_LE(cut->need, cut->width) << cut->text.ToStdString() << " runs past its line";
    EXPECT_NE(cut->text.Find("..."), wxNOT_FOUND) << cut->text.ToStdString() << " does not show it is cut";
    EXPECT_TRUE(cut->text.StartsWith("\\\\")) << "the path keeps its start";
  }
  EXPECT_TRUE(changed.text.EndsWith("2025")) << changed.text.ToStdString() << ": the new text, with its last folder";
  EXPECT_EQ(grown.text, tw_ui::ToWx(path + u"\\2025")) << "a control grown to hold the text shows it whole";
  EXPECT_EQ(wrapped.text, tw_ui::ToWx(path)) << "a static two lines high wraps as before";
  EXPECT_EQ(one_line.GetWindowTextString(), path + u"\\2025") << "the control's own text stays whole";
}

// The pixels of `control` as its dialog shows them (0xRRGGBB, row by row),
// taken from the dialog's window; empty when they cannot be read.
std::vector<unsigned> ControlPixels(CDialog& dialog, CWnd& control, wxSize* size) {
  wxWindow* frame = dialog.GetViewWindow();
  wxWindow* view = control.GetViewWindow();
  if (!frame || !view) return {};
  frame->Update();
  auto get_window = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
  auto get_pixbuf = reinterpret_cast<void* (*)(void*, int, int, int, int)>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_from_window"));
  auto pixels_of = reinterpret_cast<unsigned char* (*)(void*)>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_pixels"));
  auto stride_of = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_rowstride"));
  auto channels_of = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_n_channels"));
  auto unref = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_DEFAULT, "g_object_unref"));
  if (!get_window || !get_pixbuf || !pixels_of || !stride_of || !channels_of || !unref) return {};
  void* gdk_window = get_window(frame->GetHandle());
  if (!gdk_window) return {};
  const wxPoint at = view->GetScreenPosition() - frame->GetScreenPosition();
  *size = view->GetSize();
  void* pixbuf = get_pixbuf(gdk_window, at.x, at.y, size->x, size->y);
  if (!pixbuf) return {};
  const unsigned char* bytes = pixels_of(pixbuf);
  const int stride = stride_of(pixbuf), channels = channels_of(pixbuf);
  std::vector<unsigned> out;
  for (int y = 0; y < size->y; ++y)
    for (int x = 0; x < size->x; ++x) {
      const unsigned char* p = bytes + y * stride + x * channels;
      out.push_back(static_cast<unsigned>(p[0]) << 16 | static_cast<unsigned>(p[1]) << 8 | p[2]);
    }
  unref(pixbuf);
  return out;
}

// Export Items' folder path: a label in a font of its own, in a box 12
// dialog units high, too low for two lines. A deep path wrapped, and the
// box cut its second line in half; it now stays on its one line, its
// middle elided, and the rows below that line stay bare. A box two lines
// high still wraps.
TEST(WindowLayer, ALongPathInAOneLineFontStaticStaysOnItsLine) {
  REQUIRE_GUI();
  SampleDialog dialog;
  std::unique_ptr<Driver> driver;
  CFontStatic one_line, two_lines;
  const CString path(u"\\\\Quinn Abbott\\Top of Information Store\\Deleted Items\\Quarterly Projects 2026\\Quarterly Reviews\\Archive");
  std::vector<unsigned> pixels, wrapped_pixels;
  wxSize size, wrapped_size;
  int line_height = 0;
  dialog.on_init = [&](SampleDialog& d) {
    const int width = tw_ui::DluToPixelsX(284), height = tw_ui::DluToPixelsY(12);
    one_line.Create(path, WS_CHILD | WS_VISIBLE, CRect(8, 400, 8 + width, 400 + height), &d, 3002);
    two_lines.Create(path, WS_CHILD | WS_VISIBLE, CRect(8, 430, 8 + width, 430 + 3 * height), &d, 3003);
    for (CFontStatic* label : {&one_line, &two_lines}) label->SetFontStatic(CString(), 12, 0x000000, 0x40);
    int step = 0;
    driver = std::make_unique<Driver>(d, [&, step]() mutable -> bool {
      if (step++ < 2) return false;  // painted first
      CClientDC dc(&one_line);
      CFont font;
      LOGFONT lf = one_line.GetPaintFont();
      font.CreateFontIndirect(&lf);
      CFont* old = dc.SelectObject(&font);
      line_height = dc.GetTextExtent(u"Ag").cy;
      dc.SelectObject(old);
      pixels = ControlPixels(d, one_line, &size);
      wrapped_pixels = ControlPixels(d, two_lines, &wrapped_size);
      SaveScreenshot(d, ArtifactDir() / "ui-one-line-path.png");
      d.EndDialog(IDOK);
      return true;
    }, 60000);
  };
  ASSERT_EQ(dialog.DoModal(), IDOK);
  ASSERT_FALSE(pixels.empty()) << "the label's pixels could not be read";
  ASSERT_GT(line_height, 0);
  ASSERT_LT(size.y, 2 * line_height) << "the box is meant to be too low for two lines";
  const unsigned background = pixels.back();
  const auto inked_rows = [](const std::vector<unsigned>& all, wxSize at, unsigned bare, int from, int to) {
    int rows = 0;
    for (int y = std::max(0, from); y < std::min(at.y, to); ++y)
      for (int x = 0; x < at.x; ++x)
        if (all[static_cast<size_t>(y * at.x + x)] != bare) {
          ++rows;
          break;
        }
    return rows;
  };
  EXPECT_GT(inked_rows(pixels, size, background, 0, line_height), 0) << "the path shows on its line";
  EXPECT_EQ(inked_rows(pixels, size, background, line_height, size.y), 0) << "a second line shows cut in half";
  // The line reaches the box's right end: the end of the path shows, not only its start.
  int rightmost = -1;
  for (int y = 0; y < size.y; ++y)
    for (int x = 0; x < size.x; ++x)
      if (pixels[static_cast<size_t>(y * size.x + x)] != background) rightmost = std::max(rightmost, x);
  EXPECT_GT(rightmost, size.x * 3 / 4) << "the elided line does not reach the box's end";
  EXPECT_GT(inked_rows(wrapped_pixels, wrapped_size, background, line_height, 2 * line_height), 0)
      << "a box high enough for two lines wraps as before";
  EXPECT_EQ(one_line.GetWindowTextString(), path) << "the control's own text stays whole";
}

// A list wider than its box scrolled sideways: its header goes with the
// rows. (It stayed where it was, its titles over other columns' rows.)
TEST(WindowLayer, TheListHeaderScrollsSidewaysWithItsRows) {
  REQUIRE_GUI();
  SampleDialog dialog;
  std::unique_ptr<Driver> driver;
  std::vector<unsigned> before, after;
  wxSize size;
  int scrolled = 0;
  dialog.on_init = [&](SampleDialog& d) {
    for (int row = 0; row < 3; ++row) {
      d.list.InsertItem(row, u"");
      d.list.SetItemText(row, 4, u"Anna <anna@example.com>");
      d.list.SetItemText(row, 5, u"Quarterly review");
    }
    int step = 0;
    driver = std::make_unique<Driver>(d, [&, step]() mutable -> bool {
      auto* view = static_cast<wxListCtrl*>(d.list.GetViewWindow());
      switch (step++) {
        case 0:
        case 1:
          return false;  // drawn first
        case 2:
          before = ControlPixels(d, d.list, &size);
          view->Scroll(8, 0);  // in scroll units of the list
          view->Refresh();
          return false;
        case 3:
          return false;
        default:
          scrolled = view->CalcUnscrolledPosition(wxPoint(0, 0)).x;
          after = ControlPixels(d, d.list, &size);
          SaveScreenshot(d, ArtifactDir() / "ui-list-scrolled-sideways.png");
          d.EndDialog(IDOK);
          return true;
      }
    }, 60000);
  };
  ASSERT_EQ(dialog.DoModal(), IDOK);
  ASSERT_FALSE(before.empty()) << "the list's pixels could not be read";
  ASSERT_EQ(before.size(), after.size());
  ASSERT_GT(scrolled, 20) << "the list did not scroll sideways";
  // The header's rows of pixels (well inside it, clear of the list's edge),
  // one column of them at a time.
  const auto header_column = [&](const std::vector<unsigned>& pixels, int x) {
    std::vector<unsigned> column;
    for (int y = 4; y < 16; ++y) column.push_back(pixels[static_cast<size_t>(y * size.x + x)]);
    return column;
  };
  int moved_along = 0, stayed = 0, compared = 0;
  for (int x = 4; x + scrolled < size.x - 24; ++x, ++compared) {
    moved_along += header_column(after, x) == header_column(before, x + scrolled);
    stayed += header_column(after, x) == header_column(before, x);
  }
  EXPECT_GE(moved_along, compared * 98 / 100) << "the header did not move with the rows by " << scrolled << " px";
  EXPECT_LT(stayed, moved_along) << "the header stayed where it was";
}

TEST(WindowLayer, MessageBoxStylesKeepButtonsAndIconsAndStayOnTop) {
  struct Case {
    UINT style;
    long want;
  } cases[] = {
      {MB_OK | MB_ICONERROR | MB_SYSTEMMODAL, wxOK | wxICON_ERROR},
      {MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL, wxYES_NO | wxICON_QUESTION},
      {MB_OK | MB_ICONWARNING | MB_SYSTEMMODAL, wxOK | wxICON_WARNING},
      {MB_OKCANCEL | MB_ICONINFORMATION, wxOK | wxCANCEL | wxICON_INFORMATION},
      {MB_YESNO | MB_DEFBUTTON2, wxYES_NO | wxICON_NONE | wxNO_DEFAULT},
  };
  for (const Case& c : cases) {
    long got = tw_ui::WxMessageBoxStyle(c.style);
    EXPECT_EQ(got & c.want, c.want) << std::hex << c.style;
    EXPECT_TRUE(got & wxSTAY_ON_TOP);
  }
}

TEST(WindowLayer, DispatcherInvokeRunsOnTheUserInterfaceThread) {
  REQUIRE_GUI();
  std::atomic<bool> ran_on_ui{false};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    UiDispatcher().Invoke([&] { ran_on_ui.store(UiDispatcher().IsUiThread()); });
    done.store(true);
  });
  EXPECT_TRUE(tw_ui::PumpEvents(10000, [&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(ran_on_ui.load());
}

}  // namespace
