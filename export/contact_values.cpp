// The contact value tables of both layouts and the order of their puts.
#include "export/contact_values.h"

#include <initializer_list>
#include <optional>
#include <vector>

#include "export/item_dates.h"
#include "store/column_numbers.h"
#include "util/value_text.h"

namespace {

// How one column takes part in a value.
enum class Take {
  kFirst,  // read only while the value is still empty
  kOver,   // replaces the value whenever the table has the column, even when empty
};
// The column is held as the address of its global, so its number is looked up when a value is
// gathered. The order of a value's sources in its list is their order of preference.
struct Source {
  const int* column;
  Take take = Take::kFirst;
};

// A null record or a column the table lacks gives an empty text, the same as an empty value, so
// callers that must tell the two apart check ColumnFound first.
CString ColumnText(edb_record_t* record, int column) {
  return record && ColumnFound(column) ? RecordValueToString(record, column, nullptr) : CString();
}

#define C(name) Source{&g_ColMsg##name}
#define OVER(name) Source{&g_ColMsg##name, Take::kOver}

// Values 1 to 50 of the 2007 "Msg" table; value 47 (the birthday) is read
// apart as a date.
std::vector<std::vector<Source>> Sources2007() {
  // An entry's position is its value number less one, so the empty entry for 47 must stay: without
  // it values 48 to 50 would each land one place too early.
  return {
      {C(S82a0), OVER(S3001)}, {C(S3a06)}, {C(S3a44)}, {C(S3a11)}, {C(S3a16)}, {C(S81c2)}, {C(S70)},
      {C(S81b1), C(S81b0), C(S801a), C(S8010), C(S803a), C(S82f6), C(S803b), C(S802c)},
      {C(S829f), C(S81b2), C(S802f)},
      {C(S81b1), C(S81b5), C(S801b), C(S3003), C(S802b), C(S802c), C(S803b)},
      {C(S81af)}, {C(S81ba)}, {C(S81b9)}, {C(S3a17)}, {C(S3a09)}, {C(S3a2f)}, {C(S3a08)}, {C(S3a1b)},
      {C(S3a1c)}, {C(S3a1f)}, {C(S3a23)}, {C(S8241)}, {C(S3a15)}, {C(S80a6)}, {C(S8097)}, {C(S80a5)},
      {C(S808d)}, {C(S3a2a), OVER(S809e)}, {C(S3a24)}, {C(S3a51)}, {C(S3a29)}, {C(S3a28)}, {C(S3a27)},
      {C(S3a26)}, {C(S3a0a)}, {C(S80a7), OVER(S8095)}, {C(S3a5d)}, {C(S3a5c)}, {C(S3a59)}, {C(S3a5a)},
      {C(S3a5b)}, {C(MS80db)}, {C(S3a45)}, {C(S3a4f)}, {C(S3a19)}, {C(S3a18)}, {/* 47 */}, {C(S3a05)},
      {C(S3a46)}, {C(S8027)}};
}

// Values 1 to 50 of a 2010 mailbox's Body table.
std::vector<std::vector<Source>> Sources2010() {
  // Value 28 mixes both modes: with S3a2a "A", S809e present but empty and L813a "B", the text
  // goes "A", then "", then "B", because L813a is read only when S809e has left nothing.
  return {
      {C(S82a0), OVER(S3001)}, {C(S3a06)}, {C(S3a44)}, {C(S3a11)}, {C(S3a16)}, {C(S81c2)}, {C(S70)},
      {C(S802c), C(S81b0), C(S3003), C(S803a), C(S8023)},
      {C(S829f), C(S81b2), C(S801a)},
      {C(S81b1), C(S801d), C(S81b5), C(S8010), C(S801b), C(S802b), C(S800e)},
      {C(S81af), C(S8020)}, {C(S81ba), C(S800b)}, {C(S81b9)}, {C(S3a17)}, {C(S3a09), C(S8145)}, {C(S3a2f)},
      {C(S3a08)}, {C(S3a1b)}, {C(S3a1c)}, {C(S3a1f)}, {C(S3a23)}, {C(S8241)}, {C(S3a15)}, {C(S80a6)},
      {C(S8097), C(S8143)}, {C(S80a5), C(S8146)}, {C(S808d), C(S8144)},
      {C(S3a2a), OVER(S809e), C(L813a)}, {C(S3a24)}, {C(S3a51)}, {C(S3a29)}, {C(S3a28)}, {C(S3a27)},
      {C(S3a26)}, {C(S3a0a)}, {C(S80a7), C(S801a), OVER(S8095)}, {C(S3a5d)}, {C(S3a5c)}, {C(S3a59)},
      {C(S3a5a)}, {C(S3a5b)}, {C(MS80db)}, {C(S3a45)}, {C(S3a4f)}, {C(S3a19)}, {C(S3a18)}, {/* 47 */},
      {C(S3a05)}, {C(S3a46)}, {C(S8027)}};
}

#undef C
#undef OVER

constexpr size_t kBirthday = 46;  // value 47

using Setter = void (IRdoContactWrap::*)(const CString&);

// The setter of each value, in value order; null for the values that reach
// no setter (7 and 50) and for the birthday (a date, put apart).
const std::vector<Setter>& ValueSetters() {
  // A vector, not a plain array: GCC's bounds check miscounts plain arrays
  // of member-function pointers.
  static const std::vector<Setter> kSetters = {
      &IRdoContactWrap::PutField254, &IRdoContactWrap::PutGivenName, &IRdoContactWrap::PutMiddleName,
      &IRdoContactWrap::PutSurname, &IRdoContactWrap::PutCompanyName, &IRdoContactWrap::PutNamedProp81C2,
      nullptr, &IRdoContactWrap::PutField226, &IRdoContactWrap::PutField400, &IRdoContactWrap::PutField232,
      &IRdoContactWrap::PutNamedProp81AF, &IRdoContactWrap::PutNamedProp81BA, &IRdoContactWrap::PutNamedProp81B9,
      &IRdoContactWrap::PutTitle, &IRdoContactWrap::PutHomeTelephoneNumber, &IRdoContactWrap::PutHome2TelephoneNumber,
      &IRdoContactWrap::PutBusinessTelephoneNumber, &IRdoContactWrap::PutBusiness2TelephoneNumber,
      &IRdoContactWrap::PutMobileTelephoneNumber, &IRdoContactWrap::PutRadioTelephoneNumber,
      &IRdoContactWrap::PutPrimaryFaxNumber, &IRdoContactWrap::PutNamedProp8241, &IRdoContactWrap::PutPostalAddress,
      &IRdoContactWrap::PutNamedProp80A6, &IRdoContactWrap::PutNamedProp8097, &IRdoContactWrap::PutNamedProp80A5,
      &IRdoContactWrap::PutNamedProp808D, &IRdoContactWrap::PutField193, &IRdoContactWrap::PutBusinessFaxNumber,
      &IRdoContactWrap::PutBusinessHomePage, &IRdoContactWrap::PutStreetAddress, &IRdoContactWrap::PutStateOrProvince,
      &IRdoContactWrap::PutLocality, &IRdoContactWrap::PutCountry, &IRdoContactWrap::PutInitials,
      &IRdoContactWrap::PutField266, &IRdoContactWrap::PutHomeAddressStreet,
      &IRdoContactWrap::PutHomeAddressStateOrProvince, &IRdoContactWrap::PutHomeAddressCity,
      &IRdoContactWrap::PutHomeAddressCountry, &IRdoContactWrap::PutHomeAddressPostalCode,
      &IRdoContactWrap::PutText32, &IRdoContactWrap::PutDisplayNamePrefix, &IRdoContactWrap::PutNickname,
      &IRdoContactWrap::PutOfficeLocation, &IRdoContactWrap::PutDepartmentName, nullptr,
      &IRdoContactWrap::PutGeneration, &IRdoContactWrap::PutProfession, nullptr};
  return kSetters;
}

void PutValue(IRdoContactWrap& contact, const ContactValues& values, size_t index) {
  // This test comes before the setter lookup because the birthday's entry there is null, and the
  // date would be dropped without a word.
  if (index == kBirthday) {
    // A birthday text that is no date sets nothing (never 30 December 1899).
    if (const std::optional<DATE> date = ParseItemDate(values[index])) contact.PutBirthday(*date);
    return;
  }
  // The lookup is not bounds-checked: the index must be below 50, and the setter list must keep
  // one entry per value, nulls included, in the same order as the source tables.
  const Setter setter = ValueSetters()[index];
  if (setter && !values[index].IsEmpty()) (contact.*setter)(values[index]);
}

}  // namespace

