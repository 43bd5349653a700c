// The contact and distribution-list writers on the store samples: each
// sample's contacts and lists handed to the writer the way each layout's
// walk hands them, written to PST, MSG and HTML in both exports, and read
// back by independent readers (olefile for MSG, html.parser for HTML,
// pffexport and readpst for PST); the 2010 contact instruction route with
// the real sibling program. Times are compared in UTC under a fixed zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "edbwriter/store_samples.h"
#include "export/item_frame.h"
#include "export/item_walk_2010.h"
#include "export/message_tables_2010.h"
#include "platform/outlook/pst/backend/pst_backend.h"
#include "platform/outlook/rdo.h"
#include "store/body_spool.h"
#include "store/column_numbers.h"
#include "store/record_lists.h"
#include "store/table_list.h"
#include "tests/export/export_test_util.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/store-dump/store_dump.h"
#include "util/spool_lock.h"
#include "util/value_text.h"

namespace {

namespace fs = std::filesystem;
using tw_export_test::Quote;
using tw_export_test::ReadBytes;
using tw_export_test::RunCommand;
using tw_export_test::ScratchDir;
using tw_store_samples::Item;
using tw_store_samples::StoreLayout;

// Several tests loop over both samples and both exports, which gives 2 x 2 = 4 runs per item kind.
// The lower bounds on `checked` at the ends of those tests, such as 4 for contacts or 8 for
// contacts and lists together, come from this product, so a changed array means changed bounds.
const char* const kSamples[] = {"store-2007-private", "store-2010-private"};
const ExportKind kExports[] = {ExportKind::kSaveMailbox, ExportKind::kListExport};

// Judged by the exit status of a bare import, so a missing interpreter and a missing module both
// count as "not there". The MSG tests then skip rather than fail.
bool HaveOlefile() { return RunCommand("/usr/bin/python3 -c 'import olefile'", nullptr) == 0; }

std::string U8(const std::u16string& text) { return CString(text).ToUtf8(); }

// ------------------------------------------------------------ the walks

using ItemVisitor = std::function<void(const ExportItem&, const Item&)>;

// The pointers lead into `sample`, which has to outlive the result. Items come in mailbox, folder
// and listing order, and the 2007 branch of VisitSampleItems hands them out in that order.
std::vector<const Item*> SampleItemsOfKind(const tw_store_samples::Store& sample, const std::string& kind) {
  std::vector<const Item*> items;
  for (const auto& mailbox : sample.mailboxes)
    for (const tw_store_samples::Folder* folder : tw_store_samples::AllFolders(mailbox))
      for (const Item* item : folder->ListedItems())
        if (item->kind == kind) items.push_back(item);
  return items;
}

// Hands every item of `kind` of the sample to `visit` as an ExportItem the
// way the layout's walk does: 2007 the "Msg" record number and the text
// body spooled; 2010 the body row read and spooled by the real 2010 walk.
// Returns how many were visited.
int VisitSampleItems(const std::string& sample_name, const std::string& kind, const ItemVisitor& visit) {
  const tw_store_samples::Store& sample = tw_store_samples::StoreSample(sample_name);
  // What the sample says should be there. The 2007 branch visits exactly these items, while the
  // 2010 branch uses them only to find the partner of an item that the walk found by itself.
  const std::vector<const Item*> expected = SampleItemsOfKind(sample, kind);
  const bool layout_2007 = sample.layout == StoreLayout::k2007;
  // The scan runs before the globals below are read: g_MsgTableHandle for 2007, g_ExportHandle and
  // g_FolderList for 2010. It stays in scope for the whole function because the 2010 branch also
  // passes its dialog to the table loader.
  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(tw_store_test::SampleFile(sample_name)), layout_2007 ? u"2007" : u"2010");
  int visited = 0;
  if (layout_2007) {
    // The ASSERT macros of gtest need a function that returns void, so this one records the
    // failure with EXPECT and leaves by an explicit return of 0.
    EXPECT_TRUE(g_MsgTableHandle) << sample_name;
    if (!g_MsgTableHandle) return 0;
    for (const Item* e : expected) {
      ExportItem item;
      item.layout = 2007;
      item.writer_kind = CString::FromUtf8(kind);
      item.item_type = item.writer_kind;
      item.subject = CString(e->FullSubject());
      item.date_text = FiletimeToLocalText(e->date);
      item.table = g_MsgTableHandle.get();
      // The record number doubles as the running number in this layout. The list test relies on
      // that when it looks for the running number at the end of the file name.
      item.record_number = e->record;
      item.running_number = e->record;
      edb_record_t* record = nullptr;
      // An unreadable record does not drop the item: it is still visited, just without a body
      // file. The record serves only to spool the body and is freed before the visit, so the
      // visitor gets the table and the number, not this pointer.
      if (edb_table_get_record(item.table, e->record, &record, nullptr) == 1 && record) {
        CSpoolLock lock;
        // Reset under the lock, so that a kind left over from an earlier body cannot carry into
        // this one. The lock covers the spooling and ends with this block, which means it is no
        // longer held when the visitor runs the writer.
        g_BodyKind = 0;
        const CString path = SpoolTextBody(record, g_ColMsgS1000, nullptr);
        // An empty path means that no text body was spooled. File and kind are set together or not
        // at all, so the writer never gets kind 1 without a file to read.
        if (!path.IsEmpty()) {
          item.body_file = path;
          item.body_kind = 1;
        }
        edb_record_free(&record, nullptr);
      }
      visit(item, *e);
      ++visited;
    }
    return visited;
  }
  EXPECT_TRUE(g_ExportHandle) << sample_name;
  // The loop runs over a copy, so its iterators stay valid even if the global list changes while a
  // folder is loaded or walked.
  std::vector<FolderNode> folders(g_FolderList.begin(), g_FolderList.end());
  for (const FolderNode& node : folders) {
    const MailboxMessageTables2010 tables = LoadMailboxMessageTables2010(
        &scan.Dialog(), g_ExportHandle, node.folder_table_name, node.folder_id);
    ItemWalkOptions2010 options;
    options.handle = g_ExportHandle;
    options.save_attachments = false;
    WalkFolderItems2010(tables, node.folder_id, options, [&](const ItemToWrite2010& walked) {
      // The walk reports items of many kinds. Those of another kind are passed over silently and
      // do not count as visited.
      if (walked.writer_kind != CString::FromUtf8(kind)) return;
      // The partner in the sample is found by subject alone, without a break, so the last of
      // several equal subjects would win. Samples therefore need distinct subjects within one kind
      // for the expected values to belong to the right item.
      const Item* match = nullptr;
      for (const Item* e : expected)
        if (CString(e->FullSubject()) == walked.message->subject) match = e;
      // An item that the walk finds but the sample does not know is recorded as a failure, then
      // left out of the visit and of the count, since there is nothing to compare it with.
      EXPECT_NE(match, nullptr) << walked.message->subject.ToUtf8();
      if (!match) return;
      ExportItem item;
      item.layout = 2010;
      item.writer_kind = walked.writer_kind;
      item.item_type = walked.message->item_kind;
      item.key = walked.message->key;
      item.subject = walked.message->subject;
      item.date_text = walked.message->date;
      item.record = walked.record;
      item.record_number = walked.body_record;
      item.body_file = walked.body_file;
      item.body_kind = walked.body_kind;
      item.running_number = walked.body_record;
      // Called from inside the walk's callback, while the walked item with its record and body
      // file is still the current one. A visitor that needs something later has to copy it.
      visit(item, *match);
      ++visited;
    });
  }
  return visited;
}

