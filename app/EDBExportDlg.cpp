// The main window; see EDBExportDlg.h.
#include "app/EDBExportDlg.h"

#include <algorithm>
#include <iterator>

#include "app/app_globals.h"
#include "app/browsefile.h"
#include "app/run_folders.h"
#include "app/scan_start.h"
#include "app/test_hooks.h"
#include "platform/base/paths.h"
#include "platform/base/services.h"
#include "platform/ui/app.h"
#include "res/resource.h"
#include "store/item_list_row.h"
#include "store/store_globals.h"
#include "util/status_page.h"
#include "util/util_globals.h"

const char16_t kProductWebAddress[] = u"https://www.tarnwell.example/exchange-recovery";

namespace {

// Captions of the confirmations, padded with blanks as the program shows them.
constexpr const char16_t* kExitCaption = u"  Tarnwell Exchange Recovery               ";      // 15 blanks
constexpr const char16_t* kFileExitCaption = u"  Tarnwell Exchange Recovery              ";   // 14 blanks
constexpr const char16_t* kStopCaption = u"  Tarnwell Exchange Recovery               ";      // 15 blanks
constexpr const char16_t* kResumeCaption = u"  Tarnwell Exchange Recovery            ";      // 12 blanks
constexpr UINT kQuestionStyle = MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL;
constexpr UINT kAboutCommand = 16;  // the system menu's About item
constexpr COLORREF kBackground = RGB(23, 195, 255);

// The panes: tree and list start under the banner and the button row; the
// bottom is left to the status bar. Neither a drag nor a resize makes a pane
// smaller than these, so none is ever drawn over another.
constexpr int kPaneTop = 150;
constexpr int kStatusBarRoom = 25;
constexpr int kMinPaneWidth = 80;
constexpr int kMinPaneHeight = 60;
// The path box keeps this much of its width at the window's smallest.
constexpr int kMinPathWidth = 50;

// `value` kept within [low, high]; `low` wins when the two cross (a window
// below its minimum size, before the window manager has applied it).
int KeepWithin(int value, int low, int high) { return std::max(low, std::min(value, high)); }

// A rectangle never turned inside out: its right (bottom) stays at or after
// its left (top).
CRect Upright(int left, int top, int right, int bottom) {
  return CRect(left, top, std::max(left, right), std::max(top, bottom));
}

// The list's columns: the texts of an item row (the key, type, number and
// reference columns are hidden).
struct ListColumn {
  const char16_t* header;
  int width;
};
constexpr ListColumn kListColumns[] = {
    {u"", 25},     {u"Type", 0},   {u"S.No", 0}, {u" ", 0}, {u"From", 300}, {u"Subject", 300},
    {u"Date", 135}, {u"Att", 50}, {u"To", 0},   {u"Cc", 0}, {u"Bcc", 0}};
static_assert(std::size(kListColumns) == kItemListColumnCount, "one header per field of ItemListRow");

// The start folder holds the status pages (or, when it is not writable,
// the user's data folder); the program's folder holds the work folders.
void SetStartAndProgramFolders() {
  g_CurrentDir = GetStartFolder();
  SetStatusPagePath(PathJoin(WritableFolderOr(g_CurrentDir), u"temp.html"));
  const CString module_path = ModulePath();
  g_ExeFolder = ProgramFolderFromModulePath(module_path);
  g_ExeFileName = u"/" + module_path.Mid(g_ExeFolder.GetLength());
}

}  // namespace

CEDBExportDlg::CEDBExportDlg(CWnd* parent)
    : CDialog(IDD_EDBEXPORT_DIALOG, parent), m_hIcon(LoadIconResource(IDR_MAINFRAME)) {
  m_runOpenDialog = [this] {
    browsefile open(this);
    open.DoModal();
  };
  m_startScan = [this] { return StartScanWorker(static_cast<CMainDlgMembers*>(this)); };
}

