// The writer's main test: what it writes reads back through the reader with
// the values the description holds, over a table of descriptions (page
// sizes, format revisions, both tagged layouts, templates, deep trees).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "edbwriter/edb_samples.h"
#include "edbwriter/readback.h"
#include "common/testdata.h"

namespace {

using namespace tw_edbw;
using namespace tw_edbw_test;

std::string Scratch(const std::string& file) { return (tw_test::ScratchDir() / file).string(); }

// make is a plain function pointer, so only lambdas without captures fit, and no database is built
// until the test calls it.
struct Case {
  const char* name;
  Database (*make)();
};

// Msg takes columns from MsgTemplate, and its rows set inherited and own columns side by side.
// Each table is filled before the next AddTable, so no reference is used after the table list has
// grown.
Database TemplateAndCallback() {
  Database db(Options::Page(8192).Format(0x620, 0x0c));
  auto& tmpl = db.AddTable("MsgTemplate", {{1, "DocId", kLong}, {2, "Size", kLongLong}, {128, "Class", kText, 1252},
                                           {129, "Subject", kText, 1200}});
  tmpl.flags = 0x00000004;
  // The own ids 256 and 257 stay clear of the template's 1, 2, 128 and 129, because a derived
  // column that reuses a template id is refused.
  auto& msg = db.AddTable("Msg", {{256, "Body", kLongBinary}, {257, "To", kLongText, 1200}});
  msg.template_name = "MsgTemplate";
  msg.callback = "JCB.DLL!EcJcbAttachCallback";
  msg.AddRow({{"DocId", I32(1)}, {"Class", Ansi("IPM.Note")}, {"Subject", Utf16(u"hi")}, {"Body", Bin("body one").Long()}});
  // Columns can be named or numbered within the same row: 256 is Body. To holds two values in one
  // column.
  msg.AddRow({{"DocId", I32(2)}, {"To", Multi({Utf16(u"a@b"), Utf16(u"c@d")})}, {256, Bin("own 256")}});
  // Both own columns stay unset, so everything this record holds has to be found through the
  // template.
  msg.AddRow({{"Subject", Utf16(u"only a template column")}, {"Size", I64(77)}});
  auto& other = db.AddTable("Other", {{1, "X", kLong}});
  other.indexes.push_back(Index{"primary", {1}, true});
  other.indexes.push_back(Index{"ByX", {1}, false});
  other.AddRow({{1, I32(9)}});
  return db;
}

Database NoSystemTables() {
  Options o = Options::Page(4096);
  o.system_tables = false;
  Database db(o);
  db.AddTable("Empty", {{1, "A", kLong}});
  // Id 129 is not declared and the row leaves 128 unset, so the reader has to get past both before
  // it finds the value of 130.
  auto& t = db.AddTable("One", {{128, "V", kBinary}, {130, "W", kBinary}});
  t.AddRow({{130, Bin("w only: 128 and 129 are null")}});
  return db;
}

Database ManyLongValues() {
  // Long values of every size around a segment boundary, in a tree deep
  // enough to need branch pages.
  Database db(Options::Page(4096));
  auto& t = db.AddTable("Lv", {{1, "N", kLong}, {256, "Data", kLongBinary}, {257, "Text", kLongText, 1200}});
  // Data grows from 0 to 11,543 bytes, so row 0 has an empty value marked as long. Odd rows use
  // 1000-byte segments: row 31 has 3007 bytes, three full segments and one of 7.
  for (int i = 0; i < 120; ++i) {
    Bytes data;
    // The byte depends on both position and row, so a swapped or misplaced segment changes the
    // value. In row 31 the first segment starts with 31 and the second with 55.
    for (int k = 0; k < i * 97; ++k) data.push_back(static_cast<char>(k * 31 + i));
    t.AddRow({{1, I32(i)}, {256, Bin(data).Long(i % 2 ? 1000 : 0)}, {257, Utf16(std::u16string(i * 13, u'\u263a')).Long(500)}});
  }
  return db;
}

Database Large32k() {
  Database db(Options::Page(32768).Format(0x620, 0x11));
  // The blobs are not marked long and so stay inside their records. Two fit on a 32 KiB page and a
  // third does not, which spreads the 40 rows over at least 20 leaves. A size of 12,000 also needs
  // 14 bits, more than the 13 a small page's tag holds.
  auto& t = db.AddTable("Big", {{1, "N", kLong}, {256, "Blob", kLongBinary}, {257, "Text", kLongText, 1252}});
  for (int i = 0; i < 40; ++i)
    t.AddRow({{1, I32(i)}, {256, Bin(Bytes(12000, static_cast<char>('a' + i % 26)))}, {257, Ansi("text " + std::to_string(i))}});
  return db;
}

Database Bench500() {
  Database db(Options::Page(8192));
  Table t = BenchTable();
  for (uint32_t i = 0; i < 500; ++i) t.AddRow(BenchRow(i));
  // push_back copies the table, so the rows have to be in t before this line.
  db.tables.push_back(t);
  return db;
}

// The name is both the trace text and the file name, so it must be unique and valid as a file
// name. 16 KiB pages come with two revisions because page size alone does not decide the page
// layout.
const Case kCases[] = {
    {"all-types-8k", [] { return MakeSample("all-types"); }},
    {"all-types-4k", [] { return MakeSample("all-types-4k"); }},
    {"all-types-16k-large-pages", [] { return MakeSample("all-types-16k"); }},
    {"all-types-32k-large-pages", [] { return MakeSample("all-types-32k"); }},
    {"all-types-16k-small-page-layout", [] { return AllTypesSample(Options::Page(16384).Format(0x620, 0x0c)); }},
    {"all-types-linear-tagged", [] { return MakeSample("all-types-linear"); }},
    {"all-types-revision-0x6e-flag-0x10000", [] { return MakeSample("all-types-win10"); }},
    {"large-table-three-levels", [] { return MakeSample("large-table"); }},
    {"stray-bits-in-tag-size-words", [] {
       Options o = Options::Page(8192);
       o.stray_tag_size_bits = true;
       return AllTypesSample(o);
     }},
    {"template-and-callback", TemplateAndCallback},
    {"no-system-tables", NoSystemTables},
    {"many-long-values", ManyLongValues},
    {"records-of-12k-on-32k-pages", Large32k},
    {"bench-rows", Bench500},
    {"small-types-for-fuzzing", [] { return MakeSample("small-types"); }},
    {"small-tree-for-fuzzing", [] { return MakeSample("small-tree"); }},
};

TEST(EdbRoundTrip, every_description_reads_back_with_its_values) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The same object is written and then used as the expected result, so a case needs no values
    // of its own.
    const Database db = c.make();
    const std::string path = Scratch(std::string(c.name) + ".edb");
    WriteDatabase(db, path);
    ExpectRoundTrip(db, path);
  }
}

