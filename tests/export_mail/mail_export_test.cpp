// The mail writers on the store samples of both layouts: every mail the
// real item walk hands on (plain, HTML, RTF, no body with a cached text,
// a long multi-segment body, attachment and subject cases) is written to
// PST, MSG, EML and HTML in both exports, and each output is read back by
// independent readers, which must give the sample's subject, sender,
// recipients, date and body text. Runs under a fixed zone that is not UTC,
// so a date taken as UTC on one side and local on the other shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "edbwriter/store_samples.h"
#include "export/item_frame.h"
#include "export/item_walk_2007.h"
#include "export/item_walk_2010.h"
#include "export/item_writers.h"
#include "export/message_tables_2010.h"
#include "platform/outlook/pst/backend/pst_backend.h"
#include "platform/outlook/rdo.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "store/table_list.h"
#include "util/util_globals.h"
#include "tests/export/export_test_util.h"
#include "tests/export_mail/mail_readers.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/store-dump/store_dump.h"

namespace {

namespace fs = std::filesystem;
using tw_export_test::HaveProgram;
using tw_export_test::Quote;
using tw_export_test::ReadBytes;
using tw_export_test::RunCommand;
using tw_export_test::ScratchDir;
using tw_mail_test::Fields;
using tw_store_samples::Item;
using tw_store_samples::StoreLayout;

// A POSIX rule string, so it needs no zone database: one hour ahead of UTC in winter, two from the
// last Sunday of March to the last Sunday of October.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";
const ExportKind kExports[] = {ExportKind::kSaveMailbox, ExportKind::kListExport};
// OpenRun makes one context per entry and WriteSample writes each mail once per entry, so a new
// mode here also needs its name in ModeName.
const ItemOutputMode kModes[] = {ItemOutputMode::kPst, ItemOutputMode::kMsg, ItemOutputMode::kHtml,
                                 ItemOutputMode::kEml};

std::string U8(const std::u16string& text) { return CString(text).ToUtf8(); }
// The lambda takes an unsigned char because tolower on a negative char is undefined, and the UTF-8
// bytes above 0x7f would be negative where char is signed.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}
std::string ExportName(ExportKind kind) { return kind == ExportKind::kSaveMailbox ? "save" : "list"; }
// The names are both folder names and the second half of the keys in WrittenMail::files.
// CheckFileOutputs looks up "save/eml" and the like with at(), so a name changed only here would
// throw there.
std::string ModeName(ItemOutputMode mode) {
  switch (mode) {
    case ItemOutputMode::kPst: return "pst";
    case ItemOutputMode::kMsg: return "msg";
    case ItemOutputMode::kHtml: return "html";
    case ItemOutputMode::kEml: return "eml";
  }
  return "?";
}

// Line ends and the blanks at the end of the text do not count.
std::string Normalized(std::string text) {
  // "a\r\nb \r\n" first loses each \r that stands before a \n, then the \n and the blank at its
  // end, which leaves "a\nb". A lone \r inside the text stays.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\r')) out.pop_back();
  return out;
}

// A FILETIME counts steps of 100 ns from 1601, and 11644473600 seconds lie between 1601 and 1970.
// So 116444736010000000 gives 1; parts of a second are cut off, as the readers' dates are compared
// in whole seconds.
int64_t UnixOf(uint64_t filetime) { return static_cast<int64_t>(filetime / 10000000ull) - 11644473600ll; }

// What the body of each variant must show, as the readers give it.
std::vector<std::string> BodySnippets(const Item& item, int layout) {
  // The richest body wins: RTF before HTML before plain text. The letters outside ASCII are
  // spelled as UTF-8 bytes, and a hex escape runs on over any hex digit that follows it, so watch
  // the next letter when changing one.
  if (!item.body.rtf.empty()) return {"Hello from the RTF", "\xc3\xa5ngstr\xc3\xb6m"};
  if (!item.body.html.empty()) return {"Newsletter", "Caf\xc3\xa9"};
  if (!item.body.text.empty()) return {Normalized(U8(item.body.text))};
  // Only the 2007 layout expects the cached text in place of a missing body. The same item in the
  // 2010 layout gives an empty list, and CheckMailFields then demands an empty body.
  if (layout == 2007 && !item.body.folder_cache_text.empty()) return {U8(item.body.folder_cache_text)};
  return {};
}

// Letter case does not count, for ASCII letters at least, and an empty needle is found in every
// text.
bool Contains(const std::string& haystack, const std::string& needle) {
  return Lower(haystack).find(Lower(needle)) != std::string::npos;
}

// One mail and where each export put it.
struct WrittenMail {
  // Not owned: it points into the store sample, which has to outlive the checks that run after
  // WriteSample has returned.
  const Item* expected = nullptr;
  // PST has no entry, because all mails of a run share one PST file, kept in ExportRun::pst.
  std::map<std::string, std::string> files;  // "save/eml" -> path
};

// The callbacks in contexts hold the addresses of last_path's values, red_lines and saved_lines,
// so an ExportRun must not be moved or copied once OpenRun has filled it.
struct ExportRun {
  ExportKind kind;
  fs::path folder;
  IRdoSessionWrap session;
  IRdoFolderWrap inbox;
  fs::path pst;
  std::map<ItemOutputMode, ItemExportContext> contexts;
  // The output_path callback leaves the path of the newest mail here, and WriteSample picks it up
  // straight after the write. A std::map keeps its values in place when others are added, so the
  // callback's pointer stays good.
  std::map<ItemOutputMode, CString> last_path;
  // Lines logged with the failure flag set; CheckLogs wants none.
  std::vector<std::string> red_lines;
  std::vector<std::string> saved_lines;
};

// The list export's own name rule is not the writer's business: a plain
// stand-in by the running number keeps its files apart.
std::function<CString(const ExportItem&, const CString&)> ListStandInPath(const fs::path& folder) {
  return [folder](const ExportItem& item, const CString& extension) {
    // One counter serves every function returned from here. It has to be static, since the caller
    // builds a new function for each path and a captured counter would start again each time.
    // Running number 7 on the twelfth call gives "7-12".
    static int counter = 0;
    CString name;
    name.Format(u"%d-%d", item.running_number, ++counter);
    return CString::FromUtf8(folder.string()) + u"/" + name + extension;
  };
}

// The mailbox whose folders are walked: each gets its own output folders,
// as in the exports (two mailboxes hold mails of one subject and number).
std::string g_current_box;

// Sets up one export: its folder, its session with a fresh PST, and a context for each output
// mode. It must run before the first mail is written.
void OpenRun(ExportRun& run, const fs::path& root, const CString& temp_folder) {
  run.folder = root / ExportName(run.kind);
  fs::create_directories(run.folder);
  run.pst = run.folder / "Box.pst";
  SetRdoProfilePath((run.folder / "profile.txt").string());
  EXPECT_EQ(CreateSessionByName(u"Redemption.RDOSession", run.session), S_OK);
  run.session.Logon();
  IRdoFolderWrap top =
      run.session.GetStores().AddPstStore(CString(run.pst.u16string()), _variant_t(2), _variant_t(u"Box"));
  // The one PST folder for the whole run: mails of every mailbox land in it, which is why
  // CheckPstOutputs also needs the recipient to find a mail again.
  run.inbox = top.GetFolders().Add(u"Inbox", _variant_t::Int(6));
  for (ItemOutputMode mode : kModes) {
    const fs::path out = run.folder / ModeName(mode);
    fs::create_directories(out);
    ItemExportContext context;
    context.export_kind = run.kind;
    context.target.mode = mode;
    context.target.pst_folder = run.inbox;
    context.output_folder = CString::FromUtf8(out.string());
    context.temp_folder = temp_folder;
    const bool save = run.kind == ExportKind::kSaveMailbox;
    CString* last = &run.last_path[mode];
    // Called long after this function has returned, so it captures copies, and a pointer only to
    // the map value that lives in the run. g_current_box is read at the time of the call, so the
    // folder follows the mailbox being walked.
    context.output_path = [save, out, last](const ExportItem& item, const CString& extension) {
      const fs::path box = out / g_current_box;
      fs::create_directories(box);
      const CString folder = CString::FromUtf8(box.string());
      *last = save ? SaveMailboxOutputPath(folder)(item, extension) : ListStandInPath(box)(item, extension);
      return *last;
    };
    std::vector<std::string>* red = &run.red_lines;
    std::vector<std::string>* saved = &run.saved_lines;
    // Both lists belong to the run and are shared by its four contexts, so a red line does not say
    // by itself which mode logged it.
    context.log = [red, saved](const CString& line, bool failure) {
      (failure ? red : saved)->push_back(line.ToUtf8());
    };
    // The copy is fine because the callbacks point into the run and not at the local context.
    run.contexts[mode] = context;
  }
}

// Finds the sample mail whose key, as 16 lower-case hex digits with leading zeros, occurs anywhere
// in the walked item's key: 0x1A2B is looked for as "0000000000001a2b". An empty key or one of no
// sample mail gives null.
const Item* MatchByKey(const std::vector<const Item*>& mails, const CString& key) {
  const std::string wanted = Lower(key.ToUtf8());
  for (const Item* item : mails) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(item->key));
    if (!wanted.empty() && wanted.find(hex) != std::string::npos) return item;
  }
  return nullptr;
}

