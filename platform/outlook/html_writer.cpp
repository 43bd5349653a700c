// HTML rendering of an item. Reads only the model; writes one file.
#include "platform/outlook/html_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/CString.h"
#include "platform/base/codepage.h"
#include "platform/base/file.h"
#include "platform/base/filetime.h"
#include "platform/base/richedit/rtf_to_text.h"
#include "util/rtf_decompress.h"

namespace {
std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

bool IsClass(const CMapiMessage& m, const char16_t* prefix) { return MessageClassIs(m.MessageClass(), prefix); }

// A FILETIME as the local date and time a reader of the page expects.
std::string DateText(uint64_t filetime) {
  CalendarTime local;
  if (filetime == 0 || !FiletimeToLocalCalendar(filetime, local)) return "";
  static const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static const char* kMonths[] = {"January", "February", "March", "April", "May", "June", "July",
                                  "August", "September", "October", "November", "December"};
  int hour12 = local.hour % 12 == 0 ? 12 : local.hour % 12;
  char text[96];
  std::snprintf(text, sizeof text, "%s, %s %d, %d %d:%02d %s", kDays[local.day_of_week % 7],
                kMonths[(local.month - 1) % 12], local.day, local.year, hour12, local.minute,
                local.hour < 12 ? "AM" : "PM");
  return text;
}

std::string Recipients(const CMapiMessage& m, int32_t type, uint32_t display_tag) {
  std::string out;
  for (const auto& r : m.recipients) {
    if (r.Type() != type) continue;
    if (!out.empty()) out += "; ";
    std::string name = U8(r.DisplayName()), addr = U8(r.Address());
    out += name;
    if (!addr.empty() && addr != name) out += " <" + addr + ">";
  }
  if (out.empty()) out = U8(m.props.GetString(display_tag));
  return out;
}

std::string Sender(const CMapiMessage& m) {
  std::string name = U8(m.props.GetString(PidTagSenderName));
  std::string addr = U8(m.props.GetString(PidTagSenderEmailAddress));
  if (name.empty()) name = U8(m.props.GetString(PidTagSentRepresentingName));
  if (addr.empty()) addr = U8(m.props.GetString(PidTagSentRepresentingEmailAddress));
  if (!addr.empty() && addr != name) return name.empty() ? addr : name + " <" + addr + ">";
  return name;
}

std::string JoinMv(const CMapiValue* v) {
  std::string out;
  if (!v) return out;
  for (const auto& s : v->mv_str) {
    if (!out.empty()) out += "; ";
    out += U8(s);
  }
  return out;
}

struct Rows {
  std::string html;
  void Add(const char* label, const std::string& value) {
    if (value.empty()) return;
    html += "<tr><th>" + std::string(label) + ":</th><td>" + HtmlEscape(value) + "</td></tr>\n";
  }
};

void TypeRows(const CMapiMessage& m, Rows& rows) {
  const CMapiPropBag& p = m.props;
  auto named = [&p](const CMapiNamedTag& t) { return U8(p.GetNamedString(t)); };
  auto named_time = [&p](const CMapiNamedTag& t) {
    const CMapiValue* v = p.GetNamed(t);
    return v ? DateText(static_cast<uint64_t>(v->i)) : std::string();
  };
  if (IsClass(m, u"IPM.Contact")) {
    rows.Add("Full Name", U8(p.GetString(PidTagDisplayName)));
    rows.Add("File As", named(PidLidFileUnder));
    rows.Add("First Name", U8(p.GetString(PidTagGivenName)));
    rows.Add("Middle Name", U8(p.GetString(PidTagMiddleName)));
    rows.Add("Last Name", U8(p.GetString(PidTagSurname)));
    rows.Add("Title", U8(p.GetString(PidTagDisplayNamePrefix)));
    rows.Add("Suffix", U8(p.GetString(PidTagGeneration)));
    rows.Add("Nickname", U8(p.GetString(PidTagNickname)));
    rows.Add("Initials", U8(p.GetString(PidTagInitials)));
    rows.Add("Company", U8(p.GetString(PidTagCompanyName)));
    rows.Add("Job Title", U8(p.GetString(PidTagTitle)));
    rows.Add("Department", U8(p.GetString(PidTagDepartmentName)));
    rows.Add("Office", U8(p.GetString(PidTagOfficeLocation)));
    rows.Add("Profession", U8(p.GetString(PidTagProfession)));
    rows.Add("E-mail", named(PidLidEmail1EmailAddress));
    rows.Add("E-mail Display As", named(PidLidEmail1DisplayName));
    rows.Add("E-mail 2", named(PidLidEmail2EmailAddress));
    rows.Add("E-mail 2 Display As", named(PidLidEmail2DisplayName));
    rows.Add("E-mail 3", named(PidLidEmail3EmailAddress));
    rows.Add("E-mail 3 Display As", named(PidLidEmail3DisplayName));
    rows.Add("Business", U8(p.GetString(PidTagBusinessTelephoneNumber)));
    rows.Add("Business 2", U8(p.GetString(PidTagBusiness2TelephoneNumber)));
    rows.Add("Home", U8(p.GetString(PidTagHomeTelephoneNumber)));
    rows.Add("Home 2", U8(p.GetString(PidTagHome2TelephoneNumber)));
    rows.Add("Mobile", U8(p.GetString(PidTagMobileTelephoneNumber)));
    rows.Add("Radio", U8(p.GetString(PidTagRadioTelephoneNumber)));
    rows.Add("Other", U8(p.GetString(PidTagOtherTelephoneNumber)));
    rows.Add("Business Fax", U8(p.GetString(PidTagBusinessFaxNumber)));
    rows.Add("Other Fax", U8(p.GetString(PidTagPrimaryFaxNumber)));
    rows.Add("Business Address", U8(p.GetString(PidTagPostalAddress)));
    rows.Add("Business Street", named(PidLidWorkAddressStreet));
    rows.Add("Business City", named(PidLidWorkAddressCity));
    rows.Add("Business State", named(PidLidWorkAddressState));
    rows.Add("Business Postal Code", named(PidLidWorkAddressPostalCode));
    rows.Add("Business Country", named(PidLidWorkAddressCountry));
    rows.Add("Street", U8(p.GetString(PidTagStreetAddress)));
    rows.Add("City", U8(p.GetString(PidTagLocality)));
    rows.Add("State", U8(p.GetString(PidTagStateOrProvince)));
    rows.Add("Postal Code", U8(p.GetString(PidTagPostalCode)));
    rows.Add("Country", U8(p.GetString(PidTagCountry)));
    rows.Add("Home Address", named(PidLidHomeAddress));
    rows.Add("Home Street", U8(p.GetString(PidTagHomeAddressStreet)));
    rows.Add("Home City", U8(p.GetString(PidTagHomeAddressCity)));
    rows.Add("Home State", U8(p.GetString(PidTagHomeAddressStateOrProvince)));
    rows.Add("Home Postal Code", U8(p.GetString(PidTagHomeAddressPostalCode)));
    rows.Add("Home Country", U8(p.GetString(PidTagHomeAddressCountry)));
    rows.Add("Web Page", U8(p.GetString(PidTagBusinessHomePage)));
    rows.Add("Web Page 2", named(PidLidHtml));
    rows.Add("Birthday", DateText(p.GetTime(PidTagBirthday)));
  } else if (IsClass(m, u"IPM.Appointment")) {
    rows.Add("Location", named(PidLidLocation));
    rows.Add("Start", named_time(PidLidAppointmentStartWhole));
    rows.Add("End", named_time(PidLidAppointmentEndWhole));
  } else if (IsClass(m, u"IPM.Task")) {
    rows.Add("Start Date", named_time(PidLidTaskStartDate));
    rows.Add("Due Date", named_time(PidLidTaskDueDate));
    const CMapiValue* status = p.GetNamed(PidLidTaskStatus);
    static const char* kStatus[] = {"Not Started", "In Progress", "Completed", "Waiting on someone else", "Deferred"};
    if (status && status->i >= 0 && status->i <= 4) rows.Add("Status", kStatus[status->i]);
  } else if (IsClass(m, u"IPM.Activity")) {
    rows.Add("Entry Type", named(PidLidLogType));
    rows.Add("Start", named_time(PidLidLogStart));
  } else if (IsClass(m, u"IPM.StickyNote")) {
    rows.Add("Modified", DateText(p.GetTime(PidTagLastModificationTime)));
  } else if (IsClass(m, u"IPM.DistList")) {
    rows.Add("Name", named(PidLidDistributionListName));
  }
  rows.Add("Categories", JoinMv(p.GetNamed(PidNameKeywords)));
}

// Members of a distribution list from their one-off entry ids.
std::string DistListMembers(const CMapiMessage& m) {
  const CMapiValue* v = m.props.GetNamed(PidLidDistributionListOneOffMembers);
  if (!v || v->mv_bin.empty()) return "";
  std::string out = "<ul class=\"members\">\n";
  for (const auto& b : v->mv_bin) {
    // flags(4) uid(16) version(2) flags(2), then three NUL-terminated UTF-16 texts.
    std::vector<std::u16string> texts;
    size_t pos = 24;
    while (pos + 1 < b.size() && texts.size() < 3) {
      std::u16string t;
      while (pos + 1 < b.size()) {
        char16_t c = static_cast<char16_t>(b[pos] | (b[pos + 1] << 8));
        pos += 2;
        if (!c) break;
        t += c;
      }
      texts.push_back(t);
    }
    std::string name = texts.size() > 0 ? U8(texts[0]) : "", addr = texts.size() > 2 ? U8(texts[2]) : "";
    out += "<li>" + HtmlEscape(name) + (addr.empty() ? "" : " &lt;" + HtmlEscape(addr) + "&gt;") + "</li>\n";
  }
  return out + "</ul>\n";
}

std::string BodyHtml(const CMapiMessage& m) {
  const CMapiPropBag& p = m.props;
  if (const CMapiValue* html = p.Get(PidTagHtml); html && !html->bin.empty()) {
    int32_t cp = p.GetLong(PidTagInternetCodepage, 65001);
    std::string_view bytes(reinterpret_cast<const char*>(html->bin.data()), html->bin.size());
    std::u16string text;
    if (cp == 65001 || !CodePageToUtf16(bytes, static_cast<unsigned>(cp), text)) return std::string(bytes);
    return U8(text);
  }
  std::u16string text = p.GetString(PidTagBody);
  if (text.empty()) {
    if (const CMapiValue* rtf = p.Get(PidTagRtfCompressed); rtf && !rtf->bin.empty()) {
      size_t length = 0;
      unsigned char* raw = DecompressRtf(rtf->bin.data(), rtf->bin.size(), &length);
      if (raw) {
        text = RtfToPlainText(std::string_view(reinterpret_cast<const char*>(raw), length ? length - 1 : 0));
        std::free(raw);
      }
    }
  }
  if (text.empty()) return "";
  return "<pre class=\"body\">" + HtmlEscape(U8(text)) + "</pre>\n";
}
}  // namespace