// ------------------------------------------------------------ readers

// A .msg file through olefile: "text.XXXX" for every string property
// (UTF-16), "fixed.TTTTTTTT" the 8 value bytes in hex of every fixed-size
// property, and "member.8054.N" / "member.8055.N" = name|type|address of
// each one-off entry id of the list's members (named properties found
// through the file's name-to-id map).
std::map<std::string, std::string> ReadMsg(const std::string& path) {
  // The script prints one "key, tab, value" line per property, so line breaks inside a value are
  // escaped, and backslashes are doubled first to keep the escapes unambiguous. For members it
  // maps a numeric name to its property: 0x8054 at index 3 becomes 0x8003, and its values are read
  // from the streams 80031102-00000000, -00000001 and so on until one is absent.
  static const char* kScript = R"PY(
import olefile, struct, sys
ole = olefile.OleFileIO(sys.argv[1])
def put(k, v):
    sys.stdout.write(k + "\t" + v.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r") + "\n")
for entry in ole.listdir(streams=True, storages=False):
    if len(entry) == 1 and entry[0].startswith("__substg1.0_") and entry[0].endswith("001F"):
        put("text." + entry[0][12:16], ole.openstream(entry).read().decode("utf-16-le").rstrip("\x00"))
props = ole.openstream("__properties_version1.0").read()
for off in range(32, len(props) - 15, 16):
    tag = struct.unpack_from("<I", props, off)[0]
    put("fixed.%08X" % tag, props[off + 8:off + 16].hex())
def oneoff(b):
    flags = struct.unpack_from("<H", b, 22)[0]
    text = b[24:].decode("utf-16-le") if flags & 0x8000 else b[24:].decode("latin-1")
    return "|".join(text.split("\x00")[:3])
if ole.exists("__nameid_version1.0/__substg1.0_00030102"):
    ent = ole.openstream("__nameid_version1.0/__substg1.0_00030102").read()
    for off in range(0, len(ent) - 7, 8):
        lid, kind, idx = struct.unpack_from("<IHH", ent, off)
        if kind & 1 or lid not in (0x8054, 0x8055):
            continue
        i = 0
        while ole.exists("__substg1.0_%04X1102-%08X" % (0x8000 + idx, i)):
            put("member.%04X.%d" % (lid, i), oneoff(ole.openstream("__substg1.0_%04X1102-%08X" % (0x8000 + idx, i)).read()))
            i += 1
)PY";
  std::map<std::string, std::string> fields;
  std::string out;
  const int rc = RunCommand("/usr/bin/python3 -c " + Quote(kScript) + " " + Quote(path), &out);
  // A failed script is recorded but does not stop the caller, which then goes on with whatever was
  // printed. This is why the tests look keys up with count() and a fallback text instead of a bare
  // at(), which would throw.
  EXPECT_EQ(rc, 0) << out;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    // A line without a tab is not from put(), for example a message of the interpreter, and is
    // ignored.
    if (tab == std::string::npos) continue;
    std::string value;
    // Undoes the escaping of put() from left to right. A backslash followed by the letter n in the
    // original text was written as two backslashes and an n: the first pair yields one backslash
    // and the n follows as a plain letter, so no line break appears that was not there.
    for (size_t i = tab + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        const char c = line[++i];
        value += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
      } else {
        value += line[i];
      }
    }
    fields[line.substr(0, tab)] = value;
  }
  return fields;
}

// The page's text as html.parser sees it, one data chunk per line.
std::string HtmlText(const std::string& path) {
  // With convert_charrefs the parser turns character references into the characters themselves, so
  // a caller can search for a value as it stands in the sample, whatever escaping the page uses.
  // Chunks of pure white space are dropped.
  static const char* kScript = R"PY(
import sys
from html.parser import HTMLParser
class P(HTMLParser):
    def handle_data(self, data):
        if data.strip():
            print(data.strip())
p = P(convert_charrefs=True)
p.feed(open(sys.argv[1], encoding="utf-8").read())
p.close()
)PY";
  std::string out;
  EXPECT_EQ(RunCommand("/usr/bin/python3 -c " + Quote(kScript) + " " + Quote(path), &out), 0) << out;
  return out;
}

// A FILETIME as the little-endian hex of its 8 bytes.
std::string FiletimeHex(uint64_t filetime) {
  std::string hex;
  // Room for two digits and the terminating zero. The digits are lower case like those of Python's
  // hex(), with which the result is compared: 0x01D0000000000002 gives "020000000000d001".
  char buf[3];
  for (int i = 0; i < 8; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>((filetime >> (8 * i)) & 0xff));
    hex += buf;
  }
  return hex;
}

std::vector<fs::path> FilesWithExtension(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> files;
  // The directory iterator throws on a folder that does not exist, so that case is answered with
  // an empty list. The extension is compared with its dot and in exact case, and the order of the
  // files is unspecified.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().extension() == extension) files.push_back(entry.path());
  return files;
}

