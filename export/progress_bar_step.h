// One change of an export dialog's text progress bar, as a walk or a table
// loader makes it on the export's thread: only the parts that are set
// change (the range, always from 0; the text drawn over the bar; the
// position). The dialog applies them in that order.
#pragma once
#include <functional>
#include <optional>

#include "platform/base/CString.h"

struct ProgressBarStep {
  std::optional<int> range_upper;
  std::optional<CString> text;
  std::optional<int> position;

  static ProgressBarStep Range(int upper) {
    ProgressBarStep step;
    step.range_upper = upper;
    return step;
  }
  static ProgressBarStep At(int position) {
    ProgressBarStep step;
    step.position = position;
    return step;
  }
  // The text, and the position when one is given.
  static ProgressBarStep Shown(const CString& text, std::optional<int> position = std::nullopt) {
    ProgressBarStep step;
    step.text = text;
    step.position = position;
    return step;
  }
};

// Where a walk or loader sends its bar changes (may be empty: nothing shown).
using ProgressBarReport = std::function<void(const ProgressBarStep& step)>;
