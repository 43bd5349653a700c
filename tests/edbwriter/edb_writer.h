// Test-database writer: ESE database files made from a description in code,
// for tests of the reader, the store extraction, the previews and the
// exports. Test code only: the program itself never writes databases.
//
// It lays files out the way the real engine does (as far as the reader can
// see): file header and identical backup header, pages numbered from 1, the
// database root on page 1, the catalog rooted at page 4 and described by its
// own system tables (MSysObjects, MSysObjectsShadow, MSysObjids,
// MSysLocales), B-trees built bottom-up with common-key prefixes, separator
// keys that are the first key of the next child and an empty key on the last
// entry of every branch page, records with fixed data, a null-bit array,
// variable data and tagged data (linear layout for format 0x620 revision 2
// and older, indexed otherwise), long values in a per-table long-value tree,
// multi values, and 7-bit and LZXPRESS compressed values.
//
// Two ways in:
//   - Database: the whole description in memory, written by WriteDatabase.
//     A table or a record is one or two lines:
//       Database db(Options::Page(8192));
//       auto& t = db.AddTable("Msg", {{1, "Id", kLong}, {256, "S3001", kLongText, 1200}});
//       t.AddRow({{1, I32(7)}, {"S3001", Utf16(u"Hello").Lzxpress()}});
//       WriteDatabase(db, path);
//   - EdbWriter: tables streamed row by row in bounded memory (the large
//     benchmark database), the same engine underneath.
//
// Not written: index entries (an index is a catalog entry and an empty
// root), compressed long values, long values inside multi values, and the
// newer page checksum (pages carry the older XOR-32 checksum, without page
// flag 0x2000). The long-value tree follows the format description only: no
// real sample we have holds one.
//
// Invalid descriptions (a value for an unknown column, a fixed value of the
// wrong size, a record larger than a page, ...) throw std::invalid_argument;
// I/O failures throw std::runtime_error.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw_edbw {

using Bytes = std::string;  // raw bytes, not text

// Column types as the catalog stores them.
enum ColumnType : uint32_t {
  kNull = 0,
  kBoolean = 1,
  kByte = 2,        // unsigned 8-bit
  kShort = 3,       // signed 16-bit
  kLong = 4,        // signed 32-bit
  kCurrency = 5,    // 64-bit
  kFloat = 6,
  kDouble = 7,
  kDateTime = 8,    // 64-bit (FILETIME or OLE date, as the writer of the values chose)
  kBinary = 9,
  kText = 10,
  kLongBinary = 11,
  kLongText = 12,
  kSuperLong = 13,
  kULong = 14,
  kLongLong = 15,
  kGuid = 16,
  kUShort = 17,
};

// Fixed size in bytes of a column type, or 0 for the variable-size types.
uint32_t FixedSizeOfType(uint32_t type);

// One column. Identifiers 1-127 are fixed columns, 128-255 variable, 256 and
// up tagged. space_usage 0 takes the type's fixed size (fixed columns) or 255
// (variable columns). codepage 0 means "the file's default" (1252) for text.
struct Column {
  uint32_t id = 0;
  std::string name;
  uint32_t type = kNull;
  uint32_t codepage = 0;
  uint32_t space_usage = 0;
  uint32_t flags = 0;       // catalog column flags, as stored
  Bytes default_value = {};  // catalog default value, stored when not empty
};

// One value of a record. Plain values go where their column says (fixed,
// variable or tagged); long values, multi values and compressed values need
// a tagged column.
struct Value {
  enum class Kind { kPlain, kLong, kMulti };
  enum class Compression { kNone, kSevenBit, kLzxpress };

  Kind kind = Kind::kPlain;
  Compression compression = Compression::kNone;
  Bytes data;                  // plain and long values (uncompressed)
  std::vector<Bytes> items;    // multi values
  uint32_t segment_size = 0;   // long values: bytes per segment; 0 = as much as a page holds
  int flags_override = -1;     // tagged flags byte exactly as given (0-255), -1 = computed

