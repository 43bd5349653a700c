// The Redemption handles: sessions, stores, folders, items, typed views,
// the setter table, failures raised as COM errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ctime>

#include "common/testdata.h"
#include "outlook_test_util.h"
#include "platform/outlook/rdo.h"
#include "platform/outlook/rdo_setters.h"
#include "platform/outlook/rdo_state.h"
#include "platform/outlook/mapi_entryid.h"
#include "util/crc32.h"
#include "util/rtf_decompress.h"
#include <cstring>
#include <functional>
#include <set>

using namespace tw_outlook_test;

namespace {
HRESULT ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const _com_error& e) {
    return e.Error();
  }
  return S_OK;
}

// An in-memory backend that records what the handles ask of a store.
struct FakeBackend : CMapiStoreBackend {
  std::vector<std::string>* log;
  std::vector<std::u16string> folders_in_file;  // top-level folder names "in the file"
  int saved = 0;
  explicit FakeBackend(std::vector<std::string>* l) : log(l) {}
  bool LoadFolderTree(CMapiStore& store, std::string*) override {
    log->push_back("load");
    store.root->children.clear();
    for (size_t i = 0; i < folders_in_file.size(); ++i)
      store.root->AddChildInMemory(folders_in_file[i], u"IPF.Note")->backend_id = 101 + i;
    return true;
  }
  bool CreateFolder(CMapiFolder&, CMapiFolder& folder, std::string*) override {
    log->push_back("create " + Utf16ToUtf8(folder.Name()));
    folders_in_file.push_back(folder.Name());
    folder.backend_id = 100 + folders_in_file.size();  // as the reload numbers them
    return true;
  }
  bool SaveMessage(CMapiFolder& folder, CMapiMessage& message, std::string*) override {
    log->push_back("save " + Utf16ToUtf8(message.Subject()) + " in " + Utf16ToUtf8(folder.Name()) +
                   (message.backend_id ? " again" : ""));
    if (!message.backend_id) message.backend_id = 1000 + ++saved;
    return true;
  }
  bool count_fails = false;  // the file's contents table cannot be read
  bool CountMessages(const CMapiFolder&, int64_t* count, std::string* error) override {
    if (count_fails) {
      *error = "contents table unreadable";
      return false;
    }
    *count = saved;
    return true;
  }
  bool Close(std::string*) override {
    log->push_back("close");
    return true;
  }
};

std::vector<std::string>* g_FakeLog = nullptr;
FakeBackend* g_LastFake = nullptr;
std::unique_ptr<CMapiStoreBackend> FakeFactory(const std::string& path, const std::u16string&, std::string* error) {
  if (path.find("broken") != std::string::npos) {
    *error = "not a PST file";
    return nullptr;
  }
  auto b = std::make_unique<FakeBackend>(g_FakeLog);
  b->folders_in_file = {u"Inbox"};
  g_LastFake = b.get();
  return b;
}
}  // namespace

TEST(Rdo, empty_handles_raise_E_POINTER_and_unknown_prog_ids_fail) {
  IRdoSessionWrap session;
  EXPECT_EQ(CreateSessionByName(u"Outlook.Application", session), CO_E_CLASSSTRING);
  EXPECT_FALSE(session);
  EXPECT_EQ(ErrorOf([&] { session.Logon(); }), E_POINTER);
  IRdoMailWrap mail;
  EXPECT_EQ(ErrorOf([&] { mail.PutSubject40(u"x"); }), E_POINTER);
  EXPECT_EQ(ErrorOf([&] { mail.Save(); }), E_POINTER);
  IRdoContactWrap contact;
  EXPECT_EQ(ErrorOf([&] { contact.PutGivenName(u"x"); }), E_POINTER);
  IRdoItemsWrap items;
  EXPECT_EQ(ErrorOf([&] { items.Add(_variant_t(0)); }), E_POINTER);
  IRdoFolderWrap folder;
  EXPECT_EQ(ErrorOf([&] { folder.GetItems(); }), E_POINTER);
  try {
    mail.PutSubject18(u"x");
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Iid(), IRdoMailWrap::kIid);
  }
}

