// Heap, B-tree on heap, property and table contexts: see pst_ltp.h.
//
// Heap block layout: block 0 starts with a 12-byte header (page map offset
// (2), signature 0xEC, client signature, user root id (4), fill levels of
// blocks 0-7 (4)); blocks 8, 136, 264, ... with a 66-byte header (page map
// offset, fill levels of the next 128 blocks); the others with the 2-byte
// page map offset. The page map (2-aligned, after the items): item count,
// free count, then count+1 item offsets. A heap id is block << 16 |
// (item index + 1) << 5. Items hold at most 3,580 bytes.
//
// B-tree header item (8 bytes): 0xB5, key size, data size, index levels,
// root id. Index records are key + child heap id.
//
// Table info item: 0x7C, column count, 4 end offsets (8/4-byte cells,
// 2-byte cells, 1-byte cells, bitmap = row size), row index B-tree id (4),
// row matrix id (4, heap id or subnode id), deprecated index (4), then 8
// bytes per column: tag (4), offset (2), size (1), bitmap bit (1).
#include "platform/outlook/pst/pst_ltp.h"

#include "platform/base/CString.h"

#include <algorithm>
#include <functional>
#include <set>

namespace pst {

uint32_t FixedSizeOf(uint16_t type) {
  switch (type) {
    case PT_I2: return 2;
    case PT_LONG:
    case PT_R4:
    case PT_ERROR: return 4;
    case PT_BOOLEAN: return 1;
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_I8:
    case PT_SYSTIME: return 8;
    default: return 0;
  }
}

bool IsKnownPropType(uint16_t type) {
  if (type & PT_MV) {
    switch (type & ~PT_MV) {
      case PT_I2: case PT_LONG: case PT_R4: case PT_DOUBLE: case PT_CURRENCY: case PT_APPTIME:
      case PT_I8: case PT_STRING8: case PT_UNICODE: case PT_SYSTIME: case PT_CLSID: case PT_BINARY:
        return true;
      default:
        return false;
    }
  }
  if (FixedSizeOf(type)) return true;
  switch (type) {
    case PT_STRING8: case PT_UNICODE: case PT_BINARY: case PT_OBJECT: case PT_CLSID:
    case PT_SVREID: case PT_SRESTRICT: case PT_ACTIONS:
      return true;
    default:
      return false;
  }
}

uint8_t TableCellSize(uint16_t type) {
  const uint32_t fixed = FixedSizeOf(type);
  return fixed ? uint8_t(fixed) : 4;
}

Bytes ValueU32(uint32_t v) { Bytes b; Put32(b, v); return b; }
Bytes ValueU64(uint64_t v) { Bytes b; Put64(b, v); return b; }
Bytes ValueBool(bool v) { return Bytes{uint8_t(v ? 1 : 0)}; }
Bytes ValueUtf16(const std::u16string& s) {
  Bytes b;
  b.reserve(s.size() * 2);
  for (char16_t c : s) Put16(b, uint16_t(c));
  return b;
}
std::u16string Utf16Of(const Bytes& b) {
  std::u16string s;
  for (size_t i = 0; i + 1 < b.size(); i += 2) s.push_back(char16_t(Rd16(b.data() + i)));
  while (!s.empty() && s.back() == 0) s.pop_back();
  return s;
}
Bytes ValueUtf8AsUtf16(const std::string& u) { return ValueUtf16(Utf8ToUtf16(u)); }
std::string Utf8Of(const std::u16string& s) { return Utf16ToUtf8(s); }
uint32_t U32Of(const Bytes& b) {
  uint32_t v = 0;
  for (size_t i = 0; i < b.size() && i < 4; ++i) v |= uint32_t(b[i]) << (8 * i);
  return v;
}
uint64_t U64Of(const Bytes& b) {
  uint64_t v = 0;
  for (size_t i = 0; i < b.size() && i < 8; ++i) v |= uint64_t(b[i]) << (8 * i);
  return v;
}

// ---------------------------------------------------------------------------
// Heap blocks a reader over a data tree keeps in memory besides the first.
constexpr size_t kHeapBlocksKept = 64;

HeapReader::HeapReader(std::vector<Bytes> blocks) : blocks_(std::move(blocks)) {
  if (blocks_.empty()) throw PstError("heap without blocks");
  offsets_.resize(blocks_.size());
  loaded_.assign(blocks_.size(), 1);
  for (size_t i = 0; i < blocks_.size(); ++i) Parse(i);
  View v(blocks_[0]);
  if (v.U8(2) != 0xEC) throw PstError("heap has a bad signature");
  client_sig_ = v.U8(3);
  user_root_ = v.U32(4);
}

HeapReader::HeapReader(const Ndb& ndb, Bid bid_data) : ndb_(&ndb), leaf_ids_(ndb.DataTreeLeafIds(bid_data)) {
  if (leaf_ids_.empty()) throw PstError("heap without blocks");
  blocks_.resize(leaf_ids_.size());
  offsets_.resize(leaf_ids_.size());
  loaded_.assign(leaf_ids_.size(), 0);
  blocks_[0] = ndb.ReadBlock(leaf_ids_[0]);
  loaded_[0] = 1;
  Parse(0);
  View v(blocks_[0]);
  if (v.U8(2) != 0xEC) throw PstError("heap has a bad signature");
  client_sig_ = v.U8(3);
  user_root_ = v.U32(4);
}

// Reads a block's page map: item count, then count+1 rising offsets.
void HeapReader::Parse(size_t i) const {
  View v(blocks_[i]);
  const uint16_t ib_map = v.U16(0);
  const uint16_t count = v.U16(ib_map);
  v.Need(ib_map + 4, (size_t(count) + 1) * 2, "heap page map");
  std::vector<uint16_t> offs;
  offs.reserve(size_t(count) + 1);
  for (uint32_t k = 0; k <= count; ++k) {
    uint16_t o = v.U16(ib_map + 4 + k * 2);
    if (o > ib_map || (k > 0 && o < offs.back())) throw PstError("heap page map out of order");
    offs.push_back(o);
  }
  offsets_[i] = std::move(offs);
}

View HeapReader::Item(uint32_t hid) const {
  if ((hid & 0x1F) != 0) throw PstError("not a heap id");
  const uint32_t block = hid >> 16;
  const uint32_t index = (hid >> 5) & 0x7FF;
  if (block >= blocks_.size() || index == 0) throw PstError("heap id outside the heap");
  if (!loaded_[block]) {
    // Block 0 (the heap's header) stays; the others drop oldest first.
    if (load_order_.size() >= kHeapBlocksKept) {
      const size_t old = load_order_.front();
      load_order_.erase(load_order_.begin());
      blocks_[old] = Bytes();
      offsets_[old].clear();
      loaded_[old] = 0;
    }
    blocks_[block] = ndb_->ReadBlock(leaf_ids_[block]);
    loaded_[block] = 1;
    load_order_.push_back(block);
    Parse(block);
  }
  const auto& o = offsets_[block];
  if (index >= o.size()) throw PstError("heap id outside the heap");
  return View(blocks_[block]).Sub(o[index - 1], size_t(o[index] - o[index - 1]));
}

void ForEachBthRecord(const HeapReader& heap, uint32_t header_hid, const std::function<void(View key, View data)>& each) {
  const Bytes header = [&] { View v = heap.Item(header_hid); return v.Copy(0, v.size()); }();
  View h(header);
  if (h.U8(0) != 0xB5) throw PstError("B-tree on heap has a bad signature");
  const uint8_t cb_key = h.U8(1), cb_ent = h.U8(2), levels = h.U8(3);
  const uint32_t root = h.U32(4);
  if (cb_key == 0 || cb_key > 16 || levels > 8) throw PstError("B-tree on heap has bad sizes");
  if (root == 0) return;
  // Each node is read once: an index naming one node many times would
  // otherwise multiply the walk (and its output) level by level.
  std::set<uint32_t> seen;
  std::function<void(uint32_t, int)> walk = [&](uint32_t hid, int level) {
    if (!seen.insert(hid).second) throw PstError("B-tree on heap node referenced twice");
    // A copy: the heap's view of it ends when a child is read.
    const Bytes node = [&] { View v = heap.Item(hid); return v.Copy(0, v.size()); }();
    View n(node);
    const size_t rec = level > 0 ? size_t(cb_key) + 4 : size_t(cb_key) + cb_ent;
    for (size_t o = 0; o + rec <= n.size(); o += rec) {
      if (level > 0) {
        walk(n.U32(o + cb_key), level - 1);
      } else {
        each(n.Sub(o, cb_key), n.Sub(o + cb_key, cb_ent));
      }
    }
  };
  walk(root, levels);
}

std::vector<std::pair<Bytes, Bytes>> ReadBth(const HeapReader& heap, uint32_t header_hid) {
  std::vector<std::pair<Bytes, Bytes>> out;
  ForEachBthRecord(heap, header_hid, [&](View key, View data) {
    out.emplace_back(key.Copy(0, key.size()), data.Copy(0, data.size()));
  });
  return out;
}

namespace {

struct NodeData {
  HeapReader heap;
  std::map<Nid, SubnodeEntry> subs;
};

NodeData LoadNodeData(const Ndb& ndb, Bid bid_data, Bid bid_sub) {
  NodeData d{HeapReader(ndb, bid_data), {}};
  for (const SubnodeEntry& s : ndb.ReadSubnodes(bid_sub)) d.subs[s.nid] = s;
  return d;
}

Bytes ResolveHnid(const Ndb& ndb, const NodeData& d, uint32_t hnid) {
  if (hnid == 0) return {};
  if ((hnid & 0x1F) == 0) {
    View v = d.heap.Item(hnid);
    return Bytes(v.data(), v.data() + v.size());
  }
  auto it = d.subs.find(hnid);
  if (it == d.subs.end()) throw PstError("value in a missing subnode");
  return ndb.ReadData(it->second.bid_data);
}

}  // namespace

namespace {

// Every property of a property context whose tag `wanted` accepts, its
// value resolved (large values from the heap or a subnode).
PropMap ReadPropertyContextWhere(const Ndb& ndb, Bid bid_data, Bid bid_sub,
                                 const std::function<bool(uint32_t tag)>& wanted) {
  NodeData d = LoadNodeData(ndb, bid_data, bid_sub);
  if (d.heap.client_sig() != 0xBC) throw PstError("node is not a property context");
  PropMap props;
  for (const auto& [key, data] : ReadBth(d.heap, d.heap.user_root())) {
    if (key.size() != 2 || data.size() != 6) throw PstError("property context record of a bad size");
    const uint16_t id = Rd16(key.data());
    const uint16_t type = Rd16(data.data());
    if (wanted && !wanted(MakeTag(id, type))) continue;
    const uint32_t hnid = Rd32(data.data() + 2);
    const uint32_t fixed = FixedSizeOf(type);
    Bytes value;
    if (fixed != 0 && fixed <= 4) {
      value.assign(data.begin() + 2, data.begin() + 2 + fixed);
    } else {
      value = ResolveHnid(ndb, d, hnid);
    }
    props[MakeTag(id, type)] = std::move(value);
  }
  return props;
}

}  // namespace

PropMap ReadPropertyContext(const Ndb& ndb, Bid bid_data, Bid bid_sub) {
  return ReadPropertyContextWhere(ndb, bid_data, bid_sub, nullptr);
}

bool ReadPropertyContextValue(const Ndb& ndb, const NodeEntry& node, uint32_t tag, Bytes* value) {
  PropMap props = ReadPropertyContextWhere(ndb, node.bid_data, node.bid_sub, [tag](uint32_t t) { return t == tag; });
  auto found = props.find(tag);
  if (found == props.end()) return false;
  *value = std::move(found->second);
  return true;
}

PropMap ReadPropertyContext(const Ndb& ndb, const NodeEntry& node) {
  return ReadPropertyContext(ndb, node.bid_data, node.bid_sub);
}

namespace {

// A table context's info item, decoded: its columns (each inside the row),
// where the cell groups end, and the ids of the row index and row matrix.
struct TableInfoItem {
  std::vector<TableColumn> columns;
  RowLayout row;
  uint32_t hid_row_index = 0;
  uint32_t hnid_rows = 0;
};

TableInfoItem ReadTableInfo(const NodeData& d) {
  if (d.heap.client_sig() != 0x7C) throw PstError("node is not a table context");
  const Bytes info_bytes = [&] { View v = d.heap.Item(d.heap.user_root()); return v.Copy(0, v.size()); }();
  View info(info_bytes);
  if (info.U8(0) != 0x7C) throw PstError("table info has a bad signature");
  TableInfoItem t;
  const uint8_t ccols = info.U8(1);
  t.row = RowLayout{info.U16(2), info.U16(4), info.U16(6), info.U16(8)};
  t.hid_row_index = info.U32(10);
  t.hnid_rows = info.U32(14);
  const uint16_t row_size = t.row.row_size;
  for (uint32_t i = 0; i < ccols; ++i) {
    const size_t o = 22 + size_t(i) * 8;
    TableColumn c{info.U32(o), info.U16(o + 4), info.U8(o + 6), info.U8(o + 7)};
    if (size_t(c.ib) + c.cb > row_size || c.ibit / 8 >= row_size) throw PstError("table column outside the row");
    t.columns.push_back(c);
  }
  return t;
}

// Every row of a table, in table order, its values resolved.
void ForEachRowOf(const Ndb& ndb, const NodeData& d, const TableInfoItem& info,
                  const std::function<void(const TableRow&)>& on_row) {
  const std::vector<TableColumn>& columns = info.columns;
  const uint16_t row_size = info.row.row_size;
  const uint32_t hnid_rows = info.hnid_rows;
  if (hnid_rows == 0 || row_size == 0) return;
  const uint16_t ceb_off = info.row.end1;
  // The row matrix, one block at a time.
  std::vector<Bid> matrix_leaves;
  Bytes in_heap;
  if ((hnid_rows & 0x1F) == 0) {
    in_heap = ResolveHnid(ndb, d, hnid_rows);
  } else {
    auto it = d.subs.find(hnid_rows);
    if (it == d.subs.end()) throw PstError("row matrix in a missing subnode");
    matrix_leaves = ndb.DataTreeLeafIds(it->second.bid_data);
  }
  const size_t blocks = matrix_leaves.empty() ? 1 : matrix_leaves.size();
  for (size_t b = 0; b < blocks; ++b) {
    const Bytes block = matrix_leaves.empty() ? std::move(in_heap) : ndb.ReadBlock(matrix_leaves[b]);
    for (size_t o = 0; o + row_size <= block.size(); o += row_size) {
      View row(block.data() + o, row_size);
      TableRow r;
      r.row_id = row.U32(0);
      for (const TableColumn& c : columns) {
        const uint8_t bits = row.U8(ceb_off + c.ibit / 8);
        if (!(bits & (0x80 >> (c.ibit % 8)))) continue;
        const uint16_t type = PropTypeOf(c.tag);
        const uint32_t fixed = FixedSizeOf(type);
        Bytes value;
        if (fixed != 0 && fixed <= 8 && fixed <= c.cb) {
          value = row.Copy(c.ib, fixed);
        } else if (c.cb == 4) {
          value = ResolveHnid(ndb, d, row.U32(c.ib));
        } else {
          value = row.Copy(c.ib, c.cb);
        }
        r.values[c.tag] = std::move(value);
      }
      on_row(r);
    }
  }
}


}  // namespace

void ForEachTableRow(const Ndb& ndb, Bid bid_data, Bid bid_sub,
                     const std::function<void(const std::vector<TableColumn>&)>& on_columns,
                     const std::function<void(const TableRow&)>& on_row) {
  const NodeData d = LoadNodeData(ndb, bid_data, bid_sub);
  const TableInfoItem info = ReadTableInfo(d);
  if (on_columns) on_columns(info.columns);
  ForEachRowOf(ndb, d, info, on_row);
}

void ForEachTableRowWithShape(const Ndb& ndb, Bid bid_data, Bid bid_sub,
                              const std::function<void(const TableShape&)>& on_shape,
                              const std::function<void(const TableRow&)>& on_row) {
  const NodeData d = LoadNodeData(ndb, bid_data, bid_sub);
  const TableInfoItem info = ReadTableInfo(d);
  TableShape shape{info.columns, info.row, {}};
  if (info.hid_row_index != 0) {
    ForEachBthRecord(d.heap, info.hid_row_index, [&](View key, View data) {
      if (key.size() != 4 || data.size() != 4) throw PstError("table row index records of a bad size");
      shape.index.emplace_back(key.U32(0), data.U32(0));
    });
  }
  on_shape(shape);
  ForEachRowOf(ndb, d, info, on_row);
}

Table ReadTableContext(const Ndb& ndb, Bid bid_data, Bid bid_sub) {
  Table t;
  ForEachTableRow(
      ndb, bid_data, bid_sub, [&](const std::vector<TableColumn>& c) { t.columns = c; },
      [&](const TableRow& r) { t.rows.push_back(r); });
  return t;
}

// ---------------------------------------------------------------------------
uint8_t HeapFillLevel(size_t free_bytes) {
  static const size_t kLimits[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768, 512, 256, 128, 64, 32, 16, 8};
  for (uint8_t i = 0; i < 15; ++i)
    if (free_bytes >= kLimits[i]) return i;
  return 15;
}

size_t HeapBlockHeaderSize(size_t block) {
  if (block == 0) return 12;
  if (block >= 8 && (block - 8) % 128 == 0) return 66;
  return 2;
}

RowLayout LayOutRow(const std::vector<TableColumn>& columns) {
  RowLayout row;
  for (const TableColumn& c : columns) {
    const uint16_t end = uint16_t(c.ib + c.cb);
    if (c.cb >= 4) row.end4 = std::max(row.end4, end);
    else if (c.cb == 2) row.end2 = std::max(row.end2, end);
    else row.end1 = std::max(row.end1, end);
  }
  row.end2 = std::max(row.end2, row.end4);
  row.end1 = std::max(row.end1, row.end2);
  row.row_size = uint16_t(row.end1 + (columns.size() + 7) / 8);
  return row;
}

Bytes TableInfo(const std::vector<TableColumn>& columns, const RowLayout& row, uint32_t bth_hid, uint32_t hnid_rows) {
  Bytes info{0x7C, uint8_t(columns.size())};
  Put16(info, row.end4);
  Put16(info, row.end2);
  Put16(info, row.end1);
  Put16(info, row.row_size);
  Put32(info, bth_hid);
  Put32(info, hnid_rows);
  Put32(info, 0);
  for (const TableColumn& c : columns) {
    Put32(info, c.tag);
    Put16(info, c.ib);
    info.push_back(c.cb);
    info.push_back(c.ibit);
  }
  return info;
}

namespace {

class HeapBuilder {
 public:
  explicit HeapBuilder(uint8_t client_sig) : client_sig_(client_sig) { blocks_.emplace_back(); }

