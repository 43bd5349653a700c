// The content of the Exchange store samples (see store_samples.h). The
// layouts that write it are in store_layouts.cpp.
#include "edbwriter/store_samples.h"

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "edbwriter/store_layouts.h"

namespace tw_store_samples {

// A value outside the three enumerators leaves the switch without a match and gives an empty word
// instead of failing.
const char* LayoutWord(StoreLayout layout) {
  switch (layout) {
    case StoreLayout::k2007: return "2007";
    case StoreLayout::k2010: return "2010";
    case StoreLayout::k2013: return "2013";
  }
  return "";
}

// ---------------------------------------------------------------- helpers

namespace {

// Writes the low byte first whatever the host's byte order: 0x1234 becomes the bytes 34 12.
void Append16(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v & 0xff));
  b.push_back(static_cast<char>(v >> 8));
}

// Writes code units as they stand, so a surrogate pair takes four bytes. The two-byte zero at the
// end is the only mark of the string's length, and an empty string still writes it.
void AppendUtf16z(std::string& b, const std::u16string& s) {
  for (char16_t c : s) Append16(b, static_cast<uint16_t>(c));
  Append16(b, 0);
}

// Widens byte by byte without decoding, so the input has to be 7-bit text such as digits or the
// output of FiletimeUtcText.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  // Counts years from March, so January and February belong to the year before and the leap day
  // becomes the last day of the year.
  y -= m <= 2;
  // Division in C++ rounds toward zero; taking off 399 first makes it round down for negative
  // years, so yoe stays in 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The fraction gives the days before a month counted from March: April is month 1 and (153 + 2)
  // / 5 = 31. For January and February 9 is added, so they become months 10 and 11.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 is the day number of 1970-01-01 in this count. Check
  // with that date: era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Takes the fields as UTC and doesn't check their ranges.
uint64_t Filetime(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  const int64_t unix_seconds = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  // 11644473600 is the number of seconds from 1601-01-01 to 1970-01-01, and a FILETIME counts 100
  // ns steps, ten million to the second. 1970-01-01 00:00:00 gives 116444736000000000. A date
  // before 1601 would wrap to a huge unsigned value.
  return static_cast<uint64_t>(unix_seconds + 11644473600ll) * 10000000ull;
}

}  // namespace

std::string OneOffEntryId(const ListMember& member) {
  std::string b(4, '\0');  // flags
  // The explicit length is needed because the bytes hold a zero; built from the bare literal, the
  // string would stop there. The next line needs it even more, as it starts with a zero.
  b += std::string("\x81\x2b\x1f\xa4\xbe\xa3\x10\x19\x9d\x6e\x00\xdd\x01\x0f\x54\x02", 16);
  b += std::string("\x00\x00\x01\x90", 4);  // version 0, flags: Unicode strings, no rich info
  AppendUtf16z(b, member.name);
  AppendUtf16z(b, member.address_type);
  AppendUtf16z(b, member.address);
  return b;
}

// The list form with semicolons and unquoted names: "Smith, John <...>; Dana Lee <...>". Each
// person adds at least " <>", so testing for an empty result is enough to place the separators.
std::u16string JoinPeople(const std::vector<Person>& people) {
  std::u16string out;
  for (const auto& p : people) {
    if (!out.empty()) out += u"; ";
    out += p.name + u" <" + p.address + u">";
  }
  return out;
}

namespace {

// Commas separate the addresses of a header list, so a name that holds one is put in quotation
// marks: "Smith, John" would otherwise read as two entries.
std::u16string HeaderPerson(const Person& p) {
  const bool quote = p.name.find(u',') != std::u16string::npos;
  return (quote ? u"\"" + p.name + u"\"" : p.name) + u" <" + p.address + u">";
}

std::u16string HeaderPeople(const std::vector<Person>& people) {
  std::u16string out;
  for (const auto& p : people) {
    if (!out.empty()) out += u", ";
    out += HeaderPerson(p);
  }
  return out;
}

}  // namespace

// Turns a Filetime value back into its date and time, dropping fractions of a second.
// Filetime(2012, 1, 2, 13, 4, 5) gives "Jan,02 2012 13:04:05".
std::string FiletimeUtcText(uint64_t filetime) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The division is done unsigned and before the cast, so even the largest filetime fits the
  // signed type. Times before 1970 come out negative.
  const int64_t seconds = static_cast<int64_t>(filetime / 10000000ull) - 11644473600ll;
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // The remainder of a negative number is zero or negative in C++. One second before 1970 gives
  // day 0 and rest -1, which becomes day -1 and rest 86399, that is 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // civil_from_days
  const int64_t z = days + 719468;
  // Rounds down for negative day numbers, like the era step in DaysFromCivil, so doe stays in 0 to
  // 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of the day count before dividing by 365; without the corrections the
  // last days of a leap cycle would land in the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Reverses the month formula of DaysFromCivil. Day 306 gives (1530 + 2) / 153 = 10, which is
  // January, and the day of the month is 306 - 306 + 1 = 1.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted in the year before, so one is added back for them.
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s,%02u %04lld %02lld:%02lld:%02lld", kMonths[m - 1], d, static_cast<long long>(y),
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return buf;
}

