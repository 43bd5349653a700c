// Incremental table context writer: see pst_table_writer.h. The byte layouts
// are those drawn at the top of pst_ltp.cpp.
#include "platform/outlook/pst/pst_table_writer.h"

#include <algorithm>
#include <cstring>

namespace pst {

namespace {

constexpr uint32_t kRowIdTag = 0x67F20003;
constexpr uint32_t kRowVerTag = 0x67F30003;
constexpr size_t kRecordSize = 8;  // row id (4) + row number, or first key (4) + heap id
constexpr size_t kRecordsPerNode = kMaxHeapAlloc / kRecordSize;

}  // namespace

TableWriter::TableWriter(Ndb& ndb, std::vector<TableColumn> columns)
    : columns_(std::move(columns)), row_(LayOutRow(columns_)) {
  if (row_.row_size == 0 || row_.row_size > kMaxBlockData) throw PstError("table row of an impossible size");
  rows_per_block_ = kMaxBlockData / row_.row_size;
  info_hid_ = heap_.Alloc(ndb, Bytes(22 + columns_.size() * 8, 0));
  bth_hid_ = heap_.Alloc(ndb, Bytes{0xB5, 4, 4, 0, 0, 0, 0, 0});
  heap_.SetUserRoot(info_hid_);
}

std::unique_ptr<TableWriter> TableWriter::FromTable(Ndb& ndb, const Table& table) {
  auto w = std::unique_ptr<TableWriter>(new TableWriter(ndb, table.columns));
  // A row id named twice (damage) keeps its last row, as a replacement would.
  std::map<uint32_t, size_t> last_of;
  for (size_t i = 0; i < table.rows.size(); ++i) last_of[table.rows[i].row_id] = i;
  std::vector<std::pair<uint32_t, uint32_t>> records;
  for (size_t i = 0; i < table.rows.size(); ++i) {
    const TableRow& r = table.rows[i];
    if (last_of[r.row_id] != i) continue;
    records.emplace_back(r.row_id, uint32_t(w->row_count_));
    w->AppendRow(ndb, w->MakeRow(ndb, r.row_id, r.values));
  }
  std::sort(records.begin(), records.end());
  w->RebuildIndex(ndb, std::move(records));
  return w;
}

// ---- rows ----
uint32_t TableWriter::PlaceValue(Ndb& ndb, const Bytes& value) {
  if (value.empty()) return 0;
  if (value.size() <= kMaxHeapAlloc) return heap_.Alloc(ndb, value);
  const Nid nid = MakeNid(kNidTypeLtp, next_sub_++);
  subnodes_[nid] = SubnodeEntry{nid, ndb.WriteData(value), 0};
  subnodes_dirty_ = true;
  return nid;
}

Bytes TableWriter::MakeRow(Ndb& ndb, uint32_t row_id, const PropMap& values, const Bytes* old,
                           std::vector<uint32_t>* reused) {
  Bytes row(row_.row_size, 0);
  for (const TableColumn& c : columns_) {
    Bytes cell;
    const Bytes* v = nullptr;
    if (c.tag == kRowIdTag) {
      cell = ValueU32(row_id);
      v = &cell;
    } else {
      auto it = values.find(c.tag);
      if (it != values.end()) {
        v = &it->second;
      } else if (c.tag == kRowVerTag) {
        cell = ValueU32(0);
        v = &cell;
      } else {
        continue;
      }
    }
    if (size_t(c.ib) + c.cb > row.size() || row_.end1 + c.ibit / 8 >= row.size()) throw PstError("table column outside the row");
    if (FixedSizeOf(PropTypeOf(c.tag))) {
      std::memcpy(row.data() + c.ib, v->data(), std::min<size_t>(v->size(), c.cb));
    } else {
      // A replaced row keeps its old value's heap item (rewritten in place,
      // untouched when equal): a row updated on every item, as a folder's
      // row in its parent's hierarchy table is, does not grow the heap.
      uint32_t hnid = 0;
      const uint32_t was = old && c.cb == 4 && (((*old)[row_.end1 + c.ibit / 8] >> (7 - c.ibit % 8)) & 1)
                               ? Rd32(old->data() + c.ib) : 0;
      if (was != 0 && (was & 0x1F) == 0 && !v->empty() && v->size() <= kMaxHeapAlloc) {
        hnid = heap_.Resize(ndb, was, *v);
        if (reused) reused->push_back(was);
      } else {
        hnid = PlaceValue(ndb, *v);
      }
      Wr32(row.data() + c.ib, hnid);
    }
    row[row_.end1 + c.ibit / 8] |= uint8_t(0x80 >> (c.ibit % 8));
  }
  return row;
}

// Frees the heap items and subnodes a row's variable-size cells name,
// except those kept for the row that replaces it.
void TableWriter::FreeValues(Ndb& ndb, const Bytes& row, const std::vector<uint32_t>& kept) {
  for (const TableColumn& c : columns_) {
    if (FixedSizeOf(PropTypeOf(c.tag)) || c.cb != 4) continue;
    if (size_t(c.ib) + 4 > row.size() || row_.end1 + c.ibit / 8 >= row.size()) continue;
    if (!(row[row_.end1 + c.ibit / 8] & (0x80 >> (c.ibit % 8)))) continue;
    const uint32_t hnid = Rd32(row.data() + c.ib);
    if (hnid == 0 || std::find(kept.begin(), kept.end(), hnid) != kept.end()) continue;
    if ((hnid & 0x1F) == 0) {
      heap_.Free(ndb, hnid);
    } else {
      auto it = subnodes_.find(hnid);
      if (it == subnodes_.end()) continue;
      ndb.ReleaseDataTree(it->second.bid_data);
      subnodes_.erase(it);
      subnodes_dirty_ = true;
    }
  }
}

Bytes TableWriter::RowBytes(const Ndb& ndb, uint32_t n) const {
  if (n >= row_count_) throw PstError("table row out of range");
  if (!matrix_in_subnode_) return small_rows_[n];
  const size_t block = n / rows_per_block_, at = (n % rows_per_block_) * row_.row_size;
  const size_t last = (row_count_ - 1) / rows_per_block_;
  Bytes read;
  const Bytes* bytes = nullptr;
  if (block == last) {
    bytes = &last_block_;
  } else if (auto it = changed_blocks_.find(block); it != changed_blocks_.end()) {
    bytes = &it->second;
  } else {
    read = ndb.ReadBlock(matrix_.leaf(block));
    bytes = &read;
  }
  View v(*bytes);
  return v.Copy(at, row_.row_size);
}

void TableWriter::SetRowBytes(Ndb& ndb, uint32_t n, const Bytes& row) {
  if (!matrix_in_subnode_) {
    small_rows_.at(n) = row;
    return;
  }
  const size_t block = n / rows_per_block_, at = (n % rows_per_block_) * row_.row_size;
  const size_t last = (row_count_ - 1) / rows_per_block_;
  Bytes* bytes = nullptr;
  if (block == last) {
    bytes = &last_block_;
    last_dirty_ = true;
  } else {
    auto it = changed_blocks_.find(block);
    if (it == changed_blocks_.end()) it = changed_blocks_.emplace(block, ndb.ReadBlock(matrix_.leaf(block))).first;
    bytes = &it->second;
  }
  if (at + row.size() > bytes->size()) throw PstError("row block shorter than its rows");
  std::memcpy(bytes->data() + at, row.data(), row.size());
}

void TableWriter::AppendRow(Ndb& ndb, const Bytes& row) {
  if (!matrix_in_subnode_ && (row_count_ + 1) * row_.row_size > kMaxHeapAlloc) {
    // The matrix outgrows a heap item: it moves to blocks of its own.
    if (rows_hid_) heap_.Free(ndb, rows_hid_);
    rows_hid_ = 0;
    matrix_in_subnode_ = true;
    matrix_nid_ = MakeNid(kNidTypeLtp, next_sub_++);
    std::vector<Bytes> rows = std::move(small_rows_);
    small_rows_.clear();
    row_count_ = 0;
    for (const Bytes& r : rows) AppendRow(ndb, r);
  }
  if (!matrix_in_subnode_) {
    small_rows_.push_back(row);
    ++row_count_;
    return;
  }
  // Rows never span blocks: a block holds as many whole rows as fit.
  if (row_count_ > 0 && row_count_ % rows_per_block_ == 0) {
    const size_t full = (row_count_ - 1) / rows_per_block_;
    if (last_dirty_) matrix_.Set(ndb, full, ndb.WriteDataBlock(last_block_.data(), last_block_.size()), uint32_t(last_block_.size()));
    last_block_.clear();
  }
  last_block_.insert(last_block_.end(), row.begin(), row.end());
  last_dirty_ = true;
  ++row_count_;
}

std::vector<uint32_t> TableWriter::RowIds(const Ndb& ndb) const {
  std::vector<uint32_t> ids;
  ids.reserve(row_count_);
  if (!matrix_in_subnode_) {
    for (const Bytes& r : small_rows_) ids.push_back(Rd32(r.data()));
    return ids;
  }
  const size_t blocks = row_count_ == 0 ? 0 : (row_count_ - 1) / rows_per_block_ + 1;
  for (size_t b = 0; b < blocks; ++b) {
    Bytes read;
    const Bytes* bytes = &last_block_;
    if (b + 1 < blocks) {
      auto it = changed_blocks_.find(b);
      if (it != changed_blocks_.end()) {
        bytes = &it->second;
      } else {
        read = ndb.ReadBlock(matrix_.leaf(b));
        bytes = &read;
      }
    }
    const size_t rows = std::min(rows_per_block_, row_count_ - b * rows_per_block_);
    View v(*bytes);
    for (size_t k = 0; k < rows; ++k) ids.push_back(v.U32(k * row_.row_size));
  }
  return ids;
}

bool TableWriter::HasRow(Ndb& ndb, uint32_t row_id) {
  uint32_t n = 0;
  return FindRow(ndb, row_id, n);
}

void TableWriter::Put(Ndb& ndb, uint32_t row_id, const PropMap& values) {
  const bool in_order = row_count_ == 0 || row_id > last_key_;
  uint32_t n = 0;
  if (!in_order && FindRow(ndb, row_id, n)) {
    const Bytes old = RowBytes(ndb, n);
    std::vector<uint32_t> kept;
    const Bytes row = MakeRow(ndb, row_id, values, &old, &kept);
    FreeValues(ndb, old, kept);
    SetRowBytes(ndb, n, row);
    return;
  }
  n = uint32_t(row_count_);
  AppendRow(ndb, MakeRow(ndb, row_id, values));
  if (in_order) {
    AppendIndex(ndb, row_id, n);
    return;
  }
  // An id below the last one: the index is laid out again.
  std::vector<std::pair<uint32_t, uint32_t>> records;
  std::vector<uint32_t> items;
  if (!spine_.empty()) CollectIndex(ndb, spine_.back().hid, spine_.size() - 1, records, items);
  records.emplace_back(row_id, n);
  std::sort(records.begin(), records.end());
  RebuildIndex(ndb, std::move(records));
}

// ---- row index ----
bool TableWriter::FindRow(Ndb& ndb, uint32_t row_id, uint32_t& row_number) {
  if (spine_.empty() || row_id > last_key_) return false;
  uint32_t hid = spine_.back().hid;
  for (size_t level = spine_.size() - 1; level > 0; --level) {
    const Bytes& node = heap_.Item(ndb, hid);
    bool any = false;
    uint32_t kid = 0;
    for (size_t o = 0; o + kRecordSize <= node.size(); o += kRecordSize) {
      if (Rd32(node.data() + o) > row_id) break;
      kid = Rd32(node.data() + o + 4);
      any = true;
    }
    if (!any) return false;
    hid = kid;
  }
  const Bytes& leaf = heap_.Item(ndb, hid);
  size_t lo = 0, hi = leaf.size() / kRecordSize;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const uint32_t key = Rd32(leaf.data() + mid * kRecordSize);
    if (key == row_id) {
      row_number = Rd32(leaf.data() + mid * kRecordSize + 4);
      return true;
    }
    if (key < row_id) lo = mid + 1;
    else hi = mid;
  }
  return false;
}

