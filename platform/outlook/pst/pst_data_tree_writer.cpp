// Incremental data tree: see pst_data_tree_writer.h. XBLOCK: type 1, level
// 1, entry count (2), total bytes below (4), then leaf ids; XXBLOCK: the
// same with level 2 and XBLOCK ids.
#include "platform/outlook/pst/pst_data_tree_writer.h"

#include <algorithm>

namespace pst {

void DataTreeWriter::Set(Ndb& ndb, size_t i, Bid bid, uint32_t bytes) {
  if (i > leaves_.size()) throw PstError("data tree leaf out of order");
  if (bytes > kMaxBlockData) throw PstError("data tree leaf too large");
  if (i == leaves_.size()) {
    if (leaves_.size() >= size_t(kXBlockMaxEntries) * kXBlockMaxEntries) throw PstError("value too large for a data tree");
    leaves_.push_back(bid);
    sizes_.push_back(uint16_t(bytes));
  } else {
    if (leaves_[i] == bid) return;
    if (leaves_[i]) ndb.ReleaseBlock(leaves_[i]);
    leaves_[i] = bid;
    group_bytes_[i / kXBlockMaxEntries] -= sizes_[i];
    sizes_[i] = uint16_t(bytes);
  }
  const size_t group = i / kXBlockMaxEntries;
  if (xdirty_.size() <= group) xdirty_.resize(group + 1, 1);
  if (group_bytes_.size() <= group) group_bytes_.resize(group + 1, 0);
  group_bytes_[group] += bytes;
  xdirty_[group] = 1;
  dirty_ = true;
}

void DataTreeWriter::ReleaseIndex(Ndb& ndb) {
  if (level_ >= 1) {
    for (Bid x : xblocks_)
      if (x) ndb.ReleaseBlock(x);
    if (level_ == 2 && root_) ndb.ReleaseBlock(root_);
  }
  xblocks_.clear();
}

Bid DataTreeWriter::Store(Ndb& ndb) {
  if (!dirty_) return root_;
  const int level = leaves_.size() <= 1 ? 0 : leaves_.size() <= kXBlockMaxEntries ? 1 : 2;
  const size_t groups = (leaves_.size() + kXBlockMaxEntries - 1) / kXBlockMaxEntries;
  if (level != level_) {
    // The shape changed (rare: at 2 and 1,022 leaves): every index block anew.
    ReleaseIndex(ndb);
    xdirty_.assign(groups, 1);
  }
  xblocks_.resize(level >= 1 ? groups : 0, 0);
  xdirty_.resize(groups, 1);
  auto index_block = [&](uint8_t lvl, const Bid* kids, size_t count, uint64_t bytes) {
    Bytes b(8 + count * 8);
    b[0] = 1;
    b[1] = lvl;
    Wr16(b.data() + 2, uint16_t(count));
    Wr32(b.data() + 4, uint32_t(bytes));
    for (size_t k = 0; k < count; ++k) Wr64(b.data() + 8 + k * 8, kids[k]);
    return ndb.WriteInternalBlock(b);
  };
  if (level == 0) {
    if (leaves_.empty()) {
      // An empty value still has a block.
      const Bid empty = ndb.WriteDataBlock(nullptr, 0);
      leaves_.push_back(empty);
      sizes_.push_back(0);
      group_bytes_.assign(1, 0);
    }
    root_ = leaves_[0];
  } else {
    uint64_t total = 0;
    for (size_t g = 0; g < groups; ++g) {
      const uint64_t bytes = group_bytes_[g];
      total += bytes;
      if (!xdirty_[g] && xblocks_[g]) continue;
      const size_t from = g * kXBlockMaxEntries, count = std::min(leaves_.size() - from, size_t(kXBlockMaxEntries));
      if (xblocks_[g]) ndb.ReleaseBlock(xblocks_[g]);
      xblocks_[g] = index_block(1, leaves_.data() + from, count, bytes);
      xdirty_[g] = 0;
    }
    if (level == 1) {
      root_ = xblocks_[0];
    } else {
      if (level_ == 2 && root_) ndb.ReleaseBlock(root_);
      root_ = index_block(2, xblocks_.data(), xblocks_.size(), total);
    }
  }
  level_ = level;
  dirty_ = false;
  return root_;
}

void DataTreeWriter::Reset() {
  leaves_.clear();
  sizes_.clear();
  xblocks_.clear();
  xdirty_.clear();
  group_bytes_.clear();
  level_ = -1;
  dirty_ = true;
  root_ = 0;
}

}  // namespace pst
