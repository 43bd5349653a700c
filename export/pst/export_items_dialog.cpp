// The "Export Items" dialog; see export_items_dialog.h.
#include "export/pst/export_items_dialog.h"

#include <sys/stat.h>

#include <mutex>
#include <utility>

#include "export/item_dates.h"
#include "platform/base/paths.h"
#include "platform/base/services.h"
#include "res/resource.h"
#include "store/store_globals.h"
#include "util/util_globals.h"

CString g_ExportAllDestination;
const char16_t kExportAppTitle[] = u"Tarnwell Exchange Recovery Software";

namespace {

constexpr const char16_t* kStartCaption = u"Start Export !";
constexpr const char16_t* kBusyCaption = u"Under process";
constexpr const char16_t* kExitCaption = u"Exit";
constexpr const char16_t* kAbortCaption = u"Abort";
constexpr COLORREF kCaptionColour = 0x800000;  // navy
constexpr DWORD kCaptionStyle = 0x41;          // bold, left aligned
constexpr int kChecked = 1;  // BST_CHECKED
constexpr const char16_t* kSplitSizes[] = {u"1GB", u"2GB", u"3GB", u"4GB", u"5GB"};

// The bar may change for every row of a large table. Its changes are
// gathered here and the user-interface thread applies the latest of them,
// with one update posted at a time instead of one per row.
class PendingBarSteps {
 public:
  // Merges `step` into the waiting changes; true when no update is posted yet.
  bool Gather(const ProgressBarStep& step) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (step.range_upper) waiting_.range_upper = step.range_upper;
    if (step.text) waiting_.text = step.text;
    if (step.position) waiting_.position = step.position;
    return !std::exchange(posted_, true);
  }
  ProgressBarStep Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_ = false;
    return std::exchange(waiting_, ProgressBarStep{});
  }

 private:
  std::mutex mutex_;
  ProgressBarStep waiting_;
  bool posted_ = false;
};

}  // namespace

// Log lines the worker has written and the user-interface thread has not
// shown yet. A run writes a line per item; posting each line on its own
// fills the window's queue faster than a starved display thread empties it
// (every posted call runs before the dialog paints again), so the dialog
// would stop answering and Abort would wait behind thousands of lines.
// Lines wait here instead, and one posted update at a time shows all of them.
class PendingLogLines {
 public:
  // Adds a line; true when no update is posted for the waiting lines yet.
  bool Add(const CString& line, SaveLogColour colour) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(line, colour);
    return !std::exchange(posted_, true);
  }
  std::vector<std::pair<CString, SaveLogColour>> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_ = false;
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<CString, SaveLogColour>> lines_;
  bool posted_ = false;
};

namespace {

DATE DayOf(const CDateTimeCtrl& picker) {
  CTime time;
  picker.GetTime(time);
  return OleDateOfDay(time);
}

// Makes `path` (one level; an existing folder is no error).
void MakeOneFolder(const CString& path) {
  if (!path.IsEmpty()) ::mkdir(path.ToUtf8().c_str(), 0777);
}

}  // namespace

CExport2All::CExport2All(std::vector<SaveMailboxSelection> mailboxes, CWnd* parent)
    : CDialog(IDD_EXPORT_ITEMS, parent),
      m_runner(&RunSaveMailbox),
      m_hIcon(LoadIconResource(IDI_EXPORT_ITEMS)),
      m_mailboxes(std::move(mailboxes)) {}

CExport2All::~CExport2All() {
  // Only reached with a running worker when the program or a test ends the
  // dialog from outside: stop the worker and wait, since it reports into
  // this object's abort flag and callbacks.
  m_worker.Stop();
  DestroyView();
}