CEDBExportDlg::~CEDBExportDlg() {
  m_busy.Detach();
  if (g_MainDlg == static_cast<CMainDlgMembers*>(this)) g_MainDlg = nullptr;
  DestroyView();
}

void CEDBExportDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_LIST, m_wndList);
  DDX_Control(dx, IDC_TREE, m_wndTree);
  DDX_Control(dx, IDC_PROGRESS, m_wndProgress);
  DDX_Control(dx, IDC_EXPLORER, m_wndBrowser);
  DDX_Control(dx, IDC_TRANSPARENT_STATIC, m_wndTransparentStatic);
  DDX_Control(dx, IDC_STOP, m_btnStop);
  DDX_Control(dx, IDC_BROWSE, m_btnBrowse);
  DDX_Control(dx, IDC_SAVE_MAILBOX, m_btnSaveMailbox);
  DDX_Control(dx, IDC_RICHEDIT, m_wndRichEdit);
}

BOOL CEDBExportDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  RegisterLayoutAnchors(ANIF_SIZEGRIP);
  g_MainDlg = this;
  AddAboutToSystemMenu();
  CreateStatusBar();
  g_StatusBarCreated = 1;
  ShowMaximizedWithIcon();
  InitListAndTree();
  SetStartAndProgramFolders();
  CreateSplitters();
  m_initialised = true;
  LayoutPanes();
  SetMinClientSize(MinimumClientSize());
  // Shown already, and the open dialog comes up before this returns.
  FitToDisplay();
  m_wndStatusBar.SetText(u"Tarnwell Exchange Recovery ", 3);
  BindCommands();
  OnBnClickedBrowse();
  return TRUE;
}

void CEDBExportDlg::AddAboutToSystemMenu() {
  const char16_t* about_resource = tw_ui::FindStringResource(IDS_ABOUTBOX);
  const CString about_text = about_resource ? CString(about_resource) : CString();
  if (CMenu* system_menu = GetSystemMenu(FALSE); system_menu && !about_text.IsEmpty()) {
    system_menu->AppendMenu(MF_SEPARATOR);
    system_menu->AppendMenu(MF_STRING, kAboutCommand, about_text);
  }
}

void CEDBExportDlg::ShowMaximizedWithIcon() {
  ShowWindow(SW_SHOWMAXIMIZED);
  SetIcon(const_cast<tw_ui::ImageData*>(m_hIcon), TRUE);
  SetIcon(const_cast<tw_ui::ImageData*>(m_hIcon), FALSE);
}

void CEDBExportDlg::InitListAndTree() {
  int column = 0;
  for (const ListColumn& c : kListColumns) m_wndList.InsertColumn(column++, c.header, LVCFMT_LEFT, c.width);
  // The widest dates the listing writes read in full in the desktop's font.
  m_wndList.WidenColumnToRead(6, {u"12/31/1999 11:59:59 PM", u"12/31/1999 11:59:59 AM"});
  m_wndList.SetExtendedStyle(m_wndList.GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES |
                             LVS_EX_FULLROWSELECT | LVS_EX_UNDERLINECOLD);
  m_wndList.Init();
  m_wndTree.InitImageList();
}

