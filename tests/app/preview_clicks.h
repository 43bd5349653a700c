// Clicks an item of every kind in the demo database's first mailbox and
// checks each preview (see preview_clicks.cpp).
#pragma once
#include "tests/app/program_driver.h"

namespace tw_program_test {

// `r`: the report with the first mailbox's Inbox selected and listed; left
// with the last preview shown.
void ExpectEveryKindPreviews(Program& program, Report& r);

}  // namespace tw_program_test
