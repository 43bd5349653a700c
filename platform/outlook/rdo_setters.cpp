// What each Redemption setter writes: one table, read by the wrappers.
// The slot-numbered setters of the mail interface have these meanings in
// the stand-in (Redemption names in brackets):
//   PutSubject18  conversation topic           PutSubject40  subject
//   PutText32     categories (Keywords)        PutText105    sender name
//   PutDate113    received time                PutDate84     sent time
//   PutDate43     creation time                PutFlag111    sent (not a draft)
//   PutFlag127    unread
#include "platform/outlook/rdo_setters.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "platform/base/CString.h"
#include "platform/base/filetime.h"
#include "platform/outlook/rtf_compress.h"

namespace {
using K = RdoValueKind;
using R = RdoStoreRule;
// A target holds either a property tag or a named property. This form leaves the named pointer
// null, which is how StoreValue and RemoveValue tell the two apart.
constexpr RdoSetterTarget T(uint32_t tag) { return RdoSetterTarget{tag, nullptr}; }
// Keeps the address of the argument, not a copy, so it must be given an object that lives as long
// as the table; a temporary would leave a dangling pointer. The tag stays 0 because the named
// pointer decides.
constexpr RdoSetterTarget N(const CMapiNamedTag& named) { return RdoSetterTarget{0, &named}; }

// The key is the text "Class::Method", and the Apply functions find a row by exact match, so
// renaming a key cuts off its setter. The kind must fit the Apply function that is called (Text,
// Date or Long), or the call returns false. A row with two targets gives both the same value:
// PutDueDate writes PidLidTaskDueDate and PidLidCommonEnd. The row with the null name ends the
// search, so new rows go above it; if a name appears twice, the first row wins.
const RdoSetterEntry kTable[] = {
    // Every item (RDOMail).
    {"IRdoMailWrap::PutSubject18", K::Text, R::Plain, {T(PidTagConversationTopic)}},
    {"IRdoMailWrap::PutSubject40", K::Text, R::Subject, {T(PidTagSubject)}},
    {"IRdoMailWrap::PutTextBody", K::Text, R::TextBody, {T(PidTagBody)}},
    {"IRdoMailWrap::PutHtmlBody", K::Text, R::HtmlBody, {T(PidTagHtml)}},
    {"IRdoMailWrap::PutRtfBody", K::Text, R::RtfBody, {T(PidTagRtfCompressed)}},
    {"IRdoMailWrap::PutText32", K::Text, R::Keywords, {N(PidNameKeywords)}},
    {"IRdoMailWrap::PutText105", K::Text, R::Plain, {T(PidTagSenderName)}},
    {"IRdoMailWrap::PutDate113", K::Date, R::Plain, {T(PidTagMessageDeliveryTime)}},
    {"IRdoMailWrap::PutDate84", K::Date, R::Plain, {T(PidTagClientSubmitTime)}},
    {"IRdoMailWrap::PutDate43", K::Date, R::Plain, {T(PidTagCreationTime)}},
    {"IRdoMailWrap::PutFlag111", K::Long, R::SentFlag, {T(PidTagMessageFlags)}},
    {"IRdoMailWrap::PutFlag127", K::Long, R::UnreadFlag, {T(PidTagMessageFlags)}},
    {"IRdoMailWrap::PutSourceKey", K::Text, R::Plain, {N(PidNameTarnwellSourceKey)}},
    // Contacts (RDOContactItem).
    {"IRdoContactWrap::PutBirthday", K::Date, R::Plain, {T(PidTagBirthday)}},
    {"IRdoContactWrap::PutField254", K::Text, R::Plain, {T(PidTagDisplayName)}},             // full name
    {"IRdoContactWrap::PutNamedProp81C2", K::Text, R::Plain, {N(PidLidFileUnder)}},         // file as
    {"IRdoContactWrap::PutField226", K::Text, R::Plain, {N(PidLidEmail1EmailAddress)}},
    {"IRdoContactWrap::PutField400", K::Text, R::Plain, {N(PidLidEmail1DisplayName)}},
    {"IRdoContactWrap::PutField232", K::Text, R::Plain, {N(PidLidEmail2EmailAddress)}},
    {"IRdoContactWrap::PutNamedProp81AF", K::Text, R::Plain, {N(PidLidEmail2DisplayName)}},
    {"IRdoContactWrap::PutNamedProp81BA", K::Text, R::Plain, {N(PidLidEmail3EmailAddress)}},
    {"IRdoContactWrap::PutNamedProp81B9", K::Text, R::Plain, {N(PidLidEmail3DisplayName)}},
    {"IRdoContactWrap::PutNamedProp8241", K::Text, R::Plain, {N(PidLidHtml)}},              // web page
    {"IRdoContactWrap::PutNamedProp80A6", K::Text, R::Plain, {N(PidLidWorkAddressStreet)}},
    {"IRdoContactWrap::PutNamedProp8097", K::Text, R::Plain, {N(PidLidWorkAddressCity)}},
    {"IRdoContactWrap::PutNamedProp80A5", K::Text, R::Plain, {N(PidLidWorkAddressState)}},
    {"IRdoContactWrap::PutNamedProp808D", K::Text, R::Plain, {N(PidLidWorkAddressCountry)}},
    {"IRdoContactWrap::PutField193", K::Text, R::Plain, {N(PidLidWorkAddressPostalCode)}},
    {"IRdoContactWrap::PutField266", K::Text, R::Plain, {N(PidLidHomeAddress)}},
    {"IRdoContactWrap::PutGivenName", K::Text, R::Plain, {T(PidTagGivenName)}},
    {"IRdoContactWrap::PutMiddleName", K::Text, R::Plain, {T(PidTagMiddleName)}},
    {"IRdoContactWrap::PutSurname", K::Text, R::Plain, {T(PidTagSurname)}},
    {"IRdoContactWrap::PutCompanyName", K::Text, R::Plain, {T(PidTagCompanyName)}},
    {"IRdoContactWrap::PutTitle", K::Text, R::Plain, {T(PidTagTitle)}},
    {"IRdoContactWrap::PutHomeTelephoneNumber", K::Text, R::Plain, {T(PidTagHomeTelephoneNumber)}},
    {"IRdoContactWrap::PutHome2TelephoneNumber", K::Text, R::Plain, {T(PidTagHome2TelephoneNumber)}},
    {"IRdoContactWrap::PutBusinessTelephoneNumber", K::Text, R::Plain, {T(PidTagBusinessTelephoneNumber)}},
    {"IRdoContactWrap::PutBusiness2TelephoneNumber", K::Text, R::Plain, {T(PidTagBusiness2TelephoneNumber)}},
    {"IRdoContactWrap::PutMobileTelephoneNumber", K::Text, R::Plain, {T(PidTagMobileTelephoneNumber)}},
    {"IRdoContactWrap::PutRadioTelephoneNumber", K::Text, R::Plain, {T(PidTagRadioTelephoneNumber)}},
    {"IRdoContactWrap::PutPrimaryFaxNumber", K::Text, R::Plain, {T(PidTagPrimaryFaxNumber)}},
    {"IRdoContactWrap::PutPostalAddress", K::Text, R::Plain, {T(PidTagPostalAddress)}},
    {"IRdoContactWrap::PutBusinessFaxNumber", K::Text, R::Plain, {T(PidTagBusinessFaxNumber)}},
    {"IRdoContactWrap::PutBusinessHomePage", K::Text, R::Plain, {T(PidTagBusinessHomePage)}},
    {"IRdoContactWrap::PutStreetAddress", K::Text, R::Plain, {T(PidTagStreetAddress)}},
    {"IRdoContactWrap::PutStateOrProvince", K::Text, R::Plain, {T(PidTagStateOrProvince)}},
    {"IRdoContactWrap::PutLocality", K::Text, R::Plain, {T(PidTagLocality)}},
    {"IRdoContactWrap::PutCountry", K::Text, R::Plain, {T(PidTagCountry)}},
    {"IRdoContactWrap::PutInitials", K::Text, R::Plain, {T(PidTagInitials)}},
    {"IRdoContactWrap::PutHomeAddressStreet", K::Text, R::Plain, {T(PidTagHomeAddressStreet)}},
    {"IRdoContactWrap::PutHomeAddressStateOrProvince", K::Text, R::Plain, {T(PidTagHomeAddressStateOrProvince)}},
    {"IRdoContactWrap::PutHomeAddressCity", K::Text, R::Plain, {T(PidTagHomeAddressCity)}},
    {"IRdoContactWrap::PutHomeAddressCountry", K::Text, R::Plain, {T(PidTagHomeAddressCountry)}},
    {"IRdoContactWrap::PutHomeAddressPostalCode", K::Text, R::Plain, {T(PidTagHomeAddressPostalCode)}},
    {"IRdoContactWrap::PutDisplayNamePrefix", K::Text, R::Plain, {T(PidTagDisplayNamePrefix)}},
    {"IRdoContactWrap::PutNickname", K::Text, R::Plain, {T(PidTagNickname)}},
    {"IRdoContactWrap::PutOfficeLocation", K::Text, R::Plain, {T(PidTagOfficeLocation)}},
    {"IRdoContactWrap::PutDepartmentName", K::Text, R::Plain, {T(PidTagDepartmentName)}},
    {"IRdoContactWrap::PutGeneration", K::Text, R::Plain, {T(PidTagGeneration)}},
    {"IRdoContactWrap::PutProfession", K::Text, R::Plain, {T(PidTagProfession)}},
    // Tasks, journal entries, appointments, distribution lists.
    {"IRdoTaskWrap::PutDueDate", K::Date, R::Plain, {N(PidLidTaskDueDate), N(PidLidCommonEnd)}},
    {"IRdoTaskWrap::PutDate203", K::Date, R::Plain, {N(PidLidTaskStartDate), N(PidLidCommonStart)}},
    {"IRdoTaskWrap::PutFlag205", K::Long, R::Plain, {N(PidLidTaskStatus)}},
    {"IRdoActivityWrap::PutDate188", K::Date, R::Plain, {N(PidLidLogStart), N(PidLidLogEnd)}},
    {"IRdoAppointmentWrap::PutStartDate", K::Date, R::Plain, {N(PidLidAppointmentStartWhole), N(PidLidCommonStart)}},
    {"IRdoAppointmentWrap::PutEndDate", K::Date, R::Plain, {N(PidLidAppointmentEndWhole), N(PidLidCommonEnd)}},
    {"IRdoAppointmentWrap::PutLocation", K::Text, R::Plain, {N(PidLidLocation)}},
    {"IRdoDistListWrap::PutSubject177", K::Text, R::Subject,
     {N(PidLidDistributionListName), T(PidTagDisplayName)}},
    {nullptr, K::Text, R::Plain, {}},
};

// The named pointer is tested first since named targets carry tag 0. A target with neither is
// skipped without an error.
void StoreValue(CMapiMessage& m, const RdoSetterTarget& t, CMapiValue v) {
  if (t.named) m.props.SetNamed(*t.named, std::move(v));
  else if (t.tag) m.props.Set(t.tag, std::move(v));
}
// Picks the property by the same test as StoreValue, so a target is removed from the place where
// it was stored.
void RemoveValue(CMapiMessage& m, const RdoSetterTarget& t) {
  if (t.named) m.props.RemoveNamed(*t.named);
  else if (t.tag) m.props.Remove(t.tag);
}

std::vector<uint8_t> RtfTextToBytes(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    // Values 0x80 to 0xFF pass through as raw bytes, because the text already holds RTF with one
    // byte in each character; escaping them would change the source bytes.
    if (c < 0x100) {
      out.push_back(static_cast<char>(c));
    } else {
      // Outside one byte: an RTF Unicode escape with '?' as the fallback.
      out += "\\u" + std::to_string(static_cast<int16_t>(c)) + "?";
    }
  }
  return std::vector<uint8_t>(out.begin(), out.end());
}

