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
#include <functional>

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
  int64_t CountMessages(const CMapiFolder&) override { return saved; }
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

TEST(Rdo, every_setter_of_the_table_writes_its_property) {
  // Each wrapper setter has one row, and applying a row writes its targets.
  int rows = 0;
  for (const RdoSetterEntry* e = RdoSetterTable(); e->setter; ++e, ++rows) {
    SCOPED_TRACE(e->setter);
    CMapiMessage m;
    bool ok = false;
    if (e->kind == RdoValueKind::Text) ok = ApplyRdoText(m, e->setter, u"value, two");
    if (e->kind == RdoValueKind::Date) ok = ApplyRdoDate(m, e->setter, 45720.25);
    if (e->kind == RdoValueKind::Long) ok = ApplyRdoLong(m, e->setter, 1);
    ASSERT_TRUE(ok);
    for (const auto& t : e->targets) {
      if (t.named) {
        EXPECT_NE(m.props.GetNamed(*t.named), nullptr);
      } else if (t.tag) {
        EXPECT_NE(m.props.Get(PROP_TAG(PT_UNSPECIFIED, PROP_ID(t.tag))), nullptr);
      }
    }
  }
  EXPECT_GT(rows, 60);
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
