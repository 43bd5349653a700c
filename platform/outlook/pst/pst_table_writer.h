// A table context kept open between stores, so that adding a row costs the
// same however many rows the table has: the new row goes into the last row
// block, its values into the last heap block, its index record into the
// last leaf of the row index; only those blocks, the index blocks of the
// two data trees over them and the nodes naming them are written.
//
// Memory: the blocks being changed, the spine of the row index, the leaf
// ids of the two data trees (10 bytes a block) and the large values'
// subnodes; everything else is read back from the file when needed (a row
// replaced, an id looked up, the row ids listed).
//
// Heap layout: the table info is the first item, the row index header the
// second; every row's variable-size values follow in the order rows arrive;
// index nodes grow in place and move to a new item only when their block is
// full. Rows are indexed in id order; ids arriving in order (as new node ids
// do) append, others rebuild the index. Not thread-safe; one writer per
// table node.
#pragma once
#include <map>
#include <memory>
#include <vector>

#include "platform/outlook/pst/pst_ltp.h"
#include "platform/outlook/pst/pst_paged_heap.h"

namespace pst {

class TableWriter {
 public:
  TableWriter(Ndb& ndb, std::vector<TableColumn> columns);
  // Starts from a table read from a file: its rows are laid out anew, and
  // the first Store releases what the node used before.
  static std::unique_ptr<TableWriter> FromTable(Ndb& ndb, const Table& table);

  const std::vector<TableColumn>& columns() const { return columns_; }
  size_t RowCount() const { return row_count_; }
  // Row ids in table order (read back from the file).
  std::vector<uint32_t> RowIds(const Ndb& ndb) const;
  bool HasRow(Ndb& ndb, uint32_t row_id);
  // Adds a row, or replaces the row with that id.
  void Put(Ndb& ndb, uint32_t row_id, const PropMap& values);

  // Writes what changed as node nid (parent 0).
  void Store(Ndb& ndb, Nid nid);

 private:
  // The row's bytes; when it replaces old, old's heap items are reused
  // (listed in reused) where the new values fit.
  Bytes MakeRow(Ndb& ndb, uint32_t row_id, const PropMap& values, const Bytes* old = nullptr,
                std::vector<uint32_t>* reused = nullptr);
  uint32_t PlaceValue(Ndb& ndb, const Bytes& value);
  void FreeValues(Ndb& ndb, const Bytes& row, const std::vector<uint32_t>& kept);
  Bytes RowBytes(const Ndb& ndb, uint32_t row_number) const;
  void SetRowBytes(Ndb& ndb, uint32_t row_number, const Bytes& row);
  void AppendRow(Ndb& ndb, const Bytes& row);

  // Row index (B-tree on the heap: row id -> row number).
  bool FindRow(Ndb& ndb, uint32_t row_id, uint32_t& row_number);
  void AppendIndex(Ndb& ndb, uint32_t row_id, uint32_t row_number);
  void AddToLevel(Ndb& ndb, size_t level, uint32_t key, uint32_t value);
  void UpdateParent(Ndb& ndb, size_t level);
  void CollectIndex(Ndb& ndb, uint32_t hid, size_t level, std::vector<std::pair<uint32_t, uint32_t>>& out,
                    std::vector<uint32_t>& items);
  void RebuildIndex(Ndb& ndb, std::vector<std::pair<uint32_t, uint32_t>> records);
  void WriteBthHeader(Ndb& ndb);

  void StoreRows(Ndb& ndb);

  std::vector<TableColumn> columns_;
  RowLayout row_;
  size_t rows_per_block_ = 0;
  PagedHeap heap_{0x7C};
  uint32_t info_hid_ = 0, bth_hid_ = 0;
  size_t row_count_ = 0;

  // Row index: the last node of every level, leaf first; the last is the root.
  struct SpineNode {
    uint32_t hid = 0;
    uint32_t first_key = 0;
    uint32_t count = 0;
  };
  std::vector<SpineNode> spine_;
  uint32_t last_key_ = 0;

  // Row matrix: a heap item while small, else the blocks of a subnode.
  std::vector<Bytes> small_rows_;
  uint32_t rows_hid_ = 0;
  bool matrix_in_subnode_ = false;
  Nid matrix_nid_ = 0;
  DataTreeWriter matrix_;
  Bytes last_block_;  // rows after the last stored full block
  bool last_dirty_ = false;
  std::map<size_t, Bytes> changed_blocks_;  // older row blocks with replaced rows

  std::map<Nid, SubnodeEntry> subnodes_;  // large values and the row matrix
  bool subnodes_dirty_ = true;
  Bid subnode_root_ = 0;
  std::vector<Bid> subnode_blocks_;  // the subnode tree's own blocks
  uint32_t next_sub_ = 0x401;
  bool stored_ = false;  // this writer wrote the node before
};

}  // namespace pst