void TableWriter::CollectIndex(Ndb& ndb, uint32_t hid, size_t level, std::vector<std::pair<uint32_t, uint32_t>>& out,
                               std::vector<uint32_t>& items) {
  items.push_back(hid);
  const Bytes node = heap_.Item(ndb, hid);
  for (size_t o = 0; o + kRecordSize <= node.size(); o += kRecordSize) {
    if (level == 0) out.emplace_back(Rd32(node.data() + o), Rd32(node.data() + o + 4));
    else CollectIndex(ndb, Rd32(node.data() + o + 4), level - 1, out, items);
  }
}

void TableWriter::RebuildIndex(Ndb& ndb, std::vector<std::pair<uint32_t, uint32_t>> records) {
  std::vector<std::pair<uint32_t, uint32_t>> old;
  std::vector<uint32_t> items;
  if (!spine_.empty()) CollectIndex(ndb, spine_.back().hid, spine_.size() - 1, old, items);
  for (uint32_t hid : items) heap_.Free(ndb, hid);
  spine_.clear();
  for (size_t i = 1; i < records.size(); ++i)
    if (records[i].first == records[i - 1].first) throw PstError("two table rows share one id");
  for (const auto& [id, n] : records) AddToLevel(ndb, 0, id, n);
  last_key_ = records.empty() ? 0 : records.back().first;
  WriteBthHeader(ndb);
}

