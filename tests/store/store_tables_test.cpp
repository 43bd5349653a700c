// Table access, column maps and the readers on small databases made in the
// test, and the check that every name the store code maps exists in the
// samples.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>

#include "edbwriter/edb_writer.h"
#include "edbwriter/store_layouts.h"
#include "edbwriter/store_samples.h"
#include "ese/edb_wanted_columns.h"
#include "platform/ui/menu.h"
#include "store/column_map.h"
#include "store/column_numbers.h"
#include "store/record_lists.h"
#include "store/scan_driver.h"
#include "store/store_globals.h"
#include "store/store_readers_2010.h"
#include "store/store_readers_2013.h"
#include "store/store_tables_2007.h"
#include "store/table_list.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/store-dump/store_dump.h"
#include "util/status_page.h"
#include "util/value_text.h"

namespace {

using tw_store_dump::HeadlessScan;
using namespace tw_store_test;
namespace edbw = tw_edbw;

// Every table built by hand here starts with this column, so it takes index 0 in the column maps
// and the next column listed takes index 1.
edbw::Column RowId() { return {1, "RowId", edbw::kLong}; }

// Opens a file into g_ExportHandle with its tables listed, as the scan does.
void OpenListed(const std::string& path) {
  // The old database must go first, because ExportHandleInitialize returns -1 when its slot
  // already holds a handle. The function returns void since the ASSERT macros leave it with a
  // plain return.
  ReleaseOpenDatabase();
  g_TableList.Clear();
  ASSERT_EQ(ExportHandleInitialize(&g_ExportHandle, nullptr), 1);
  ASSERT_EQ(edb_file_open(g_ExportHandle->file, path.c_str(), EDB_OPEN_READ, nullptr), 1);
  ASSERT_EQ(EnumerateTables(g_ExportHandle, nullptr), 1);
}

// Looks the name up in the list that OpenListed filled and opens the table by its index. The
// result is an empty pointer when no entry has exactly this name.
EdbTablePtr TableNamed(const char16_t* name) {
  for (const TableListNode& node : g_TableList)
    if (node.name == name) return OpenTableByIndex(g_ExportHandle, node.table_index);
  return EdbTablePtr();
}

TEST(ScanFailures, a_catalog_without_tables_ends_with_the_failure_ending) {
  edbw::Options options;
  // The file written is still a database, but its catalog has nothing to enumerate, so the scan
  // fails after the open and not because of it.
  options.system_tables = false;
  const std::string path = WriteFile(edbw::Database(options), "empty-catalog.edb");
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(path), u"2010");
  // The dump is compared whole, so this also proves that no mailbox or folder was listed before
  // the scan gave up.
  EXPECT_EQ(scan.Dump(), "ending failure\n");
  // The run of spaces at the end belongs to the expected text, as the comparison is exact.
  EXPECT_EQ(scan.Services().Messages().at(0).text, CString(u"Unable to Recover Exchange Database               "));
}

TEST(ScanFailures, a_file_that_is_not_a_database_or_not_a_regular_file_fails) {
  const std::string junk = ScratchFolder() + "/junk.edb";
  FILE* f = std::fopen(junk.c_str(), "wb");
  std::fputs("not a database at all", f);
  std::fclose(f);
  // Three different ways to fail: a regular file with the wrong content, a directory, and a path
  // where nothing exists.
  for (const std::string& path : {junk, ScratchFolder(), ScratchFolder() + "/missing.edb"}) {
    HeadlessScan scan;
    scan.Run(CString::FromUtf8(path), u"2007");
    EXPECT_EQ(g_LastScanEnding, ScanEnding::kFailure) << path;
  }
}

