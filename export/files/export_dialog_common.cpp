// The shared part of the list export dialogs; see export_dialog_common.h.
#include "export/files/export_dialog_common.h"

#include <chrono>
#include <thread>

#include "export/item_dates.h"
#include "platform/base/dispatcher.h"
#include "platform/base/paths.h"
#include "platform/base/services.h"
#include "res/resource.h"
#include "store/folder_listing.h"
#include "store/main_dialog_members.h"
#include "store/store_globals.h"
#include "util/util_globals.h"

CString g_ExportDestination;

namespace {

constexpr char16_t kMessageBoxCaption[] = u"Tarnwell Exchange Recovery";
constexpr COLORREF kAbortGrey = 0xC8C8C8;

}  // namespace

DATE PickerDay(const CDateTimeCtrl& picker) {
  CTime day;
  picker.GetTime(day);
  return OleDateOfDay(day);
}

CListExportDialog::CListExportDialog(UINT template_id, CWnd* parent)
    : CDialog(template_id, parent), m_hIcon(LoadIconResource(IDI_EXPORT_ITEMS)) {}

CListExportDialog::~CListExportDialog() { m_worker.Stop(); }

void CListExportDialog::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_LIST_EXPORT_LOG, m_wndLog);
  DDX_Control(dx, IDC_LIST_EXPORT_PROGRESS, m_wndTextProgress);
  DDX_Control(dx, IDOK, m_btnStart);
  DDX_Control(dx, IDCANCEL, m_btnExit);
  DDX_Control(dx, IDC_LIST_EXPORT_FILTER, m_btnMessageFilter);
  DDX_Control(dx, IDC_LIST_EXPORT_FROM_DATE, m_wndFromDate);
  DDX_Control(dx, IDC_LIST_EXPORT_TO_DATE, m_wndToDate);
}

BOOL CListExportDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  SetIcon(const_cast<tw_ui::ImageData*>(m_hIcon), TRUE);
  SetIcon(const_cast<tw_ui::ImageData*>(m_hIcon), FALSE);
  BindSharedCommands();
  // A folder chosen in an earlier dialog is where this one writes until
  // Browse is used again: the edit shows it, so the user sees where.
  SetDestinationText(g_ExportDestination);
  return TRUE;
}

void CListExportDialog::BindSharedCommands() {
  BindCommand(IDC_LIST_EXPORT_BROWSE, [this] { OnBrowse(); });
  BindCommand(IDC_LIST_EXPORT_FILTER, [this] { OnMessageFilter(); });
}

void CListExportDialog::OnBrowse() {
  CString picked;
  // The picker opens at the last choice, else at the start folder (not at
  // the desktop's list of recent files, where no folder can be chosen).
  const CString start_at = g_ExportDestination.IsEmpty() ? GetStartFolder() : g_ExportDestination;
  if (!Services().PickFolder(u"Select the Temp Path", start_at, picked) || picked.IsEmpty()) return;
  g_ExportDestination = picked;
  CreateFolderPath(picked);  // the run reports a folder it cannot write
  SetDestinationText(picked);
}

void CListExportDialog::SetDestinationText(const CString& text) {
  if (CWnd* edit = GetDlgItem(IDC_LIST_EXPORT_DESTINATION)) edit->SetWindowText(text);
}

void CListExportDialog::OnMessageFilter() {
  const BOOL on = m_btnMessageFilter.GetCheck() == 1;
  m_wndFromDate.EnableWindow(on);
  m_wndToDate.EnableWindow(on);
}

void CListExportDialog::OnExitOrAbort() {
  CString caption;
  m_btnExit.GetWindowText(caption);
  if (caption == u"Abort") {
    const int answer = Services().MessageBox(u"Do you want to stop process ?       ", u"Tarnwell Exchange Recovery Software",
                                             MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL, this);
    if (answer == IDYES && m_worker.IsRunning()) {
      m_worker.RequestAbort();
      AppendLogColored(u"Saving Process Aborted By User", kAbortGrey);
    }
    return;
  }
  if (caption == u"Exit") {
    // The caption comes back just before the worker's last step.
    WaitForWorker();
    CDialog::OnCancel();
  }
}

int CListExportDialog::AppendLogColored(CString text, COLORREF colour) {
  // One line, in its colour, at the end; the log scrolls to it.
  m_wndLog.AppendColored(text + u"\r\n", colour);
  return 0;
}