void TableWriter::AppendIndex(Ndb& ndb, uint32_t row_id, uint32_t row_number) {
  AddToLevel(ndb, 0, row_id, row_number);
  last_key_ = row_id;
  WriteBthHeader(ndb);
}

// Appends a record to the last node of a level (a leaf record at level 0,
// a first key and heap id above); a full node makes a new one, named in the
// level above, and a full root a new root.
void TableWriter::AddToLevel(Ndb& ndb, size_t level, uint32_t key, uint32_t value) {
  Bytes rec(kRecordSize);
  Wr32(rec.data(), key);
  Wr32(rec.data() + 4, value);
  if (level == spine_.size()) {
    spine_.push_back(SpineNode{heap_.Alloc(ndb, rec), key, 1});
    return;
  }
  if (spine_[level].count < kRecordsPerNode) {
    const uint32_t hid = heap_.Append(ndb, spine_[level].hid, rec.data(), rec.size());
    ++spine_[level].count;
    if (hid != spine_[level].hid) {
      spine_[level].hid = hid;
      UpdateParent(ndb, level);
    }
    return;
  }
  const SpineNode full = spine_[level];
  spine_[level] = SpineNode{heap_.Alloc(ndb, rec), key, 1};
  const uint32_t fresh = spine_[level].hid;
  if (level + 1 == spine_.size()) {
    Bytes root(2 * kRecordSize);
    Wr32(root.data(), full.first_key);
    Wr32(root.data() + 4, full.hid);
    Wr32(root.data() + 8, key);
    Wr32(root.data() + 12, fresh);
    spine_.push_back(SpineNode{heap_.Alloc(ndb, root), full.first_key, 2});
  } else {
    AddToLevel(ndb, level + 1, key, fresh);
  }
}

