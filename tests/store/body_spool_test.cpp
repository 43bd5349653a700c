// Body spooling against the samples: every body variant of the 2010 and
// 2007 layouts spools to its file with the right bytes and kind, and text
// keeps every character.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "edbwriter/edb_writer.h"
#include "edbwriter/store_samples.h"
#include "ese/edb_wanted_columns.h"
#include "store/body_spool.h"
#include "store/column_map.h"
#include "store/column_numbers.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "store/table_list.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/store-dump/store_dump.h"
#include "util/spool_lock.h"

namespace {

using tw_store_dump::HeadlessScan;
using namespace tw_store_test;

std::string FileBytes(const CString& path) {
  std::ifstream in(path.ToUtf8(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Utf16Le(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xff);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

TEST(BodySpool, every_2010_body_variant_spools_with_the_right_bytes_and_kind) {
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile("store-2010-private")), u"2010");
  const auto& store = tw_store_samples::StoreSample("store-2010-private");
  const auto& mailbox = store.mailboxes[0];
  CString body_table;
  body_table.Format(u"Body-%llu", static_cast<unsigned long long>(mailbox.number));
  ASSERT_EQ(OpenTableByName(g_ExportHandle, body_table, body_table.GetLength(), nullptr), 1);
  ASSERT_TRUE(g_CurrentTable);
  MapMessageColumns(g_CurrentTable.get(), nullptr);
  int texts = 0, htmls = 0, rtfs = 0;
  CSpoolLock lock;
  for (const auto* folder : tw_store_samples::AllFolders(mailbox)) {
    for (const auto& item : folder->items) {
      if (item.record < 0) continue;
      edb_record_t* record = nullptr;
      ASSERT_EQ(edb_table_get_record_item_columns(g_CurrentTable.get(), item.record, &record, nullptr), 1);
      ASSERT_NE(record, nullptr);
      const std::string subject = Utf16ToUtf8(item.subject);
      if (!item.body.text.empty()) {
        const CString path = SpoolColumnText(record, g_ColMsgS1000, nullptr);
        ASSERT_FALSE(path.IsEmpty()) << subject;
        EXPECT_EQ(FileBytes(path), "\xff\xfe" + Utf16Le(item.body.text)) << subject;
        ++texts;
      }
      if (!item.body.html.empty()) {
        const CString path = SpoolHtmlBody(record, g_ColMsgN1013, nullptr);
        ASSERT_FALSE(path.IsEmpty()) << subject;
        EXPECT_EQ(FileBytes(path), item.body.html) << subject;
        ++htmls;
      }
      if (!item.body.rtf.empty()) {
        g_BodyKind = 0;
        EXPECT_FALSE(ReadRtfBody(record, g_ColMsgN1009, nullptr).IsEmpty()) << subject;
        EXPECT_EQ(g_BodyKind, 1);
        EXPECT_FALSE(g_RtfBodyText.IsEmpty()) << subject;
        EXPECT_EQ(FileBytes(g_BodyFilePath), g_RtfBodyText.ToUtf8());
        ++rtfs;
      }
      edb_record_free(&record, nullptr);
    }
  }
  EXPECT_GE(texts, 5);
  EXPECT_GE(htmls, 1);
  EXPECT_GE(rtfs, 1);
}

TEST(BodySpool, text_bodies_keep_every_character_as_utf8) {
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile("store-2007-private")), u"2007");
  const auto& store = tw_store_samples::StoreSample("store-2007-private");
  ASSERT_TRUE(g_MsgTableHandle);
  int checked = 0;
  CSpoolLock lock;
  for (const auto* folder : tw_store_samples::AllFolders(store.mailboxes[0])) {
    for (const auto& item : folder->items) {
      if (item.body.text.empty() || item.record < 0) continue;
      g_ItemColumns.RemoveAll();
      g_ItemColumns.AddTail(g_ColMsgS1000);
      g_ItemColumnsMax = g_ColMsgS1000;
      edb_record_t* record = nullptr;
      ASSERT_EQ(edb_table_get_record_item_columns(g_MsgTableHandle.get(), item.record, &record, nullptr), 1);
      g_BodyKind = 0;
      const CString path = SpoolTextBody(record, g_ColMsgS1000, nullptr);
      edb_record_free(&record, nullptr);
      ASSERT_FALSE(path.IsEmpty());
      EXPECT_EQ(g_BodyKind, 1);
      EXPECT_EQ(FileBytes(path), Utf16ToUtf8(item.body.text)) << Utf16ToUtf8(item.subject);
      ++checked;
    }
  }
  EXPECT_GE(checked, 3);
}