void CEDBExportDlg::CreateSplitters() {
  CRect bar1, bar2;
  GetDlgItem(IDC_SPLITTER1_RECT)->GetWindowRect(&bar1);
  ScreenToClient(&bar1);
  GetDlgItem(IDC_SPLITTER2_RECT)->GetWindowRect(&bar2);
  ScreenToClient(&bar2);
  if (!m_wndSplitter1.Create(WS_CHILD | WS_VISIBLE, bar1, this, IDC_SPLITTER1_RECT, SPS_VERTICAL | SPS_DELTA_NOTIFY,
                             RGB(120, 120, 120)))
    AfxMessageBox(u"m_wndSplitter1 create failed");
  if (!m_wndSplitter2.Create(WS_CHILD | WS_VISIBLE, bar2, this, IDC_SPLITTER2_RECT, SPS_HORIZONTAL, RGB(0, 0, 255)))
    AfxMessageBox(u"m_wndSplitter2 create failed");
  m_wndSplitter1.AddLinkedWindow(SPLS_LINKED_LEFT, &m_wndTree);
  m_wndSplitter1.AddLinkedWindow(SPLS_LINKED_RIGHT, &m_wndList);
  m_wndSplitter1.AddLinkedWindow(SPLS_LINKED_RIGHT, &m_wndBrowser);
  m_wndSplitter1.AddLinkedWindow(SPLS_LINKED_RIGHT, &m_wndSplitter2);
  m_wndSplitter2.AddLinkedWindow(SPLS_LINKED_LEFT, &m_wndList);
  m_wndSplitter2.AddLinkedWindow(SPLS_LINKED_RIGHT, &m_wndBrowser);
  m_wndSplitter1.MoveLinkedWindows();
  m_wndSplitter2.MoveLinkedWindows();
  // Each bar asks for its range before a drag: only as far as leaves every
  // pane its minimum size.
  for (UINT bar : {IDC_SPLITTER1_RECT, IDC_SPLITTER2_RECT})
    BindNotify(SPN_MAXMINPOS, bar, [this](NMHDR* header, LRESULT* result) { OnSplitterRange(header, result); });
}

CEDBExportDlg::PaneBounds CEDBExportDlg::CurrentPaneBounds() const {
  CRect client;
  GetClientRect(&client);
  return {client.left + 1, client.right - 1, kPaneTop, client.bottom - kStatusBarRoom};
}

// The vertical bar's left edge and the horizontal bar's top edge that leave
// each pane its minimum size within `panes`.
std::pair<int, int> CEDBExportDlg::BarLeftRange(const PaneBounds& panes) const {
  const int bar_width = m_wndSplitter1.GetModelRect().Width();
  return {panes.left + kMinPaneWidth, panes.right - kMinPaneWidth - bar_width};
}

std::pair<int, int> CEDBExportDlg::BarTopRange(const PaneBounds& panes) const {
  const int bar_height = m_wndSplitter2.GetModelRect().Height();
  return {panes.top + kMinPaneHeight, panes.bottom - kMinPaneHeight - bar_height};
}

void CEDBExportDlg::OnSplitterRange(NMHDR* header, LRESULT* result) {
  if (result) *result = 0;
  auto* range = reinterpret_cast<SPC_NMHDR*>(header);
  const PaneBounds panes = CurrentPaneBounds();
  // The range bounds the bar's centre, which the bar places half its
  // thickness after its left (top) edge.
  if (header->idFrom == IDC_SPLITTER1_RECT) {
    const auto [low, high] = BarLeftRange(panes);
    const int half = m_wndSplitter1.GetModelRect().Width() / 2;
    range->second = low + half;
    range->first = std::max(low, high) + half;
  } else {
    const auto [low, high] = BarTopRange(panes);
    const int half = m_wndSplitter2.GetModelRect().Height() / 2;
    range->second = low + half;
    range->first = std::max(low, high) + half;
  }
}

CSize CEDBExportDlg::MinimumClientSize() const {
  CRect client;
  GetClientRect(&client);
  // The button row follows the right edge and the path box stretches with
  // the width: the window may lose what the path box has beyond its
  // minimum, and no more.
  const CRect path = GetDlgItem(IDC_EDB_PATH)->GetModelRect();
  const int for_buttons = client.Width() - std::max(0, path.Width() - kMinPathWidth);
  const int for_panes = 2 + 2 * kMinPaneWidth + m_wndSplitter1.GetModelRect().Width();
  const int height = kPaneTop + 2 * kMinPaneHeight + m_wndSplitter2.GetModelRect().Height() + kStatusBarRoom;
  return CSize(std::max(for_buttons, for_panes), height);
}