// Changes one bit by reading, altering and writing back the whole flags value, so the sent and
// unread setters can run in either order without undoing each other. A missing property counts as
// 0.
void SetMessageFlag(CMapiMessage& m, int32_t bit, bool on) {
  int32_t flags = m.props.GetLong(PidTagMessageFlags, 0);
  flags = on ? (flags | bit) : (flags & ~bit);
  m.props.SetLong(PidTagMessageFlags, flags);
}
}  // namespace

const RdoSetterEntry* RdoSetterTable() { return kTable; }

// Scans the table from the top, comparing case as well, and returns null for an unknown name. The
// name itself must not be null, since strcmp reads it.
const RdoSetterEntry* FindRdoSetter(const char* setter) {
  for (const RdoSetterEntry* e = kTable; e->setter; ++e)
    if (std::strcmp(e->setter, setter) == 0) return e;
  return nullptr;
}

// Returns false, with the message untouched, when the name is unknown or its row is not a Text
// row. Empty text is no special case here except for keywords, where it removes the property.
bool ApplyRdoText(CMapiMessage& m, const char* setter, const std::u16string& text) {
  const RdoSetterEntry* e = FindRdoSetter(setter);
  if (!e || e->kind != K::Text) return false;
  switch (e->rule) {
    case R::Subject:
      // The subject itself always, with its prefix and normalized form;
      // other targets (a list's name) get the text as it is.
      for (const auto& t : e->targets)
        if (t.tag != PidTagSubject) StoreValue(m, t, CMapiValue::String(text));
      // Runs even when the row does not list PidTagSubject, so PutSubject177 sets the list's name,
      // its display name and the item's subject in one call.
      m.SetSubject(text);
      return true;
    case R::TextBody:
      m.props.SetString(PidTagBody, text);
      // PidTagNativeBody records which body is the main one: 1 plain text, 2 RTF, 3 HTML. Each
      // body setter overwrites it and leaves the other bodies in place, so the last body set
      // becomes the native one.
      m.props.SetLong(PidTagNativeBody, 1);
      return true;
    case R::HtmlBody: {
      std::string utf8 = Utf16ToUtf8(text);
      m.props.SetBinary(PidTagHtml, std::vector<uint8_t>(utf8.begin(), utf8.end()));
      m.props.SetLong(PidTagInternetCodepage, 65001);
      m.props.SetLong(PidTagNativeBody, 3);
      return true;
    }
    case R::RtfBody: {
      std::vector<uint8_t> rtf = RtfTextToBytes(text);
      m.props.SetBinary(PidTagRtfCompressed, CompressRtf(rtf.data(), rtf.size()));
      m.props.SetBool(PidTagRtfInSync, true);
      m.props.SetLong(PidTagNativeBody, 2);
      return true;
    }
    case R::Keywords: {
      std::vector<std::u16string> words;
      size_t start = 0;
      // The test is <= because start may equal the length, after a final separator or for empty
      // text; substr accepts that position and gives an empty piece. The next start is then past
      // the end, which stops the loop.
      while (start <= text.size()) {
        size_t end = text.find_first_of(u",;", start);
        if (end == std::u16string::npos) end = text.size();
        std::u16string w = text.substr(start, end - start);
        size_t a = w.find_first_not_of(u" \t\r\n");
        size_t b = w.find_last_not_of(u" \t\r\n");
        // Pieces that are empty or blank are dropped; otherwise b is sure to be found as well.
        // "Red, Blue;;Green" gives Red, Blue and Green: for " Blue", a is 1 and b is 4, so four
        // characters are kept. Order and duplicates are preserved.
        if (a != std::u16string::npos) words.push_back(w.substr(a, b - a + 1));
        start = end + 1;
      }
      // With no words left the property is removed instead of stored as an empty list, so blank
      // text clears categories set earlier.
      if (words.empty()) RemoveValue(m, e->targets[0]);
      else StoreValue(m, e->targets[0], CMapiValue::MvString(std::move(words)));
      return true;
    }
    default:
      for (const auto& t : e->targets) StoreValue(m, t, CMapiValue::String(text));
      return true;
  }
}