  // Stored in the table's long-value tree, cut into segments.
  Value Long(uint32_t bytes_per_segment = 0) const;
  // Compressed: 7-bit packing (the data must be 7-bit characters) or
  // LZXPRESS (at most 65535 bytes). For a multi value only item 0 is
  // compressed, which is what the format allows.
  Value SevenBit() const;
  Value Lzxpress() const;
  Value WithFlags(uint8_t flags_byte) const;
};

Value Bool(bool v);
Value U8(uint8_t v);
Value I16(int16_t v);
Value U16(uint16_t v);
Value I32(int32_t v);
Value U32(uint32_t v);
Value I64(int64_t v);
Value Currency(int64_t v);
Value F32(float v);
Value F64(double v);
Value FileTime(uint64_t v);
Value Guid(const Bytes& sixteen_bytes);
Value Bin(Bytes bytes);
Value Ansi(std::string text);          // single-byte text as given (code page 1252 or ASCII)
Value Utf16(const std::u16string& text);  // UTF-16LE bytes (code page 1200 columns)
Value Multi(std::vector<Value> items);  // the items' data become the multi value's items

// A column named by identifier or by name (a table's own columns are looked
// up before its template's).
struct ColumnRef {
  uint32_t id = 0;
  std::string name;
  ColumnRef(uint32_t column_id) : id(column_id) {}
  ColumnRef(int column_id) : id(static_cast<uint32_t>(column_id)) {}
  ColumnRef(const char* column_name) : name(column_name) {}
  ColumnRef(std::string column_name) : name(std::move(column_name)) {}
};

struct Cell {
  ColumnRef column;
  Value value;
};
using Row = std::vector<Cell>;

// A secondary index gets an (empty) index tree of its own; a primary index
// is the table's own tree. Only the catalog describes indexes: records are
// keyed by their insertion order.
struct Index {
  std::string name;
  std::vector<uint32_t> key_column_ids;
  bool primary = false;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<Row> rows;
  // Derived from this template table (written before it): its records hold
  // the template's columns first. The own columns start at 256 and must not
  // reuse the template's identifiers.
  std::string template_name;
  std::string callback;       // callback name, e.g. "JCB.DLL!EcJcbAttachCallback"
  std::vector<Index> indexes;
  uint32_t flags = 0;         // catalog table flags, as stored
  uint32_t density = 80;      // catalog space usage of the table

  Table& AddRow(Row row) {
    rows.push_back(std::move(row));
    return *this;
  }
};

// Damaged variants, each a case the reader must survive.
enum class DamageKind {
  kPrimaryHeaderChecksum,   // the primary header's checksum is wrong
  kBothHeaderChecksums,     // both headers' checksums are wrong
  kTruncate,                // the file is cut to `size` bytes
  kTagArrayPastPageEnd,     // the first leaf page of `table` claims more tags than the page holds
  kTagValuePastPageEnd,     // tag 1 of the first leaf page of `table` reaches past the page's end
  kChildPointsToAncestor,   // a branch entry of `table`'s record tree points back at the root
  kZeroSizeLongValueSegment,  // the first long value of `table` ends with a segment of 0 bytes
  kCatalogTableEntry,       // `table`'s catalog record cannot be parsed (later tables are intact)
  kCatalogColumnEntry,      // the catalog record of `table`'s first column cannot be parsed
  kLongValueRootPageZero,   // the catalog record of `table`'s long-value tree names root page 0
};

struct Damage {
  DamageKind kind;
  std::string table;   // the table it hits, where the kind names one
  uint64_t size = 0;   // kTruncate: the new file size in bytes
};

