// The members of a distribution list as the store keeps them: one value of
// the multi-valued member column per member, each a one-off entry id
// (display name, address type, address). A value that is not one is read
// by the old text rule: its safe text split at "," into pieces of the form
// name "SMTP" address.
//
// One reading for the distribution-list preview and the exports.
// Every byte here is record data: each read is bounded by the value's size.
// No logging, no item writing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ese/edb.h"
#include "platform/base/CString.h"

struct DistListMember {
  CString name;
  CString address;
  CString address_type;  // "SMTP" for members from the text rule
};

// A one-off entry id (MS-OXCDATA 2.2.5.1), Unicode or 8-bit strings; nothing
// when the bytes are not one (another provider, missing terminators, odd
// UTF-16 length).
std::optional<DistListMember> ParseOneOffEntryId(const uint8_t* bytes, size_t size);

// The text rule for one member text (pieces ended by ","; the piece after
// the last "," is not used): a piece with exactly one "SMTP" gives the
// member (name without its dots, address as it is); other pieces give none.
std::vector<DistListMember> MembersFromText(const CString& text);

// The members of a record's member column (`column`; kColumnNotFound or a
// null record: none), in value order. `unreadable` counts values that
// gave no member by either rule.
std::vector<DistListMember> ReadDistListMembers(edb_record_t* record, int column, int* unreadable);
