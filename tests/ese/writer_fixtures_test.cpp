// The reader on databases made by the test-database writer: layouts the
// shared real files lack (page sizes up to 32 KiB, the linear tagged layout,
// template tables, the attachment callback) and damage they cannot show (a
// cyclic tree, tags past the page, unreadable catalog records).
#include <gtest/gtest.h>

#include <map>

#include "edbwriter/edb_samples.h"
#include "edbwriter/edb_writer.h"
#include "ese/edb_catalog_internal.h"
#include "ese/edb_page_tree_internal.h"
#include "ese/edb_table_internal.h"
#include "tests/common/testdata.h"
#include "tests/ese/ese_test_util.h"

using ese_test::OpenFile;
using ese_test::TableSummary;

namespace {

// One scratch folder per test case (asking for it again would empty it).
const std::filesystem::path& Scratch() {
  // Both statics survive between calls, so later calls in one test get the folder the first call
  // made. The comparison looks at the test's own name without its suite, which is enough while the
  // tests here have distinct names. Outside a running test, info is null and the last folder, or
  // an empty path, comes back.
  static std::string test_name;
  static std::filesystem::path dir;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info && test_name != info->name()) {
    test_name = info->name();
    dir = tw_test::ScratchDir();
  }
  return dir;
}

// Pass a layout to learn where the writer put pages; tests that must work out how many records a
// damaged page held need it. Callers that check values alone leave it null.
std::filesystem::path WriteSample(const std::string& name, tw_edbw::Layout* layout = nullptr) {
  auto path = Scratch() / (name + ".edb");
  tw_edbw::Layout written = tw_edbw::WriteSample(name, path.string());
  if (layout) *layout = written;
  return path;
}

// Writing the same name twice in one test reuses the path, so a reader on the earlier file has to
// be closed first.
std::filesystem::path WriteDb(const tw_edbw::Database& db, const std::string& name) {
  auto path = Scratch() / (name + ".edb");
  tw_edbw::WriteDatabase(db, path.string());
  return path;
}

// The records a leaf page of a writer-made file holds: one per tag but tag
// 0 (the writer leaves no defunct values), read from the page header.
int LeafRecords(const std::vector<uint8_t>& bytes, const tw_edbw::Layout& layout, uint32_t leaf_page) {
  // Page n starts at (n + 1) * page_size, and its 16-bit tag count lies 34 bytes in. With
  // 4096-byte pages, leaf 5 has its count at 6 * 4096 + 34 = 24610.
  const size_t tag_count_offset = (static_cast<size_t>(leaf_page) + 1) * layout.page_size + 34;
  // The count is little-endian: bytes 1f 00 mean 31 tags, hence 30 records. An offset past the end
  // of the file throws through at() instead of reading stray memory.
  return (bytes.at(tag_count_offset) | (bytes.at(tag_count_offset + 1) << 8)) - 1;
}

std::map<std::string, TableSummary> ByName(edb_file_t* file) {
  std::map<std::string, TableSummary> out;
  // emplace keeps the first table of a given name and drops later ones, so a test that has to
  // count entries sharing a name must go through the Summarize list itself.
  for (const TableSummary& table : ese_test::Summarize(file)) out.emplace(table.name, table);
  return out;
}

}  // namespace

TEST(WriterFixtures, every_page_size_and_tagged_layout_reads_the_same_values) {
  std::string reference;
  for (const char* sample : {"all-types", "all-types-4k", "all-types-16k", "all-types-32k", "all-types-linear",
                             "all-types-win10"}) {
    SCOPED_TRACE(sample);
    OpenFile file(WriteSample(sample));
    ASSERT_TRUE(file.ok());
    auto tables = ByName(file.get());
    // Indexing the map with a missing name would insert a blank summary, so presence is asserted
    // before the fields are compared.
    ASSERT_TRUE(tables.count("AllTypes"));
    EXPECT_EQ(tables["AllTypes"].columns, 29);
    EXPECT_EQ(tables["AllTypes"].records, 4);
    EXPECT_EQ(tables["Small"].records, 3);
    for (const auto& [name, table] : tables) EXPECT_EQ(table.failed, 0) << name;
    edb_table_t* table = ese_test::OpenTable(file.get(), "AllTypes");
    ASSERT_NE(table, nullptr);
    // The dump is a string of its own, so the table can be freed before the comparison.
    const std::string dump = ese_test::DumpTable(table);
    edb_table_free(&table, nullptr);
    // The first sample supplies the reference and the following ones are compared with it, so a
    // difference in any layout shows up as differing text.
    if (reference.empty())
      reference = dump;
    else
      EXPECT_EQ(dump, reference);
  }
}