// The members are public because RunSample, a free function, calls WriteSample on the fixture.
class MailExport : public ::testing::Test {
 public:
  void SetUp() override {
    // The C library takes up a changed TZ for certain only after tzset. Programs started from here
    // inherit the variable, so writers and readers work in the same zone.
    setenv("TZ", kZone, 1);
    tzset();
    InstallPstBackend();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }

  // Scans the sample once and writes every mail the walk hands on in every
  // export and mode; returns what was written where.
  std::vector<WrittenMail> WriteSample(const std::string& sample_name, std::vector<ExportRun>& runs) {
    const tw_store_samples::Store& sample = tw_store_samples::StoreSample(sample_name);
    const int layout = sample.layout == StoreLayout::k2007 ? 2007 : 2010;
    // The mails that must come out of the walk, taken from the sample's own description and not
    // from the scan, so that the two can be compared.
    std::vector<const Item*> mails;
    for (const auto& mailbox : sample.mailboxes)
      for (const tw_store_samples::Folder* folder : tw_store_samples::AllFolders(mailbox))
        for (const Item* item : folder->ListedItems())
          if (item->kind == "mail") mails.push_back(item);
    // Comes before the opening of the runs and the walks, which use the global temp folder, export
    // handle and folder lists. It stays alive to the end because the 2010 tables are loaded
    // through its dialog.
    tw_store_dump::HeadlessScan scan;
    scan.Run(CString::FromUtf8(tw_store_test::SampleFile(sample_name)), layout == 2007 ? u"2007" : u"2010");
    for (ExportRun& run : runs) OpenRun(run, dir_.path(), g_TempFolder);

    std::vector<WrittenMail> written;
    // Both walks hand their items to this one function, and each mail goes to eight outputs: two
    // exports times four modes.
    auto write = [&](const ExportItem& item) {
      if (item.writer_kind != u"mail") return;
      const Item* expected = MatchByKey(mails, item.key);
      if (!expected) return;  // an RSS post or an activity goes to the mail writer too; not checked here
      WrittenMail mail;
      mail.expected = expected;
      for (ExportRun& run : runs)
        for (ItemOutputMode mode : kModes) {
          // A reference, so that the counts CheckLogs reads later build up in the run's own
          // context and not in a copy.
          ItemExportContext& context = run.contexts[mode];
          const std::string where = sample_name + " " + ExportName(run.kind) + "/" + ModeName(mode) + " " +
                                    U8(expected->FullSubject());
          EXPECT_EQ(WriteMailItem(item, context), ItemWriteResult::kSaved) << where;
          if (mode != ItemOutputMode::kPst)
            mail.files[ExportName(run.kind) + "/" + ModeName(mode)] = run.last_path[mode].ToUtf8();
        }
      // Added once per mail, not per output, so the list can be compared in size with the sample's
      // mails.
      written.push_back(mail);
    };
    if (layout == 2007) {
      for (const FolderNode2007& node : g_FolderList2007) {
        // Set before the walk, since the output paths are built from it while the walk is running.
        g_current_box = node.mailbox_number.ToUtf8();
        ItemWalkOptions2007 options;
        options.handle = g_ExportHandle;
        WalkFolderItems2007(node.folder_id, options, write);
      }
    }
    // The two global lists are joined and may name the same folder; the ids in seen keep a folder
    // from being walked, and its mails from being written, twice.
    std::vector<FolderNode> folders(g_FolderList.begin(), g_FolderList.end());
    folders.insert(folders.end(), g_RootFolderList.begin(), g_RootFolderList.end());
    std::vector<CString> seen;
    for (const FolderNode& node : folders) {
      // This loop is for the 2010 layout alone; the 2007 folders were walked above.
      if (layout == 2007) break;
      if (std::find(seen.begin(), seen.end(), node.folder_id) != seen.end()) continue;
      seen.push_back(node.folder_id);
      g_current_box = node.mailbox_number.ToUtf8();
      {
        const MailboxMessageTables2010 tables = LoadMailboxMessageTables2010(
            &scan.Dialog(), g_ExportHandle, node.folder_table_name, node.folder_id);
        ItemWalkOptions2010 options;
        options.handle = g_ExportHandle;
        // The 2010 walk has its own item type, turned into an ExportItem here so that both layouts
        // go through the same write.
        WalkFolderItems2010(tables, node.folder_id, options,
                            [&](const ItemToWrite2010& walked) { write(ExportItemFrom2010(walked)); });
      }
    }
    // The sessions are logged off before any reader program opens the PST files.
    for (ExportRun& run : runs) run.session.Logoff();
    // The write function passes over items it cannot match, so a mail that was missed or came
    // twice shows here as a different count.
    EXPECT_EQ(written.size(), mails.size()) << sample_name << ": every mail of the sample is walked and written";
    return written;
  }