// Reads the item as it is at the time of the call, so date_utc, the people and the subject have to
// be set before. A list of people that is empty gets no line at all, while the Subject line is
// written even for an empty subject.
std::u16string MakeTransportHeaders(const Item& item) {
  std::u16string h;
  h += u"Received: from mx1.tarnwell.example (10.0.0.5) by mail.tarnwell.example\r\n";
  // The date keeps the month-first form of FiletimeUtcText, for example "Date: Jan,02 2012
  // 13:04:05 +0000".
  h += u"Date: " + Ascii(item.date_utc) + u" +0000\r\n";
  // A name or an address alone is enough for a From line, whereas Reply-To depends on the name
  // only.
  if (!item.sender.name.empty() || !item.sender.address.empty()) h += u"From: " + HeaderPerson(item.sender) + u"\r\n";
  if (!item.reply_to.name.empty()) h += u"Reply-To: " + HeaderPerson(item.reply_to) + u"\r\n";
  if (!item.to.empty()) h += u"To: " + HeaderPeople(item.to) + u"\r\n";
  if (!item.cc.empty()) h += u"Cc: " + HeaderPeople(item.cc) + u"\r\n";
  if (!item.bcc.empty()) h += u"Bcc: " + HeaderPeople(item.bcc) + u"\r\n";
  h += u"Subject: " + item.FullSubject() + u"\r\n";
  h += u"MIME-Version: 1.0\r\n";
  h += u"Content-Type: text/plain; charset=\"utf-8\"\r\n";
  // The empty line marks the end of a mail header block.
  h += u"\r\n";
  return h;
}

// The result is 26 bytes in every case. Id 0 returns them all zero, without even the mailbox part,
// so it can't be mistaken for a folder.
std::string FolderIdBytes2013(uint64_t mailbox_number, uint64_t id) {
  std::string b(26, '\0');
  if (id == 0) return b;
  // A replica GUID per mailbox (16 bytes), the id big-endian (8), two zero bytes.
  const char guid[] = "\x6b\x1d\x4e\x21\x9a\x3c\x45\x0f\x8e\x77\x2c\x01\x00\x00\x00";
  for (int i = 0; i < 15; ++i) b[i] = guid[i];
  // Only the low byte of the mailbox number goes in, so two mailboxes get different prefixes as
  // long as their numbers differ in the low 8 bits, as 101 (0x65) and 102 (0x66) do.
  b[15] = static_cast<char>(mailbox_number & 0xff);
  // Highest byte first, into bytes 16 to 23; bytes 24 and 25 keep the zeros from the constructor.
  for (int i = 0; i < 8; ++i) b[16 + i] = static_cast<char>((id >> (56 - 8 * i)) & 0xff);
  return b;
}

// Splits an id into its upper two bytes and its lower six and prints them as "replica-counter",
// the first in lower and the second in upper case hex. The id 0x0100000000012a13 gives "1-12A13".
std::string SplitIdText(uint64_t id) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>((id >> (56 - 8 * i)) & 0xff);
  uint64_t counter = 0;
  for (int i = 2; i < 8; ++i) counter = (counter << 8) | bytes[i];
  // The two upper bytes change places here: 01 00 becomes 0x0001000000000000.
  const uint64_t replica = (static_cast<uint64_t>(bytes[1]) << 56) | (static_cast<uint64_t>(bytes[0]) << 48);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(replica));
  std::string r(buf);
  // Printing has already dropped the leading zeros, so the example reads "1000000000000", is cut
  // to "1000" and then loses its trailing zeros to become "1". The loop keeps one character, so a
  // replica of 0 stays "0".
  r = r.substr(0, 4);
  while (r.size() > 1 && r.back() == '0') r.pop_back();
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(counter));
  return r + "-" + buf;
}

// Returns the first property of that column, or null when the item has none. The pointer goes into
// the item's own vector, so adding properties can make it invalid.
const Property* Item::Find(const std::string& column) const {
  for (const auto& p : properties)
    if (p.column == column) return &p;
  return nullptr;
}

// Matches whole class names with exact case. An empty class, or one with another prefix, is
// "Folder"; a class with a known prefix but no word of its own, such as IPF.Note or
// IPF.Note.OutlookHomepage, comes back as its own text.
std::string Folder::Kind() const {
  const std::u16string& c = container_class;
  if (c.size() < 4 || (c.compare(0, 4, u"IPF.") != 0 && c.compare(0, 4, u"IPM.") != 0)) return "Folder";
  if (c == u"IPF.Appointment" || c == u"IPM.Appointment") return "calendar";
  if (c == u"IPF.Journal" || c == u"IPM.Journal") return "journal";
  if (c == u"IPF.Contact" || c == u"IPM.Contact") return "contact";
  if (c == u"IPF.Task" || c == u"IPM.Task" || c == u"IPF.TaskRequest" || c == u"IPM.TaskRequest") return "task";
  if (c == u"IPF.StickyNote" || c == u"IPM.StickyNote") return "note";
  return std::string(c.begin(), c.end());
}

// The 2007 layout shows the stored name; for the others "Team Public Folder" becomes "Team
// Public_Folder".
std::u16string Folder::ShownName(StoreLayout layout) const {
  if (layout == StoreLayout::k2007) return name;
  std::u16string out = name;
  const std::u16string from = u"Public Folder", to = u"Public_Folder";
  // The search goes on behind the text just put in, so each match is handled once and the loop
  // ends.
  for (size_t pos = out.find(from); pos != std::u16string::npos; pos = out.find(from, pos + to.size()))
    out.replace(pos, from.size(), to);
  return out;
}

// Keeps the stored order. The pointers go into the folder's own items, so the folder has to
// outlive the list and its items must not be added to or removed meanwhile.
std::vector<const Item*> Folder::ListedItems() const {
  std::vector<const Item*> out;
  for (const auto& i : items)
    if (!i.hidden) out.push_back(&i);
  return out;
}