// A failed open no longer leaves "Scanning process started" in the preview
// pane; the tree keeps its state and Stop its caption.
TEST(ScanFailures, a_failed_open_shows_the_failure_page) {
  const std::string sample = SampleFile("store-2010-private");
  // Writes in binary mode so that the bytes on disk are exactly the ones passed in, including zero
  // bytes, and returns the full path.
  const auto write = [](const std::string& name, const std::string& bytes) {
    const std::string path = ScratchFolder() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  };
  std::string database;
  {
    FILE* f = std::fopen(sample.c_str(), "rb");
    char buffer[8192];
    // Takes at most the first 8192 bytes. The copy therefore begins like a real database and ends
    // early, which gets further than plain text would.
    const size_t n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    database.assign(buffer, n);
  }
  const std::pair<const char*, std::string> cases[] = {
      {"a text file", write("text.edb", "Dear Anna,\nthis is no database.\n")},
      {"an empty file", write("empty.edb", "")},
      {"a truncated database", write("truncated.edb", database)},
  };
  for (const auto& [what, path] : cases) {
    SCOPED_TRACE(what);
    // Both starting states are needed: with only one of them, a failure path that always enabled
    // or always disabled the tree could still pass.
    for (const BOOL tree_enabled : {TRUE, FALSE}) {
      HeadlessScan scan;
      CMainDlgMembers& dialog = scan.Dialog();
      dialog.m_wndTree.EnableWindow(tree_enabled);
      // Sets a known caption beforehand, so the check after the scan can tell whether the failed
      // start left it alone.
      dialog.m_btnStop.SetWindowText(u"Stop");
      scan.Run(CString::FromUtf8(path), u"2010");
      EXPECT_EQ(g_LastScanEnding, ScanEnding::kFailure);
      // The browser must have been sent to the status page, and the two checks on g_StatusHtml
      // then show which text that page holds.
      EXPECT_EQ(dialog.m_wndBrowser.GetLocationURL(), GetStatusPagePath());
      EXPECT_NE(g_StatusHtml.Find(u"<h1 >Unable to Recover Exchange Database</h1>"), -1) << g_StatusHtml.ToUtf8();
      EXPECT_EQ(g_StatusHtml.Find(u"Scanning process started"), -1);
      EXPECT_EQ(dialog.m_wndTree.IsWindowEnabled(), tree_enabled);
      EXPECT_EQ(dialog.m_btnStop.GetWindowTextString(), CString(u"Stop"));
    }
  }
}

// A dialog whose menu fails once, in the middle of the scan's start.
class ThrowingDialog : public CMainDlgMembers {
 public:
  // Throws on the first attempt to grey the save command. The flag is set before the throw, so
  // later calls, among them those of the failure ending, reach the base class and really change
  // the menu state.
  void EnableMenuCommand(UINT command_id, UINT flags) override {
    if (command_id == kMenuSaveMailbox && flags == MF_GRAYED && !thrown_) {
      thrown_ = true;
      throw std::runtime_error("menu failed");
    }
    CMainDlgMembers::EnableMenuCommand(command_id, flags);
  }

 private:
  bool thrown_ = false;
};

// Starts ScanThreadProc directly in place of scan.Run, because the worker has to receive the
// throwing dialog and not the one that HeadlessScan owns.
TEST(ScanFailures, an_exception_inside_the_scan_runs_the_failure_ending) {
  HeadlessScan scan;  // services and folders
  ThrowingDialog dialog;
  // The worker gets only the dialog as its argument; the path and the version reach it through
  // these globals, so they are set before the thread starts.
  g_EdbPath = CString::FromUtf8(SampleFile("store-2010-private"));
  g_ExchangeVersion = u"2010";
  CWinThread* worker = AfxBeginThread(ScanThreadProc, &dialog);
  // The ending, the controls and the message list may be examined only once the worker has
  // finished.
  worker->Join();
  EXPECT_EQ(g_LastScanEnding, ScanEnding::kFailure);
  // Browse and Open must be usable again after the exception, or the user could not start another
  // scan.
  EXPECT_TRUE(dialog.m_btnBrowse.IsWindowEnabled());
  EXPECT_EQ(dialog.MenuCommandState(kMenuOpenExchangeEdb), MF_ENABLED);
  ASSERT_EQ(scan.Services().Messages().size(), 1u);
  // The dialog is a local that is destroyed when the test ends, so the global must not be left
  // pointing to it.
  g_WorkerDlg = nullptr;
  g_MailboxList.Clear();  // its items belong to `dialog`'s tree
}

TEST(Scan2007, message_and_attachment_indexes_are_read_when_the_work_folder_is_not_writable) {
  HeadlessScan scan;
  // Two folder levels are missing, so creating just the last one would fail as well. The check at
  // the end shows that the scan did not create the whole chain either.
  g_WorkFolder = CString::FromUtf8(ScratchFolder() + "/no such folder/deeper");
  scan.Run(CString::FromUtf8(SampleFile("store-2007-private")), u"2007");
  EXPECT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
  // The index lists live in memory and must be filled even though their dump files have nowhere to
  // go.
  EXPECT_GT(g_MsgTableList.GetCount(), 0u);
  EXPECT_GT(g_AttachmentTableList.GetCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(ScratchFolder() + "/no such folder"));
}

