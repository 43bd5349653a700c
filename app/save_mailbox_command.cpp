// Save Mailbox; see save_mailbox_command.h.
#include "app/save_mailbox_command.h"

#include "app/EDBExportDlg.h"
#include "app/test_probe.h"
#include "export/pst/export_items_dialog.h"
#include "platform/base/registry.h"
#include "platform/base/services.h"
#include "store/record_lists.h"
#include "util/util_globals.h"

// Puts the PST export behind a row of checks and then runs its dialog. The button handler refuses
// while other work is busy; PrepareSaveMailbox then looks for Outlook in the registry, compares
// its bitness with the program's fixed one and collects the checked folders, and the first check
// that fails decides the message. Only a ready result marks the window busy and opens the modal
// dialog, which takes over the mailbox list. The bitness found and the selected mailboxes stay
// behind in globals.
CString g_OutlookBitness;
const CString g_AppBitness = u"32BITS";
// Four blanks before the text, 28 after it.
const char16_t kSaveMailboxCaption[] = u"    Tarnwell Exchange Recovery                            ";

namespace {

constexpr const char16_t* kOutlookAppPathsKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Outlook.exe";
constexpr DWORD kMaxPathUnits = 260;

// Being able to open the key is the whole test; the executable it names is not looked at here.
bool OutlookInstalled() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kOutlookAppPathsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace

CString GetOutlookBitness() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kOutlookAppPathsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return u"32BITS";
  char16_t path[kMaxPathUnits + 1] = {};
  DWORD type = 0;
  // The size counts bytes: 260 units of two bytes are 520, one unit less than the array holds,
  // which leaves room for the end mark set below.
  DWORD size_in_bytes = kMaxPathUnits * sizeof(char16_t);
  const LSTATUS read = RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &size_in_bytes);
  RegCloseKey(key);
  constexpr DWORD kRegExpandSz = 2;
  if (read != ERROR_SUCCESS || (type != REG_SZ && type != kRegExpandSz)) return u"32BITS";
  path[kMaxPathUnits] = 0;  // the value may fill the buffer without its end mark
  DWORD binary_type = 0;
  if (GetBinaryType(path, &binary_type) && binary_type == SCS_64BIT_BINARY) return u"64BITS";
  return u"32BITS";
}

// The switch has no default, so a compiler that warns about unhandled enumerators will point out a
// new result that has no text yet.
CString SaveMailboxCheckMessage(SaveMailboxCheck check) {
  switch (check) {
    case SaveMailboxCheck::kOutlookMissing:
      return u"MS Outlook is not installed !. Please Install MS- Outlook On your machine.                ";
    case SaveMailboxCheck::kBitnessMismatch:
      return u"Mis Match Outlook Bitness & Software Bitness.                 ";
    case SaveMailboxCheck::kNothingChecked:
      return u"Please select mailbox to continue the conversion process                ";
    case SaveMailboxCheck::kReady: break;
  }
  return CString();
}

SaveMailboxCheck PrepareSaveMailbox(const CMainDlgMembers& dialog, const CString& layout,
                                    std::vector<SaveMailboxSelection>& mailboxes) {
  // Emptied before the first check, so a caller that reuses its vector never sees the mailboxes of
  // an earlier run after a failure.
  mailboxes.clear();
  if (!OutlookInstalled()) return SaveMailboxCheck::kOutlookMissing;
  g_OutlookBitness = GetOutlookBitness();
  if (g_OutlookBitness != g_AppBitness) return SaveMailboxCheck::kBitnessMismatch;
  // Cleared even when no folder turns out to be checked, so after kNothingChecked the global list
  // is empty too.
  g_SelectedMailboxes.Clear();
  mailboxes = CollectCheckedMailboxes(dialog, layout);
  // The list keeps export order: the front is exported first.
  for (const SaveMailboxSelection& mailbox : mailboxes)
    g_SelectedMailboxes.Append(PairNode{mailbox.display_name, mailbox.number});
  return mailboxes.empty() ? SaveMailboxCheck::kNothingChecked : SaveMailboxCheck::kReady;
}

void CEDBExportDlg::OnBnClickedSaveMailbox() {
  if (m_busy.IsBusy()) return;  // disabled meanwhile; reached anyway, refused
  std::vector<SaveMailboxSelection> mailboxes;
  const SaveMailboxCheck check = PrepareSaveMailbox(*this, g_ExchangeVersion, mailboxes);
  if (check != SaveMailboxCheck::kReady) {
    MessageBox(nullptr, SaveMailboxCheckMessage(check), kSaveMailboxCaption,
               MB_OK | MB_ICONEXCLAMATION | MB_SYSTEMMODAL);
    return;
  }
  // The export reads the lists a new scan would free.
  BusyWork exporting(m_busy);
  // Declared after the busy mark and so destroyed before it: the window stays busy until the
  // dialog is gone. The list is moved in, so it must not be read here afterwards.
  CExport2All dialog(std::move(mailboxes));
  // Holds the dialog's address and a reference to it, so it must come after the dialog; it is then
  // unregistered before the dialog is destroyed.
  ProbeRegistration probe{"export", &dialog, [&dialog](std::string& out) { WriteExportItemsProbe(dialog, out); }};
  dialog.DoModal();
}

void CEDBExportDlg::OnFileSaveMailbox() { OnBnClickedSaveMailbox(); }

void WriteExportItemsProbe(const CExport2All& dialog, std::string& out) {
  // The end of a long log only: the report is written ten times a second
  // on the user-interface thread, which must keep up with the export.
  constexpr size_t kReportedLines = 500;
  // With 1200 lines the runs are asked for from 700 on, while log_lines still reports 1200.
  const size_t lines = dialog.m_wndLog.GetRunCount();
  const std::vector<CRichLogCtrl::Run> runs =
      dialog.m_wndLog.GetRuns(lines > kReportedLines ? lines - kReportedLines : 0);
  out += std::string("export\trunning=") + (dialog.IsRunning() ? "1" : "0") + "\ttype=" +
         dialog.GetExportType().ToUtf8() + "\tdestination=" + ProbeEscape(g_ExportAllDestination.ToUtf8()) +
         "\tstarted=" + std::to_string(dialog.ItemsStarted()) +
         "\tstarted_at_abort=" + std::to_string(dialog.ItemsStartedAtAbort()) + "\tlog_lines=" +
         std::to_string(lines) + "\n";
  for (const CRichLogCtrl::Run& run : runs) {
    char colour[16];
    std::snprintf(colour, sizeof colour, "%06lx", static_cast<unsigned long>(run.colour));
    out += std::string("log\t") + colour + "\t" + ProbeEscape(run.text.ToUtf8()) + "\n";
  }
}