TEST(Rdo, typed_views_follow_the_message_class) {
  struct Case {
    std::u16string cls;
    bool contact, appointment, task, note, activity, distlist;
  };
  const Case cases[] = {
      {u"IPM.Note", false, false, false, false, false, false},
      {u"IPM.Contact", true, false, false, false, false, false},
      {u"ipm.contact.custom", true, false, false, false, false, false},
      {u"IPM.ContactX", false, false, false, false, false, false},
      {u"IPM.Appointment", false, true, false, false, false, false},
      {u"IPM.Task", false, false, true, false, false, false},
      {u"IPM.StickyNote", false, false, false, true, false, false},
      {u"IPM.Activity", false, false, false, false, true, false},
      {u"IPM.DistList", false, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    IRdoMailWrap item = RdoCreateDetachedItem(c.cls);
    EXPECT_TRUE(MailFromObject(item));
    EXPECT_EQ(bool(ContactFromObject(item)), c.contact);
    EXPECT_EQ(bool(AppointmentFromObject(item)), c.appointment);
    EXPECT_EQ(bool(TaskFromObject(item)), c.task);
    EXPECT_EQ(bool(NoteFromObject(item)), c.note);
    EXPECT_EQ(bool(ActivityFromObject(item)), c.activity);
    EXPECT_EQ(bool(DistListFromObject(item)), c.distlist);
  }
  EXPECT_FALSE(ContactFromObject(IRdoMailWrap()));
}

namespace {
// What each setter must write, spelled out here with the property numbers
// of the MAPI property lists, not read from the setter table: a wrong tag,
// set, id or type in the table (or in mapi_tags.h) fails this test.
constexpr const char16_t* kText = u"value, two";
constexpr double kOleDate = 45720.25;                       // 2025-03-04 06:00
constexpr uint64_t kFiletimeOfOleDateUtc = 133855416000000000ull;  // the same instant, TZ=UTC

// An ordinary property (full tag with type), or a named one (property set
// {000620xx-0000-0000-C000-000000000046} or PS_PUBLIC_STRINGS by its first
// field, numeric id or string name, type).
struct ExpectedTarget {
  uint32_t tag = 0;
  uint32_t set_data1 = 0;
  uint32_t lid = 0;
  const char16_t* name = nullptr;
  uint16_t type = 0;
};
ExpectedTarget Tag(uint32_t tag) { return ExpectedTarget{tag}; }
ExpectedTarget Lid(uint32_t set_data1, uint32_t lid, uint16_t type) {
  return ExpectedTarget{0, set_data1, lid, nullptr, type};
}

enum class Written { Text, Date, Long, HtmlUtf8, CompressedRtf, Keywords, SentFlag, UnreadFlag };

struct ExpectedSetter {
  const char* setter;
  const char16_t* message_class;
  std::function<void(const IRdoMailWrap&)> put;
  Written written;
  std::vector<ExpectedTarget> targets;
};

constexpr uint32_t kAddress = 0x00062004, kTask = 0x00062003, kAppointment = 0x00062002, kCommon = 0x00062008,
                   kLog = 0x0006200A;

const CMapiValue* Find(const CMapiMessage& m, const ExpectedTarget& t) {
  if (t.tag) return m.props.Get(t.tag);
  CMapiNamedTag named;
  const uint8_t guid[16] = {uint8_t(t.set_data1), uint8_t(t.set_data1 >> 8), uint8_t(t.set_data1 >> 16),
                            uint8_t(t.set_data1 >> 24), 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  std::memcpy(named.guid.bytes, guid, 16);
  named.lid = t.lid;
  named.name = t.name;
  named.type = t.type;
  return m.props.GetNamed(named);
}

#define TW_TEXT(view, iface, method, cls, ...)                                                          \
  ExpectedSetter {                                                                                      \
    #iface "::" #method, cls, [](const IRdoMailWrap& i) { view(i).method(CString(kText)); }, Written::Text, \
        {__VA_ARGS__}                                                                                   \
  }
#define TW_DATE(view, iface, method, cls, ...)                                                       \
  ExpectedSetter {                                                                                   \
    #iface "::" #method, cls, [](const IRdoMailWrap& i) { view(i).method(kOleDate); }, Written::Date, \
        {__VA_ARGS__}                                                                                \
  }
#define TW_CONTACT_TEXT(method, ...) TW_TEXT(ContactFromObject, IRdoContactWrap, method, u"IPM.Contact", __VA_ARGS__)

std::vector<ExpectedSetter> ExpectedSetters() {
  return {
      TW_TEXT(MailFromObject, IRdoMailWrap, PutSubject18, u"IPM.Note", Tag(0x0070001F)),  // conversation topic
      TW_TEXT(MailFromObject, IRdoMailWrap, PutSubject40, u"IPM.Note", Tag(0x0037001F)),  // subject
      TW_TEXT(MailFromObject, IRdoMailWrap, PutTextBody, u"IPM.Note", Tag(0x1000001F)),   // body
      {"IRdoMailWrap::PutHtmlBody", u"IPM.Note", [](const IRdoMailWrap& i) { MailFromObject(i).PutHtmlBody(kText); },
       Written::HtmlUtf8, {Tag(0x10130102)}},
      {"IRdoMailWrap::PutRtfBody", u"IPM.Note", [](const IRdoMailWrap& i) { MailFromObject(i).PutRtfBody(kText); },
       Written::CompressedRtf, {Tag(0x10090102)}},
      {"IRdoMailWrap::PutText32", u"IPM.Note", [](const IRdoMailWrap& i) { MailFromObject(i).PutText32(kText); },
       Written::Keywords, {ExpectedTarget{0, 0x00020329, 0, u"Keywords", 0x101F}}},
      TW_TEXT(MailFromObject, IRdoMailWrap, PutText105, u"IPM.Note", Tag(0x0C1A001F)),  // sender name
      TW_DATE(MailFromObject, IRdoMailWrap, PutDate113, u"IPM.Note", Tag(0x0E060040)),  // delivery time
      TW_DATE(MailFromObject, IRdoMailWrap, PutDate84, u"IPM.Note", Tag(0x00390040)),   // client submit time
      TW_DATE(MailFromObject, IRdoMailWrap, PutDate43, u"IPM.Note", Tag(0x30070040)),   // creation time
      {"IRdoMailWrap::PutFlag111", u"IPM.Note", [](const IRdoMailWrap& i) { MailFromObject(i).PutFlag111(1); },
       Written::SentFlag, {Tag(0x0E070003)}},
      {"IRdoMailWrap::PutFlag127", u"IPM.Note", [](const IRdoMailWrap& i) { MailFromObject(i).PutFlag127(1); },
       Written::UnreadFlag, {Tag(0x0E070003)}},
      {"IRdoMailWrap::PutSourceKey", u"IPM.Note", [](const IRdoMailWrap& i) { MailFromObject(i).PutSourceKey(kText); },
       Written::Text, {ExpectedTarget{0, 0x00020329, 0, u"TarnwellSourceKey", 0x001F}}},  // our own

      TW_DATE(ContactFromObject, IRdoContactWrap, PutBirthday, u"IPM.Contact", Tag(0x3A420040)),
      TW_CONTACT_TEXT(PutField254, Tag(0x3001001F)),                      // full name: display name
      TW_CONTACT_TEXT(PutNamedProp81C2, Lid(kAddress, 0x8005, 0x001F)),   // file as
      TW_CONTACT_TEXT(PutField226, Lid(kAddress, 0x8083, 0x001F)),        // e-mail 1 address
      TW_CONTACT_TEXT(PutField400, Lid(kAddress, 0x8080, 0x001F)),        // e-mail 1 display name
      TW_CONTACT_TEXT(PutField232, Lid(kAddress, 0x8093, 0x001F)),        // e-mail 2 address
      TW_CONTACT_TEXT(PutNamedProp81AF, Lid(kAddress, 0x8090, 0x001F)),   // e-mail 2 display name
      TW_CONTACT_TEXT(PutNamedProp81BA, Lid(kAddress, 0x80A3, 0x001F)),   // e-mail 3 address
      TW_CONTACT_TEXT(PutNamedProp81B9, Lid(kAddress, 0x80A0, 0x001F)),   // e-mail 3 display name
      TW_CONTACT_TEXT(PutNamedProp8241, Lid(kAddress, 0x802B, 0x001F)),   // web page
      TW_CONTACT_TEXT(PutNamedProp80A6, Lid(kAddress, 0x8045, 0x001F)),   // work street
      TW_CONTACT_TEXT(PutNamedProp8097, Lid(kAddress, 0x8046, 0x001F)),   // work city
      TW_CONTACT_TEXT(PutNamedProp80A5, Lid(kAddress, 0x8047, 0x001F)),   // work state
      TW_CONTACT_TEXT(PutNamedProp808D, Lid(kAddress, 0x8049, 0x001F)),   // work country
      TW_CONTACT_TEXT(PutField193, Lid(kAddress, 0x8048, 0x001F)),        // work postal code
      TW_CONTACT_TEXT(PutField266, Lid(kAddress, 0x801A, 0x001F)),        // home address
      TW_CONTACT_TEXT(PutGivenName, Tag(0x3A06001F)),
      TW_CONTACT_TEXT(PutMiddleName, Tag(0x3A44001F)),
      TW_CONTACT_TEXT(PutSurname, Tag(0x3A11001F)),
      TW_CONTACT_TEXT(PutCompanyName, Tag(0x3A16001F)),
      TW_CONTACT_TEXT(PutTitle, Tag(0x3A17001F)),
      TW_CONTACT_TEXT(PutHomeTelephoneNumber, Tag(0x3A09001F)),
      TW_CONTACT_TEXT(PutHome2TelephoneNumber, Tag(0x3A2F001F)),
      TW_CONTACT_TEXT(PutBusinessTelephoneNumber, Tag(0x3A08001F)),
      TW_CONTACT_TEXT(PutBusiness2TelephoneNumber, Tag(0x3A1B001F)),
      TW_CONTACT_TEXT(PutMobileTelephoneNumber, Tag(0x3A1C001F)),
      TW_CONTACT_TEXT(PutRadioTelephoneNumber, Tag(0x3A1D001F)),
      TW_CONTACT_TEXT(PutPrimaryFaxNumber, Tag(0x3A23001F)),
      TW_CONTACT_TEXT(PutPostalAddress, Tag(0x3A15001F)),
      TW_CONTACT_TEXT(PutBusinessFaxNumber, Tag(0x3A24001F)),
      TW_CONTACT_TEXT(PutBusinessHomePage, Tag(0x3A51001F)),
      TW_CONTACT_TEXT(PutStreetAddress, Tag(0x3A29001F)),
      TW_CONTACT_TEXT(PutStateOrProvince, Tag(0x3A28001F)),
      TW_CONTACT_TEXT(PutLocality, Tag(0x3A27001F)),
      TW_CONTACT_TEXT(PutCountry, Tag(0x3A26001F)),
      TW_CONTACT_TEXT(PutInitials, Tag(0x3A0A001F)),
      TW_CONTACT_TEXT(PutHomeAddressStreet, Tag(0x3A5D001F)),
      TW_CONTACT_TEXT(PutHomeAddressStateOrProvince, Tag(0x3A5C001F)),
      TW_CONTACT_TEXT(PutHomeAddressCity, Tag(0x3A59001F)),
      TW_CONTACT_TEXT(PutHomeAddressCountry, Tag(0x3A5A001F)),
      TW_CONTACT_TEXT(PutHomeAddressPostalCode, Tag(0x3A5B001F)),
      TW_CONTACT_TEXT(PutDisplayNamePrefix, Tag(0x3A45001F)),
      TW_CONTACT_TEXT(PutNickname, Tag(0x3A4F001F)),
      TW_CONTACT_TEXT(PutOfficeLocation, Tag(0x3A19001F)),
      TW_CONTACT_TEXT(PutDepartmentName, Tag(0x3A18001F)),
      TW_CONTACT_TEXT(PutGeneration, Tag(0x3A05001F)),
      TW_CONTACT_TEXT(PutProfession, Tag(0x3A46001F)),

      TW_DATE(TaskFromObject, IRdoTaskWrap, PutDueDate, u"IPM.Task", Lid(kTask, 0x8105, 0x0040),
              Lid(kCommon, 0x8517, 0x0040)),
      TW_DATE(TaskFromObject, IRdoTaskWrap, PutDate203, u"IPM.Task", Lid(kTask, 0x8104, 0x0040),
              Lid(kCommon, 0x8516, 0x0040)),
      {"IRdoTaskWrap::PutFlag205", u"IPM.Task", [](const IRdoMailWrap& i) { TaskFromObject(i).PutFlag205(1); },
       Written::Long, {Lid(kTask, 0x8101, 0x0003)}},  // task status
      TW_DATE(ActivityFromObject, IRdoActivityWrap, PutDate188, u"IPM.Activity", Lid(kLog, 0x8706, 0x0040),
              Lid(kLog, 0x8708, 0x0040)),
      TW_DATE(AppointmentFromObject, IRdoAppointmentWrap, PutStartDate, u"IPM.Appointment",
              Lid(kAppointment, 0x820D, 0x0040), Lid(kCommon, 0x8516, 0x0040)),
      TW_DATE(AppointmentFromObject, IRdoAppointmentWrap, PutEndDate, u"IPM.Appointment",
              Lid(kAppointment, 0x820E, 0x0040), Lid(kCommon, 0x8517, 0x0040)),
      TW_TEXT(AppointmentFromObject, IRdoAppointmentWrap, PutLocation, u"IPM.Appointment",
              Lid(kAppointment, 0x8208, 0x001F)),
      TW_TEXT(DistListFromObject, IRdoDistListWrap, PutSubject177, u"IPM.DistList", Lid(kAddress, 0x8053, 0x001F),
              Tag(0x3001001F), Tag(0x0037001F)),  // list name, display name and subject
  };
}
#undef TW_CONTACT_TEXT
#undef TW_DATE
#undef TW_TEXT
}  // namespace

TEST(Rdo, every_setter_writes_the_property_written_out_here) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved_tz = old_tz ? old_tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  const std::vector<ExpectedSetter> expected = ExpectedSetters();
  std::set<std::string> names;
  for (const ExpectedSetter& e : expected) {
    SCOPED_TRACE(e.setter);
    names.insert(e.setter);
    IRdoMailWrap item = RdoCreateDetachedItem(e.message_class);
    const CMapiMessage& m = item.Message();
    const int32_t flags_before = m.props.GetLong(0x0E070003);
    e.put(item);
    for (const ExpectedTarget& t : e.targets) {
      const CMapiValue* v = Find(m, t);
      ASSERT_NE(v, nullptr) << "tag " << std::hex << t.tag << " set " << t.set_data1 << " id " << t.lid;
      switch (e.written) {
        case Written::Text: EXPECT_EQ(v->str, kText); break;
        case Written::Date: EXPECT_EQ(uint64_t(v->i), kFiletimeOfOleDateUtc); break;
        case Written::Long: EXPECT_EQ(v->i, 1); break;
        case Written::HtmlUtf8: EXPECT_EQ(std::string(v->bin.begin(), v->bin.end()), "value, two"); break;
        case Written::CompressedRtf: {
          size_t length = 0;
          unsigned char* raw = DecompressRtf(v->bin.data(), v->bin.size(), &length);
          ASSERT_NE(raw, nullptr);
          EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), length - 1), "value, two");
          std::free(raw);
          break;
        }
        case Written::Keywords: EXPECT_EQ(v->mv_str, (std::vector<std::u16string>{u"value", u"two"})); break;
        // 1 means "sent" (the unsent bit 0x8 goes) and "read" (the read bit 0x1 comes).
        case Written::SentFlag: EXPECT_EQ(v->i, flags_before & ~0x8); break;
        case Written::UnreadFlag: EXPECT_EQ(v->i, flags_before & ~0x1); break;
      }
    }
  }
  if (old_tz) setenv("TZ", saved_tz.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  // Every row of the table has its expectation above, and nothing more.
  std::set<std::string> table;
  for (const RdoSetterEntry* e = RdoSetterTable(); e->setter; ++e) table.insert(e->setter);
  EXPECT_EQ(table, names);
  CMapiMessage m;
  EXPECT_FALSE(ApplyRdoText(m, "IRdoMailWrap::PutNothing", u"x"));
  EXPECT_FALSE(ApplyRdoDate(m, "IRdoMailWrap::PutSubject40", 1.0));  // wrong kind
}

