// Fields of an item's stored transport headers as the exports read them:
// found by the exports' rule (util/transport_header_fields.h,
// kFirstUnfolded: the first field of that whole name, folded lines
// joined, so "Cc" never matches inside "Bcc" or "X-Cc"), then cleaned, split
// into address entries and their encoded words decoded. Reads text only.
#pragma once
#include <vector>

#include "platform/base/CString.h"

// The value of the first field named `name` (compared without regard to
// case, as RFC 5322 field names are), unfolded, with CR, LF and other
// control characters removed and outer blanks trimmed. Empty when no line
// carries the field. The header block ends at its first empty line.
CString TransportHeaderField(const CString& headers, const CString& name);

// Every address entry of an address field's value ("Name <addr>", "<addr>"
// or "addr"), in order, none dropped; commas inside quotes or angle
// brackets do not split. Encoded words in a display name are decoded, and
// a decoded name that holds a list separator comes back quoted, so the
// entries can be joined with "," again.
std::vector<CString> TransportHeaderAddresses(const CString& headers, const CString& name);

// RFC 2047 encoded words ("=?utf-8?B?...?=", "=?iso-8859-1?Q?...?=") of
// the charsets utf-8, us-ascii, iso-8859-1 and windows-1252 decoded;
// blanks between two encoded words dropped. A word of another charset or
// one that does not decode stays as it is.
CString DecodeEncodedWords(const CString& text);
