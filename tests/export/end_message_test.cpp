// The end message must say what the log says: every count that is not 0
// is named, a run with a failure (an item, a damaged table, an output not
// made) never reads as a success, and a run with only skipped or
// already-present items still reads as one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/end_message.h"

TEST(ExportEndMessage, names_every_count_that_is_not_zero) {
  struct Case {
    ExportCounts counts;
    const char* message;
  };
  const Case cases[] = {
      {{5, 0, 0, 0}, "Save Successfully"},
      {{0, 0, 0, 0}, "Save Successfully"},
      {{5, 0, 2, 0}, "Save Successfully. 2 items skipped: see the log."},
      {{5, 0, 0, 3}, "Save Successfully. 3 already in the PST: see the log."},
      {{5, 0, 2, 3}, "Save Successfully. 2 items skipped, 3 already in the PST: see the log."},
      {{3, 1, 0, 0}, "Save completed with errors: 3 items saved, 1 failed. See the log."},
      {{0, 4, 0, 0}, "Save completed with errors: 0 items saved, 4 failed. See the log."},
      {{3, 1, 2, 0}, "Save completed with errors: 3 items saved, 1 failed, 2 items skipped. See the log."},
      {{3, 1, 0, 7}, "Save completed with errors: 3 items saved, 1 failed, 7 already in the PST. See the log."},
      {{3, 1, 2, 7},
       "Save completed with errors: 3 items saved, 1 failed, 2 items skipped, 7 already in the PST. See the log."},
      // Lines that lose no item are counted apart, after the item counts,
      // and still end the run with errors.
      {{0, 0, 0, 0, 1, 0}, "Save completed with errors: 0 items saved, 0 failed, 1 damaged tables. See the log."},
      {{46, 0, 14, 0, 0, 1},
       "Save completed with errors: 46 items saved, 0 failed, 14 items skipped, 1 outputs not made. See the log."},
      {{3, 1, 2, 7, 4, 5},
       "Save completed with errors: 3 items saved, 1 failed, 2 items skipped, 7 already in the PST, 4 damaged tables, "
       "5 outputs not made. See the log."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExportEndMessage(c.counts).ToUtf8(), c.message);
    EXPECT_EQ(ExportSucceeded(c.counts), std::string(c.message).rfind("Save Successfully", 0) == 0) << c.message;
  }
}

// An output not made, or gone at the end, fails the items it should have
// held; one that had none to hold ends the run with errors as an output
// not made, never as a failed item that never was. Each case: the items a
// run saved, then the item count of each output that failed, in turn; the
// run's end message, and every item met is counted once.
TEST(ExportCounts, an_output_without_items_counts_as_not_made_never_as_a_failed_item) {
  struct Case {
    int saved;
    std::vector<int> failed_outputs;  // the items each failed output held or should have held
    const char* message;
  };
  const Case cases[] = {
      {5, {30}, "Save completed with errors: 5 items saved, 30 failed. See the log."},
      {5, {0}, "Save completed with errors: 5 items saved, 0 failed, 1 outputs not made. See the log."},
      {0, {0, 0}, "Save completed with errors: 0 items saved, 0 failed, 2 outputs not made. See the log."},
      {5, {30, 0, 2}, "Save completed with errors: 5 items saved, 32 failed, 1 outputs not made. See the log."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ExportCounts counts;
    counts.saved = c.saved;
    int items_met = c.saved;
    for (const int items : c.failed_outputs) {
      counts.CountOutputFailure(items);
      items_met += items;
    }
    EXPECT_EQ(ExportEndMessage(counts).ToUtf8(), c.message);
    EXPECT_FALSE(ExportSucceeded(counts));
    EXPECT_EQ(counts.ItemsCounted(), items_met);
  }
}
