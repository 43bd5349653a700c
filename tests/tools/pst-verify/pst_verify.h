// The tests and test tools include the PST checker by this name; it lives
// with the PST engine, where the Save Mailbox run calls it too.
#pragma once
#include "platform/outlook/pst/pst_verify.h"
