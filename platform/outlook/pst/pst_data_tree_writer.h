// A node's data tree kept open between stores, so that changing or adding
// one leaf rewrites that leaf, the one XBLOCK over it and the XXBLOCK, not
// every index block of the tree. The leaf ids and sizes stay in memory (10
// bytes a leaf); the leaves themselves stay on disk.
//
// Blocks this writer replaces (old leaves, old index blocks) are released
// through the node database, which frees them only once a header that no
// longer needs them is on disk. Not thread-safe: one writer per tree.
#pragma once
#include <vector>

#include "platform/outlook/pst/pst_ndb.h"

namespace pst {

class DataTreeWriter {
 public:
  size_t size() const { return leaves_.size(); }
  Bid leaf(size_t i) const { return leaves_.at(i); }
  uint32_t leaf_size(size_t i) const { return sizes_.at(i); }
  // Sets leaf i (i == size() appends) to a block already written; the
  // block it replaces is released.
  void Set(Ndb& ndb, size_t i, Bid bid, uint32_t bytes);
  // Writes the index blocks over changed leaves; returns the root (the
  // only leaf when there is one, an empty block when there is none).
  Bid Store(Ndb& ndb);
  Bid root() const { return root_; }
  // Forgets the tree without releasing anything (its blocks belong to a
  // node that another path releases).
  void Reset();

 private:
  void ReleaseIndex(Ndb& ndb);

  std::vector<Bid> leaves_;
  std::vector<uint16_t> sizes_;
  std::vector<Bid> xblocks_;       // one per 1,021 leaves when two levels deep
  std::vector<uint8_t> xdirty_;    // per XBLOCK
  std::vector<uint64_t> group_bytes_;  // bytes below each XBLOCK
  int level_ = -1;                 // -1: nothing stored yet
  bool dirty_ = true;
  Bid root_ = 0;
};

}  // namespace pst
