// Node database of a Unicode PST: see pst_ndb.h for the contract.
//
// Header (564 bytes at offset 0), the fields this code reads or writes:
//   0   magic "!BDN"            4   CRC of bytes 8..478
//   8   client magic "SM"       10  format version (23 = Unicode)
//   12  client version (19)     14  platform create/access (1, 1)
//   32  next page id            40  unique counter
//   44  32 next node indexes, one per node type (4 bytes each)
//   180 root: 184 file end, 192 last AMap offset, 200 AMap free bytes,
//       208 PMap free bytes, 216 node B-tree (id, offset), 232 block B-tree,
//       248 AMap-valid flag (2 valid; 0 not valid: rebuilt from the trees)
//   256 128 bytes of initial free map, 384 128 bytes of initial free page map
//   512 sentinel 0x80           513 encoding (0 none, 1 permute)
//   516 next block id           524 CRC of bytes 8..523
//
// Page (512 bytes): 496 bytes of content, then type, type again, signature
// (2), CRC of the 496 bytes (4), page id (8). B-tree pages hold 488 bytes of
// entries, then entry count, maximum, entry size and level.
// Block: data, padding to 64 bytes with the 16-byte trailer at the end:
// data size (2), signature (2), CRC of the stored data (4), block id (8).
//
// The file after the first 0x4400 bytes is cut in sections of 253,952 bytes;
// each starts with its allocation map page (one bit per 64 bytes, high bit
// first), every 8th also has a page map at +0x200, from section 128 on every
// 496th a free map at +0x400, from section 8192 on every 31,744th a free page
// map at +0x600. The deprecated maps are kept all ones, as Outlook keeps them.
#include "platform/outlook/pst/pst_ndb.h"

#include "platform/outlook/pst/pst_free_space_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "platform/base/held_folder.h"

namespace pst {

namespace {

// The system's reason, said plainly for a link (which open refuses as
// "too many levels of symbolic links").
std::string OpenFailureText(int error) {
  if (error == ELOOP || error == ENOTDIR) return "a link or a file stands where the PST or its folder should be";
  return std::strerror(error);
}

constexpr uint32_t kBtLeafMaxNbt = 15;
constexpr uint32_t kBtLeafMaxBbt = 20;
constexpr uint32_t kBtInternalMax = 20;
constexpr int kMaxTreeDepth = 16;

}  // namespace

uint64_t SectionBase(uint64_t s) { return kFirstAMapOffset + s * kAMapCoverage; }

SectionMapPages MapPagesOfSection(uint64_t s) {
  SectionMapPages m;
  const uint64_t base = SectionBase(s);
  m.amap = base;
  if (s % 8 == 0) m.pmap = base + 0x200;
  if (s >= 128 && (s - 128) % 496 == 0) m.fmap = base + 0x400;
  if (s >= 8192 && (s - 8192) % 31744 == 0) m.fpmap = base + 0x600;
  return m;
}

// B-tree mirroring the on-disk pages, paged: a page is read when a walk
// first needs it, changed pages stay in memory until the commit rewrites
// them to new places, and clean pages not used lately are dropped after a
// commit, so the tree costs bounded memory at any size.
template <class E>
struct BtPage {
  uint8_t level = 0;
  std::vector<E> leaf;
  std::vector<uint64_t> keys;
  std::vector<Bref> refs;  // children's places as last stored
  mutable std::vector<std::unique_ptr<BtPage>> kids;  // null: not loaded
  Bref where{};
  bool dirty = true;
  mutable uint64_t used = 0;  // when a walk last passed, for dropping
};

inline uint64_t KeyOf(const NodeEntry& e) { return e.nid; }
inline uint64_t KeyOf(const BlockEntry& e) { return e.bid; }

template <class E>
class BTree {
 public:
  using Page = BtPage<E>;
  // Reads the page at a place; level is the level its parent expects.
  using Loader = std::function<std::unique_ptr<Page>(const Bref&, int level)>;

  BTree(uint32_t leaf_max, size_t max_loaded) : leaf_max_(leaf_max), max_loaded_(max_loaded), root_(std::make_unique<Page>()) {}
  void SetLoader(Loader l) { load_ = std::move(l); }

  Page* root() { return root_.get(); }
  const Page* root() const { return root_.get(); }
  void SetRoot(std::unique_ptr<Page> r) { root_ = std::move(r); }
  // Forgets every change and every page in memory: the tree is the one
  // stored under root, read again as walks need it.
  void ResetTo(std::unique_ptr<Page> root) {
    root_ = std::move(root);
    retired_.clear();
    loaded_ = 1;
  }

  const E* Find(uint64_t key) const {
    const Page* p = root_.get();
    p->used = ++clock_;
    while (p->level > 0) {
      if (p->keys.empty()) return nullptr;
      p = Kid(p, ChildIndex(p, key));
    }
    auto it = std::lower_bound(p->leaf.begin(), p->leaf.end(), key,
                               [](const E& e, uint64_t k) { return KeyOf(e) < k; });
    if (it != p->leaf.end() && KeyOf(*it) == key) return &*it;
    return nullptr;
  }

  void Upsert(const E& e) {
    std::unique_ptr<Page> sibling;
    uint64_t sibling_key = 0;
    ++clock_;
    UpsertIn(root_.get(), e, sibling, sibling_key);
    if (sibling) {
      auto nr = std::make_unique<Page>();
      nr->level = uint8_t(root_->level + 1);
      nr->used = clock_;
      nr->keys.push_back(FirstKey(root_.get()));
      nr->keys.push_back(sibling_key);
      nr->refs.push_back(root_->where);
      nr->refs.push_back(Bref{});
      nr->kids.push_back(std::move(root_));
      nr->kids.push_back(std::move(sibling));
      root_ = std::move(nr);
      ++loaded_;
    }
  }

  bool Remove(uint64_t key) {
    ++clock_;
    bool found = RemoveIn(root_.get(), key);
    while (root_->level > 0 && root_->kids.size() == 1) {
      Kid(root_.get(), 0);
      auto kid = std::move(root_->kids[0]);
      retired_.push_back(root_->where);
      root_ = std::move(kid);
    }
    if (root_->level > 0 && root_->kids.empty()) {
      retired_.push_back(root_->where);
      root_ = std::make_unique<Page>();
    }
    return found;
  }

  // Every entry in key order; pages not in memory are read for the walk
  // and dropped after it.
  template <class Fn>
  void ForEach(Fn fn) const { ForEachIn(root_.get(), fn); }
  // Every page's place (for rebuilding the allocation), same way.
  template <class Fn>
  void ForEachPage(Fn fn) const { ForEachPageIn(root_.get(), fn); }

  // After a commit (every page clean): drops the pages used least lately
  // when more than the limit are in memory.
  void Trim() {
    if (loaded_ <= max_loaded_) return;
    std::vector<uint64_t> stamps;
    CollectStamps(root_.get(), stamps);
    if (stamps.size() > max_loaded_) {
      // Keep about half the limit: the most recently used pages. A page is
      // used no later than its parent, so dropping by age drops subtrees.
      const size_t drop = stamps.size() - max_loaded_ / 2;
      std::nth_element(stamps.begin(), stamps.begin() + long(drop), stamps.end());
      DropOlder(root_.get(), stamps[drop]);
    }
    stamps.clear();
    CollectStamps(root_.get(), stamps);
    loaded_ = stamps.size();
  }

  // Page places no longer used by the tree (freed at commit).
  std::vector<Bref> retired_;

 private:
  Page* Kid(const Page* p, size_t i) const {
    if (!p->kids[i]) {
      p->kids[i] = load_(p->refs[i], p->level - 1);
      ++loaded_;
    }
    p->kids[i]->used = clock_;
    return p->kids[i].get();
  }
  static size_t ChildIndex(const Page* p, uint64_t key) {
    auto it = std::upper_bound(p->keys.begin(), p->keys.end(), key);
    return it == p->keys.begin() ? 0 : size_t(it - p->keys.begin() - 1);
  }
  static uint64_t FirstKey(const Page* p) {
    if (p->level == 0) return p->leaf.empty() ? 0 : KeyOf(p->leaf.front());
    return p->keys.empty() ? 0 : p->keys.front();
  }

