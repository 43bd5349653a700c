// The reader on databases written by the Windows database engine: every
// table, column and record of every shared file reads, with the counts and
// values an independent reading found.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "platform/base/CString.h"
#include "tests/common/testdata.h"
#include "tests/ese/ese_test_util.h"
#include "tests/tools/edb-dump/value_render.h"

using ese_test::OpenFile;
using ese_test::TableSummary;

namespace {

std::filesystem::path EseFile(const std::string& name) { return tw_test::TestDataDir() / "ese" / name; }

struct ExpectedTable {
  std::string name;
  int columns;  // -1: not checked
  int records;
};

struct ExpectedFile {
  std::string file;
  uint32_t page_size;
  uint32_t revision;
  int tables;
  int total_records;  // -1: not checked
  std::vector<ExpectedTable> some_tables;
};

const std::vector<ExpectedFile>& ExpectedFiles() {
  static const std::vector<ExpectedFile> files = {
      {"srum-win10-clean.dat", 4096, 0x6e, 11, -1,
       {{"MSysObjects", 28, 195},
        {"MSysObjectsShadow", 28, 195},
        {"MSysObjids", 3, 25},
        {"MSysLocales", 3, 7},
        {"SruDbIdMapTable", 3, 288},
        {"SruDbCheckpointTable", 5, 0},
        {"{5C8CF1C7-7257-4F13-B223-970EF5939312}", 44, 163},
        {"{7ACBBAA3-D029-4BE4-9A7A-0885927F1D8F}", 8, 4},
        {"{973F5D5C-1D90-4944-BE8E-24B94231A174}", 9, 23},
        {"{D10CA2FE-6FCF-4F6D-848E-B2E99266FA89}", 19, 118},
        {"{DD6636C4-8929-4683-974E-22C046A43763}", 9, 1}}},
      {"srum-win11-clean.dat", 4096, 0xc8, 14, 4034,
       {{"SruDbIdMapTable", -1, 1044},
        {"{5C8CF1C7-7257-4F13-B223-970EF5939312}", -1, 791},
        {"{DA73FB89-2BEA-4DDC-86B8-6E048C6DA477}", -1, 810}}},
      {"srum-win11-dirty.dat", 4096, 0xc8, 14, 4034,
       {{"SruDbIdMapTable", -1, 1044},
        {"{5C8CF1C7-7257-4F13-B223-970EF5939312}", -1, 791},
        {"{DA73FB89-2BEA-4DDC-86B8-6E048C6DA477}", -1, 810}}},
      {"ual-2012r2-current-dirty.mdb", 4096, 0x14, 8, -1,
       {{"MSysObjects", 27, 465},
        {"ROLE_ACCESS", -1, 0},
        {"CLIENTS", 374, 0},
        {"DNS", -1, 0},
        {"VIRTUALMACHINES", -1, 0}}},
      {"ual-2012r2-systemidentity.mdb", 4096, 0x14, 7, -1,
       {{"SYSTEM_IDENTITY", 24, 3}, {"CHAINED_DATABASES", 2, 1}, {"ROLE_IDS", 3, 13}}},
      // Page 4 belongs to another object: no catalog, zero tables.
      {"ntds-2012r2-temp-8k.edb", 8192, 0x14, 0, 0, {}},
  };
  return files;
}

}  // namespace

TEST(RealFiles, every_table_and_record_reads_with_the_expected_counts) {
  TW_REQUIRE_TESTDATA("ese/srum-win10-clean.dat");
  for (const ExpectedFile& expected : ExpectedFiles()) {
    SCOPED_TRACE(expected.file);
    OpenFile file(EseFile(expected.file));
    ASSERT_TRUE(file.ok());
    uint32_t page_size = 0, version = 0, revision = 0;
    ASSERT_EQ(edb_file_get_page_size(file.get(), &page_size, nullptr), 1);
    ASSERT_EQ(edb_file_get_format_version(file.get(), &version, &revision, nullptr), 1);
    EXPECT_EQ(page_size, expected.page_size);
    EXPECT_EQ(version, 0x620u);
    EXPECT_EQ(revision, expected.revision);

    const std::vector<TableSummary> tables = ese_test::Summarize(file.get());
    EXPECT_EQ(static_cast<int>(tables.size()), expected.tables);
    std::map<std::string, TableSummary> by_name;
    int total_records = 0;
    for (const TableSummary& table : tables) {
      EXPECT_EQ(table.failed, 0) << table.name;
      by_name.emplace(table.name, table);
      total_records += table.records;
    }
    if (expected.total_records >= 0) {
      EXPECT_EQ(total_records, expected.total_records);
    }
    for (const ExpectedTable& table : expected.some_tables) {
      ASSERT_TRUE(by_name.count(table.name)) << table.name;
      if (table.columns >= 0) {
        EXPECT_EQ(by_name[table.name].columns, table.columns) << table.name;
      }
      EXPECT_EQ(by_name[table.name].records, table.records) << table.name;
    }
    // The catalog order of the 10 resource-usage tables is the file's.
    if (expected.file == "srum-win10-clean.dat") {
      for (size_t i = 0; i < expected.some_tables.size(); i++) EXPECT_EQ(tables[i].name, expected.some_tables[i].name);
    }
  }
}