TEST(Rdo, setters_store_what_outlook_shows) {
  IRdoMailWrap item = RdoCreateDetachedItem(u"IPM.Contact");
  CMapiMessage& m = item.Message();
  item.PutSubject40(u"RE: Budget");
  EXPECT_EQ(m.props.GetString(PidTagSubject), u"RE: Budget");
  EXPECT_EQ(m.props.GetString(PidTagSubjectPrefix), u"RE: ");
  EXPECT_EQ(m.props.GetString(PidTagNormalizedSubject), u"Budget");
  item.PutText32(u"Business; VIP,  ,Friends");
  const CMapiValue* keywords = m.props.GetNamed(PidNameKeywords);
  ASSERT_NE(keywords, nullptr);
  EXPECT_EQ(keywords->mv_str, (std::vector<std::u16string>{u"Business", u"VIP", u"Friends"}));
  // Flags: 111 is "sent", 127 "unread".
  EXPECT_EQ(m.props.GetLong(PidTagMessageFlags) & (MSGFLAG_UNSENT | MSGFLAG_READ), MSGFLAG_UNSENT | MSGFLAG_READ);
  item.PutFlag111(1);
  item.PutFlag127(1);
  EXPECT_EQ(m.props.GetLong(PidTagMessageFlags) & (MSGFLAG_UNSENT | MSGFLAG_READ), 0);
  item.PutFlag127(0);
  EXPECT_EQ(m.props.GetLong(PidTagMessageFlags) & MSGFLAG_READ, MSGFLAG_READ);
  // Bodies.
  item.PutHtmlBody(u"<p>\u00e9</p>");
  EXPECT_EQ(m.props.Get(PidTagHtml)->bin, (std::vector<uint8_t>{'<', 'p', '>', 0xC3, 0xA9, '<', '/', 'p', '>'}));
  EXPECT_EQ(m.props.GetLong(PidTagInternetCodepage), 65001);
  item.PutRtfBody(u"{\\rtf1 caf\u00e9 \u20ac}");
  const CMapiValue* rtf = m.props.Get(PidTagRtfCompressed);
  ASSERT_NE(rtf, nullptr);
  size_t length = 0;
  unsigned char* raw = DecompressRtf(rtf->bin.data(), rtf->bin.size(), &length);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), length - 1), "{\\rtf1 caf\xE9 \\u8364?}");
  std::free(raw);
}