// The message map.
void CEDBExportDlg::BindCommands() {
  BindCommand(IDC_BROWSE, [this] { OnBnClickedBrowse(); });
  BindCommand(ID_FILE_OPENEXCHANGEEDB, [this] { OnFileOpenExchangeEdb(); });
  BindCommand(ID_HELP_ABOUT, [this] { OnHelpAbout(); });
  BindCommand(ID_HELP_SOFTWAREHELPTOPIC, [this] { OnHelpSoftwareHelpTopic(); });
  BindCommand(ID_FILE_EXIT, [this] { OnFileExit(); });
  BindCommand(ID_HELP_ONLINEPRODUCTWORKING, [this] { OnHelpOnlineProductWorking(); });
  BindCommand(IDCANCEL, [this] { OnBnClickedExit(); });
  BindCommand(IDC_STOP, [this] { OnBnClickedStop(); });
  BindNotify(NM_RCLICK, IDC_LIST, [this](NMHDR* header, LRESULT* result) { OnNMRClickList(header, result); });
  BindNotify(NM_CLICK, IDC_LIST, [this](NMHDR* header, LRESULT* result) { OnNMClickList(header, result); });
  BindNotify(TVN_SELCHANGED, IDC_TREE, [this](NMHDR* header, LRESULT* result) { OnFolderSelChanged(header, result); });
  // "Save Mailbox" (button 1003, menu 32772) and the list's export commands
  // belong to the exports, which connect them.
  BindCommand(IDC_SAVE_MAILBOX, [this] { OnBnClickedSaveMailbox(); });
  BindCommand(ID_FILE_SAVEMAILBOX, [this] { OnFileSaveMailbox(); });
  BindCommand(ID_EXPORT_TO_EML, [this] { OnExportToEml(); });
  BindCommand(ID_EXPORT_TO_PST_MSG_HTML, [this] { OnExportToPstMsgHtml(); });
}

void CEDBExportDlg::RegisterLayoutAnchors(int options) {
  const std::pair<int, int> anchors[] = {{IDC_BANNER_RIGHT, 0xD0}, {IDC_BROWSE, 0x90},       {IDC_EDB_PATH, 0xD0},
                                         {IDC_PROGRESS, 0xE0},     {IDC_TRANSPARENT_STATIC, 0xE0},
                                         {IDC_SAVE_MAILBOX, 0x90}, {IDC_STOP, 0x90},         {IDCANCEL, 0x90}};
  for (const auto& [id, flags] : anchors)
    if (m_Layout.EntryCount() < CLayoutAnchors::kMaxEntries) m_Layout.Add(id, flags);
  m_Layout.Init(this, options);
  CRect window;
  GetWindowRect(&window);
  m_Layout.Resize(&window);
}

void CEDBExportDlg::CreateStatusBar() {
  m_wndStatusBar.Create(WS_CHILD | WS_VISIBLE | 0x1000, CRect(0, 0, 0, 0), this, 0);
  const int edges[] = {300, 450, 451, -1};
  m_wndStatusBar.SetParts(4, edges);
  m_wndStatusBar.SetText(u"Tarnwell", 1);
  CRect part;
  m_wndStatusBar.GetRect(0, &part);
  m_wndTextProgress.Create(WS_CHILD | WS_VISIBLE | PBS_SMOOTH, part, &m_wndStatusBar, IDC_PROGRESS);
  m_wndStatusBar.SetText(kProductWebAddress, 2);
  m_wndStatusBar.SetText(u"", 3);
}

void CEDBExportDlg::MoveDlgItem(int id, const CRect& rect, BOOL repaint) {
  if (CWnd* item = GetDlgItem(id)) item->MoveWindow(&rect, repaint);
}

