// Save Mailbox, the entry to the PST export: the Outlook checks, the
// mailboxes of the main tree's checked folders, then the "Export Items"
// dialog. The checks and the collection are plain functions, so they run
// and are tested without a display; the main dialog's two handlers (button
// 1003 and menu command 32772) call them and show the messages.
#pragma once
#include <vector>

#include "export/pst/save_mailbox_run.h"
#include "platform/base/CString.h"

class CExport2All;

// The bitness of the installed Outlook ("64BITS" or "32BITS"), rewritten by
// every Save Mailbox, and the program's own ("32BITS").
extern CString g_OutlookBitness;
extern const CString g_AppBitness;

// "64BITS" when Outlook's executable (the default value of its App Paths
// key) is a 64-bit program; "32BITS" in every other case, including a key
// that cannot be opened or a value that is missing, not text or longer than
// 260 characters.
CString GetOutlookBitness();

enum class SaveMailboxCheck {
  kReady,             // the mailbox list is built; the dialog may open
  kOutlookMissing,    // "MS Outlook is not installed !. ..."
  kBitnessMismatch,   // "Mis Match Outlook Bitness & Software Bitness. ..."
  kNothingChecked,    // "Please select mailbox to continue the conversion process ..."
};

// The text of the message box for a failed check (empty for kReady).
CString SaveMailboxCheckMessage(SaveMailboxCheck check);
// The caption of those message boxes (blank-padded as the program shows it).
extern const char16_t kSaveMailboxCaption[];

// The checks in their order (Outlook installed, its bitness, a checked
// folder), building `mailboxes` from the checked folders of `dialog`'s tree
// for the layout `layout` ("2007", "2010", "2013"). Past the two Outlook
// checks it also rebuilds g_SelectedMailboxes (one {display name, number}
// per mailbox, in export order); a run stopped by an Outlook check leaves
// it as it was.
SaveMailboxCheck PrepareSaveMailbox(const CMainDlgMembers& dialog, const CString& layout,
                                    std::vector<SaveMailboxSelection>& mailboxes);

// Adds the dialog's state to the window-test report (app/test_probe.h).
void WriteExportItemsProbe(const CExport2All& dialog, std::string& out);