TEST(Rdo, dates_are_local_time_stored_as_utc) {
  const char* old_tz = std::getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // 2025-03-04 12:00 in Berlin (UTC+1) is 11:00 UTC; 2025-07-01 12:00 (UTC+2) is 10:00.
  EXPECT_EQ(RdoLocalDateToFiletime(45720.5), MapiDateToFiletime(45720.5 - 1.0 / 24));
  EXPECT_EQ(RdoLocalDateToFiletime(45839.5), MapiDateToFiletime(45839.5 - 2.0 / 24));
  if (old_tz) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  // The fallback dates of an unparsable text stay representable.
  EXPECT_EQ(MapiDateToFiletime(0.0), 94353120000000000ull);  // 1899-12-30
  EXPECT_EQ(MapiDateToFiletime(-1.25), 94353120000000000ull - 864000000000ull + 216000000000ull);
  EXPECT_NEAR(MapiFiletimeToDate(MapiDateToFiletime(45720.75)), 45720.75, 1e-7);
}

TEST(Rdo, distribution_list_members_are_one_off_entries_with_a_checksum) {
  IRdoDistListWrap dl = DistListFromObject(RdoCreateDetachedItem(u"IPM.DistList"));
  dl.PutSubject177(u"Team");
  dl.AddMember(u"Ann", u"ann@example.com", u"SMTP");
  dl.AddMember(u"Bob", u"bob@example.com", u"SMTP");
  CMapiMessage& m = dl.Message();
  EXPECT_EQ(m.Subject(), u"Team");
  EXPECT_EQ(m.props.GetNamedString(PidLidDistributionListName), u"Team");
  const CMapiValue* members = m.props.GetNamed(PidLidDistributionListMembers);
  ASSERT_NE(members, nullptr);
  ASSERT_EQ(members->mv_bin.size(), 2u);
  EXPECT_EQ(members->mv_bin[0], MakeOneOffEntryId(u"Ann", u"SMTP", u"ann@example.com"));
  uint32_t crc = 0;
  for (const auto& b : members->mv_bin) crc = Crc32(b.data(), b.size(), crc);
  EXPECT_EQ(static_cast<uint32_t>(m.props.GetNamed(PidLidDistributionListChecksum)->i), crc);
}