  void UpsertIn(Page* p, const E& e, std::unique_ptr<Page>& sibling, uint64_t& sibling_key) {
    p->dirty = true;
    p->used = clock_;
    const uint64_t key = KeyOf(e);
    if (p->level == 0) {
      auto it = std::lower_bound(p->leaf.begin(), p->leaf.end(), key,
                                 [](const E& x, uint64_t k) { return KeyOf(x) < k; });
      if (it != p->leaf.end() && KeyOf(*it) == key) {
        *it = e;
        return;
      }
      const bool at_end = it == p->leaf.end();
      p->leaf.insert(it, e);
      if (p->leaf.size() > leaf_max_) {
        auto s = std::make_unique<Page>();
        s->used = clock_;
        size_t cut = at_end ? p->leaf.size() - 1 : p->leaf.size() / 2;
        s->leaf.assign(p->leaf.begin() + long(cut), p->leaf.end());
        p->leaf.resize(cut);
        sibling_key = KeyOf(s->leaf.front());
        sibling = std::move(s);
        ++loaded_;
      }
      return;
    }
    size_t i = ChildIndex(p, key);
    if (key < p->keys[i]) p->keys[i] = key;
    std::unique_ptr<Page> kid_sibling;
    uint64_t kid_key = 0;
    UpsertIn(Kid(p, i), e, kid_sibling, kid_key);
    if (!kid_sibling) return;
    const bool at_end = i + 1 == p->kids.size();
    p->keys.insert(p->keys.begin() + long(i) + 1, kid_key);
    p->refs.insert(p->refs.begin() + long(i) + 1, Bref{});
    p->kids.insert(p->kids.begin() + long(i) + 1, std::move(kid_sibling));
    if (p->kids.size() > kBtInternalMax) {
      auto s = std::make_unique<Page>();
      s->level = p->level;
      s->used = clock_;
      size_t cut = at_end ? p->kids.size() - 1 : p->kids.size() / 2;
      for (size_t k = cut; k < p->kids.size(); ++k) {
        s->keys.push_back(p->keys[k]);
        s->refs.push_back(p->refs[k]);
        s->kids.push_back(std::move(p->kids[k]));
      }
      p->keys.resize(cut);
      p->refs.resize(cut);
      p->kids.resize(cut);
      sibling_key = s->keys.front();
      sibling = std::move(s);
      ++loaded_;
    }
  }

  bool RemoveIn(Page* p, uint64_t key) {
    p->used = clock_;
    if (p->level == 0) {
      auto it = std::lower_bound(p->leaf.begin(), p->leaf.end(), key,
                                 [](const E& x, uint64_t k) { return KeyOf(x) < k; });
      if (it == p->leaf.end() || KeyOf(*it) != key) return false;
      p->leaf.erase(it);
      p->dirty = true;
      return true;
    }
    if (p->keys.empty()) return false;
    size_t i = ChildIndex(p, key);
    Page* kid = Kid(p, i);
    if (!RemoveIn(kid, key)) return false;
    p->dirty = true;
    const bool empty = kid->level == 0 ? kid->leaf.empty() : kid->kids.empty();
    if (empty) {
      retired_.push_back(kid->where);  // an empty page has no children
      p->kids.erase(p->kids.begin() + long(i));
      p->refs.erase(p->refs.begin() + long(i));
      p->keys.erase(p->keys.begin() + long(i));
    } else {
      p->keys[i] = FirstKey(kid);
    }
    return true;
  }

  template <class Fn>
  void ForEachIn(const Page* p, Fn& fn) const {
    if (p->level == 0) {
      for (const auto& e : p->leaf) fn(e);
      return;
    }
    for (size_t i = 0; i < p->kids.size(); ++i) {
      if (p->kids[i]) {
        ForEachIn(p->kids[i].get(), fn);
      } else {
        auto tmp = load_(p->refs[i], p->level - 1);
        ForEachIn(tmp.get(), fn);
      }
    }
  }
  template <class Fn>
  void ForEachPageIn(const Page* p, Fn& fn) const {
    fn(*p);
    if (p->level == 0) return;
    for (size_t i = 0; i < p->kids.size(); ++i) {
      if (p->kids[i]) {
        ForEachPageIn(p->kids[i].get(), fn);
      } else {
        auto tmp = load_(p->refs[i], p->level - 1);
        ForEachPageIn(tmp.get(), fn);
      }
    }
  }

  static void CollectStamps(const Page* p, std::vector<uint64_t>& out) {
    out.push_back(p->used);
    for (const auto& k : p->kids)
      if (k) CollectStamps(k.get(), out);
  }
  static void DropOlder(Page* p, uint64_t stamp) {
    for (auto& k : p->kids) {
      if (!k) continue;
      if (k->used < stamp && !k->dirty) k.reset();
      else DropOlder(k.get(), stamp);
    }
  }

  uint32_t leaf_max_;
  size_t max_loaded_;
  std::unique_ptr<Page> root_;
  Loader load_;
  mutable uint64_t clock_ = 0;
  mutable size_t loaded_ = 1;
};

// ---------------------------------------------------------------------------
struct Ndb::Impl {
  int fd = -1;
  uint8_t header[kHeaderSize] = {};
  // Pages kept in memory at most (about 0.7 KB each) before old ones drop.
  BTree<NodeEntry> nbt{kBtLeafMaxNbt, 8192};
  BTree<BlockEntry> bbt{kBtLeafMaxBbt, 16384};

  Impl() {
    nbt.SetLoader([this](const Bref& r, int level) { return LoadPage<NodeEntry>(r, kPtypeNBT, level); });
    bbt.SetLoader([this](const Bref& r, int level) { return LoadPage<BlockEntry>(r, kPtypeBBT, level); });
  }

  // Allocation state: one bitmap per section.
  // A section whose every bit is set (full: most of a large file) keeps no
  // bitmap, so the maps cost memory by the free space, not the file size.
  using Bitmap = std::array<uint8_t, 496>;
  std::vector<std::unique_ptr<Bitmap>> amap;
  Bitmap& Map(uint64_t s) {
    if (!amap[s]) {
      amap[s] = std::make_unique<Bitmap>();
      amap[s]->fill(0xFF);
    }
    return *amap[s];
  }
  std::vector<uint32_t> free_slots;
  std::vector<int32_t> max_run;  // bound of the longest free run in bits, -1 unknown
  std::vector<uint8_t> no_page;  // 1: known to hold no free aligned page
  std::vector<uint8_t> amap_dirty;
  std::vector<uint64_t> dirty_sections;
  std::vector<uint16_t> scan_from;  // every bit below is in use
  // Per section: no free run of long_need bits or more starts below
  // long_from. Scans for long runs start there instead of at the first free
  // bit, past the small holes a long-written section is full of.
  std::vector<uint16_t> long_need, long_from;
  FreeSpaceIndex run_index;          // bound of the longest free run
  FreeSpaceIndex page_index;         // bound for page-aligned runs
  uint64_t total_free = 0;           // free bits of every section
  // Sections by free space, most first (the density list's order).
  struct MoreFree {
    bool operator()(const std::pair<uint32_t, uint32_t>& a, const std::pair<uint32_t, uint32_t>& b) const {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    }
  };
  // Brought up to date when the maps are written, from the sections changed
  // since (listed_free: what by_free holds for each section).
  std::set<std::pair<uint32_t, uint32_t>, MoreFree> by_free;
  std::vector<uint32_t> listed_free;
  std::vector<std::pair<uint64_t, uint64_t>> pending_free;
  // The last Commit() ran to its end, and space it freed is free in memory
  // but still marked used in the maps on disk (see SettleMaps).
  bool committed = false;
  bool freed_since_maps = false;

  // What Rollback() goes back to: the engine as the last Commit() (or the
  // open) left it. A section the change touches is saved before its first
  // change; the sections it adds are dropped whole.
  struct SavedSection {
    uint64_t section = 0;
    std::unique_ptr<Bitmap> map;  // null: the section was full
    uint32_t free_slots = 0;
    int32_t max_run = -1;
    uint8_t no_page = 0;
    uint16_t scan_from = 0, long_need = 0, long_from = 0;
  };
  uint8_t base_header[kHeaderSize] = {};
  uint64_t base_sections = 0;
  std::vector<uint64_t> base_dirty;  // maps due to be written at the base
  bool base_committed = false;
  bool base_freed_since_maps = false;
  std::vector<SavedSection> saved_sections;
  std::vector<uint8_t> saved_in_change;  // per section: 1 once saved
  // The commit under way has begun changing pages the last header relies
  // on (the maps, the density list, the header itself).
  bool changing_in_place = false;
  // Why no further change can be made (the file could not be read back
  // after a failed one); empty while the engine can write.
  std::string unusable;
  // Gathered writes (see WriteAt): file offset -> (place in pending_data,
  // length). The bytes sit in one buffer that keeps its capacity from one
  // transaction to the next, so writing does not make the C library give
  // memory back and take it again on every item.
  std::map<uint64_t, std::pair<size_t, size_t>> pending;
  Bytes pending_data;
  size_t pending_bytes = 0;
  Bytes block_scratch;  // a block being sealed, see WriteBlock

  Crypt crypt = Crypt::None;
  bool writable = false;
  std::string path;