  // Held by the fixture and not by WriteSample, because the checks read the files after that has
  // returned. Each test gets a new fixture and so its own folder.
  ScratchDir dir_;
};

// The fields every mail reader must give for `expected`.
void CheckMailFields(const Fields& got, const Item& expected, int layout, const std::string& where,
                     bool with_bcc, bool with_date, bool exact_body) {
  // A reader that gives no subject counts as giving an empty one, which is right only for a mail
  // without a subject.
  EXPECT_EQ(got.count("subject") ? got.at("subject") : "", U8(expected.FullSubject())) << where;
  // A field that is not there reads as empty, so a missing one fails its check instead of
  // throwing.
  const auto field = [&](const char* key) { return got.count(key) ? got.at(key) : std::string(); };
  EXPECT_TRUE(Contains(field("from"), U8(expected.sender.address))) << where << " from: " << field("from");
  // From names one mailbox whose display name is the sender's whole name
  // ("Smith, John" once split at its comma into two mailboxes).
  if (got.count("from_name") && !expected.sender.name.empty()) {
    EXPECT_EQ(field("from_name"), U8(expected.sender.name)) << where << " from: " << field("from");
  }
  for (const auto& person : expected.to)
    EXPECT_TRUE(Contains(field("to"), U8(person.address))) << where << " to: " << field("to");
  for (const auto& person : expected.cc)
    EXPECT_TRUE(Contains(field("cc"), U8(person.address))) << where << " cc: " << field("cc");
  for (const auto& person : expected.bcc) {
    EXPECT_FALSE(Contains(field("cc"), U8(person.address))) << where << ": a Bcc address read as Cc";
    // Only the EML check asks for the Bcc addresses. That none turns up as Cc is asked of every
    // caller.
    if (with_bcc) {
      EXPECT_TRUE(Contains(field("bcc"), U8(person.address))) << where << " bcc: " << field("bcc");
    }
  }
  if (with_date) {
    EXPECT_EQ(field("date_unix"), std::to_string(UnixOf(expected.date))) << where;
  }
  const std::string body = Normalized(field("body"));
  const std::vector<std::string> snippets = BodySnippets(expected, layout);
  if (snippets.empty()) {
    EXPECT_EQ(body, "") << where;
  }
  // Without exact_body only the first 200 bytes of a snippet have to be found. The cut is made in
  // bytes, and so is the search, so it does no harm if it splits a UTF-8 letter.
  for (const std::string& snippet : snippets)
    EXPECT_NE(body.find(exact_body ? snippet : snippet.substr(0, 200)), std::string::npos) << where << "\n" << body.substr(0, 300);
  // A search would let extra text before or after the body pass; for a mail with plain text alone
  // the whole body must be equal.
  if (exact_body && !expected.body.text.empty() && expected.body.rtf.empty() && expected.body.html.empty()) {
    EXPECT_EQ(body, Normalized(U8(expected.body.text))) << where;
  }
}