TEST(RealFiles, dirty_copy_reads_exactly_like_the_clean_one) {
  TW_REQUIRE_TESTDATA("ese/srum-win11-dirty.dat");
  OpenFile clean(EseFile("srum-win11-clean.dat"));
  OpenFile dirty(EseFile("srum-win11-dirty.dat"));
  ASSERT_TRUE(clean.ok());
  ASSERT_TRUE(dirty.ok());
  const std::string clean_dump = ese_test::DumpAll(clean.get());
  EXPECT_GT(clean_dump.size(), 100000u);
  EXPECT_EQ(clean_dump, ese_test::DumpAll(dirty.get()));
}

TEST(RealFiles, integer_and_tagged_binary_values_of_the_id_map) {
  TW_REQUIRE_TESTDATA("ese/srum-win10-clean.dat");
  OpenFile file(EseFile("srum-win10-clean.dat"));
  edb_table_t* table = ese_test::OpenTable(file.get(), "SruDbIdMapTable");
  ASSERT_NE(table, nullptr);
  struct Row {
    int index;
    uint8_t id_type;
    uint32_t id_index;
    size_t blob_size;  // 0: no value
  };
  for (const Row& row : {Row{0, 0, 1, 0}, Row{1, 3, 2, 0}, Row{2, 0, 3, 144}, Row{3, 3, 4, 12}}) {
    SCOPED_TRACE(row.index);
    edb_record_t* record = nullptr;
    ASSERT_EQ(edb_table_get_record(table, row.index, &record, nullptr), 1);
    uint8_t id_type = 0xff;
    uint32_t id_index = 0;
    EXPECT_EQ(edb_record_get_value_8bit(record, 0, &id_type, nullptr), 1);
    EXPECT_EQ(edb_record_get_value_32bit(record, 1, &id_index, nullptr), 1);
    EXPECT_EQ(id_type, row.id_type);
    EXPECT_EQ(id_index, row.id_index);
    size_t blob_size = 0;
    EXPECT_EQ(edb_record_get_value_binary_data_size(record, 2, &blob_size, nullptr), row.blob_size ? 1 : 0);
    EXPECT_EQ(blob_size, row.blob_size);
    if (row.index == 2) {
      std::vector<uint8_t> blob(blob_size);
      ASSERT_EQ(edb_record_get_value_binary_data(record, 2, blob.data(), blob.size(), nullptr), 1);
      std::u16string text(reinterpret_cast<const char16_t*>(blob.data()), blob.size() / 2);
      EXPECT_EQ(text, std::u16string(u"!!svchost.exe!1972/12/14:16:22:50!1c364![LocalService] [WdiServiceHost]") +
                          u'\0');
      // A buffer one byte short is refused.
      EXPECT_EQ(edb_record_get_value_binary_data(record, 2, blob.data(), blob.size() - 1, nullptr), -1);
    }
    edb_record_free(&record, nullptr);
  }
  edb_table_free(&table, nullptr);
}

