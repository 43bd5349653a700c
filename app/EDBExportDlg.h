// The main window: the folder tree (left), the item list (upper right), the
// preview pane (lower right) with two splitters between them, the button row
// ("Browse", "Save Mailbox", "Stop", "Exit") with the database path, the
// status bar with its text progress bar, and the hidden rich edit control.
// The workers (scan, folder listing, previews, exporters) write into the
// controls through the members of CMainDlgMembers; this class lays them out,
// opens databases (the open dialog, then the scan) and answers the commands
// that belong to the window itself: Stop/Resume, Exit, About, help and the
// list's context menu.
#pragma once
#include "app/test_probe.h"
#include "controls/LayoutAnchors.h"
#include "controls/SplitterControl.h"
#include "controls/StaticControls.h"
#include "platform/ui/afxwin.h"
#include "store/main_dialog_members.h"

class CEDBExportDlg : public CDialog, public CMainDlgMembers {
 public:
  explicit CEDBExportDlg(CWnd* parent = nullptr);
  ~CEDBExportDlg() override;

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnSize(UINT type, int cx, int cy) override;
  BOOL OnEraseBkgnd(CDC* dc) override;
  // Enter never ends the main window; only the exit question does.
  void OnOK() override {}
  // The close box and Esc arrive here; both ask the exit question.
  void OnCancel() override { OnBnClickedExit(); }

  // Greys or enables a command of the real menu bar as well as the model.
  void EnableMenuCommand(UINT command_id, UINT flags) override;

  // Opening a database.
  void OnBnClickedBrowse();
  void OnFileOpenExchangeEdb();
  // Commands of the window itself.
  void OnBnClickedStop();
  void OnBnClickedExit();
  void OnFileExit();
  void OnHelpAbout();
  void OnHelpSoftwareHelpTopic();
  void OnHelpOnlineProductWorking();
  void OnSysCommand(UINT id, LPARAM lparam);
  void OnNMRClickList(NMHDR* header, LRESULT* result);
  // A click on a row previews it (the row under the click is selected first).
  void OnNMClickList(NMHDR* header, LRESULT* result);
  void OnFolderSelChanged(NMHDR* header, LRESULT* result);
  // Save Mailbox (button 1003, File menu 32772): save_mailbox_command.cpp.
  void OnBnClickedSaveMailbox();
  void OnFileSaveMailbox();
  // The list's context menu (32777, 32778): list_export_commands.cpp.
  void OnExportToEml();
  void OnExportToPstMsgHtml();

  // Layout.
  void MoveDlgItem(int id, const CRect& rect, BOOL repaint);
  void LayoutPanes();
  void RegisterLayoutAnchors(int options);
  void CreateStatusBar();
  // SPN_MAXMINPOS of either bar: the range that leaves every pane its
  // minimum size.
  void OnSplitterRange(NMHDR* header, LRESULT* result);
  // The smallest client area at which every control shows whole.
  CSize MinimumClientSize() const;

  // Runs the open dialog; a test replaces it (no modal loop headless).
  std::function<void()> m_runOpenDialog;
  // Starts the scan worker for this dialog; a test replaces it.
  std::function<CWinThread*()> m_startScan;

  CLayoutAnchors m_Layout;
  HICON m_hIcon;
  CProgressCtrl m_wndProgress;
  CTransparentStatic m_wndTransparentStatic;
  CSplitterControl m_wndSplitter1;
  CSplitterControl m_wndSplitter2;

 private:
  // Browse (with the "Recovery Started!" page) and File > "Open Exchange EDB".
  void OpenDatabase(bool show_started_page);
  // Stops every worker that still reads the open database (a paused one
  // included) and waits until each has ended.
  void StopWorkersAndWait();
  // Writes `html` as the next status page and shows it.
  void ShowStatusPage(const char16_t* html);
  // The steps of OnInitDialog, in its order.
  void AddAboutToSystemMenu();
  void ShowMaximizedWithIcon();
  void InitListAndTree();
  void CreateSplitters();
  void BindCommands();
  void WriteProbeState(std::string& out) const;
  // Where the panes may go: inside the client area, under the button row,
  // above the status bar.
  struct PaneBounds {
    int left, right, top, bottom;
  };
  PaneBounds CurrentPaneBounds() const;
  std::pair<int, int> BarLeftRange(const PaneBounds& panes) const;
  std::pair<int, int> BarTopRange(const PaneBounds& panes) const;

  bool m_initialised = false;
  // The list's context menu while it is open (the window-test report).
  const CMenu* m_openContextMenu = nullptr;
  ProbeRegistration m_probe{"main", this, [this](std::string& out) { WriteProbeState(out); }};
};

// The About box (template 100).
class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
  BOOL OnInitDialog() override;

 private:
  ProbeRegistration m_probe{"about", this};
};

// The product's web address (status bar part 2, "Online Product Working").
extern const char16_t kProductWebAddress[];
