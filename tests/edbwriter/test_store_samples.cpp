// The Exchange store samples: each reads back through the reader value by
// value, edb-dump reads every table whole (the damaged ones fail only where
// damaged), and the values follow the conventions the store code relies on
// to find things (ids and keys as its value texts render them, table names,
// the attachment callback, body rows, compressed RTF with the right CRC).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <vector>

#include "common/testdata.h"
#include "edbwriter/readback.h"
#include "edbwriter/store_layouts.h"
#include "edbwriter/store_samples.h"
#include "util/rtf_decompress.h"
#include "util/util_globals.h"
#include "util/value_text.h"

namespace {

using namespace tw_store_samples;
using namespace tw_edbw_test;

// One folder for the whole run: the samples are written once and shared by
// the tests below.
std::filesystem::path SampleDir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = std::filesystem::path(TARNWELL_BINARY_DIR) / "test-scratch" / "StoreSamples-files";
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}
std::string Scratch(const std::string& file) { return (SampleDir() / file).string(); }

// A sample's database description, made once.
const tw_edbw::Database& Described(const std::string& name) {
  static std::map<std::string, tw_edbw::Database> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, StoreDatabase(name)).first;
  return it->second;
}

// Writes a store sample once per test binary run.
std::string Written(const std::string& name) {
  static std::set<std::string> done;
  const std::string path = Scratch(name + ".edb");
  if (done.insert(name).second) tw_edbw::WriteDatabase(Described(name), path);
  return path;
}

// The tables a reader can find in a sample: a table whose catalog record is
// damaged on purpose is not among them.
std::vector<tw_edbw::Table> ReadableTables(const tw_edbw::Database& db) {
  std::vector<tw_edbw::Table> tables;
  for (const auto& t : db.tables) {
    bool unreadable = false;
    for (const auto& d : db.damages)
      unreadable = unreadable || (d.kind == tw_edbw::DamageKind::kCatalogTableEntry && d.table == t.name);
    if (!unreadable) tables.push_back(t);
  }
  return tables;
}

std::string Narrow(const CString& s) { return s.ToUtf8(); }

// Column index by name in a table (the reader's order), -1 when absent.
int ColumnIndex(edb_table_t* t, const std::string& name) {
  const auto cols = TableColumns(t);
  for (size_t i = 0; i < cols.size(); ++i)
    if (cols[i].name == name) return static_cast<int>(i);
  return -1;
}

// Every record of a table as a function of (record, column index by name).
void ForEachRecord(edb_table_t* t, const std::function<void(edb_record_t*, const std::function<int(const char*)>&)>& f) {
  std::map<std::string, int> index;
  const auto cols = TableColumns(t);
  for (size_t i = 0; i < cols.size(); ++i) index[cols[i].name] = static_cast<int>(i);
  auto col = [&](const char* name) {
    auto it = index.find(name);
    return it == index.end() ? -1 : it->second;
  };
  const int n = RecordCount(t);
  for (int r = 0; r < n; ++r) {
    edb_record_t* rec = nullptr;
    ASSERT_EQ(edb_table_get_record(t, r, &rec, nullptr), 1) << r;
    RecordPtr record(rec);
    f(record.get(), col);
  }
}

TEST(StoreSamples, every_sample_reads_back_value_by_value) {
  for (const auto& name : StoreSampleNames()) {
    if (name == "store-2010-no-headers") continue;  // no tables to read: below
    SCOPED_TRACE(name);
    tw_edbw::Database readable = Described(name);
    const std::vector<tw_edbw::Table> tables = ReadableTables(readable);
    readable.tables.assign(tables.begin(), tables.end());
    ExpectRoundTrip(readable, Written(name));
  }
}