// The same number reads differently per layout: 101 is "101" for 2013 but "65" for 2010, as 2007
// and 2010 use lower case hex. A public store has a fixed word and its number isn't looked at.
std::string Mailbox::NumberText(StoreLayout layout) const {
  if (is_public) return "public_folder";
  char buf[32];
  if (layout == StoreLayout::k2013) std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(number));
  else std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(number));
  return buf;
}

// Commas become underscores, so "Smith, John" would read "Smith_ John".
std::u16string Mailbox::ShownName() const {
  std::u16string out = display_name;
  for (auto& c : out)
    if (c == u',') c = u'_';
  return out;
}

namespace {
// A folder comes before its children, and a whole branch before the next sibling. The collected
// pointers go into the mailbox and hold only while its folder vectors stay unchanged.
void Collect(const Folder& f, std::vector<const Folder*>& out) {
  out.push_back(&f);
  for (const auto& c : f.children) Collect(c, out);
}
}  // namespace

std::vector<const Folder*> AllFolders(const Mailbox& mailbox) {
  std::vector<const Folder*> out;
  for (const auto& f : mailbox.folders) Collect(f, out);
  return out;
}

// Compares the stored name, not the one from ShownName, and returns the first match in the order
// of AllFolders, or null. Each call walks the whole tree again.
const Folder* FindFolder(const Mailbox& mailbox, const std::u16string& name) {
  for (const Folder* f : AllFolders(mailbox))
    if (f->name == name) return f;
  return nullptr;
}

// ---------------------------------------------------------------- content

namespace {

// Hands out the ids of one store: folder ids "1" + 14 hex digits, item keys
// and attachment ids of 16 hex digits (so that no key is a prefix of
// another, and none holds "ffffffff").
struct Ids {
  // The counters are raised before they are returned, so the start values themselves are never
  // handed out: the first folder id is 0x0100000000012a13.
  uint64_t folder = 0x0100000000012a00ull;
  uint64_t item = 0x4100000000000100ull;
  uint64_t attachment = 0x5a00000000000100ull;
  uint64_t NextFolder() { return folder += 0x13; }
  uint64_t NextItem() { return item += 0x1; }
  uint64_t NextAttachment() { return attachment += 0x1; }
};

// A linear congruential generator whose unsigned overflow is well defined, so the same size and
// seed give the same bytes on every run and platform.
std::string Pattern(size_t size, uint32_t seed) {
  std::string b(size, '\0');
  uint32_t s = seed;
  for (auto& c : b) {
    s = s * 1103515245u + 12345u;
    // Takes bits 23 to 30, because the low bits of such a generator repeat after short periods.
    c = static_cast<char>(s >> 23);
  }
  return b;
}

// Adds whole lines until the size is reached, so the text can run past min_chars by part of a
// line. The line numbers make a missing or swapped piece visible.
std::u16string LongText(size_t min_chars) {
  std::u16string out;
  int line = 0;
  while (out.size() < min_chars)
    out += u"Line " + Ascii(std::to_string(++line)) + u" of the long report: figures, notes and remarks, \u00e5\u00e4\u00f6.\r\n";
  return out;
}

// The escapes e5 and f6 are bytes of code page 1252, named in the first line. A reader has to
// apply that page to get "ångström".
const char kRtf[] =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\r\n"
    "{\\colortbl ;\\red0\\green0\\blue255;}\r\n"
    "\\viewkind4\\uc1\\pard\\f0\\fs20 Hello from the \\b RTF\\b0  body.\\par\r\n"
    "Second paragraph with \\cf1 colour\\cf0  and an \\'e5ngstr\\'f6m.\\par\r\n"
    "}\r\n";

// Builds the content of one store. The id counters run on over all mailboxes made by the same
// object, which keeps keys unique within the store. The owner changes with each mailbox and has to
// be set before Base is called, since Base copies it into the recipients.
struct Maker {
  Ids ids;
  Person owner;
  Person colleague{u"Smith, John", u"john.smith@tarnwell.example"};
  Person outsider{u"Dana Lee", u"dana.lee@example.com"};
  Person partner{u"Ïrma Ñúñez", u"irma.nunez@partner.example.org"};

  // Gives an item with default sender, recipient and plain text body; callers change what their
  // case needs and then call Finish. Keys follow the order of the calls, so a new item in the
  // middle shifts the keys of all items made after it.
  Item Base(const std::string& kind, const std::u16string& cls, const std::u16string& subject, uint64_t date) {
    Item i;
    i.kind = kind;
    i.message_class = cls;
    i.key = ids.NextItem();
    i.subject = subject;
    i.sender = colleague;
    i.to = {owner};
    i.date = date;
    i.date_utc = FiletimeUtcText(date);
    i.body.text = u"Body of \u201c" + subject + u"\u201d.\r\nSecond line.\r\n";
    return i;
  }
  // Has to come after the last change to people, date or subject, because the headers are a
  // snapshot, and before push_back, because the vector gets a copy.
  void Finish(Item& i) { i.transport_headers = MakeTransportHeaders(i); }
  Attachment Att(const std::u16string& name, std::string bytes) {
    Attachment a;
    a.name = name;
    a.bytes = std::move(bytes);
    a.id = ids.NextAttachment();
    return a;
  }
  // Sets no type and so relies on the default of Property; the three makers below set the type
  // that goes with the value field they fill.
  static Property Text(const std::string& c, const std::u16string& t) {
    Property p;
    p.column = c;
    p.text = t;
    return p;
  }
  static Property Time(const std::string& c, uint64_t t) {
    Property p;
    p.column = c;
    p.type = Property::Type::kTime;
    p.time = t;
    return p;
  }
  static Property Number(const std::string& c, int32_t n) {
    Property p;
    p.column = c;
    p.type = Property::Type::kLong;
    p.number = n;
    return p;
  }
  static Property Multi(const std::string& c, std::vector<std::u16string> t) {
    Property p;
    p.column = c;
    p.type = Property::Type::kMultiText;
    p.texts = std::move(t);
    return p;
  }