TEST(Scan2007, scan_index_and_dump_files_are_written_in_the_work_folder) {
  HeadlessScan scan;
  const CString path = CString::FromUtf8(SampleFile("store-2007-private"));
  scan.Run(path, u"2007");
  // Binary mode matters here, because text mode could translate the line ending that the
  // comparison below spells out byte by byte.
  FILE* index = std::fopen((scan.Folder() + u"/files.txt").ToUtf8().c_str(), "rb");
  ASSERT_NE(index, nullptr);
  char line[4096] = {};
  // One byte less than the buffer is read, so the zeroed last byte stays as a terminator. The
  // comparison uses the count, not the terminator.
  const size_t got = std::fread(line, 1, sizeof line - 1, index);
  std::fclose(index);
  // One line per scanned database: its path, the message dump and the attachment dump, each
  // followed by a comma, then two carriage returns and a line feed.
  const std::string expected = (path + u"," + scan.Folder() + u"/Msg.txt," + scan.Folder() + u"/Att.txt,\r\r\n").ToUtf8();
  EXPECT_EQ(std::string(line, got), expected);
  EXPECT_TRUE(std::filesystem::exists((scan.Folder() + u"/Msg.txt").ToUtf8()));
}

TEST(Scan2007, every_message_and_attachment_of_the_sample_is_indexed_with_its_record) {
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile("store-2007-private")), u"2007");
  const auto& store = tw_store_samples::StoreSample("store-2007-private");
  size_t messages = 0, attachments = 0;
  for (const auto& mailbox : store.mailboxes) {
    for (const auto* folder : tw_store_samples::AllFolders(mailbox)) {
      for (const auto& item : folder->items) {
        CString key;
        // Index keys are lower-case hexadecimal without leading zeros, so an item key of 0x1116f
        // is looked up as "1116f".
        key.Format(u"%llx", static_cast<unsigned long long>(item.key));
        const _MsgTable* entry = FindMsgTable(key);
        ASSERT_NE(entry, nullptr) << key;
        // Finding the key is not enough: the stored record number is what leads back to the row in
        // the table, so it must match the sample's.
        EXPECT_EQ(entry->number, item.record) << key;
        ++messages;
        for (const auto& attachment : item.attachments) {
          CString att_key;
          att_key.Format(u"%llx", static_cast<unsigned long long>(attachment.id));
          ASSERT_NE(g_AttachmentTableList.FindByName(att_key), nullptr) << att_key;
          ++attachments;
        }
      }
    }
  }
  // The lookups above show that nothing is missing; the equal totals show that the scan added no
  // extra entries.
  EXPECT_EQ(g_MsgTableList.GetCount(), messages);
  EXPECT_EQ(g_AttachmentTableList.GetCount(), attachments);
}

TEST(ColumnMaps, a_table_without_a_column_never_keeps_the_index_of_another_table) {
  edbw::Database db;
  // S3001 has column id 256 but is the third column, so its index is 2. Body-2 puts S8232 at the
  // same index, so a leftover index from Body-1 would silently read the wrong text there.
  db.AddTable("Body-1", {RowId(), {2, "L3705", edbw::kLong}, {256, "S3001", edbw::kLongText, 1200}})
      .AddRow({{1, edbw::I32(0)}, {"S3001", edbw::Utf16(u"first")}});
  db.AddTable("Body-2", {RowId(), {2, "L3705", edbw::kLong}, {256, "S8232", edbw::kLongText, 1200}})
      .AddRow({{1, edbw::I32(0)}, {"S8232", edbw::Utf16(u"not a display name")}});
  OpenListed(WriteFile(db, "stale-columns.edb"));
  EdbTablePtr first = TableNamed(u"Body-1"), second = TableNamed(u"Body-2");
  // Mapping the first table sets the globals that the second mapping has to reset, so the order of
  // the two calls is the point of the test.
  MapMessageColumns(first.get(), nullptr);
  EXPECT_EQ(g_ColMsgS3001, 2);
  EXPECT_EQ(g_ItemColumns.GetCount(), 2);
  MapMessageColumns(second.get(), nullptr);
  EXPECT_EQ(g_ColMsgS3001, kColumnNotFound);
  EXPECT_EQ(g_ColMsgS8232, 2);
  edb_record_t* record = nullptr;
  ASSERT_EQ(edb_table_get_record(second.get(), 0, &record, nullptr), 1);
  // Readers may pass an unmapped index straight on: kColumnNotFound yields an empty string instead
  // of another column's value.
  EXPECT_EQ(RecordValueToString(record, g_ColMsgS3001, nullptr), CString());
  edb_record_free(&record, nullptr);
  // Mapping no table at all still clears the previous map, leaving both the count and the maximum
  // at zero.
  MapMessageColumns(nullptr, nullptr);
  EXPECT_EQ(g_ItemColumns.GetCount(), 0);
  EXPECT_EQ(g_ItemColumnsMax, 0);
  ReleaseOpenDatabase();
  g_TableList.Clear();
}