TEST(WriterFixtures, child_pointing_back_at_an_ancestor_stops_that_branch) {
  tw_edbw::Layout layout;
  const auto path = WriteSample("child-points-to-ancestor", &layout);
  OpenFile file(path);
  ASSERT_TRUE(file.ok());
  edb_table_t* table = ese_test::OpenTable(file.get(), "Large");
  ASSERT_NE(table, nullptr);
  int records = 0;
  ASSERT_EQ(edb_table_get_number_of_records(table, &records, nullptr), 1);
  // The looping branch is not counted again, and only the leaf that the
  // redirected entry held (the first one) is lost.
  const auto bytes = ese_test::ReadAll(path);
  // The lost leaf is still in the file, just no longer reached through the tree, so its tag count
  // can be read from the raw bytes. If it held 30 records, the reader should report 2970.
  const uint32_t lost_leaf = layout.Find("Large")->records.leaf_pages.front();
  EXPECT_EQ(records, 3000 - LeafRecords(bytes, layout, lost_leaf));
  EXPECT_EQ(table->context->records_tree->damaged_branches(), 1);
  // The remaining records must be numbered without a gap: every index below the reported count has
  // to open, although the lost records came from the front of the table.
  for (int index = 0; index < records; index++) {
    edb_record_t* record = nullptr;
    ASSERT_EQ(edb_table_get_record(table, index, &record, nullptr), 1) << index;
    edb_record_free(&record, nullptr);
  }
  edb_table_free(&table, nullptr);
}

TEST(WriterFixtures, tags_past_the_page_end_lose_only_what_they_hold) {
  {
    SCOPED_TRACE("a value reaching past the page: that record fails, the others read");
    OpenFile file(WriteSample("tag-value-past-page-end"));
    auto tables = ByName(file.get());
    EXPECT_EQ(tables["Large"].records, 3000);
    // The count stays at 3000 because the record still has its tag; the damage shows when its
    // value is read.
    EXPECT_EQ(tables["Large"].failed, 1);
  }
  {
    SCOPED_TRACE("a tag array that does not fit: that leaf page is lost, the others read");
    tw_edbw::Layout layout;
    const auto path = WriteSample("tags-past-page-end", &layout);
    OpenFile file(path);
    auto tables = ByName(file.get());
    const auto bytes = ese_test::ReadAll(path);
    // The expected count is summed from the other leaves, so the tag count of the page whose tag
    // array does not fit plays no part in it. Leaves of 40, 40 and 30 records would give 70.
    int others = 0;
    for (uint32_t leaf : layout.Find("Large")->records.leaf_pages)
      if (leaf != layout.Find("Large")->records.leaf_pages.front()) others += LeafRecords(bytes, layout, leaf);
    EXPECT_EQ(tables["Large"].records, others);
    // Records on the lost page are missing from the count altogether, so none of them is listed as
    // a failed read.
    EXPECT_EQ(tables["Large"].failed, 0);
  }
}

TEST(WriterFixtures, unreadable_catalog_records_cost_only_their_own_table_or_column) {
  {
    SCOPED_TRACE("table entry unreadable: an empty entry, its columns join no other table");
    OpenFile file(WriteSample("damaged-catalog-entry"));
    ASSERT_TRUE(file.ok());
    // The list is used here instead of ByName, which would fold several "!error" entries into one
    // and hide a wrong number of them.
    const auto summaries = ese_test::Summarize(file.get());
    int empty_entries = 0;
    std::map<std::string, TableSummary> tables;
    for (const auto& table : summaries) {
      if (table.name == "!error") empty_entries++;
      else tables.emplace(table.name, table);
    }
    EXPECT_EQ(empty_entries, 1);
    EXPECT_FALSE(tables.count("AllTypes"));
    ASSERT_TRUE(tables.count("Small"));
    // More than two columns here would mean that the columns of the unreadable table had been
    // attached to this one.
    EXPECT_EQ(tables["Small"].columns, 2);
    EXPECT_EQ(tables["Small"].records, 3);
    EXPECT_EQ(tables["Small"].failed, 0);
    // The system tables before it keep their own columns only.
    EXPECT_EQ(tables["MSysLocales"].failed, 0);
  }
  {
    SCOPED_TRACE("first column entry unreadable: the table opens without that column");
    OpenFile file(WriteSample("damaged-catalog-column"));
    auto tables = ByName(file.get());
    ASSERT_TRUE(tables.count("AllTypes"));
    EXPECT_EQ(tables["AllTypes"].columns, 28);
    EXPECT_EQ(tables["AllTypes"].records, 4);
    EXPECT_EQ(tables["AllTypes"].failed, 0);
  }
}

