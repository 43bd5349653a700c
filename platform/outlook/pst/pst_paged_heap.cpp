// Paged heap of a table node: see pst_paged_heap.h; the block layout is the
// one drawn at the top of pst_ltp.cpp.
#include "platform/outlook/pst/pst_paged_heap.h"

#include <algorithm>
#include <set>

#include "platform/outlook/pst/pst_ltp.h"

namespace pst {

namespace {

// Block 0 holds the fill levels of blocks 0-7; blocks 8, 136, 264, ... those
// of the 128 blocks from themselves on.
size_t OwnerOf(size_t block) { return block < 8 ? 0 : 8 + (block - 8) / 128 * 128; }
// How many blocks, from itself on, a block gives the fill levels of (0: none).
size_t DescribedCount(size_t block) { return block == 0 ? 8 : HeapBlockHeaderSize(block) == 66 ? 128 : 0; }

constexpr size_t kMaxHeapBlocks = 65536;  // a heap id has 16 bits of block index
constexpr size_t kMaxItemsPerBlock = 2047;

}  // namespace

bool PagedHeap::Fits(size_t block, size_t extra_bytes, size_t extra_items) const {
  const Meta& m = meta_[block];
  if (m.count + extra_items > kMaxItemsPerBlock) return false;
  const size_t total = HeapBlockHeaderSize(block) + m.used + extra_bytes + 1 + 4 + (m.count + extra_items + 1) * 2;
  return total <= kMaxBlockData;
}

size_t PagedHeap::BlockBytes(size_t block) const {
  const Meta& m = meta_[block];
  return HeapBlockHeaderSize(block) + m.used + 1 + 4 + (m.count + 1) * 2;
}

uint8_t PagedHeap::FillLevel(size_t block) const {
  return HeapFillLevel(kMaxBlockData - std::min<size_t>(BlockBytes(block), kMaxBlockData));
}

PagedHeap::Block& PagedHeap::Load(Ndb& ndb, size_t block) {
  auto it = loaded_.find(block);
  if (it != loaded_.end()) return it->second;
  if (block >= tree_.size()) throw PstError("heap block " + std::to_string(block) + " is neither stored nor loaded");
  const Bytes bytes = ndb.ReadBlock(tree_.leaf(block));
  View v(bytes);
  const uint16_t ib_map = v.U16(0);
  const uint16_t count = v.U16(ib_map);
  Block b;
  b.dirty = false;
  for (uint32_t k = 0; k < count; ++k) {
    const uint16_t from = v.U16(ib_map + 4 + k * 2), to = v.U16(ib_map + 6 + k * 2);
    if (to < from) throw PstError("heap page map out of order");
    b.items.push_back(v.Copy(from, size_t(to - from)));
  }
  return loaded_.emplace(block, std::move(b)).first->second;
}

Bytes& PagedHeap::Slot(Ndb& ndb, uint32_t hid) {
  if ((hid & 0x1F) != 0) throw PstError("not a heap id");
  const size_t block = hid >> 16, index = (hid >> 5) & 0x7FF;
  if (block >= meta_.size() || index == 0) throw PstError("heap id outside the heap");
  Block& b = Load(ndb, block);
  if (index > b.items.size()) throw PstError("heap id outside the heap");
  return b.items[index - 1];
}

const Bytes& PagedHeap::Item(Ndb& ndb, uint32_t hid) { return Slot(ndb, hid); }

uint32_t PagedHeap::Alloc(Ndb& ndb, const Bytes& item) {
  if (item.size() > kMaxHeapAlloc) throw PstError("heap item too large");
  if (meta_.empty() || !Fits(meta_.size() - 1, item.size(), 1)) {
    if (meta_.size() >= kMaxHeapBlocks) throw PstError("table too large for its heap");
    meta_.emplace_back();
    loaded_[meta_.size() - 1] = Block{};
  }
  const size_t block = meta_.size() - 1;
  Block& b = Load(ndb, block);
  b.items.push_back(item);
  b.dirty = true;
  meta_[block].used = uint16_t(meta_[block].used + item.size());
  meta_[block].count = uint16_t(b.items.size());
  return uint32_t(block << 16) | uint32_t(b.items.size() << 5);
}

uint32_t PagedHeap::Resize(Ndb& ndb, uint32_t hid, const Bytes& item) {
  if (item.size() > kMaxHeapAlloc) throw PstError("heap item too large");
  const size_t block = hid >> 16;
  Bytes& slot = Slot(ndb, hid);
  if (slot == item) return hid;
  if (item.size() <= slot.size() || Fits(block, item.size() - slot.size(), 0)) {
    meta_[block].used = uint16_t(meta_[block].used - slot.size() + item.size());
    slot = item;
    loaded_[block].dirty = true;
    return hid;
  }
  Free(ndb, hid);
  return Alloc(ndb, item);
}

uint32_t PagedHeap::Append(Ndb& ndb, uint32_t hid, const uint8_t* data, size_t n) {
  const size_t block = hid >> 16;
  Bytes& slot = Slot(ndb, hid);
  if (slot.size() + n > kMaxHeapAlloc) throw PstError("heap item too large");
  if (Fits(block, n, 0)) {
    slot.insert(slot.end(), data, data + n);
    meta_[block].used = uint16_t(meta_[block].used + n);
    loaded_[block].dirty = true;
    return hid;
  }
  Bytes grown = slot;
  grown.insert(grown.end(), data, data + n);
  Free(ndb, hid);
  return Alloc(ndb, grown);
}

void PagedHeap::Free(Ndb& ndb, uint32_t hid) {
  const size_t block = hid >> 16;
  Bytes& slot = Slot(ndb, hid);
  meta_[block].used = uint16_t(meta_[block].used - slot.size());
  slot.clear();
  loaded_[block].dirty = true;
}

Bytes PagedHeap::Serialize(size_t i, const Block& b) const {
  Bytes data(HeapBlockHeaderSize(i), 0);
  data.reserve(BlockBytes(i) + 2);
  std::vector<uint16_t> offs;
  offs.reserve(b.items.size() + 1);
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
    data[3] = client_sig_;
    Wr32(data.data() + 4, user_root_);
  }
  // Fill levels of the blocks this one describes.
  if (const size_t count = DescribedCount(i)) {
    const size_t first = i, at = i == 0 ? 8 : 2;
    for (size_t k = first; k < first + count && k < meta_.size(); ++k) {
      const uint8_t level = FillLevel(k);
      const size_t slot = k - first;
      data[at + slot / 2] |= uint8_t(slot % 2 ? level << 4 : level);
    }
  }
  return data;
}