// The attachments a mail reader gives: the same bytes as the sample's,
// each once.
void CheckAttachments(const Fields& got, const Item& expected, const std::string& where) {
  const auto count = got.find("attachments");
  ASSERT_NE(count, got.end()) << where;
  ASSERT_EQ(count->second, std::to_string(expected.attachments.size())) << where;
  // Sorted on both sides, so the order of the attachments is free but repeats count: a, a, b
  // against a, b, b is a difference.
  std::vector<std::string> want, have;
  for (const auto& attachment : expected.attachments) want.push_back(attachment.bytes);
  for (size_t i = 0; i < expected.attachments.size(); ++i) {
    const auto data = got.find("att" + std::to_string(i) + ".data");
    // The marker makes the comparison below fail where the reader counted an attachment but gave
    // no data for it.
    have.push_back(data == got.end() ? std::string("<missing>") : data->second);
  }
  std::sort(want.begin(), want.end());
  std::sort(have.begin(), have.end());
  // EXPECT_TRUE on the comparison keeps the raw bytes out of the failure message, where EXPECT_EQ
  // would print them.
  EXPECT_TRUE(want == have) << where << ": attachment bytes differ";
}

void CheckFileOutputs(const std::vector<WrittenMail>& written, int layout) {
  for (const std::string& export_name : {std::string("save"), std::string("list")}) {
    // EML, our own output: strict parse, every field, every attachment.
    std::vector<std::string> emls, msgs, pages;
    // The three path lists keep the order of written, so index i means the same mail in all of
    // them further down.
    for (const WrittenMail& mail : written) {
      emls.push_back(mail.files.at(export_name + "/eml"));
      msgs.push_back(mail.files.at(export_name + "/msg"));
      pages.push_back(mail.files.at(export_name + "/html"));
    }
    const auto eml_fields = tw_mail_test::ReadMails(emls, true);
    for (const WrittenMail& mail : written) {
      const std::string path = mail.files.at(export_name + "/eml");
      const std::string where = export_name + "/eml " + U8(mail.expected->FullSubject());
      const Fields& got = eml_fields.at(path);
      // A good read has an error field that is empty. A mail for which the reader gave no such
      // field shows as "missing" and fails too.
      EXPECT_EQ(got.count("error") ? got.at("error") : "missing", "") << where;
      CheckMailFields(got, *mail.expected, layout, where, true, true, true);
      CheckAttachments(got, *mail.expected, where);
    }
    // MSG through msgconvert (one call for all), then the same fields.
    if (HaveProgram("msgconvert")) {
      // msgconvert writes into the working folder: one call per folder.
      std::map<std::string, std::string> commands;
      // Builds one command line per folder: for a.msg and b.msg in one box it is a cd into that
      // box, then msgconvert with both paths.
      for (const std::string& msg : msgs) {
        const std::string folder = fs::path(msg).parent_path().string();
        if (!commands.count(folder)) commands[folder] = "cd " + Quote(folder) + " && msgconvert";
        commands[folder] += " " + Quote(msg);
      }
      for (const auto& [folder, command] : commands) {
        std::string out;
        ASSERT_EQ(RunCommand(command + " 2>&1", &out), 0) << out;
      }
      std::vector<std::string> converted;
      // The converted mail lies beside its .msg under the same name. The EML writer's files are in
      // another mode folder, so neither overwrites the other.
      for (const std::string& msg : msgs) converted.push_back(fs::path(msg).replace_extension(".eml").string());
      const auto msg_fields = tw_mail_test::ReadMails(converted, false);
      for (size_t i = 0; i < written.size(); ++i) {
        const std::string where = export_name + "/msg " + U8(written[i].expected->FullSubject());
        const Fields& got = msg_fields.at(converted[i]);
        EXPECT_EQ(got.count("error") ? got.at("error") : "missing", "") << where;
        // Bcc, date and the exact body are not asked of a mail that has gone through the
        // conversion.
        CheckMailFields(got, *written[i].expected, layout, where, false, false, false);
        CheckAttachments(got, *written[i].expected, where);
      }
    } else {
      std::cout << "msgconvert missing: the MSG read-back through it was skipped\n";
    }
    if (tw_mail_test::HaveOlefile()) {
      // A second look at the same .msg files without msgconvert between: only the error, the
      // subject and the number of attachments are compared.
      const auto ole = tw_mail_test::ReadMsgFiles(msgs);
      for (size_t i = 0; i < written.size(); ++i) {
        const std::string where = export_name + "/msg (olefile) " + U8(written[i].expected->FullSubject());
        const Fields& got = ole.at(msgs[i]);
        EXPECT_EQ(got.at("error"), "") << where;
        EXPECT_EQ(got.at("subject"), U8(written[i].expected->FullSubject())) << where;
        EXPECT_EQ(got.at("attachments"), std::to_string(written[i].expected->attachments.size())) << where;
      }
    } else {
      std::cout << "olefile missing: the MSG property read-back was skipped\n";
    }
    // HTML: the page's text shows the values, never as markup.
    const auto html = tw_mail_test::ReadHtmlPages(pages);
    for (size_t i = 0; i < written.size(); ++i) {
      const Item& expected = *written[i].expected;
      const std::string where = export_name + "/html " + U8(expected.FullSubject());
      const Fields& got = html.at(pages[i]);
      EXPECT_EQ(got.at("error"), "") << where;
      EXPECT_TRUE(Contains(got.at("text"), U8(expected.FullSubject()))) << where;
      EXPECT_TRUE(Contains(got.at("text"), U8(expected.sender.address)) || Contains(got.at("text"), U8(expected.sender.name)))
          << where;
      // The blanks at both ends let the first and the last tag match as whole words too: "html
      // script" is caught, "noscript" is not.
      EXPECT_EQ((" " + got.at("tags") + " ").find(" script "), std::string::npos) << where << ": a value became markup";
      for (const std::string& snippet : BodySnippets(expected, layout))
        EXPECT_TRUE(Contains(Normalized(got.at("text")), snippet.substr(0, 200))) << where;
    }
  }
}