// Converts the local date once and stores the same instant in each target, which keeps paired
// properties equal. A conversion result of 0 is still stored, not treated as a removal.
bool ApplyRdoDate(CMapiMessage& m, const char* setter, double date) {
  const RdoSetterEntry* e = FindRdoSetter(setter);
  if (!e || e->kind != K::Date) return false;
  uint64_t ft = RdoLocalDateToFiletime(date);
  for (const auto& t : e->targets) StoreValue(m, t, CMapiValue::Time(ft));
  return true;
}

bool ApplyRdoLong(CMapiMessage& m, const char* setter, int32_t value) {
  const RdoSetterEntry* e = FindRdoSetter(setter);
  if (!e || e->kind != K::Long) return false;
  switch (e->rule) {
    // The setter's sense is the reverse of the stored bit: PutFlag111(1) means sent and clears
    // MSGFLAG_UNSENT, while 0 sets it.
    case R::SentFlag: SetMessageFlag(m, MSGFLAG_UNSENT, value == 0); return true;
    // Also reversed: a nonzero value means unread and clears MSGFLAG_READ.
    case R::UnreadFlag: SetMessageFlag(m, MSGFLAG_READ, value == 0); return true;
    default:
      for (const auto& t : e->targets) StoreValue(m, t, CMapiValue::Long(value));
      return true;
  }
}