Bid PagedHeap::Store(Ndb& ndb) {
  if (meta_.empty()) Alloc(ndb, Bytes());  // a heap has at least one block
  // A block whose fill level changed makes the block describing it change.
  // Only the level, not every item added: the describing block is a full
  // block, and rewriting it for each row would double what a row costs.
  std::vector<size_t> owners;
  for (const auto& [i, b] : loaded_)
    if (b.dirty && OwnerOf(i) != i && meta_[i].listed_level != FillLevel(i)) owners.push_back(OwnerOf(i));
  for (size_t o : owners) Load(ndb, o).dirty = true;
  for (auto& [i, b] : loaded_) {
    if (!b.dirty) continue;
    const Bytes bytes = Serialize(i, b);
    tree_.Set(ndb, i, ndb.WriteDataBlock(bytes.data(), bytes.size()), uint32_t(bytes.size()));
    b.dirty = false;
    for (size_t k = i; k < i + DescribedCount(i) && k < meta_.size(); ++k) meta_[k].listed_level = FillLevel(k);
  }
  const Bid root = tree_.Store(ndb);
  // Keep what the next change most likely touches: the first block, the
  // last two, the fill-level block of the last, and the pinned ones.
  std::set<size_t> keep{0, meta_.size() - 1, OwnerOf(meta_.size() - 1)};
  if (meta_.size() >= 2) keep.insert(meta_.size() - 2);
  keep.insert(pinned_.begin(), pinned_.end());
  pinned_.clear();
  for (auto it = loaded_.begin(); it != loaded_.end();) it = keep.count(it->first) ? std::next(it) : loaded_.erase(it);
  return root;
}

}  // namespace pst