void CListExportDialog::WaitForWorker() { m_worker.Wait(); }

void CListExportDialog::SetRunControls(bool running) {
  m_btnStart.SetWindowText(running ? u"Under process" : u"Start Export");
  m_btnStart.EnableWindow(!running);
  m_btnExit.SetWindowText(running ? u"Abort" : u"Exit");
  std::vector<int> locked = ExtraLockedControls();
  locked.push_back(IDC_LIST_EXPORT_BROWSE);
  for (int id : locked)
    if (CWnd* control = GetDlgItem(id)) control->EnableWindow(!running);
  m_btnMessageFilter.EnableWindow(!running);
  const BOOL pickers = !running && m_btnMessageFilter.GetCheck() == 1;
  m_wndFromDate.EnableWindow(pickers);
  m_wndToDate.EnableWindow(pickers);
}

void CListExportDialog::OnStartExport() {
  if (m_worker.IsRunning()) return;
  if (g_ExportDestination.IsEmpty()) {
    Services().MessageBox(u"Please select the destination path first (Browse).", kMessageBoxCaption,
                          MB_OK | MB_ICONEXCLAMATION | MB_SYSTEMMODAL, this);
    return;
  }
  CMainDlgMembers* main = m_main ? m_main : g_MainDlg;
  if (!main) return;
  // Everything the run needs, taken once: later changes to the list, the
  // tree or this dialog's controls do not reach a running export.
  ListExportSettings settings;
  settings.mode = ChosenMode();
  settings.layout = g_ExchangeVersion;
  CaptureListRows(*main, settings);
  CaptureSelectedFolder(*main, settings);
  settings.chosen_folder = g_ExportDestination;
  settings.date_filter = m_btnMessageFilter.GetCheck() == 1;
  settings.from_day = PickerDay(m_wndFromDate);
  settings.to_day = PickerDay(m_wndToDate);
  settings.dialog = main;
  if (settings.rows.empty()) {
    Services().MessageBox(u"Please select items to export", u"Tarnwell Exchange Recovery Tool",
                          MB_OK | MB_ICONQUESTION | MB_SYSTEMMODAL, this);
    return;
  }
  WaitForWorker();  // a finished run's thread still reads the settings
  m_settings = std::move(settings);
  SetRunControls(true);
  m_wndLog.Clear();
  m_wndTextProgress.SetWindowText(u"");
  m_wndTextProgress.SetPos(0);
  if (!m_worker.Start([this] { RunWorker(); })) {
    SetRunControls(false);
    AppendLogColored(u"Failed: the export could not be started.", kListLogFailureColour);
  }
}

void CListExportDialog::RunWorker() {
  // Updates travel to the window through the dispatcher; one for a dialog
  // that has closed is dropped.
  ListExportCallbacks callbacks;
  const int row_delay_ms = m_rowDelayMs;
  callbacks.log = [this, row_delay_ms](const CString& line, std::uint32_t colour) {
    m_worker.PostToDialog([this, line, colour] { AppendLogColored(line, colour); });
    if (row_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(row_delay_ms));
  };
  callbacks.progress = [this](int position, int range, const CString& text) {
    m_worker.PostToDialog([this, position, range, text] {
      m_wndTextProgress.SetRange32(0, range > 0 ? range : 1);
      m_wndTextProgress.SetWindowText(text);
      m_wndTextProgress.SetPos(position);
    });
  };
  CString end_text, end_caption;
  callbacks.end_message = [&](const CString& message, const CString& caption) {
    end_text = message;
    end_caption = caption;
  };
  ListExportResult result = RunListExport(m_settings, callbacks, m_worker.Abort());
  if (result.end_message.IsEmpty()) result.end_message = end_text;
  m_worker.PostToDialog([this, result, end_text, end_caption] {
    // The end message shows while the dialog still reads "Under process"
    // and "Abort"; it returns to idle once the message is closed.
    if (!end_text.IsEmpty())
      Services().MessageBox(end_text, end_caption.IsEmpty() ? CString(kMessageBoxCaption) : end_caption,
                            MB_OK | MB_SYSTEMMODAL, this);
    FinishRun(result);
  });
}

void CListExportDialog::FinishRun(const ListExportResult& result) {
  m_result = result;
  m_worker.MarkEnded();
  SetRunControls(false);
}