// Reads the date as wall-clock time in the process's time zone and returns the UTC instant as a
// FILETIME. It first converts as if the date were UTC, then lets mktime apply the zone: 12:00 in a
// zone two hours ahead of UTC ends as 10:00 UTC.
uint64_t RdoLocalDateToFiletime(double date) {
  uint64_t as_utc = MapiDateToFiletime(date);
  // Zero is passed on as it is; shifting it by the zone offset could turn it into a real-looking
  // time.
  if (as_utc == 0) return 0;
  // Seconds of the local wall-clock time; mktime says which UTC instant it is.
  constexpr int64_t kEpoch = static_cast<int64_t>(kFiletimeUnixEpoch);
  // Signed arithmetic is needed because dates before 1970 give negative ticks.
  int64_t local_ticks = static_cast<int64_t>(as_utc) - kEpoch;
  int64_t local_seconds = local_ticks / 10000000;
  // Division truncates toward zero, so negative values with a remainder are lowered by one to
  // round down. For -5000000 ticks the quotient 0 becomes -1 and rest is 5000000, which keeps rest
  // between 0 and 9999999.
  if (local_ticks < 0 && local_ticks % 10000000) --local_seconds;
  int64_t rest = local_ticks - local_seconds * 10000000;
  time_t t = static_cast<time_t>(local_seconds);
  struct tm tm_local {};
  // gmtime_r only splits the seconds into calendar fields, with no zone shift. If it cannot, the
  // unshifted value is returned.
  if (!gmtime_r(&t, &tm_local)) return as_utc;
  // gmtime_r leaves this field at 0, which would make mktime take summer dates as standard time;
  // -1 makes it work out daylight saving from the zone's rules.
  tm_local.tm_isdst = -1;
  time_t utc = mktime(&tm_local);
  if (utc == static_cast<time_t>(-1) && local_seconds != -1) return as_utc;
  // Puts back the fraction of a second that time_t cannot hold, then returns to the FILETIME
  // epoch. The zone shift can move a date near the start of 1601 below zero, so negatives become 0
  // instead of wrapping to a huge unsigned value.
  int64_t ticks = static_cast<int64_t>(utc) * 10000000 + rest + kEpoch;
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}
