// Item dates between their texts and their values, in one culture-free
// form. Dates travel through the exports as texts (the list's "Date"
// column, the store's date columns: local time, as the value formatter
// writes them); they become values only at a setter or a header.
// A text that does not parse gives no date: the caller sets none.
#pragma once
#include <optional>
#include <string>

#include "platform/base/CString.h"
#include "platform/base/ctime.h"
#include "platform/outlook/com.h"

// The local-time OLE date of a date text ("12/17/2026 1:04:05 PM",
// "Jan,02 2012 13:04:05", ISO 8601, RFC 5322 ...). A text with a zone mark
// is moved to local time (TZ respected). Nothing for an empty text or one
// that is no date, and for years outside 100..9999 (no OLE date).
std::optional<DATE> ParseItemDate(const CString& text);

// The OLE date of midnight of `day`'s local calendar day (the days of the
// export dialogs' date filter).
DATE OleDateOfDay(const CTime& day);

// The one text form of a date value: "M/d/yyyy h:mm:ss tt" (en-US, the
// form the value formatter writes), which ParseItemDate reads back to the
// same second. Milliseconds are rounded to the nearest second.
CString FormatItemDate(DATE date);

// An RFC 5322 date-time for a date text, at the local zone's offset of that
// instant: "Thu, 17 Dec 2026 13:04:05 +0100". Nothing when the text gives
// no date.
std::optional<std::string> ItemDateToRfc5322(const CString& text);