TEST(ColumnMaps, names_match_exactly_and_case_sensitively) {
  edbw::Database db;
  // Two near misses, one differing in case and one with an extra letter, beside a single exact
  // name at index 3.
  db.AddTable("Body-1", {RowId(), {2, "s3001", edbw::kLong}, {3, "S3001x", edbw::kLong}, {4, "N67b0", edbw::kLong}});
  OpenListed(WriteFile(db, "column-case.edb"));
  // Emptied first so that the count of 1 below measures this mapping alone.
  g_ScanColumns.RemoveAll();
  // The temporary table pointer lives until the end of this statement, which keeps the raw pointer
  // valid for the whole call.
  MapMessageColumns(TableNamed(u"Body-1").get(), nullptr);
  EXPECT_EQ(g_ColMsgS3001, kColumnNotFound);
  EXPECT_EQ(g_ColMsgN67b0, 3);
  EXPECT_EQ(g_ScanColumns.GetCount(), 1);
  ReleaseOpenDatabase();
  g_TableList.Clear();
}

TEST(TableAccess, open_table_by_name_replaces_the_current_table_and_never_leaves_a_freed_one) {
  OpenListed(SampleFile("store-2010-private"));
  // The third argument is the length of the name in characters: 8 for "Body-101", 13 for both
  // names used further down.
  EXPECT_EQ(OpenTableByName(g_ExportHandle, u"Body-101", 8, nullptr), 1);
  EdbTablePtr kept = g_CurrentTable;  // a reader still using the table
  ASSERT_TRUE(kept);
  // An unknown name also returns 1 and leaves the current table as it was, so the return value
  // alone does not tell a caller whether the table was found.
  EXPECT_EQ(OpenTableByName(g_ExportHandle, u"No such table", 13, nullptr), 1);
  EXPECT_EQ(g_CurrentTable, kept);
  // Here the current table is replaced, while `kept` still holds the earlier one. The name read
  // through it proves that the replacement did not close it.
  EXPECT_EQ(OpenTableByName(g_ExportHandle, u"MsgHeader-101", 13, nullptr), 1);
  CString name;
  EXPECT_TRUE(ReadTableName(kept.get(), &name, nullptr));  // still open for its holder
  EXPECT_EQ(name, CString(u"Body-101"));
  EXPECT_EQ(OpenTableByName(nullptr, u"Body-101", 8, nullptr), -1);
  // The aliases share the enumeration's table; releasing everything frees it once.
  ReleaseOpenDatabase();
  EXPECT_FALSE(g_CurrentTable);
  EXPECT_FALSE(g_MsgTableHandle);
  g_TableList.Clear();
}

// Initializing needs the address of an empty slot; a null address or an occupied slot gives -1,
// and the occupied slot keeps its handle. Freeing empties the slot and may be repeated, but a null
// address gives -1.
TEST(TableAccess, export_handle_slot_rules) {
  ExportHandle* handle = nullptr;
  EXPECT_EQ(ExportHandleInitialize(nullptr, nullptr), -1);
  ASSERT_EQ(ExportHandleInitialize(&handle, nullptr), 1);
  ExportHandle* kept = handle;
  EXPECT_EQ(ExportHandleInitialize(&handle, nullptr), -1);
  EXPECT_EQ(handle, kept);
  EXPECT_EQ(ExportHandleFree(&handle, nullptr), 1);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(ExportHandleFree(&handle, nullptr), 1);
  EXPECT_EQ(ExportHandleFree(nullptr, nullptr), -1);
}