TEST(EdbRoundTrip, system_tables_describe_the_catalog_itself) {
  const std::string path = Scratch("sys.edb");
  const Layout layout = WriteDatabase(MakeSample("all-types"), path);
  FilePtr f = OpenEdb(path);
  ASSERT_TRUE(f);
  // The comparison includes the order, with the system tables before the described ones.
  EXPECT_EQ(TableNames(f.get()),
            (std::vector<std::string>{"MSysObjects", "MSysObjectsShadow", "MSysObjids", "MSysLocales", "AllTypes", "Small"}));
  TablePtr objects = FindTable(f.get(), "MSysObjects");
  TablePtr shadow = FindTable(f.get(), "MSysObjectsShadow");
  ASSERT_TRUE(objects && shadow);
  EXPECT_EQ(TableColumns(objects.get()).size(), 27u);  // revision 0x14: no LVChunkMax
  // MSysObjects' records are the catalog's leaves; the shadow copies them.
  EXPECT_EQ(RecordCount(objects.get()), static_cast<int>(layout.catalog.number_of_leaves));
  EXPECT_EQ(RecordCount(shadow.get()), RecordCount(objects.get()));
  EXPECT_EQ(layout.catalog.root_page, 4u);
  // MSysObjids lists every object with a tree of its own: 6 system objects,
  // the two tables and AllTypes' long-value tree.
  TablePtr objids = FindTable(f.get(), "MSysObjids");
  EXPECT_EQ(RecordCount(objids.get()), 9);
}

// Only the layouts are checked here. The same two samples are read back value by value in the
// table of cases, and this test makes sure they are deep enough for that to mean something.
TEST(EdbRoundTrip, trees_spill_over_several_levels_and_long_values_over_many_segments) {
  const std::string path = Scratch("deep.edb");
  const Layout layout = WriteDatabase(MakeSample("large-table"), path);
  const TableLayout* t = layout.Find("Large");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->records.depth, 3);
  EXPECT_GT(t->records.branch_pages.size(), 1u);

  const Layout all = WriteDatabase(MakeSample("all-types"), Scratch("all.edb"));
  const TableLayout* a = all.Find("AllTypes");
  ASSERT_TRUE(a && a->long_values);
  EXPECT_GE(a->long_values->depth, 2);
  // The 250,000-byte value alone takes 63 segments, so the bound leaves plenty of room for changes
  // to the sample.
  EXPECT_GT(a->long_values->number_of_leaves, 20u);  // 250,000 bytes in 4,000-byte segments, and more
}

