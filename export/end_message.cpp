#include "export/end_message.h"

#include <string>

namespace {

CString Number(int value) { return CString::FromUtf8(std::to_string(value)); }

// The parts after the saved and failed counts, in their order, with the
// zero parts left out; `first` is true when nothing precedes them (no
// leading ", ").
CString LaterParts(const ExportCounts& counts, bool first) {
  CString text;
  const auto add = [&](int count, const char16_t* what) {
    if (count <= 0) return;
    if (!first) text += u", ";
    text += Number(count) + what;
    first = false;
  };
  add(counts.skipped, u" items skipped");
  add(counts.already_present, u" already in the PST");
  add(counts.damaged_tables, u" damaged tables");
  add(counts.outputs_not_made, u" outputs not made");
  return text;
}

}  // namespace

CString ExportEndMessage(const ExportCounts& counts) {
  if (!ExportSucceeded(counts))
    return u"Save completed with errors: " + Number(counts.saved) + u" items saved, " + Number(counts.failed) +
           u" failed" + LaterParts(counts, false) + u". See the log.";
  if (counts.skipped == 0 && counts.already_present == 0) return u"Save Successfully";
  return u"Save Successfully. " + LaterParts(counts, true) + u": see the log.";
}