// What the contact writer must put, by layout.
struct ExpectedContact {
  std::string display_name, given, surname, middle, business_phone, mobile, home_phone, locality, street, postal;
  std::string file_as, email1, home_street;
  uint64_t birthday = 0;
};

// A column that is absent and one with empty text both give an empty string. The tests treat the
// two alike: there is no value that the writer should have put.
std::string PropertyText(const Item& item, const char* column) {
  const tw_store_samples::Property* p = item.Find(column);
  return p ? U8(p->text) : std::string();
}

// Restates the writer's choice of columns for one layout, so a deliberate change of that choice
// has to be made here as well. Each fallback must come after the read of its main column, because
// it applies only while the field is still empty.
ExpectedContact ExpectedOf(const Item& item, int layout) {
  ExpectedContact e;
  // 2007 puts the subject as the full name after the display name (the
  // later put wins); 2010 keeps the display name.
  e.display_name = layout == 2007 ? U8(item.FullSubject()) : PropertyText(item, "S3001");
  // Only 2010 falls back to the full-name column, and only when S3001 has no text. For 2007 the
  // subject has already been taken.
  if (layout == 2010 && e.display_name.empty()) e.display_name = PropertyText(item, "S82a0");
  e.given = PropertyText(item, "S3a06");
  e.surname = PropertyText(item, "S3a11");
  e.middle = PropertyText(item, "S3a44");
  e.business_phone = PropertyText(item, "S3a08");
  e.mobile = PropertyText(item, "S3a1c");
  e.home_phone = PropertyText(item, "S3a09");
  if (layout == 2010 && e.home_phone.empty()) e.home_phone = PropertyText(item, "S8145");
  e.locality = PropertyText(item, "S3a27");
  e.street = PropertyText(item, "S3a29");
  e.postal = PropertyText(item, "S3a15");
  // Birthday stays 0 when the column is absent, and the tests read 0 as "no birthday may be
  // written".
  if (const tw_store_samples::Property* p = item.Find("T3a42")) e.birthday = p->time;
  e.home_street = PropertyText(item, "S3a5d");
  // 2007 files a contact under its subject; 2010 under its file-as column.
  e.file_as = layout == 2007 ? U8(item.FullSubject()) : PropertyText(item, "S81c2");
  // The first e-mail address: the first column of the layout's chain with
  // text ("S801a" is no column of the 2007 table).
  const std::vector<const char*> chain =
      layout == 2007 ? std::vector<const char*>{"S81b1", "S81b0", "S8010", "S803a", "S82f6", "S803b", "S802c"}
                     : std::vector<const char*>{"S802c", "S81b0", "S3003", "S803a", "S8023"};
  // Stops taking values once one is found: if S81b1 is absent and S81b0 has text in 2007, that
  // text stays and the later columns are not looked at. The order of the chain is thus part of the
  // expectation.
  for (const char* column : chain)
    if (e.email1.empty()) e.email1 = PropertyText(item, column);
  return e;
}

// Built in the same "name|type|address" form that the reader scripts print for a one-off entry id,
// and in the order of the sample, so members can be compared by index as plain strings.
std::vector<std::string> ExpectedMembers(const Item& item) {
  std::vector<std::string> members;
  for (const auto& m : item.members) members.push_back(U8(m.name) + "|" + U8(m.address_type) + "|" + U8(m.address));
  return members;
}

// Puts a backslash before commas and semicolons, which separate values in a vCard: "a, b;c"
// becomes "a\, b\;c". Other characters pass unchanged.
std::string VcardEscaped(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == ',' || c == ';') out += '\\';
    out += c;
  }
  return out;
}

// One Contact.txt of pffexport: "Key:<tabs>value" lines.
std::map<std::string, std::string> ReadPffFields(const std::string& path) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(ReadBytes(path));
  std::string line;
  while (std::getline(lines, line)) {
    // The separator is a colon directly followed by a tab, so a colon inside a key or a value does
    // not split the line. Lines without that pair are skipped.
    const size_t colon = line.find(":\t");
    if (colon == std::string::npos) continue;
    // Skips the run of tabs that aligns the values. A line with nothing after the tabs gives an
    // empty value rather than a call of substr with npos, which would throw.
    const size_t value = line.find_first_not_of('\t', colon + 1);
    // emplace keeps the first line of a key when the key comes again, unlike ReadMsg, where the
    // last one wins.
    fields.emplace(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
  }
  return fields;
}

// The members pffexport dumps for a list's 0x8054 / 0x8055 values (their
// bytes, a multi-valued binary of one-off entry ids), as
// "8054|name|type|address".
std::vector<std::string> ReadPffListMembers(const std::string& path) {
  // The script collects the hex dump that follows each matching heading, then splits the bytes by
  // the table in front: a count, that many 4-byte offsets, then the values. With a count of 2 the
  // offsets sit at bytes 4 and 8; the first value ends where the second starts, and the total
  // length is appended to close the last one.
  static const char* kScript = R"PY(
import re, sys
lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().split("\n")
i = 0
while i < len(lines):
    m = re.match(r"Maps to entry type:\s+0x0000(805[45])", lines[i])
    if not m:
        i += 1
        continue
    data = bytearray()
    j = i + 2
    while j < len(lines) and lines[j].startswith("0x"):
        data += bytes(int(t, 16) for t in lines[j][12:61].split())
        j += 1
    count = int.from_bytes(data[0:4], "little")
    offsets = [int.from_bytes(data[4 + 4 * k:8 + 4 * k], "little") for k in range(count)] + [len(data)]
    for k in range(count):
        b = bytes(data[offsets[k]:offsets[k + 1]])
        flags = int.from_bytes(b[22:24], "little")
        text = b[24:].decode("utf-16-le" if flags & 0x8000 else "latin-1")
        print(m.group(1) + "|" + "|".join(text.split("\x00")[:3]))
    i = j
)PY";
  std::string out;
  EXPECT_EQ(RunCommand("/usr/bin/python3 -c " + Quote(kScript) + " " + Quote(path), &out), 0) << out;
  std::vector<std::string> members;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) members.push_back(line);
  return members;
}