  // -- raw I/O --
  void ReadAt(uint64_t ib, uint8_t* out, size_t n) const {
    const_cast<Impl*>(this)->Flush();  // a read sees every write before it
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pread(fd, out + done, n - done, off_t(ib + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) throw PstError("read past the end of the file at offset " + std::to_string(ib));
      done += size_t(r);
    }
  }
  // Writes of a transaction are gathered by offset (consecutive ones into
  // one extent) and go out in file order, runs of touching extents in one
  // system call each; Flush() sends them, and runs before every read and
  // before the header is written. Nothing the last header names is ever
  // written here, so holding them changes nothing a crash could see.
  void WriteAt(uint64_t ib, const uint8_t* data, size_t n) {
    if (n == 0) return;
    auto next = pending.upper_bound(ib);
    const bool clear_after = next == pending.end() || next->first >= ib + n;
    if (next != pending.begin()) {
      auto prev = std::prev(next);
      const uint64_t end = prev->first + prev->second.second;
      // Extends the extent before it when that one's bytes end the buffer.
      if (end == ib && clear_after && prev->second.first + prev->second.second == pending_data.size()) {
        pending_data.insert(pending_data.end(), data, data + n);
        prev->second.second += n;
        pending_bytes += n;
        if (pending_bytes >= kMaxPending) Flush();
        return;
      }
      if (end > ib) Flush();  // rewrites earlier bytes: send those first
    }
    if (!clear_after) Flush();
    pending.emplace(ib, std::make_pair(pending_data.size(), n));
    pending_data.insert(pending_data.end(), data, data + n);
    pending_bytes += n;
    if (pending_bytes >= kMaxPending) Flush();
  }
  static constexpr size_t kMaxPending = 8u << 20;
  void Flush() {
    if (pending.empty()) return;
    std::vector<iovec> iov;
    auto it = pending.begin();
    while (it != pending.end()) {
      // A run of extents that touch: one pwritev.
      const uint64_t start = it->first;
      uint64_t end = start;
      iov.clear();
      while (it != pending.end() && it->first == end && iov.size() < 512) {
        iov.push_back(iovec{pending_data.data() + it->second.first, it->second.second});
        end += it->second.second;
        ++it;
      }
      uint64_t at = start;
      size_t k = 0;
      while (at < end) {
        const ssize_t r = ::pwritev(fd, iov.data() + k, int(iov.size() - k), off_t(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
          const int err = errno;
          pending.clear();
          pending_data.clear();
          pending_bytes = 0;
          throw PstError("write failed at offset " + std::to_string(at) + ": " + std::strerror(err));
        }
        at += uint64_t(r);
        // Step over what went out, part of an extent included.
        size_t left = size_t(r);
        while (k < iov.size() && left >= iov[k].iov_len) left -= iov[k++].iov_len;
        if (left) {
          iov[k].iov_base = static_cast<uint8_t*>(iov[k].iov_base) + left;
          iov[k].iov_len -= left;
        }
      }
    }
    pending.clear();
    pending_data.clear();  // keeps its capacity
    pending_bytes = 0;
  }

  // -- header fields --
  uint64_t H64(size_t o) const { return Rd64(header + o); }
  uint32_t H32(size_t o) const { return Rd32(header + o); }
  void SetH64(size_t o, uint64_t v) { Wr64(header + o, v); }
  void SetH32(size_t o, uint32_t v) { Wr32(header + o, v); }

  Bid NextBlockId(bool internal) {
    Bid b = H64(516);
    if (b < 4) b = 4;
    b = (b + 3) & ~Bid(3);
    SetH64(516, b + 4);
    return internal ? (b | 2) : b;
  }
  Bid NextPageId() {
    Bid b = H64(32);
    if (b == 0) b = 1;
    SetH64(32, b + 1);
    return b;
  }

  // -- pages --
  void ReadPage(uint64_t ib, uint8_t* page, uint8_t want_type, Bid want_bid) const {
    ReadAt(ib, page, kPageSize);
    if (page[496] != want_type || page[497] != want_type)
      throw PstError("page at offset " + std::to_string(ib) + " has the wrong type");
    if (want_bid != 0 && Rd64(page + 504) != want_bid)
      throw PstError("page at offset " + std::to_string(ib) + " has the wrong id");
    if (Rd32(page + 500) != PstCrc(page, 496))
      throw PstError("page at offset " + std::to_string(ib) + " fails its checksum");
  }
  void SealPage(uint8_t* page, uint8_t type, uint64_t ib, Bid bid) {
    page[496] = type;
    page[497] = type;
    const bool signed_page = type == kPtypeBBT || type == kPtypeNBT || type == kPtypeDL;
    Wr16(page + 498, signed_page ? ComputeSig(ib, bid) : 0);
    Wr32(page + 500, PstCrc(page, 496));
    Wr64(page + 504, bid);
  }

  // -- B-tree load/store --
  // Reads one page of a tree; want_level is the level its parent expects
  // (-1 for a root). Levels falling by one from parent to child keep every
  // walk finite whatever the file says.
  template <class E>
  std::unique_ptr<BtPage<E>> LoadPage(const Bref& ref, uint8_t type, int want_level) {
    uint8_t page[kPageSize];
    ReadPage(ref.ib, page, type, ref.bid);
    auto p = std::make_unique<BtPage<E>>();
    p->where = ref;
    p->dirty = false;
    const uint8_t cent = page[488], cbent = page[490], level = page[491];
    p->level = level;
    if (want_level >= 0 && level != want_level) throw PstError("B-tree page level disagrees with its parent");
    if (level > kMaxTreeDepth) throw PstError("B-tree deeper than any valid file");
    if (uint32_t(cent) * cbent > 488) throw PstError("B-tree page entries overflow the page");
    View v(page, 488);
    uint64_t last = 0;
    for (uint32_t i = 0; i < cent; ++i) {
      const size_t o = size_t(i) * cbent;
      if (level > 0) {
        if (cbent < 24) throw PstError("B-tree entry too small");
        uint64_t key = v.U64(o);
        if (i > 0 && key <= last) throw PstError("B-tree keys out of order");
        last = key;
        p->keys.push_back(key);
        p->refs.push_back(Bref{v.U64(o + 8), v.U64(o + 16)});
      } else {
        E e;
        ParseLeaf(v, o, cbent, e);
        if (i > 0 && KeyOf(e) <= last) throw PstError("B-tree keys out of order");
        last = KeyOf(e);
        p->leaf.push_back(e);
      }
    }
    p->kids.resize(p->keys.size());
    return p;
  }
  static void ParseLeaf(const View& v, size_t o, uint8_t cbent, NodeEntry& e) {
    if (cbent < 32) throw PstError("node entry too small");
    e.nid = Nid(v.U64(o));
    e.bid_data = v.U64(o + 8);
    e.bid_sub = v.U64(o + 16);
    e.nid_parent = v.U32(o + 24);
  }
  static void ParseLeaf(const View& v, size_t o, uint8_t cbent, BlockEntry& e) {
    if (cbent < 24) throw PstError("block entry too small");
    e.bid = v.U64(o);
    e.ib = v.U64(o + 8);
    e.cb = v.U16(o + 16);
    e.ref_count = v.U16(o + 18);
  }
  static void PutLeaf(uint8_t* p, const NodeEntry& e) {
    Wr64(p, e.nid);
    Wr64(p + 8, e.bid_data);
    Wr64(p + 16, e.bid_sub);
    Wr32(p + 24, e.nid_parent);
    Wr32(p + 28, 0);
  }
  static void PutLeaf(uint8_t* p, const BlockEntry& e) {
    Wr64(p, e.bid);
    Wr64(p + 8, e.ib);
    Wr16(p + 16, e.cb);
    Wr16(p + 18, e.ref_count);
    Wr32(p + 20, 0);
  }
  static constexpr uint8_t LeafSize(const NodeEntry*) { return 32; }
  static constexpr uint8_t LeafSize(const BlockEntry*) { return 24; }

  template <class E>
  void StorePage(BtPage<E>* p, uint8_t type) {
    if (!p->dirty) return;
    for (size_t i = 0; i < p->kids.size(); ++i) {
      if (!p->kids[i]) continue;  // not loaded: unchanged
      StorePage(p->kids[i].get(), type);
      p->refs[i] = p->kids[i]->where;
    }
    if (p->where.ib != 0) pending_free.emplace_back(p->where.ib, kPageSize);
    uint8_t page[kPageSize] = {};
    uint8_t cbent, cmax, cent;
    if (p->level == 0) {
      cbent = LeafSize(static_cast<E*>(nullptr));
      cmax = uint8_t(488 / cbent);
      cent = uint8_t(p->leaf.size());
      for (size_t i = 0; i < p->leaf.size(); ++i) PutLeaf(page + i * cbent, p->leaf[i]);
    } else {
      cbent = 24;
      cmax = uint8_t(488 / 24);
      cent = uint8_t(p->kids.size());
      for (size_t i = 0; i < p->kids.size(); ++i) {
        Wr64(page + i * 24, p->keys[i]);
        Wr64(page + i * 24 + 8, p->refs[i].bid);
        Wr64(page + i * 24 + 16, p->refs[i].ib);
      }
    }
    page[488] = cent;
    page[489] = cmax;
    page[490] = cbent;
    page[491] = p->level;
    const uint64_t ib = AllocPage();
    const Bid bid = NextPageId();
    SealPage(page, type, ib, bid);
    WriteAt(ib, page, kPageSize);
    p->where = Bref{bid, ib};
    p->dirty = false;
  }

  // -- allocation --
  uint64_t Sections() const { return amap.size(); }
  bool UsedBit(uint64_t s, uint32_t bit) const { return !amap[s] || Bit(*amap[s], bit); }
  static bool Bit(const std::array<uint8_t, 496>& m, uint32_t i) { return (m[i >> 3] >> (7 - (i & 7))) & 1; }
  // Brings the indexes over section s up to date with its bitmap counts.
  void Refresh(uint64_t s, uint32_t old_free) {
    total_free = total_free - old_free + free_slots[s];
    // The known run is a bound that allocations may have left high; no run
    // is longer than the free bits (a full section is never named, so its
    // bitmap is not made again to be scanned).
    run_index.Set(s, max_run[s] >= 0 ? std::min(uint32_t(max_run[s]), free_slots[s]) : free_slots[s]);
    page_index.Set(s, no_page[s] ? 0 : free_slots[s]);
  }
  void MarkDirty(uint64_t s) {
    if (!amap_dirty[s]) dirty_sections.push_back(s);
    amap_dirty[s] = 1;
  }
  void SetBits(uint64_t s, uint32_t first, uint32_t count, bool used) {
    SaveSection(s);
    auto& m = Map(s);
    const uint32_t old_free = free_slots[s];
    // A byte at a time: the bits of the range in that byte, counted by what
    // actually changes (a bit already so is not counted twice).
    for (uint32_t i = first; i < first + count;) {
      const uint32_t in_byte = std::min<uint32_t>(8 - (i & 7), first + count - i);
      const uint8_t mask = uint8_t((0xFF00u >> in_byte) & 0xFF) >> (i & 7);
      uint8_t& byte = m[i >> 3];
      const uint8_t changing = used ? uint8_t(mask & ~byte) : uint8_t(mask & byte);
      const uint32_t n = uint32_t(__builtin_popcount(changing));
      if (used) {
        byte |= changing;
        free_slots[s] -= n;
      } else {
        byte &= uint8_t(~changing);
        free_slots[s] += n;
      }
      i += in_byte;
    }
    MarkDirty(s);
    if (used) {
      // The longest run can only have shrunk: the known length stays a bound
      // (the index may name this section for a run it no longer has; the
      // scan then measures it), and the section is not rescanned on every
      // allocation made in it.
      if (first <= scan_from[s] && first + count > scan_from[s]) scan_from[s] = uint16_t(first + count);
    } else {
      if (first < scan_from[s]) scan_from[s] = uint16_t(first);
      if (first < long_from[s]) {
        // A long run may now start here, or at the free bits just before.
        uint32_t lo = first;
        while (lo > 0 && !Bit(m, lo - 1)) --lo;
        long_from[s] = uint16_t(lo);
      }
      if (max_run[s] >= 0) {
        // Freeing can only create a run that holds the freed range: widen
        // the known longest run to it, so the section is not rescanned.
        uint32_t lo = first, hi = first + count;
        while (lo > 0 && !Bit(m, lo - 1)) --lo;
        while (hi < kAMapBits && !Bit(m, hi)) ++hi;
        max_run[s] = std::max<int32_t>(max_run[s], int32_t(hi - lo));
      }
      for (uint32_t byte = first >> 3; byte <= (first + count - 1) >> 3; ++byte)
        if (m[byte] == 0) no_page[s] = 0;
    }
    Refresh(s, old_free);
    if (free_slots[s] == 0) amap[s].reset();
  }
  void MarkRange(uint64_t ib, uint64_t size, bool used) {
    if (ib < kFirstAMapOffset || size == 0) return;
    const uint64_t s = (ib - kFirstAMapOffset) / kAMapCoverage;
    if (s >= Sections()) return;
    const uint64_t rel = ib - SectionBase(s);
    const uint64_t first = rel / kBlockUnit;
    uint64_t count = AlignUp(size, kBlockUnit) / kBlockUnit;
    if (first >= kAMapBits) return;
    count = std::min<uint64_t>(count, kAMapBits - first);
    SetBits(s, uint32_t(first), uint32_t(count), used);
  }
  void AddSection() {
    const uint64_t s = Sections();
    std::array<uint8_t, 496> m{};
    amap.push_back(std::make_unique<Bitmap>(m));
    free_slots.push_back(kAMapBits);
    max_run.push_back(-1);
    no_page.push_back(0);
    amap_dirty.push_back(0);
    scan_from.push_back(0);
    long_need.push_back(0);
    long_from.push_back(0);
    listed_free.push_back(0);
    saved_in_change.push_back(0);
    MarkDirty(s);
    Refresh(s, 0);
    const SectionMapPages mp = MapPagesOfSection(s);
    const uint64_t end = SectionBase(s) + kAMapCoverage;
    if (::ftruncate(fd, off_t(end)) != 0) throw PstError(std::string("cannot grow the file: ") + std::strerror(errno));
    MarkRange(mp.amap, kPageSize, true);
    // The new map page goes out with the blocks, ahead of the maps the last
    // header relies on: on a full disk, taking its space is refused before
    // any of those has changed. The commit writes it again, complete.
    WriteMapPage(s);
    const std::pair<uint64_t, uint8_t> fixed[] = {{mp.pmap, kPtypePMap}, {mp.fmap, kPtypeFMap}, {mp.fpmap, kPtypeFPMap}};
    for (const auto& [ib, type] : fixed) {
      if (ib == 0) continue;
      MarkRange(ib, kPageSize, true);
      uint8_t page[kPageSize];
      std::memset(page, 0xFF, 496);
      SealPage(page, type, ib, ib);
      WriteAt(ib, page, kPageSize);
    }
  }
  // The first run of at least need free bits from bit `from` on (the bits
  // before it are in use, or start no run that long), and the longest run
  // seen. Page-aligned runs are made of whole free bytes.
  static int64_t FindRun(const std::array<uint8_t, 496>& m, uint32_t need, bool page_aligned, uint32_t from,
                         int32_t& longest) {
    if (!page_aligned) return FindFreeRun(m.data(), kAMapBits, need, from, longest);
    longest = 0;
    uint32_t run = 0, start = 0;
    for (uint32_t byte = from >> 3; byte < kAMapBits / 8; ++byte) {
      if (m[byte] != 0) {
        run = 0;
        continue;
      }
      if (run == 0) start = byte * 8;
      run += 8;
      if (int32_t(run) > longest) longest = int32_t(run);
      if (run >= need) return start;
    }
    return -1;
  }
  // First fit, lowest section first: the index names the first section
  // that may fit; a section that does not is measured and skipped.
  uint64_t Allocate(uint64_t size, bool page_aligned) {
    const uint32_t need = uint32_t(AlignUp(size, page_aligned ? kPageSize : kBlockUnit) / kBlockUnit);
    for (;;) {
      const size_t s = (page_aligned ? page_index : run_index).FindFirst(need);
      if (s == FreeSpaceIndex::kNone || s >= Sections()) {
        AddSection();
        continue;
      }
      int32_t longest = 0;
      const bool past_short = !page_aligned && need >= long_need[s] && long_from[s] > scan_from[s];
      const int64_t at = FindRun(Map(s), need, page_aligned, past_short ? long_from[s] : scan_from[s], longest);
      if (at < 0) {
        SaveSection(s);
        // The runs skipped below long_from are shorter than long_need.
        if (!page_aligned) max_run[s] = past_short ? std::max<int32_t>(longest, long_need[s] - 1) : longest;
        else no_page[s] = 1;
        Refresh(s, free_slots[s]);
        continue;
      }
      if (!page_aligned && need > 1) {
        // No run of need bits starts below at (skipped or scanned), and the
        // bits taken now start none.
        long_need[s] = uint16_t(need);
        long_from[s] = uint16_t(at + need);
      }
      SetBits(s, uint32_t(at), need, true);
      return SectionBase(s) + uint64_t(at) * kBlockUnit;
    }
  }
  uint64_t AllocPage() { return Allocate(kPageSize, true); }

  void WriteMapPage(uint64_t s) {
    uint8_t page[kPageSize] = {};
    if (amap[s]) std::memcpy(page, amap[s]->data(), 496);
    else std::memset(page, 0xFF, 496);
    const uint64_t ib = SectionBase(s);
    SealPage(page, kPtypeAMap, ib, ib);
    WriteAt(ib, page, kPageSize);
  }
  void WriteMaps() {
    std::sort(dirty_sections.begin(), dirty_sections.end());
    for (uint64_t s : dirty_sections) {
      if (listed_free[s] != free_slots[s]) {
        if (listed_free[s]) by_free.erase({listed_free[s], uint32_t(s)});
        if (free_slots[s]) by_free.insert({free_slots[s], uint32_t(s)});
        listed_free[s] = free_slots[s];
      }
      WriteMapPage(s);
      amap_dirty[s] = 0;
    }
    dirty_sections.clear();
    // Density list: the sections with the most free space, most first.
    uint8_t page[kPageSize] = {};
    size_t n = 0;
    for (auto it = by_free.begin(); it != by_free.end() && n < 119; ++it, ++n)
      Wr32(page + 8 + n * 4, (it->second & 0xFFFFF) | (std::min<uint32_t>(it->first, 0xFFF) << 20));
    page[0] = 1;
    page[1] = uint8_t(n);
    const size_t first_free = run_index.FindFirst(1);
    Wr32(page + 4, uint32_t(std::min<uint64_t>(first_free == FreeSpaceIndex::kNone ? Sections() - 1 : first_free, Sections() - 1)));
    SealPage(page, kPtypeDL, kDListOffset, H64(32));
    WriteAt(kDListOffset, page, kPageSize);
  }

  // Before the maps change in place, the header on disk (the last one
  // written, base_header) is written again saying its maps are not valid:
  // a run stopped between two of the map writes, or before the header
  // that goes with them, leaves a file whose header names sound trees and
  // tells every reader to rebuild the maps from them rather than trust
  // maps that are part this commit's. WriteHeader() marks them valid again.
  // Nothing to write when the disk already says so (a file opened with its
  // maps not valid) or holds no header yet (a file being made).
  void MarkMapsNotValidOnDisk() {
    if (base_header[kAMapValidOffset] == kAMapNotValid) return;
    uint8_t stale[kHeaderSize];
    std::memcpy(stale, base_header, kHeaderSize);
    stale[kAMapValidOffset] = kAMapNotValid;
    SealHeader(stale);
    Flush();
    WriteAt(0, stale, kHeaderSize);
    Flush();
  }
  static void SealHeader(uint8_t* h) {
    Wr32(h + 4, PstCrc(h + 8, 471));
    Wr32(h + 524, PstCrc(h + 8, 516));
  }

  void WriteHeader() {
    const uint64_t free_bytes = total_free * kBlockUnit;
    SetH64(184, SectionBase(Sections()));
    SetH64(192, SectionBase(Sections() - 1));
    SetH64(200, free_bytes);
    SetH64(208, 0);
    SetH64(216, nbt.root()->where.bid);
    SetH64(224, nbt.root()->where.ib);
    SetH64(232, bbt.root()->where.bid);
    SetH64(240, bbt.root()->where.ib);
    header[kAMapValidOffset] = kAMapValid;
    SetH32(40, H32(40) + 1);
    SealHeader(header);
    Flush();  // everything the header points to is on disk first
    WriteAt(0, header, kHeaderSize);
    Flush();
  }

  // A commit writes the maps before its header, so the space it frees
  // (what the previous header still named) is still marked used on disk:
  // marking it free there first would let a run cut short before the
  // header leave a file whose maps call its own blocks free. On closing,
  // when nothing has changed since a complete commit, the maps and the
  // header are written once more with that space free, so a finished file
  // holds no allocated space that nothing uses. The trees are untouched.
  // A file opened with its maps not valid is settled the same way.
  void SettleMaps() {
    const bool unchanged = committed && !nbt.root()->dirty && !bbt.root()->dirty && pending_free.empty() &&
                           nbt.retired_.empty() && bbt.retired_.empty();
    if (!unchanged || !freed_since_maps) return;
    MarkMapsNotValidOnDisk();
    WriteMaps();
    WriteHeader();
    freed_since_maps = false;
  }

  // -- changes and their rollback --
  // Called once the engine and the file agree (a commit done, a file
  // opened): what a failed change goes back to.
  void BeginChange() {
    std::memcpy(base_header, header, kHeaderSize);
    base_sections = Sections();
    base_dirty = dirty_sections;
    base_committed = committed;
    base_freed_since_maps = freed_since_maps;
    changing_in_place = false;
    for (const SavedSection& saved : saved_sections) saved_in_change[saved.section] = 0;
    saved_sections.clear();
  }
  void SaveSection(uint64_t s) {
    if (s >= base_sections || saved_in_change[s]) return;
    saved_in_change[s] = 1;
    SavedSection saved;
    saved.section = s;
    if (amap[s]) saved.map = std::make_unique<Bitmap>(*amap[s]);
    saved.free_slots = free_slots[s];
    saved.max_run = max_run[s];
    saved.no_page = no_page[s];
    saved.scan_from = scan_from[s];
    saved.long_need = long_need[s];
    saved.long_from = long_from[s];
    saved_sections.push_back(std::move(saved));
  }
  // Forgets the change under way: its writes not yet sent, its
  // allocations, the sections it added (and the file's growth for them),
  // its B-tree pages and header fields. Its blocks and pages already
  // written lie in space the last header does not name, free again now.
  void Rollback() {
    pending.clear();
    pending_data.clear();
    pending_bytes = 0;
    pending_free.clear();
    for (uint64_t s : dirty_sections) amap_dirty[s] = 0;
    dirty_sections.clear();
    const bool grew = Sections() > base_sections;
    for (uint64_t s = base_sections; s < Sections(); ++s) {
      if (listed_free[s]) by_free.erase({listed_free[s], uint32_t(s)});
      total_free -= free_slots[s];
      run_index.Set(s, 0);
      page_index.Set(s, 0);
    }
    for (auto* v : {&free_slots, &listed_free}) v->resize(base_sections);
    for (auto* v : {&scan_from, &long_need, &long_from}) v->resize(base_sections);
    for (auto* v : {&no_page, &amap_dirty, &saved_in_change}) v->resize(base_sections);
    amap.resize(base_sections);
    max_run.resize(base_sections);
    if (grew) (void)!::ftruncate(fd, off_t(SectionBase(base_sections)));  // space only: EOF stays as the header says
    for (SavedSection& saved : saved_sections) {
      const uint64_t s = saved.section;
      const uint32_t free_now = free_slots[s];
      amap[s] = std::move(saved.map);
      free_slots[s] = saved.free_slots;
      max_run[s] = saved.max_run;
      no_page[s] = saved.no_page;
      scan_from[s] = saved.scan_from;
      long_need[s] = saved.long_need;
      long_from[s] = saved.long_from;
      saved_in_change[s] = 0;
      Refresh(s, free_now);
      // Its map may have been written by the failed commit: written again
      // by the next one.
      MarkDirty(s);
    }
    saved_sections.clear();
    for (uint64_t s : base_dirty) MarkDirty(s);
    std::memcpy(header, base_header, kHeaderSize);
    if (changing_in_place) {
      // Maps on disk may show the failed change: the close writes them
      // again with the header, as after a commit that freed space.
      committed = true;
      freed_since_maps = true;
    } else {
      committed = base_committed;
      freed_since_maps = base_freed_since_maps;
    }
    changing_in_place = false;
    nbt.ResetTo(LoadPage<NodeEntry>(Bref{H64(216), H64(224)}, kPtypeNBT, -1));
    bbt.ResetTo(LoadPage<BlockEntry>(Bref{H64(232), H64(240)}, kPtypeBBT, -1));
  }

  // Rebuilds allocation from what the trees reference.
  void RebuildAllocation(uint64_t file_eof) {
    uint64_t sections = file_eof > kFirstAMapOffset ? (file_eof - kFirstAMapOffset + kAMapCoverage - 1) / kAMapCoverage : 1;
    amap.clear();
    for (uint64_t s = 0; s < sections; ++s) amap.push_back(std::make_unique<Bitmap>(Bitmap{}));
    free_slots.assign(sections, kAMapBits);
    max_run.assign(sections, -1);
    no_page.assign(sections, 0);
    amap_dirty.assign(sections, 0);
    scan_from.assign(sections, 0);
    long_need.assign(sections, 0);
    long_from.assign(sections, 0);
    dirty_sections.clear();
    run_index.Clear();
    page_index.Clear();
    by_free.clear();
    listed_free.assign(sections, 0);
    saved_in_change.assign(sections, 0);
    saved_sections.clear();
    total_free = 0;
    for (uint64_t s = 0; s < sections; ++s) {
      MarkDirty(s);
      Refresh(s, 0);
    }
    for (uint64_t s = 0; s < sections; ++s) {
      const SectionMapPages mp = MapPagesOfSection(s);
      for (uint64_t ib : {mp.amap, mp.pmap, mp.fmap, mp.fpmap})
        if (ib) MarkRange(ib, kPageSize, true);
    }
    MarkTree(nbt);
    MarkTree(bbt);
    Bid highest_bid = 0;
    bbt.ForEach([&](const BlockEntry& e) {
      MarkRange(e.ib, BlockDiskSize(e.cb), true);
      highest_bid = std::max(highest_bid, e.bid);
    });
    // The header's next block id is trusted only as far as it lies above
    // every block in use: a lower one (another program's fault) would hand
    // out an id a second time, and the later block would hide the first.
    if (H64(516) <= highest_bid) SetH64(516, (highest_bid & ~Bid(3)) + 4);
  }
  // Marks a tree's pages used. A page whose place is already in use is
  // named twice (or overlaps another): damage that copy-on-write would turn
  // into a double free.
  template <class E>
  void MarkTree(const BTree<E>& tree) {
    tree.ForEachPage([&](const BtPage<E>& p) {
      if (!p.where.ib) return;
      if (p.where.ib >= kFirstAMapOffset && p.where.ib < SectionBase(Sections())) {
        const uint64_t s = (p.where.ib - kFirstAMapOffset) / kAMapCoverage;
        const uint64_t bit = (p.where.ib - SectionBase(s)) / kBlockUnit;
        if (bit < kAMapBits && UsedBit(s, uint32_t(bit))) throw PstError("B-tree page referenced twice");
      }
      MarkRange(p.where.ib, kPageSize, true);
    });
  }

  // -- blocks --
  Bytes ReadBlockStored(const BlockEntry& e) const {
    const uint64_t disk = BlockDiskSize(e.cb);
    Bytes buf(disk);
    ReadAt(e.ib, buf.data(), disk);
    const uint8_t* t = buf.data() + disk - 16;
    if (Rd16(t) != e.cb) throw PstError("block " + std::to_string(e.bid) + " size disagrees with its trailer");
    if (Rd64(t + 8) != e.bid) throw PstError("block " + std::to_string(e.bid) + " trailer names another block");
    if (Rd16(t + 2) != ComputeSig(e.ib, e.bid)) throw PstError("block " + std::to_string(e.bid) + " has a bad signature");
    if (Rd32(t + 4) != PstCrc(buf.data(), e.cb)) throw PstError("block " + std::to_string(e.bid) + " fails its checksum");
    buf.resize(e.cb);
    return buf;
  }
  Bid WriteBlock(const uint8_t* data, size_t size, bool internal) {
    if (size > kMaxBlockData) throw PstError("block too large");
    const Bid bid = NextBlockId(internal);
    const uint64_t disk = BlockDiskSize(uint32_t(size));
    Bytes& buf = block_scratch;  // reused: no allocation per block
    buf.assign(disk, 0);
    if (size) std::memcpy(buf.data(), data, size);
    if (!internal && crypt == Crypt::Permute) EncodePermute(buf.data(), size);
    const uint64_t ib = Allocate(disk, false);
    uint8_t* t = buf.data() + disk - 16;
    Wr16(t, uint16_t(size));
    Wr16(t + 2, ComputeSig(ib, bid));
    Wr32(t + 4, PstCrc(buf.data(), size));
    Wr64(t + 8, bid);
    WriteAt(ib, buf.data(), disk);
    bbt.Upsert(BlockEntry{bid, ib, uint16_t(size), 2});
    return bid;
  }
  void ReleaseBlock(Bid bid) {
    const BlockEntry* e = bbt.Find(bid & ~Bid(1));
    if (!e) return;
    if (e->ref_count > 2) {
      BlockEntry c = *e;
      --c.ref_count;
      bbt.Upsert(c);
      return;
    }
    pending_free.emplace_back(e->ib, BlockDiskSize(e->cb));
    bbt.Remove(bid & ~Bid(1));
  }
};

// ---------------------------------------------------------------------------
Ndb::Ndb() : impl_(std::make_unique<Impl>()) {}
Ndb::~Ndb() {
  if (impl_ && impl_->fd >= 0) {
    // Writes after the last commit are not part of the file's state; they
    // are sent only so that nothing is silently half-done.
    try {
      if (writable_ && impl_->unusable.empty()) impl_->SettleMaps();
      impl_->Flush();
    } catch (const PstError&) {
    }
    ::close(impl_->fd);
  }
}

std::unique_ptr<Ndb> Ndb::Create(const std::string& path, Crypt crypt) {
  if (crypt == Crypt::Cyclic) throw PstError("cyclic encoding is not supported for writing");
  std::unique_ptr<Ndb> n(new Ndb());
  Impl& m = *n->impl_;
  // Never through a link: below a folder the run holds, no level of the
  // path is followed (see held_folder.h).
  m.fd = OpenWithoutFollowingLinks(path, O_RDWR | O_CREAT | O_EXCL, 0644);
  if (m.fd < 0) throw PstError("cannot create " + path + ": " + OpenFailureText(errno));
  n->path_ = m.path = path;
  n->crypt_ = m.crypt = crypt;
  n->writable_ = m.writable = true;
  uint8_t* h = m.header;
  std::memcpy(h, "!BDN", 4);
  Wr16(h + 8, 0x4D53);
  Wr16(h + 10, 23);
  Wr16(h + 12, 19);
  h[14] = 1;
  h[15] = 1;
  Wr64(h + 32, 1);  // next page id
  for (int t = 0; t < 32; ++t) Wr32(h + 44 + t * 4, 0x400);
  Wr32(h + 44 + 4 * kNidTypeSearchFolder, 0x4000);
  Wr32(h + 44 + 4 * kNidTypeNormalMessage, 0x10000);
  Wr32(h + 44 + 4 * kNidTypeAssocMessage, 0x8000);
  Wr32(h + 44 + 4 * kNidTypeSearchUpdateQueue, 0x4000);
  Wr32(h + 44 + 4 * kNidTypeSearchCriteria, 0x4000);
  Wr32(h + 44 + 4 * kNidTypeSearchContentsTable, 0x4000);
  std::memset(h + 256, 0xFF, 256);
  h[512] = 0x80;
  h[513] = uint8_t(crypt);
  Wr64(h + 516, 4);
  // The first 0x4400 bytes: header, then zeros up to the density list.
  std::vector<uint8_t> zero(kFirstAMapOffset, 0);
  m.WriteAt(0, zero.data(), zero.size());
  m.AddSection();
  m.nbt.root()->dirty = true;
  m.bbt.root()->dirty = true;
  n->Commit();
  return n;
}

std::unique_ptr<Ndb> Ndb::Open(const std::string& path, bool writable) {
  std::unique_ptr<Ndb> n(new Ndb());
  Impl& m = *n->impl_;
  // A file written to is never reached through a link (a link planted at
  // its name would send the items into another file); one only read is.
  m.fd = writable ? OpenWithoutFollowingLinks(path, O_RDWR) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m.fd < 0) throw PstError("cannot open " + path + ": " + OpenFailureText(errno));
  n->path_ = m.path = path;
  n->writable_ = m.writable = writable;
  struct stat st {};
  if (::fstat(m.fd, &st) != 0 || uint64_t(st.st_size) < kHeaderSize) throw PstError("not a PST file (too short): " + path);
  m.ReadAt(0, m.header, kHeaderSize);
  const uint8_t* h = m.header;
  if (std::memcmp(h, "!BDN", 4) != 0 || Rd16(h + 8) != 0x4D53) throw PstError("not a PST file: " + path);
  const uint16_t ver = Rd16(h + 10);
  if (ver == 14 || ver == 15) throw PstError("ANSI PST files are not supported: " + path);
  if (ver < 21 || ver > 23) throw PstError("unsupported PST format version " + std::to_string(ver));
  if (Rd32(h + 4) != PstCrc(h + 8, 471)) throw PstError("PST header fails its checksum: " + path);
  if (Rd32(h + 524) != PstCrc(h + 8, 516)) throw PstError("PST header fails its full checksum: " + path);
  const uint8_t crypt = h[513];
  if (crypt > 1) throw PstError("unsupported block encoding " + std::to_string(crypt));
  n->crypt_ = m.crypt = Crypt(crypt);
  Bref nbt{Rd64(h + 216), Rd64(h + 224)};
  Bref bbt{Rd64(h + 232), Rd64(h + 240)};
  m.nbt.SetRoot(m.LoadPage<NodeEntry>(nbt, kPtypeNBT, -1));
  m.bbt.SetRoot(m.LoadPage<BlockEntry>(bbt, kPtypeBBT, -1));
  if (writable) {
    const uint64_t eof = Rd64(h + 184);
    if (eof > uint64_t(st.st_size)) throw PstError("PST file is shorter than its header says: " + path);
    m.RebuildAllocation(eof);
    // Maps marked not valid (a run stopped while writing them) are taken
    // from the trees, as every writable open does, and written back valid
    // by the next commit or, when nothing is written, by the close.
    if (h[kAMapValidOffset] != kAMapValid) m.committed = m.freed_since_maps = true;
    m.BeginChange();
  }
  return n;
}

bool Ndb::FindNode(Nid nid, NodeEntry& out) const {
  const NodeEntry* e = impl_->nbt.Find(nid);
  if (!e) return false;
  out = *e;
  return true;
}

bool Ndb::FindBlock(Bid bid, BlockEntry& out) const {
  const BlockEntry* e = impl_->bbt.Find(bid & ~Bid(1));
  if (!e) return false;
  out = *e;
  return true;
}

Bytes Ndb::ReadBlock(Bid bid) const {
  BlockEntry e;
  if (!FindBlock(bid, e)) throw PstError("missing block " + std::to_string(bid));
  Bytes b = impl_->ReadBlockStored(e);
  if (!IsInternalBid(bid) && crypt_ == Crypt::Permute) DecodePermute(b.data(), b.size());
  return b;
}

namespace {
void CollectLeaves(const Ndb& n, Bid bid, int depth, std::vector<Bid>& out) {
  if (depth > 2) throw PstError("data tree deeper than two levels");
  if (!IsInternalBid(bid)) {
    out.push_back(bid);
    return;
  }
  Bytes b = n.ReadBlock(bid);
  View v(b);
  if (v.U8(0) != 1) throw PstError("data tree block of the wrong type");
  const uint8_t level = v.U8(1);
  const uint16_t count = v.U16(2);
  if (level < 1 || level > 2) throw PstError("data tree block of a bad level");
  for (uint32_t i = 0; i < count; ++i) {
    Bid kid = v.U64(8 + size_t(i) * 8);
    if (level == 2) {
      if (!IsInternalBid(kid)) throw PstError("XXBLOCK entry is not a data tree block");
      CollectLeaves(n, kid, depth + 1, out);
    } else {
      if (IsInternalBid(kid)) throw PstError("XBLOCK entry is not a data block");
      out.push_back(kid);
    }
  }
}
}  // namespace

std::vector<Bid> Ndb::DataTreeLeafIds(Bid bid) const {
  std::vector<Bid> out;
  if (bid) CollectLeaves(*this, bid, 0, out);
  return out;
}

std::vector<Bytes> Ndb::ReadDataTree(Bid bid) const {
  std::vector<Bytes> out;
  for (Bid b : DataTreeLeafIds(bid)) out.push_back(ReadBlock(b));
  return out;
}

Bytes Ndb::ReadData(Bid bid, uint64_t max_bytes) const {
  Bytes out;
  for (Bid b : DataTreeLeafIds(bid)) {
    Bytes part = ReadBlock(b);
    if (out.size() + part.size() > max_bytes) throw PstError("value larger than allowed");
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::vector<SubnodeEntry> Ndb::ReadSubnodes(Bid bid) const {
  std::vector<SubnodeEntry> out;
  if (!bid) return out;
  Bytes b = ReadBlock(bid);
  View v(b);
  if (v.U8(0) != 2) throw PstError("subnode tree block of the wrong type");
  const uint8_t level = v.U8(1);
  const uint16_t count = v.U16(2);
  for (uint32_t i = 0; i < count; ++i) {
    if (level == 0) {
      const size_t o = 8 + size_t(i) * 24;
      out.push_back(SubnodeEntry{Nid(v.U64(o)), v.U64(o + 8), v.U64(o + 16)});
    } else if (level == 1) {
      const size_t o = 8 + size_t(i) * 16;
      Bid kid = v.U64(o + 8);
      Bytes kb = ReadBlock(kid);
      View kv(kb);
      if (kv.U8(0) != 2 || kv.U8(1) != 0) throw PstError("SIBLOCK entry is not an SLBLOCK");
      const uint16_t kc = kv.U16(2);
      for (uint32_t j = 0; j < kc; ++j) {
        const size_t ko = 8 + size_t(j) * 24;
        out.push_back(SubnodeEntry{Nid(kv.U64(ko)), kv.U64(ko + 8), kv.U64(ko + 16)});
      }
    } else {
      throw PstError("subnode tree block of a bad level");
    }
  }
  return out;
}

void Ndb::ForEachNode(const std::function<void(const NodeEntry&)>& fn) const { impl_->nbt.ForEach(fn); }
void Ndb::ForEachBlock(const std::function<void(const BlockEntry&)>& fn) const { impl_->bbt.ForEach(fn); }

std::vector<NodeEntry> Ndb::ChildNodes(Nid parent) const {
  std::vector<NodeEntry> out;
  impl_->nbt.ForEach([&](const NodeEntry& e) {
    if (e.nid_parent == parent && e.nid != parent) out.push_back(e);
  });
  return out;
}

uint64_t Ndb::FileEof() const { return impl_->H64(184); }
uint32_t Ndb::HeaderUnique() const { return impl_->H32(40); }
uint64_t Ndb::SectionCount() const { return impl_->Sections(); }

static void RequireWritable(bool w, const Ndb::Impl& m) {
  if (!w) throw PstError("the PST file is open read-only");
  if (!m.unusable.empty()) throw PstError(m.unusable);
}

Bid Ndb::WriteDataBlock(const uint8_t* data, size_t size) {
  RequireWritable(writable_, *impl_);
  return impl_->WriteBlock(data, size, false);
}

Bid Ndb::WriteDataTree(const std::vector<Leaf>& leaves, std::vector<Bid>* leaf_ids) {
  RequireWritable(writable_, *impl_);
  std::vector<Bid> ids;
  uint64_t total = 0;
  for (const Leaf& l : leaves) {
    const size_t size = l.data ? l.data->size() : 0;
    total += size;
    ids.push_back(l.existing ? l.existing : impl_->WriteBlock(l.data ? l.data->data() : nullptr, size, false));
  }
  if (leaf_ids) *leaf_ids = ids;
  if (ids.empty()) ids.push_back(impl_->WriteBlock(nullptr, 0, false));
  if (ids.size() == 1) return ids[0];
  auto xblock = [&](uint8_t level, const std::vector<Bid>& kids, uint64_t bytes) {
    Bytes b;
    b.push_back(1);
    b.push_back(level);
    Put16(b, uint16_t(kids.size()));
    Put32(b, uint32_t(bytes));
    for (Bid k : kids) Put64(b, k);
    return impl_->WriteBlock(b.data(), b.size(), true);
  };
  if (ids.size() <= kXBlockMaxEntries) return xblock(1, ids, total);
  if (ids.size() > uint64_t(kXBlockMaxEntries) * kXBlockMaxEntries) throw PstError("value too large for a data tree");
  std::vector<Bid> xids;
  for (size_t i = 0; i < ids.size(); i += kXBlockMaxEntries) {
    std::vector<Bid> part(ids.begin() + long(i), ids.begin() + long(std::min(ids.size(), i + kXBlockMaxEntries)));
    uint64_t bytes = 0;
    for (size_t j = i; j < i + part.size(); ++j) bytes += leaves[j].data ? leaves[j].data->size() : 0;
    xids.push_back(xblock(1, part, bytes));
  }
  return xblock(2, xids, total);
}

Bid Ndb::WriteData(const Bytes& data) {
  RequireWritable(writable_, *impl_);
  // Leaves straight from the value's bytes (no copy of each part), then
  // the index blocks over them.
  if (data.size() <= kMaxBlockData) return impl_->WriteBlock(data.data(), data.size(), false);
  std::vector<Bid> ids;
  for (size_t i = 0; i < data.size(); i += kMaxBlockData)
    ids.push_back(impl_->WriteBlock(data.data() + i, std::min<size_t>(kMaxBlockData, data.size() - i), false));
  auto xblock = [&](uint8_t level, const Bid* kids, size_t count, uint64_t bytes) {
    Bytes b(8 + count * 8);
    b[0] = 1;
    b[1] = level;
    Wr16(b.data() + 2, uint16_t(count));
    Wr32(b.data() + 4, uint32_t(bytes));
    for (size_t k = 0; k < count; ++k) Wr64(b.data() + 8 + k * 8, kids[k]);
    return impl_->WriteBlock(b.data(), b.size(), true);
  };
  if (ids.size() <= kXBlockMaxEntries) return xblock(1, ids.data(), ids.size(), data.size());
  if (ids.size() > uint64_t(kXBlockMaxEntries) * kXBlockMaxEntries) throw PstError("value too large for a data tree");
  std::vector<Bid> xids;
  for (size_t i = 0; i < ids.size(); i += kXBlockMaxEntries) {
    const size_t count = std::min<size_t>(kXBlockMaxEntries, ids.size() - i);
    const uint64_t first = uint64_t(i) * kMaxBlockData;
    const uint64_t bytes = std::min<uint64_t>(data.size() - first, uint64_t(count) * kMaxBlockData);
    xids.push_back(xblock(1, ids.data() + i, count, bytes));
  }
  return xblock(2, xids.data(), xids.size(), data.size());
}

Bid Ndb::WriteSubnodeTree(std::vector<SubnodeEntry> entries, std::vector<Bid>* blocks) {
  RequireWritable(writable_, *impl_);
  if (blocks) blocks->clear();
  if (entries.empty()) return 0;
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.nid < b.nid; });
  for (size_t i = 1; i < entries.size(); ++i)
    if (entries[i].nid == entries[i - 1].nid) throw PstError("two subnodes share one id");
  auto sl = [&](size_t from, size_t to) {
    Bytes b;
    b.push_back(2);
    b.push_back(0);
    Put16(b, uint16_t(to - from));
    Put32(b, 0);
    for (size_t i = from; i < to; ++i) {
      Put64(b, entries[i].nid);
      Put64(b, entries[i].bid_data);
      Put64(b, entries[i].bid_sub);
    }
    const Bid id = impl_->WriteBlock(b.data(), b.size(), true);
    if (blocks) blocks->push_back(id);
    return id;
  };
  if (entries.size() <= kSlBlockMaxEntries) return sl(0, entries.size());
  if (entries.size() > uint64_t(kSlBlockMaxEntries) * kSiBlockMaxEntries) throw PstError("too many subnodes");
  Bytes si;
  si.push_back(2);
  si.push_back(1);
  const size_t count = (entries.size() + kSlBlockMaxEntries - 1) / kSlBlockMaxEntries;
  Put16(si, uint16_t(count));
  Put32(si, 0);
  for (size_t i = 0; i < entries.size(); i += kSlBlockMaxEntries) {
    Bid kid = sl(i, std::min(entries.size(), i + kSlBlockMaxEntries));
    Put64(si, entries[i].nid);
    Put64(si, kid);
  }
  const Bid root = impl_->WriteBlock(si.data(), si.size(), true);
  if (blocks) blocks->push_back(root);
  return root;
}

namespace {
void Reach(const Ndb& n, Bid bid, int depth, std::unordered_set<Bid>& seen, const std::unordered_set<Bid>* stop) {
  bid &= ~Bid(1);  // bit 0 of a reference is reserved; Outlook sometimes sets it
  if (!bid || depth > 8) return;
  if (stop && stop->count(bid)) return;
  if (!seen.insert(bid).second) return;
  if (!IsInternalBid(bid)) return;
  Bytes b;
  try {
    b = n.ReadBlock(bid);
  } catch (const PstError&) {
    return;  // an unreadable internal block: free it, keep what it may point to
  }
  View v(b);
  if (b.size() < 8) return;
  const uint8_t type = v.U8(0), level = v.U8(1);
  const uint16_t count = v.U16(2);
  for (uint32_t i = 0; i < count; ++i) {
    if (type == 1) {
      if (8 + size_t(i) * 8 + 8 > b.size()) break;
      Reach(n, v.U64(8 + size_t(i) * 8), depth + 1, seen, stop);
    } else if (type == 2 && level == 0) {
      if (8 + size_t(i) * 24 + 24 > b.size()) break;
      Reach(n, v.U64(8 + size_t(i) * 24 + 8), depth + 1, seen, stop);
      Reach(n, v.U64(8 + size_t(i) * 24 + 16), depth + 1, seen, stop);
    } else if (type == 2 && level == 1) {
      if (8 + size_t(i) * 16 + 16 > b.size()) break;
      Reach(n, v.U64(8 + size_t(i) * 16 + 8), depth + 1, seen, stop);
    }
  }
}
}  // namespace

void Ndb::ReleaseUnreferenced(const std::vector<Bid>& old_roots, const std::vector<Bid>& new_roots) {
  RequireWritable(writable_, *impl_);
  std::unordered_set<Bid> keep, drop;
  for (Bid b : new_roots) Reach(*this, b, 0, keep, nullptr);
  for (Bid b : old_roots) Reach(*this, b, 0, drop, &keep);
  for (Bid b : drop) impl_->ReleaseBlock(b);
}

Bid Ndb::WriteInternalBlock(const Bytes& data) {
  RequireWritable(writable_, *impl_);
  return impl_->WriteBlock(data.data(), data.size(), true);
}

void Ndb::ReleaseBlock(Bid bid) {
  RequireWritable(writable_, *impl_);
  impl_->ReleaseBlock(bid);
}

void Ndb::ReleaseDataTree(Bid root) {
  RequireWritable(writable_, *impl_);
  root &= ~Bid(1);
  if (!root) return;
  // Leaves first (read through the index blocks), then the index blocks;
  // at most two levels, as in every valid tree.
  if (IsInternalBid(root)) {
    for (Bid leaf : DataTreeLeafIds(root)) impl_->ReleaseBlock(leaf);
    Bytes b = ReadBlock(root);
    View v(b);
    if (v.U8(1) == 2)
      for (uint32_t i = 0; i < v.U16(2); ++i) impl_->ReleaseBlock(v.U64(8 + size_t(i) * 8));
  }
  impl_->ReleaseBlock(root);
}

void Ndb::PutNode(const NodeEntry& entry) {
  RequireWritable(writable_, *impl_);
  impl_->nbt.Upsert(entry);
}

void Ndb::RemoveNode(Nid nid) {
  RequireWritable(writable_, *impl_);
  impl_->nbt.Remove(nid);
}

Nid Ndb::NewNid(uint32_t type) {
  RequireWritable(writable_, *impl_);
  const size_t o = 44 + 4 * (type & 0x1F);
  for (;;) {
    uint32_t idx = impl_->H32(o);
    if (idx < 0x400) idx = 0x400;
    impl_->SetH32(o, idx + 1);
    const Nid nid = MakeNid(type, idx);
    NodeEntry tmp;
    if (FindNode(nid, tmp)) continue;
    if (type == kNidTypeNormalFolder || type == kNidTypeSearchFolder) {
      // A folder's tables share its index; none of them may exist yet.
      bool clash = false;
      for (uint32_t t : {kNidTypeHierarchyTable, kNidTypeContentsTable, kNidTypeAssocContentsTable,
                         kNidTypeSearchContentsTable, kNidTypeNormalFolder, kNidTypeSearchFolder})
        clash = clash || FindNode(MakeNid(t, idx), tmp);
      if (clash) continue;
    }
    return nid;
  }
}

void Ndb::ReserveNid(Nid nid) {
  const size_t o = 44 + 4 * NidTypeOf(nid);
  if (impl_->H32(o) <= NidIndexOf(nid)) impl_->SetH32(o, NidIndexOf(nid) + 1);
}

void Ndb::Commit() {
  RequireWritable(writable_, *impl_);
  Impl& m = *impl_;
  m.committed = false;
  for (const Bref& r : m.nbt.retired_)
    if (r.ib) m.pending_free.emplace_back(r.ib, kPageSize);
  for (const Bref& r : m.bbt.retired_)
    if (r.ib) m.pending_free.emplace_back(r.ib, kPageSize);
  m.nbt.retired_.clear();
  m.bbt.retired_.clear();
  m.StorePage(m.nbt.root(), kPtypeNBT);
  // Storing the block tree can allocate pages, which never adds blocks, so
  // one pass settles it.
  m.StorePage(m.bbt.root(), kPtypeBBT);
  // Everything the new header names goes out before any page the last
  // header relies on changes in place (the maps, the density list, the
  // header): a write refused here (a full disk) leaves the file exactly as
  // the last commit left it.
  m.Flush();
  m.changing_in_place = true;
  m.MarkMapsNotValidOnDisk();
  m.WriteMaps();
  m.WriteHeader();
  for (const auto& [ib, size] : m.pending_free) m.MarkRange(ib, size, false);
  m.freed_since_maps = !m.pending_free.empty();
  m.pending_free.clear();
  m.committed = true;
  m.nbt.Trim();
  m.bbt.Trim();
  m.BeginChange();
}

void Ndb::Rollback() {
  RequireWritable(writable_, *impl_);
  try {
    impl_->Rollback();
  } catch (const PstError& e) {
    impl_->unusable = std::string("the PST file cannot be written after a failed change: ") + e.what();
    throw;
  }
}

void Ndb::GrowToSections(uint64_t sections) {
  RequireWritable(writable_, *impl_);
  while (impl_->Sections() < sections) impl_->AddSection();
}

}  // namespace pst