// A layout other than 2007 takes the 2010 table. The column globals must already describe the
// table this record comes from.
ContactValues ReadContactValues(edb_record_t* record, int layout) {
  ContactValues values;
  if (!record) return values;
  const std::vector<std::vector<Source>> sources = layout == 2007 ? Sources2007() : Sources2010();
  for (size_t i = 0; i < kContactValueCount && i < sources.size(); ++i) {
    CString value;
    for (const Source& source : sources[i]) {
      // An absent column has to be skipped here: ColumnText would return an empty text for it, and
      // a kOver source would then wipe out what an earlier column gave.
      if (!ColumnFound(*source.column)) continue;
      if (source.take == Take::kOver) value = ColumnText(record, *source.column);
      else if (value.IsEmpty()) value = ColumnText(record, *source.column);
    }
    values[i] = value;
  }
  // This follows the loop because value 47 has no sources, so the loop stores an empty text in its
  // place and would erase a birthday read earlier.
  if (ColumnFound(g_ColMsgT3a42)) values[kBirthday] = FiletimeValueToLocalText(record, g_ColMsgT3a42, 'l', nullptr);
  return values;
}

CString ReadContactCategoryList(edb_record_t* record) {
  CString list;
  if (!record || !ColumnFound(g_ColMsgMS80db)) return list;
  for (const CString& category : RecordMultiValueTexts(record, g_ColMsgMS80db, nullptr)) {
    // The test looks at the text so far, not at the position, so an empty first category puts no
    // comma in front: "" then "Red" gives "Red".
    if (!list.IsEmpty()) list += u",";
    list += category;
  }
  return list;
}