// The value of the "Subject:" line of pffexport's Message.txt.
std::string SubjectLineOf(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind at position 0 tests only the start of the line. The first such line decides, and 8
    // below is the length of "Subject:", so "Subject:\tHello \r" gives "Hello".
    if (line.rfind("Subject:", 0) != 0) continue;
    size_t start = 8;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    std::string value = line.substr(start);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    return value;
  }
  // Differs from the empty string that a subject line without a value gives, so a missing line
  // does not pass for an empty subject.
  return "<no subject line>";
}

void CheckPstOutputs(const std::vector<ExportRun>& runs, const std::vector<WrittenMail>& written, int layout) {
  for (const ExportRun& run : runs) {
    const std::string name = ExportName(run.kind);
    if (HaveProgram("readpst")) {
      // -j 0: no parallel children that might still be writing when it returns.
      const fs::path target = run.folder / "readpst";
      fs::create_directories(target);
      std::string out;
      // With -e each mail becomes a file of its own, so the number of files is the number of
      // mails.
      ASSERT_EQ(RunCommand("readpst -q -j 0 -e -o " + Quote(target.string()) + " " + Quote(run.pst.string()) + " 2>&1", &out), 0)
          << out;
      std::vector<std::string> files;
      for (const auto& entry : fs::recursive_directory_iterator(target))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
      const auto fields = tw_mail_test::ReadMails(files, false);
      // The loop below finds a mail that is missing; this count also shows one too many.
      EXPECT_EQ(files.size(), written.size()) << name << ": readpst found another number of mails";
      for (const WrittenMail& mail : written) {
        const std::string where = name + "/pst (readpst) " + U8(mail.expected->FullSubject());
        // The file names do not lead back to the sample, so a mail is found by subject, date,
        // first recipient and sender. The pointer stays good because fields is not changed in the
        // loop.
        const Fields* match = nullptr;
        for (const auto& [path, got] : fields) {
          const auto subject = got.find("subject");
          const auto date = got.find("date_unix");
          const auto to = got.find("to");
          // Both mailboxes hold mails of one subject and date: the
          // recipient tells them apart.
          if (subject != got.end() && subject->second == U8(mail.expected->FullSubject()) && date != got.end() &&
              date->second == std::to_string(UnixOf(mail.expected->date)) && to != got.end() &&
              (mail.expected->to.empty() || Contains(to->second, U8(mail.expected->to.front().address))) &&
              got.count("from") && Contains(got.at("from"), U8(mail.expected->sender.address)))
            match = &got;
        }
        ASSERT_NE(match, nullptr) << where << ": not in the PST with its subject and date";
        CheckMailFields(*match, *mail.expected, layout, where, false, true, false);
        // readpst leaves out an attachment of no bytes, and its message with
        // path-like or overlong attachment names does not parse into parts
        // (pffexport below checks those bytes).
        Item without_empty = *mail.expected;
        // Works on a copy, as the sample is shared by all checks. CheckAttachments compares the
        // count too, so of three attachments with one empty it is told to expect two.
        std::erase_if(without_empty.attachments, [](const auto& a) { return a.bytes.empty(); });
        const bool odd_names = std::any_of(without_empty.attachments.begin(), without_empty.attachments.end(),
                                           [](const auto& a) { return a.name.size() > 200 || a.name.find(u'/') != std::u16string::npos; });
        if (!odd_names) CheckAttachments(*match, without_empty, where);
      }
    } else {
      std::cout << "readpst missing: the PST read-back through it was skipped\n";
    }
    if (HaveProgram("pffexport")) {
      const fs::path target = run.folder / "pff";
      std::string out;
      ASSERT_EQ(RunCommand("pffexport -q -t " + Quote(target.string()) + " " + Quote(run.pst.string()) + " 2>&1", &out), 0)
          << out;
      std::vector<std::string> messages;
      // A multiset, because several mails may carry attachments of the same bytes and each copy
      // has to be there.
      std::multiset<std::string> attachment_bytes;
      // pffexport adds ".export" to the target name it is given.
      for (const auto& entry : fs::recursive_directory_iterator(target.string() + ".export")) {
        if (!entry.is_regular_file()) continue;
        // There is one such file for each message, so the list gives both the number of mails and
        // their subjects.
        if (entry.path().filename() == "OutlookHeaders.txt") messages.push_back(ReadBytes(entry.path().string()));
        if (entry.path().parent_path().filename() == "Attachments") attachment_bytes.insert(ReadBytes(entry.path().string()));
      }
      EXPECT_EQ(messages.size(), written.size()) << name << ": pffexport found another number of mails";
      std::multiset<std::string> expected_bytes;
      for (const WrittenMail& mail : written) {
        // pffexport cannot create a file of a name above the file system's
        // limit: such an attachment is not in its output.
        for (const auto& attachment : mail.expected->attachments)
          if (attachment.name.size() < 200) expected_bytes.insert(attachment.bytes);
        const std::string subject = U8(mail.expected->FullSubject());
        // pffexport shows a subject that starts with a right-to-left
        // letter without that letter (readpst above reads it whole).
        const bool rtl = !mail.expected->subject.empty() && mail.expected->subject[0] >= 0x0590 &&
                         mail.expected->subject[0] < 0x0900;
        // Cut before the conversion to UTF-8: a letter of this range is one char16_t but two or
        // three bytes.
        const std::string wanted = rtl ? U8(mail.expected->FullSubject().substr(1)) : subject;
        const bool found = std::any_of(messages.begin(), messages.end(), [&](const std::string& text) {
          return SubjectLineOf(text) == wanted;
        });
        EXPECT_TRUE(found) << name << "/pst (pffexport) " << subject << "\n" << messages.front();
      }
      // Compares the attachments of the whole PST in one go; which mail each belongs to is checked
      // in the readpst part.
      EXPECT_TRUE(attachment_bytes == expected_bytes) << name << "/pst (pffexport): Attachments/ differ";
    } else {
      std::cout << "pffexport missing: the PST read-back through it was skipped\n";
    }
  }
}