TEST(RealFiles, guid_and_utf16_text_values_of_the_role_ids) {
  TW_REQUIRE_TESTDATA("ese/ual-2012r2-systemidentity.mdb");
  OpenFile file(EseFile("ual-2012r2-systemidentity.mdb"));
  edb_table_t* table = ese_test::OpenTable(file.get(), "ROLE_IDS");
  ASSERT_NE(table, nullptr);
  edb_record_t* record = nullptr;
  ASSERT_EQ(edb_table_get_record(table, 0, &record, nullptr), 1);
  uint32_t type = 0;
  ASSERT_EQ(edb_record_get_column_type(record, 0, &type, nullptr), 1);
  EXPECT_EQ(type, EDB_COLUMN_TYPE_GUID);
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t flags = 0xff;
  ASSERT_EQ(edb_record_get_value(record, 0, &data, &size, &flags, nullptr), 1);
  ASSERT_EQ(size, 16u);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(edb_dump::GuidText(data), "{C50FCC83-BC8D-4DF5-8A3D-89D7F80F074B}");

  auto text_of = [](edb_record_t* r, int index) {
    size_t units = 0;
    if (edb_record_get_value_utf16_string_size(r, index, &units, nullptr) != 1) return std::string("!error");
    std::u16string text(units, u'\0');
    if (edb_record_get_value_utf16_string(r, index, text.data(), units, nullptr) != 1) return std::string("!error");
    text.resize(units - 1);
    return Utf16ToUtf8(text);
  };
  EXPECT_EQ(text_of(record, 1), "0997dbd9-4db4-49aa-8ec5-8f5c6ae1c870");
  EXPECT_EQ(text_of(record, 2), "Active Directory Certificate Services");
  // Text getters refuse other column types; a buffer without room for the
  // terminator is refused.
  size_t units = 0;
  EXPECT_EQ(edb_record_get_value_utf16_string_size(record, 0, &units, nullptr), -1);
  char16_t small[4];
  EXPECT_EQ(edb_record_get_value_utf16_string(record, 2, small, 4, nullptr), -1);
  edb_record_free(&record, nullptr);

  ASSERT_EQ(edb_table_get_record(table, 2, &record, nullptr), 1);
  EXPECT_EQ(text_of(record, 2), "DHCP Server");
  edb_record_free(&record, nullptr);
  edb_table_free(&table, nullptr);
}

TEST(RealFiles, null_fixed_column_has_no_value_not_its_filler) {
  TW_REQUIRE_TESTDATA("ese/srum-win10-clean.dat");
  OpenFile file(EseFile("srum-win10-clean.dat"));
  edb_table_t* table = ese_test::OpenTable(file.get(), "MSysObjects");
  ASSERT_NE(table, nullptr);
  edb_record_t* record = nullptr;
  // Record 0 describes the catalog table itself: its RecordOffset (fixed
  // column 9, index 8) is null and its bytes hold the filler 2a 2a.
  ASSERT_EQ(edb_table_get_record(table, 0, &record, nullptr), 1);
  uint16_t record_offset = 0x1234;
  EXPECT_EQ(edb_record_get_value_16bit(record, 8, &record_offset, nullptr), 0);
  EXPECT_EQ(record_offset, 0x1234);
  const uint8_t* data = nullptr;
  size_t size = 99;
  uint8_t flags = 0xff;
  EXPECT_EQ(edb_record_get_value(record, 8, &data, &size, &flags, nullptr), 1);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(flags, 0);
  // Its column 2 (Type, 16-bit signed) is 1: a table.
  uint16_t type = 0;
  EXPECT_EQ(edb_record_get_value_16bit(record, 1, &type, nullptr), 1);
  EXPECT_EQ(type, 1);
  edb_record_free(&record, nullptr);
  edb_table_free(&table, nullptr);
}