  // One item of each of the eight kinds, the body variants, the attachment
  // cases and the subject cases: the showcase folder of a mailbox.
  std::vector<Item> Showcase(const std::u16string& tag) {
    std::vector<Item> items;
    // --- mail: plain text only, with three attachments
    Item m = Base("mail", u"IPM.Note", u"Quarterly figures " + tag, Filetime(2012, 1, 2, 13, 4, 5));
    // Replaces the single default recipient, so this item covers several To entries as well as Cc,
    // Bcc and Reply-To.
    m.to = {owner, outsider};
    m.cc = {partner};
    m.bcc = {Person{u"Audit Team", u"audit@tarnwell.example"}};
    m.reply_to = Person{u"Figures Desk", u"figures@tarnwell.example"};
    // The binary attachment has 300 * 1024 = 307,200 bytes, and the last name mixes Latin and
    // Cyrillic letters, which no single-byte Windows code page holds together with the å.
    m.attachments = {Att(u"notes.txt", "Notes for the quarter.\r\nAll figures in EUR.\r\n"),
                     Att(u"figures.bin", Pattern(300 * 1024, 7)),
                     Att(u"\u00c5rsrapport \u2013 \u041e\u0442\u0447\u0451\u0442.txt", "\xc3\x85rsrapport\r\n")};
    Finish(m);
    items.push_back(m);
    // --- mail: HTML only; two attachments of one name and a 0-byte one
    Item h = Base("mail", u"IPM.Note", u"HTML newsletter", Filetime(2019, 6, 30, 23, 59, 58));
    // Base has filled in a plain text; unless it is cleared, the item would carry two bodies and
    // not test the HTML one alone.
    h.body.text.clear();
    h.body.html = "<html><head><title>News</title></head><body><h1>Newsletter</h1><p>Caf\xc3\xa9 &amp; more "
                  "<b>bold</b> news.</p></body></html>";
    // The two files of one name differ in content, so it shows if one overwrites the other or is
    // exported twice.
    h.attachments = {Att(u"report.txt", "first report\r\n"), Att(u"report.txt", "second report, same name\r\n"),
                     Att(u"empty.dat", "")};
    Finish(h);
    items.push_back(h);
    // --- mail: compressed RTF only
    Item r = Base("mail", u"IPM.Note", u"RTF memo", Filetime(2008, 3, 15, 8, 30, 0));
    r.body.text.clear();
    r.body.rtf = kRtf;
    Finish(r);
    items.push_back(r);
    // --- mail: no body in the message record; the 2007 folder row caches one
    Item c = Base("mail", u"IPM.Note", u"Cached body only", Filetime(2010, 11, 11, 11, 11, 11));
    c.body.text.clear();
    c.body.folder_cache_text = u"Cached body text of the folder row.";
    Finish(c);
    items.push_back(c);
    // --- mail: a long body above 64 KiB (a long value of several segments)
    Item l = Base("mail", u"IPM.Note", u"Long report", Filetime(2024, 2, 29, 12, 0, 0));
    l.body.text = LongText(40000);  // 80,000 bytes and more as UTF-16
    Finish(l);
    items.push_back(l);
    // --- mail: hostile attachment names
    Item x = Base("mail", u"IPM.Note", u"Hostile attachment names", Filetime(2015, 5, 5, 5, 5, 5));
    // Names that cause trouble when used as file names: a path leading upward, both kinds of
    // slash, a device name reserved by Windows, 296 + 4 = 300 characters, and no name at all.
    x.attachments = {Att(u"../../evil.txt", "evil\r\n"), Att(u"a/b\\c.txt", "slashes\r\n"), Att(u"CON", "device\r\n"),
                     Att(std::u16string(296, u'n') + u".txt", "long name\r\n"), Att(u"", "no name\r\n")};
    Finish(x);
    items.push_back(x);
    // --- subjects: empty, 300 characters, markup, right-to-left, twice the same
    Item e = Base("mail", u"IPM.Note", u"", Filetime(1999, 12, 31, 23, 59, 59));
    e.body.text = u"A mail without a subject.\r\n";
    Finish(e);
    items.push_back(e);
    std::u16string long_subject;
    while (long_subject.size() < 300) long_subject += u"Long subject ";
    // The piece has 13 characters, so the loop stops at 24 pieces or 312 characters, and this cuts
    // the subject to exactly 300.
    long_subject.resize(300);
    Item ls = Base("mail", u"IPM.Note", long_subject, Filetime(2020, 1, 1, 0, 0, 1));
    Finish(ls);
    items.push_back(ls);
    Item sc = Base("mail", u"IPM.Note", u"<script>alert('x')</script> & <b>bold</b>", Filetime(2021, 7, 4, 9, 0, 0));
    // The prefix is kept apart from the subject, so the stored subject has no "RE: " in it.
    sc.subject_prefix = u"RE: ";
    Finish(sc);
    items.push_back(sc);
    Item rtl = Base("mail", u"IPM.Note", u"\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627", Filetime(2022, 2, 2, 2, 2, 2));
    rtl.sender = partner;
    Finish(rtl);
    items.push_back(rtl);
    for (int k = 0; k < 2; ++k) {
      // The twins differ in date (3 and 4 March), body and key, so they can be told apart although
      // the subject is the same.
      Item t = Base("mail", u"IPM.Note", u"Same subject", Filetime(2023, 3, 3 + k, 10, 0, 0));
      t.body.text = u"Copy " + Ascii(std::to_string(k + 1)) + u" of the same subject.\r\n";
      Finish(t);
      items.push_back(t);
    }
    // --- contact
    Item ct = Base("contact", u"IPM.Contact", u"M\u00fcller, J\u00f6rg", Filetime(2011, 4, 1, 9, 15, 0));
    ct.sender = owner;
    ct.to.clear();
    ct.body.text = u"Met at the trade fair.\r\n";
    // Each column appears once in this list; Find returns the first match, so a second entry of
    // the same name would never be found through it.
    ct.properties = {
        Text("S3001", u"J\u00f6rg M\u00fcller"), Text("S82a0", u"J\u00f6rg M\u00fcller (full)"),
        Text("S3a06", u"J\u00f6rg"), Text("S3a44", u"Peter"), Text("S3a11", u"M\u00fcller"),
        Text("S3a16", u"Tarnwell GmbH"), Text("S81c2", u"M\u00fcller, J\u00f6rg"),
        Text("S802c", u"joerg.mueller@tarnwell.example"), Text("S81b0", u"jm@tarnwell.example"),
        Text("S3003", u"joerg.mueller@tarnwell.example"), Text("S829f", u"J\u00f6rg M\u00fcller (joerg.mueller@tarnwell.example)"),
        Text("S81b1", u"joerg@home.example"), Text("S81af", u"J\u00f6rg (home)"), Text("S81ba", u"jm3@example.net"),
        Text("S81b9", u"J\u00f6rg (third)"), Text("S3a17", u"Head of Sales"), Text("S3a09", u"+49 30 1234567"),
        Text("S3a2f", u"+49 30 7654321"), Text("S3a08", u"+49 30 5550100"), Text("S3a1b", u"+49 30 5550101"),
        Text("S3a1c", u"+49 171 2345678"), Text("S3a1f", u"+49 30 5550199"), Text("S3a23", u"+49 30 5550198"),
        Text("S8241", u"https://tarnwell.example"), Text("S3a15", u"Hauptstra\u00dfe 1, 10115 Berlin"),
        Text("S80a6", u"Hauptstra\u00dfe 1"), Text("S8097", u"Berlin"), Text("S80a5", u"Berlin"),
        Text("S808d", u"Germany"), Text("S809e", u"10115"), Text("S3a24", u"+49 30 5550102"),
        Text("S3a51", u"https://joerg.example"), Text("S3a29", u"Gartenweg 5"), Text("S3a28", u"Brandenburg"),
        Text("S3a27", u"Potsdam"), Text("S3a26", u"Germany"), Text("S3a0a", u"J.P.M."),
        Text("S8095", u"Gartenweg 5, 14467 Potsdam"), Text("S3a5d", u"Gartenweg 5"), Text("S3a5c", u"Brandenburg"),
        Text("S3a59", u"Potsdam"), Text("S3a5a", u"Germany"), Text("S3a5b", u"14467"),
        Multi("MS80db", {u"Customers", u"Tr\u00e4de fair"}), Text("S3a45", u"Dr."), Text("S3a4f", u"J\u00f6rgi"),
        Text("S3a19", u"Room 4.12"), Text("S3a18", u"Sales"), Time("T3a42", Filetime(1975, 8, 20, 0, 0, 0)),
        Text("S3a05", u"Jr."), Text("S3a46", u"Engineer"), Text("S8027", u"Follow up"),
        Text("S70", u"M\u00fcller, J\u00f6rg")};
    Finish(ct);
    items.push_back(ct);
    // --- distribution list
    Item dl = Base("distlist", u"IPM.DistList", u"Project team", Filetime(2013, 9, 9, 9, 9, 9));
    dl.sender = owner;  // To stays the owner: the 2013 list shows DisplayTo as the subject
    dl.body.text.clear();
    dl.members = {ListMember{u"Smith, John", u"SMTP", u"john.smith@tarnwell.example"},
                  ListMember{u"Dana Lee", u"SMTP", u"dana.lee@example.com"},
                  ListMember{u"\u00cfrma \u00d1\u00fa\u00f1ez", u"SMTP", u"irma.nunez@partner.example.org"}};
    dl.properties = {Text("S70", u"Project team")};
    Finish(dl);
    items.push_back(dl);
    // --- appointment, with an attachment
    Item ap = Base("appointment", u"IPM.Appointment", u"Budget review", Filetime(2014, 10, 20, 7, 0, 0));
    ap.to = {owner, colleague};
    ap.attachments = {Att(u"agenda.txt", "1. Budget\r\n2. Questions\r\n")};
    // The times here are on 21 October while the item's own date is the 20th, so a reader that
    // picks the wrong field shows the wrong day.
    ap.properties = {Text("S810c", u"Room 4 \u2013 \u00c5lesund"), Time("T818f", Filetime(2014, 10, 21, 9, 0, 0)),
                     Time("T814d", Filetime(2014, 10, 21, 10, 30, 0)), Text("S80fd", u"Busy"),
                     Text("S8201", u"(UTC+01:00) Amsterdam, Berlin"), Text("S70", u"Budget review")};
    Finish(ap);
    items.push_back(ap);
    // --- activity (journal entry)
    Item jr = Base("activity", u"IPM.Activity", u"Phone call with Dana", Filetime(2016, 6, 1, 14, 0, 0));
    jr.sender = outsider;
    jr.properties = {Text("S70", u"Phone call with Dana")};
    Finish(jr);
    items.push_back(jr);
    // --- task
    Item tk = Base("task", u"IPM.Task", u"Send the contract", Filetime(2017, 3, 1, 8, 0, 0));
    tk.sender = owner;
    // The item date and the three times fall on four different days of March 2017 (1, 2, 10 and
    // 9), so no two of them can be mixed up unnoticed.
    tk.properties = {Multi("MS80db", {u"Work", u"\u00c4renden"}), Time("T800d", Filetime(2017, 3, 2, 8, 0, 0)),
                     Time("T8198", Filetime(2017, 3, 10, 17, 0, 0)), Time("T811f", Filetime(2017, 3, 9, 9, 0, 0)),
                     Text("S70", u"Send the contract")};
    Finish(tk);
    items.push_back(tk);
    // --- RSS post
    Item rs = Base("rss", u"IPM.Post.Rss", u"Release 2.0 is out", Filetime(2018, 8, 8, 8, 8, 8));
    rs.sender = Person{u"Tarnwell Blog", u"blog@tarnwell.example"};
    rs.body.text.clear();
    rs.body.html = "<html><body><p>Release 2.0 brings <i>faster</i> scans.</p></body></html>";
    Finish(rs);
    items.push_back(rs);
    // --- sticky note
    Item nt = Base("notes", u"IPM.StickyNote", u"Buy milk", Filetime(2009, 1, 1, 12, 0, 0));
    nt.sender = owner;
    nt.to.clear();
    nt.body.text = u"Buy milk\r\nand bread\r\n";
    nt.properties = {Text("S70", u"Buy milk")};
    Finish(nt);
    items.push_back(nt);
    // --- hidden: never listed
    Item hd = Base("", u"IPM.Microsoft.FolderDesign.NamedView", u"Hidden view", Filetime(2012, 5, 5, 5, 5, 5));
    // The item still gets a key and headers and is stored with the others; only ListedItems leaves
    // it out. The showcase thus holds 20 items, of which 19 are listed.
    hd.hidden = true;
    Finish(hd);
    items.push_back(hd);
    return items;
  }