namespace {

// The file offset of the catalog record of column `column_name`, found
// through the catalog tree of an open table's file.
size_t CatalogRecordOffset(edb_table_t* table, const std::string& column_name) {
  const auto& pages = table->context->file->pages;
  edb::PageTree tree(pages, EDB_CATALOG_OBJECT_IDENTIFIER, EDB_CATALOG_ROOT_PAGE_NUMBER);
  int leaves = 0;
  if (tree.GetNumberOfLeaves(&leaves) != 1) return 0;
  for (int index = 0; index < leaves; index++) {
    edb_data_definition_t leaf;
    edb::PagePtr page;
    // This view points into the buffer held by `page`, so the distance between the two data
    // pointers is the record's place within the page. A page at file offset 20480 with the record
    // 300 bytes in gives 20780.
    edb::ByteView data;
    // A leaf that cannot be read is passed over, so the search goes on to the following ones.
    if (tree.GetLeafByIndex(index, &leaf) != 1 || tree.ReadLeafData(leaf, &page, &data) != 1) continue;
    edb_catalog_definition_t definition;
    if (edb_catalog_definition_read(&definition, data.data(), data.size(), nullptr) == 1 &&
        definition.type == EDB_CATALOG_DEFINITION_TYPE_COLUMN && definition.name == column_name)
      return static_cast<size_t>(page->offset) + static_cast<size_t>(data.data() - page->data.data());
  }
  // Zero can stand for "not found" because pages start after the beginning of the file, so no
  // record has that offset.
  return 0;
}

}  // namespace

// A column record whose variable part cannot be read (its name runs past
// the record) is dropped and counted. It used to be placed as a sound column
// without a name, shifting nothing but hiding that the catalog was damaged.
TEST(WriterFixtures, column_whose_name_cannot_be_read_is_dropped_and_counted) {
  const auto path = WriteSample("all-types");
  size_t record_offset = 0;
  {
    // This scope closes the file before its bytes are read and patched. The offset is looked up
    // now because the record can no longer be found by name once damaged.
    OpenFile file(path);
    edb_table_t* table = ese_test::OpenTable(file.get(), "AllTypes");
    ASSERT_NE(table, nullptr);
    record_offset = CatalogRecordOffset(table, "Bool");
    edb_table_free(&table, nullptr);
  }
  // Without this stop, a failed lookup would patch bytes near the start of the file and the test
  // would damage something else.
  ASSERT_NE(record_offset, 0u);
  auto bytes = ese_test::ReadAll(path);
  // The first variable entry (the name, type 128) now ends far past the record.
  const size_t variable_offset = bytes[record_offset + 2] | (bytes[record_offset + 3] << 8);
  // Bytes 2 and 3 of the record say where its variable part begins. The two bytes written there
  // read as 0x7ff0, an end offset of 32752.
  bytes[record_offset + variable_offset] = 0xf0;
  bytes[record_offset + variable_offset + 1] = 0x7f;
  const auto damaged = Scratch() / "nameless-column.edb";
  ese_test::WriteAll(damaged, bytes);

  OpenFile file(damaged);
  ASSERT_TRUE(file.ok());
  edb_table_t* table = ese_test::OpenTable(file.get(), "AllTypes");
  ASSERT_NE(table, nullptr);
  int columns = 0;
  ASSERT_EQ(edb_table_get_number_of_columns(table, &columns, 0, nullptr), 1);
  EXPECT_EQ(columns, 28);  // 29 described, "Bool" dropped
  // The count alone could hide a nameless column kept in place of a sound one, so each remaining
  // column is asked for its name.
  for (int index = 0; index < columns; index++) {
    edb_column_t* column = nullptr;
    ASSERT_EQ(edb_table_get_column(table, index, &column, 0, nullptr), 1);
    size_t name_size = 0;
    EXPECT_EQ(edb_column_get_utf16_name_size(column, &name_size, nullptr), 1) << "column " << index << " has no name";
    edb_column_free(&column, nullptr);
  }
  // The catalog is read again to get at its damage counter. It uses the pages of the open table's
  // file, so the table is freed afterwards.
  edb_catalog_t catalog;
  ASSERT_EQ(edb_catalog_read(&catalog, table->context->file->pages, nullptr), 1);
  EXPECT_EQ(catalog.number_of_damaged_definitions, 1);
  edb_table_free(&table, nullptr);
}

