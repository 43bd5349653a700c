// The list PST of a "pst" run: one file "List-MailBox.pst" in the run's
// destination, added to a session of its own under the display name
// "List-MailBox", with a sub-folder named after the folder selected in the
// tree that receives every item of the run.
//
// An existing "List-MailBox.pst" is appended to only when it reads whole
// (the check Save Mailbox makes of an earlier run's PST,
// platform/outlook/pst/pst_verify.h) and our PST engine opens it; a file
// that fails either (or anything that is no regular file of the
// destination) is left alone, the fault is kept for the log, and the run
// makes a new file with a numbered name ("List-MailBox (2).pst"). Nothing
// is overwritten. A new
// file is made whole (store and sub-folder) under a work name and gets its
// name only once closed (platform/base/part_files.h); work files a killed
// run left in the destination are removed. The file is held against
// another run while it is open.
#pragma once
#include "export/output_names.h"
#include "platform/base/CString.h"
#include "platform/base/held_folder.h"
#include "platform/outlook/rdo.h"

struct ListPst {
  IRdoSessionWrap session;
  IRdoFolderWrap target;  // empty when the preparation failed
  CString path;           // the PST file written to ("" when none)
  CString failure;        // why there is no target, for the log
  // The earlier run's file left as it is, and why ("" when none was):
  // "<path>: <first fault found>", for the log.
  CString left_as_it_is;
  // The file, held (locked) from its opening to its closing.
  HeldFile held;
  // Its identity once the session has closed it (CloseListPst).
  FileIdentity closed_identity;
  bool taken_by_another_run = false;  // another run holds the file: failure says so
};

// Prepares the list PST in `destination` with sub-folder `folder_name`.
// Never raises; a failure leaves `target` empty and says why.
ListPst OpenListPst(const CString& destination, const CString& folder_name, OutputNames& names);

// Logs the session off (the file stays complete) and takes the file's
// identity before letting it go. Never raises.
void CloseListPst(ListPst& pst);