void CheckLogs(const std::vector<ExportRun>& runs, const std::vector<WrittenMail>& written) {
  for (const ExportRun& run : runs) {
    // The message after << is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(run.red_lines.empty()) << ExportName(run.kind) << ": " << run.red_lines.front();
    for (const auto& [mode, context] : run.contexts) {
      // Each mode must have counted every mail exactly once, so a mail written twice shows here as
      // well as one left out.
      EXPECT_EQ(context.saved, static_cast<int>(written.size())) << ExportName(run.kind) << "/" << ModeName(mode);
      EXPECT_EQ(context.failed, 0);
    }
  }
}

void RunSample(MailExport& test, const std::string& sample, int layout) {
  std::vector<ExportRun> runs;
  for (ExportKind kind : kExports) {
    // All runs are made before WriteSample opens them: a later emplace_back could move the earlier
    // ones and leave their callbacks with stale addresses.
    runs.emplace_back();
    runs.back().kind = kind;
  }
  const std::vector<WrittenMail> written = test.WriteSample(sample, runs);
  // With no mails the loops in the checks below would have nothing to compare and would pass.
  ASSERT_FALSE(written.empty());
  CheckLogs(runs, written);
  CheckFileOutputs(written, layout);
  CheckPstOutputs(runs, written, layout);
}

}  // namespace

TEST_F(MailExport, every_mail_of_the_2007_sample_reads_back_the_same_in_every_output_of_both_exports) {
  // The number must agree with the layout of the sample. WriteSample takes the layout from the
  // sample itself; this one only tells the checks which body to expect.
  RunSample(*this, "store-2007-private", 2007);
}

TEST_F(MailExport, every_mail_of_the_2010_sample_reads_back_the_same_in_every_output_of_both_exports) {
  RunSample(*this, "store-2010-private", 2010);
}
