// The store samples' appointments, tasks, sticky notes and activities of
// both layouts, walked as the exports walk them and written by both
// exports to a PST file, .msg files and .html pages, then read back by
// readers that are not ours: pffexport (the item's own values file and
// ItemValues.txt), readpst (its iCalendar output), msgconvert and olefile
// for the .msg files and Python's html.parser for the pages. Times are
// compared in UTC (TZ fixed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "edbwriter/store_samples.h"
#include "export/item_export.h"
#include "export/item_frame.h"
#include "export/item_walk_2007.h"
#include "export/item_walk_2010.h"
#include "export/message_tables_2010.h"
#include "platform/base/filetime.h"
#include "platform/outlook/pst/backend/pst_backend.h"
#include "platform/outlook/mapi_tags.h"
#include "platform/outlook/rdo.h"
#include "platform/outlook/rdo_state.h"
#include "util/rtf_decompress.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "store/table_list.h"
#include "tests/export/export_test_util.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/store-dump/store_dump.h"

namespace fs = std::filesystem;
using tw_export_test::HavePython;
using tw_export_test::HaveProgram;
using tw_export_test::Quote;
using tw_export_test::ReadBytes;
using tw_export_test::RunCommand;
using tw_export_test::ScratchDir;
using tw_store_samples::Folder;
using tw_store_samples::Item;
using tw_store_samples::Mailbox;

