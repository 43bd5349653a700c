// Lists, tables and properties over the node database: the heap kept in a
// node's data blocks, B-trees on that heap, property contexts (one object's
// properties) and table contexts (rows and columns).
//
// Values travel as a neutral pair of property tag and bytes in the layout
// the file keeps them in: little-endian numbers of their natural size
// (booleans one byte), strings as UTF-16LE or 8-bit bytes without a
// terminator, binaries as they are, multi-valued properties in the file's
// count-and-offsets form. Readers throw PstError on damaged structure.
#pragma once
#include <functional>
#include <map>
#include <vector>

#include "platform/outlook/pst/pst_ndb.h"

namespace pst {

// Property types.
enum : uint16_t {
  PT_UNSPECIFIED = 0x0000,
  PT_NULL = 0x0001,
  PT_I2 = 0x0002,
  PT_LONG = 0x0003,
  PT_R4 = 0x0004,
  PT_DOUBLE = 0x0005,
  PT_CURRENCY = 0x0006,
  PT_APPTIME = 0x0007,
  PT_ERROR = 0x000A,
  PT_BOOLEAN = 0x000B,
  PT_OBJECT = 0x000D,
  PT_I8 = 0x0014,
  PT_STRING8 = 0x001E,
  PT_UNICODE = 0x001F,
  PT_SYSTIME = 0x0040,
  PT_CLSID = 0x0048,
  PT_SVREID = 0x00FB,
  PT_SRESTRICT = 0x00FD,
  PT_ACTIONS = 0x00FE,
  PT_BINARY = 0x0102,
  PT_MV = 0x1000,
};

inline uint16_t PropTypeOf(uint32_t tag) { return uint16_t(tag & 0xFFFF); }
inline uint16_t PropIdOf(uint32_t tag) { return uint16_t(tag >> 16); }
inline uint32_t MakeTag(uint16_t id, uint16_t type) { return (uint32_t(id) << 16) | type; }
// Natural size of a fixed-size type, or 0 for variable-size types.
uint32_t FixedSizeOf(uint16_t type);
// True for the property types a file may hold (single- or multi-valued).
bool IsKnownPropType(uint16_t type);
// Size of a type's cell in a table row: the value itself when of a fixed
// size, else the 4-byte id of the heap item or subnode holding it.
uint8_t TableCellSize(uint16_t type);

using PropMap = std::map<uint32_t, Bytes>;  // tag -> value bytes

// Small helpers to build and read values.
Bytes ValueU32(uint32_t v);
Bytes ValueU64(uint64_t v);
Bytes ValueBool(bool v);
Bytes ValueUtf16(const std::u16string& s);
Bytes ValueUtf8AsUtf16(const std::string& utf8);
std::u16string Utf16Of(const Bytes& b);
std::string Utf8Of(const std::u16string& s);
uint32_t U32Of(const Bytes& b);
uint64_t U64Of(const Bytes& b);

// ---- heap on node: reading ----
// Either over blocks in memory, or over a node's data tree, reading a block
// when an item in it is first asked for and keeping only the blocks read
// last (a large table's heap need not fit in memory). A View from Item is
// valid until the next call to Item.
class HeapReader {
 public:
  explicit HeapReader(std::vector<Bytes> blocks);
  HeapReader(const Ndb& ndb, Bid bid_data);
  uint8_t client_sig() const { return client_sig_; }
  uint32_t user_root() const { return user_root_; }
  // The bytes of one heap item; throws when the id is not in the heap.
  View Item(uint32_t hid) const;
  size_t block_count() const { return blocks_.size(); }

