// The main dialog's controls as the workers see them. The scan, the folder
// listing, the previews and the exporters write into these members (status
// bar part 3, the text progress bar, the tree, the list, the browser, the
// hidden rich edit control, the buttons and the menu), reaching them through
// g_WorkerDlg or g_MainDlg. The real main dialog (app/) derives from this
// class and from CDialog; tests construct it alone, without a display, and
// read the controls' models back.
#pragma once
#include <map>
#include <mutex>
#include <vector>

#include "controls/CheckListCtrl.h"
#include "controls/Explorer1.h"
#include "controls/FolderTreeCtrl1.h"
#include "controls/TextProgressCtrl.h"
#include "platform/base/thread.h"
#include "platform/ui/window_models.h"
#include "store/worker_busy_state.h"

class CMainDlgMembers {
 public:
  static constexpr int kLevelParents = 26;

  virtual ~CMainDlgMembers() = default;

  // Enables (MF_ENABLED) or grays (MF_GRAYED) a command of the main
  // window's menu (32771 "Open Exchange EDB", 32772 "Save Mailbox", ...).
  // The real dialog changes its menu bar; the base keeps the state only.
  virtual void EnableMenuCommand(UINT command_id, UINT flags) {
    std::lock_guard<std::mutex> hold(m_menuLock);
    m_menuStates[command_id] = flags;
  }
  // The last state given for `command_id` (MF_ENABLED when never set).
  UINT MenuCommandState(UINT command_id) const {
    std::lock_guard<std::mutex> hold(m_menuLock);
    auto found = m_menuStates.find(command_id);
    return found == m_menuStates.end() ? 0u : found->second;
  }

  // Pane 3 of the status bar: the status line that the scan and the folder
  // listing write. While recording is on (tests, headless runs) every text
  // is also kept, in order.
  static constexpr int kStatusLinePane = 3;
  void SetStatusLine(LPCTSTR text) {
    m_wndStatusBar.SetPaneText(kStatusLinePane, text);
    std::lock_guard<std::mutex> hold(m_menuLock);
    if (m_recordStatusLines) m_statusLines.emplace_back(text ? text : u"");
  }
  void RecordStatusLines(bool on) {
    std::lock_guard<std::mutex> hold(m_menuLock);
    m_recordStatusLines = on;
    m_statusLines.clear();
  }
  std::vector<CString> RecordedStatusLines() const {
    std::lock_guard<std::mutex> hold(m_menuLock);
    return m_statusLines;
  }

  CStatusBar m_wndStatusBar;
  CFolderTreeCtrl1 m_wndTree;
  CCheckListCtrl m_wndList;
  HTREEITEM m_hMailboxItem = nullptr;
  HTREEITEM m_hRootItem = nullptr;
  HTREEITEM m_hLevelParent[kLevelParents] = {};
  CTextProgressCtrl m_wndTextProgress;
  CWinThread* m_pWorkerThread = nullptr;
  CExplorer1 m_wndBrowser;
  CButton m_btnStop;
  CButton m_btnBrowse;
  CButton m_btnSaveMailbox;
  CRichEditCtrl m_wndRichEdit;

 private:
  mutable std::mutex m_menuLock;
  std::map<UINT, UINT> m_menuStates;
  bool m_recordStatusLines = false;
  std::vector<CString> m_statusLines;

 public:
  // Which workers run, and the commands that depend on it. Declared last,
  // so it goes first, before the controls it drives.
  WorkerBusyState m_busy{*this};
};
