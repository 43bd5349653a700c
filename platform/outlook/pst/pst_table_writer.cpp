// Incremental table context writer: see pst_table_writer.h. The byte layouts
// are those drawn at the top of pst_ltp.cpp.
#include "platform/outlook/pst/pst_table_writer.h"

#include <algorithm>
#include <cstring>

namespace pst {

namespace {

constexpr uint32_t kRowIdTag = 0x67F20003;
constexpr uint32_t kRowVerTag = 0x67F30003;
constexpr size_t kRecordsPerLeaf = kMaxHeapAlloc / 8;
constexpr size_t kEntriesPerIndex = kMaxHeapAlloc / 8;

size_t OwnerOf(size_t block) { return block < 8 ? 0 : 8 + (block - 8) / 128 * 128; }

}  // namespace

TableWriter::TableWriter(std::vector<TableColumn> columns) : columns_(std::move(columns)), row_(LayOutRow(columns_)) {
  info_hid_ = Alloc(Bytes(22 + columns_.size() * 8, 0));
  bth_hid_ = Alloc(Bytes{0xB5, 4, 4, 0, 0, 0, 0, 0});
}

TableWriter TableWriter::FromTable(Ndb& ndb, const Table& table) {
  TableWriter w(table.columns);
  for (const TableRow& r : table.rows) w.Put(ndb, r.row_id, r.values);
  return w;
}

// ---- heap ----
bool TableWriter::Fits(size_t block, size_t extra_bytes, size_t extra_items) const {
  const HeapBlock& b = heap_[block];
  if (b.count + extra_items > 2047) return false;
  const size_t total = HeapBlockHeaderSize(block) + b.used + extra_bytes + 1 + 4 + (b.count + extra_items + 1) * 2;
  return total <= kMaxBlockData;
}

void TableWriter::Unpack(size_t block) {
  HeapBlock& b = heap_[block];
  if (!b.packed) return;
  View v(b.bytes);
  const uint16_t ib_map = v.U16(0);
  const uint16_t count = v.U16(ib_map);
  b.items.clear();
  for (uint32_t k = 0; k < count; ++k) {
    const uint16_t from = v.U16(ib_map + 4 + k * 2), to = v.U16(ib_map + 6 + k * 2);
    b.items.push_back(v.Copy(from, size_t(to - from)));
  }
  b.packed = false;
}

uint32_t TableWriter::Alloc(const Bytes& item) {
  if (item.size() > kMaxHeapAlloc) throw PstError("heap item too large");
  if (heap_.empty() || !Fits(heap_.size() - 1, item.size(), 1)) heap_.emplace_back();
  Unpack(heap_.size() - 1);
  HeapBlock& b = heap_.back();
  b.items.push_back(item);
  b.count = b.items.size();
  b.used += item.size();
  b.dirty = true;
  return uint32_t((heap_.size() - 1) << 16) | uint32_t(b.items.size() << 5);
}

Bytes& TableWriter::Item(uint32_t hid) {
  Unpack(hid >> 16);
  HeapBlock& b = heap_.at(hid >> 16);
  return b.items.at(((hid >> 5) & 0x7FF) - 1);
}

uint32_t TableWriter::Resize(uint32_t hid, const Bytes& item) {
  const size_t block = hid >> 16;
  Bytes& slot = Item(hid);
  if (item.size() <= slot.size() || Fits(block, item.size() - slot.size(), 0)) {
    heap_[block].used = heap_[block].used - slot.size() + item.size();
    slot = item;
    heap_[block].dirty = true;
    return hid;
  }
  Free(hid);
  return Alloc(item);
}

void TableWriter::Free(uint32_t hid) {
  const size_t block = hid >> 16;
  Bytes& slot = Item(hid);
  heap_[block].used -= slot.size();
  slot.clear();
  heap_[block].dirty = true;
}

void TableWriter::SerializeBlock(size_t i) {
  Unpack(i);
  HeapBlock& b = heap_[i];
  Bytes data(HeapBlockHeaderSize(i), 0);
  std::vector<uint16_t> offs;
  uint16_t freed = 0;
  for (const Bytes& it : b.items) {
    offs.push_back(uint16_t(data.size()));
    data.insert(data.end(), it.begin(), it.end());
    if (it.empty()) ++freed;
  }
  offs.push_back(uint16_t(data.size()));
  if (data.size() & 1) data.push_back(0);
  const uint16_t ib_map = uint16_t(data.size());
  Put16(data, uint16_t(b.items.size()));
  Put16(data, freed);
  for (uint16_t o : offs) Put16(data, o);
  if (data.size() > kMaxBlockData) throw PstError("heap block overflow");
  Wr16(data.data(), ib_map);
  if (i == 0) {
    data[2] = 0xEC;
    data[3] = 0x7C;
    Wr32(data.data() + 4, info_hid_);
  }
  // Fill levels of the blocks this one describes.
  const size_t first = i == 0 ? 0 : i, count = i == 0 ? 8 : 128, at = i == 0 ? 8 : 2;
  if (i == 0 || HeapBlockHeaderSize(i) == 66) {
    for (size_t k = first; k < first + count && k < heap_.size(); ++k) {
      const HeapBlock& o = heap_[k];
      const size_t size = HeapBlockHeaderSize(k) + o.used + 1 + 4 + (o.count + 1) * 2;
      const uint8_t level = HeapFillLevel(kMaxBlockData - std::min<size_t>(size, kMaxBlockData));
      const size_t slot = k - first;
      data[at + slot / 2] |= uint8_t(slot % 2 ? level << 4 : level);
    }
  }
  b.bytes = std::move(data);
}

// ---- rows ----
uint32_t TableWriter::PlaceValue(Ndb& ndb, const Bytes& value) {
  if (value.empty()) return 0;
  if (value.size() <= kMaxHeapAlloc) return Alloc(value);
  const Nid nid = MakeNid(kNidTypeLtp, next_sub_++);
  subnodes_[nid] = SubnodeEntry{nid, ndb.WriteData(value), 0};
  return nid;
}

void TableWriter::FreeValue(uint32_t hnid) {
  if (hnid == 0) return;
  if ((hnid & 0x1F) == 0) Free(hnid);
  else subnodes_.erase(hnid);
}

Bytes TableWriter::MakeRow(Ndb& ndb, uint32_t row_id, const PropMap& values, std::vector<uint32_t>& owned) {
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
    if (FixedSizeOf(PropTypeOf(c.tag))) {
      std::memcpy(row.data() + c.ib, v->data(), std::min<size_t>(v->size(), c.cb));
    } else {
      const uint32_t hnid = PlaceValue(ndb, *v);
      if (hnid) owned.push_back(hnid);
      Wr32(row.data() + c.ib, hnid);
    }
    row[row_.end1 + c.ibit / 8] |= uint8_t(0x80 >> (c.ibit % 8));
  }
  return row;
}