void CEDBExportDlg::LayoutPanes() {
  if (!m_initialised || !m_wndSplitter1.IsWindow()) return;
  // The bars stay where they were dragged as long as every pane keeps its
  // minimum size; a smaller window moves them in just as far as needed.
  const PaneBounds panes = CurrentPaneBounds();
  CRect bar1 = m_wndSplitter1.GetModelRect();
  const auto [left_low, left_high] = BarLeftRange(panes);
  bar1.OffsetRect(KeepWithin(bar1.left, left_low, left_high) - bar1.left, 0);
  bar1.bottom = std::max(bar1.top, panes.bottom);
  m_wndSplitter1.MoveWindow(&bar1, TRUE);
  CRect bar2 = m_wndSplitter2.GetModelRect();
  const auto [top_low, top_high] = BarTopRange(panes);
  bar2.OffsetRect(0, KeepWithin(bar2.top, top_low, top_high) - bar2.top);
  bar2.left = bar1.right;
  bar2.right = std::max(bar2.left, panes.right);
  m_wndSplitter2.MoveWindow(&bar2, TRUE);
  MoveDlgItem(IDC_TREE, Upright(panes.left, panes.top, bar1.left, panes.bottom), TRUE);
  MoveDlgItem(IDC_LIST, Upright(bar1.right, panes.top, panes.right, bar2.top), TRUE);
  MoveDlgItem(IDC_EXPLORER, Upright(bar1.right, bar2.bottom, panes.right, panes.bottom), TRUE);
}

void CEDBExportDlg::OnSize(UINT type, int cx, int cy) {
  CDialog::OnSize(type, cx, cy);
  if (!m_initialised) return;
  // (Only seen before the splitters exist: the panes' layout places it again.)
  if (m_wndBrowser.IsWindow()) m_wndBrowser.MoveWindow(226, 339, std::max(0, cx - 229), std::max(0, cy - 365), TRUE);
  LayoutPanes();
  CRect window;
  GetWindowRect(&window);
  m_Layout.Resize(&window);
  if (g_StatusBarCreated == 1) m_wndStatusBar.MoveWindow(0, 0, 0, 0);
  Invalidate(FALSE);
}

BOOL CEDBExportDlg::OnEraseBkgnd(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  dc->FillSolidRect(&client, kBackground);
  return TRUE;
}

BOOL CEDBExportDlg::PreTranslateMessage(MSG* msg) {
  // Esc and Ctrl+Break never end the main window.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_ESCAPE || msg->wParam == VK_CANCEL)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

LRESULT CEDBExportDlg::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SYSCOMMAND) {
    OnSysCommand(static_cast<UINT>(wparam), lparam);
    return 0;
  }
  return CDialog::WindowProc(message, wparam, lparam);
}

void CEDBExportDlg::OnSysCommand(UINT id, LPARAM lparam) {
  if ((id & 0xFFF0) == kAboutCommand) {
    OnHelpAbout();
    return;
  }
  DefWindowProc(WM_SYSCOMMAND, id, lparam);
}

void CEDBExportDlg::EnableMenuCommand(UINT command_id, UINT flags) {
  CMainDlgMembers::EnableMenuCommand(command_id, flags);
  if (CMenu* menu = GetMenu()) {
    menu->EnableMenuItem(command_id, MF_BYCOMMAND | flags);
    DrawMenuBar();
  }
}

// ---- opening a database ----------------------------------------------------------------------

void CEDBExportDlg::OnBnClickedBrowse() {
  if (m_busy.IsBusy()) return;  // disabled meanwhile; reached anyway, refused
  OpenDatabase(true);
}

void CEDBExportDlg::OnFileOpenExchangeEdb() {
  if (m_busy.IsBusy()) return;
  OpenDatabase(false);
}

namespace {

// Waits for `worker` to end. The window's events keep flowing meanwhile: a
// worker may be waiting for the window (a message box it shows).
void WaitForWorkerEnd(CWinThread* worker) {
  const auto finished = [worker] { return worker->IsFinished(); };
  while (!finished()) {
    tw_ui::PumpEvents(50, finished);
    Sleep(1);
  }
  worker->Join();
}

}  // namespace

