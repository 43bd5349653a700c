// Entry ids and search keys that stand without a store: one-off entry ids
// of recipients and distribution-list members, and address search keys.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A one-off entry id (Unicode): flags 0, the one-off provider UID, version
// 0, flags 0x8001 (Unicode, no rich information), then display name,
// address type and address, each UTF-16LE with a terminating NUL.
std::vector<uint8_t> MakeOneOffEntryId(const std::u16string& display_name, const std::u16string& address_type,
                                       const std::u16string& address);
// "SMTP:ADDRESS@EXAMPLE.COM" in upper case, one byte per character, NUL
// terminated (characters above 0x7F become '?').
std::vector<uint8_t> MakeSearchKey(const std::u16string& address_type, const std::u16string& address);