void TableWriter::Put(Ndb& ndb, uint32_t row_id, const PropMap& values) {
  const size_t per = kMaxBlockData / row_.row_size;
  auto it = index_.find(row_id);
  if (it != index_.end()) {
    const uint32_t n = it->second;
    for (uint32_t h : owned_[n]) FreeValue(h);
    owned_[n].clear();
    Bytes row = MakeRow(ndb, row_id, values, owned_[n]);
    if (matrix_in_subnode_) {
      RowBlock& rb = row_blocks_[n / per];
      std::memcpy(rb.bytes.data() + (n % per) * row_.row_size, row.data(), row_.row_size);
      rb.dirty = true;
    } else {
      rows_[n] = std::move(row);
    }
    return;
  }
  const uint32_t n = uint32_t(row_ids_.size());
  std::vector<uint32_t> owned;
  Bytes row = MakeRow(ndb, row_id, values, owned);
  owned_.push_back(std::move(owned));
  row_ids_.push_back(row_id);
  index_[row_id] = n;
  if (matrix_in_subnode_) {
    // Rows never span blocks: a block holds as many whole rows as fit.
    if (n % per == 0) row_blocks_.emplace_back();
    RowBlock& rb = row_blocks_.back();
    rb.bytes.insert(rb.bytes.end(), row.begin(), row.end());
    rb.dirty = true;
  } else {
    rows_.push_back(std::move(row));
  }
  AppendIndex(row_id, n);
}

// ---- row index ----
void TableWriter::AppendIndex(uint32_t row_id, uint32_t row_number) {
  // The row was just added to index_: it is in order when it is the last.
  const bool in_order = index_.rbegin()->first == row_id;
  if (!ordered_ || !in_order || deep_) {
    ordered_ = ordered_ && in_order;
    RebuildIndex();
    return;
  }
  Bytes rec;
  Put32(rec, row_id);
  Put32(rec, row_number);
  if (leaves_.empty() || leaves_.back().count >= kRecordsPerLeaf) {
    leaves_.push_back(Leaf{Alloc(rec), row_id, 1});
  } else {
    Leaf& l = leaves_.back();
    Bytes grown = Item(l.hid);
    grown.insert(grown.end(), rec.begin(), rec.end());
    l.hid = Resize(l.hid, grown);
    ++l.count;
  }
  uint8_t levels = 0;
  uint32_t root = leaves_.front().hid;
  if (leaves_.size() > kEntriesPerIndex) {
    RebuildIndex();
    return;
  }
  if (leaves_.size() > 1) {
    Bytes node;
    for (const Leaf& l : leaves_) {
      Put32(node, l.first_key);
      Put32(node, l.hid);
    }
    index_hid_ = index_hid_ ? Resize(index_hid_, node) : Alloc(node);
    root = index_hid_;
    levels = 1;
  }
  Bytes h{0xB5, 4, 4, levels};
  Put32(h, root);
  Resize(bth_hid_, h);
}