  uint32_t Alloc(const Bytes& item) {
    if (item.size() > kMaxHeapAlloc) throw PstError("heap item too large");
    Block* b = &blocks_.back();
    if (!Fits(*b, blocks_.size() - 1, item.size())) {
      blocks_.emplace_back();
      b = &blocks_.back();
    }
    b->items.push_back(item);
    b->used += item.size();
    return uint32_t((blocks_.size() - 1) << 16) | uint32_t(b->items.size() << 5);
  }
  void Set(uint32_t hid, const Bytes& item) {
    Bytes& slot = blocks_.at(hid >> 16).items.at(((hid >> 5) & 0x7FF) - 1);
    if (slot.size() != item.size()) throw PstError("heap item changed size");
    slot = item;
  }
  void SetUserRoot(uint32_t hid) { user_root_ = hid; }

  std::vector<Bytes> Serialize() const {
    std::vector<Bytes> out;
    std::vector<uint8_t> levels;
    for (size_t i = 0; i < blocks_.size(); ++i) {
      const Block& b = blocks_[i];
      Bytes data(HeapBlockHeaderSize(i), 0);
      std::vector<uint16_t> offs;
      for (const Bytes& it : b.items) {
        offs.push_back(uint16_t(data.size()));
        data.insert(data.end(), it.begin(), it.end());
      }
      offs.push_back(uint16_t(data.size()));
      if (data.size() & 1) data.push_back(0);
      const uint16_t ib_map = uint16_t(data.size());
      Put16(data, uint16_t(b.items.size()));
      Put16(data, 0);
      for (uint16_t o : offs) Put16(data, o);
      if (data.size() > kMaxBlockData) throw PstError("heap block overflow");
      Wr16(data.data(), ib_map);
      levels.push_back(HeapFillLevel(kMaxBlockData - data.size()));
      out.push_back(std::move(data));
    }
    Bytes& first = out[0];
    first[2] = 0xEC;
    first[3] = client_sig_;
    Wr32(first.data() + 4, user_root_);
    for (size_t i = 0; i < levels.size(); ++i) {
      uint8_t* base = nullptr;
      size_t slot = 0;
      if (i < 8) {
        base = first.data() + 8;
        slot = i;
      } else {
        const size_t owner = 8 + (i - 8) / 128 * 128;
        base = out[owner].data() + 2;
        slot = i - owner;
      }
      base[slot / 2] |= uint8_t((slot % 2) ? (levels[i] << 4) : levels[i]);
    }
    return out;
  }