void CExport2All::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_EXPORT_MAILBOX_NAME, m_wndMailboxName);
  DDX_Control(dx, IDC_EXPORT_FOLDER_PATH, m_wndFolderPath);
  DDX_Control(dx, IDC_EXPORT_MAILBOX_CAPTION, m_wndMailboxCaption);
  DDX_Control(dx, IDC_EXPORT_FOLDER_CAPTION, m_wndFolderCaption);
  DDX_Control(dx, IDC_EXPORT_ITEMS_CAPTION, m_wndItemsCaption);
  DDX_Control(dx, IDC_EXPORT_TYPE_CAPTION, m_wndOutputTypeCaption);
  DDX_Control(dx, IDC_EXPORT_LOG, m_wndLog);
  DDX_Control(dx, IDC_EXPORT_PROGRESS, m_wndExportProgress);
  DDX_Control(dx, IDCANCEL, m_wndExit);
  DDX_Control(dx, IDC_EXPORT_START, m_wndStart);
  DDX_Control(dx, IDC_EXPORT_SPLIT_SIZE, m_wndSplitSize);
  DDX_Control(dx, IDC_EXPORT_FILTER, m_wndMessageFilter);
  DDX_Control(dx, IDC_EXPORT_FROM_DATE, m_wndFromDate);
  DDX_Control(dx, IDC_EXPORT_TO_DATE, m_wndToDate);
  DDX_Control(dx, IDC_EXPORT_SPLIT, m_wndSplit);
}

BOOL CExport2All::OnInitDialog() {
  CDialog::OnInitDialog();
  SetIcon(const_cast<tw_ui::ImageData*>(m_hIcon), TRUE);
  SetIcon(const_cast<tw_ui::ImageData*>(m_hIcon), FALSE);
  for (CFontStatic* caption : {&m_wndOutputTypeCaption, &m_wndMailboxCaption, &m_wndFolderCaption, &m_wndItemsCaption})
    caption->SetFontStatic(CString(), 14, kCaptionColour, kCaptionStyle);
  // The two value labels: the desktop's face at a readable height (the
  // control's own 8-unit default is too small to read on this desktop).
  for (CFontStatic* value : {&m_wndMailboxName, &m_wndFolderPath}) value->SetFontStatic(CString(), 12, 0x000000, 0x40);
  m_wndSplitSize.ResetContent();
  for (const char16_t* size : kSplitSizes) m_wndSplitSize.AddString(size);
  m_wndSplitSize.SetCurSel(0);
  if (auto* pst = dynamic_cast<CButton*>(GetDlgItem(IDC_EXPORT_PST))) pst->SetCheck(1);
  m_exportType = u"pst";
  // The edit starts empty even when an earlier dialog's destination is kept.
  GetDlgItem(IDC_EXPORT_DESTINATION)->SetWindowText(u"");

  BindCommand(IDC_EXPORT_BROWSE, [this] { OnBrowse(); });
  BindCommand(IDC_EXPORT_START, [this] { OnStartExport(); });
  BindCommand(IDC_EXPORT_PST, [this] { OnModePst(); });
  BindCommand(IDC_EXPORT_EML, [this] { OnModeEml(); });
  BindCommand(IDC_EXPORT_MSG, [this] { OnModeMsg(); });
  BindCommand(IDCANCEL, [this] { OnExitOrAbort(); });
  BindCommand(IDC_EXPORT_HTML, [this] { OnModeHtml(); });
  BindCommand(IDC_EXPORT_FILTER, [this] { OnMessageFilter(); });
  return TRUE;
}

// ---- choices ---------------------------------------------------------------------------------

void CExport2All::OnBrowse() {
  CString picked;
  if (!Services().PickFolder(u"Select the Temp Path", CString(), picked) || picked.IsEmpty()) return;
  g_ExportAllDestination = PathJoin(picked, u"Korvane");
  GetDlgItem(IDC_EXPORT_DESTINATION)->SetWindowText(g_ExportAllDestination);
  MakeOneFolder(g_ExportAllDestination);
}

void CExport2All::OnModePst() { m_exportType = u"pst"; }
void CExport2All::OnModeEml() { m_exportType = u"eml"; }
void CExport2All::OnModeMsg() { m_exportType = u"msg"; }
void CExport2All::OnModeHtml() { m_exportType = u"html"; }

void CExport2All::OnMessageFilter() {
  const BOOL on = m_wndMessageFilter.GetCheck() == kChecked;
  m_wndFromDate.EnableWindow(on);
  m_wndToDate.EnableWindow(on);
}

