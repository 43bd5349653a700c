// The one end message both exports show when a run has finished (not
// aborted), and the counts it is made of: what it says must match the log.
//
// Every item in range ends in exactly one of four item counts: written,
// failed (not written, or written with something the database holds
// missing), skipped (the chosen output type has no writer for its kind) or
// already present (Save Mailbox's resumed PST already holds it). Red lines
// that lose no item of their own are counted apart, so that the item
// counts add up to the items the run met: a table of the database that
// could be read only in part (how many items it held cannot be told), and
// an output (a PST, folder or folder tree) that could not be made, or was
// gone at the end, while it had no item to hold. Either still ends the run
// with errors.
#pragma once
#include "platform/base/CString.h"

struct ExportCounts {
  int saved = 0;
  int failed = 0;
  int skipped = 0;
  int already_present = 0;
  int damaged_tables = 0;    // "Failed: " lines of a table read only in part
  int outputs_not_made = 0;  // "Failed: " lines of an output that held (or would have held) no item

  // An output that could not be made, or is no longer where it was
  // written: each of the `items` it should have held (or held) failed; one
  // that had no item to hold is an output not made.
  void CountOutputFailure(int items) {
    if (items > 0) failed += items;
    else ++outputs_not_made;
  }
  // The items the counts account for: each item the run met is in exactly one.
  int ItemsCounted() const { return saved + failed + skipped + already_present; }
};

// Nothing failed: "Save Successfully", or with skipped or already present
// items "Save Successfully. S items skipped, K already in the PST: see the
// log."; something failed: "Save completed with errors: N items saved, M
// failed, S items skipped, K already in the PST, D damaged tables, O
// outputs not made. See the log." A part whose count is 0 is left out
// (saved and failed are always named when something failed).
CString ExportEndMessage(const ExportCounts& counts);

// True when the end message is the plain success: no item failed, no table
// was damaged, every output was made.
inline bool ExportSucceeded(const ExportCounts& counts) {
  return counts.failed == 0 && counts.damaged_tables == 0 && counts.outputs_not_made == 0;
}