struct Options {
  uint32_t page_size = 8192;
  uint32_t format_version = 0x620;
  uint32_t format_revision = 0x14;
  uint32_t creation_format_version = 0x620;
  uint32_t creation_format_revision = 0x14;
  uint32_t file_type = 0;      // 0 database
  uint32_t database_state = 3; // 1 just created, 2 dirty shutdown, 3 clean shutdown
  // The header's database signature (its random number): the same in every
  // file unless a test needs two databases whose headers differ.
  uint32_t database_signature = 0x54574e4c;
  bool system_tables = true;   // MSysObjects and its companions, as real files have them
  // Page flag 0x10000, which newer engines set on some tree pages. -1: on
  // every other tree page when format_revision >= 0x6e (as the real files
  // of those revisions show), 0: never, 1: on every tree page.
  int page_flag_0x10000 = -1;
  // Small pages: set bits above the 13-bit size in the tags' size words, as
  // real engines leave them on some pages (readers must mask them).
  bool stray_tag_size_bits = false;

  static Options Page(uint32_t page_size_in_bytes) {
    Options o;
    o.page_size = page_size_in_bytes;
    return o;
  }
  Options& Format(uint32_t version, uint32_t revision) {
    format_version = version;
    format_revision = revision;
    creation_format_version = version;
    creation_format_revision = revision;
    return *this;
  }
  // Pages of 16 KiB and more use the large-page layout from revision 0x11 on.
  bool LargePages() const { return format_revision >= 0x11 && page_size >= 16384; }
  // Tagged data in the linear layout (format 0x620 revision 2 and older).
  bool LinearTaggedData() const { return format_version == 0x620 && format_revision <= 2; }
};

struct Database {
  Options options;
  std::deque<Table> tables;  // a deque: references from AddTable stay valid
  std::vector<Damage> damages;

  Database() = default;
  explicit Database(Options o) : options(o) {}

  Table& AddTable(std::string name, std::vector<Column> columns) {
    Table t;
    t.name = std::move(name);
    t.columns = std::move(columns);
    tables.push_back(std::move(t));
    return tables.back();
  }
  Table* FindTable(const std::string& name);
};

// Where things went, for tests that look at (or damage) particular pages.
struct TreeLayout {
  uint32_t object_id = 0;
  uint32_t root_page = 0;
  int depth = 0;                       // 1: the root is a leaf
  std::vector<uint32_t> leaf_pages;    // in key order
  std::vector<uint32_t> branch_pages;  // non-root branch pages
  uint64_t number_of_leaves = 0;
};
struct TableLayout {
  std::string name;
  uint32_t object_id = 0;
  TreeLayout records;
  std::optional<TreeLayout> long_values;
  std::vector<uint32_t> long_value_ids;  // in record order
};
struct Layout {
  uint32_t page_size = 0;
  uint32_t last_page_number = 0;
  uint64_t file_size = 0;
  TreeLayout catalog;
  std::vector<TableLayout> tables;  // user tables, in description order
  const TableLayout* Find(const std::string& name) const;
};

// Streams tables into a file: BeginTable, AddRow for each record, EndTable,
// and Finish once every table is written. Memory stays bounded by a few pages
// per tree level whatever the number of records or long-value bytes.
class EdbWriter {
 public:
  EdbWriter(const std::string& path, const Options& options, std::vector<Damage> damages = {});
  ~EdbWriter();
  EdbWriter(const EdbWriter&) = delete;
  EdbWriter& operator=(const EdbWriter&) = delete;

  void BeginTable(const Table& table);  // the table's rows are not read
  void AddRow(const Row& row);
  void EndTable();
  Layout Finish();  // writes the catalog and the headers and closes the file

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes the whole description (and its damages) to `path`.
Layout WriteDatabase(const Database& db, const std::string& path);

// Damages an existing file written by this writer (header, truncation and
// page damages; the others are made while writing).
void ApplyDamage(const std::string& path, const Layout& layout, const Damage& damage);

// The compressed form of a value as it is stored (first byte the header).
Bytes CompressSevenBit(const Bytes& seven_bit_text, bool unicode_header);
Bytes CompressLzxpress(const Bytes& data);

// XOR-32 checksum of little-endian words, as the headers use it.
uint32_t Xor32(const uint8_t* data, size_t size, uint32_t initial_value);

}  // namespace tw_edbw
