// A table context kept in memory between stores, so that adding a row to a
// folder's table rewrites only the heap blocks and row blocks that changed
// (the last ones, as rows are added), not the whole table.
//
// Heap layout: the table info is the first item, the row index header the
// second; every row's variable-size values follow in the order rows arrive;
// row index nodes are resized in place (their ids stay, only byte offsets
// within a block move) and move to a new item only when their block is full.
// Not thread-safe; one writer per table node.
#pragma once
#include <map>
#include <vector>

#include "platform/outlook/pst/pst_ltp.h"

namespace pst {

class TableWriter {
 public:
  explicit TableWriter(std::vector<TableColumn> columns);
  // Starts from a table read from a file: its rows are laid out anew.
  static TableWriter FromTable(Ndb& ndb, const Table& table);

  const std::vector<TableColumn>& columns() const { return columns_; }
  size_t RowCount() const { return row_ids_.size(); }
  const std::vector<uint32_t>& RowIds() const { return row_ids_; }
  bool HasRow(uint32_t row_id) const { return index_.count(row_id) != 0; }
  // Adds a row, or replaces the row with that id.
  void Put(Ndb& ndb, uint32_t row_id, const PropMap& values);

  // Writes what changed as node nid (parent 0) and releases what the
  // previous version used and this one does not.
  void Store(Ndb& ndb, Nid nid);

 private:
  // A heap block. Once written and no longer among the last blocks, its
  // items are dropped and only its serialized bytes kept (packed); they
  // are parsed back when the block changes again, which is rare.
  struct HeapBlock {
    std::vector<Bytes> items;
    size_t count = 0;  // items, also while packed
    size_t used = 0;   // item bytes, also while packed
    bool dirty = true;
    bool packed = false;
    Bytes bytes;  // serialized when clean
    Bid bid = 0;
  };
  void Unpack(size_t block);
  uint32_t Alloc(const Bytes& item);
  uint32_t Resize(uint32_t hid, const Bytes& item);  // may move: returns the id
  void Free(uint32_t hid);
  Bytes& Item(uint32_t hid);
  bool Fits(size_t block, size_t extra_bytes, size_t extra_items) const;
  void SerializeBlock(size_t i);

  Bytes MakeRow(Ndb& ndb, uint32_t row_id, const PropMap& values, std::vector<uint32_t>& owned);
  uint32_t PlaceValue(Ndb& ndb, const Bytes& value);
  void FreeValue(uint32_t hnid);
  void AppendIndex(uint32_t row_id, uint32_t row_number);
  void RebuildIndex();
  void WriteInfo();
  void StoreRows(Ndb& ndb);

  std::vector<TableColumn> columns_;
  RowLayout row_;
  std::vector<HeapBlock> heap_;
  uint32_t info_hid_ = 0, bth_hid_ = 0;

  // Rows in arrival order.
  std::vector<uint32_t> row_ids_;
  std::vector<Bytes> rows_;  // serialized rows while the matrix is a heap item
  std::vector<std::vector<uint32_t>> owned_;  // value items of each row
  std::map<uint32_t, uint32_t> index_;        // row id -> row number

  // Row index: leaves of (row id, row number) records, one index level.
  struct Leaf {
    uint32_t hid = 0;
    uint32_t first_key = 0;
    uint32_t count = 0;
  };
  std::vector<Leaf> leaves_;
  uint32_t index_hid_ = 0;  // 0 while one leaf is the root
  std::vector<uint32_t> index_items_;  // index nodes of a deeper tree
  bool deep_ = false;
  bool ordered_ = true;     // rows arrived in increasing id order

  // Row matrix: a heap item while small, else subnode blocks.
  uint32_t rows_hid_ = 0;
  struct RowBlock {
    Bytes bytes;
    Bid bid = 0;
    bool dirty = true;
  };
  std::vector<RowBlock> row_blocks_;
  std::map<Nid, SubnodeEntry> subnodes_;  // large values and the row matrix
  uint32_t next_sub_ = 0x401;
  Nid matrix_nid_ = 0;
  bool matrix_in_subnode_ = false;
};

}  // namespace pst