TEST(EdbRoundTrip, streamed_benchmark_database_matches_its_rows) {
  const std::string path = Scratch("bench.edb");
  // The streaming writer returns only a layout and leaves no description to compare with, so the
  // expected bodies are computed again from the row number.
  const Layout layout = WriteBenchLarge(path, 1000);
  EXPECT_EQ(layout.tables.at(0).records.number_of_leaves, 1000u);
  FilePtr f = OpenEdb(path);
  ASSERT_TRUE(f);
  TablePtr t = FindTable(f.get(), "Messages");
  ASSERT_TRUE(t);
  ASSERT_EQ(RecordCount(t.get()), 1000);
  // The first two rows, one in the middle and the last stand for all 1000.
  for (int i : {0, 1, 500, 999}) {
    edb_record_t* rec = nullptr;
    ASSERT_EQ(edb_table_get_record(t.get(), i, &rec, nullptr), 1);
    RecordPtr r(rec);
    int segments = 0;
    // 8 is the value's position in the record, not a column id. The call also fills segments, so
    // it has to come before the next check, which makes sure the body was really split.
    EXPECT_EQ(LongValueBytes(r.get(), 8, &segments), BenchBody(static_cast<uint32_t>(i)));
    EXPECT_GE(segments, 2);
  }
}

// Each description breaks one rule and has to end in std::invalid_argument. make() runs inside
// EXPECT_THROW, so a refusal while the description is built counts as well as one during the
// write.
TEST(EdbRoundTrip, invalid_descriptions_are_refused) {
  const std::vector<std::pair<const char*, Database (*)()>> bad = {
      {"fixed value of the wrong size", [] {
         Database db;
         // I16 gives 2 bytes where a kLong column takes 4.
         db.AddTable("T", {{1, "A", kLong}}).AddRow({{1, I16(1)}});
         return db;
       }},
      {"unknown column", [] {
         Database db;
         db.AddTable("T", {{1, "A", kLong}}).AddRow({{"B", I32(1)}});
         return db;
       }},
      {"long value in a variable column", [] {
         Database db;
         // Ids from 128 to 255 are variable columns, whose data stays in the record. Only tagged
         // columns, from 256 up, can point to a long value.
         db.AddTable("T", {{128, "A", kBinary}}).AddRow({{128, Bin("x").Long()}});
         return db;
       }},
      {"record larger than a page", [] {
         Database db(Options::Page(4096));
         // The 5000 bytes are not marked long, so they would have to fit in a record on a
         // 4096-byte page.
         db.AddTable("T", {{256, "A", kLongBinary}}).AddRow({{256, Bin(Bytes(5000, 'x'))}});
         return db;
       }},
      {"duplicate column id", [] {
         Database db;
         // No row is added, so the table description alone must be enough for the refusal.
         db.AddTable("T", {{1, "A", kLong}, {1, "B", kLong}});
         return db;
       }},
      {"derived column reusing a template id", [] {
         Database db;
         db.AddTable("Tmpl", {{256, "A", kLong}});
         // The names differ, but the id is what has to be unique across a table and its template.
         db.AddTable("T", {{256, "B", kLong}}).template_name = "Tmpl";
         return db;
       }},
      {"unknown template", [] {
         Database db;
         db.AddTable("T", {{256, "A", kLong}}).template_name = "Nope";
         return db;
       }},
  };
  for (const auto& [what, make] : bad) {
    SCOPED_TRACE(what);
    EXPECT_THROW(WriteDatabase(make(), Scratch("bad.edb")), std::invalid_argument);
  }
  // With no tables in the database, the page size is the only thing left to refuse.
  Database page;
  page.options.page_size = 2048;
  EXPECT_THROW(WriteDatabase(page, Scratch("bad.edb")), std::invalid_argument);
}

// A compressed value of a single-byte text column decompresses to text in
// that code page (not "abcdefgh" paired into four CJK characters).
TEST(EdbRoundTrip, lzxpress_text_of_a_single_byte_code_page_reads_in_that_code_page) {
  Database db(Options::Page(4096));
  db.AddTable("T", {{256, "A", kLongText, 1252}}).AddRow({{256, Ansi("abcdefgh").Lzxpress()}});
  const std::string path = Scratch("lz1252.edb");
  WriteDatabase(db, path);
  ExpectRoundTrip(db, path);
}