std::string HtmlEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string RenderItemHtml(const CMapiMessage& m) {
  Rows rows;
  bool is_mail = !(IsClass(m, u"IPM.Contact") || IsClass(m, u"IPM.DistList") || IsClass(m, u"IPM.StickyNote"));
  if (is_mail) {
    rows.Add("From", Sender(m));
    rows.Add("Sent", DateText(m.props.GetTime(PidTagClientSubmitTime)));
    rows.Add("To", Recipients(m, MAPI_TO, PidTagDisplayTo));
    rows.Add("Cc", Recipients(m, MAPI_CC, PidTagDisplayCc));
  }
  rows.Add("Subject", U8(m.Subject()));
  TypeRows(m, rows);
  std::string attachments;
  for (const auto& a : m.attachments) {
    if (!attachments.empty()) attachments += "; ";
    attachments += a.embedded ? U8(a.embedded->Subject().empty() ? a.FileName() : a.embedded->Subject())
                              : U8(a.FileName());
  }
  rows.Add("Attachments", attachments);

  std::string title = HtmlEscape(U8(m.Subject()));
  std::string out;
  out += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n";
  out += "<title>" + title + "</title>\n";
  out += "<style>table.header th{text-align:left;vertical-align:top;padding-right:1em}"
         "pre.body{white-space:pre-wrap;font-family:inherit}</style>\n</head>\n<body>\n";
  out += "<table class=\"header\">\n" + rows.html + "</table>\n<hr>\n";
  if (IsClass(m, u"IPM.DistList")) out += DistListMembers(m);
  // An HTML body is a document of its own; it is kept as it stands inside
  // a division (a browser ignores the nested html/head/body tags).
  out += "<div class=\"body\">\n" + BodyHtml(m) + "</div>\n</body>\n</html>\n";
  return out;
}

bool WriteItemHtml(const CMapiMessage& m, const std::string& path_utf8, std::string* error) {
  if (WriteFileAtomically(CString::FromUtf8(path_utf8), RenderItemHtml(m))) return true;
  if (error) *error = "cannot write " + path_utf8 + ": " + std::strerror(errno);
  return false;
}
