// Sender and recipient lines of a message's transport headers.
#pragma once
#include <optional>

#include "platform/base/CString.h"

// The value of the first header line that starts with `name` followed by ":"
// and a blank ("To: ", "From: "; letter case ignored): blanks and tabs after
// it skipped, the rest up to the next line feed (a carriage return before it
// kept). Only a line start counts, so "Reply-To: " is not a "To: " line.
// Nothing when there is no such line, its value is empty, or it has no line
// feed after it.
std::optional<CString> FindHeaderLine(const CString& headers, const char16_t* name);