void TableWriter::RebuildIndex() {
  for (const Leaf& l : leaves_) Free(l.hid);
  for (uint32_t h : index_items_) Free(h);
  leaves_.clear();
  index_items_.clear();
  index_hid_ = 0;
  Bytes node;
  uint32_t first = 0, count = 0;
  for (const auto& [id, n] : index_) {
    if (count == 0) first = id;
    Put32(node, id);
    Put32(node, n);
    if (++count == kRecordsPerLeaf) {
      leaves_.push_back(Leaf{Alloc(node), first, count});
      node.clear();
      count = 0;
    }
  }
  if (count) leaves_.push_back(Leaf{Alloc(node), first, count});
  std::vector<std::pair<uint32_t, uint32_t>> level;  // first key, heap id
  for (const Leaf& l : leaves_) level.emplace_back(l.first_key, l.hid);
  uint8_t levels = 0;
  while (level.size() > 1) {
    std::vector<std::pair<uint32_t, uint32_t>> up;
    for (size_t i = 0; i < level.size(); i += kEntriesPerIndex) {
      Bytes n;
      for (size_t j = i; j < std::min(level.size(), i + kEntriesPerIndex); ++j) {
        Put32(n, level[j].first);
        Put32(n, level[j].second);
      }
      const uint32_t hid = Alloc(n);
      index_items_.push_back(hid);
      up.emplace_back(level[i].first, hid);
    }
    level = std::move(up);
    ++levels;
  }
  // With one index level the next appends update it in place; deeper
  // trees are rebuilt on every change.
  deep_ = levels > 1;
  if (levels == 1) {
    index_hid_ = index_items_.back();
    index_items_.clear();
  }
  Bytes h{0xB5, 4, 4, levels};
  Put32(h, level.empty() ? 0 : level[0].second);
  Resize(bth_hid_, h);
}

// ---- storing ----
void TableWriter::WriteInfo() {
  uint32_t hnid_rows = 0;
  if (!row_ids_.empty()) hnid_rows = matrix_in_subnode_ ? matrix_nid_ : rows_hid_;
  Resize(info_hid_, TableInfo(columns_, row_, bth_hid_, hnid_rows));
}

void TableWriter::StoreRows(Ndb& ndb) {
  if (row_ids_.empty()) return;
  const size_t total = row_ids_.size() * row_.row_size;
  if (!matrix_in_subnode_ && total <= kMaxHeapAlloc) {
    Bytes all;
    all.reserve(total);
    for (const Bytes& r : rows_) all.insert(all.end(), r.begin(), r.end());
    rows_hid_ = rows_hid_ ? Resize(rows_hid_, all) : Alloc(all);
    return;
  }
  if (!matrix_in_subnode_) {
    if (rows_hid_) Free(rows_hid_);
    rows_hid_ = 0;
    matrix_in_subnode_ = true;
    matrix_nid_ = MakeNid(kNidTypeLtp, next_sub_++);
    const size_t per = kMaxBlockData / row_.row_size;
    row_blocks_.clear();
    for (size_t n = 0; n < rows_.size(); ++n) {
      if (n % per == 0) row_blocks_.emplace_back();
      row_blocks_.back().bytes.insert(row_blocks_.back().bytes.end(), rows_[n].begin(), rows_[n].end());
    }
    rows_.clear();
  }
  std::vector<Ndb::Leaf> leaves;
  for (const RowBlock& rb : row_blocks_) leaves.push_back({&rb.bytes, rb.dirty ? 0 : rb.bid});
  std::vector<Bid> ids;
  const Bid root = ndb.WriteDataTree(leaves, &ids);
  for (size_t i = 0; i < ids.size(); ++i) {
    row_blocks_[i].bid = ids[i];
    row_blocks_[i].dirty = false;
  }
  subnodes_[matrix_nid_] = SubnodeEntry{matrix_nid_, root, 0};
}

void TableWriter::Store(Ndb& ndb, Nid nid) {
  StoreRows(ndb);
  WriteInfo();
  // A block whose fill level changed makes the block describing it change.
  for (size_t i = 0; i < heap_.size(); ++i)
    if (heap_[i].dirty) heap_[OwnerOf(i)].dirty = true;
  std::vector<Ndb::Leaf> leaves;
  for (size_t i = 0; i < heap_.size(); ++i) {
    if (heap_[i].dirty) SerializeBlock(i);
    leaves.push_back({&heap_[i].bytes, heap_[i].dirty ? 0 : heap_[i].bid});
  }
  std::vector<Bid> ids;
  NodeEntry old{};
  const bool had = ndb.FindNode(nid, old);
  NodeEntry e;
  e.nid = nid;
  e.bid_data = ndb.WriteDataTree(leaves, &ids);
  std::vector<SubnodeEntry> subs;
  for (const auto& [k, s] : subnodes_) subs.push_back(s);
  e.bid_sub = ndb.WriteSubnodeTree(subs);
  for (size_t i = 0; i < ids.size(); ++i) {
    heap_[i].bid = ids[i];
    heap_[i].dirty = false;
    // Keep items only where changes happen: the last blocks and the blocks
    // holding fill levels.
    const bool active = i + 2 >= heap_.size() || OwnerOf(i) == i;
    if (!active && !heap_[i].packed) {
      heap_[i].items = std::vector<Bytes>();
      heap_[i].packed = true;
    }
  }
  ndb.PutNode(e);
  if (had) ndb.ReleaseUnreferenced({old.bid_data, old.bid_sub}, {e.bid_data, e.bid_sub});
}

}  // namespace pst
