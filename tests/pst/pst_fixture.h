// Builders of the small PST fixtures the engine's tests share.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "platform/outlook/pst/pst_store.h"

namespace pst_test {

using namespace pst;

inline std::u16string ValueText(int v) {
  std::u16string s;
  std::string d = std::to_string(v);
  for (char c : d) s.push_back(char16_t(c));
  return s;
}

inline Bytes Utf16(const std::u16string& s) { return ValueUtf16(s); }

// True when an independent reader (pffinfo, pffexport, readpst) is on PATH.
// A test whose check by that reader is its point skips with a message
// when it is absent, never passes silently.
inline bool HaveReader(const std::string& program) {
  return std::system(("command -v " + program + " > /dev/null 2>&1").c_str()) == 0;
}

// The items pffexport finds in the file, or -1 when it fails. It exports
// next to the file one folder per item, named by the item's kind and a
// five-digit number ("Message00001", "Task00002").
inline int ItemsPffexportFinds(const std::filesystem::path& file) {
  const std::filesystem::path out = file.parent_path() / "pffexport";
  const std::string cmd = "pffexport -q -t '" + out.string() + "' '" + file.string() + "' > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return -1;
  auto is_item = [](const std::string& name) {
    const size_t digits = name.find_first_of("0123456789");
    return digits != std::string::npos && digits > 0 && name.size() - digits == 5 &&
           name.find_first_not_of("0123456789", digits) == std::string::npos;
  };
  int items = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out.string() + ".export"))
    if (e.is_directory() && is_item(e.path().filename().string())) ++items;
  return items;
}

// A mail with a sender, two recipients, a plain and an HTML body and the
// given attachments.
inline Message MakeMail(const std::u16string& subject, const std::u16string& body, int attachments = 0,
                        size_t attachment_size = 100) {
  Message m;
  m.props[tags::kSubject] = Utf16(subject);
  m.props[tags::kMessageClass] = Utf16(u"IPM.Note");
  m.props[tags::kBody] = Utf16(body);
  m.props[tags::kSentRepresentingName] = Utf16(u"Ann Sender");
  m.props[0x0C1A001F] = Utf16(u"Ann Sender");           // sender name
  m.props[0x0C1F001F] = Utf16(u"ann@example.com");      // sender address
  m.props[0x0C1E001F] = Utf16(u"SMTP");
  m.props[0x0065001F] = Utf16(u"ann@example.com");      // sent-representing address
  m.props[0x0064001F] = Utf16(u"SMTP");
  m.props[tags::kDisplayTo] = Utf16(u"Bob Receiver");
  m.props[tags::kDisplayCc] = Utf16(u"Cy Copy");
  m.props[tags::kMessageDeliveryTime] = ValueU64(133000000000000000ull);
  m.props[0x00390040] = ValueU64(133000000000000000ull);  // client submit time
  PropMap to;
  to[tags::kDisplayName] = Utf16(u"Bob Receiver");
  to[tags::kEmailAddress] = Utf16(u"bob@example.com");
  to[tags::kAddressType] = Utf16(u"SMTP");
  to[tags::kRecipientType] = ValueU32(1);
  to[0x39FE001F] = Utf16(u"bob@example.com");  // SMTP address
  PropMap cc = to;
  cc[tags::kDisplayName] = Utf16(u"Cy Copy");
  cc[tags::kEmailAddress] = Utf16(u"cy@example.com");
  cc[0x39FE001F] = Utf16(u"cy@example.com");
  cc[tags::kRecipientType] = ValueU32(2);
  m.recipients = {to, cc};
  for (int i = 0; i < attachments; ++i) {
    Attachment a;
    Bytes data(attachment_size);
    for (size_t k = 0; k < data.size(); ++k) data[k] = uint8_t((k * 7 + size_t(i)) & 0xFF);
    a.props[tags::kAttachDataBinary] = data;
    a.props[tags::kAttachFilename] = Utf16(u"file" + std::u16string(1, char16_t(u'0' + i)) + u".bin");
    a.props[tags::kAttachLongFilename] = Utf16(u"file" + std::u16string(1, char16_t(u'0' + i)) + u".bin");
    a.props[tags::kAttachMethod] = ValueU32(1);
    m.attachments.push_back(a);
  }
  return m;
}

}  // namespace pst_test
