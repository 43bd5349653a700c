// The end message must say what the log says: every count that is not 0
// is named, a run with a failure never reads as a success, and a run with
// only skipped or already-present items still reads as one.
#include <gtest/gtest.h>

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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExportEndMessage(c.counts).ToUtf8(), c.message);
    EXPECT_EQ(ExportSucceeded(c.counts), c.counts.failed == 0);
  }
}