// A range cut to 16 bits would end at 70000 - 65536 = 4464, so 70000 records are enough to expose
// it.
TEST(Scan2007, progress_range_is_32_bit_above_65535_records) {
  edbw::Database db;
  auto& msg = db.AddTable("Msg", {RowId(), {128, "N67b0", edbw::kBinary}});
  for (int i = 0; i < 70000; ++i) {
    std::string key(8, '\0');
    // Stores the number with its most significant byte first in the last four of eight bytes. Row
    // 69999 is 0x1116f, giving 00 00 00 00 00 01 11 6f, which the index shows as "1116f".
    for (int b = 0; b < 4; ++b) key[7 - b] = static_cast<char>((i >> (8 * b)) & 0xff);
    msg.AddRow({{1, edbw::I32(i)}, {"N67b0", edbw::Bin(key)}});
  }
  OpenListed(WriteFile(db, "large-msg.edb"));
  CMainDlgMembers dialog;
  g_ExchangeVersion = u"2007";
  g_MsgTableList.RemoveAll();
  // Runs the scan of one table on this thread with a local dialog, so no worker or message
  // services take part.
  ScanTableByName(&dialog, g_ExportHandle, u"Msg", 3, nullptr);
  int lower = -1, upper = -1;
  dialog.m_wndTextProgress.GetRange(lower, upper);
  EXPECT_EQ(upper, 70000);
  EXPECT_EQ(dialog.m_wndTextProgress.GetWindowTextString(), CString(u"Completed"));
  ASSERT_EQ(g_MsgTableList.GetCount(), 70000u);
  // Record numbers count from 0, so the last of the 70000 rows is 69999.
  EXPECT_EQ(FindMessageRecordNumber(u"1116f"), 69999);
  g_MsgTableList.RemoveAll();
  ReleaseOpenDatabase();
  g_TableList.Clear();
}

TEST(Scan2013, sender_comes_from_recipient_list_in_both_column_orders) {
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile("store-2013-private")), u"2013");
  ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
  const auto& store = tw_store_samples::StoreSample("store-2013-private");
  ASSERT_EQ(store.mailboxes.size(), 2u);
  // The reads for both mailboxes add to this one list, so it is emptied once before the loop and
  // not between the calls.
  g_MessageList.Clear();
  for (const auto& mailbox : store.mailboxes) {
    const CString table = CString(u"Message_") + CString::FromUtf8(mailbox.NumberText(store.layout));
    ReadMessages2013ByName(&scan.Dialog(), g_ExportHandle, table, nullptr);
  }
  size_t checked = 0;
  for (const auto& mailbox : store.mailboxes) {
    for (const auto* folder : tw_store_samples::AllFolders(mailbox)) {
      for (const auto* item : folder->ListedItems()) {
        CString key;
        // Unlike the 2007 index, these keys are decimal and keep only the low 31 bits, so a key of
        // 0x80000005 would be looked up as "5".
        key.Format(u"%llu", static_cast<unsigned long long>(item->key & 0x7fffffff));
        const MessageNode* found = nullptr;
        for (const MessageNode& message : g_MessageList)
          if (message.key == key) found = &message;
        if (!found) continue;  // items without subject or sender are not listed
        const std::u16string sender = item->sender.name + u" <" + item->sender.address + u">";
        EXPECT_EQ(found->sender, CString(sender)) << key;
        ++checked;
      }
    }
  }
  // Unlisted items are skipped above, so without this lower bound the test would pass even if no
  // message had been found.
  EXPECT_GT(checked, 10u);
  g_MessageList.Clear();
}