// ------------------------------------------------------------ fixture

class ContactExport : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The zone is a setting of the whole process, and
  // tzset makes the C library take up the new value before any date is converted.
  static void SetUpTestSuite() {
    // A zone with summer time, so local and UTC differ and the birthday
    // and dates must come back to the same instant.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    InstallPstBackend();
  }

  // Each item gets a context of its own, so the counters start afresh and a test can expect
  // exactly 1 saved or failed. The log is different: it belongs to the fixture and grows over all
  // contexts of a test unless the test clears it.
  ItemExportContext Context(ItemOutputMode mode, ExportKind kind, const fs::path& out) {
    // The output folder exists even when nothing is written to it. The EML test depends on this,
    // since fs::is_empty throws on a missing path.
    fs::create_directories(out);
    fs::create_directories(temp_);
    ItemExportContext context;
    context.export_kind = kind;
    context.target.mode = mode;
    context.output_folder = CString(out.u16string());
    context.temp_folder = CString(temp_.u16string());
    context.sibling_program = CString::FromUtf8(VOSTREL_BINARY);
    // The run's held destination, which the sibling gets and works below.
    if (!destination_.IsHeld()) {
      // Reached on the first call of a test only, because gtest makes a new fixture for each test
      // and later calls find the folder already held.
      CString why;
      EXPECT_EQ(destination_.Hold(CString::FromUtf8(dir_.path().string()), &why), HoldOutcome::kHeld) << why.ToUtf8();
    }
    context.destination_folder = &destination_;
    context.output_path = SaveMailboxOutputPath(context.output_folder);
    // Failure lines get the prefix "RED ", which the test of a failing sibling looks for. The
    // function captures the fixture, so a context must not be used after its test has ended.
    context.log = [this](const CString& line, bool failure) { log_.push_back((failure ? "RED " : "") + line.ToUtf8()); };
    return context;
  }

  std::string Log() const {
    std::string text;
    for (const auto& line : log_) text += line + "\n";
    return text;
  }

  // The order of these members matters: temp_ is initialised from dir_, so dir_ must be declared
  // first. Members are destroyed in reverse, so the held folder is also let go before the scratch
  // directory it lies in.
  ScratchDir dir_;
  HeldFolder destination_;
  fs::path temp_ = dir_.path() / "temp";
  std::vector<std::string> log_;
};

// Serves as a message prefix and, in the MSG and HTML tests, as a folder name, so it has to differ
// for each combination. It contains a space, which is why paths go through Quote before they reach
// a shell command.
std::string Where(const std::string& sample, ExportKind kind) {
  return sample + (kind == ExportKind::kSaveMailbox ? " save-mailbox" : " list-export");
}

// ------------------------------------------------------------ MSG

TEST_F(ContactExport, contacts_reach_msg_files_with_names_phones_addresses_and_birthday_in_utc) {
  if (!HaveOlefile()) GTEST_SKIP() << "python3 olefile missing: the MSG read-back was skipped";
  int checked = 0;
  for (const char* sample : kSamples) {
    for (ExportKind kind : kExports) {
      const std::string where = Where(sample, kind);
      const fs::path out = dir_.path() / "msg" / where;
      // Still 0 after the visit if no contact came, which the check below the visit turns into a
      // failure. Otherwise an empty visit would pass with nothing tested.
      int layout = 0;
      VisitSampleItems(sample, "contact", [&](const ExportItem& item, const Item& expected) {
        layout = item.layout;
        ItemExportContext context = Context(ItemOutputMode::kMsg, kind, out);
        // An ASSERT inside the lambda leaves only the lambda. The failure is recorded, this
        // contact is not counted, and the visit goes on with the next one.
        ASSERT_EQ(WriteExportItem(item, context), ItemWriteResult::kSaved) << where << "\n" << Log();
        EXPECT_EQ(context.saved, 1);
        EXPECT_EQ(context.failed, 0) << Log();
        // The writer chooses the final name and leaves it in the context's target, so it can be
        // read only after WriteExportItem has returned.
        const std::string path = context.target.file_path.ToUtf8();
        ASSERT_TRUE(fs::exists(path)) << path;
        const auto msg = ReadMsg(path);
        const ExpectedContact e = ExpectedOf(expected, item.layout);
        const std::string at = where + " " + U8(expected.FullSubject());
        EXPECT_EQ(msg.count("text.001A") ? msg.at("text.001A") : "", "IPM.Contact") << at;
        EXPECT_EQ(msg.count("text.0037") ? msg.at("text.0037") : "", U8(expected.FullSubject())) << at;
        const std::pair<const char*, std::string> texts[] = {
            {"text.3001", e.display_name}, {"text.3A06", e.given},          {"text.3A11", e.surname},
            {"text.3A44", e.middle},       {"text.3A08", e.business_phone}, {"text.3A1C", e.mobile},
            {"text.3A09", e.home_phone},   {"text.3A27", e.locality},       {"text.3A29", e.street},
            {"text.3A15", e.postal}};
        for (const auto& [key, value] : texts) {
          // A value that the sample lacks must leave no property at all. An empty string property
          // would be a failure here, not an equal result.
          if (value.empty()) {
            EXPECT_EQ(msg.count(key), 0u) << at << " " << key << " was put although empty";
            continue;
          }
          EXPECT_EQ(msg.count(key) ? msg.at(key) : "(none)", value) << at << " " << key;
        }
        // Compares the raw 8 bytes with the sample's instant. Under the zone set for the suite, a
        // mix-up of local time and UTC would move the value by one or two hours and so show up.
        if (e.birthday)
          EXPECT_EQ(msg.count("fixed.3A420040") ? msg.at("fixed.3A420040") : "(none)", FiletimeHex(e.birthday)) << at;
        else
          EXPECT_EQ(msg.count("fixed.3A420040"), 0u) << at;
        // The row's date, as delivery time, is the sample's instant.
        EXPECT_EQ(msg.count("fixed.0E060040") ? msg.at("fixed.0E060040") : "(none)", FiletimeHex(expected.date)) << at;
        if (!expected.body.text.empty()) {
          EXPECT_EQ(msg.count("text.1000") ? msg.at("text.1000") : "(none)", U8(expected.body.text)) << at;
        }
        ++checked;
      });
      EXPECT_GT(layout, 0) << where << ": no contact visited";
    }
  }
  EXPECT_GE(checked, 4);
}