  // Numbers the items from 1 and moves each one a year and a month on, the month starting over
  // after December. Few(u"Project status", 2, 2005) gives items of 10 January 2005 and 10 February
  // 2006.
  std::vector<Item> Few(const std::u16string& what, int count, int year) {
    std::vector<Item> items;
    for (int k = 0; k < count; ++k) {
      Item i = Base("mail", u"IPM.Note", what + u" " + Ascii(std::to_string(k + 1)),
                    Filetime(year + k, static_cast<unsigned>(1 + k % 12), 10, 12, 0, 0));
      Finish(i);
      items.push_back(i);
    }
    return items;
  }

  // The depth is taken as given and not derived from the parent, so a caller that moves a folder
  // has to change it too. Folder ids follow the order of the calls.
  Folder MakeFolder(const std::u16string& name, const std::u16string& cls, int depth) {
    Folder f;
    f.name = name;
    f.container_class = cls;
    f.depth = depth;
    f.id = ids.NextFolder();
    return f;
  }

  // Finishes the item itself. Properties may still be added to the result, since the headers
  // aren't made from them.
  Item Kind(const std::string& kind, const std::u16string& cls, const std::u16string& subject, uint64_t date) {
    Item i = Base(kind, cls, subject, date);
    i.properties = {Text("S70", subject)};
    Finish(i);
    return i;
  }