TEST(RealFiles, getters_refuse_wrong_types_and_indexes_out_of_range) {
  TW_REQUIRE_TESTDATA("ese/srum-win10-clean.dat");
  OpenFile file(EseFile("srum-win10-clean.dat"));
  edb_table_t* table = ese_test::OpenTable(file.get(), "SruDbIdMapTable");
  ASSERT_NE(table, nullptr);
  int number_of_records = 0;
  ASSERT_EQ(edb_table_get_number_of_records(table, &number_of_records, nullptr), 1);
  edb_record_t* record = nullptr;
  EXPECT_EQ(edb_table_get_record(table, number_of_records, &record, nullptr), -1);
  EXPECT_EQ(edb_table_get_record(table, -1, &record, nullptr), -1);
  EXPECT_EQ(record, nullptr);
  ASSERT_EQ(edb_table_get_record(table, 0, &record, nullptr), 1);
  // A non-empty out-pointer is refused.
  EXPECT_EQ(edb_table_get_record(table, 0, &record, nullptr), -1);

  int number_of_values = 0;
  ASSERT_EQ(edb_record_get_number_of_values(record, &number_of_values, nullptr), 1);
  EXPECT_EQ(number_of_values, 3);
  uint32_t u32 = 7;
  uint16_t u16 = 7;
  uint64_t u64 = 7;
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t flags = 0;
  EXPECT_EQ(edb_record_get_value_32bit(record, 0, &u32, nullptr), -1);  // type 2
  EXPECT_EQ(edb_record_get_value_16bit(record, 1, &u16, nullptr), -1);  // type 4
  EXPECT_EQ(edb_record_get_value_64bit(record, 2, &u64, nullptr), -1);  // type 11
  EXPECT_EQ(edb_record_get_value(record, number_of_values, &data, &size, &flags, nullptr), -1);
  EXPECT_EQ(edb_record_get_value_8bit(record, number_of_values, &flags, nullptr), -1);
  EXPECT_EQ(edb_record_get_column_type(record, number_of_values, &u32, nullptr), -1);
  EXPECT_EQ(edb_record_get_value(record, 0, &data, &size, nullptr, nullptr), -1);
  EXPECT_EQ(u32, 7u);
  // Columns: the name getters and the column flag.
  int number_of_columns = 0;
  EXPECT_EQ(edb_table_get_number_of_columns(table, &number_of_columns, 2, nullptr), -1);
  EXPECT_EQ(edb_table_get_number_of_columns(table, &number_of_columns, EDB_GET_COLUMN_FLAG_IGNORE_TEMPLATE_TABLE,
                                            nullptr), 1);
  EXPECT_EQ(number_of_columns, 3);
  edb_column_t* column = nullptr;
  EXPECT_EQ(edb_table_get_column(table, 3, &column, 0, nullptr), -1);
  ASSERT_EQ(edb_table_get_column(table, 2, &column, 0, nullptr), 1);
  size_t name_size = 0;
  ASSERT_EQ(edb_column_get_utf16_name_size(column, &name_size, nullptr), 1);
  EXPECT_EQ(name_size, 7u);  // "IdBlob" and the terminator
  char16_t name[7];
  EXPECT_EQ(edb_column_get_utf16_name(column, name, 6, nullptr), -1);
  ASSERT_EQ(edb_column_get_utf16_name(column, name, 7, nullptr), 1);
  EXPECT_EQ(std::u16string(name), u"IdBlob");
  edb_column_free(&column, nullptr);
  EXPECT_EQ(column, nullptr);
  edb_record_free(&record, nullptr);
  edb_table_free(&table, nullptr);
}

TEST(RealFiles, tables_and_records_outlive_their_closed_file) {
  TW_REQUIRE_TESTDATA("ese/srum-win10-clean.dat");
  edb_file_t* file = nullptr;
  ASSERT_EQ(edb_file_initialize(&file, nullptr), 1);
  ASSERT_EQ(edb_file_open(file, u"" TARNWELL_TESTDATA_DIR "/ese/srum-win10-clean.dat", EDB_OPEN_READ, nullptr), 1);
  edb_table_t* table = ese_test::OpenTable(file, "{D10CA2FE-6FCF-4F6D-848E-B2E99266FA89}");
  ASSERT_NE(table, nullptr);
  const std::string before = ese_test::DumpTable(table);
  edb_record_t* record = nullptr;
  ASSERT_EQ(edb_table_get_record(table, 5, &record, nullptr), 1);
  edb_column_t* column = nullptr;
  ASSERT_EQ(edb_table_get_column(table, 1, &column, 0, nullptr), 1);

  EXPECT_EQ(edb_file_close(file, nullptr), 0);
  EXPECT_EQ(edb_file_close(file, nullptr), -1);
  EXPECT_EQ(edb_file_free(&file, nullptr), 1);
  // The table reads on (all its pages again, through its shared reader), the
  // column still names itself, and the record outlives its table too.
  EXPECT_EQ(ese_test::DumpTable(table), before);
  size_t name_size = 0;
  EXPECT_EQ(edb_column_get_utf16_name_size(column, &name_size, nullptr), 1);
  edb_column_free(&column, nullptr);
  edb_table_free(&table, nullptr);
  uint32_t app_id = 0;
  EXPECT_EQ(edb_record_get_value_32bit(record, 2, &app_id, nullptr), 1);
  EXPECT_GT(app_id, 0u);
  edb_record_free(&record, nullptr);
}