// A 2010 contact for which the walk found no RTF, HTML or text body: the
// list export gives it its display name (S3001, not the full-name column
// S82a0) as the plain-text body; Save Mailbox leaves the body empty.
TEST_F(ContactExport, a_2010_contact_without_a_body_gets_its_display_name_as_body_in_the_list_export_only) {
  if (!HaveOlefile()) GTEST_SKIP() << "python3 olefile missing: the MSG read-back was skipped";
  int checked = 0;
  for (ExportKind kind : kExports) {
    const std::string where = Where("store-2010-private", kind);
    const fs::path out = dir_.path() / "msg-no-body" / where;
    VisitSampleItems("store-2010-private", "contact", [&](const ExportItem& walked, const Item& expected) {
      const std::string display_name = PropertyText(expected, "S3001");
      // Without a display name the expected body would be empty in both exports, and the
      // comparison could not tell them apart.
      if (display_name.empty()) return;
      // The walked item is const, so a copy is changed. File and kind are cleared together, which
      // gives the writer the state of a contact whose body was not found.
      ExportItem item = walked;
      item.body_file.Empty();
      item.body_kind = 0;
      ItemExportContext context = Context(ItemOutputMode::kMsg, kind, out);
      ASSERT_EQ(WriteExportItem(item, context), ItemWriteResult::kSaved) << where << "\n" << Log();
      const auto msg = ReadMsg(context.target.file_path.ToUtf8());
      const std::string body = msg.count("text.1000") ? msg.at("text.1000") : "";
      EXPECT_EQ(body, kind == ExportKind::kListExport ? display_name : "") << where << " " << U8(expected.FullSubject());
      ++checked;
    });
  }
  // At least one contact with a display name for each of the two exports.
  EXPECT_GE(checked, 2);
}

TEST_F(ContactExport, lists_reach_msg_files_with_every_member_exact_from_its_entry_id) {
  if (!HaveOlefile()) GTEST_SKIP() << "python3 olefile missing: the MSG read-back was skipped";
  int checked = 0;
  for (const char* sample : kSamples) {
    for (ExportKind kind : kExports) {
      const std::string where = Where(sample, kind);
      const fs::path out = dir_.path() / "msg-dl" / where;
      VisitSampleItems(sample, "distlist", [&](const ExportItem& item, const Item& expected) {
        ItemExportContext context = Context(ItemOutputMode::kMsg, kind, out);
        ASSERT_EQ(WriteExportItem(item, context), ItemWriteResult::kSaved) << where << "\n" << Log();
        EXPECT_EQ(context.failed, 0) << Log();
        const std::string path = context.target.file_path.ToUtf8();
        // The list's file carries its running number (the record number);
        // the two mailboxes' lists meet in one folder here, so the second
        // is numbered " (2)" rather than written over the first.
        const std::string stem = fs::path(path).stem().string();
        const std::string number = std::to_string(item.running_number);
        // Accepts the number at the very end of the stem or followed by " (": with number 12, both
        // "Team 12" and "Team 12 (2)" pass. The size test comes first because the subtraction is
        // unsigned and would wrap for a stem shorter than the number.
        EXPECT_TRUE(stem.size() >= number.size() && (stem.compare(stem.size() - number.size(), number.size(), number) == 0 ||
                                                     stem.find(number + " (") != std::string::npos))
            << path;
        const auto msg = ReadMsg(path);
        EXPECT_EQ(msg.count("text.001A") ? msg.at("text.001A") : "", "IPM.DistList");
        EXPECT_EQ(msg.count("text.3001") ? msg.at("text.3001") : "", U8(expected.FullSubject()));
        const std::vector<std::string> members = ExpectedMembers(expected);
        // A list without members would make the loops below pass without comparing anything.
        ASSERT_FALSE(members.empty());
        // Both named properties must hold the full member list in the same order, so the same
        // expectation is applied to each.
        for (const char* lid : {"8054", "8055"}) {
          for (size_t i = 0; i < members.size(); ++i) {
            const std::string key = std::string("member.") + lid + "." + std::to_string(i);
            EXPECT_EQ(msg.count(key) ? msg.at(key) : "(none)", members[i]) << where << " " << key;
          }
          // The index after the last member must be absent, so a surplus entry fails too: with 3
          // members, 0 to 2 must match and 3 must not exist.
          EXPECT_EQ(msg.count(std::string("member.") + lid + "." + std::to_string(members.size())), 0u);
        }
        ++checked;
      });
    }
  }
  EXPECT_GE(checked, 4);
}

// ------------------------------------------------------------ HTML

TEST_F(ContactExport, contacts_and_lists_reach_html_pages_and_leave_no_msg_behind) {
  int checked = 0;
  for (const char* sample : kSamples) {
    for (ExportKind kind : kExports) {
      const std::string where = Where(sample, kind);
      const fs::path out = dir_.path() / "html" / where;
      for (const char* item_kind : {"contact", "distlist"}) {
        VisitSampleItems(sample, item_kind, [&](const ExportItem& item, const Item& expected) {
          ItemExportContext context = Context(ItemOutputMode::kHtml, kind, out);
          ASSERT_EQ(WriteExportItem(item, context), ItemWriteResult::kSaved) << where << "\n" << Log();
          // Needs no optional package: html.parser belongs to Python's standard library, so this
          // test has no skip.
          const std::string page = HtmlText(context.target.file_path.ToUtf8());
          const std::string at = where + " " + U8(expected.FullSubject());
          if (expected.kind == "contact") {
            const ExpectedContact e = ExpectedOf(expected, item.layout);
            for (const std::string& value : {e.given, e.surname, e.business_phone, e.mobile, e.locality})
              if (!value.empty()) {
                // The value may stand anywhere in the page's text. This shows that it arrived,
                // while its label and position are not checked.
                EXPECT_NE(page.find(value), std::string::npos) << at << ": " << value << "\n" << page;
              }
          } else {
            for (const auto& m : expected.members) {
              EXPECT_NE(page.find(U8(m.name)), std::string::npos) << at << ": " << U8(m.name) << "\n" << page;
              EXPECT_NE(page.find(U8(m.address)), std::string::npos) << at << ": " << U8(m.address);
            }
          }
          ++checked;
        });
      }
      // Checked once per sample and export, after both kinds have been written to the same folder.
      // The search goes into subfolders as well.
      EXPECT_TRUE(FilesWithExtension(out, ".msg").empty()) << where << ": the work item was saved as output";
    }
  }
  EXPECT_GE(checked, 8);
}