// The last node of a level moved: its parent's last record follows it.
void TableWriter::UpdateParent(Ndb& ndb, size_t level) {
  if (level + 1 >= spine_.size()) return;  // the root: the header names it
  Bytes parent = heap_.Item(ndb, spine_[level + 1].hid);
  if (parent.size() < kRecordSize) throw PstError("row index node is empty");
  Wr32(parent.data() + parent.size() - 4, spine_[level].hid);
  heap_.Resize(ndb, spine_[level + 1].hid, parent);  // same size: stays in place
}

void TableWriter::WriteBthHeader(Ndb& ndb) {
  Bytes h{0xB5, 4, 4, uint8_t(spine_.empty() ? 0 : spine_.size() - 1)};
  Put32(h, spine_.empty() ? 0 : spine_.back().hid);
  heap_.Resize(ndb, bth_hid_, h);
}

// ---- storing ----
void TableWriter::StoreRows(Ndb& ndb) {
  if (row_count_ == 0) return;
  if (!matrix_in_subnode_) {
    Bytes all;
    all.reserve(row_count_ * row_.row_size);
    for (const Bytes& r : small_rows_) all.insert(all.end(), r.begin(), r.end());
    rows_hid_ = rows_hid_ ? heap_.Resize(ndb, rows_hid_, all) : heap_.Alloc(ndb, all);
    return;
  }
  for (const auto& [b, bytes] : changed_blocks_)
    matrix_.Set(ndb, b, ndb.WriteDataBlock(bytes.data(), bytes.size()), uint32_t(bytes.size()));
  changed_blocks_.clear();
  if (last_dirty_) {
    const size_t last = (row_count_ - 1) / rows_per_block_;
    matrix_.Set(ndb, last, ndb.WriteDataBlock(last_block_.data(), last_block_.size()), uint32_t(last_block_.size()));
    last_dirty_ = false;
  }
  const Bid root = matrix_.Store(ndb);
  SubnodeEntry& s = subnodes_[matrix_nid_];
  if (s.nid != matrix_nid_ || s.bid_data != root) {
    s = SubnodeEntry{matrix_nid_, root, 0};
    subnodes_dirty_ = true;
  }
}

void TableWriter::Store(Ndb& ndb, Nid nid) {
  StoreRows(ndb);
  uint32_t hnid_rows = 0;
  if (row_count_) hnid_rows = matrix_in_subnode_ ? matrix_nid_ : rows_hid_;
  heap_.Resize(ndb, info_hid_, TableInfo(columns_, row_, bth_hid_, hnid_rows));
  for (const SpineNode& s : spine_) heap_.Pin(s.hid);
  const Bid data = heap_.Store(ndb);
  if (subnodes_dirty_) {
    std::vector<SubnodeEntry> subs;
    subs.reserve(subnodes_.size());
    for (const auto& [k, s] : subnodes_) subs.push_back(s);
    // The tree's own blocks are known: releasing them reads nothing.
    for (Bid b : subnode_blocks_) ndb.ReleaseBlock(b);
    subnode_root_ = ndb.WriteSubnodeTree(subs, &subnode_blocks_);
    subnodes_dirty_ = false;
  }
  NodeEntry old{};
  const bool had = ndb.FindNode(nid, old);
  ndb.PutNode(NodeEntry{nid, data, subnode_root_, 0});
  // A table this writer did not write before (read from the file): what
  // the node used is released once, by walking it.
  if (had && !stored_) ndb.ReleaseUnreferenced({old.bid_data, old.bid_sub}, {data, subnode_root_});
  stored_ = true;
}

}  // namespace pst
