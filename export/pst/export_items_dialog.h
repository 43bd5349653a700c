// The "Export Items" dialog of Save Mailbox (template 170): the destination,
// the output type, the PST split size, the date filter, and while an export
// runs its log, the mailbox and folder being exported and the folder's
// progress. Start takes the dialog's choices once into SaveMailboxSettings
// and hands them to one worker thread (RunSaveMailbox); the controls that
// would change them stay disabled until the worker has finished. The worker
// never touches a control: its log lines, labels, progress and end come back
// through the dispatcher to the user-interface thread, and updates that
// arrive after the dialog has gone are dropped. Exit is Abort while the
// worker runs; the dialog never closes (nor is destroyed) before the worker
// has ended.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "controls/StaticControls.h"
#include "controls/TextProgressCtrl.h"
#include "export/export_dialog_worker.h"
#include "export/pst/save_mailbox_run.h"
#include "platform/ui/afxwin.h"
#include "platform/ui/datetimectrl.h"
#include "platform/ui/richlogctrl.h"

// The destination of the last Browse ("<picked folder>/Korvane"): kept for
// the program's run, so a later dialog's Start without Browse uses it.
extern CString g_ExportAllDestination;

// The product title: the caption of the dialog's message boxes.
extern const char16_t kExportAppTitle[];

// Log colours (0x00BBGGRR).
constexpr COLORREF kExportLogGreen = 0x64B482;
constexpr COLORREF kExportLogGrey = 0xC8C8C8;
constexpr COLORREF kExportLogRed = 0x0000FF;

// The worker's log lines on their way to the log (export_items_dialog.cpp).
class PendingLogLines;

class CExport2All : public CDialog {
 public:
  using Runner = std::function<SaveMailboxOutcome(const SaveMailboxSettings&, const SaveMailboxCallbacks&,
                                                  const SaveMailboxAbortFlag&)>;

  // `mailboxes`: what Save Mailbox collected from the main tree.
  explicit CExport2All(std::vector<SaveMailboxSelection> mailboxes, CWnd* parent = nullptr);
  // Asks a running worker to stop and waits for it.
  ~CExport2All() override;

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  // Enter presses the default button, "Start Export !" (when enabled).
  void OnOK() override;
  // Escape and the close box are button 2: Exit, or Abort while running.
  void OnCancel() override { OnExitOrAbort(); }

  void OnBrowse();
  void OnStartExport();
  void OnModePst();
  void OnModeEml();
  void OnModeMsg();
  void OnModeHtml();
  void OnExitOrAbort();
  void OnMessageFilter();

  // One log line (CR LF added): green when the log's line count before the
  // append is odd, grey when it is even.
  void AppendLog(const CString& text);
  // One log line in `colour`.
  void AppendLogColored(const CString& text, COLORREF colour);

  // The settings the last accepted Start took (tests, reports).
  std::optional<SaveMailboxSettings> LastStartSettings() const { return m_lastSettings; }
  // True from an accepted Start until the worker's end has reached the
  // dialog.
  bool IsRunning() const { return m_worker.IsRunning(); }
  // Items the worker of the last Start has handed to their writers, and how
  // many it had when Abort was confirmed (-1: not aborted); window reports.
  int ItemsStarted() const { return m_itemsStarted.load(); }
  int ItemsStartedAtAbort() const { return m_itemsStartedAtAbort.load(); }
  // The selected output type: "pst", "eml", "msg" or "html".
  CString GetExportType() const { return m_exportType; }
  // Waits for the worker thread to end (tests).
  void WaitForWorker();

  // The export itself; RunSaveMailbox unless a test replaces it.
  Runner m_runner;

  HICON m_hIcon;
  CFontStatic m_wndMailboxName;
  CFontStatic m_wndFolderPath;
  CFontStatic m_wndMailboxCaption;
  CFontStatic m_wndFolderCaption;
  CFontStatic m_wndItemsCaption;
  CFontStatic m_wndOutputTypeCaption;
  CRichLogCtrl m_wndLog;
  CTextProgressCtrl m_wndExportProgress;
  CButton m_wndExit;
  CButton m_wndStart;
  CComboBox m_wndSplitSize;
  CButton m_wndMessageFilter;
  CDateTimeCtrl m_wndFromDate;
  CDateTimeCtrl m_wndToDate;
  CButton m_wndSplit;

 private:
  SaveMailboxSettings CaptureSettings() const;
  // Enables or disables every control whose state the worker was given.
  void EnableChoices(bool enable);
  SaveMailboxCallbacks MakeCallbacks();
  void OnWorkerEnded(const SaveMailboxOutcome& outcome);
  // Appends the worker's waiting log lines in their colours (user-interface thread).
  void ShowPendingLog();
  void ShowMessage(const CString& text, UINT style);

  std::vector<SaveMailboxSelection> m_mailboxes;
  CString m_exportType = u"pst";
  std::atomic<int> m_itemsStarted{0};
  std::atomic<int> m_itemsStartedAtAbort{-1};
  std::optional<SaveMailboxSettings> m_lastSettings;
  COLORREF m_lastLogColor = kExportLogGreen;
  // The running export's log lines not shown yet (made at each Start).
  std::shared_ptr<PendingLogLines> m_pendingLog;
  // Declared last: stopped and waited for before the other members go.
  ExportDialogWorker m_worker;
};