void CExport2All::EnableChoices(bool enable) {
  for (int id : {IDC_EXPORT_BROWSE, IDC_EXPORT_PST, IDC_EXPORT_EML, IDC_EXPORT_MSG, IDC_EXPORT_HTML})
    if (CWnd* item = GetDlgItem(id)) item->EnableWindow(enable);
  m_wndSplit.EnableWindow(enable);
  m_wndSplitSize.EnableWindow(enable);
  m_wndMessageFilter.EnableWindow(enable);
  const bool dates = enable && m_wndMessageFilter.GetCheck() == kChecked;
  m_wndFromDate.EnableWindow(dates);
  m_wndToDate.EnableWindow(dates);
}

// ---- Start, the worker and its end ----------------------------------------------------------------

void CExport2All::OnOK() {
  if (m_wndStart.IsWindowEnabled()) OnStartExport();
}

SaveMailboxSettings CExport2All::CaptureSettings() const {
  SaveMailboxSettings settings;
  settings.destination = g_ExportAllDestination;
  settings.type = ItemOutputModeFromText(m_exportType).value_or(ItemOutputMode::kPst);
  if (m_wndSplit.GetCheck() == kChecked) {
    CString size;
    m_wndSplitSize.GetLBText(m_wndSplitSize.GetCurSel(), size);
    settings.split_bytes = SplitBytesOfEntry(size);
  }
  if (m_wndMessageFilter.GetCheck() == kChecked) {
    settings.from_day = DayOf(m_wndFromDate);
    settings.to_day = DayOf(m_wndToDate);
  }
  settings.layout = g_ExchangeVersion;
  settings.store_kind = g_StoreKind;
  settings.mailboxes = m_mailboxes;
  return settings;
}

void CExport2All::OnStartExport() {
  if (m_worker.IsRunning()) return;  // a second Start while the worker runs does nothing
  if (m_wndStart.GetWindowTextString() == kStartCaption) {
    m_wndStart.SetWindowText(kBusyCaption);
    m_wndStart.EnableWindow(FALSE);
  }
  if (g_ExportAllDestination.IsEmpty()) {
    ShowMessage(u"Please select destination path?", MB_OK | MB_SYSTEMMODAL);
    m_wndStart.SetWindowText(kStartCaption);
    m_wndStart.EnableWindow(TRUE);
    if (m_wndExit.GetWindowTextString() == kAbortCaption) m_wndExit.SetWindowText(kExitCaption);
    return;
  }
  // The previous worker has reported its end; let its thread finish.
  m_worker.Wait();
  m_itemsStarted.store(0);
  m_itemsStartedAtAbort.store(-1);
  MakeOneFolder(g_ExportAllDestination);
  // Everything the worker reads is copied now; what the user changes later
  // cannot reach it, and the controls that would are disabled meanwhile.
  SaveMailboxSettings settings = CaptureSettings();
  m_lastSettings = settings;
  EnableChoices(false);
  m_wndExit.SetWindowText(kAbortCaption);
  SaveMailboxCallbacks callbacks = MakeCallbacks();
  Runner runner = m_runner;
  const SaveMailboxAbortFlag* abort = &m_worker.Abort();
  const bool started =
      m_worker.Start([runner, settings = std::move(settings), callbacks = std::move(callbacks), abort] {
        if (runner) runner(settings, callbacks, *abort);
        else if (callbacks.end) callbacks.end(SaveMailboxOutcome{});
      });
  if (!started) {
    AppendLogColored(u"Failed: the export could not be started.", kExportLogRed);
    m_wndStart.SetWindowText(kStartCaption);
    m_wndStart.EnableWindow(TRUE);
    m_wndExit.SetWindowText(kExitCaption);
    EnableChoices(true);
  }
}

