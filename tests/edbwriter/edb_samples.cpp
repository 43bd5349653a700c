// Named sample databases (see edb_samples.h).
#include "edbwriter/edb_samples.h"

#include <stdexcept>

namespace tw_edbw {

namespace {

Bytes Repeat(const std::string& piece, size_t size) {
  Bytes b;
  while (b.size() < size) b += piece;
  b.resize(size);
  return b;
}

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A small deterministic generator for sample contents.
struct Lcg {
  uint64_t state;
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
};

}  // namespace

Database AllTypesSample(const Options& options, bool small) {
  Database db(options);
  const Bytes guid("\x83\xcc\x0f\xc5\x8d\xbc\xf5\x4d\x8a\x3d\x89\xd7\xf8\x0f\x07\x4b", 16);
  auto& t = db.AddTable("AllTypes", {
      // fixed
      {1, "Bool", kBoolean}, {2, "Byte", kByte}, {3, "Short", kShort}, {4, "Long", kLong},
      {5, "Currency", kCurrency}, {6, "Float", kFloat}, {7, "Double", kDouble}, {8, "DateTime", kDateTime},
      {9, "ULong", kULong}, {10, "LongLong", kLongLong}, {11, "Guid", kGuid}, {12, "UShort", kUShort},
      // variable
      {128, "Binary", kBinary}, {129, "Text", kText, 1252}, {130, "TextUnicode", kText, 1200},
      // tagged
      {256, "LongBinary", kLongBinary}, {257, "LongText", kLongText, 1200}, {258, "SuperLong", kSuperLong},
      {259, "AnsiText", kLongText, 1252}, {260, "MultiText", kLongText, 1200}, {261, "MultiLong", kLong},
      {262, "Compressed7", kLongText, 1200}, {263, "CompressedLz", kLongText, 1200},
      {264, "CompressedBin", kLongBinary}, {265, "TaggedGuid", kGuid}, {266, "TaggedDouble", kDouble},
      {267, "MultiBinary", kLongBinary}, {268, "TextCp1252", kText, 1252}, {269, "NullType", kNull},
  });
  const std::u16string long_text = Widen(Repeat("The quick brown fox jumps over the lazy dog. ", small ? 1200 : 20000));
  const Bytes lz_text = Utf16(Widen(Repeat("Compressible text, compressible text. ", 900))).data;
  t.AddRow({{"Bool", Bool(true)}, {"Byte", U8(200)}, {"Short", I16(-12345)}, {"Long", I32(-7)},
            {"Currency", Currency(1234567890123)}, {"Float", F32(1.5f)}, {"Double", F64(-2.25)},
            {"DateTime", FileTime(0x01d68d0ae28f4d80ull)}, {"ULong", U32(4000000000u)},
            {"LongLong", I64(-9000000000000000000ll)}, {"Guid", Guid(guid)}, {"UShort", U16(65000)},
            {"Binary", Bin(Bytes("\x00\x01\x02\xff", 4))}, {"Text", Ansi("Caf\xe9 au lait")},
            {"TextUnicode", Utf16(u"\u00c5ngstr\u00f6m \u65e5\u672c")},
            {"LongBinary", Bin(Repeat(Bytes("\x10\x20\x30\x40\x50", 5), small ? 8500 : 50000)).Long(4000)},
            {"LongText", Utf16(long_text).Long()}, {"SuperLong", Bin("super large value")},
            {"AnsiText", Ansi("plain 1252 text")},
            {"MultiText", Multi({Utf16(u"first@example.com"), Utf16(u"second@example.com"), Utf16(u"third")})},
            {"MultiLong", Multi({I32(1), I32(2), I32(3), I32(-4)})},
            {"Compressed7", Utf16(u"Seven bit packed text").SevenBit()}, {"CompressedLz", Bin(lz_text).Lzxpress()},
            {"CompressedBin", Bin(Repeat("abcdefgh", 3000)).Lzxpress()}, {"TaggedGuid", Guid(guid)},
            {"TaggedDouble", F64(3.5)}, {"MultiBinary", Multi({Bin("\x01\x02"), Bin("\x03"), Bin("\x04\x05\x06")})},
            {"TextCp1252", Ansi("windows-1252")}});
  // Nulls everywhere but the last fixed column and one tagged column.
  t.AddRow({{"UShort", U16(1)}, {"LongText", Utf16(u"short text")}});
  // Nothing at all.
  t.AddRow({});
  // Variable columns with a gap, multi value whose first item is compressed.
  t.AddRow({{"Long", I32(42)}, {"TextUnicode", Utf16(u"only unicode")},
            {"MultiText", Multi({Utf16(u"compressed first item, compressed first item"), Utf16(u"plain")}).Lzxpress()},
            {"LongBinary", Bin(Bytes()).Long()}, {"Compressed7", Utf16(u"ab").SevenBit()}});
  auto& small_table = db.AddTable("Small", {{1, "Id", kLong}, {128, "Name", kText, 1252}});
  for (int i = 0; i < 3; ++i) small_table.AddRow({{1, I32(i)}, {128, Ansi("row " + std::to_string(i))}});
  return db;
}

Database LargeTableSample(const Options& options, int rows, int body_chars) {
  Database db(options);
  auto& t = db.AddTable("Large", {{1, "Id", kLong}, {2, "Stamp", kDateTime}, {128, "Name", kText, 1252},
                                   {256, "Body", kLongText, 1200}});
  for (int i = 0; i < rows; ++i) {
    const std::string name = "item-" + std::to_string(i);
    t.AddRow({{1, I32(i)}, {2, FileTime(0x01d0000000000000ull + i)}, {128, Ansi(name)},
              {256, Utf16(Widen(Repeat(name + " body ", body_chars + i % 200)))}});
  }
  return db;
}

// ---------------------------------------------------------------- benchmark

Table BenchTable() {
  Table t;
  t.name = "Messages";
  t.columns = {{1, "MessageId", kLong},       {2, "Size", kLongLong},          {3, "Received", kDateTime},
               {4, "Flags", kULong},          {5, "Read", kBoolean},           {128, "MessageClass", kText, 1252},
               {256, "Subject", kLongText, 1200}, {257, "SenderName", kLongText, 1200},
               {258, "Body", kLongBinary},    {259, "Preview", kLongText, 1200}, {260, "Categories", kLongText, 1200},
               {261, "Snippet", kLongText, 1200}};
  return t;
}

Bytes BenchBody(uint32_t index) {
  // 4,500 to 7,500 bytes of mail-like text: at least two segments each.
  Lcg rng{index * 2654435761ull + 1};
  static const char* const kWords[] = {"meeting", "project", "the", "report", "attached", "please", "review",
                                       "budget", "quarter", "thanks", "regards", "schedule", "and", "for", "with"};
  const size_t size = 4500 + rng.Next() % 3001;
  Bytes body = "Message " + std::to_string(index) + "\r\n";
  while (body.size() < size) {
    body += kWords[rng.Next() % 15];
    body += (rng.Next() % 12 == 0) ? ".\r\n" : " ";
  }
  body.resize(size);
  return body;
}

Row BenchRow(uint32_t index) {
  Row row;
  const std::u16string subject = u"Subject of message " + Widen(std::to_string(index));
  row.push_back({"MessageId", I32(static_cast<int32_t>(index))});
  row.push_back({"Size", I64(4500 + static_cast<int64_t>(index % 3001))});
  row.push_back({"Received", FileTime(0x01d8000000000000ull + static_cast<uint64_t>(index) * 600000000ull)});
  row.push_back({"Flags", U32(index % 7)});
  row.push_back({"Read", Bool(index % 2 == 0)});
  row.push_back({"MessageClass", Ansi(index % 10 == 0 ? "IPM.Appointment" : "IPM.Note")});
  row.push_back({"Subject", Utf16(subject)});
  row.push_back({"SenderName", Utf16(u"Sender " + Widen(std::to_string(index % 500)))});
  row.push_back({"Body", Bin(BenchBody(index)).Long(4000)});
  if (index % 4 == 0) {
    std::u16string preview;
    for (int i = 0; i < 8; ++i) preview += subject + u" / ";
    row.push_back({"Preview", Utf16(preview).Lzxpress()});
  }
  if (index % 3 == 0) row.push_back({"Categories", Multi({Utf16(u"Work"), Utf16(u"Follow up")})});
  if (index % 5 == 0) row.push_back({"Snippet", Utf16(u"Short snippet " + Widen(std::to_string(index))).SevenBit()});
  return row;
}

Layout WriteBenchLarge(const std::string& path, uint32_t records) {
  EdbWriter w(path, Options::Page(8192));
  w.BeginTable(BenchTable());
  for (uint32_t i = 0; i < records; ++i) w.AddRow(BenchRow(i));
  w.EndTable();
  return w.Finish();
}

// ---------------------------------------------------------------- catalogue

namespace {

Options Format(uint32_t page_size, uint32_t revision) { return Options::Page(page_size).Format(0x620, revision); }

Database WithDamage(Database db, DamageKind kind, const std::string& table, uint64_t size = 0) {
  db.damages.push_back(Damage{kind, table, size});
  return db;
}

// 4 KiB pages without the system tables: what is left is the reader's own
// work, a few pages of it.
Options SmallFormat(uint32_t revision) {
  Options options = Format(4096, revision);
  options.system_tables = false;
  return options;
}

Database SmallSample(const std::string& name) {
  if (name == "small-types-linear") return AllTypesSample(SmallFormat(2), true);
  if (name == "small-types-win10") return AllTypesSample(SmallFormat(0x6e), true);
  const Database types = AllTypesSample(SmallFormat(0x14), true);
  const Database tree = LargeTableSample(SmallFormat(0x14), 100, 20);
  if (name == "small-types") return types;
  if (name == "small-tree") return tree;
  if (name == "small-damaged-header") return WithDamage(types, DamageKind::kPrimaryHeaderChecksum, "");
  if (name == "small-truncated") return WithDamage(types, DamageKind::kTruncate, "", 4096 * 6 + 1000);
  if (name == "small-tags-past-page-end") return WithDamage(tree, DamageKind::kTagArrayPastPageEnd, "Large");
  if (name == "small-tag-value-past-page-end") return WithDamage(tree, DamageKind::kTagValuePastPageEnd, "Large");
  if (name == "small-child-points-to-ancestor") return WithDamage(tree, DamageKind::kChildPointsToAncestor, "Large");
  if (name == "small-zero-size-lv-segment") return WithDamage(types, DamageKind::kZeroSizeLongValueSegment, "AllTypes");
  if (name == "small-damaged-catalog-entry") return WithDamage(types, DamageKind::kCatalogTableEntry, "AllTypes");
  if (name == "small-damaged-catalog-column") return WithDamage(types, DamageKind::kCatalogColumnEntry, "AllTypes");
  throw std::invalid_argument("no sample named " + name);
}

}  // namespace

std::vector<SampleInfo> ListSamples() {
  return {
      {"all-types", "every column type 1-17, long, multi and compressed values (8 KiB pages)"},
      {"all-types-4k", "all-types on 4 KiB pages"},
      {"all-types-16k", "all-types on 16 KiB large pages (revision 0x14)"},
      {"all-types-32k", "all-types on 32 KiB large pages (revision 0x14)"},
      {"all-types-linear", "all-types, format 0x620 revision 2: linear tagged data (4 KiB pages)"},
      {"all-types-win10", "all-types, revision 0x6e with page flag 0x10000 on tree pages (4 KiB pages)"},
      {"large-table", "3,000 records on 4 KiB pages: a record tree of three levels"},
      {"damaged-primary-header", "all-types with a bad checksum in the primary header"},
      {"damaged-both-headers", "all-types with bad checksums in both headers"},
      {"truncated", "all-types cut in the middle of its pages"},
      {"tags-past-page-end", "large-table whose first leaf claims more tags than the page holds"},
      {"tag-value-past-page-end", "large-table whose first leaf has a value reaching past the page"},
      {"child-points-to-ancestor", "large-table with a branch entry pointing back at the root"},
      {"zero-size-lv-segment", "all-types whose first long value ends with a segment of 0 bytes"},
      {"damaged-catalog-entry", "all-types whose first table has an unreadable catalog record; the next is intact"},
      {"damaged-catalog-column", "all-types whose first table's first column record is unreadable"},
      // Inputs for fuzzing: each at most kSmallSampleMaxBytes.
      {"small-types", "all-types with short long values, 4 KiB pages, no system tables"},
      {"small-types-linear", "small-types, format 0x620 revision 2: linear tagged data"},
      {"small-types-win10", "small-types, revision 0x6e with page flag 0x10000 on tree pages"},
      {"small-tree", "100 records on 4 KiB pages: a record tree of two levels, no system tables"},
      {"small-damaged-header", "small-types with a bad checksum in the primary header"},
      {"small-truncated", "small-types cut in the middle of its pages"},
      {"small-tags-past-page-end", "small-tree whose first leaf claims more tags than the page holds"},
      {"small-tag-value-past-page-end", "small-tree whose first leaf has a value reaching past the page"},
      {"small-child-points-to-ancestor", "small-tree with a branch entry pointing back at the root"},
      {"small-zero-size-lv-segment", "small-types whose first long value ends with a segment of 0 bytes"},
      {"small-damaged-catalog-entry", "small-types whose first table has an unreadable catalog record"},
      {"small-damaged-catalog-column", "small-types whose first table's first column record is unreadable"},
      {"bench-large", "the large benchmark database: 200,000 message records, above 1 GiB (streamed)"},
  };
}

Database MakeSample(const std::string& name) {
  if (name == "all-types") return AllTypesSample(Format(8192, 0x14));
  if (name == "all-types-4k") return AllTypesSample(Format(4096, 0x14));
  if (name == "all-types-16k") return AllTypesSample(Format(16384, 0x14));
  if (name == "all-types-32k") return AllTypesSample(Format(32768, 0x14));
  if (name == "all-types-linear") return AllTypesSample(Format(4096, 2));
  if (name == "all-types-win10") return AllTypesSample(Format(4096, 0x6e));
  if (name == "large-table") return LargeTableSample(Format(4096, 0x14), 3000);
  const Database all = AllTypesSample(Format(8192, 0x14));
  if (name == "damaged-primary-header") return WithDamage(all, DamageKind::kPrimaryHeaderChecksum, "");
  if (name == "damaged-both-headers") return WithDamage(all, DamageKind::kBothHeaderChecksums, "");
  if (name == "truncated") return WithDamage(all, DamageKind::kTruncate, "", 8192 * 20 + 1000);
  if (name == "zero-size-lv-segment") return WithDamage(all, DamageKind::kZeroSizeLongValueSegment, "AllTypes");
  if (name == "damaged-catalog-entry") return WithDamage(all, DamageKind::kCatalogTableEntry, "AllTypes");
  if (name == "damaged-catalog-column") return WithDamage(all, DamageKind::kCatalogColumnEntry, "AllTypes");
  if (name.rfind("small-", 0) == 0) return SmallSample(name);
  const Database large = LargeTableSample(Format(4096, 0x14), 3000);
  if (name == "tags-past-page-end") return WithDamage(large, DamageKind::kTagArrayPastPageEnd, "Large");
  if (name == "tag-value-past-page-end") return WithDamage(large, DamageKind::kTagValuePastPageEnd, "Large");
  if (name == "child-points-to-ancestor") return WithDamage(large, DamageKind::kChildPointsToAncestor, "Large");
  throw std::invalid_argument("no sample named " + name);
}

Layout WriteSample(const std::string& name, const std::string& path) {
  if (name == "bench-large") return WriteBenchLarge(path);
  return WriteDatabase(MakeSample(name), path);
}

}  // namespace tw_edbw