TEST(Scan2010, hostile_folder_names_are_shown_as_they_are) {
  // This is a local copy of the sample's tables, so the added rows go only into the file written
  // below.
  tw_edbw::Database db = tw_store_samples::StoreDatabase("store-2010-private");
  edbw::Table* folders = db.FindTable("Folders-101");
  ASSERT_NE(folders, nullptr);
  // Ids are eight bytes with the most significant first: 101 becomes seven zero bytes followed by
  // 0x65.
  auto id_value = [](uint64_t id) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((id >> (56 - 8 * i)) & 0xff);
    return edbw::Bin(bytes);
  };
  // A path that climbs upwards, both kinds of separator, control characters, and a name longer
  // than the 255 characters common file systems allow.
  const std::u16string names[] = {u"../../evil", u"a/b\\c", u"tab\there\nline", std::u16string(300, u'n')};
  uint64_t id = 0x0100000000099000ull;
  for (const auto& name : names) {
    // The row count before the insertion serves as the new RowId, so each added folder gets a
    // different number.
    folders->AddRow({{"RowId", edbw::I32(static_cast<int32_t>(folders->rows.size()))},
                     {"Q6748", id_value(++id)},
                     {"Q6749", id_value(101)},
                     {"Q6764", id_value(101)},
                     {"S3001", edbw::Utf16(name)},
                     {"S3613", edbw::Utf16(u"IPF.Note")}});
  }
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(WriteFile(db, "hostile-names.edb")), u"2010");
  const std::string listing = scan.Dump();
  EXPECT_NE(listing.find("  folder ../../evil kind=IPF.Note\n"), std::string::npos) << listing;
  // The dump escapes its text: one backslash in the name is printed as two, which takes four in
  // this literal. Tabs and line feeds likewise appear as \t and \n in the next check.
  EXPECT_NE(listing.find("  folder a/b\\\\c kind=IPF.Note\n"), std::string::npos);
  EXPECT_NE(listing.find("  folder tab\\there\\nline kind=IPF.Note\n"), std::string::npos);
  EXPECT_NE(listing.find("  folder " + std::string(300, 'n') + " kind=IPF.Note\n"), std::string::npos);
  // Nothing the scan wrote is named after a folder.
  for (const auto& entry : std::filesystem::directory_iterator(scan.Folder().ToUtf8()))
    EXPECT_EQ(entry.path().filename().string().find("evil"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(scan.Folder().ToUtf8()).parent_path() / "evil"));
}

// Every table and column name the store code maps, per layout, exists in
// the samples, so a typo on either side fails here.
std::set<std::string> ColumnsOf(const edbw::Database& db, const std::string& table_prefix) {
  // Gathers the union over all tables whose name starts with the prefix, so a column counts as
  // present if at least one of them has it.
  std::set<std::string> names;
  bool found = false;
  for (const auto& table : db.tables) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test: "Folders" also accepts "Folders-101".
    if (table.name.rfind(table_prefix, 0) != 0) continue;
    found = true;
    for (const auto& column : table.columns) names.insert(column.name);
    // A table made from a template does not list the inherited columns itself, so those of the
    // template are added by looking it up by name.
    if (!table.template_name.empty())
      for (const auto& t : db.tables)
        if (t.name == table.template_name)
          for (const auto& column : t.columns) names.insert(column.name);
  }
  // Reports a missing table under its own prefix, so the failures for its columns that follow are
  // easy to explain.
  EXPECT_TRUE(found) << "no table " << table_prefix;
  return names;
}

// Names in `other_layout_only` are skipped, not required to be absent. Each exemption weakens the
// check, so the set should hold only names the layout really lacks.
void ExpectNames(const edbw::Database& db, const std::string& table, const std::vector<const char16_t*>& names,
                 const std::set<std::u16string>& other_layout_only = {}) {
  const std::set<std::string> columns = ColumnsOf(db, table);
  for (const char16_t* name : names) {
    if (other_layout_only.count(name)) continue;
    EXPECT_TRUE(columns.count(Utf16ToUtf8(name))) << table << " lacks " << Utf16ToUtf8(name);
  }
}

