// The one end message both exports show when a run has finished (not
// aborted): what it says must match the log. Every item in range ends in
// exactly one of four counts: written, failed (not written, or written with
// something the database holds missing), skipped (the chosen output type has
// no writer for its kind) or already present (Save Mailbox's resumed PST
// already holds it).
#pragma once
#include "platform/base/CString.h"

struct ExportCounts {
  int saved = 0;
  int failed = 0;
  int skipped = 0;
  int already_present = 0;
};

// Nothing failed: "Save Successfully", or with skipped or already present
// items "Save Successfully. S items skipped, K already in the PST: see the
// log."; something failed: "Save completed with errors: N items saved, M
// failed, S items skipped, K already in the PST. See the log." A part whose
// count is 0 is left out (saved and failed are always named when something
// failed).
CString ExportEndMessage(const ExportCounts& counts);

// True when the end message is the plain success (nothing failed).
inline bool ExportSucceeded(const ExportCounts& counts) { return counts.failed == 0; }