// edb-dump reads every table of every sample whole; the file-header damage
// leaves a file of zero tables, as the reader's open promises.
TEST(StoreSamples, edb_dump_fails_only_where_damaged) {
  const std::filesystem::path tool = std::filesystem::path(TARNWELL_BINARY_DIR) / "tests/tools/edb-dump/edb-dump";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "edb-dump not built";
  const std::vector<std::string> names = StoreSampleNames();
  for (const auto& name : names) Written(name);
  // Three dumps at a time: each reads a whole sample.
  auto dump = [&](const std::string& name) {
    std::string out;
    FILE* p = popen((tool.string() + " '" + Written(name) + "'").c_str(), "r");
    if (!p) return std::make_pair(-1, out);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return std::make_pair(pclose(p), out);
  };
  std::vector<std::pair<int, std::string>> results(names.size());
  for (size_t i = 0; i < names.size(); i += 3) {
    std::vector<std::future<std::pair<int, std::string>>> running;
    for (size_t k = i; k < std::min(names.size(), i + 3); ++k) running.push_back(std::async(std::launch::async, dump, names[k]));
    for (size_t k = 0; k < running.size(); ++k) results[i + k] = running[k].get();
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const auto& [status, out] = results[i];
    SCOPED_TRACE(name);
    const tw_edbw::Database& db = Described(name);
    const std::vector<tw_edbw::Table> tables = ReadableTables(db);
    // A damaged catalog record is one entry that fails (and the dump exits 1), and only that.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, tables.size() == db.tables.size() ? 0 : 1) << out;
    if (name == "store-2010-no-headers") {
      EXPECT_EQ(out, "file page_size=0 format=0x0 revision=0x0 tables=0\n");
      continue;
    }
    for (const auto& t : tables) {
      const std::string line = "table " + t.name + " columns=" + std::to_string(t.columns.size()) +
                               " records=" + std::to_string(t.rows.size()) + " failed=0\n";
      EXPECT_NE(out.find(line), std::string::npos) << line << out;
    }
    size_t failed = 0;
    for (size_t at = out.find("failed=1"); at != std::string::npos; at = out.find("failed=1", at + 1)) ++failed;
    EXPECT_EQ(failed, db.tables.size() - tables.size()) << out;
  }
}

// Column 0 means "absent" to the store code's column maps: every store
// table starts with a column no map knows.
TEST(StoreSamples, no_mapped_column_sits_at_index_0) {
  for (const auto& name : {"store-2007-private", "store-2010-public", "store-2013-private"}) {
    FilePtr f = OpenEdb(Written(name));
    ASSERT_TRUE(f);
    for (const auto& t : TableNames(f.get())) {
      if (t.rfind("MSys", 0) == 0) continue;
      TablePtr table = FindTable(f.get(), t);
      EXPECT_EQ(TableColumns(table.get()).at(0).name, "RowId") << name << " " << t;
    }
  }
}

class StoreConventions : public ::testing::Test {
 protected:
  void SetUp() override {
    g_TempFolder = CString::FromUtf8(Scratch("spool"));
    std::filesystem::create_directories(Scratch("spool"));
  }
};

// 2007: folder ids are "1" + 14 hex digits and their items' table is found
// by the listing's lookup key; mailbox numbers have more than 2 digits; the
// attachment table is the one with the callback; N67b3 holds the keys of
// the item's attachments; S7d is a long value.
TEST_F(StoreConventions, layout_2007_ids_tables_keys_and_callback) {
  g_ExchangeVersion = CString(u"2007");
  const Store& store = StoreSample("store-2007-private");
  FilePtr f = OpenEdb(Written("store-2007-private"));
  ASSERT_TRUE(f);
  ASSERT_TRUE(g_AttachCallbackTableName);
  EXPECT_STREQ(g_AttachCallbackTableName, "Attachment");
  // The listing's lookup key of a "1-" table name: "1" + zeros up to 14 digits + the rest.
  std::set<std::string> keys;
  for (const auto& t : TableNames(f.get()))
    if (t.rfind("1-", 0) == 0) keys.insert("1" + std::string(14 - std::min<size_t>(14, t.size() - 2), '0') + t.substr(2));
  TablePtr folders = FindTable(f.get(), "Folders");
  ForEachRecord(folders.get(), [&](edb_record_t* r, const auto& col) {
    const std::string id = Narrow(Int64ValueToHex(r, col("Q6748"), 'b', nullptr));
    EXPECT_EQ(id.size(), 15u) << id;
    EXPECT_EQ(id[0], '1');
    EXPECT_GT(Narrow(Int64ValueToHex(r, col("Q6764"), 'b', nullptr)).size(), 2u);
  });
  for (const auto& mb : store.mailboxes)
    for (const Folder* folder : AllFolders(mb)) {
      if (folder->items.empty()) continue;
      char id[32];
      std::snprintf(id, sizeof id, "%llX", static_cast<unsigned long long>(folder->id));
      EXPECT_TRUE(keys.count(id)) << id;
      EXPECT_EQ(Narrow(FolderIdToTableName(CString::FromUtf8(id))).size() > 2, true);
      EXPECT_TRUE(FindTable(f.get(), Narrow(FolderIdToTableName(CString::FromUtf8(id))))) << id;
    }
  // Msg: every item's key, its attachment keys and long transport headers.
  std::map<std::string, std::pair<std::string, bool>> msg;  // key -> (attachment keys, headers spooled)
  TablePtr table = FindTable(f.get(), "Msg");
  ForEachRecord(table.get(), [&](edb_record_t* r, const auto& col) {
    const std::string key = Narrow(Int64ValueToHex(r, col("N67b0"), 'b', nullptr));
    const std::string att = Narrow(RecordValueToStringHex(r, col("N67b3"), nullptr));
    g_ColMsgS7d = col("S7d");
    EXPECT_EQ(Narrow(RecordValueToString(r, col("S7d"), nullptr)), "true") << key;
    msg[key] = {att, true};
  });
  for (const auto& mb : store.mailboxes)
    for (const Folder* folder : AllFolders(mb))
      for (const auto& item : folder->items) {
        char key[32];
        std::snprintf(key, sizeof key, "%llx", static_cast<unsigned long long>(item.key));
        ASSERT_TRUE(msg.count(key)) << key;
        EXPECT_EQ(key, std::string(key).substr(0, 16));
        if (item.HasAttachments()) {
          EXPECT_GT(msg[key].first.size(), 14u);
          for (const auto& a : item.attachments) {
            char id[32];
            std::snprintf(id, sizeof id, "%llx", static_cast<unsigned long long>(a.id));
            EXPECT_NE(msg[key].first.find(id), std::string::npos) << id;
          }
        }
      }
}

