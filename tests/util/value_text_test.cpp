// Record values as text: every kind of value through the four conversions,
// on databases made by the test-database writer, and the values the real
// Windows databases are known to hold.
#include "util/value_text.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edbwriter/edb_writer.h"
#include "platform/base/filetime.h"
#include "tests/common/testdata.h"
#include "util/spool_lock.h"
#include "util/util_globals.h"

namespace {

namespace w = tw_edbw;

std::string U8(const CString& s) { return s.ToUtf8(); }

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An open database with one table and its records, freed at the end.
class Db {
 public:
  explicit Db(const std::filesystem::path& path) {
    EXPECT_EQ(edb_file_initialize(&file_, nullptr), 1);
    EXPECT_EQ(edb_file_open(file_, path.string().c_str(), EDB_OPEN_READ, nullptr), 1) << path;
  }
  ~Db() {
    for (auto*& r : records_) edb_record_free(&r, nullptr);
    for (auto*& t : tables_) edb_table_free(&t, nullptr);
    edb_file_free(&file_, nullptr);
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  static std::string Name(edb_table_t* table) {
    size_t size = 0;
    if (edb_table_get_utf16_name_size(table, &size, nullptr) != 1 || size == 0) return {};
    std::u16string name(size, u'\0');
    if (edb_table_get_utf16_name(table, name.data(), size, nullptr) != 1) return {};
    name.resize(size - 1);
    return Utf16ToUtf8(name);
  }

  edb_table_t* Table(const std::string& name) {
    int count = 0;
    if (edb_file_get_number_of_tables(file_, &count, nullptr) != 1) return nullptr;
    for (int i = 0; i < count; ++i) {
      edb_table_t* table = nullptr;
      if (edb_file_get_table(file_, i, &table, nullptr) != 1) continue;
      if (Name(table) == name) {
        tables_.push_back(table);
        return table;
      }
      edb_table_free(&table, nullptr);
    }
    return nullptr;
  }

  edb_record_t* Record(edb_table_t* table, int index) {
    edb_record_t* record = nullptr;
    if (!table || edb_table_get_record(table, index, &record, nullptr) != 1) return nullptr;
    records_.push_back(record);
    return record;
  }

  edb_file_t* file() { return file_; }

 private:
  edb_file_t* file_ = nullptr;
  std::vector<edb_table_t*> tables_;
  std::vector<edb_record_t*> records_;
};

int ColumnIndex(edb_record_t* record, const std::string& name) {
  int count = 0;
  if (edb_record_get_number_of_values(record, &count, nullptr) != 1) return -1;
  for (int i = 0; i < count; ++i) {
    size_t size = 0;
    if (edb_record_get_utf16_column_name_size(record, i, &size, nullptr) != 1 || size == 0) continue;
    std::u16string text(size, u'\0');
    if (edb_record_get_utf16_column_name(record, i, text.data(), size, nullptr) != 1) continue;
    text.resize(size - 1);
    if (Utf16ToUtf8(text) == name) return i;
  }
  return -1;
}

uint64_t Filetime(int y, int mo, int d, int h, int mi, int s) {
  CalendarTime t;
  t.year = y; t.month = mo; t.day = d; t.hour = h; t.minute = mi; t.second = s;
  uint64_t ft = 0;
  EXPECT_TRUE(CalendarToFiletime(t, ft));
  return ft;
}

std::string Le64(uint64_t v) {
  std::string b(8, '\0');
  for (int i = 0; i < 8; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
  return b;
}

// The conversions read process-wide settings; each test starts from known ones.
class ValueTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    scratch_ = tw_test::ScratchDir();
    g_TempFolder = CString::FromUtf8(scratch_.string());
    g_ExchangeVersion = u"2010";
    g_FormatRevision = 0x14;
    g_ColMsgS7d = 0;
    g_LongValueSpooled = u"false";
  }