// ------------------------------------------------------------ PST

// Writes every contact and list of the sample into a fresh PST's
// "Contacts" folder; the PST path.
fs::path WriteSampleToPst(const fs::path& folder, const std::string& sample, ExportKind kind,
                          const std::function<ItemExportContext(ItemOutputMode, ExportKind, const fs::path&)>& make,
                          std::string* log) {
  // The context maker comes in as a parameter because Context is a protected member of the
  // fixture, which a free function cannot call. The caller wraps it in a lambda.
  fs::create_directories(folder);
  const fs::path pst = folder / "Box.pst";
  SetRdoProfilePath((folder / "profile.txt").string());
  IRdoSessionWrap session;
  EXPECT_EQ(CreateSessionByName(u"Redemption.RDOSession", session), S_OK);
  session.Logon();
  IRdoFolderWrap top = session.GetStores().AddPstStore(CString(pst.u16string()), _variant_t(2), _variant_t(u"Box"));
  // One folder takes the contacts and lists of all mailboxes of the sample, so items with equal
  // subjects from two mailboxes end up side by side.
  IRdoFolderWrap contacts = top.GetFolders().Add(u"Contacts", _variant_t::Int(10));
  for (const char* item_kind : {"contact", "distlist"}) {
    VisitSampleItems(sample, item_kind, [&](const ExportItem& item, const Item&) {
      ItemExportContext context = make(ItemOutputMode::kPst, kind, folder / "out");
      // The context maker knows nothing of the PST, so the target folder is added here for each
      // new context, before the writer is called.
      context.target.pst_folder = contacts;
      EXPECT_EQ(WriteExportItem(item, context), ItemWriteResult::kSaved) << sample << "\n" << *log;
    });
  }
  // The session is closed before the path is returned, because the caller hands the file straight
  // to other programs.
  session.Logoff();
  return pst;
}

TEST_F(ContactExport, contacts_and_lists_reach_a_pst_that_pffexport_and_readpst_read) {
  const bool have_pff = tw_export_test::HaveProgram("pffexport");
  const bool have_readpst = tw_export_test::HaveProgram("readpst");
  // One of the two readers is enough to run the test; each half below runs only if its own program
  // is there.
  if (!have_pff && !have_readpst) GTEST_SKIP() << "pffexport and readpst missing: the PST read-back was skipped";
  for (const char* sample : kSamples) {
    for (ExportKind kind : kExports) {
      const std::string where = Where(sample, kind);
      const fs::path folder = dir_.path() / "pst" / (std::string(sample) + (kind == ExportKind::kSaveMailbox ? "-s" : "-l"));
      std::string log;
      const fs::path pst = WriteSampleToPst(
          folder, sample, kind,
          [this](ItemOutputMode mode, ExportKind k, const fs::path& out) { return Context(mode, k, out); }, &log);
      const tw_store_samples::Store& store = tw_store_samples::StoreSample(sample);
      const int layout = store.layout == StoreLayout::k2007 ? 2007 : 2010;
      const std::vector<const Item*> contacts = SampleItemsOfKind(store, "contact");
      const std::vector<const Item*> lists = SampleItemsOfKind(store, "distlist");
      // Both kinds must occur in the sample, or the loops and the member comparison below would
      // succeed on nothing.
      ASSERT_FALSE(contacts.empty());
      ASSERT_FALSE(lists.empty());

      if (have_pff) {
        const fs::path target = folder / "pff";
        std::string out;
        ASSERT_EQ(RunCommand("pffexport -q -d -t " + Quote(target.string()) + " " + Quote(pst.string()), &out), 0)
            << out;
        std::vector<std::map<std::string, std::string>> cards;
        std::vector<std::string> members;
        // The dump is read from the given target name with ".export" added, not from the target
        // path itself.
        for (const fs::path& f : FilesWithExtension(target.string() + ".export", ".txt")) {
          if (f.filename() == "Contact.txt") cards.push_back(ReadPffFields(f.string()));
          // rfind with start position 0 is a "begins with" test: the folder name must start with
          // DistributionList, and what follows is left open. The item values of other kinds of
          // items are thereby passed over.
          if (f.filename() == "ItemValues.txt" && f.parent_path().filename().string().rfind("DistributionList", 0) == 0) {
            const std::vector<std::string> got = ReadPffListMembers(f.string());
            members.insert(members.end(), got.begin(), got.end());
          }
        }
        for (const Item* c : contacts) {
          const ExpectedContact e = ExpectedOf(*c, layout);
          int found = 0;
          for (const auto& card : cards) {
            // Cards are matched by subject. If two mailboxes hold a contact with the same subject,
            // every matching card is compared, and at least one must be found.
            if (!card.count("Subject") || card.at("Subject") != U8(c->FullSubject())) continue;
            ++found;
            const std::pair<const char*, std::string> fields[] = {
                {"Given name", e.given},           {"Surname", e.surname},
                {"Mobile phone number", e.mobile}, {"Business phone number 1", e.business_phone},
                {"Home phone number", e.home_phone}, {"Postal address", e.postal},
                {"Locality", e.locality},           {"Email address 1", e.email1}};
            // A field that the card does not show counts as empty, so a value the sample lacks may
            // be missing or blank in the dump, but must not hold text.
            for (const auto& [key, value] : fields)
              EXPECT_EQ(card.count(key) ? card.at(key) : "", value) << where << " " << U8(c->FullSubject()) << ": " << key;
          }
          EXPECT_GT(found, 0) << where << ": pffexport shows no contact " << U8(c->FullSubject());
        }
        // Members decoded from 0x8054 and 0x8055: names and addresses exact.
        std::vector<std::string> expected_members;
        // Each member is expected twice, once for each property: a list with 2 members gives 4
        // strings.
        for (const Item* l : lists)
          for (const char* lid : {"8054", "8055"})
            for (const std::string& m : ExpectedMembers(*l)) expected_members.push_back(std::string(lid) + "|" + m);
        // Both sides are sorted because the order in which the directory iterator finds the lists
        // is unspecified. Repeated strings are kept, so a member that is lost or doubled still
        // makes the vectors differ.
        std::sort(expected_members.begin(), expected_members.end());
        std::sort(members.begin(), members.end());
        EXPECT_EQ(members, expected_members) << where;
      }
      if (have_readpst) {
        const fs::path target = folder / "readpst";
        fs::create_directories(target);
        std::string out;
        ASSERT_EQ(RunCommand("readpst -q -cv -o " + Quote(target.string()) + " " + Quote(pst.string()), &out), 0) << out;
        std::string cards;
        // The output of readpst is joined into one string, so the checks below do not depend on
        // how it names or divides its files.
        for (const auto& entry : fs::recursive_directory_iterator(target))
          if (entry.is_regular_file()) cards += ReadBytes(entry.path().string());
        for (const Item* c : contacts) {
          const ExpectedContact e = ExpectedOf(*c, layout);
          const std::string at = where + " " + U8(c->FullSubject());
          if (!e.file_as.empty()) {
            EXPECT_NE(cards.find("FN:" + VcardEscaped(e.file_as)), std::string::npos) << at << "\n" << cards;
          }
          if (!e.surname.empty()) {
            EXPECT_NE(cards.find("N:" + e.surname + ";" + e.given), std::string::npos) << at << "\n" << cards;
          }
          if (!e.business_phone.empty()) {
            EXPECT_NE(cards.find(e.business_phone), std::string::npos) << at;
          }
          if (!e.mobile.empty()) {
            EXPECT_NE(cards.find(e.mobile), std::string::npos) << at;
          }
          if (!e.home_street.empty()) {
            EXPECT_NE(cards.find("ADR;TYPE=home:;;" + e.home_street + ";"), std::string::npos) << at << "\n" << cards;
          }
          // FILETIME counts steps of 100 nanoseconds from 1601, so the distance to 1970 is
          // subtracted and the rest divided by ten million: 116445600000000000 leaves
          // 864000000000, which is 86400 seconds and gives "1970-01-02".
          if (e.birthday) {
            // BDAY is the birthday's date in UTC.
            const time_t seconds = static_cast<time_t>((e.birthday - 116444736000000000ULL) / 10000000ULL);
            struct tm utc {};
            // gmtime_r and not localtime_r: under the suite's zone an instant late in the UTC day
            // already belongs to the next local day.
            gmtime_r(&seconds, &utc);
            char day[16];
            std::strftime(day, sizeof day, "%Y-%m-%d", &utc);
            EXPECT_NE(cards.find(std::string("BDAY:") + day), std::string::npos) << at << "\n" << cards;
          }
        }
      }
    }
  }
}