// 2010: every header row has its own Body row (L3705 0, N65f9 its key,
// N67b3 longer than 14 hex digits holding its attachment rows' N65f9), the
// attachment rows have L3705 1, and the record numbers are the description's.
TEST_F(StoreConventions, layout_2010_every_item_has_its_body_row) {
  g_ExchangeVersion = CString(u"2010");
  for (const char* name : {"store-2010-private", "store-2010-public"}) {
    SCOPED_TRACE(name);
    const Store& store = StoreSample(name);
    FilePtr f = OpenEdb(Written(name));
    ASSERT_TRUE(f);
    g_FormatRevision = 17;
    for (const auto& mb : store.mailboxes)
      for (const Folder* folder : AllFolders(mb)) {
        if (folder->items.empty()) continue;
        const std::string suffix = store.is_public ? SplitIdText(folder->id) : std::to_string(mb.number);
        TablePtr headers = FindTable(f.get(), "MsgHeader-" + suffix);
        TablePtr bodies = FindTable(f.get(), "Body-" + suffix);
        ASSERT_TRUE(headers && bodies) << suffix;
        std::set<std::string> header_keys;
        ForEachRecord(headers.get(), [&](edb_record_t* r, const auto& col) {
          header_keys.insert(Narrow(Int64ValueToHex(r, col("N67b0"), 'b', nullptr)));
          if (store.is_public) {
            EXPECT_EQ(Narrow(ExchangeIdToText(r, col("Q6748"), 'b', nullptr)), SplitIdText(folder->id));
          }
        });
        std::vector<std::tuple<std::string, std::string, std::string>> rows;  // method, N65f9, N67b3
        ForEachRecord(bodies.get(), [&](edb_record_t* r, const auto& col) {
          rows.emplace_back(Narrow(RecordValueToString(r, col("L3705"), nullptr)),
                            Narrow(Int64ValueToHex(r, col("N65f9"), 'b', nullptr)),
                            Narrow(RecordValueToStringHex(r, col("N67b3"), nullptr)));
        });
        for (const auto& item : folder->items) {
          char key[32];
          std::snprintf(key, sizeof key, "%llx", static_cast<unsigned long long>(item.key));
          EXPECT_TRUE(header_keys.count(key)) << key;
          ASSERT_GE(item.record, 0);
          ASSERT_LT(item.record, static_cast<int>(rows.size()));
          const auto& [method, id, embedded] = rows[item.record];
          EXPECT_EQ(method, "0");
          EXPECT_EQ(id, key);
          EXPECT_GT(embedded.size(), 14u);
          for (const auto& a : item.attachments) {
            char att[32];
            std::snprintf(att, sizeof att, "%llx", static_cast<unsigned long long>(a.id));
            EXPECT_NE(embedded.find(att), std::string::npos);
            bool found = false;
            for (const auto& [m, i, e] : rows) found |= (m == "1" && i == att);
            EXPECT_TRUE(found) << att;
          }
        }
      }
  }
}

// 2013: 26-byte folder ids (52 hex digits), the root's parent all zeros,
// the mailbox's tables named after its number, both column orders of
// RecipientList and NativeBody.
TEST_F(StoreConventions, layout_2013_folder_ids_and_column_orders) {
  const Store& store = StoreSample("store-2013-private");
  FilePtr f = OpenEdb(Written("store-2013-private"));
  ASSERT_TRUE(f);
  std::vector<bool> recipients_first;
  for (const auto& mb : store.mailboxes) {
    EXPECT_EQ(mb.NumberText(StoreLayout::k2013), std::to_string(mb.number));
    TablePtr folders = FindTable(f.get(), "Folder_" + mb.NumberText(StoreLayout::k2013));
    TablePtr messages = FindTable(f.get(), "Message_" + mb.NumberText(StoreLayout::k2013));
    ASSERT_TRUE(folders && messages);
    int row = 0;
    ForEachRecord(folders.get(), [&](edb_record_t* r, const auto& col) {
      EXPECT_EQ(Narrow(RecordValueToText(r, col("FolderId"), nullptr)).size(), 52u);
      if (row++ == 0) {
        EXPECT_EQ(Narrow(RecordValueToText(r, col("ParentFolderId"), nullptr)), std::string(52, '0'));
      }
    });
    EXPECT_EQ(row, static_cast<int>(AllFolders(mb).size()) + 1);
    recipients_first.push_back(ColumnIndex(messages.get(), "RecipientList") < ColumnIndex(messages.get(), "NativeBody"));
  }
  EXPECT_EQ(recipients_first, (std::vector<bool>{true, false}));
}

