#include "pst_checksums.h"

#include <cstring>
#include <unordered_set>

#include "platform/outlook/pst/pst_format.h"

namespace tw_fuzz {
namespace {

using pst::PstCrc;
using pst::Rd16;
using pst::Rd64;
using pst::Wr32;

// Unicode layout: header CRCs over bytes 8..478 and 8..523; B-tree roots as
// (id, offset) at 216 (nodes) and 232 (blocks). A page keeps 488 bytes of
// entries, then count, maximum, entry size and level, and its trailer from
// 496 (type, type, signature, CRC of bytes 0..495, id). A block trailer
// sits in the last 16 bytes of its 64-byte-aligned extent: size, signature,
// CRC of the stored data, id.
constexpr size_t kPartialCrcOffset = 4;
constexpr size_t kFullCrcOffset = 524;
constexpr size_t kNodeTreeRoot = 216;
constexpr size_t kBlockTreeRoot = 232;
constexpr size_t kEntryBytes = 488;
constexpr size_t kPageCrcOffset = 500;
constexpr size_t kEntrySize = 24;  // branch and block-leaf entries alike
constexpr int kMaxDepth = 16;

struct Walker {
  std::vector<uint8_t>& file;
  std::unordered_set<uint64_t> visited;

  bool Inside(uint64_t offset, uint64_t count) const {
    return offset <= file.size() && count <= file.size() - offset;
  }

  void FixBlock(uint64_t ib, uint16_t cb) {
    const uint64_t extent = pst::BlockDiskSize(cb);
    if (!Inside(ib, extent)) return;
    uint8_t* trailer = file.data() + ib + extent - 16;
    Wr32(trailer + 4, PstCrc(file.data() + ib, cb));
  }

  void FixPage(uint64_t ib, bool block_tree, int depth) {
    if (depth > kMaxDepth || !Inside(ib, pst::kPageSize) || !visited.insert(ib).second) return;
    uint8_t* page = file.data() + ib;
    const size_t count = page[kEntryBytes];
    const size_t level = page[kEntryBytes + 3];
    const size_t fit = kEntryBytes / kEntrySize;
    for (size_t i = 0; i < count && i < fit; ++i) {
      const uint8_t* entry = page + i * kEntrySize;
      if (level > 0) {
        FixPage(Rd64(entry + 16), block_tree, depth + 1);
      } else if (block_tree) {
        FixBlock(Rd64(entry + 8), Rd16(entry + 16));
      }
    }
    // After the children: in a damaged tree a block may lie over this page.
    Wr32(page + kPageCrcOffset, PstCrc(page, 496));
  }
};

}  // namespace

void FixPstChecksums(std::vector<uint8_t>& file) {
  if (file.size() < pst::kHeaderSize || std::memcmp(file.data(), "!BDN", 4) != 0) return;
  Walker walker{file, {}};
  const uint64_t node_root = Rd64(file.data() + kNodeTreeRoot + 8);
  const uint64_t block_root = Rd64(file.data() + kBlockTreeRoot + 8);
  walker.FixPage(node_root, false, 0);
  walker.FixPage(block_root, true, 0);
  // The header last: a damaged tree may point a page or block over it.
  uint8_t* h = file.data();
  Wr32(h + kPartialCrcOffset, PstCrc(h + 8, 471));
  Wr32(h + kFullCrcOffset, PstCrc(h + 8, 516));
}

}  // namespace tw_fuzz