// ------------------------------------------------------------ the route

TEST_F(ContactExport, eml_contacts_of_a_2010_mailbox_go_through_the_sibling_and_leave_no_instruction_files) {
  const fs::path out = dir_.path() / "route";
  int checked = 0;
  VisitSampleItems("store-2010-private", "contact", [&](const ExportItem& item, const Item& expected) {
    ItemExportContext context = Context(ItemOutputMode::kEml, ExportKind::kSaveMailbox, out);
    ASSERT_EQ(WriteExportItem(item, context), ItemWriteResult::kSaved) << Log();
    EXPECT_EQ(context.saved, 1);
    // The last log line must be the report of the saved item, so nothing may be logged after it.
    EXPECT_NE(log_.back().find("Mail saving Items:-  "), std::string::npos) << Log();
    // Looked for after each contact and not just at the end, so one item's leftovers cannot be
    // hidden by the next item's run.
    for (const char* name : {"conatctsaving.txt", "vostrel.txt", "vostrel-errors.txt"})
      EXPECT_FALSE(fs::exists(temp_ / name)) << name << " left in the temporary folder";
    const ExpectedContact e = ExpectedOf(expected, 2010);
    std::string cards;
    // The contacts share one output folder, so this text grows with each visit. Whether every
    // contact got a file of its own is settled by the count after the visit.
    for (const fs::path& f : FilesWithExtension(out, ".vcf")) cards += ReadBytes(f.string());
    EXPECT_NE(cards.find("FN:" + e.display_name), std::string::npos) << cards;
    EXPECT_NE(cards.find("N:" + e.surname + ";" + e.given + ";" + e.middle), std::string::npos) << cards;
    if (!e.business_phone.empty()) {
      EXPECT_NE(cards.find("TEL;TYPE=WORK:" + e.business_phone), std::string::npos);
    }
    if (!e.home_phone.empty()) {
      EXPECT_NE(cards.find("TEL;TYPE=HOME:" + e.home_phone), std::string::npos) << cards;
    }
    ++checked;
  });
  EXPECT_GE(checked, 2);
  // One file per contact: a contact that overwrote an earlier one would make the number too small.
  EXPECT_EQ(FilesWithExtension(out, ".vcf").size(), static_cast<size_t>(checked));

  // A contact whose item cannot be made (here: no output path) goes the
  // same way in the Save Mailbox export of a 2010 mailbox.
  const fs::path fallback = dir_.path() / "route-fallback";
  int fell_back = 0;
  VisitSampleItems("store-2010-private", "contact", [&](const ExportItem& item, const Item&) {
    ItemExportContext context = Context(ItemOutputMode::kMsg, ExportKind::kSaveMailbox, fallback);
    // Takes away the output path that Context has just set. The mode is MSG here, yet the result
    // is still "saved", and the proof of the other route is a .vcf file for each visited contact.
    context.output_path = nullptr;
    EXPECT_EQ(WriteExportItem(item, context), ItemWriteResult::kSaved) << Log();
    ++fell_back;
  });
  EXPECT_EQ(FilesWithExtension(fallback, ".vcf").size(), static_cast<size_t>(fell_back));

  // The list export has no EML form of a contact, nor has the 2007 layout:
  // skipped, counted, nothing written.
  VisitSampleItems("store-2010-private", "contact", [&](const ExportItem& item, const Item&) {
    ItemExportContext context = Context(ItemOutputMode::kEml, ExportKind::kListExport, out / "list");
    EXPECT_EQ(WriteExportItem(item, context), ItemWriteResult::kSkipped);
    EXPECT_EQ(context.skipped, 1);
    // The sum is 0 only if neither counter moved, so a skipped item is counted in one place.
    EXPECT_EQ(context.saved + context.failed, 0);
  });
  VisitSampleItems("store-2007-private", "contact", [&](const ExportItem& item, const Item&) {
    ItemExportContext context = Context(ItemOutputMode::kEml, ExportKind::kSaveMailbox, out / "2007");
    EXPECT_EQ(WriteExportItem(item, context), ItemWriteResult::kSkipped);
    EXPECT_EQ(context.skipped, 1);
    EXPECT_EQ(context.saved + context.failed, 0);
    EXPECT_NE(Log().find("contact items are not written as EML; choose PST, MSG or HTML"), std::string::npos) << Log();
  });
  // Both folders were created by Context, so is_empty has something to look at, and it would also
  // notice a stray subfolder.
  EXPECT_TRUE(fs::is_empty(out / "list"));
  EXPECT_TRUE(fs::is_empty(out / "2007"));
}

