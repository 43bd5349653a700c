#include "export/end_message.h"

#include <string>

namespace {

CString Number(int value) { return CString::FromUtf8(std::to_string(value)); }

// ", S items skipped, K already in the PST" with the zero parts left out;
// `first` is true when nothing precedes it (no leading ", ").
CString PassedOverParts(const ExportCounts& counts, bool first) {
  CString text;
  const auto add = [&](const CString& part) {
    if (!first) text += u", ";
    text += part;
    first = false;
  };
  if (counts.skipped > 0) add(Number(counts.skipped) + u" items skipped");
  if (counts.already_present > 0) add(Number(counts.already_present) + u" already in the PST");
  return text;
}

}  // namespace

CString ExportEndMessage(const ExportCounts& counts) {
  if (counts.failed > 0)
    return u"Save completed with errors: " + Number(counts.saved) + u" items saved, " + Number(counts.failed) +
           u" failed" + PassedOverParts(counts, false) + u". See the log.";
  if (counts.skipped == 0 && counts.already_present == 0) return u"Save Successfully";
  return u"Save Successfully. " + PassedOverParts(counts, true) + u": see the log.";
}