TEST(WriterFixtures, template_tables_put_their_columns_first) {
  tw_edbw::Database db;
  std::vector<tw_edbw::Column> template_columns;
  for (uint32_t id = 1; id <= 20; id++)
    template_columns.push_back({id, "T" + std::to_string(id), tw_edbw::kLong});
  auto& tmpl = db.AddTable("Tmpl", template_columns);
  (void)tmpl;
  auto& derived = db.AddTable("Derived", {{256, "Own0", tw_edbw::kLongText, 1200},
                                          {257, "Own1", tw_edbw::kLong},
                                          {258, "Own2", tw_edbw::kLong}});
  derived.template_name = "Tmpl";
  // One value belongs to a template column and one to the table's own, so the row shows whether
  // both kinds land at the right combined index.
  derived.AddRow({{"T5", tw_edbw::I32(55)}, {"Own1", tw_edbw::I32(7)}});
  auto& orphan = db.AddTable("Orphan", {{256, "X", tw_edbw::kLong}});
  orphan.template_name = "Tmpl";
  OpenFile file(WriteDb(db, "template"));
  ASSERT_TRUE(file.ok());
  edb_table_t* table = ese_test::OpenTable(file.get(), "Derived");
  ASSERT_NE(table, nullptr);
  int columns = 0;
  ASSERT_EQ(edb_table_get_number_of_columns(table, &columns, 0, nullptr), 1);
  EXPECT_EQ(columns, 23);
  // With the flag, the 20 template columns drop out of the 23 and the three own ones remain.
  ASSERT_EQ(edb_table_get_number_of_columns(table, &columns, EDB_GET_COLUMN_FLAG_IGNORE_TEMPLATE_TABLE, nullptr), 1);
  EXPECT_EQ(columns, 3);
  // Returns "!" when the index is refused, which no real column here is called. The flags also
  // decide where index 0 lies: at T1 without the flag, at Own0 with it.
  auto column_name = [&](int index, uint8_t flags) {
    edb_column_t* column = nullptr;
    if (edb_table_get_column(table, index, &column, flags, nullptr) != 1) return std::u16string(u"!");
    char16_t name[16] = {};
    edb_column_get_utf16_name(column, name, 16, nullptr);
    edb_column_free(&column, nullptr);
    return std::u16string(name);
  };
  EXPECT_EQ(column_name(20, 0), u"Own0");
  EXPECT_EQ(column_name(0, EDB_GET_COLUMN_FLAG_IGNORE_TEMPLATE_TABLE), u"Own0");
  EXPECT_EQ(column_name(3, EDB_GET_COLUMN_FLAG_IGNORE_TEMPLATE_TABLE), u"!");
  edb_record_t* record = nullptr;
  ASSERT_EQ(edb_table_get_record(table, 0, &record, nullptr), 1);
  uint32_t value = 0;
  // Record values use the combined numbering: T5 is at index 4, and Own1 at 20 + 1 = 21.
  EXPECT_EQ(edb_record_get_value_32bit(record, 4, &value, nullptr), 1);
  EXPECT_EQ(value, 55u);
  EXPECT_EQ(edb_record_get_value_32bit(record, 21, &value, nullptr), 1);
  EXPECT_EQ(value, 7u);
  edb_record_free(&record, nullptr);
  edb_table_free(&table, nullptr);
}

TEST(WriterFixtures, attachment_callback_names_its_table_until_the_file_closes) {
  struct Case {
    const char* callback;
    bool names_table;
  };
  // Only the exact text counts: a missing function part, an extra letter at the end or a change of
  // case leaves the name unset.
  const Case cases[] = {
      {"JCB.DLL!EcJcbAttachCallback", true},
      {"JCB.DLL", false},
      {"JCB.DLL!EcJcbAttachCallbackX", false},
      {"jcb.dll!ecjcbattachcallback", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.callback);
    tw_edbw::Database db;
    // This table comes first and has no callback, so finding "Attachment" shows that the name is
    // taken from the table carrying the callback, not from the first one.
    db.AddTable("Folder", {{1, "Id", tw_edbw::kLong}});
    auto& attach = db.AddTable("Attachment", {{1, "Id", tw_edbw::kLong}});
    attach.callback = c.callback;
    auto path = WriteDb(db, "callback");
    {
      // The inner scope closes the file before the check after it and before the next round writes
      // to the same path.
      OpenFile file(path);
      ASSERT_TRUE(file.ok());
      if (c.names_table) {
        ASSERT_NE(g_AttachCallbackTableName, nullptr);
        EXPECT_STREQ(g_AttachCallbackTableName, "Attachment");
      } else {
        EXPECT_EQ(g_AttachCallbackTableName, nullptr);
      }
    }
    EXPECT_EQ(g_AttachCallbackTableName, nullptr);  // emptied when that file closed
  }
  // A second database without the callback leaves it empty after its open.
  tw_edbw::Database with;
  with.AddTable("Attachment", {{1, "Id", tw_edbw::kLong}}).callback = "JCB.DLL!EcJcbAttachCallback";
  tw_edbw::Database without;
  without.AddTable("Plain", {{1, "Id", tw_edbw::kLong}});
  OpenFile first(WriteDb(with, "with"));
  // The name has to be set at this point, or the last check would pass without anything having
  // been cleared. `first` is still open then, so it is the opening of the second file that empties
  // the name.
  ASSERT_NE(g_AttachCallbackTableName, nullptr);
  OpenFile second(WriteDb(without, "without"));
  EXPECT_EQ(g_AttachCallbackTableName, nullptr);
}