TEST(Rdo, in_memory_folders_keep_saved_items_and_puts_after_save) {
  auto store = std::make_shared<CMapiStore>();
  auto fs = std::make_shared<CRdoFolderState>();
  fs->store = store;
  fs->folder = store->root.get();
  IRdoFolderWrap top(fs);
  IRdoFolderWrap inbox = top.GetFolders().Add(u"Inbox", _variant_t::Int(6));
  EXPECT_EQ(inbox.Folder().ContainerClass(), u"IPF.Note");
  EXPECT_EQ(top.GetFolders().Add(u"Contacts", _variant_t::Int(10)).Folder().ContainerClass(), u"IPF.Contact");
  EXPECT_EQ(ErrorOf([&] { top.GetFolders().Add(u"inbox"); }), MAPI_E_COLLISION);
  IRdoItemsWrap items = inbox.GetItems();
  IRdoMailWrap mail = items.Add(_variant_t(0));
  EXPECT_EQ(mail.Message().MessageClass(), u"IPM.Note");
  mail.PutSubject40(u"first");
  mail.Save();
  mail.PutSubject40(u"second");
  mail.Save();
  EXPECT_EQ(items.GetCount(), 1);
  EXPECT_EQ(inbox.Folder().messages[0]->Subject(), u"second");
  EXPECT_EQ(items.Add(_variant_t(u"IPM.Contact")).Message().MessageClass(), u"IPM.Contact");
  EXPECT_EQ(items.Add(_variant_t(5)).Message().MessageClass(), u"IPM.StickyNote");
  EXPECT_EQ(ErrorOf([&] { items.Add(_variant_t(42)); }), E_INVALIDARG);
}