  // One table "Msg" holding a row of every kind of value and an empty row.
  edb_record_t* Fixture(int row) {
    if (!db_) {
      w::Database db(w::Options::Page(8192));
      auto& t = db.AddTable("Msg", {
          {1, "Bool", w::kBoolean}, {2, "U8", w::kByte}, {3, "I16", w::kShort}, {4, "I32", w::kLong},
          {5, "Cur", w::kCurrency}, {6, "F32", w::kFloat}, {7, "F64", w::kDouble}, {8, "Date", w::kDateTime},
          {9, "U16", w::kUShort}, {10, "U32", w::kULong}, {11, "I64", w::kLongLong},
          {128, "Bin", w::kBinary}, {129, "Txt", w::kText, 1200}, {130, "Id", w::kBinary},
          {131, "Id7", w::kBinary}, {132, "Cur8", w::kCurrency},
          {256, "LTxt", w::kLongText, 1200}, {257, "LBin", w::kLongBinary}, {258, "MTxt", w::kLongText, 1200},
          {259, "MBin", w::kLongBinary}, {260, "S7d", w::kLongText, 1252}, {261, "CTxt", w::kLongText, 1200},
          {262, "CBin", w::kLongBinary}, {263, "Guid", w::kGuid}, {264, "PlainLBin", w::kLongBinary},
          {265, "FtBin", w::kBinary},
      });
      headers_ = "Received: from x\r\nSubject: a~b\x7f\x80\n";
      t.AddRow({{"Bool", w::Bool(true)}, {"U8", w::U8(200)}, {"I16", w::I16(-1)}, {"I32", w::I32(-5)},
                {"Cur", w::Currency(-1)}, {"F32", w::F32(1.5f)}, {"F64", w::F64(2.25)},
                {"Date", w::FileTime(Filetime(2012, 1, 2, 13, 4, 5))}, {"U16", w::U16(0xFFFF)},
                {"U32", w::U32(4000000000u)}, {"I64", w::I64(-1)},
                {"Bin", w::Bin(std::string("\x0a\xff", 2))}, {"Txt", w::Utf16(u"abc")},
                {"Id", w::Bin(std::string("\x00\x01\x00\x00\x00\x12\x34\x56", 8))},
                {"Id7", w::Bin(std::string("\x00\x00\x00\x00\x00\x01\x00", 7))},
                {"Cur8", w::Currency(0x100)},
                {"LTxt", w::Utf16(std::u16string(3000, u'x')).Long(512)},
                {"LBin", w::Bin(std::string("\x01\x02\xAB", 3) + std::string(2000, 'q')).Long(700)},
                {"MTxt", w::Multi({w::Utf16(u"abc"), w::Utf16(u"de")})},
                {"MBin", w::Multi({w::Bin(std::string("A\0B", 3)), w::Bin("C'D")})},
                {"S7d", w::Ansi(headers_ + std::string(3000, 'h')).Long(1000)},
                {"CTxt", w::Utf16(u"compressed text compressed text compressed text").Lzxpress()},
                {"CBin", w::Bin("binary binary binary binary!").Lzxpress()},
                {"Guid", w::Guid(std::string("\x83\xcc\x0f\xc5\x8d\xbc\xf5\x4d\x8a\x3d\x89\xd7\xf8\x0f\x07\x4b", 16))},
                {"PlainLBin", w::Bin("x@y.com")},
                {"FtBin", w::Bin(Le64(Filetime(2012, 1, 2, 13, 4, 5)))}});
      t.AddRow({{"Txt", w::Utf16(u"")}, {"LBin", w::Bin(std::string(5000, 'z')).Long(600)}});
      const auto path = scratch_ / "fixture.edb";
      w::WriteDatabase(db, path.string());
      db_ = std::make_unique<Db>(path);
      table_ = db_->Table("Msg");
    }
    return db_->Record(table_, row);
  }

