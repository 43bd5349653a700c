#include "vostrel/save_contact.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/base/file.h"
#include "platform/base/held_folder.h"
#include "platform/base/part_files.h"
#include "platform/base/paths.h"
#include "platform/outlook/rdo.h"
#include "vostrel/saving_instructions.h"

namespace vostrel {
namespace {

// The names a contact file tries before it gives up.
constexpr int kMaxContactNames = 10000;

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

bool ReadTextFile(const CString& path, size_t limit, std::u16string& text, std::string* error) {
  std::string why;
  if (!IsRegularFileOrLinkToOne(path.ToUtf8(), &why)) return Fail(error, "cannot read " + path.ToUtf8() + ": " + why);
  std::error_code ec;
  if (std::filesystem::file_size(path.ToUtf8(), ec) > limit || ec) return Fail(error, path.ToUtf8() + " is too large");
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return Fail(error, "cannot read " + path.ToUtf8());
  return DecodeInstructionText(bytes, text, error);
}

// RFC 2426 text value: backslash, comma, semicolon and line ends escaped.
std::string VcardText(const std::u16string& value) {
  std::string out;
  for (char c : Utf16ToUtf8(value)) {
    if (c == '\\' || c == ',' || c == ';') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

// The contact's name: the display name (value 1), else the given name and
// the surname joined by a blank, else the company, else the first e-mail
// address, else "contact".
std::u16string ContactName(const ContactRequest& c) {
  const auto& v = c.values;
  if (!v[0].empty()) return v[0];
  if (!v[1].empty() || !v[3].empty())
    return v[1].empty() ? v[3] : v[3].empty() ? v[1] : v[1] + u" " + v[3];
  if (!v[4].empty()) return v[4];
  if (!v[7].empty()) return v[7];
  return u"contact";
}

// The categories (value 42, one category after another, each ended or
// separated by ","), each escaped on its own and joined by ",".
std::string VcardCategories(const std::u16string& list) {
  std::string out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(u',', start);
    if (comma == std::u16string::npos) comma = list.size();
    const std::u16string category = list.substr(start, comma - start);
    start = comma + 1;
    if (category.find_first_not_of(u' ') == std::u16string::npos) continue;
    if (!out.empty()) out += ',';
    out += VcardText(category);
  }
  return out;
}

// The contact's properties, in the order of its values.
void PutContactValues(IRdoContactWrap& item, const ContactRequest& c) {
  using Setter = void (IRdoContactWrap::*)(const CString&);
  // A vector, not a plain array: GCC's bounds check miscounts plain arrays
  // of member-function pointers.
  static const std::vector<Setter> kSetters = {
      &IRdoContactWrap::PutField254, &IRdoContactWrap::PutGivenName, &IRdoContactWrap::PutMiddleName,
      &IRdoContactWrap::PutSurname, &IRdoContactWrap::PutCompanyName, &IRdoContactWrap::PutNamedProp81C2,
      nullptr /* 7: kept only in the values file */, &IRdoContactWrap::PutField226, &IRdoContactWrap::PutField400,
      &IRdoContactWrap::PutField232, &IRdoContactWrap::PutNamedProp81AF, &IRdoContactWrap::PutNamedProp81BA,
      &IRdoContactWrap::PutNamedProp81B9, &IRdoContactWrap::PutTitle, &IRdoContactWrap::PutHomeTelephoneNumber,
      &IRdoContactWrap::PutHome2TelephoneNumber, &IRdoContactWrap::PutBusinessTelephoneNumber,
      &IRdoContactWrap::PutBusiness2TelephoneNumber, &IRdoContactWrap::PutMobileTelephoneNumber,
      &IRdoContactWrap::PutRadioTelephoneNumber, &IRdoContactWrap::PutPrimaryFaxNumber,
      &IRdoContactWrap::PutNamedProp8241, &IRdoContactWrap::PutPostalAddress, &IRdoContactWrap::PutNamedProp80A6,
      &IRdoContactWrap::PutNamedProp8097, &IRdoContactWrap::PutNamedProp80A5, &IRdoContactWrap::PutNamedProp808D,
      &IRdoContactWrap::PutField193, &IRdoContactWrap::PutBusinessFaxNumber, &IRdoContactWrap::PutBusinessHomePage,
      &IRdoContactWrap::PutStreetAddress, &IRdoContactWrap::PutStateOrProvince, &IRdoContactWrap::PutLocality,
      &IRdoContactWrap::PutCountry, &IRdoContactWrap::PutInitials, &IRdoContactWrap::PutField266,
      &IRdoContactWrap::PutHomeAddressStreet, &IRdoContactWrap::PutHomeAddressStateOrProvince,
      &IRdoContactWrap::PutHomeAddressCity, &IRdoContactWrap::PutHomeAddressCountry,
      &IRdoContactWrap::PutHomeAddressPostalCode, &IRdoContactWrap::PutText32, &IRdoContactWrap::PutDisplayNamePrefix,
      &IRdoContactWrap::PutNickname, &IRdoContactWrap::PutOfficeLocation, &IRdoContactWrap::PutDepartmentName,
      nullptr /* 47: birthday, a local date text */, &IRdoContactWrap::PutGeneration, &IRdoContactWrap::PutProfession,
      nullptr /* 50: kept only in the values file */};
  for (size_t i = 0; i < kContactValueCount && i < kSetters.size(); ++i)
    if (kSetters[i] && !c.values[i].empty()) (item.*kSetters[i])(CString(c.values[i]));
}

bool SaveToPst(const ContactRequest& c, const std::u16string& body, std::string* error) {
  IRdoSessionWrap session;
  if (FAILED(CreateSessionByName(u"Redemption.RDOSession", session))) return Fail(error, "no Redemption session");
  try {
    session.Logon();
    IRdoFolderWrap folder = session.GetFolderByPath(CString(c.folder_path));
    IRdoMailWrap item = folder.GetItems().Add(_variant_t(u"IPM.Contact"));
    IRdoContactWrap contact = ContactFromObject(item);
    if (!contact) throw _com_error(E_NOINTERFACE, IRdoContactWrap::kIid, CString(u"the new item is no contact"));
    if (!c.values[0].empty()) contact.PutSubject40(CString(c.values[0]));
    PutContactValues(contact, c);
    if (c.body_type == u"html") contact.PutHtmlBody(CString(body));
    else contact.PutTextBody(CString(body));
    contact.PutFlag111(1);
    contact.Save();
    session.Logoff();
  } catch (const _com_error& e) {
    try {
      session.Logoff();
    } catch (const _com_error&) {
    }
    return Fail(error, e.what());
  }
  return true;
}

// The levels of `folder` below the handed folder; false when it does not
// lie at or below it.
bool LevelsBelow(const HeldFolder& handed, const CString& folder, std::vector<std::string>& levels) {
  const std::filesystem::path base = std::filesystem::path(handed.Path().ToUtf8()).lexically_normal();
  const std::filesystem::path below =
      std::filesystem::path(folder.ToUtf8()).lexically_normal().lexically_relative(base);
  if (below.empty()) return false;
  for (const std::filesystem::path& level : below) {
    if (level == "..") return false;
    if (level != "." && !level.empty()) levels.push_back(level.string());
  }
  return true;
}

// Writes all of `bytes` to `fd` and closes it; false with errno set.
bool WriteAndClose(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      const int reason = wrote < 0 ? errno : EIO;
      ::close(fd);
      errno = reason;
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return ::close(fd) == 0;
}

// Into the folder the program made for the contact, below the handed
// folder: reached from its descriptor, never through a link and never made
// here (OpenWithoutFollowingLinks). The card is written whole under a work
// name and then given the first free name NAME.vcf, NAME (2).vcf, ...
// (MakeSafeUniqueName): a contact never replaces another file.
bool SaveToDirectory(const ContactRequest& c, const std::u16string& body, const HeldFolder& handed,
                     std::string* error) {
  const CString folder_path(c.folder_path);
  std::vector<std::string> levels;
  if (!LevelsBelow(handed, folder_path, levels) || levels.empty())
    return Fail(error, "the folder " + folder_path.ToUtf8() + " does not lie in the handed folder " +
                           handed.Path().ToUtf8());
  // Spelled from the handed folder's own path, so the open walks from its descriptor.
  std::string below = handed.Path().ToUtf8();
  for (const std::string& level : levels) below += "/" + level;
  const int folder = OpenWithoutFollowingLinks(below, O_RDONLY | O_DIRECTORY);
  if (folder < 0) return Fail(error, "cannot open the folder " + folder_path.ToUtf8() + ": " + std::strerror(errno));
  const std::string card = ContactToVcard(c, body);
  const auto write_card = [&](const std::string& work_name) {
    const int work = openat(folder, work_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return work >= 0 && WriteAndClose(work, card);
  };
  std::string why = "no free contact file name";
  bool saved = false;
  // A name free when handed out may be taken before the card gets it (a
  // dangling link, another writer): the next free name is tried.
  for (int attempt = 0; attempt < kMaxContactNames && !saved; ++attempt) {
    const CString name = MakeSafeUniqueName(folder_path, CString(ContactName(c)), u".vcf", u"contact");
    if (name.IsEmpty()) break;
    const MadeWhole made = MakeWholeUnderWorkName(folder, name.ToUtf8(), write_card);
    saved = made == MadeWhole::kMade;
    if (!saved && (made == MadeWhole::kNotMade || errno != EEXIST)) {
      why = (made == MadeWhole::kNotNamed ? name.ToUtf8() + ": " : std::string()) + std::strerror(errno);
      break;
    }
  }
  ::close(folder);
  if (!saved) return Fail(error, "cannot write a contact file in " + folder_path.ToUtf8() + ": " + why);
  return true;
}

}  // namespace

bool ParseContactValuesText(const std::u16string& text, std::array<std::u16string, kContactValueCount>& values,
                            std::string* error) {
  auto at = [&text](size_t i, const char16_t* word) {
    return text.compare(i, std::char_traits<char16_t>::length(word), word) == 0;
  };
  size_t count = 0;
  std::u16string value;
  for (size_t i = 0; i < text.size();) {
    if (at(i, u"<br>")) {
      if (count == kContactValueCount) return Fail(error, "conatctsaving.txt holds more than fifty values");
      values[count++] = value;
      value.clear();
      i += 4;
    } else if (at(i, u"<lt>")) {
      value += u'<';
      i += 4;
    } else if (at(i, u"<cama>")) {
      value += u"cama";
      i += 6;
    } else if (at(i, u"<newlinebreak>")) {
      value += u'\n';
      i += 14;
    } else if (at(i, u"cama")) {
      value += u',';
      i += 4;
    } else {
      value += text[i++];
    }
  }
  if (count != kContactValueCount || !value.empty()) return Fail(error, "conatctsaving.txt does not hold fifty values");
  return true;
}

bool ParseContactRequest(const std::u16string& route_text, const std::u16string& values_text, ContactRequest& out,
                         std::string* error) {
  out = ContactRequest();
  std::u16string ex_folder;
  size_t start = 0;
  while (start < route_text.size()) {
    size_t end = route_text.find_first_of(u"\r\n", start);
    if (end == std::u16string::npos) end = route_text.size();
    const std::u16string line = route_text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const size_t colon = line.find(u':');
    const std::u16string key = colon == std::u16string::npos ? line : line.substr(0, colon);
    const std::u16string value = colon == std::u16string::npos ? u"" : line.substr(colon + 1);
    if (key == u"exFolderPath") ex_folder = value;
    else if (key == u"FolderPath") out.folder_path = value;
    else if (key == u"Body") out.body_path = value;
    else if (key == u"TYPE") out.body_type = value;
    else return Fail(error, "unknown key \"" + Utf16ToUtf8(key.substr(0, 40)) + "\" in vostrel.txt");
  }
  if (out.folder_path.empty()) out.folder_path = ex_folder;
  if (out.folder_path.empty()) return Fail(error, "vostrel.txt names no folder");

  return ParseContactValuesText(values_text, out.values, error);
}

bool ReadContactRequest(const CString& folder, ContactRequest& out, std::string* error) {
  std::u16string route, values;
  if (!ReadTextFile(PathJoin(folder, CString(u"vostrel.txt")), 1u << 20, route, error)) return false;
  if (!ReadTextFile(PathJoin(folder, CString(u"conatctsaving.txt")), 1u << 20, values, error)) return false;
  return ParseContactRequest(route, values, out, error);
}

std::string ContactToVcard(const ContactRequest& c, const std::u16string& body) {
  const auto& v = c.values;
  std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  card += "FN:" + VcardText(ContactName(c)) + "\r\n";
  card += "N:" + VcardText(v[3]) + ";" + VcardText(v[1]) + ";" + VcardText(v[2]) + ";" + VcardText(v[42]) + ";" +
          VcardText(v[47]) + "\r\n";
  auto line = [&](const char* key, const std::u16string& value) {
    if (!value.empty()) card += std::string(key) + ":" + VcardText(value) + "\r\n";
  };
  // ADR: post office box; extended address; street; locality; region;
  // postal code; country.
  auto address = [&](const char* type, const std::u16string& street, const std::u16string& city,
                     const std::u16string& region, const std::u16string& code, const std::u16string& country) {
    if (street.empty() && city.empty() && region.empty() && code.empty() && country.empty()) return;
    card += std::string("ADR;TYPE=") + type + ":;;" + VcardText(street) + ";" + VcardText(city) + ";" +
            VcardText(region) + ";" + VcardText(code) + ";" + VcardText(country) + "\r\n";
  };
  line("NICKNAME", v[43]);
  if (!v[4].empty() || !v[45].empty()) card += "ORG:" + VcardText(v[4]) + ";" + VcardText(v[45]) + "\r\n";
  line("TITLE", v[13]);
  line("ROLE", v[48]);
  line("EMAIL;TYPE=INTERNET", v[7]);
  line("EMAIL;TYPE=INTERNET", v[9]);
  line("EMAIL;TYPE=INTERNET", v[11]);
  line("TEL;TYPE=HOME", v[14]);
  line("TEL;TYPE=HOME", v[15]);
  line("TEL;TYPE=WORK", v[16]);
  line("TEL;TYPE=WORK", v[17]);
  line("TEL;TYPE=CELL", v[18]);
  line("TEL;TYPE=WORK,FAX", v[28]);
  line("TEL;TYPE=FAX", v[20]);
  line("URL", v[29]);
  // The business address (values 24 to 28), the home address (37 to 41)
  // and the postal address (31 to 34), each from its own values; the full
  // texts of the first two as their labels.
  address("WORK", v[23], v[24], v[25], v[27], v[26]);
  line("LABEL;TYPE=WORK", v[22]);
  address("HOME", v[36], v[38], v[37], v[40], v[39]);
  line("LABEL;TYPE=HOME", v[35]);
  address("POSTAL", v[30], v[32], v[31], u"", v[33]);
  const std::string categories = VcardCategories(v[41]);
  if (!categories.empty()) card += "CATEGORIES:" + categories + "\r\n";
  line("NOTE", body);
  card += "END:VCARD\r\n";
  return card;
}

bool SaveContact(const ContactRequest& contact, const HeldFolder& handed, std::string* error) {
  std::u16string body;
  if (!contact.body_path.empty() && PathExists(CString(contact.body_path))) {
    if (!ReadTextFile(CString(contact.body_path), kMaxBodyBytes, body, error)) return false;
  }
  const bool to_pst = contact.folder_path.size() > 2 && contact.folder_path[0] == u'\\' && contact.folder_path[1] == u'\\';
  return to_pst ? SaveToPst(contact, body, error) : SaveToDirectory(contact, body, handed, error);
}

}  // namespace vostrel