TEST(Rdo, pst_stores_go_through_the_installed_backend) {
  std::vector<std::string> log;
  g_FakeLog = &log;
  auto dir = tw_test::ScratchDir();
  SetRdoProfilePath((dir / "profile.txt").string());
  IRdoSessionWrap session;
  ASSERT_EQ(CreateSessionByName(u"Redemption.RDOSession", session), S_OK);
  session.Logon(_variant_t(u""), _variant_t(u""), _variant_t(0), _variant_t(1), _variant_t(0), _variant_t(0));

  SetPstBackendFactory(nullptr);
  EXPECT_EQ(ErrorOf([&] { session.GetStores().AddPstStore(u"/x.pst", _variant_t(2), _variant_t(u"X")); }),
            MAPI_E_NOT_INITIALIZED);
  SetPstBackendFactory(&FakeFactory);
  EXPECT_EQ(ErrorOf([&] { session.GetStores().AddPstStore(u"/broken.pst", _variant_t(2), _variant_t(u"B")); }), E_FAIL);

  IRdoFolderWrap top = session.GetStores().AddPstStore(u"/a.pst", _variant_t(2), _variant_t(u"List-MailBox"));
  IRdoFolderWrap sub = top.GetFolders().Add(u"Sent", _variant_t::Int(5));
  IRdoMailWrap item = sub.GetItems().Add(_variant_t(0));
  item.PutSubject40(u"hello");
  item.Save();
  item.Save();
  EXPECT_EQ(sub.GetItems().GetCount(), 1);
  // A count the store cannot read raises; it is never a count of 0.
  g_LastFake->count_fails = true;
  EXPECT_EQ(ErrorOf([&] { sub.GetItems().GetCount(); }), MAPI_E_CORRUPT_DATA);
  g_LastFake->count_fails = false;
  // Paths name the store, then the folders; case does not matter.
  EXPECT_EQ(session.GetFolderByPath(u"\\\\list-mailbox\\sent").GetName(), CString(u"Sent"));
  // A folder made in the file by another program is found after a reload,
  // and the folders already in use stay the same objects.
  CMapiFolder* sent_before = &sub.Folder();
  g_LastFake->folders_in_file.push_back(u"Made Elsewhere");
  EXPECT_EQ(session.GetFolderByPath(u"\\\\List-MailBox\\Made Elsewhere").GetName(), CString(u"Made Elsewhere"));
  EXPECT_EQ(&session.GetFolderByPath(u"\\\\List-MailBox\\Sent").Folder(), sent_before);
  IRdoMailWrap later = sub.GetItems().Add(_variant_t(0));
  later.PutSubject40(u"after reload");
  later.Save();
  EXPECT_EQ(ErrorOf([&] { session.GetFolderByPath(u"\\\\List-MailBox\\Nowhere"); }), MAPI_E_NOT_FOUND);
  // A store of the profile, made after logon, opens on demand.
  ASSERT_TRUE(RdoProfileAddStore(u"Mailbox 2", (dir / "m2.pst").string()));
  EXPECT_EQ(session.GetFolderByPath(u"\\\\Mailbox 2\\Inbox").GetName(), CString(u"Inbox"));
  EXPECT_EQ(ErrorOf([&] { session.GetFolderByPath(u"\\\\Nobody\\Inbox"); }), MAPI_E_NOT_FOUND);
  session.Logoff();
  EXPECT_EQ(log.back(), "close");
  // Handles that outlive the session fail instead of saving nowhere.
  EXPECT_EQ(ErrorOf([&] { later.Save(); }), MAPI_E_NOT_INITIALIZED);
  EXPECT_EQ(ErrorOf([&] { sub.GetFolders().Add(u"x"); }), MAPI_E_NOT_INITIALIZED);
  const std::vector<std::string> expected_start = {"load", "create Sent", "save hello in Sent",
                                                   "save hello in Sent again"};
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4), expected_start);
  SetPstBackendFactory(nullptr);
  g_FakeLog = nullptr;
}