  std::filesystem::path scratch_;
  std::unique_ptr<Db> db_;
  edb_table_t* table_ = nullptr;
  std::string headers_;
};

TEST_F(ValueTextTest, plain_values_by_column_type) {
  edb_record_t* r = Fixture(0);
  ASSERT_NE(r, nullptr);
  struct Case { const char* column; const char* string; const char* hex; const char* text; } cases[] = {
      {"Bool", "true", "true", "true"},
      {"U8", "200", "200", "200"},
      {"I16", "-1", "-1", "-1"},
      {"U16", "65535", "65535", "65535"},
      {"I32", "-5", "-5", "-5"},
      {"U32", "4000000000", "4000000000", "4000000000"},
      {"Cur", "18446744073709551615", "18446744073709551615", "18446744073709551615"},
      {"I64", "-1", "-1", "-1"},
      {"F32", "1.500000", "1.500000", "1.500000"},
      {"F64", "2.250000", "2.250000", "2.250000"},
      {"Date", "1/2/2012 1:04:05 PM", "1/2/2012 1:04:05 PM", "Jan,02 2012 13:04:05"},
      {"Txt", "abc", "abc", "abc"},
      {"Bin", ",\xEF\xBF\xBD", "0aff", "0aff"},
      {"Guid", nullptr, "83cc0fc58dbcf54d8a3d89d7f80f074b", "83cc0fc58dbcf54d8a3d89d7f80f074b"},
      {"PlainLBin", "x@y.com", "7840792e636f6d", "7840792e636f6d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    const int i = ColumnIndex(r, c.column);
    ASSERT_GE(i, 0);
    if (c.string) {
      EXPECT_EQ(U8(RecordValueToString(r, i, nullptr)), c.string);
    }
    EXPECT_EQ(U8(RecordValueToStringHex(r, i, nullptr)), c.hex);
    EXPECT_EQ(U8(RecordValueToText(r, i, nullptr)), c.text);
  }
}

TEST_F(ValueTextTest, values_without_data_give_the_empty_text) {
  edb_record_t* r = Fixture(1);
  ASSERT_NE(r, nullptr);
  for (const char* column : {"Bool", "U8", "I16", "I32", "Cur", "F32", "F64", "Date", "Bin", "Txt", "LTxt",
                             "MTxt", "Guid"}) {
    SCOPED_TRACE(column);
    const int i = ColumnIndex(r, column);
    ASSERT_GE(i, 0);
    EXPECT_EQ(U8(RecordValueToString(r, i, nullptr)), "");
    EXPECT_EQ(U8(RecordValueToStringHex(r, i, nullptr)), "");
    EXPECT_EQ(U8(RecordValueToText(r, i, nullptr)), "");
    EXPECT_EQ(U8(RecordTextValueToBstr(r, i, nullptr)), "");
  }
  EXPECT_EQ(U8(RecordValueToString(nullptr, 0, nullptr)), "");
  EXPECT_EQ(U8(RecordTextValueToBstr(nullptr, 0, nullptr)), "");
  EXPECT_EQ(U8(RecordValueToString(r, 9999, nullptr)), "");
}

TEST_F(ValueTextTest, multi_values_are_joined_per_conversion) {
  edb_record_t* r = Fixture(0);
  ASSERT_NE(r, nullptr);
  const int texts = ColumnIndex(r, "MTxt"), blobs = ColumnIndex(r, "MBin");
  EXPECT_EQ(U8(RecordValueToString(r, texts, nullptr)), "abc de ");
  EXPECT_EQ(U8(RecordValueToStringHex(r, texts, nullptr)), "abcde");
  EXPECT_EQ(U8(RecordValueToText(r, texts, nullptr)), "abc; de");
  EXPECT_EQ(U8(RecordValueToString(r, blobs, nullptr)), "AB,C,D,");
  EXPECT_EQ(U8(RecordValueToStringHex(r, blobs, nullptr)), "ABC,D");
  // The 2013 readers show a binary multi value as the hex of all it stores.
  const CString hex = RecordValueToText(r, blobs, nullptr);
  EXPECT_NE(U8(hex).find("410042"), std::string::npos);
  EXPECT_NE(U8(hex).find("432744"), std::string::npos);
}

TEST_F(ValueTextTest, compressed_values_are_decompressed) {
  edb_record_t* r = Fixture(0);
  ASSERT_NE(r, nullptr);
  const int text = ColumnIndex(r, "CTxt"), bin = ColumnIndex(r, "CBin");
  const char* expected_text = "compressed text compressed text compressed text";
  EXPECT_EQ(U8(RecordValueToString(r, text, nullptr)), expected_text);
  EXPECT_EQ(U8(RecordValueToStringHex(r, text, nullptr)), expected_text);
  EXPECT_EQ(U8(RecordValueToText(r, text, nullptr)), expected_text);
  EXPECT_EQ(U8(RecordTextValueToBstr(r, text, nullptr)), expected_text);
  EXPECT_EQ(U8(RecordValueToString(r, bin, nullptr)), "binary,binary,binary,binary,");
  EXPECT_EQ(U8(RecordValueToText(r, bin, nullptr)), "binary binary binary binary");
  EXPECT_EQ(U8(RecordTextValueToBstr(r, bin, nullptr)), "binary binary binary binary");
}

TEST_F(ValueTextTest, long_values_2010_spool_every_byte_to_ccc) {
  edb_record_t* r = Fixture(0);
  ASSERT_NE(r, nullptr);
  const int lbin = ColumnIndex(r, "LBin");
  const std::string bytes = std::string("\x01\x02\xAB", 3) + std::string(2000, 'q');
  EXPECT_EQ(U8(RecordValueToString(r, lbin, nullptr)), "");
  EXPECT_EQ(U8(g_LongValueSpoolPath), (scratch_ / "ccc.txt").string());
  EXPECT_EQ(ReadBytes(scratch_ / "ccc.txt"), bytes);
  std::string hex = "0102ab";
  for (int i = 0; i < 2000; ++i) hex += "71";
  EXPECT_EQ(U8(RecordValueToStringHex(r, lbin, nullptr)), hex);
  EXPECT_EQ(U8(RecordValueToText(r, lbin, nullptr)), "," + std::string(2000, 'q'));
  EXPECT_EQ(U8(RecordValueToText(r, ColumnIndex(r, "LTxt"), nullptr)), std::string(3000, 'x'));
}

TEST_F(ValueTextTest, long_values_2007_spool_only_the_transport_headers) {
  edb_record_t* r = Fixture(0);
  ASSERT_NE(r, nullptr);
  g_ExchangeVersion = u"2007";
  g_ColMsgS7d = ColumnIndex(r, "S7d");
  EXPECT_EQ(U8(RecordValueToString(r, ColumnIndex(r, "LBin"), nullptr)), "");
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "m_S7d.txt"));
  EXPECT_EQ(std::u16string(g_LongValueSpooled), u"false");
  EXPECT_EQ(U8(RecordValueToString(r, g_ColMsgS7d, nullptr)), "true");
  EXPECT_EQ(std::u16string(g_LongValueSpooled), u"true");
  // Bytes 1 to 126 kept ("~" among them), 127 and above dropped, and each LF
  // written as CR LF (a CR LF in the data becomes CR CR LF).
  EXPECT_EQ(ReadBytes(scratch_ / "m_S7d.txt"),
            "Received: from x\r\r\nSubject: a~b\r\n" + std::string(3000, 'h'));
}