// Compressed RTF bodies decompress, with the CRC their header states, to
// the RTF the description holds.
TEST_F(StoreConventions, rtf_bodies_decompress_with_their_crc) {
  for (const char* name : {"store-2007-private", "store-2010-private"}) {
    SCOPED_TRACE(name);
    const Store& store = StoreSample(name);
    FilePtr f = OpenEdb(Written(name));
    ASSERT_TRUE(f);
    const Item* rtf_item = nullptr;
    for (const auto& mb : store.mailboxes)
      for (const Folder* folder : AllFolders(mb))
        for (const auto& i : folder->items)
          if (!i.body.rtf.empty() && !rtf_item) rtf_item = &i;
    ASSERT_TRUE(rtf_item);
    TablePtr t = FindTable(f.get(), store.layout == StoreLayout::k2007 ? "Msg" : "Body-101");
    edb_record_t* rec = nullptr;
    ASSERT_EQ(edb_table_get_record(t.get(), rtf_item->record, &rec, nullptr), 1);
    RecordPtr record(rec);
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint8_t flags = 0;
    ASSERT_EQ(edb_record_get_value(rec, ColumnIndex(t.get(), "N1009"), &data, &size, &flags, nullptr), 1);
    ASSERT_GT(size, kRtfHeaderSize);
    RtfCompressedHeader header{};
    ASSERT_TRUE(ReadRtfCompressedHeader(data, size, &header));
    EXPECT_EQ(header.compression_type, kRtfTypeCompressed);
    EXPECT_EQ(RtfCompressedCrc(data, size), header.crc);
    size_t length = 0;
    unsigned char* rtf = DecompressRtf(data, size, &length);
    ASSERT_TRUE(rtf);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rtf)), rtf_item->body.rtf);
    free(rtf);
  }
}

// What the description promises the store, preview and export tests.
TEST(StoreSamples, descriptions_hold_what_the_store_preview_and_export_tests_rely_on) {
  for (const char* name : {"store-2007-private", "store-2010-private", "store-2013-private"}) {
    SCOPED_TRACE(name);
    const Store& store = StoreSample(name);
    ASSERT_EQ(store.mailboxes.size(), 2u);
    EXPECT_EQ(store.mailboxes[0].display_name, u"\u00c5sa \u00d6berg");
    for (const auto& mb : store.mailboxes) {
      int deepest = 0;
      for (const Folder* f : AllFolders(mb)) deepest = std::max(deepest, f->depth);
      EXPECT_GE(deepest, 4);
      for (const char16_t* standard : {u"Inbox", u"Sent Items", u"Deleted Items", u"Drafts", u"Calendar", u"Contacts",
                                       u"Tasks", u"Notes", u"Journal", u"RSS Feeds"})
        EXPECT_TRUE(FindFolder(mb, standard));
      const Folder* inbox = FindFolder(mb, u"Inbox");
      std::set<std::string> kinds;
      int hidden = 0;
      for (const auto& i : inbox->items) {
        kinds.insert(i.kind);
        hidden += i.hidden;
        EXPECT_EQ(i.transport_headers.find(u"Reply-To:") == std::u16string::npos ||
                      i.transport_headers.find(u"Reply-To:") < i.transport_headers.find(u"To: "),
                  true);
      }
      EXPECT_EQ(hidden, 1);
      for (const char* k : {"mail", "contact", "distlist", "appointment", "activity", "task", "rss", "notes"})
        EXPECT_TRUE(kinds.count(k)) << k;
      EXPECT_EQ(inbox->ListedItems().size(), inbox->items.size() - 1);
    }
  }
  EXPECT_TRUE(StoreSample("store-2013-public").mailboxes.at(0).folders.empty());
  EXPECT_EQ(SplitIdText(0x0100000000012a13ull), "1-12A13");
  EXPECT_EQ(FiletimeUtcText(0x01d0000000000000ull).size(), 20u);
  EXPECT_THROW(StoreSample("store-2010-large"), std::invalid_argument);
}

}  // namespace