// A long text column is decoded by its own code page: a code-page-1252
// column read as UTF-16 would come out garbled. A damaged long value is a
// failure, a missing value only absent.
TEST(BodySpool, long_text_is_decoded_by_the_columns_code_page_and_a_damaged_one_fails) {
  namespace edbw = tw_edbw;
  const std::u16string text = u"Caf\u00e9 \u2013 na\u00efve \u20ac5";
  const std::string ansi = "Caf\xe9 \x96 na\xefve \x80" "5";
  edbw::Database db;
  db.AddTable("Body-1252", {{1, "Id", edbw::kLong}, {256, "S1000", edbw::kLongText, 1252}})
      .AddRow({{1, edbw::I32(0)}, {"S1000", edbw::Ansi(ansi).Long(7)}})
      .AddRow({{1, edbw::I32(1)}});
  db.AddTable("Body-1200", {{1, "Id", edbw::kLong}, {256, "S1000", edbw::kLongText, 1200}})
      .AddRow({{1, edbw::I32(0)}, {"S1000", edbw::Utf16(text).Long(6)}});
  db.AddTable("Body-damaged", {{1, "Id", edbw::kLong}, {256, "S1000", edbw::kLongText, 1200}})
      .AddRow({{1, edbw::I32(0)}, {"S1000", edbw::Utf16(text).Long(6)}});
  db.damages.push_back({edbw::DamageKind::kZeroSizeLongValueSegment, "Body-damaged"});
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(WriteFile(db, "long-text-codepages.edb")), u"2010");
  CSpoolLock lock;
  struct Case {
    const char16_t* table;
    int record;
    BodySpoolOutcome outcome;
  };
  for (const Case& c : {Case{u"Body-1252", 0, BodySpoolOutcome::kSpooled},
                        Case{u"Body-1200", 0, BodySpoolOutcome::kSpooled},
                        Case{u"Body-1252", 1, BodySpoolOutcome::kAbsent},
                        Case{u"Body-damaged", 0, BodySpoolOutcome::kFailed}}) {
    const CString table(c.table);
    SCOPED_TRACE(table.ToUtf8() + " record " + std::to_string(c.record));
    ASSERT_EQ(OpenTableByName(g_ExportHandle, table, table.GetLength(), nullptr), 1);
    ASSERT_TRUE(g_CurrentTable);
    MapMessageColumns(g_CurrentTable.get(), nullptr);
    edb_record_t* record = nullptr;
    ASSERT_EQ(edb_table_get_record(g_CurrentTable.get(), c.record, &record, nullptr), 1);
    const CString column_text = SpoolColumnText(record, g_ColMsgS1000, nullptr);
    EXPECT_EQ(LastBodySpoolOutcome(), c.outcome);
    const CString text_body = SpoolTextBody(record, g_ColMsgS1000, nullptr);
    EXPECT_EQ(LastBodySpoolOutcome(), c.outcome);
    edb_record_free(&record, nullptr);
    if (c.outcome == BodySpoolOutcome::kSpooled) {
      EXPECT_EQ(FileBytes(column_text), "\xff\xfe" + Utf16Le(text));
      EXPECT_EQ(FileBytes(text_body), Utf16ToUtf8(text));
    } else {
      EXPECT_TRUE(column_text.IsEmpty());
      EXPECT_TRUE(text_body.IsEmpty());
    }
  }
}

TEST(BodySpool, missing_values_leave_files_and_globals_untouched) {
  g_BodyKind = 7;
  g_BodyFilePath = u"unchanged";
  EXPECT_TRUE(SpoolTextBody(nullptr, 3, nullptr).IsEmpty());
  EXPECT_TRUE(SpoolHtmlBody(nullptr, kColumnNotFound, nullptr).IsEmpty());
  EXPECT_TRUE(ReadRtfBody(nullptr, 3, nullptr).IsEmpty());
  EXPECT_EQ(g_BodyKind, 7);
  EXPECT_EQ(g_BodyFilePath, CString(u"unchanged"));
  EXPECT_TRUE(RtfToPlainText(CString()).IsEmpty());
  EXPECT_EQ(RtfToPlainText(u"{\\rtf1\\ansi Hello \\b world\\b0}"), CString(u"Hello world"));
}

}  // namespace