namespace {

// Filter for the walks, applied to the writer kind. A 2010 journal entry arrives with the mail
// writer's kind and so drops out here.
const std::set<std::string> kCalendarKinds = {"appointment", "task", "notes", "activity"};

// "2014-10-21 09:00:00" (UTC) of a FILETIME; "" for 0.
std::string UtcText(uint64_t filetime) {
  // Zero means "no date" all through these tests, and the empty string keeps that meaning in later
  // comparisons.
  if (filetime == 0) return std::string();
  // A FILETIME counts 100 ns steps from 1601. Dividing by 10,000,000 gives seconds, and
  // 11644473600 is the number of seconds from 1601 to 1970. So 116444736000000000 becomes 0, which
  // is 1970-01-01 00:00:00.
  const time_t seconds = static_cast<time_t>(filetime / 10000000ULL - 11644473600ULL);
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

// The order of the columns is their priority: the first one that is present and not zero wins. If
// T818f is missing and T800d holds a time, T800d is used and the rest are not looked at. 0 means
// none had a time.
uint64_t TimeOf(const Item& item, std::initializer_list<const char*> columns) {
  for (const char* column : columns)
    if (const tw_store_samples::Property* p = item.Find(column); p && p->time) return p->time;
  return 0;
}

// The same rule as TimeOf for texts; an empty text counts as absent and the next column is tried.
std::u16string TextOf(const Item& item, std::initializer_list<const char*> columns) {
  for (const char* column : columns)
    if (const tw_store_samples::Property* p = item.Find(column); p && !p->text.empty()) return p->text;
  return std::u16string();
}

// What a reader should find for one written item.
struct Expected {
  std::string kind;      // writer kind
  std::string subject;   // UTF-8
  std::string location;  // appointments
  std::string start, end;  // appointment start/end, task start/due (UTC text), "" none
  std::string date;      // item date (tasks, notes, activities)
  // CRLF pairs are kept, so comparisons with the reader scripts go through Escaped.
  std::string body;      // UTF-8, line ends as stored
  // Compared only for appointments, in the pffexport check.
  size_t attachments = 0;
};

// Works out the expected values from the sample's own description and not from what the walk or a
// writer produced, so an error in those two cannot hide itself. The column lists have to follow
// the order in which each layout's writer looks for a value.
Expected ExpectedOf(const Item& item, int layout) {
  Expected e;
  e.kind = item.kind;
  e.subject = CString(item.FullSubject()).ToUtf8();
  e.body = CString(item.body.text).ToUtf8();
  e.attachments = item.attachments.size();
  if (item.kind == "appointment") {
    // The two layouts share the first two location columns; 2010 then goes on to S8049 and S8004.
    e.location = CString(layout == 2007 ? TextOf(item, {"S810c", "S81fd"})
                                        : TextOf(item, {"S810c", "S81fd", "S8049", "S8004"})).ToUtf8();
    // The first nine start columns are the same in both layouts. Only the last resort differs:
    // T812e in 2007 and T8040 in 2010.
    e.start = UtcText(layout == 2007 ? TimeOf(item, {"T818f", "T800d", "T814e", "T81c3", "T81cb", "T810b", "T81ef",
                                                     "T81bd", "T60", "T812e"})
                                     : TimeOf(item, {"T818f", "T800d", "T814e", "T81c3", "T81cb", "T810b", "T81ef",
                                                     "T81bd", "T60", "T8040"}));
    // The end time follows the same pattern: seven shared columns, then T8155 and T8156 in 2007 or
    // T8041 in 2010.
    e.end = UtcText(layout == 2007 ? TimeOf(item, {"T814d", "T8198", "T81c2", "T81c9", "T8102", "T81bc", "T61",
                                                   "T8155", "T8156"})
                                   : TimeOf(item, {"T814d", "T8198", "T81c2", "T81c9", "T8102", "T81bc", "T61", "T8041"}));
  } else if (item.kind == "task") {
    // A 2010 task takes T800d before T8199, while a 2007 task looks at T8199 alone.
    e.start = UtcText(layout == 2007 ? TimeOf(item, {"T8199"}) : TimeOf(item, {"T800d", "T8199"}));
    e.end = UtcText(TimeOf(item, {"T8198"}));
    e.date = UtcText(item.date);
  } else {
    // Notes and activities have just the item date; their start and end stay empty.
    e.date = UtcText(item.date);
  }
  return e;
}

// One export's three outputs for one layout.
struct ExportOutputs {
  ExportKind kind;
  std::string name;  // "2007-save" ...
  fs::path pst, msg_folder, html_folder;
  // Has to be logged off before another program reads the PST file; WriteSample does that at its
  // end.
  IRdoSessionWrap session;
  std::map<std::string, IRdoFolderWrap> pst_folders;  // by writer kind
  // Prepare fills these in the order of its modes array, and the counters in each one belong to a
  // single output form.
  ItemExportContext contexts[3];                      // pst, msg, html
  // Filled by the log callbacks of all three contexts. A callback that is given a red line adds to
  // this list through a reference to the struct.
  std::vector<CString> failures;
};

// Finds the description of a walked item by kind and full subject. The first match wins, so
// samples need subjects that are unique within a kind. The pointer leads into the mailbox and
// lasts as long as that does.
const Item* FindSampleItem(const Mailbox& mailbox, const CString& subject, const std::string& kind) {
  for (const Folder* folder : tw_store_samples::AllFolders(mailbox))
    for (const Item& item : folder->items)
      if (item.kind == kind && CString(item.FullSubject()) == subject) return &item;
  return nullptr;
}


// ---------------------------------------------------------------- readers

// "Oct 21, 2014 09:00:00" (pffexport), "20141021T090000Z" (iCalendar) and
// "Tuesday, October 21, 2014 9:00 AM" (our pages) of a UTC text.
std::string Reformat(const std::string& utc, const char* format) {
  // A missing date stays an empty string, which equals what PffField returns for an absent field.
  if (utc.empty()) return std::string();
  struct tm t {};
  // The weekday is needed for the pages' "%A". The input does not contain it; glibc's strptime
  // works it out from year, month and day.
  strptime(utc.c_str(), "%Y-%m-%d %H:%M:%S", &t);
  char text[64];
  std::strftime(text, sizeof text, format, &t);
  return text;
}

// Maps full path to content for all regular files below the root. A missing folder gives an empty
// map, so the caller's own search reports the failure.
std::map<std::string, std::string> ReadTree(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[entry.path().string()] = ReadBytes(entry.path().string());
  return files;
}

// The value of "Name:<tabs>value" in a pffexport item file; "" when absent.
std::string PffField(const std::string& text, const std::string& name) {
  // The leading newline ties the name to the start of a line, so a longer field name that ends in
  // the same words does not match.
  const size_t at = text.find("\n" + name + ":");
  if (at == std::string::npos) return std::string();
  // The 2 stands for the newline and the colon. In "\nSubject:\t\tHi" the name has 7 letters, so
  // the search starts at offset 9, the first tab. Only tabs and blanks are skipped: an empty value
  // stops at its line end and gives "".
  size_t from = text.find_first_not_of("\t ", at + name.size() + 2);
  size_t to = text.find('\n', from);
  return text.substr(from, to - from);
}

// The message stream's properties of a .msg file as "name=value" lines
// (olefile; named properties resolved through the name-id streams):
// "subject", "class", "body", "lid:<set>:<id>" with <set> the property set's
// first group ("00062002" appointments, "00062003" tasks, "0006200a"
// journal) and times as UTC texts.
const char* const kMsgReader = R"PY(
import olefile, struct, sys, datetime
ole = olefile.OleFileIO(sys.argv[1])
def stream(name):
    return ole.openstream(name).read() if ole.exists(name) else b''
guids = stream('__nameid_version1.0/__substg1.0_00020102')
entries = stream('__nameid_version1.0/__substg1.0_00030102')
names = {}
for i in range(0, len(entries) - 7, 8):
    ident, info = struct.unpack('<II', entries[i:i+8])
    if info & 1: continue
    gi = (info >> 1) & 0x7fff
    group = {1: '00020328', 2: '00020329'}.get(gi) or guids[(gi-3)*16:(gi-3)*16+4][::-1].hex()
    names[0x8000 + (info >> 16)] = 'lid:%s:%04x' % (group, ident)
props = stream('__properties_version1.0')
out = {}
for i in range(32, len(props) - 15, 16):
    tag, flags, value = struct.unpack('<IIQ', props[i:i+16])
    pid, ptype = tag >> 16, tag & 0xffff
    key = {0x37: 'subject', 0x1a: 'class', 0x1000: 'body'}.get(pid) or names.get(pid)
    if not key: continue
    if ptype == 0x40:
        out[key] = (datetime.datetime(1601, 1, 1) + datetime.timedelta(microseconds=value // 10)).strftime('%Y-%m-%d %H:%M:%S')
    elif ptype == 0x1f:
        out[key] = stream('__substg1.0_%08X' % tag).decode('utf-16-le')
for k, v in sorted(out.items()):
    print('%s=%s' % (k, v.replace('\r', '\\r').replace('\n', '\\n')))
)PY";

// The header rows of one of our pages ("Location" -> value) and its title,
// read with html.parser.
const char* const kHtmlReader = R"PY(
import sys, html.parser
class P(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(); self.cur = None; self.buf = ''; self.rows = []; self.key = None
    def handle_starttag(self, tag, attrs):
        if tag in ('th', 'td', 'title', 'pre'): self.cur = tag; self.buf = ''
    def handle_endtag(self, tag):
        if tag != self.cur: return
        if tag == 'th': self.key = self.buf.rstrip(':')
        elif tag == 'td' and self.key: self.rows.append((self.key, self.buf)); self.key = None
        elif tag == 'title': self.rows.append(('title', self.buf))
        elif tag == 'pre': self.rows.append(('body', self.buf))
        self.cur = None
    def handle_data(self, data):
        if self.cur: self.buf += data
p = P(); p.feed(open(sys.argv[1], encoding='utf-8', newline='').read())
for k, v in p.rows: print('%s=%s' % (k, v.replace('\r', '\\r').replace('\n', '\\n')))
)PY";

// Runs one of the Python readers on a file and splits its "name=value" lines. If the script fails
// the map is empty, and the caller's comparisons then fail on empty values.
std::map<std::string, std::string> RunReader(const std::string& script_path, const fs::path& file) {
  std::string out;
  std::map<std::string, std::string> values;
  if (RunCommand("/usr/bin/python3 " + Quote(script_path) + " " + Quote(file.string()), &out) != 0) return values;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    // Only the first equals sign separates, so a value may contain more of them. The scripts
    // escape line breaks, which keeps one value on one line.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  return values;
}

// Does to the expected text what the scripts do to theirs: a CRLF of two characters becomes the
// four characters \r\n, written out with backslashes.
std::string Escaped(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// Unlike the hand-made cases, these tests write real PST files, so the fixture sets up the
// process-wide PST backend and profile path as well as the time zone.
class CalendarWriterSamples : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
    InstallPstBackend();
    // The profile goes into the scratch directory, so a run neither reads nor changes a profile
    // elsewhere.
    SetRdoProfilePath(dir_.File("profile.txt"));
  }
  void TearDown() override {
    // The backend factory is global. It is taken out again so that later tests in this process do
    // not start with it.
    SetPstBackendFactory(nullptr);
    unsetenv("TZ");
    tzset();
  }

  // Creates one export's files, folders, session and three contexts. It returns void because
  // ASSERT_EQ needs that; a fatal failure leaves only this function, and the calling test goes on.
  void Prepare(ExportOutputs& out, int layout, ExportKind kind) {
    out.kind = kind;
    // Layout and export kind make the name unique, for example "2007-save" and "2010-list", so all
    // four runs fit into one scratch directory.
    out.name = std::to_string(layout) + (kind == ExportKind::kSaveMailbox ? "-save" : "-list");
    out.pst = dir_.path() / (out.name + ".pst");
    out.msg_folder = dir_.path() / (out.name + "-msg");
    out.html_folder = dir_.path() / (out.name + "-html");
    fs::create_directories(out.msg_folder);
    fs::create_directories(out.html_folder);
    fs::create_directories(dir_.path() / (out.name + "-temp"));
    ASSERT_EQ(CreateSessionByName(u"Redemption.RDOSession", out.session), S_OK);
    out.session.Logon();
    IRdoFolderWrap top = out.session.GetStores().AddPstStore(CString(out.pst.u16string()), _variant_t(2),
                                                             _variant_t(CString::FromUtf8(out.name)));
    // One folder for each kind. The keys are the writer kinds, because WriteAll looks the folder
    // up by item.writer_kind.
    out.pst_folders["appointment"] = top.GetFolders().Add(u"Calendar", _variant_t::Int(9));
    out.pst_folders["task"] = top.GetFolders().Add(u"Tasks", _variant_t::Int(13));
    out.pst_folders["notes"] = top.GetFolders().Add(u"Notes", _variant_t::Int(12));
    out.pst_folders["activity"] = top.GetFolders().Add(u"Journal", _variant_t::Int(11));
    // The position in this array is also the index into contexts; the choice of folder below
    // relies on HTML being at 2.
    const ItemOutputMode modes[3] = {ItemOutputMode::kPst, ItemOutputMode::kMsg, ItemOutputMode::kHtml};
    for (int m = 0; m < 3; ++m) {
      ItemExportContext& context = out.contexts[m];
      context.export_kind = kind;
      context.target.mode = modes[m];
      context.temp_folder = CString((dir_.path() / (out.name + "-temp")).u16string());
      // The PST context gets the .msg folder too. The test later counts what is in that folder, so
      // a write in PST mode must leave no file there.
      const fs::path folder = m == 2 ? out.html_folder : out.msg_folder;
      context.output_folder = CString(folder.u16string());
      context.output_path = SaveMailboxOutputPath(context.output_folder);
      // Holds a reference to the caller's struct, so that struct must stay at its address for as
      // long as its contexts are used.
      context.log = [&out](const CString& line, bool failure) {
        if (failure) out.failures.push_back(line);
      };
    }
  }

  // Writes the item into the three outputs of `out`.
  void WriteAll(ExportOutputs& out, const ExportItem& item) {
    for (ItemExportContext& context : out.contexts) {
      if (context.target.mode == ItemOutputMode::kPst) {
        // The PST target changes with the kind of each item. The lookup would add an empty folder
        // for an unknown kind, so items must pass the kind filter first.
        context.target.pst_folder = out.pst_folders[item.writer_kind.ToUtf8()];
        // Clears the items collection along with the folder, so that nothing from the previous
        // item's folder is used for this one.
        context.target.pst_items = IRdoItemsWrap();
      }
      EXPECT_EQ(WriteExportItem(item, context), ItemWriteResult::kSaved) << out.name << " " << item.subject.ToUtf8();
    }
  }

  // Walks every folder of the sample's first mailbox as the layout's export
  // does and writes its items of the four kinds into both exports' outputs.
  std::vector<Expected> WriteSample(const std::string& sample_name, int layout, ExportOutputs* outs) {
    // Collects one entry for each item written, in the order of the walk. All counts in the test
    // are compared with its size.
    std::vector<Expected> expected;
    const tw_store_samples::Store& sample = tw_store_samples::StoreSample(sample_name);
    const Mailbox& mailbox = sample.mailboxes.at(0);
    // The scan fills the globals used below: the export handle and the folder lists of the layout.
    scan_.Run(CString::FromUtf8(tw_store_test::SampleFile(sample_name)), CString::FromUtf8(std::to_string(layout)));
    EXPECT_NE(g_ExportHandle, nullptr);
    // The check is repeated by hand because this function returns a value and so cannot use
    // ASSERT_NE.
    if (!g_ExportHandle) return expected;
    // Shared by both layouts: it drops other kinds, finds the item's description, notes the
    // expectation once and writes the item to the outputs of both exports.
    auto write = [&](const ExportItem& item) {
      if (!kCalendarKinds.count(item.writer_kind.ToUtf8())) return;
      const Item* described = FindSampleItem(mailbox, item.subject, item.writer_kind.ToUtf8());
      EXPECT_NE(described, nullptr) << item.subject.ToUtf8();
      // An item without a description is reported but not written, so the saved counts still agree
      // with the expected list.
      if (!described) return;
      expected.push_back(ExpectedOf(*described, layout));
      for (int e = 0; e < 2; ++e) WriteAll(outs[e], item);
    };
    // 2007 folders are matched by the mailbox's shown name, 2010 folders by its number as text.
    const CString mailbox_name(mailbox.ShownName());
    if (layout == 2007) {
      ItemWalkOptions2007 options;
      options.handle = g_ExportHandle;
      for (const FolderNode2007& node : g_FolderList2007)
        if (node.mailbox_name == mailbox_name) WalkFolderItems2007(node.folder_id, options, write);
    } else {
      const CString number = CString::FromUtf8(mailbox.NumberText(sample.layout));
      std::vector<FolderNode> folders;
      for (const FolderNode& node : g_FolderList)
        if (node.mailbox_number == number) folders.push_back(node);
      // Root folders are kept in a list of their own and have to be added, or their items would be
      // missed.
      for (const FolderNode& node : g_RootFolderList)
        if (node.mailbox_number == number) folders.push_back(node);
      for (const FolderNode& node : folders) {
        const MailboxMessageTables2010 tables = LoadMailboxMessageTables2010(
            &scan_.Dialog(), g_ExportHandle, node.folder_table_name, node.folder_id);
        ItemWalkOptions2010 options;
        options.handle = g_ExportHandle;
        // The 2010 walk hands out its own struct, so the fields are copied over one by one before
        // the shared lambda can take it. The 2007 walk passes an ExportItem directly.
        WalkFolderItems2010(tables, node.folder_id, options, [&](const ItemToWrite2010& walked) {
          ExportItem item;
          item.layout = 2010;
          item.writer_kind = walked.writer_kind;
          item.item_type = walked.message->item_kind;
          item.key = walked.message->key;
          item.attachment_key = walked.attachment_key;
          item.subject = walked.message->subject;
          item.from = walked.message->sender;
          item.date_text = walked.message->date;
          item.record = walked.record;
          item.record_number = walked.body_record;
          item.body_file = walked.body_file;
          item.body_kind = walked.body_kind;
          item.body_failed = walked.body_failed;
          item.attachments = walked.attachments;
          item.attachment_failures = walked.attachment_failures;
          // The same record number serves twice, as record_number and as the running number.
          item.running_number = walked.body_record;
          write(item);
        });
      }
    }
    // Ends both sessions before the caller starts programs that open the PST files.
    for (int e = 0; e < 2; ++e) outs[e].session.Logoff();
    return expected;
  }

  ScratchDir dir_;
  tw_store_dump::HeadlessScan scan_;
};

}  // namespace


// Each layout's sample written by both exports; every output read back.
TEST_F(CalendarWriterSamples, every_kind_of_both_layouts_reads_back_from_pst_msg_and_html) {
  const std::string msg_reader = dir_.File("msg_reader.py"), html_reader = dir_.File("html_reader.py");
  tw_export_test::WriteBytes(msg_reader, kMsgReader);
  tw_export_test::WriteBytes(html_reader, kHtmlReader);
  // Checks that need a missing program are left out without a failure. The saved counts and the
  // logged failures are checked in any case.
  const bool have_pff = HaveProgram("pffexport"), have_readpst = HaveProgram("readpst");
  const bool have_olefile = RunCommand("/usr/bin/python3 -c 'import olefile'", nullptr) == 0;
  const bool have_msgconvert = HaveProgram("msgconvert"), have_python = HavePython();
  for (int layout : {2007, 2010}) {
    ExportOutputs outs[2];
    Prepare(outs[0], layout, ExportKind::kSaveMailbox);
    Prepare(outs[1], layout, ExportKind::kListExport);
    const std::vector<Expected> expected =
        WriteSample(layout == 2007 ? "store-2007-private" : "store-2010-private", layout, outs);
    std::set<std::string> kinds_seen;
    for (const Expected& e : expected) kinds_seen.insert(e.kind);
    // 2010 activities are written as mail (the 2010 walk's rule).
    EXPECT_EQ(kinds_seen.size(), layout == 2007 ? 4u : 3u) << layout;
    for (ExportOutputs& out : outs) {
      const std::string where = out.name;
      // Any red line fails the test, even if the item itself came back as saved.
      for (const CString& line : out.failures) ADD_FAILURE() << where << ": " << line.ToUtf8();
      for (const ItemExportContext& context : out.contexts)
        EXPECT_EQ(context.saved, static_cast<int>(expected.size())) << where;

      // PST: pffexport's item files (and the body in ItemValues.txt).
      if (have_pff) {
        // pffexport adds ".export" to the target name, which is why the tree is read from there.
        const fs::path target = dir_.path() / (out.name + "-pff");
        ASSERT_EQ(RunCommand("pffexport -q -d -f all -m items -t " + Quote(target.string()) + " " +
                                 Quote(out.pst.string()) + " > /dev/null 2>&1",
                             nullptr),
                  0)
            << where;
        const std::map<std::string, std::string> files = ReadTree(fs::path(target.string() + ".export"));
        for (const Expected& e : expected) {
          const char* file_name = e.kind == "appointment" ? "/Appointment.txt"
                                  : e.kind == "task"      ? "/Task.txt"
                                  : e.kind == "notes"     ? "/Note.txt"
                                                          : "/Activity.txt";
          // The item's folder is not known beforehand, so it is found by file name and subject.
          // Cutting the file name off the path gives the folder with the item's other files.
          std::string text, folder;
          for (const auto& [path, content] : files)
            if (path.size() > strlen(file_name) && path.ends_with(file_name) && PffField(content, "Subject") == e.subject) {
              text = content;
              folder = path.substr(0, path.size() - strlen(file_name));
            }
          const std::string at = where + " pst " + e.subject;
          // Has to stop here: with no match the folder is empty, and files.at below would throw.
          ASSERT_FALSE(text.empty()) << at;
          // Item times are whole seconds, so the nine decimals are fixed zeros, and the zone is
          // part of the text.
          const char* pff_time = "%b %d, %Y %H:%M:%S.000000000 UTC";
          if (e.kind == "appointment") {
            EXPECT_EQ(PffField(text, "Start time"), Reformat(e.start, pff_time)) << at;
            EXPECT_EQ(PffField(text, "End time"), Reformat(e.end, pff_time)) << at;
            EXPECT_EQ(PffField(text, "Location"), e.location) << at;
            // An appointment is delivered at its start time; the other kinds use the item date, as
            // checked in the branch below.
            EXPECT_EQ(PffField(text, "Delivery time"), Reformat(e.start, pff_time)) << at;
            // Appointment.txt shows no body: PidTagBody (0x1000) in ItemValues.txt.
            EXPECT_NE(files.at(folder + "/ItemValues.txt").find("Entry type:\t\t\t0x00001000"), std::string::npos) << at;
            // Each attachment folder may also have an ItemValues.txt, which is not an attachment
            // and is left out of the count.
            size_t attachments = 0;
            for (const auto& [path, content] : files)
              if (path.starts_with(folder + "/Attachments/") && !path.ends_with("ItemValues.txt")) ++attachments;
            EXPECT_EQ(attachments, e.attachments) << at;
          } else {
            EXPECT_EQ(PffField(text, "Delivery time"), Reformat(e.date, pff_time)) << at;
            if (e.kind == "task") {
              EXPECT_EQ(PffField(text, "Start date"), Reformat(e.start, pff_time)) << at;
              EXPECT_EQ(PffField(text, "Due date"), Reformat(e.end, pff_time)) << at;
            } else {
              EXPECT_EQ(PffField(text, "Client submit time"), Reformat(e.date, pff_time)) << at;
            }
            // pffexport puts a blank line between the "Body:" heading and the text. Including it
            // in the search ties the match to the start of the body.
            EXPECT_NE(text.find("Body:\n\n" + e.body), std::string::npos) << at << "\n" << text;
          }
        }
      }

      // PST: readpst's iCalendar output of the appointments.
      if (have_readpst) {
        const fs::path target = dir_.path() / (out.name + "-readpst");
        fs::create_directories(target);
        ASSERT_EQ(RunCommand("readpst -q -t a -o " + Quote(target.string()) + " " + Quote(out.pst.string()), nullptr), 0);
        // All output files are joined, so the check does not depend on how readpst names or splits
        // them.
        std::string calendar;
        for (const auto& [path, content] : ReadTree(target)) calendar += content;
        for (const Expected& e : expected) {
          if (e.kind != "appointment") continue;
          // The line end is part of the search, so a subject that only begins another one does not
          // match.
          const size_t at = calendar.find("SUMMARY:" + e.subject + "\n");
          ASSERT_NE(at, std::string::npos) << where << " readpst " << e.subject << "\n" << calendar;
          // Keeps the part from SUMMARY to the end of the event, so values of another event cannot
          // match. The lines checked below therefore have to come after SUMMARY.
          const std::string event = calendar.substr(at, calendar.find("END:VEVENT", at) - at);
          const char* ics_time = "%Y%m%dT%H%M%SZ";
          EXPECT_NE(event.find("DTSTART;VALUE=DATE-TIME:" + Reformat(e.start, ics_time) + "\n"), std::string::npos) << event;
          EXPECT_NE(event.find("DTEND;VALUE=DATE-TIME:" + Reformat(e.end, ics_time) + "\n"), std::string::npos) << event;
          // iCalendar puts a backslash before a comma in text, so "Room 1, Floor 2" is expected as
          // "Room 1\, Floor 2".
          std::string location;
          for (char c : e.location) location += c == ',' ? std::string("\\,") : std::string(1, c);
          EXPECT_NE(event.find("LOCATION:" + location + "\n"), std::string::npos) << event;
        }
      }

      // MSG: olefile for the properties, msgconvert for the message.
      std::map<std::string, std::map<std::string, std::string>> msgs;  // by subject
      if (have_olefile)
        for (const auto& entry : fs::directory_iterator(out.msg_folder)) {
          auto values = RunReader(msg_reader, entry.path());
          // A file the reader cannot open lands under the empty subject, and items with equal
          // subjects share one entry.
          msgs[values["subject"]] = values;
        }
      if (have_olefile) {
        // Compares the number of different subjects with the number of items, so a lost file and
        // an unreadable one both show up.
        EXPECT_EQ(msgs.size(), expected.size()) << where;
      }
      if (have_msgconvert) {
        // One run over the folder: an .eml beside every .msg, each with the
        // item's subject and body.
        const fs::path converted = dir_.path() / (out.name + "-msgconvert");
        // msgconvert writes its .eml files next to the input. Working on copies keeps the .msg
        // folder as the export left it.
        fs::create_directories(converted);
        for (const auto& entry : fs::directory_iterator(out.msg_folder)) fs::copy(entry.path(), converted);
        EXPECT_EQ(RunCommand("cd " + Quote(converted.string()) + " && msgconvert *.msg > /dev/null 2>&1", nullptr), 0);
        std::string all;
        for (const auto& [path, content] : ReadTree(converted))
          if (path.ends_with(".eml")) all += content;
        for (const Expected& e : expected) {
          EXPECT_NE(all.find("Subject: " + e.subject), std::string::npos) << where << " msgconvert " << e.subject;
          // Only the first line of the body is searched for, which leaves the line ends of the
          // mail form out of the comparison. For a body without a CR, find gives npos and the
          // whole text is used.
          EXPECT_NE(all.find(e.body.substr(0, e.body.find('\r'))), std::string::npos) << where << " msgconvert " << e.subject;
        }
      }
      // HTML: html.parser over each page.
      std::map<std::string, std::map<std::string, std::string>> pages;  // by title
      if (have_python)
        for (const auto& entry : fs::directory_iterator(out.html_folder)) {
          auto values = RunReader(html_reader, entry.path());
          // The page title is the item's subject, so it serves as the key, as the subject does for
          // .msg files.
          pages[values["title"]] = values;
        }
      if (have_python) {
        EXPECT_EQ(pages.size(), expected.size()) << where;
      }
      // The dash in %-d and %-I is a glibc extension that drops the leading zero: "October 5" and
      // "9:00 AM", not "October 05" and "09:00 AM".
      const char* page_time = "%A, %B %-d, %Y %-I:%M %p";
      for (const Expected& e : expected) {
        const std::string at = where + " " + e.subject;
        // Prefix of the named properties as the reader script prints them, followed by the id in
        // four hex digits. Notes get the journal's prefix too but compare no named property.
        const char* set = e.kind == "appointment" ? "lid:00062002:" : e.kind == "task" ? "lid:00062003:" : "lid:0006200a:";
        if (have_olefile) {
          // A missing subject creates an empty entry here, so the comparisons below fail with a
          // message and nothing throws.
          auto& msg = msgs[e.subject];
          EXPECT_EQ(msg["class"], e.kind == "appointment" ? "IPM.Appointment"
                                  : e.kind == "task"      ? "IPM.Task"
                                  : e.kind == "notes"     ? "IPM.StickyNote"
                                                          : "IPM.Activity")
              << at;
          // The reader printed the body with its line breaks escaped, so the expected text needs
          // the same treatment.
          EXPECT_EQ(msg["body"], Escaped(e.body)) << at;
          if (e.kind == "appointment") {
            EXPECT_EQ(msg[std::string(set) + "820d"], e.start) << at;
            EXPECT_EQ(msg[std::string(set) + "820e"], e.end) << at;
            EXPECT_EQ(msg[std::string(set) + "8208"], e.location) << at;
          } else if (e.kind == "task") {
            EXPECT_EQ(msg[std::string(set) + "8104"], e.start) << at;
            EXPECT_EQ(msg[std::string(set) + "8105"], e.end) << at;
          } else if (e.kind == "activity") {
            // An activity has a single date, which must also be the start of its journal entry.
            EXPECT_EQ(msg[std::string(set) + "8706"], e.date) << at;
          }
        }
        if (have_python) {
          auto& page = pages[e.subject];
          // For notes and activities the body is all that is compared here; their subject was
          // already needed to find the page.
          EXPECT_EQ(page["body"], Escaped(e.body)) << at;
          if (e.kind == "appointment") {
            EXPECT_EQ(page["Location"], e.location) << at;
            EXPECT_EQ(page["Start"], Reformat(e.start, page_time)) << at;
            EXPECT_EQ(page["End"], Reformat(e.end, page_time)) << at;
          } else if (e.kind == "task") {
            EXPECT_EQ(page["Start Date"], Reformat(e.start, page_time)) << at;
            EXPECT_EQ(page["Due Date"], Reformat(e.end, page_time)) << at;
          }
        }
      }
    }
  }
}

// No sample appointment has an RTF body: the sample's RTF-only item, given
// to the appointment writer as the 2010 walk hands it on (its RTF body as
// plain text), must reach the item as the RTF document itself and as its
// plain text, and leave the item's body file as it found it.
TEST_F(CalendarWriterSamples, a_2010_rtf_body_reaches_the_rtf_setter_as_the_document_from_the_record) {
  const tw_store_samples::Store& sample = tw_store_samples::StoreSample("store-2010-private");
  const Mailbox& mailbox = sample.mailboxes.at(0);
  // Takes the first item with RTF in the order of the folders and leaves it at null if the sample
  // has none.
  const Item* rtf_item = nullptr;
  for (const Folder* folder : tw_store_samples::AllFolders(mailbox))
    for (const Item& item : folder->items)
      if (!item.body.rtf.empty() && !rtf_item) rtf_item = &item;
  ASSERT_NE(rtf_item, nullptr);
  scan_.Run(CString::FromUtf8(tw_store_test::SampleFile("store-2010-private")), u"2010");
  ASSERT_NE(g_ExportHandle, nullptr);
  auto store = std::make_shared<CMapiStore>();
  auto state = std::make_shared<CRdoFolderState>();
  state->store = store;
  state->folder = store->root.get();
  ItemExportContext context;
  context.export_kind = ExportKind::kListExport;
  context.target.mode = ItemOutputMode::kPst;
  // An in-memory folder is enough here: the properties are read from the model, with no PST file
  // or outside reader.
  context.target.pst_folder = IRdoFolderWrap(state).GetFolders().Add(u"Calendar", _variant_t::Int(9));
  std::vector<CString> failures;
  context.log = [&](const CString& line, bool failure) {
    if (failure) failures.push_back(line);
  };
  int written = 0;
  const CString number = CString::FromUtf8(mailbox.NumberText(sample.layout));
  for (const FolderNode& node : g_FolderList) {
    if (node.mailbox_number != number) continue;
    const MailboxMessageTables2010 tables = LoadMailboxMessageTables2010(
        &scan_.Dialog(), g_ExportHandle, node.folder_table_name, node.folder_id);
    ItemWalkOptions2010 options;
    options.handle = g_ExportHandle;
    WalkFolderItems2010(tables, node.folder_id, options, [&](const ItemToWrite2010& walked) {
      // Only the chosen item is written. The count after the walk then shows that its subject was
      // met exactly once.
      if (walked.message->subject != CString(rtf_item->FullSubject())) return;
      ExportItem item;
      item.layout = 2010;
      // Overrides the kind the walk gave, which sends the item through the appointment writer.
      item.writer_kind = u"appointment";
      item.subject = walked.message->subject;
      // The body file holds only plain text, so the RTF document has to come from the record;
      // without it the writer would have no markup to store.
      item.record = walked.record;
      item.record_number = walked.body_record;
      item.body_file = walked.body_file;
      item.body_kind = walked.body_kind;
      item.body_failed = walked.body_failed;
      // Read before the write and compared after it, since the writer works with this file and
      // might replace its text by the RTF.
      const std::string body_before = ReadBytes(item.body_file.ToUtf8());
      EXPECT_EQ(WriteExportItem(item, context), ItemWriteResult::kSaved);
      EXPECT_EQ(ReadBytes(item.body_file.ToUtf8()), body_before) << "the item's body file is left as it was";
      ++written;
    });
  }
  // Fatal on purpose: with nothing written, back() below would be called on an empty list.
  ASSERT_EQ(written, 1);
  for (const CString& line : failures) ADD_FAILURE() << line.ToUtf8();
  const CMapiMessage& message = *context.target.pst_folder.Folder().messages.back();
  const CMapiValue* compressed = message.props.Get(PidTagRtfCompressed);
  ASSERT_NE(compressed, nullptr);
  // The property holds compressed RTF. It is unpacked so that the comparison is with the sample's
  // document and not with one particular way of packing it.
  unsigned char* rtf = DecompressRtf(compressed->bin.data(), compressed->bin.size(), nullptr);
  ASSERT_NE(rtf, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rtf)), rtf_item->body.rtf);
  std::free(rtf);
  EXPECT_FALSE(message.props.GetString(PidTagBody).empty()) << "its plain text too";
  // The plain text must be free of markup; an RTF document put there by mistake would begin with
  // this control word.
  EXPECT_EQ(message.props.GetString(PidTagBody).find(u"\\rtf"), std::u16string::npos);
}