 private:
  struct Block {
    std::vector<Bytes> items;
    size_t used = 0;
  };
  static bool Fits(const Block& b, size_t index, size_t size) {
    if (b.items.size() >= 2047) return false;
    // header + items + pad + page map (count, free, count+2 offsets)
    const size_t total = HeapBlockHeaderSize(index) + b.used + size + 1 + 4 + (b.items.size() + 2) * 2;
    return total <= kMaxBlockData;
  }
  uint8_t client_sig_;
  uint32_t user_root_ = 0;
  std::vector<Block> blocks_;
};

// Builds a B-tree on heap from records sorted by key under the header item
// `header`, reserved by the caller.
void FillBth(HeapBuilder& heap, uint32_t header, uint8_t cb_key, uint8_t cb_ent, const std::vector<Bytes>& records) {
  uint8_t levels = 0;
  uint32_t root = 0;
  if (!records.empty()) {
    std::vector<std::pair<Bytes, uint32_t>> level_nodes;  // first key, hid
    const size_t per_leaf = kMaxHeapAlloc / (cb_key + cb_ent);
    for (size_t i = 0; i < records.size(); i += per_leaf) {
      Bytes node;
      for (size_t j = i; j < std::min(records.size(), i + per_leaf); ++j)
        node.insert(node.end(), records[j].begin(), records[j].end());
      level_nodes.emplace_back(Bytes(records[i].begin(), records[i].begin() + cb_key), heap.Alloc(node));
    }
    const size_t per_index = kMaxHeapAlloc / (cb_key + 4);
    while (level_nodes.size() > 1) {
      std::vector<std::pair<Bytes, uint32_t>> up;
      for (size_t i = 0; i < level_nodes.size(); i += per_index) {
        Bytes node;
        for (size_t j = i; j < std::min(level_nodes.size(), i + per_index); ++j) {
          node.insert(node.end(), level_nodes[j].first.begin(), level_nodes[j].first.end());
          Put32(node, level_nodes[j].second);
        }
        up.emplace_back(level_nodes[i].first, heap.Alloc(node));
      }
      level_nodes = std::move(up);
      ++levels;
    }
    root = level_nodes[0].second;
  }
  Bytes h{0xB5, cb_key, cb_ent, levels};
  Put32(h, root);
  heap.Set(header, h);
}

// Builds a B-tree on heap from records sorted by key; returns the header id.
uint32_t BuildBth(HeapBuilder& heap, uint8_t cb_key, uint8_t cb_ent, const std::vector<Bytes>& records) {
  const uint32_t header = heap.Alloc(Bytes(8, 0));
  FillBth(heap, header, cb_key, cb_ent, records);
  return header;
}

// Places a variable-size value: heap item, or a new subnode when large.
uint32_t PlaceValue(Ndb& ndb, HeapBuilder& heap, BuiltNode& built, uint32_t& next_sub, const Bytes& value) {
  if (value.size() <= kMaxHeapAlloc) return heap.Alloc(value);
  const Nid nid = MakeNid(kNidTypeLtp, next_sub++);
  built.subnodes.push_back(SubnodeEntry{nid, ndb.WriteData(value), 0});
  return nid;
}

}  // namespace

BuiltNode BuildPropertyContext(Ndb& ndb, const PropMap& props, const PropMap* overrides) {
  BuiltNode built;
  HeapBuilder heap(0xBC);
  uint32_t next_sub = 1;
  const uint32_t header = heap.Alloc(Bytes(8, 0));
  std::vector<Bytes> records;
  // Both maps in tag order, merged: an override hides the value it replaces.
  std::vector<std::pair<uint32_t, const Bytes*>> merged;
  auto o = overrides ? overrides->begin() : props.end();
  const auto o_end = overrides ? overrides->end() : props.end();
  for (auto p = props.begin(); p != props.end() || o != o_end;) {
    if (o == o_end || (p != props.end() && p->first < o->first)) {
      merged.emplace_back(p->first, &p->second);
      ++p;
    } else {
      if (p != props.end() && p->first == o->first) ++p;
      merged.emplace_back(o->first, &o->second);
      ++o;
    }
  }
  for (const auto& [tag, value_ref] : merged) {
    const Bytes& value = *value_ref;
    const uint16_t type = PropTypeOf(tag);
    Bytes rec;
    Put16(rec, PropIdOf(tag));
    Put16(rec, type);
    const uint32_t fixed = FixedSizeOf(type);
    if (fixed != 0 && fixed <= 4) {
      uint8_t cell[4] = {0, 0, 0, 0};
      std::memcpy(cell, value.data(), std::min<size_t>(value.size(), fixed));
      rec.insert(rec.end(), cell, cell + 4);
    } else {
      Put32(rec, PlaceValue(ndb, heap, built, next_sub, value));
    }
    records.push_back(std::move(rec));
  }
  // The records go after the values; the header was reserved first so the
  // user root is the first item, as Outlook lays it out.
  FillBth(heap, header, 2, 6, records);
  heap.SetUserRoot(header);
  built.blocks = heap.Serialize();
  return built;
}

std::vector<TableColumn> LayOutColumns(std::vector<uint32_t> tags) {
  constexpr uint32_t kRowId = 0x67F20003, kRowVer = 0x67F30003;
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  tags.erase(std::remove_if(tags.begin(), tags.end(), [](uint32_t t) { return t == kRowId || t == kRowVer; }), tags.end());
  auto cell = [](uint32_t tag) { return TableCellSize(PropTypeOf(tag)); };
  std::vector<TableColumn> cols;
  uint16_t ib = 0;
  uint8_t bit = 0;
  cols.push_back({kRowId, 0, 4, bit++});
  cols.push_back({kRowVer, 4, 4, bit++});
  ib = 8;
  for (uint8_t size : {8, 4, 2, 1}) {
    for (uint32_t t : tags) {
      if (cell(t) != size) continue;
      cols.push_back({t, ib, size, bit++});
      ib = uint16_t(ib + size);
    }
  }
  std::sort(cols.begin(), cols.end(), [](const TableColumn& a, const TableColumn& b) { return a.tag < b.tag; });
  return cols;
}

BuiltNode BuildTableContext(Ndb& ndb, const std::vector<TableColumn>& columns, const std::vector<TableRow>& rows) {
  BuiltNode built;
  HeapBuilder heap(0x7C);
  uint32_t next_sub = 1;
  const RowLayout layout = LayOutRow(columns);
  const uint16_t end1 = layout.end1, row_size = layout.row_size;

  const uint32_t info_hid = heap.Alloc(Bytes(22 + columns.size() * 8, 0));
  // Row index: row id -> row number.
  std::vector<std::pair<uint32_t, uint32_t>> index;
  for (size_t i = 0; i < rows.size(); ++i) index.emplace_back(rows[i].row_id, uint32_t(i));
  std::sort(index.begin(), index.end());
  for (size_t i = 1; i < index.size(); ++i)
    if (index[i].first == index[i - 1].first) throw PstError("two table rows share one id");
  std::vector<Bytes> recs;
  for (auto& [id, n] : index) {
    Bytes r;
    Put32(r, id);
    Put32(r, n);
    recs.push_back(std::move(r));
  }
  const uint32_t bth = BuildBth(heap, 4, 4, recs);

  // Rows.
  std::vector<Bytes> row_bytes;
  for (const TableRow& r : rows) {
    Bytes row(row_size, 0);
    for (const TableColumn& c : columns) {
      const Bytes* v = nullptr;
      Bytes id_cell;
      if (c.tag == 0x67F20003) {
        id_cell = ValueU32(r.row_id);
        v = &id_cell;
      } else {
        auto it = r.values.find(c.tag);
        if (it == r.values.end()) {
          if (c.tag != 0x67F30003) continue;
          id_cell = ValueU32(0);
          v = &id_cell;
        } else {
          v = &it->second;
        }
      }
      const uint32_t fixed = FixedSizeOf(PropTypeOf(c.tag));
      if (fixed) {
        std::memcpy(row.data() + c.ib, v->data(), std::min<size_t>(v->size(), c.cb));
      } else {
        Wr32(row.data() + c.ib, v->empty() ? 0 : PlaceValue(ndb, heap, built, next_sub, *v));
      }
      row[end1 + c.ibit / 8] |= uint8_t(0x80 >> (c.ibit % 8));
    }
    row_bytes.push_back(std::move(row));
  }
  uint32_t hnid_rows = 0;
  if (!row_bytes.empty()) {
    const size_t total = row_bytes.size() * row_size;
    if (total <= kMaxHeapAlloc) {
      Bytes all;
      for (const Bytes& r : row_bytes) all.insert(all.end(), r.begin(), r.end());
      hnid_rows = heap.Alloc(all);
    } else {
      const size_t per_block = kMaxBlockData / row_size;
      std::vector<Bytes> blocks;
      for (size_t i = 0; i < row_bytes.size(); i += per_block) {
        Bytes b;
        for (size_t j = i; j < std::min(row_bytes.size(), i + per_block); ++j)
          b.insert(b.end(), row_bytes[j].begin(), row_bytes[j].end());
        blocks.push_back(std::move(b));
      }
      std::vector<Ndb::Leaf> leaves;
      for (const Bytes& b : blocks) leaves.push_back({&b, 0});
      const Nid nid = MakeNid(kNidTypeLtp, next_sub++);
      built.subnodes.push_back(SubnodeEntry{nid, ndb.WriteDataTree(leaves), 0});
      hnid_rows = nid;
    }
  }
  heap.Set(info_hid, TableInfo(columns, layout, bth, hnid_rows));
  heap.SetUserRoot(info_hid);
  built.blocks = heap.Serialize();
  return built;
}

StoredLeaves StoreNode(Ndb& ndb, Nid nid, Nid parent, const BuiltNode& built, const StoredLeaves* previous) {
  NodeEntry old{};
  const bool had = ndb.FindNode(nid, old);
  std::vector<Ndb::Leaf> leaves;
  for (size_t i = 0; i < built.blocks.size(); ++i) {
    const Bytes& b = built.blocks[i];
    // A block whose bytes did not change since the last store is reused.
    Bid reuse = 0;
    if (previous && i < previous->leaves.size() && previous->leaves[i].first == b) reuse = previous->leaves[i].second;
    leaves.push_back({&b, reuse});
  }
  std::vector<Bid> ids;
  NodeEntry e;
  e.nid = nid;
  e.nid_parent = parent;
  e.bid_data = ndb.WriteDataTree(leaves, &ids);
  e.bid_sub = ndb.WriteSubnodeTree(built.subnodes);
  StoredLeaves now;
  for (size_t i = 0; i < ids.size(); ++i) now.leaves.emplace_back(built.blocks[i], ids[i]);
  ndb.PutNode(e);
  if (had) ndb.ReleaseUnreferenced({old.bid_data, old.bid_sub}, {e.bid_data, e.bid_sub});
  return now;
}

}  // namespace pst
