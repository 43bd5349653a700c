// Distribution-list members from one-off entry ids, with the text rule as
// the fallback.
//
// One-off entry id (MS-OXCDATA 2.2.5.1), little-endian:
//   offset  size  meaning
//   0       4     flags, 0
//   4       16    provider UID 81 2B 1F A4 BE A3 10 19 9D 6E 00 DD 01 0F 54 02
//   20      2     version, 0
//   22      2     flags: 0x8000 the strings are UTF-16LE, else 8-bit
//   24      ...   display name, address type, address, each NUL-terminated
#include "store/distlist_members.h"

#include <cstring>
#include <string>
#include <string_view>

#include "ese/edb_multi_value.h"
#include "store/column_numbers.h"
#include "util/value_text.h"

namespace {

constexpr uint8_t kOneOffProviderUid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                            0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
constexpr size_t kHeaderSize = 24;
constexpr uint16_t kUnicodeStrings = 0x8000;

// One NUL-terminated string at `offset`; advances it past the terminator.
// Nothing when the terminator is missing within `size`.
std::optional<CString> ReadString(const uint8_t* bytes, size_t size, size_t& offset, bool unicode) {
  std::u16string text;
  if (unicode) {
    while (true) {
      if (size - offset < 2) return std::nullopt;
      const char16_t unit = static_cast<char16_t>(bytes[offset] | (bytes[offset + 1] << 8));
      offset += 2;
      if (unit == 0) break;
      text.push_back(unit);
    }
    return CString(std::move(text));
  }
  std::string narrow;
  while (true) {
    if (size - offset < 1) return std::nullopt;
    const char c = static_cast<char>(bytes[offset++]);
    if (c == 0) break;
    narrow.push_back(c);
  }
  // 8-bit strings are taken as code page 1252's ASCII range and Latin-1
  // above it (the writer of such ids used the system code page).
  for (unsigned char c : narrow) text.push_back(static_cast<char16_t>(c));
  return CString(std::move(text));
}

std::vector<CString> Split(const CString& text, const char16_t* separator) {
  std::vector<CString> parts;
  const std::u16string_view s = text.str();
  const std::u16string_view sep(separator);
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    if (at == std::u16string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

}  // namespace

std::optional<DistListMember> ParseOneOffEntryId(const uint8_t* bytes, size_t size) {
  if (!bytes || size < kHeaderSize) return std::nullopt;
  if (bytes[0] || bytes[1] || bytes[2] || bytes[3]) return std::nullopt;
  if (std::memcmp(bytes + 4, kOneOffProviderUid, sizeof kOneOffProviderUid) != 0) return std::nullopt;
  const uint16_t flags = static_cast<uint16_t>(bytes[22] | (bytes[23] << 8));
  const bool unicode = flags & kUnicodeStrings;
  size_t offset = kHeaderSize;
  std::optional<CString> name = ReadString(bytes, size, offset, unicode);
  if (!name) return std::nullopt;
  std::optional<CString> type = ReadString(bytes, size, offset, unicode);
  if (!type) return std::nullopt;
  std::optional<CString> address = ReadString(bytes, size, offset, unicode);
  if (!address) return std::nullopt;
  return DistListMember{*name, *address, *type};
}

std::vector<DistListMember> MembersFromText(const CString& text) {
  std::vector<DistListMember> members;
  const std::vector<CString> pieces = Split(text, u",");
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (pieces[i].IsEmpty()) continue;
    const std::vector<CString> parts = Split(pieces[i], u"SMTP");
    if (parts.size() != 2) continue;
    CString name = parts[0];
    name.Remove(u'.');
    members.push_back(DistListMember{name, parts[1], u"SMTP"});
  }
  return members;
}

std::vector<DistListMember> ReadDistListMembers(edb_record_t* record, int column, int* unreadable) {
  std::vector<DistListMember> members;
  int failed = 0;
  if (!record || !ColumnFound(column)) {
    if (unreadable) *unreadable = 0;
    return members;
  }
  auto take_value = [&](const uint8_t* data, size_t size) {
    if (!data || !size) return;
    if (std::optional<DistListMember> member = ParseOneOffEntryId(data, size)) {
      members.push_back(*member);
      return;
    }
    const std::vector<DistListMember> from_text = MembersFromText(BytesToSafeText(data, size) + u",");
    if (from_text.empty()) ++failed;
    members.insert(members.end(), from_text.begin(), from_text.end());
  };

  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t flags = 0;
  bool handled = false;
  if (edb_record_get_value(record, column, &data, &size, &flags, nullptr) == 1) {
    if ((flags & 0xFE) == 0) {
      take_value(data, size);  // one plain value
      handled = true;
    } else if ((flags & EDB_VALUE_FLAG_MULTI_VALUE) && !(flags & EDB_VALUE_FLAG_LONG_VALUE) &&
               !(flags & EDB_VALUE_FLAG_0x10)) {
      edb_multi_value_t* multi = nullptr;
      if (edb_record_get_multi_value(record, column, &multi, nullptr) == 1) {
        int count = 0;
        if (edb_multi_value_get_number_of_values(multi, &count, nullptr) == 1) {
          handled = true;
          for (int i = 0; i < count; ++i) {
            uint32_t type = 0;
            const uint8_t* element = nullptr;
            size_t element_size = 0;
            if (edb_multi_value_get_value(multi, i, &type, &element, &element_size, nullptr) != 1) {
              ++failed;
              continue;
            }
            take_value(element, element_size);
          }
        }
        edb_multi_value_free(&multi, nullptr);
      }
    }
  }
  if (!handled) {
    // A form the reader gives only as text (a long or compressed value):
    // the text rule on the column's text.
    const CString text = RecordValueToString(record, column, nullptr);
    const std::vector<DistListMember> from_text = MembersFromText(text);
    if (from_text.empty() && !text.IsEmpty()) ++failed;
    members.insert(members.end(), from_text.begin(), from_text.end());
  }
  if (unreadable) *unreadable = failed;
  return members;
}