TEST(FixtureNames, every_table_and_column_the_store_maps_exists_in_the_samples) {
  // The Mailbox name list serves both styles of column naming. The 2007 and 2010 samples are
  // excused from the plain names, the 2013 sample from the tagged ones.
  const std::set<std::u16string> plain_mailbox = {u"MailboxNumber", u"MailboxOwnerDisplayName", u"DisplayName"};
  const std::set<std::u16string> tagged_mailbox = {u"Q6764", u"S6773", u"S3001"};
  for (const char* sample : {"store-2007-private", "store-2007-public"}) {
    const edbw::Database db = tw_store_samples::StoreDatabase(sample);
    if (std::string(sample) == "store-2007-private") ExpectNames(db, "Mailbox", SharedTableColumnNames(u"Mailbox"), plain_mailbox);
    ExpectNames(db, "Folders", SharedTableColumnNames(u"Folders"));
    ExpectNames(db, "Msg", SharedTableColumnNames(u"Msg"));
    ExpectNames(db, "Attachment", SharedTableColumnNames(u"Attachment"));
  }
  const edbw::Database db2010 = tw_store_samples::StoreDatabase("store-2010-private");
  ExpectNames(db2010, "Mailbox", SharedTableColumnNames(u"Mailbox"), plain_mailbox);
  ExpectNames(db2010, "Folders-", Folder2010ColumnNames());
  ExpectNames(db2010, "MsgHeader-", Header2010ColumnNames());
  ExpectNames(db2010, "Body-", MessageColumnNames());
  const edbw::Database public2010 = tw_store_samples::StoreDatabase("store-2010-public");
  // The table name has no dash here, unlike in the private sample, and Q6764 is excused for this
  // layout.
  ExpectNames(public2010, "Folders", Folder2010ColumnNames(), {u"Q6764"});
  ExpectNames(public2010, "MsgHeader-", Header2010ColumnNames());
  ExpectNames(public2010, "Body-", MessageColumnNames());
  const edbw::Database db2013 = tw_store_samples::StoreDatabase("store-2013-private");
  ExpectNames(db2013, "Mailbox", SharedTableColumnNames(u"Mailbox"), tagged_mailbox);
  ExpectNames(db2013, "Folder_", Folder2013ColumnNames());
  ExpectNames(db2013, "Message_", Message2013ColumnNames());
}

}  // namespace

namespace {

TEST(Scan2007, a_folder_whose_parent_path_is_missing_hangs_under_its_own_mailbox) {
  // Mailbox 2 loses "Top of Information Store": its level-2 folders have no
  // parent in their mailbox and must not land under mailbox 1's last folder.
  tw_edbw::Database db = tw_store_samples::StoreDatabase("store-2007-private");
  const auto& store = tw_store_samples::StoreSample("store-2007-private");
  edbw::Table* folders = db.FindTable("Folders");
  ASSERT_NE(folders, nullptr);
  std::string number_bytes(8, '\0');
  // Builds the mailbox number as it is stored in Q6764, eight bytes with the most significant
  // first, so it can be compared with the raw cell data.
  for (int i = 0; i < 8; ++i) number_bytes[i] = static_cast<char>((store.mailboxes[1].number >> (56 - 8 * i)) & 0xff);
  const std::string top_path = edbw::Utf16(u"/Top of Information Store").data;
  const size_t before = folders->rows.size();
  // Both conditions must hold in the same row: the path alone could also match mailbox 1, and the
  // number alone would match every folder of mailbox 2.
  std::erase_if(folders->rows, [&](const edbw::Row& row) {
    bool top = false, mailbox = false;
    for (const auto& cell : row) {
      if (cell.column.name == "S6707" && cell.value.data == top_path) top = true;
      if (cell.column.name == "Q6764" && cell.value.data == number_bytes) mailbox = true;
    }
    return top && mailbox;
  });
  // Exactly one row must have gone, otherwise the database would not show the case this test is
  // about.
  ASSERT_EQ(folders->rows.size(), before - 1);
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(WriteFile(db, "missing-top.edb")), u"2007");
  const std::string listing = scan.Dump();
  // The name is escaped the same way as in the dump, so the search also works for names with
  // special characters. This position splits the listing into one block per mailbox.
  const size_t second = listing.find("mailbox " + tw_store_dump::EscapeDumpText(CString(store.mailboxes[1].ShownName())));
  ASSERT_NE(second, std::string::npos);
  const std::string first_block = listing.substr(0, second), second_block = listing.substr(second);
  // The first and the last match coincide only if there is at most one Inbox line, so a second
  // Inbox moved over from mailbox 2 would make them differ.
  EXPECT_EQ(first_block.find("folder Inbox kind=IPF_Note\n"), first_block.rfind("folder Inbox kind=IPF_Note\n"));
  EXPECT_EQ(second_block.find("Top of Information Store"), std::string::npos);
  // The leading line feed pins the indentation: Inbox sits two spaces in, directly under the
  // mailbox, and Projects stays nested below it at four.
  EXPECT_NE(second_block.find("\n  folder Inbox kind=IPF_Note\n    folder Projects kind=IPF_Note\n"), std::string::npos)
      << second_block;
}

}  // namespace