  // Folders are copied into their parents, so a branch is built from the inside out: a folder
  // needs its items and children before it is pushed, as later changes to the local variable
  // wouldn't reach the tree.
  Mailbox MakeMailbox(const std::u16string& display, const Person& who, uint64_t number, bool showcase_first) {
    owner = who;
    Mailbox mb;
    mb.display_name = display;
    mb.owner = who.name;
    mb.number = number;
    Folder top = MakeFolder(u"Top of Information Store", u"", 1);
    Folder inbox = MakeFolder(u"Inbox", u"IPF.Note", 2);
    // The flag only picks between a Latin and a Cyrillic tag, and a folder name further down. Both
    // mailboxes get the same showcase, under different keys.
    inbox.items = Showcase(showcase_first ? u"(\u00c5sa)" : u"(\u0414\u043c\u0438\u0442\u0440\u0438\u0439)");
    Folder projects = MakeFolder(u"Projects", u"IPF.Note", 3);
    projects.items = Few(u"Project status", 2, 2005);
    Folder tarn = MakeFolder(showcase_first ? u"Tarnwell \u00d6resund" : u"\u041f\u0440\u043e\u0435\u043a\u0442", u"IPF.Note", 4);
    Folder archive = MakeFolder(u"Archive 2019", u"IPF.Note", 5);
    archive.items = Few(u"Archived", 1, 2019);
    // This chain is the deepest of the mailbox: Top, Inbox, Projects, this folder and Archive
    // 2019, at depths 1 to 5.
    tarn.children.push_back(archive);
    projects.children.push_back(tarn);
    inbox.children.push_back(projects);
    // Stays without items, as Drafts does, so the store also has empty folders.
    Folder receipts = MakeFolder(u"Receipts", u"IPF.Note", 3);
    inbox.children.push_back(receipts);
    top.children.push_back(inbox);
    Folder sent = MakeFolder(u"Sent Items", u"IPF.Note", 2);
    {
      Item s = Base("mail", u"IPM.Note", u"Re: Quarterly figures", Filetime(2012, 1, 3, 9, 0, 0));
      s.sender = owner;
      s.to = {colleague};
      Finish(s);
      sent.items.push_back(s);
    }
    top.children.push_back(sent);
    Folder deleted = MakeFolder(u"Deleted Items", u"IPF.Note", 2);
    deleted.items = Few(u"Old newsletter", 1, 2001);
    top.children.push_back(deleted);
    top.children.push_back(MakeFolder(u"Drafts", u"IPF.Note", 2));
    // The items below fill the second and later columns of the previews'
    // fall-back chains only (the showcase items fill the first ones).
    Folder calendar = MakeFolder(u"Calendar", u"IPF.Appointment", 2);
    Item dentist = Kind("appointment", u"IPM.Appointment", u"Dentist", Filetime(2021, 3, 3, 15, 0, 0));
    dentist.properties.push_back(Text("S81fd", u"Dental practice, Hauptstra\u00dfe 9"));
    // Two pairs of times, 08:30 to 09:15 here and 08:00 to 10:00 below, differ at both ends, so
    // the output shows which pair was read.
    dentist.properties.push_back(Time("T800d", Filetime(2021, 3, 10, 8, 30, 0)));
    dentist.properties.push_back(Time("T8198", Filetime(2021, 3, 10, 9, 15, 0)));
    dentist.properties.push_back(Text("S8120", u"Out of Office"));
    dentist.properties.push_back(Text("S821b", u"W. Europe Standard Time"));
    dentist.properties.push_back(Text("S8049", u"Practice (2010 field)"));
    dentist.properties.push_back(Time("T8040", Filetime(2021, 3, 10, 8, 0, 0)));
    dentist.properties.push_back(Time("T8041", Filetime(2021, 3, 10, 10, 0, 0)));
    calendar.items.push_back(dentist);
    top.children.push_back(calendar);
    Folder contacts = MakeFolder(u"Contacts", u"IPF.Contact", 2);
    Item dana = Kind("contact", u"IPM.Contact", u"Lee, Dana", Filetime(2020, 2, 2, 10, 0, 0));
    dana.sender = owner;
    // The temporary vector lives until the loop ends, so the references into it stay valid.
    for (const auto& [column, text] : std::vector<std::pair<std::string, std::u16string>>{
             {"S801a", u"dana.home@example.com"}, {"S802f", u"Dana Lee (work)"}, {"S801b", u"dana.2@example.com"},
             {"S801d", u"dana.second@example.com"}, {"S8020", u"Dana (second)"}, {"S800b", u"dana.3@example.com"},
             {"S8023", u"dana.first@example.com"}, {"S8145", u"+1 555 0100"}, {"S8143", u"Springfield"},
             {"S8146", u"Oregon"}, {"S8144", u"USA"}, {"S3a2a", u"97403"}})
      dana.properties.push_back(Text(column, text));
    // Stored as a number and different from the text 97403 above, so it can be seen which of the
    // two columns a reader used.
    dana.properties.push_back(Number("L813a", 97477));
    contacts.items.push_back(dana);
    top.children.push_back(contacts);
    Folder tasks = MakeFolder(u"Tasks", u"IPF.Task", 2);
    Item taxes = Kind("task", u"IPM.Task", u"File the taxes", Filetime(2022, 4, 1, 8, 0, 0));
    taxes.properties.push_back(Time("T8199", Filetime(2022, 4, 2, 8, 0, 0)));
    taxes.properties.push_back(Text("S8232", u"File the taxes (2010 subject)"));
    tasks.items.push_back(taxes);
    top.children.push_back(tasks);
    Folder notes = MakeFolder(u"Notes", u"IPF.StickyNote", 2);
    notes.items.push_back(Kind("notes", u"IPM.StickyNote", u"Call back", Filetime(2022, 4, 2, 8, 0, 0)));
    top.children.push_back(notes);
    Folder journal = MakeFolder(u"Journal", u"IPF.Journal", 2);
    journal.items.push_back(Kind("activity", u"IPM.Activity", u"Meeting notes", Filetime(2006, 6, 6, 6, 6, 6)));
    top.children.push_back(journal);
    // Holds no items itself, only a subfolder, so the post is reached only by going down into a
    // folder without items.
    Folder rss = MakeFolder(u"RSS Feeds", u"IPF.Note.OutlookHomepage", 2);
    Folder blog = MakeFolder(u"Tarnwell Blog", u"IPF.Note", 3);
    blog.items.push_back(Kind("rss", u"IPM.Post.Rss", u"Welcome post", Filetime(2018, 1, 1, 0, 0, 0)));
    rss.children.push_back(blog);
    top.children.push_back(rss);
    mb.folders.push_back(top);
    return mb;
  }