// edb-dump, the tool people compare databases with, shows what the
// description holds: the table summary and the column lines.
TEST(EdbRoundTrip, edb_dump_shows_the_described_tables) {
  const std::filesystem::path tool = std::filesystem::path(TARNWELL_BINARY_DIR) / "tests/tools/edb-dump/edb-dump";
  // The tool is a separate build target, so its absence skips the test instead of failing it.
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "edb-dump not built";
  const std::string path = Scratch("dump.edb");
  const Database db = MakeSample("all-types");
  WriteDatabase(db, path);
  // The command goes through a shell, which splits it at blanks: that is how a table name after
  // the path becomes a second argument.
  auto run = [&](const std::string& args) {
    std::string out;
    FILE* p = popen((tool.string() + " " + args).c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The output is read to its end before the pipe is closed, so the tool can finish writing.
    // pclose returns a wait status, which is 0 only for a normal exit with code 0.
    EXPECT_EQ(pclose(p), 0) << args;
    return out;
  };
  const std::string summary = run(path);
  // The count of 6 is the four system tables plus AllTypes and Small.
  EXPECT_NE(summary.find("file page_size=8192 format=0x620 revision=0x14 tables=6\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("table AllTypes columns=29 records=4 failed=0\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("table Small columns=2 records=3 failed=0\n"), std::string::npos) << summary;
  const std::string small = run(path + " Small");
  // Both lines are searched as one string, so they must be adjacent and in this order. Each gives
  // index, column id, type, code page and name: Name is at index 1 with id 128 and code page 1252.
  EXPECT_NE(small.find("column 0 1 4 0 Id\ncolumn 1 128 10 1252 Name\n"), std::string::npos) << small;
  EXPECT_NE(small.find("record 2\tId=2\tName=row 2\n"), std::string::npos) << small;

  // Every undamaged sample dumps whole: each described table with its
  // column and record counts, nothing failed.
  for (const char* name : {"all-types-32k", "all-types-linear", "all-types-win10"}) {
    SCOPED_TRACE(name);
    const Database sample = MakeSample(name);
    const std::string file = Scratch(std::string(name) + ".edb");
    WriteDatabase(sample, file);
    const std::string out = run(file);
    // Only the described tables are looked up; the system tables in the dump are not compared. The
    // line break at the end of the pattern keeps failed=0 from matching a longer line.
    for (const auto& t : sample.tables) {
      const std::string line = "table " + t.name + " columns=" + std::to_string(t.columns.size()) +
                               " records=" + std::to_string(t.rows.size()) + " failed=0\n";
      EXPECT_NE(out.find(line), std::string::npos) << line << out;
    }
  }
}

// A catalog spread over several pages of 16 or 32 KiB reads back whole: its
// keys start with 0x7f 0x80, whose second byte has the bits that large pages
// use for a value's flags, so a reader that takes them off the common-key
// prefix (value 0) finds the second leaf out of its place and loses it.
TEST(EdbRoundTrip, catalog_over_several_large_pages_reads_back_whole) {
  Database db(Options::Page(32768).Format(0x620, 0x11));
  for (int t = 0; t < 5; ++t) {
    std::vector<Column> cols;
    // Five tables of 130 columns give 650 column records in the catalog, too many for one 32 KiB
    // page. The ids run from 256 to 385.
    for (uint32_t k = 0; k < 130; ++k) cols.push_back(Column{256 + k, "Column" + std::to_string(k), kLongText, 1200});
    db.AddTable("Table" + std::to_string(t), cols).AddRow({{256, Utf16(u"x")}});
  }
  const std::string path = Scratch("catalog32k.edb");
  const Layout layout = WriteDatabase(db, path);
  // A catalog that fits on one page would have no second leaf to lose and the test would prove
  // nothing, so this stops it.
  ASSERT_GE(layout.catalog.depth, 2);
  FilePtr f = OpenEdb(path);
  ASSERT_TRUE(f);
  TablePtr objects = FindTable(f.get(), "MSysObjects");
  ASSERT_TRUE(objects);
  EXPECT_EQ(RecordCount(objects.get()), static_cast<int>(layout.catalog.number_of_leaves));
  // The count above shows that no leaf was lost, and this shows that the reader found no branch
  // out of order on the way.
  EXPECT_EQ(objects->context->records_tree->damaged_branches(), 0);
  ExpectRoundTrip(db, path);
}

}  // namespace
