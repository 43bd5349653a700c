// A field of an item's stored transport headers (the header block the store
// keeps beside a received mail), found by the rule of the view that reads
// it. Three parts of the program read these headers and each has its own
// rule, kept on purpose: the item listing, the 2010 mail preview and the
// exports can show different lines of one header block, and each keeps
// showing what it always has.
//
// Reads text only; holds no state; callable from any thread.
#pragma once
#include <optional>

#include "platform/base/CString.h"

enum class HeaderFieldRule {
  // The item listing (store/item_rows_2007.cpp). A line whose text starts
  // with `name` + ": " exactly (letter case kept); the LAST such line wins.
  // Lines end at each line feed (the last one also at the end of the text),
  // carriage returns at a line's end are dropped, folded continuation lines
  // are not joined. The value: the rest of the line after the ": ", as it is.
  kLastLine,
  // The 2010 mail preview (preview/mail_preview.cpp). The FIRST line that
  // starts with `name` + ": " (letter case ignored), so "Reply-To: " is no
  // "To: " line. The value: blanks and tabs after the ": " skipped, then the
  // rest up to the line feed (a carriage return before it kept). Nothing
  // when that value is empty (the search stops there) or when the line has
  // no line feed after it.
  kFirstLine,
  // The exports (export/transport_headers.cpp). The FIRST field named
  // `name`: letter case ignored, blanks between the name and the colon
  // allowed ("To :"), only within the header block (up to its first empty
  // line), with its folded lines joined to it. The value: everything after
  // the colon of the joined line, as it is (the exports clean it).
  kFirstUnfolded,
};

// The value of field `name` ("To", "From") in `headers` by `rule`; nothing
// when the rule finds no line for it.
std::optional<CString> FindTransportHeaderField(const CString& headers, const char16_t* name, HeaderFieldRule rule);
