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

// The first run of at least need free (zero) bits at or after bit from in
// an allocation map of `bits` bits (high bit of each byte first, a multiple
// of 64), or -1; longest receives the longest run seen, which is every run
// from `from` on when none fits.
//
// Hand-optimised: the allocator scans a section on most allocations, and
// sections of a long-written file are full of small holes, so the scan goes
// a run or a gap at a time, 64 bits at once, rather than bit by bit.
// FindFreeRunPlain is the plain version the tests compare it against.
inline int64_t FindFreeRun(const uint8_t* map, uint32_t bits, uint32_t need, uint32_t from, int32_t& longest) {
  longest = 0;
  uint32_t run = 0, start = 0;
  uint32_t i = from;
  while (i < bits) {
    const uint32_t word = i / 64, at = i % 64;
    uint64_t used = 0;  // bit i at the top, 1 = in use
    for (uint32_t k = 0; k < 8; ++k) used = (used << 8) | map[word * 8 + k];
    // Free bits from i on; the bits shifted in at the bottom read as used.
    const uint64_t free_from_i = ~used << at;
    const uint32_t free_run = free_from_i == ~uint64_t(0) ? 64 : uint32_t(__builtin_clzll(~free_from_i));
    if (free_run > 0) {
      if (run == 0) start = i;
      run += free_run;
      if (int32_t(run) > longest) longest = int32_t(run);
      if (run >= need) return start;
      i += free_run;
      if (i % 64 == 0) continue;  // the run may go on in the next word
    }
    // Bit i is in use: step over the used bits that follow in this word.
    run = 0;
    const uint64_t not_used = ~(used << (i % 64));
    i += not_used == 0 ? 64 : uint32_t(__builtin_clzll(not_used));
  }
  return -1;
}

inline int64_t FindFreeRunPlain(const uint8_t* map, uint32_t bits, uint32_t need, uint32_t from, int32_t& longest) {
  longest = 0;
  uint32_t run = 0, start = 0;
  for (uint32_t i = from; i < bits; ++i) {
    if ((map[i >> 3] >> (7 - (i & 7))) & 1) {
      run = 0;
      continue;
    }
    if (run == 0) start = i;
    ++run;
    if (int32_t(run) > longest) longest = int32_t(run);
    if (run >= need) return start;
  }
  return -1;
}

}  // namespace pst
