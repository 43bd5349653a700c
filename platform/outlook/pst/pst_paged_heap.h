// The heap of one table node kept open between stores, with only the
// blocks being changed in memory: the others stay on disk and are read back
// when one of their items changes. Per block it remembers only its fill
// (4 bytes), so a folder's table costs the same memory at any size.
//
// Items are addressed by heap id (block << 16 | (index + 1) << 5), which
// never changes while the item stays in its block; Resize moves an item
// that no longer fits and returns its new id. Not thread-safe.
#pragma once
#include <map>
#include <vector>

#include "platform/outlook/pst/pst_data_tree_writer.h"

namespace pst {

class PagedHeap {
 public:
  explicit PagedHeap(uint8_t client_sig) : client_sig_(client_sig) {}

  uint32_t Alloc(Ndb& ndb, const Bytes& item);
  // The bytes of an item (valid until the next call on this heap).
  const Bytes& Item(Ndb& ndb, uint32_t hid);
  uint32_t Resize(Ndb& ndb, uint32_t hid, const Bytes& item);
  // Grows an item by n bytes at its end (in place when its block has room,
  // else moved like Resize); returns its id.
  uint32_t Append(Ndb& ndb, uint32_t hid, const uint8_t* data, size_t n);
  void Free(Ndb& ndb, uint32_t hid);
  void SetUserRoot(uint32_t hid) { user_root_ = hid; }
  // Blocks that must stay loaded after Store (hot items' blocks).
  void Pin(uint32_t hid) { pinned_.push_back(hid >> 16); }
  // Writes the changed blocks and the index blocks over them; returns the
  // data tree's root. Afterwards drops the blocks not likely to change next.
  Bid Store(Ndb& ndb);
  size_t block_count() const { return meta_.size(); }

 private:
  struct Block {
    std::vector<Bytes> items;
    bool dirty = true;
  };
  struct Meta {
    uint16_t used = 0;   // item bytes
    uint16_t count = 0;  // items, freed ones included
    uint8_t listed_level = 0xFF;  // fill level the block describing it holds (0xFF: none yet)
  };
  Block& Load(Ndb& ndb, size_t block);
  Bytes& Slot(Ndb& ndb, uint32_t hid);
  bool Fits(size_t block, size_t extra_bytes, size_t extra_items) const;
  size_t BlockBytes(size_t block) const;
  uint8_t FillLevel(size_t block) const;
  Bytes Serialize(size_t block, const Block& b) const;

  uint8_t client_sig_;
  uint32_t user_root_ = 0;
  std::vector<Meta> meta_;
  std::map<size_t, Block> loaded_;
  std::vector<size_t> pinned_;
  DataTreeWriter tree_;
};

}  // namespace pst