TEST(RealFiles, tables_of_one_file_read_from_several_threads_at_once) {
  TW_REQUIRE_TESTDATA("ese/srum-win11-clean.dat");
  OpenFile file(EseFile("srum-win11-clean.dat"));
  ASSERT_TRUE(file.ok());
  int number_of_tables = 0;
  edb_file_get_number_of_tables(file.get(), &number_of_tables, nullptr);
  std::vector<std::string> expected(number_of_tables);
  for (int entry = 0; entry < number_of_tables; entry++) {
    edb_table_t* table = nullptr;
    ASSERT_EQ(edb_file_get_table(file.get(), entry, &table, nullptr), 1);
    expected[entry] = ese_test::DumpTable(table);
    edb_table_free(&table, nullptr);
  }
  // Four threads, each opening and reading every table (each its own table
  // objects), in different orders, twice.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2; round++) {
        for (int i = 0; i < number_of_tables; i++) {
          const int entry = (i * (t + 1) + t) % number_of_tables;
          edb_table_t* table = nullptr;
          if (edb_file_get_table(file.get(), entry, &table, nullptr) != 1) {
            mismatches++;
            continue;
          }
          if (ese_test::DumpTable(table) != expected[entry]) mismatches++;
          edb_table_free(&table, nullptr);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(RealFiles, records_are_read_on_another_thread_than_their_table) {
  TW_REQUIRE_TESTDATA("ese/srum-win11-clean.dat");
  OpenFile file(EseFile("srum-win11-clean.dat"));
  edb_table_t* table = ese_test::OpenTable(file.get(), "{5C8CF1C7-7257-4F13-B223-970EF5939312}");
  ASSERT_NE(table, nullptr);
  int number_of_records = 0;
  ASSERT_EQ(edb_table_get_number_of_records(table, &number_of_records, nullptr), 1);
  // The table's thread reads records and hands each to a second thread,
  // which reads its values while the table goes on with the next ones.
  std::vector<edb_record_t*> records(number_of_records, nullptr);
  std::atomic<int> ready{0};
  std::atomic<int> failed_values{0};
  std::thread consumer([&] {
    for (int index = 0; index < number_of_records; index++) {
      while (ready.load() <= index) std::this_thread::yield();
      int number_of_values = 0;
      edb_record_get_number_of_values(records[index], &number_of_values, nullptr);
      for (int value_index = 0; value_index < number_of_values; value_index++) {
        uint32_t type = 0;
        edb_record_get_column_type(records[index], value_index, &type, nullptr);
        std::string text;
        if (edb_dump::RenderValue(records[index], value_index, type, &text) == edb_dump::RenderResult::kFailed)
          failed_values++;
      }
      edb_record_free(&records[index], nullptr);
    }
  });
  for (int index = 0; index < number_of_records; index++) {
    if (edb_table_get_record(table, index, &records[index], nullptr) != 1) failed_values++;
    ready.store(index + 1);
  }
  consumer.join();
  EXPECT_EQ(failed_values.load(), 0);
  edb_table_free(&table, nullptr);
}

TEST(ValueRender, date_time_guid_and_text_forms) {
  struct Case {
    uint64_t stored;
    const char* text;
  };
  const Case cases[] = {
      {0, "1601-01-01T00:00:00.0000000Z"},
      {116444736000000000ULL, "1970-01-01T00:00:00.0000000Z"},
      {132448316944240000ULL + 1, "2020-09-17T15:54:54.4240001Z"},
      {2650467743999999999ULL, "9999-12-31T23:59:59.9999999Z"},
      // 44597.0 and 44597.75 as doubles: OLE automation dates (no zone).
      {0x40E5C6A000000000ULL, "2022-02-05T00:00:00.0000000"},
      {0x40E5C6B800000000ULL, "2022-02-05T18:00:00.0000000"},
      // 1.0 as a double is 1899-12-31: outside 1900..2200, shown as hex.
      {0x3FF0000000000000ULL, "000000000000f03f"},
  };
  for (const Case& c : cases) EXPECT_EQ(edb_dump::DateTimeText(c.stored), c.text) << std::hex << c.stored;
  const uint8_t guid[16] = {0x83, 0xcc, 0x0f, 0xc5, 0x8d, 0xbc, 0xf5, 0x4d,
                            0x8a, 0x3d, 0x89, 0xd7, 0xf8, 0x0f, 0x07, 0x4b};
  EXPECT_EQ(edb_dump::GuidText(guid), "{C50FCC83-BC8D-4DF5-8A3D-89D7F80F074B}");
  EXPECT_EQ(edb_dump::EscapeText("a\tb\nc\\d"), "a\\tb\\nc\\\\d");
  const uint8_t bytes[] = {0x00, 0xab, 0x0f};
  EXPECT_EQ(edb_dump::HexBytes(bytes, 3), "00ab0f");
}