SaveMailboxCallbacks CExport2All::MakeCallbacks() {
  // Each callback runs on the worker: it copies its values and posts them to
  // the user-interface thread, where they are applied while the dialog lives.
  auto post = [worker = &m_worker](std::function<void()> update) { worker->PostToDialog(std::move(update)); };
  SaveMailboxCallbacks callbacks;
  m_pendingLog = std::make_shared<PendingLogLines>();
  callbacks.log = [this, post, pending = m_pendingLog](const CString& line, SaveLogColour colour) {
    if (pending->Add(line, colour)) post([this] { ShowPendingLog(); });
  };
  callbacks.mailbox_label = [this, post](const CString& name) { post([this, name] { m_wndMailboxName.SetWindowText(name); }); };
  callbacks.folder_label = [this, post](const CString& path) { post([this, path] { m_wndFolderPath.SetWindowText(path); }); };
  auto bar = std::make_shared<PendingBarSteps>();
  callbacks.progress = [this, post, bar](const ProgressBarStep& step) {
    if (!bar->Gather(step)) return;
    post([this, bar] {
      const ProgressBarStep waiting = bar->Take();
      if (waiting.range_upper) m_wndExportProgress.SetRange32(0, *waiting.range_upper);
      if (waiting.text) m_wndExportProgress.SetWindowText(*waiting.text);
      if (waiting.position) m_wndExportProgress.SetPos(*waiting.position);
    });
  };
  // Counted at once, not posted: the count must be exact when Abort is confirmed.
  callbacks.item_started = [this] { m_itemsStarted.fetch_add(1); };
  callbacks.end = [this, post](const SaveMailboxOutcome& outcome) { post([this, outcome] { OnWorkerEnded(outcome); }); };
  return callbacks;
}

void CExport2All::ShowPendingLog() {
  if (!m_pendingLog) return;
  for (const auto& [line, colour] : m_pendingLog->Take()) {
    switch (colour) {
      case SaveLogColour::kStep: AppendLog(line); break;
      case SaveLogColour::kGrey: AppendLogColored(line, kExportLogGrey); break;
      case SaveLogColour::kFailure: AppendLogColored(line, kExportLogRed); break;
    }
  }
}

void CExport2All::OnWorkerEnded(const SaveMailboxOutcome& outcome) {
  ShowPendingLog();  // every line of the run stands above its end message
  m_wndExportProgress.SetPos(0);
  ShowMessage(outcome.message, outcome.style ? outcome.style : MB_OK | MB_SYSTEMMODAL);
  m_wndStart.SetWindowText(kStartCaption);
  m_wndStart.EnableWindow(TRUE);
  if (m_wndExit.GetWindowTextString() == kAbortCaption) m_wndExit.SetWindowText(kExitCaption);
  EnableChoices(true);
  m_worker.MarkEnded();
}

void CExport2All::WaitForWorker() { m_worker.Wait(); }

// ---- Exit and Abort --------------------------------------------------------------------------------

void CExport2All::OnExitOrAbort() {
  const CString caption = m_wndExit.GetWindowTextString();
  if (caption == kAbortCaption) {
    // The question stays open while the export goes on: a run that ended
    // before the answer has nothing left to stop.
    if (MessageBox(this, u"Do you want to stop process ?       ", kExportAppTitle,
                   MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL) != IDYES ||
        !m_worker.IsRunning())
      return;
    m_worker.RequestAbort();
    // Read after the flag is set: the run looks at the flag right before it
    // counts an item, so from here on the count stays as it is.
    m_itemsStartedAtAbort.store(m_itemsStarted.load());
    ShowPendingLog();  // the lines of items started before the answer stand above it
    AppendLogColored(u"Saving Process Aborted By User", kExportLogGrey);
    return;
  }
  // The dialog closes only once the worker has reported its end; its thread
  // is then finishing, and is waited for so nothing outlives the dialog.
  if (m_worker.IsRunning()) return;
  m_worker.Wait();
  EndDialog(IDCANCEL);
}

// ---- the log ---------------------------------------------------------------------------------------

void CExport2All::AppendLog(const CString& text) {
  const COLORREF colour = m_wndLog.GetLineCount() % 2 == 1 ? kExportLogGreen : kExportLogGrey;
  m_lastLogColor = colour;
  m_wndLog.AppendColored(text + u"\r\n", colour);
}

void CExport2All::AppendLogColored(const CString& text, COLORREF colour) {
  m_wndLog.AppendColored(text + u"\r\n", colour);
}

void CExport2All::ShowMessage(const CString& text, UINT style) { MessageBox(this, text, kExportAppTitle, style); }
