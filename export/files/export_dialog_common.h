// What the two list export dialogs ("Export to EML" and "Export to PST,
// MSG, HTML") share: their seven controls, Browse, Exit/Abort, the
// "Message Filter:" box, the coloured log, and the run itself.
//
// "Start Export" takes everything the run needs once (the checked rows of
// the main list, the mode, the destination, the filter and its days) and
// locks the controls that would change them until the run ends. The run
// works on a worker thread (RunListExport); every line, position and the
// end message come back to the window through the dispatcher, and an
// update for a dialog that has closed is dropped. The dialog closes only
// through "Exit", which waits for the worker.
#pragma once
#include <vector>

#include "controls/TextProgressCtrl.h"
#include "export/export_dialog_worker.h"
#include "export/files/list_capture.h"
#include "export/files/list_export_run.h"
#include "platform/ui/afxwin.h"
#include "platform/ui/datetimectrl.h"
#include "platform/ui/richlogctrl.h"

class CMainDlgMembers;

// The folder chosen with Browse (the last choice of either dialog); it keeps
// its value after a dialog closes and fills the next dialog's destination.
// A run writes below it + "/Tarnwell".
extern CString g_ExportDestination;

// The OLE date (local midnight) of a picker's day.
DATE PickerDay(const CDateTimeCtrl& picker);

class CListExportDialog : public CDialog {
 public:
  CListExportDialog(UINT template_id, CWnd* parent);
  // Waits for a worker that still runs (the dialog outlives it).
  ~CListExportDialog() override;

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  // Enter starts; Escape and the close box act as Exit/Abort.
  void OnOK() override { OnStartExport(); }
  void OnCancel() override { OnExitOrAbort(); }

  // Browse: the folder picker "Select the Temp Path"; the choice becomes
  // g_ExportDestination and is shown in edit 1006. Cancel changes nothing.
  void OnBrowse();
  // "Exit" closes (after the worker has ended); "Abort" asks and, on Yes,
  // asks the run to stop and logs "Saving Process Aborted By User".
  void OnExitOrAbort();
  // Enables both pickers while the box is checked.
  void OnMessageFilter();
  // Refuses without a destination or without checked rows (a message);
  // otherwise takes the settings and starts the worker.
  void OnStartExport();
  // Appends one line to the log in `colour`; any thread. Returns 0.
  int AppendLogColored(CString text, COLORREF colour);

  // The main dialog whose list and tree a Start reads (g_MainDlg when not set).
  void SetMainDialog(CMainDlgMembers* main) { m_main = main; }
  bool IsRunning() const { return m_worker.IsRunning(); }
  // A pause after every logged row, so that a window test can look at a
  // run under way (0: none; the program sets it only for its tests).
  void SetRowDelayForTests(int ms) { m_rowDelayMs = ms; }
  // Waits until the worker has ended (tests; Exit does it itself).
  void WaitForWorker();
  // The settings the last Start took (tests).
  const ListExportSettings& LastSettings() const { return m_settings; }
  const ListExportResult& LastResult() const { return m_result; }

  HICON m_hIcon;
  CRichLogCtrl m_wndLog;
  CTextProgressCtrl m_wndTextProgress;
  CButton m_btnStart;
  CButton m_btnExit;
  CButton m_btnMessageFilter;
  CDateTimeCtrl m_wndFromDate;
  CDateTimeCtrl m_wndToDate;

 protected:
  // The mode the dialog's controls name at Start.
  virtual ListExportMode ChosenMode() const = 0;
  // Ids of the dialog's own controls that a run locks besides Browse, the
  // filter box and the pickers (the mode radios).
  virtual std::vector<int> ExtraLockedControls() const { return {}; }
  // Binds the shared commands; the derived OnInitDialog adds its own.
  void BindSharedCommands();

 private:
  void SetRunControls(bool running);
  void SetDestinationText(const CString& text);
  void RunWorker();
  void FinishRun(const ListExportResult& result);

  CMainDlgMembers* m_main = nullptr;
  int m_rowDelayMs = 0;
  ListExportSettings m_settings;
  ListExportResult m_result;
  // Declared last: stopped and waited for before the other members go.
  ExportDialogWorker m_worker;
};