// Some setters are reached twice, so the order of the calls decides which text stays. The sender
// flag has an effect only in layout 2007.
void PutContactValues(IRdoContactWrap& contact, const ContactValues& values, const CString& subject_in, int layout,
                      bool put_subject_as_sender) {
  if (layout != 2007) {
    // 2010: the full name, the subject, then every value in its order.
    PutValue(contact, values, 0);
    if (!subject_in.IsEmpty()) {
      contact.PutSubject18(subject_in);
      contact.PutSubject40(subject_in);
    }
    for (size_t i = 1; i < kContactValueCount; ++i) PutValue(contact, values, i);
    return;
  }
  // 2007: the subject (else the conversation topic) also becomes the full
  // name and the file-as text; the later put wins.
  const CString subject = subject_in.IsEmpty() ? values[6] : subject_in;
  // Value 1 and the subject share the setter PutField254, so value 1 must go first: with "Ann Lee"
  // here and the subject "Lee, Ann", the item ends with "Lee, Ann".
  PutValue(contact, values, 0);
  if (!subject.IsEmpty()) {
    contact.PutSubject18(subject);
    contact.PutSubject40(subject);
    contact.PutField254(subject);
    contact.PutNamedProp81C2(subject);
    if (put_subject_as_sender) contact.PutText105(subject);
  }
  for (size_t i : {1, 2, 3}) PutValue(contact, values, i);
  // Value 6 uses the same setter as the subject's file-as put above, and would overwrite it if it
  // were put when there is a subject.
  if (subject.IsEmpty()) PutValue(contact, values, 5);
  PutValue(contact, values, 4);
  // Index 6 is left out: value 7 has served as the fallback subject and has no setter of its own.
  for (size_t i = 7; i < kContactValueCount; ++i) PutValue(contact, values, i);
}

CString ReadContactDisplayName(edb_record_t* record) { return ColumnText(record, g_ColMsgS3001); }

// One pass over the original text, so that words written to the output are not escaped again;
// replacing commas first would turn their "cama" into "<cama>". For example, "a,<cama" becomes
// "acama<lt><cama>".
std::u16string EncodeContactValuesText(const ContactValues& values) {
  std::u16string out;
  for (const CString& value : values) {
    const std::u16string& text = value.str();
    for (size_t i = 0; i < text.size();) {
      if (text[i] == u'<') {
        out += u"<lt>";
        ++i;
      } else if (text.compare(i, 4, u"cama") == 0) {
        // The match is case-sensitive, and near the end of the text compare sees fewer than four
        // characters and does not match, so a closing "cam" is copied as it is.
        out += u"<cama>";
        i += 4;
      } else if (text[i] == u',') {
        out += u"cama";
        ++i;
      } else {
        out += text[i++];
      }
    }
    // Empty values get their mark too, so there are fifty marks and a reader can count places. A
    // "<br>" inside a value comes out as "<lt>br>" and cannot pass for one.
    out += u"<br>";
  }
  return out;
}
