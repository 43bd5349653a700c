// One-off entry ids and search keys.
#include "platform/outlook/mapi_entryid.h"

static const uint8_t kOneOffProviderUid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                               0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};

static void AppendUtf16z(std::vector<uint8_t>& out, const std::u16string& text) {
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

std::vector<uint8_t> MakeOneOffEntryId(const std::u16string& display_name, const std::u16string& address_type,
                                       const std::u16string& address) {
  std::vector<uint8_t> out;
  out.reserve(64 + 2 * (display_name.size() + address_type.size() + address.size()));
#if defined(__GNUC__) && !defined(__clang__)
  // GCC 12 false positive: growing a vector that was just reserved is taken
  // for a move out of (and into) a 0-byte region once std::vector is inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
  out.resize(4, 0);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  out.insert(out.end(), kOneOffProviderUid, kOneOffProviderUid + 16);
  out.push_back(0);  // version
  out.push_back(0);
  out.push_back(0x01);  // flags 0x8001, little-endian
  out.push_back(0x80);
  AppendUtf16z(out, display_name);
  AppendUtf16z(out, address_type);
  AppendUtf16z(out, address);
  return out;
}

std::vector<uint8_t> MakeSearchKey(const std::u16string& address_type, const std::u16string& address) {
  std::vector<uint8_t> out;
  auto add = [&out](char16_t c) {
    if (c >= u'a' && c <= u'z') c -= 32;
    out.push_back(c < 0x80 ? static_cast<uint8_t>(c) : '?');
  };
  for (char16_t c : address_type) add(c);
  add(u':');
  for (char16_t c : address) add(c);
  out.push_back(0);
  return out;
}
