// The free-space index of the allocator: per map section an upper bound of
// the longest free run it holds, in a max-tree, so that finding the first
// section that may fit a block costs a logarithm of the file's size instead
// of a walk over every section before it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pst {

class FreeSpaceIndex {
 public:
  static constexpr size_t kNone = size_t(-1);

  size_t size() const { return count_; }
  // Sets the bound of section i (growing the index to hold it).
  void Set(size_t i, uint32_t bound) {
    if (i >= capacity_) Grow(i + 1);
    if (i >= count_) count_ = i + 1;
    size_t at = capacity_ + i;
    tree_[at] = bound;
    for (at /= 2; at >= 1; at /= 2) {
      const uint32_t m = tree_[2 * at] > tree_[2 * at + 1] ? tree_[2 * at] : tree_[2 * at + 1];
      if (tree_[at] == m) break;
      tree_[at] = m;
    }
  }
  uint32_t Get(size_t i) const { return i < count_ ? tree_[capacity_ + i] : 0; }
  // The first section whose bound is at least need, or kNone.
  size_t FindFirst(uint32_t need) const {
    if (count_ == 0 || tree_[1] < need) return kNone;
    size_t at = 1;
    while (at < capacity_) at = tree_[2 * at] >= need ? 2 * at : 2 * at + 1;
    return at - capacity_;
  }
  void Clear() {
    tree_.assign(2 * capacity_, 0);
    count_ = 0;
  }

 private:
  void Grow(size_t want) {
    size_t cap = capacity_ ? capacity_ : 64;
    while (cap < want) cap *= 2;
    std::vector<uint32_t> t(2 * cap, 0);
    for (size_t i = 0; i < count_; ++i) t[cap + i] = tree_[capacity_ + i];
    for (size_t at = cap - 1; at >= 1; --at) t[at] = t[2 * at] > t[2 * at + 1] ? t[2 * at] : t[2 * at + 1];
    tree_ = std::move(t);
    capacity_ = cap;
  }

  std::vector<uint32_t> tree_;  // 1-based heap layout; leaves from capacity_
  size_t capacity_ = 0;
  size_t count_ = 0;
};

}  // namespace pst