// The contact file the sibling writes keeps each value in its own field:
// each category apart, the business address from the business values, the
// home address from the home values, and a contact without a display name
// named after its first e-mail address with its city, state and country.
TEST_F(ContactExport, contacts_through_the_sibling_keep_each_value_in_its_own_field) {
  struct Expected {
    std::string file_name;
    // The texts end with the line break, so a match has to run to the end of its line and an extra
    // field there would fail. A missing value keeps its place: the POSTAL line has an empty postal
    // code between two semicolons.
    std::vector<std::string> lines;
  };
  // Keyed by subject, with non-ASCII letters as UTF-8 bytes. Some literals are split after an
  // escape because a hex escape takes every hex digit that follows: without the split, the "de"
  // after \xA4 would be read as part of the number.
  const std::map<std::string, Expected> expected = {
      {"M\xC3\xBCller, J\xC3\xB6rg",
       {"J\xC3\xB6rg M\xC3\xBCller.vcf",
        {"CATEGORIES:Customers,Tr\xC3\xA4" "de fair\r\n",
         "ADR;TYPE=WORK:;;Hauptstra\xC3\x9F" "e 1;Berlin;Berlin;10115;Germany\r\n",
         "ADR;TYPE=HOME:;;Gartenweg 5;Potsdam;Brandenburg;14467;Germany\r\n",
         "ADR;TYPE=POSTAL:;;Gartenweg 5;Potsdam;Brandenburg;;Germany\r\n"}}},
      {"Lee, Dana",
       {"dana.first@example.com.vcf",
        {"FN:dana.first@example.com\r\n", "ADR;TYPE=WORK:;;;Springfield;Oregon;97477;USA\r\n"}}},
  };
  int checked = 0;
  std::set<std::string> seen;
  VisitSampleItems("store-2010-private", "contact", [&](const ExportItem& item, const Item& sample) {
    const auto found = expected.find(U8(sample.FullSubject()));
    if (found == expected.end()) return;
    SCOPED_TRACE(found->first);
    // A folder for each contact, "fields-0" and then "fields-1", so exactly one file can be
    // expected and its name checked.
    const fs::path out = dir_.path() / ("fields-" + std::to_string(checked));
    ItemExportContext context = Context(ItemOutputMode::kEml, ExportKind::kSaveMailbox, out);
    ASSERT_EQ(WriteExportItem(item, context), ItemWriteResult::kSaved) << Log();
    const std::vector<fs::path> files = FilesWithExtension(out, ".vcf");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string(), found->second.file_name);
    const std::string card = ReadBytes(files[0].string());
    for (const std::string& line : found->second.lines) EXPECT_NE(card.find(line), std::string::npos) << line << card;
    seen.insert(found->first);
    ++checked;
  });
  // A set and not the counter is compared, so two contacts with one subject cannot stand in for
  // the other subject that never came.
  EXPECT_EQ(seen.size(), expected.size());
}

TEST_F(ContactExport, a_sibling_that_fails_or_cannot_start_makes_a_logged_counted_failure) {
  struct Case {
    const char* name;
    // A string of its own and not a pointer, because the second path is built from a temporary
    // whose characters would be gone after the initialisation.
    std::string program;
  } cases[] = {{"exits_1", "/bin/false"}, {"missing", (dir_.path() / "no-such-program").string()}};
  for (const Case& c : cases) {
    int visited = 0;
    VisitSampleItems("store-2010-private", "contact", [&](const ExportItem& item, const Item&) {
      // Only the first contact is written, as one is enough for each case. The counter still rises
      // for the others, and the check after the visit needs it to be above 0.
      if (visited++) return;
      // Cleared so that the last line looked at below comes from this case and not from the one
      // before.
      log_.clear();
      ItemExportContext context = Context(ItemOutputMode::kEml, ExportKind::kSaveMailbox, dir_.path() / "fail");
      context.sibling_program = CString::FromUtf8(c.program);
      EXPECT_EQ(WriteExportItem(item, context), ItemWriteResult::kFailed) << c.name;
      EXPECT_EQ(context.failed, 1) << c.name;
      EXPECT_EQ(context.saved, 0) << c.name;
      ASSERT_FALSE(log_.empty()) << c.name;
      // Position 0 means that the line starts with the failure mark. A mark further inside the
      // text would not do.
      EXPECT_EQ(log_.back().rfind("RED ", 0), 0u) << c.name << ": " << Log();
      // The instruction files must be gone after a failure as well, both when the program ran and
      // returned an error and when it could not be started.
      EXPECT_FALSE(fs::exists(temp_ / "conatctsaving.txt")) << c.name;
      EXPECT_FALSE(fs::exists(temp_ / "vostrel.txt")) << c.name;
    });
    EXPECT_GT(visited, 0);
  }
}

}  // namespace
