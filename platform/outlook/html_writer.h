// An item as an HTML page, as Outlook's "save as HTML" gives it to a
// person: a header block (From, Sent, To, Cc, Subject and the fields of the
// item's type) and then the body. UTF-8 with a meta charset. HTML bodies
// are kept, plain bodies escaped, RTF bodies shown as their text.
#pragma once
#include <string>
#include "platform/outlook/mapi_model.h"

// The page as UTF-8 text. Every value from the item is escaped; dates are
// shown in the local time zone ("Tuesday, March 4, 2025 2:05 PM").
std::string RenderItemHtml(const CMapiMessage& message);
// Writes the page to a temporary name beside path and renames it; false with
// a reason when the file cannot be written.
bool WriteItemHtml(const CMapiMessage& message, const std::string& path_utf8, std::string* error);
// "&", "<", ">", '"' and "'" as entities.
std::string HtmlEscape(const std::string& utf8);