void CEDBExportDlg::StopWorkersAndWait() {
  m_busy.StopWorkers(&WaitForWorkerEnd);
  m_wndList.CheckHeader().WaitForCheckAll();
}

void CEDBExportDlg::OpenDatabase(bool show_started_page) {
  // The dialog writes its choice straight into the globals that the loaded
  // database is read with; only an open that goes ahead keeps it.
  const OpenDialogChoice loaded = OpenDialogChoice::Current();
  if (m_runOpenDialog) m_runOpenDialog();
  if (g_OpenConfirmed != 1) {
    loaded.Restore();
    return;
  }
  // A folder that is not this user's own (or a symlink) is never used, and
  // without a private one nothing is scanned.
  const CString temp = MakePrivateFolder(g_TempFolder);
  if (temp.IsEmpty()) {
    const CString refused = g_TempFolder;
    loaded.Restore();
    AfxMessageBox(u"The temporary folder " + refused +
                      u" cannot be made private to this user. Choose another temporary folder.",
                  MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  // Whatever still reads the old database ends before any of it goes.
  StopWorkersAndWait();
  g_TempFolder = temp;
  m_wndTree.DeleteAllItems();
  m_wndList.DeleteAllItems();
  // The work folder follows the database being opened, from either command;
  // where the program's folder is read-only it falls back to the user's
  // data folder.
  g_WorkFolder = WritableFolderOr(PathJoin(g_ExeFolder, g_EdbFileTitle));
  if (show_started_page) {
    WriteCurrentStatusPage(kStatusPageRecoveryStarted);
    m_wndBrowser.Navigate(GetStatusPagePath());
  }
  GetDlgItem(IDC_EDB_PATH)->SetWindowText(g_EdbPath);
  m_hRootItem = m_wndTree.InsertFolderItem(TVI_ROOT, g_EdbPath, nullptr);
  m_hMailboxItem = m_hRootItem;
  if (m_startScan) m_busy.TrackWorker(m_startScan());
}

// ---- Stop and Resume ----------------------------------------------------------------------------

void CEDBExportDlg::ShowStatusPage(const char16_t* html) {
  {
    std::lock_guard<std::mutex> lock(StatusPageMutex());
    g_StatusHtml = html;
  }
  const CString page = WriteStatusHtml(GetStatusPagePath(), html);
  m_wndBrowser.Navigate(page);
}

void CEDBExportDlg::OnBnClickedStop() {
  // Without a worker there is nothing to pause or resume.
  CWinThread* worker = m_busy.RunningWorker();
  if (!worker) return;
  const CString caption = m_btnStop.GetWindowTextString().Left(260);
  if (caption == u"Stop") {
    if (MessageBox(this, u"Do you want to sure stop recovery process ?", kStopCaption, kQuestionStyle) != IDYES) return;
    m_btnStop.SetWindowText(u"Resume");
    worker->SuspendThread();
    ShowStatusPage(kStatusPageStoppedByUser);
  } else {
    if (MessageBox(this, u"Do you want to sure resume recovery process ?", kResumeCaption, kQuestionStyle) != IDYES)
      return;
    m_btnStop.SetWindowText(u"Stop");
    worker->ResumeThread();
    ShowStatusPage(kStatusPageResumedByUser);
  }
}

// ---- closing -----------------------------------------------------------------------------------

void CEDBExportDlg::OnBnClickedExit() {
  if (MessageBox(this, u"Are you sure, you want to close..  ", kExitCaption, kQuestionStyle) != IDYES) return;
  // Ends the process at once, running workers included.
  Services().EndProcess(0);
  // Only reached when the process could not be ended (the tests' double).
  EndDialog(IDCANCEL);
}

void CEDBExportDlg::OnFileExit() {
  if (MessageBox(this, u"Are you sure, you want to close..                       ", kFileExitCaption,
                 kQuestionStyle) != IDYES)
    return;
  Services().EndProcess(0);
  EndDialog(IDCANCEL);
}

// ---- about, help, web page, context menu ---------------------------------------------------------

void CEDBExportDlg::OnHelpAbout() {
  CAboutDlg about;
  about.DoModal();
}

void CEDBExportDlg::OnHelpSoftwareHelpTopic() {
  // The help file is looked for in the start folder, as the program always did.
  Services().OpenDocument(PathJoin(g_CurrentDir, u"Tarnwell-exchange-recovery.chm"));
}

void CEDBExportDlg::OnHelpOnlineProductWorking() { Services().OpenDocument(kProductWebAddress); }

void CEDBExportDlg::OnNMRClickList(NMHDR*, LRESULT* result) {
  CMenu menu;
  if (menu.LoadMenu(IDR_LISTMENU)) {
    CPoint cursor;
    GetCursorPos(&cursor);
    if (CMenu* popup = menu.GetSubMenu(0)) {
      // The exports wait while the scan, a listing, the check-all or an
      // export runs (m_busy, WorkerBusyState); a preview is no reason to.
      for (UINT command : {kMenuExportToEml, kMenuExportToPstMsgHtml})
        popup->EnableMenuItem(command, MF_BYCOMMAND | MenuCommandState(command));
      m_openContextMenu = popup;
      popup->TrackPopupMenu(TPM_LEFTALIGN, cursor.x, cursor.y, this);
      m_openContextMenu = nullptr;
    }
    menu.DestroyMenu();
  }
  if (result) *result = 0;
}

void CEDBExportDlg::OnNMClickList(NMHDR*, LRESULT* result) {
  if (result) *result = 0;
  m_busy.TrackPreview(StartPreviewWorker(static_cast<CMainDlgMembers*>(this)));
}

void CEDBExportDlg::OnFolderSelChanged(NMHDR* header, LRESULT* result) {
  if (result) *result = 0;
  auto* change = reinterpret_cast<NMTREEVIEW*>(header);
  if (!change || !change->itemNew.hItem) return;
  m_busy.TrackWorker(StartFolderListing(static_cast<CMainDlgMembers*>(this), change->itemNew.hItem));
}

// ---- the window-test report ------------------------------------------------------------------

namespace {
void DescribeTree(const CTreeCtrl& tree, HTREEITEM item, int depth, std::string& out) {
  for (; item; item = tree.GetNextSiblingItem(item)) {
    const bool expanded = (tree.GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
    const bool selected = tree.GetSelectedItem() == item;
    // Where the item's text shows (tree client coordinates), when it shows.
    CRect where;
    std::string at = "-";
    if (tree.GetItemRect(item, &where, TRUE))
      at = std::to_string(where.left) + "," + std::to_string(where.top) + "," + std::to_string(where.Width()) + "," +
           std::to_string(where.Height());
    out += "tree\t" + std::to_string(depth) + "\texpanded=" + (expanded ? "1" : "0") + "\tselected=" +
           (selected ? "1" : "0") + "\t" + ProbeEscape(tree.GetItemText(item).ToUtf8()) + "\titem=" + at +
           "\tcheck=" + std::to_string(tree.GetItemState(item, TVIS_STATEIMAGEMASK) >> 12) + "\n";
    DescribeTree(tree, tree.GetChildItem(item), depth + 1, out);
  }
}
}  // namespace

void CEDBExportDlg::WriteProbeState(std::string& out) const {
  DescribeTree(m_wndTree, m_wndTree.GetRootItem(), 0, out);
  const int rows = m_wndList.GetItemCount();
  out += "list\t" + std::to_string(rows) + "\n";
  for (int row = 0; row < rows && row < 200; ++row) {
    out += "row\t" + std::to_string(row);
    for (int column = 0; column < 11; ++column) {
      out += '\t';
      out += ProbeEscape(m_wndList.GetItemText(row, column).ToUtf8());
    }
    // Where the row is drawn (list client coordinates), when it is.
    CRect where;
    if (m_wndList.GetItemRect(row, &where, LVIR_BOUNDS))
      out += "\trect=" + std::to_string(where.left) + "," + std::to_string(where.top) + "," +
             std::to_string(where.Width()) + "," + std::to_string(where.Height());
    out += "\tcheck=" + std::to_string(m_wndList.GetCheck(row));
    // Drawn selected (the view's own selection, what the user sees).
    out += std::string("\tselected=") + ((m_wndList.GetDrawnItemState(row) & LVIS_SELECTED) ? "1" : "0");
    out += "\n";
  }
  for (int part = 0; part < 4; ++part)
    out += "status\t" + std::to_string(part) + "\t" + ProbeEscape(m_wndStatusBar.GetText(part).ToUtf8()) + "\n";
  out += "progress\t" + ProbeEscape(m_wndTextProgress.GetDisplayText().ToUtf8()) + "\n";
  const char* worker = "none";
  if (m_pWorkerThread) worker = m_pWorkerThread->IsFinished() ? "finished" : m_pWorkerThread->Gate().IsClosed() ? "paused" : "running";
  // held: worker threads the pause gate holds (a paused worker has really stopped).
  const int held = m_pWorkerThread ? m_pWorkerThread->Gate().HeldCount() : 0;
  out += std::string("worker\t") + worker + "\theld=" + std::to_string(held) + "\n";
  out += "browser\t" + ProbeEscape(m_wndBrowser.GetLocationURL().ToUtf8()) + "\n";
  out += "loaded\t" + std::to_string(m_wndBrowser.GetBrowserLoadedCount()) + "\n";
  for (const std::string& request : CWnd::GetBrowserRequestLog()) out += "request\t" + ProbeEscape(request) + "\n";
  for (UINT id : {ID_FILE_OPENEXCHANGEEDB, ID_FILE_SAVEMAILBOX, ID_EXPORT_TO_EML, ID_EXPORT_TO_PST_MSG_HTML})
    out += "menu\t" + std::to_string(id) + "\t" + std::to_string(MenuCommandState(id)) + "\n";
  // The list's context menu while it is open: each command as it is shown.
  if (m_openContextMenu)
    for (int item = 0; item < m_openContextMenu->GetMenuItemCount(); ++item) {
      const UINT id = m_openContextMenu->GetMenuItemID(item);
      out += "context_menu\t" + std::to_string(id) + "\t" +
             std::to_string(m_openContextMenu->GetMenuState(id, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)) + "\t" +
             ProbeEscape(m_openContextMenu->GetMenuString(id, MF_BYCOMMAND).ToUtf8()) + "\n";
    }
  out += "hold\tpreview=" + std::to_string(TestPreviewsHeld()) + "\n";
  // The client area on the screen and the smallest one the window allows.
  CRect client;
  GetClientRect(&client);
  ClientToScreen(&client);
  const CSize minimum = GetMinClientSize();
  out += "layout\tclient=" + std::to_string(client.left) + "," + std::to_string(client.top) + "," +
         std::to_string(client.Width()) + "," + std::to_string(client.Height()) + "\tmin=" +
         std::to_string(minimum.cx) + "," + std::to_string(minimum.cy) + "\n";
  out += "features\tlisting=1\n";
  out += "globals\tedb=" + ProbeEscape(g_EdbPath.ToUtf8()) + "\tlayout=" + g_ExchangeVersion.ToUtf8() +
         "\twork=" + ProbeEscape(g_WorkFolder.ToUtf8()) + "\ttemp=" + ProbeEscape(g_TempFolder.ToUtf8()) + "\n";
}

// ---- the About box -------------------------------------------------------------------------------

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  BindCommand(IDC_ONLINE_PRODUCT, [] { Services().OpenDocument(kProductWebAddress); });
  return TRUE;
}