TEST_F(ValueTextTest, transport_header_text_through_bstr_conversion) {
  edb_record_t* r = Fixture(0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(U8(RecordTextValueToBstr(r, ColumnIndex(r, "Txt"), nullptr)), "abc");
  EXPECT_EQ(U8(RecordTextValueToBstr(r, ColumnIndex(r, "PlainLBin"), nullptr)), "x@y.com");
  EXPECT_EQ(U8(RecordTextValueToBstr(r, ColumnIndex(r, "Bin"), nullptr)), ",\xEF\xBF\xBD");
}

TEST_F(ValueTextTest, ids_and_binary_dates) {
  edb_record_t* r = Fixture(0);
  ASSERT_NE(r, nullptr);
  const int id = ColumnIndex(r, "Id"), id7 = ColumnIndex(r, "Id7"), cur = ColumnIndex(r, "Cur8");
  EXPECT_EQ(U8(Int64ValueToHex(r, id, 'b', nullptr)), "1000000123456");
  EXPECT_EQ(U8(Int64ValueToHex(r, id, 'l', nullptr)), "5634120000000100");
  EXPECT_EQ(U8(Int64ValueToHex(r, id7, 'b', nullptr)), "");
  EXPECT_EQ(U8(Int64ValueToHex(r, id, 'x', nullptr)), "");
  EXPECT_EQ(U8(Int64ValueToHex(r, ColumnIndex(r, "I32"), 'b', nullptr)), "");
  EXPECT_EQ(U8(Int64ValueToHex(r, cur, 'l', nullptr)), "100");
  EXPECT_EQ(U8(Int64ValueToHex(r, cur, 'b', nullptr)), "1000000000000");
  g_FormatRevision = 17;
  g_LastExchangeIdText = u"before";
  EXPECT_EQ(U8(ExchangeIdToText(r, id, 'b', nullptr)), "1-123456");
  EXPECT_EQ(U8(g_LastExchangeIdText), "1-123456");
  EXPECT_EQ(U8(ExchangeIdToText(r, id7, 'b', nullptr)), "");
  EXPECT_EQ(U8(g_LastExchangeIdText), "1-123456");
  g_FormatRevision = 0x14;
  EXPECT_EQ(U8(ExchangeIdToText(r, id, 'b', nullptr)), "1000000123456");
  EXPECT_EQ(U8(FiletimeValueToLocalText(r, ColumnIndex(r, "FtBin"), 'l', nullptr)), "1/2/2012 1:04:05 PM");
  EXPECT_EQ(U8(FiletimeValueToLocalText(r, ColumnIndex(r, "FtBin"), 'q', nullptr)), "");
  EXPECT_EQ(U8(FiletimeValueToLocalText(r, id7, 'l', nullptr)), "");
}

TEST_F(ValueTextTest, spool_lock_keeps_each_threads_file_until_read_back) {
  ASSERT_NE(Fixture(0), nullptr);
  // One open file per thread: each reads its own record's long value.
  Db first(scratch_ / "fixture.edb"), second(scratch_ / "fixture.edb");
  edb_record_t* r0 = first.Record(first.Table("Msg"), 0);
  edb_record_t* r1 = second.Record(second.Table("Msg"), 1);
  ASSERT_TRUE(r0 && r1);
  const std::string bytes0 = std::string("\x01\x02\xAB", 3) + std::string(2000, 'q');
  const std::string bytes1(5000, 'z');
  std::atomic<int> mismatches{0};
  auto run = [&](edb_record_t* record, const std::string& expected) {
    const int index = ColumnIndex(record, "LBin");
    for (int i = 0; i < 40; ++i) {
      CSpoolLock lock;
      RecordValueToString(record, index, nullptr);
      if (ReadBytes(g_LongValueSpoolPath.ToUtf8()) != expected) ++mismatches;
    }
  };
  std::thread other(run, r1, bytes1);
  run(r0, bytes0);
  other.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ValueFormatters, bytes_ids_and_dates) {
  const unsigned char safe[] = {0x48, 0x69, 0x00, 0x0D, 0x0A, 0x7E, 0x21};
  EXPECT_EQ(U8(BytesToSafeText(safe, sizeof safe)), "Hi,,");
  const unsigned char all[] = {1, 2, 3, 4, '\'', '\\', '\t', '-', ' ', '/', '#', '&', '.', '0', 'Z', '[', ']',
                               '^', '_', '`', 'a', 'z', '{', '~', 0x7F, 0x80, 0xFF, '@', ':', '?'};
  EXPECT_EQ(U8(BytesToSafeText(all, sizeof all)), ",,,,,,- /#&.0Z_`az@:?");
  EXPECT_EQ(U8(BytesToSafeText(nullptr, 3)), "");
  const unsigned char hex[] = {0x0A, 0xFF, 0x00};
  EXPECT_EQ(U8(BytesToHex(hex, 3)), "0aff00");
  EXPECT_EQ(U8(BytesToHex(nullptr, 3)), "");
  const char16_t units[] = {u'a', 0, u'b', u'c'};
  EXPECT_EQ(U8(Utf16ToBstr(units, 3)), "ab");
  EXPECT_EQ(U8(Utf16ToBstr(nullptr, 3)), "");
  struct { const char* id; const char* table; } folders[] = {
      {"x000000001a2b3c", "1-1A2B3C"}, {"x00000000000000", "1-00000000000000"}, {"x000", "1-"},
      {"x", "1-"}, {"y12ab", "1-12AB"},
  };
  for (const auto& f : folders) EXPECT_EQ(U8(FolderIdToTableName(CString::FromUtf8(f.id))), f.table) << f.id;
  EXPECT_EQ(U8(FiletimeToUtcText(Filetime(2012, 1, 2, 13, 4, 5))), "Jan,02 2012 13:04:05");
  EXPECT_EQ(U8(FiletimeToUtcText(0xFFFFFFFFFFFFFFFFull)), "(0xffffffff 0xffffffff)");
  // The hexadecimal form is cut to 21 characters and, not being a date,
  // comes back as it is.
  EXPECT_EQ(U8(FiletimeToLocalText(0xFFFFFFFFFFFFFFFFull)), "(0xffffffff 0xfffffff");
  const unsigned char bridge[] = {0x41, 0x20, 0x42, 0x00, 0x43};
  EXPECT_EQ(U8(ManagedByteToString(bridge, sizeof bridge)), "A,BC");
  EXPECT_EQ(U8(ManagedConvertDateUTCtoLocal(u"no date")), "no date");
}

TEST(ValueFormatters, printable_bytes_keep_tilde_and_line_ends) {
  const auto path = tw_test::ScratchDir() / "out.txt";
  FILE* f = std::fopen(path.string().c_str(), "wb");
  ASSERT_TRUE(f);
  const unsigned char bytes[] = {0, 'a', '\t', '~', 0x7F, 0x80, 0xFF, '\n', 'b'};
  FileWritePrintableBytes(bytes, sizeof bytes, f);
  FileWritePrintableBytes(bytes, sizeof bytes, f, true);
  FileWritePrintableBytes(nullptr, 3, f);
  FileWritePrintableBytes(bytes, sizeof bytes, nullptr);
  std::fclose(f);
  EXPECT_EQ(ReadBytes(path), "a\t~\nba\t~\r\nb");
}

// ---- the real Windows databases ----

TEST(ValueTextRealFiles, known_values_of_the_shared_databases) {
  TW_REQUIRE_TESTDATA("ese/srum-win10-clean.dat");
  TW_REQUIRE_TESTDATA("ese/ual-2012r2-systemidentity.mdb");
  {
    Db db(tw_test::TestDataDir() / "ese" / "srum-win10-clean.dat");
    edb_table_t* t = db.Table("SruDbIdMapTable");
    ASSERT_NE(t, nullptr);
    edb_record_t* r0 = db.Record(t, 0);
    edb_record_t* r1 = db.Record(t, 1);
    edb_record_t* r2 = db.Record(t, 2);
    ASSERT_TRUE(r0 && r1 && r2);
    EXPECT_EQ(U8(RecordValueToString(r0, ColumnIndex(r0, "IdType"), nullptr)), "0");
    EXPECT_EQ(U8(RecordValueToString(r0, ColumnIndex(r0, "IdIndex"), nullptr)), "1");
    EXPECT_EQ(U8(RecordValueToString(r0, ColumnIndex(r0, "IdBlob"), nullptr)), "");
    EXPECT_EQ(U8(RecordValueToString(r1, ColumnIndex(r1, "IdType"), nullptr)), "3");
    EXPECT_EQ(U8(RecordValueToText(r1, ColumnIndex(r1, "IdIndex"), nullptr)), "2");
    const int blob = ColumnIndex(r2, "IdBlob");
    EXPECT_EQ(U8(RecordValueToString(r2, blob, nullptr)),
              ",,svchost.exe,1972,12,14,16,22,50,1c364,[LocalService],[WdiServiceHost]");
    const std::string hex = U8(RecordValueToStringHex(r2, blob, nullptr));
    EXPECT_EQ(hex.size(), 288u);
    EXPECT_EQ(hex.substr(0, 12), "210021007300");
    EXPECT_EQ(hex.substr(hex.size() - 4), "0000");
  }
  {
    Db db(tw_test::TestDataDir() / "ese" / "ual-2012r2-systemidentity.mdb");
    edb_table_t* t = db.Table("ROLE_IDS");
    ASSERT_NE(t, nullptr);
    edb_record_t* r0 = db.Record(t, 0);
    edb_record_t* r2 = db.Record(t, 2);
    ASSERT_TRUE(r0 && r2);
    EXPECT_EQ(U8(RecordValueToStringHex(r0, ColumnIndex(r0, "RoleGuid"), nullptr)),
              "83cc0fc58dbcf54d8a3d89d7f80f074b");
    EXPECT_EQ(U8(RecordValueToString(r0, ColumnIndex(r0, "ProductName"), nullptr)),
              "0997dbd9-4db4-49aa-8ec5-8f5c6ae1c870");
    EXPECT_EQ(U8(RecordValueToString(r0, ColumnIndex(r0, "RoleName"), nullptr)),
              "Active Directory Certificate Services");
    EXPECT_EQ(U8(RecordTextValueToBstr(r2, ColumnIndex(r2, "RoleName"), nullptr)), "DHCP Server");
  }
}

// Every value of every table of every shared database through every
// conversion: nothing crashes, leaks or overruns, and long values spool.
TEST(ValueTextRealFiles, every_value_of_every_table_converts) {
  TW_REQUIRE_TESTDATA("ese/srum-win10-clean.dat");
  const auto scratch = tw_test::ScratchDir();
  g_TempFolder = CString::FromUtf8(scratch.string());
  g_ExchangeVersion = u"2010";
  size_t values = 0, non_empty = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tw_test::TestDataDir() / "ese")) {
    SCOPED_TRACE(entry.path().filename().string());
    Db db(entry.path());
    int tables = 0;
    if (edb_file_get_number_of_tables(db.file(), &tables, nullptr) != 1) continue;
    for (int ti = 0; ti < tables; ++ti) {
      edb_table_t* table = nullptr;
      if (edb_file_get_table(db.file(), ti, &table, nullptr) != 1) continue;
      int records = 0;
      if (edb_table_get_number_of_records(table, &records, nullptr) == 1) {
        for (int ri = 0; ri < records; ++ri) {
          edb_record_t* record = nullptr;
          if (edb_table_get_record(table, ri, &record, nullptr) != 1) continue;
          int count = 0;
          edb_record_get_number_of_values(record, &count, nullptr);
          for (int vi = 0; vi < count; ++vi) {
            ++values;
            if (!RecordValueToString(record, vi, nullptr).IsEmpty()) ++non_empty;
            RecordValueToStringHex(record, vi, nullptr);
            RecordValueToText(record, vi, nullptr);
            RecordTextValueToBstr(record, vi, nullptr);
            Int64ValueToHex(record, vi, 'b', nullptr);
            FiletimeValueToLocalText(record, vi, 'l', nullptr);
          }
          edb_record_free(&record, nullptr);
        }
      }
      edb_table_free(&table, nullptr);
    }
  }
  EXPECT_GT(values, 10000u);
  EXPECT_GT(non_empty, 1000u);
}

}  // namespace