  // Unlike a user's mailbox this one has four root folders at depth 1 and no common top. The
  // number isn't set, as NumberText gives a fixed word for a public store.
  Mailbox MakePublic() {
    owner = Person{u"Public Folders", u"public@tarnwell.example"};
    Mailbox mb;
    mb.display_name = u"ExPublic Folder";
    mb.owner = u"ExPublic Folder";
    mb.is_public = true;
    Folder company = MakeFolder(u"Company", u"IPF.Note", 1);
    company.items = Few(u"Company news", 2, 2003);
    // The name contains "Public Folder" so that the replacement in ShownName has something to work
    // on.
    Folder team = MakeFolder(u"Team Public Folder", u"IPF.Note", 2);
    team.items = Showcase(u"(public)");
    Folder y = MakeFolder(u"2024", u"IPF.Note", 3);
    Folder q = MakeFolder(u"Q1", u"IPF.Note", 4);
    q.items = Few(u"Quarter note", 1, 2024);
    y.children.push_back(q);
    team.children.push_back(y);
    company.children.push_back(team);
    Folder cal = MakeFolder(u"Shared Calendar", u"IPF.Appointment", 2);
    cal.items.push_back(Kind("appointment", u"IPM.Appointment", u"Summer party", Filetime(2024, 6, 21, 16, 0, 0)));
    company.children.push_back(cal);
    mb.folders.push_back(company);
    Folder contacts = MakeFolder(u"Shared Contacts", u"IPF.Contact", 1);
    contacts.items.push_back(Kind("contact", u"IPM.Contact", u"Reception", Filetime(2010, 1, 1, 8, 0, 0)));
    mb.folders.push_back(contacts);
    Folder projects = MakeFolder(u"Projects", u"IPF.Note", 1);
    projects.items = Few(u"Project plan", 1, 2011);
    // Each name gets a folder with two items and below it a task folder, so three similar branches
    // stand side by side.
    for (const char16_t* name : {u"Alpha", u"Beta", u"Gamma"}) {
      Folder p = MakeFolder(name, u"IPF.Note", 2);
      p.items = Few(std::u16string(name) + u" minutes", 2, 2012);
      Folder t = MakeFolder(std::u16string(name) + u" tasks", u"IPF.Task", 3);
      t.items.push_back(Kind("task", u"IPM.Task", std::u16string(name) + u" milestone", Filetime(2013, 5, 5, 9, 0, 0)));
      p.children.push_back(t);
      projects.children.push_back(p);
    }
    mb.folders.push_back(projects);
    Folder news = MakeFolder(u"Internet Newsgroups", u"IPF.Note", 1);
    news.items.push_back(Kind("rss", u"IPM.Post.Rss", u"Newsgroup digest", Filetime(2007, 7, 7, 7, 7, 7)));
    mb.folders.push_back(news);
    return mb;
  }
};

// Index 0 is the first mailbox and any other value the second. The 2007 numbers contain hex
// letters, so printing them in decimal by mistake shows at once: 0x1a4 would read 420.
uint64_t MailboxNumber(StoreLayout layout, int which) {
  if (layout == StoreLayout::k2007) return which == 0 ? 0x1a4 : 0x2b7;
  return which == 0 ? 101 : 102;
}

Store MakeStore(const std::string& sample, StoreLayout layout, bool is_public) {
  Store s;
  s.sample = sample;
  s.layout = layout;
  s.is_public = is_public;
  switch (layout) {
    case StoreLayout::k2007:
      // Page size and revision depend on the layout and partly on the public flag, so the samples
      // cover pages of 4096, 8192 and 32768 bytes.
      s.format_revision = is_public ? 0x0f : 0x11;
      s.page_size = is_public ? 4096 : 8192;
      break;
    case StoreLayout::k2010:
      s.format_revision = 0x11;
      s.page_size = is_public ? 8192 : 32768;
      break;
    case StoreLayout::k2013:
      s.format_revision = 0x14;
      s.page_size = 32768;
      break;
  }
  // One Maker serves both mailboxes; a second one would start its counters again and hand out the
  // same folder ids and item keys twice.
  Maker m;
  if (is_public) {
    s.mailboxes.push_back(m.MakePublic());
  } else {
    s.mailboxes.push_back(m.MakeMailbox(u"\u00c5sa \u00d6berg", Person{u"\u00c5sa \u00d6berg", u"asa.oberg@tarnwell.example"},
                                        MailboxNumber(layout, 0), true));
    // Here the display name is shorter than the owner's name, while in the first mailbox both are
    // equal, so a mix-up of the two fields shows only in this one.
    s.mailboxes.push_back(m.MakeMailbox(u"\u0414\u043c\u0438\u0442\u0440\u0438\u0439",
                                        Person{u"\u0414\u043c\u0438\u0442\u0440\u0438\u0439 \u041f\u0435\u0442\u0440\u043e\u0432",
                                               u"dmitry.petrov@tarnwell.example"},
                                        MailboxNumber(layout, 1), false));
  }
  return s;
}

}  // namespace

namespace detail {
Store BuildStore(const std::string& name);
}

// Leaves out every name containing "-large", since those stores are streamed and not built as a
// Store in memory. The order of the list is kept.
std::vector<std::string> StoreSampleNames() {
  std::vector<std::string> names;
  for (const auto& s : StoreSampleList())
    if (s.name.find("-large") == std::string::npos) names.push_back(s.name);
  return names;
}

// Builds a store at its first use and keeps it until the program ends, so the reference stays
// valid and later calls return the same object. Calls have to come from one thread at a time,
// since they share the map.
const Store& StoreSample(const std::string& name) {
  static std::map<std::string, std::unique_ptr<Store>> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return *it->second;
  // Built before it goes into the map, so if the building throws, no empty entry stays behind and
  // the next call tries again.
  auto store = std::make_unique<Store>(detail::BuildStore(name));
  return *cache.emplace(name, std::move(store)).first->second;
}

// Makes a new store on each call, with the same content for the same arguments, so a caller may
// change the result without touching the stores kept by StoreSample.
Store BasicStore(const std::string& sample, StoreLayout layout, bool is_public) {
  return MakeStore(sample, layout, is_public);
}

}  // namespace tw_store_samples