 private:
  void Parse(size_t block) const;
  const Ndb* ndb_ = nullptr;
  std::vector<Bid> leaf_ids_;
  mutable std::vector<Bytes> blocks_;
  mutable std::vector<std::vector<uint16_t>> offsets_;
  mutable std::vector<uint8_t> loaded_;
  mutable std::vector<size_t> load_order_;  // blocks read, oldest first
  uint8_t client_sig_ = 0;
  uint32_t user_root_ = 0;
};

// B-tree on heap: every (key, data) record, in stored order (key order
// when sound). The views last for the call only.
void ForEachBthRecord(const HeapReader& heap, uint32_t header_hid, const std::function<void(View key, View data)>& each);
// The same, copied.
std::vector<std::pair<Bytes, Bytes>> ReadBth(const HeapReader& heap, uint32_t header_hid);

// Reads a node's property context; subnodes resolve large values.
PropMap ReadPropertyContext(const Ndb& ndb, const NodeEntry& node);
// Same, for a subnode (data and subnode tree ids given directly).
PropMap ReadPropertyContext(const Ndb& ndb, Bid bid_data, Bid bid_sub);
// One property of a node's property context, by tag (id and type), without
// resolving the others (bodies and other large values are not read). False
// when the context has no such property.
bool ReadPropertyContextValue(const Ndb& ndb, const NodeEntry& node, uint32_t tag, Bytes* value);

struct TableColumn {
  uint32_t tag = 0;
  uint16_t ib = 0;
  uint8_t cb = 0;
  uint8_t ibit = 0;
};
struct TableRow {
  uint32_t row_id = 0;
  PropMap values;
};
// Where the cell regions of a table's rows end (8/4-byte, 2-byte, 1-byte
// cells) and the size of a row with its existence bitmap.
struct RowLayout {
  uint16_t end4 = 0, end2 = 0, end1 = 0, row_size = 0;
};
struct Table {
  std::vector<TableColumn> columns;
  std::vector<TableRow> rows;
};
Table ReadTableContext(const Ndb& ndb, Bid bid_data, Bid bid_sub);
// The same one row at a time, without holding the table: the columns
// first, then every row in table order.
void ForEachTableRow(const Ndb& ndb, Bid bid_data, Bid bid_sub,
                     const std::function<void(const std::vector<TableColumn>&)>& on_columns,
                     const std::function<void(const TableRow&)>& on_row);

// A table context's own structure, for checks of the table itself: its
// columns, the row layout its info gives, and its row index as stored
// (row id, row number).
struct TableShape {
  std::vector<TableColumn> columns;
  RowLayout row;
  std::vector<std::pair<uint32_t, uint32_t>> index;
};
// Every row as ForEachTableRow gives them, after the table's shape. Throws
// PstError on damage too, and on index records other than a 4-byte id and
// a 4-byte row number.
void ForEachTableRowWithShape(const Ndb& ndb, Bid bid_data, Bid bid_sub,
                              const std::function<void(const TableShape&)>& on_shape,
                              const std::function<void(const TableRow&)>& on_row);

// ---- writing ----
// Size of the header that starts heap block `block` (12 for the first, 66
// for the blocks carrying fill levels of the next 128, else 2).
size_t HeapBlockHeaderSize(size_t block);
// Fill level (0 = most free, 15 = full) of a heap block with free_bytes left.
uint8_t HeapFillLevel(size_t free_bytes);

// The row layout of a table of these columns.
RowLayout LayOutRow(const std::vector<TableColumn>& columns);
// The table info item of a table context.
Bytes TableInfo(const std::vector<TableColumn>& columns, const RowLayout& row, uint32_t bth_hid, uint32_t hnid_rows);

// The bytes of a node built in memory: its heap blocks and the subnodes it
// needs (large values, the row matrix).
struct BuiltNode {
  std::vector<Bytes> blocks;
  std::vector<SubnodeEntry> subnodes;
};

// Builds a property context. Values larger than a heap item go to new
// subnodes written through ndb; nid_for_subnode hands out their ids.
// Extra subnodes (attachments, tables of a message) are added by the caller.
// With overrides, its values replace or add to those of props, which is not
// copied (a message's properties hold its bodies).
BuiltNode BuildPropertyContext(Ndb& ndb, const PropMap& props, const PropMap* overrides = nullptr);

// Column set of a table: tags in any order; the layout follows the rules
// of the format (row id and version first, then 8/4-byte, 2-byte, 1-byte
// cells, then the cell existence bitmap).
std::vector<TableColumn> LayOutColumns(std::vector<uint32_t> tags);
BuiltNode BuildTableContext(Ndb& ndb, const std::vector<TableColumn>& columns, const std::vector<TableRow>& rows);

// Writes a built node: data tree (reusing leaves whose bytes did not
// change since previous_leaves was taken) and subnode tree; puts the node
// entry and releases what the previous version used and this one does not.
// Returns the new leaves for the next call.
struct StoredLeaves {
  std::vector<std::pair<Bytes, Bid>> leaves;  // bytes written, block id
};
StoredLeaves StoreNode(Ndb& ndb, Nid nid, Nid parent, const BuiltNode& built, const StoredLeaves* previous);

}  // namespace pst