TEST(Rdo, attachments_are_added_from_files_and_missing_files_raise) {
  auto dir = tw_test::ScratchDir();
  WriteFile(dir / "a b.pdf", "%PDF-1.4 tiny");
  IRdoMailWrap item = RdoCreateDetachedItem(u"IPM.Note");
  IRdoAttachmentsWrap atts = item.GetAttachments();
  atts.Add(_variant_t(CString((dir / "a b.pdf").u16string())), _variant_t::Int(0), _variant_t::Int(0),
           _variant_t::Int(0));
  EXPECT_EQ(atts.GetCount(), 1);
  const CMapiAttachment& a = item.Message().attachments[0];
  EXPECT_EQ(a.FileName(), u"a b.pdf");
  EXPECT_EQ(a.props.GetString(PidTagAttachMimeTag), u"application/pdf");
  EXPECT_EQ(a.props.GetString(PidTagAttachExtension), u".pdf");
  EXPECT_EQ(a.DataSize(), 13u);
  EXPECT_EQ(ErrorOf([&] { atts.Add(_variant_t(CString((dir / "missing").u16string()))); }), STG_E_FILENOTFOUND);
  EXPECT_EQ(ErrorOf([&] { atts.Add(_variant_t(CString(dir.u16string()))); }), STG_E_FILENOTFOUND);  // a folder
  EXPECT_EQ(atts.GetCount(), 1);
  // A sparse file of 2 GiB: its size is refused before a byte is read.
  auto huge = dir / "huge.iso";
  { std::ofstream create(huge); }
  std::filesystem::resize_file(huge, 0x80000000ull);
  EXPECT_EQ(ErrorOf([&] { atts.Add(_variant_t(CString(huge.u16string()))); }), MAPI_E_TOO_BIG);
  EXPECT_EQ(atts.GetCount(), 1);
}
