// Body spooling against the samples: every body variant of the 2010 and
// 2007 layouts spools to its file with the right bytes and kind, and text
// keeps every character.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "edbwriter/edb_writer.h"
#include "edbwriter/store_samples.h"
#include "ese/edb_wanted_columns.h"
#include "platform/outlook/rtf_compress.h"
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

// Reads in binary mode so that CR LF pairs and byte order marks reach the comparison unchanged. A
// path that cannot be opened gives an empty string instead of an error, so a missing file shows up
// only as a mismatch with non-empty expected bytes.
std::string FileBytes(const CString& path) {
  std::ifstream in(path.ToUtf8(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes each code unit low byte first, so U+20AC becomes AC 20, and a surrogate pair passes
// through as two units. No byte order mark is added; callers that expect one prepend FF FE
// themselves.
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
  // Opening by name leaves the table in g_CurrentTable, and MapMessageColumns then sets the
  // g_ColMsg numbers from it. The spool calls below need both steps done first, in this order.
  ASSERT_EQ(OpenTableByName(g_ExportHandle, body_table, body_table.GetLength(), nullptr), 1);
  ASSERT_TRUE(g_CurrentTable);
  MapMessageColumns(g_CurrentTable.get(), nullptr);
  int texts = 0, htmls = 0, rtfs = 0;
  // Taken before the first spool call and held to the end of the test, so every file is read back
  // under the same lock that covered its writing.
  CSpoolLock lock;
  for (const auto* folder : tw_store_samples::AllFolders(mailbox)) {
    for (const auto& item : folder->items) {
      // A negative record number cannot be used as a row index, so such items are skipped before
      // the table is asked for them.
      if (item.record < 0) continue;
      edb_record_t* record = nullptr;
      ASSERT_EQ(edb_table_get_record_item_columns(g_CurrentTable.get(), item.record, &record, nullptr), 1);
      ASSERT_NE(record, nullptr);
      const std::string subject = Utf16ToUtf8(item.subject);
      if (!item.body.text.empty()) {
        const CString path = SpoolColumnText(record, g_ColMsgS1000, nullptr);
        ASSERT_FALSE(path.IsEmpty()) << subject;
        // SpoolColumnText keeps the text as UTF-16 with a leading byte order mark, unlike
        // SpoolTextBody, whose file is UTF-8 without one.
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
        // Cleared for every item, so that the 1 expected below must come from this call and not
        // from an earlier RTF body.
        g_BodyKind = 0;
        EXPECT_FALSE(ReadRtfBody(record, g_ColMsgN1009, nullptr).IsEmpty()) << subject;
        EXPECT_EQ(g_BodyKind, 1);
        EXPECT_FALSE(g_RtfBodyText.IsEmpty()) << subject;
        // The plain text is delivered twice, in g_RtfBodyText and in the file named by
        // g_BodyFilePath, and the two have to agree.
        EXPECT_EQ(FileBytes(g_BodyFilePath), g_RtfBodyText.ToUtf8());
        ++rtfs;
      }
      edb_record_free(&record, nullptr);
    }
  }
  // Without these minimums the test would also pass if the loops had skipped every item or every
  // variant.
  EXPECT_GE(texts, 5);
  EXPECT_GE(htmls, 1);
  EXPECT_GE(rtfs, 1);
}

TEST(BodySpool, text_bodies_keep_every_character_as_utf8) {
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile("store-2007-private")), u"2007");
  const auto& store = tw_store_samples::StoreSample("store-2007-private");
  // Here the text is read from the message table that the scan has left open, so no body table is
  // opened by name.
  ASSERT_TRUE(g_MsgTableHandle);
  int checked = 0;
  CSpoolLock lock;
  for (const auto* folder : tw_store_samples::AllFolders(store.mailboxes[0])) {
    for (const auto& item : folder->items) {
      if (item.body.text.empty() || item.record < 0) continue;
      // The list of wanted columns and its maximum are set together before the record is read.
      // With a single column in the list, the maximum is that column's own number.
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
      // The expected text gets no line end conversion, although SpoolTextBody turns a bare line
      // feed into CR LF. The comparison therefore holds only for sample bodies without bare line
      // feeds.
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
  // The same text in code page 1252: 96 is the en dash and 80 the euro sign, two bytes that
  // Latin-1 would decode differently. The literal is split before the 5 because a hex escape takes
  // every hex digit that follows it.
  const std::string ansi = "Caf\xe9 \x96 na\xefve \x80" "5";
  edbw::Database db;
  // The second row has an Id but no S1000, which supplies the missing value for the kAbsent case.
  db.AddTable("Body-1252", {{1, "Id", edbw::kLong}, {256, "S1000", edbw::kLongText, 1252}})
      .AddRow({{1, edbw::I32(0)}, {"S1000", edbw::Ansi(ansi).Long(7)}})
      .AddRow({{1, edbw::I32(1)}});
  db.AddTable("Body-1200", {{1, "Id", edbw::kLong}, {256, "S1000", edbw::kLongText, 1200}})
      .AddRow({{1, edbw::I32(0)}, {"S1000", edbw::Utf16(text).Long(6)}});
  db.AddTable("Body-damaged", {{1, "Id", edbw::kLong}, {256, "S1000", edbw::kLongText, 1200}})
      .AddRow({{1, edbw::I32(0)}, {"S1000", edbw::Utf16(text).Long(6)}});
  // Body-damaged holds the same row as Body-1200, so the damage alone accounts for their different
  // outcomes.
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
    // The outcome describes the latest spool call only, so it is checked after each of the two
    // calls.
    EXPECT_EQ(LastBodySpoolOutcome(), c.outcome);
    const CString text_body = SpoolTextBody(record, g_ColMsgS1000, nullptr);
    EXPECT_EQ(LastBodySpoolOutcome(), c.outcome);
    edb_record_free(&record, nullptr);
    if (c.outcome == BodySpoolOutcome::kSpooled) {
      // Both files are read after both calls have finished, so the second call must not overwrite
      // the file of the first.
      EXPECT_EQ(FileBytes(column_text), "\xff\xfe" + Utf16Le(text));
      EXPECT_EQ(FileBytes(text_body), Utf16ToUtf8(text));
    } else {
      EXPECT_TRUE(column_text.IsEmpty());
      EXPECT_TRUE(text_body.IsEmpty());
    }
  }
}

// Opens the first record of `table` with its columns mapped.
edb_record_t* FirstRecordOf(const CString& table) {
  // Gives null when the table cannot be opened or its first record cannot be read; otherwise the
  // caller must free the record. As a side effect g_CurrentTable and the mapped column numbers now
  // belong to this table, so callers read g_ColMsg values only after this call.
  if (OpenTableByName(g_ExportHandle, table, table.GetLength(), nullptr) != 1 || !g_CurrentTable) return nullptr;
  MapMessageColumns(g_CurrentTable.get(), nullptr);
  edb_record_t* record = nullptr;
  return edb_table_get_record(g_CurrentTable.get(), 0, &record, nullptr) == 1 ? record : nullptr;
}

// "textbody.txt" is a text-mode file: a bare line feed becomes CR LF, a CR
// LF stays one, and a value that is no text column gives its non-zero bytes.
TEST(BodySpool, text_body_ends_every_line_with_cr_lf_as_a_text_mode_file) {
  namespace edbw = tw_edbw;
  // Covers a bare line feed, an existing CR LF that must not become CR CR LF, and a line feed at
  // the very end.
  const std::u16string text = u"first\nsecond\r\nthird \u20ac\n";
  edbw::Database db;
  db.AddTable("Body-text", {{1, "Id", edbw::kLong}, {256, "S1000", edbw::kLongText, 1200}})
      .AddRow({{1, edbw::I32(0)}, {"S1000", edbw::Utf16(text)}});
  db.AddTable("Body-long", {{1, "Id", edbw::kLong}, {256, "S1000", edbw::kLongText, 1200}})
      .AddRow({{1, edbw::I32(0)}, {"S1000", edbw::Utf16(text).Long(8)}});
  // In UTF-16 every second byte of this ASCII text is zero. Dropping the zeros leaves
  // "one\ntwo\r\n", and the line end rule then makes it "one\r\ntwo\r\n".
  db.AddTable("Body-bytes", {{1, "Id", edbw::kLong}, {256, "S1000", edbw::kLongBinary}})
      .AddRow({{1, edbw::I32(0)}, {"S1000", edbw::Bin(Utf16Le(u"one\ntwo\r\n"))}});
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(WriteFile(db, "text-mode-bodies.edb")), u"2010");
  CSpoolLock lock;
  struct Case {
    const char16_t* table;
    std::string expected;
  };
  for (const Case& c : {Case{u"Body-text", "first\r\nsecond\r\nthird \xe2\x82\xac\r\n"},
                        Case{u"Body-long", "first\r\nsecond\r\nthird \xe2\x82\xac\r\n"},
                        Case{u"Body-bytes", "one\r\ntwo\r\n"}}) {
    SCOPED_TRACE(CString(c.table).ToUtf8());
    edb_record_t* record = FirstRecordOf(c.table);
    ASSERT_NE(record, nullptr);
    g_BodyKind = 0;
    const CString path = SpoolTextBody(record, g_ColMsgS1000, nullptr);
    edb_record_free(&record, nullptr);
    ASSERT_FALSE(path.IsEmpty());
    EXPECT_EQ(g_BodyKind, 1);
    EXPECT_EQ(FileBytes(path), c.expected);
  }
}

// The RTF's plain text replaces the compressed bytes in "rtfbody.txt"; the
// kind says plain text only when that rewrite is complete. A rewrite that
// fails (here: the file size limit stops it) leaves kind 3 and a failure.
TEST(BodySpool, rtf_body_is_plain_text_only_once_its_rewrite_succeeded) {
  namespace edbw = tw_edbw;
  // Long repetitive text: the compressed RTF stays small, its text is large.
  const std::string words(20000, 'a');
  const std::string rtf = "{\\rtf1\\ansi " + words + "}";
  const std::vector<uint8_t> compressed = CompressRtf(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size());
  // The size limit used further down relies on this gap: under 4000 bytes compressed fits below
  // 8000, while the 20000 characters of plain text do not.
  ASSERT_LT(compressed.size(), 4000u);
  edbw::Database db;
  db.AddTable("Body-rtf", {{1, "Id", edbw::kLong}, {256, "N1009", edbw::kLongBinary}})
      .AddRow({{1, edbw::I32(0)}, {"N1009", edbw::Bin(std::string(compressed.begin(), compressed.end())).Long()}});
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(WriteFile(db, "rtf-rewrite.edb")), u"2010");
  CSpoolLock lock;
  edb_record_t* record = FirstRecordOf(u"Body-rtf");
  ASSERT_NE(record, nullptr);

  // The first run has no limit and shows that this record converts completely, so the failure in
  // the second run can only come from the file size limit.
  g_BodyKind = 0;
  EXPECT_FALSE(ReadRtfBody(record, g_ColMsgN1009, nullptr).IsEmpty());
  EXPECT_EQ(g_BodyKind, 1);
  EXPECT_EQ(LastBodySpoolOutcome(), BodySpoolOutcome::kSpooled);
  // Only the letters remain: the braces, the control words and the space that ends \ansi are not
  // part of the text.
  EXPECT_EQ(FileBytes(g_BodyFilePath), words);

  {
    // Files may grow to 8000 bytes: the compressed RTF fits, its text not.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. While it is ignored, the
    // write fails with an error that the spooler can report.
    void (*saved_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one back without privileges.
    limited.rlim_cur = 8000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    g_BodyKind = 0;
    const CString path = ReadRtfBody(record, g_ColMsgN1009, nullptr);
    // The limit applies to the whole process, so it is lifted before the checks, whose output may
    // itself go to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_EQ(g_BodyKind, 3) << "kind 1 would name a file that holds no whole plain text";
    EXPECT_EQ(LastBodySpoolOutcome(), BodySpoolOutcome::kFailed);
  }
  edb_record_free(&record, nullptr);
}

TEST(BodySpool, missing_values_leave_files_and_globals_untouched) {
  // Neither marker is a value the other tests expect from a spool call, so a write to either
  // global would be noticed.
  g_BodyKind = 7;
  g_BodyFilePath = u"unchanged";
  EXPECT_TRUE(SpoolTextBody(nullptr, 3, nullptr).IsEmpty());
  EXPECT_TRUE(SpoolHtmlBody(nullptr, kColumnNotFound, nullptr).IsEmpty());
  EXPECT_TRUE(ReadRtfBody(nullptr, 3, nullptr).IsEmpty());
  EXPECT_EQ(g_BodyKind, 7);
  EXPECT_EQ(g_BodyFilePath, CString(u"unchanged"));
  EXPECT_TRUE(RtfToPlainText(CString()).IsEmpty());
  // The space before \b is text and stays, while the one after it merely ends the control word and
  // is dropped, which leaves a single space between the words.
  EXPECT_EQ(RtfToPlainText(u"{\\rtf1\\ansi Hello \\b world\\b0}"), CString(u"Hello world"));
}

}  // namespace
