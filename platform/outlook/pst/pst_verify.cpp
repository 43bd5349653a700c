// The whole-file check of a PST: see pst_verify.h.
//
// It reads the header, pages and blocks itself (not through the engine's
// trees) so that a fault in the engine's reading does not hide the same
// fault in its writing; values inside nodes are decoded with the engine's
// property and table readers.
//
// Memory: flat arrays sorted once (24-32 bytes a block or node, 24 an
// extent), tables streamed row by row, so a file of a million items is
// checked in a few hundred megabytes.
#include "platform/outlook/pst/pst_verify.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <unordered_set>

#include "platform/base/file.h"
#include "platform/outlook/pst/pst_ltp.h"
#include "platform/outlook/pst/pst_ndb.h"
#include "platform/outlook/pst/pst_store.h"

namespace pst_verify {

using namespace pst;

std::string Report::Text() const {
  std::ostringstream o;
  o << "nodes " << nodes << ", blocks " << blocks << ", folders " << folders << ", messages " << messages
    << ", leaked bytes " << leaked_bytes << "\n";
  for (const auto& n : notes) o << "note: " << n << "\n";
  for (const auto& p : problems) o << "PROBLEM: " << p << "\n";
  if (problems.empty()) o << "OK\n";
  return o.str();
}

namespace {

std::string Hex(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

std::string ValueText(uint32_t tag, const Bytes& v) {
  const uint16_t type = PropTypeOf(tag);
  if (type == PT_UNICODE) return "\"" + Utf8Of(Utf16Of(v)) + "\"";
  if (type == PT_STRING8) return "\"" + std::string(v.begin(), v.end()) + "\"";
  if (FixedSizeOf(type)) return Hex(U64Of(v));
  std::string s = "[" + std::to_string(v.size()) + "]";
  for (size_t i = 0; i < v.size() && i < 24; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", v[i]);
    s += b;
  }
  return s;
}

// What a stretch of the file holds, for overlap and allocation checks.
struct Extent {
  uint64_t ib = 0;
  uint64_t id = 0;  // block id, or the page's offset
  uint32_t size = 0;
  uint8_t kind = 0;
};
enum ExtentKind : uint8_t { kMapPage, kNodePage, kBlockPage, kBlock };

std::string Describe(const Extent& e) {
  switch (e.kind) {
    case kMapPage: return "map page " + Hex(e.ib);
    case kNodePage: return "node B-tree page " + Hex(e.ib);
    case kBlockPage: return "block B-tree page " + Hex(e.ib);
    default: return "block " + Hex(e.id);
  }
}

class Checker {
 public:
  Checker(const std::string& path, Report& r) : r_(r), in_(path, std::ios::binary) {
    if (!in_.is_open()) {
      opened_ = false;
      Problem("cannot open " + path + ": " + std::strerror(errno));
      return;
    }
    in_.seekg(0, std::ios::end);
    size_ = uint64_t(in_.tellg());
  }

  bool Read(uint64_t ib, uint8_t* out, size_t n) {
    if (ib > size_ || n > size_ - ib) return false;
    in_.seekg(std::streamoff(ib));
    in_.read(reinterpret_cast<char*>(out), std::streamsize(n));
    return bool(in_);
  }
  void Problem(const std::string& p) {
    if (r_.problems.size() < 200) r_.problems.push_back(p);
  }
  void Note(const std::string& n) {
    if (r_.notes.size() < 50) r_.notes.push_back(n);
  }

  void Use(uint64_t ib, uint64_t size, uint8_t kind, uint64_t id) { used_.push_back(Extent{ib, id, uint32_t(size), kind}); }

  void CheckHeader() {
    if (!Read(0, header_, 564)) {
      Problem("file shorter than a header");
      return;
    }
    if (std::memcmp(header_, "!BDN", 4) != 0) Problem("bad magic");
    if (Rd16(header_ + 10) != 23) Problem("format version is not 23");
    if (Rd32(header_ + 4) != PstCrc(header_ + 8, 471)) Problem("header partial CRC");
    if (Rd32(header_ + 524) != PstCrc(header_ + 8, 516)) Problem("header full CRC");
    if (header_[512] != 0x80) Problem("header sentinel");
    // Maps marked not valid are what a save stopped part-way leaves (or a
    // writer that lets readers rebuild them): readers take the allocation
    // from the trees, so only the checks against the maps are skipped.
    maps_valid_ = header_[kAMapValidOffset] == kAMapValid;
    if (header_[kAMapValidOffset] == kAMapNotValid)
      Note("AMaps marked not valid: to be rebuilt from the B-trees; map checks skipped");
    else if (!maps_valid_) Problem("AMaps not marked valid");
    eof_ = Rd64(header_ + 184);
    if (eof_ > size_) Problem("file shorter than its end offset");
    if (eof_ < 0x4400 || (eof_ - 0x4400) % kAMapCoverage != 0) Problem("file end not at a section boundary");
    if (Rd64(header_ + 192) + kAMapCoverage != eof_) Problem("last AMap offset disagrees with file end");
  }

  void CheckMaps() {
    uint64_t free_bits = 0;
    const uint64_t sections = (eof_ - 0x4400) / kAMapCoverage;
    amaps_.resize(sections);
    for (uint64_t s = 0; s < sections; ++s) {
      const SectionMapPages mp = MapPagesOfSection(s);
      const std::pair<uint64_t, uint8_t> pages[] = {
          {mp.amap, kPtypeAMap}, {mp.pmap, kPtypePMap}, {mp.fmap, kPtypeFMap}, {mp.fpmap, kPtypeFPMap}};
      for (const auto& [ib, type] : pages) {
        if (!ib) continue;
        uint8_t p[512];
        if (!Read(ib, p, 512)) {
          Problem("map page missing at " + Hex(ib));
          continue;
        }
        if (p[496] != type || p[497] != type) Problem("map page of the wrong type at " + Hex(ib));
        if (Rd32(p + 500) != PstCrc(p, 496)) Problem("map page CRC at " + Hex(ib));
        if (type == kPtypeAMap) std::memcpy(amaps_[s].data(), p, 496);
        Use(ib, 512, kMapPage, ib);
      }
      for (uint32_t b = 0; b < 496; ++b) free_bits += 8 - uint32_t(__builtin_popcount(amaps_[s][b]));
    }
    if (maps_valid_ && Rd64(header_ + 200) != free_bits * 64) Problem("header free byte count disagrees with the AMaps");
    uint8_t dl[512];
    if (Read(0x4200, dl, 512) && dl[496] == kPtypeDL && Rd32(dl + 500) != PstCrc(dl, 496)) Problem("density list CRC");
  }

  void CheckTree(uint64_t bid, uint64_t ib, uint8_t type, int depth, int level, uint64_t lo, bool first) {
    if (depth > 16) {
      Problem("B-tree too deep");
      return;
    }
    if (!pages_seen_.insert(ib).second) {
      Problem("B-tree page " + Hex(ib) + " reached twice");
      return;
    }
    uint8_t p[512];
    if (!Read(ib, p, 512)) {
      Problem("B-tree page outside the file: " + Hex(ib));
      return;
    }
    const std::string what = std::string(type == kPtypeNBT ? "node" : "block") + " B-tree page " + Hex(ib);
    Use(ib, 512, type == kPtypeNBT ? kNodePage : kBlockPage, ib);
    highest_page_id_ = std::max(highest_page_id_, bid);
    if (p[496] != type || p[497] != type) Problem(what + ": wrong type");
    if (Rd32(p + 500) != PstCrc(p, 496)) Problem(what + ": CRC");
    if (Rd16(p + 498) != ComputeSig(ib, bid)) Problem(what + ": signature");
    if (Rd64(p + 504) != bid) Problem(what + ": id disagrees with its reference");
    const uint8_t cent = p[488], cmax = p[489], cb = p[490], lvl = p[491];
    if (level >= 0 && lvl != level) {
      Problem(what + ": level disagrees with its parent");
      return;
    }
    if (cent > cmax || uint32_t(cent) * cb > 488) Problem(what + ": entry count");
    // Entry size and most entries are fixed by the page's kind. Entries of
    // another size are not read: smaller ones would reach past the page.
    const bool node_leaf = lvl == 0 && type == kPtypeNBT;
    if (cb != (node_leaf ? 32 : 24)) {
      Problem(what + ": entry size differs from its kind");
      return;
    }
    if (cmax != (node_leaf ? 15 : 20)) Problem(what + ": most entries differs from its kind");
    uint64_t last = 0;
    for (uint32_t i = 0; i < cent && uint32_t(i + 1) * cb <= 488; ++i) {
      const uint8_t* e = p + i * cb;
      const uint64_t key = Rd64(e);
      if (i > 0 && key <= last) Problem(what + ": keys out of order");
      if (i == 0 && !first && key != lo) Problem(what + ": first key differs from the parent's");
      if (key < lo) Problem(what + ": key below the parent's");
      last = key;
      if (lvl > 0) {
        CheckTree(Rd64(e + 8), Rd64(e + 16), type, depth + 1, lvl - 1, key, false);
      } else if (type == kPtypeNBT) {
        nodes_.push_back(NodeEntry{Nid(key), Rd64(e + 8), Rd64(e + 16), Rd32(e + 24)});
      } else {
        blocks_.push_back(BlockEntry{key, Rd64(e + 8), Rd16(e + 16), Rd16(e + 18)});
      }
    }
  }

  bool ReadBlockRaw(const BlockEntry& b, Bytes& out) {
    const uint64_t disk = BlockDiskSize(b.cb);
    out.resize(disk);
    if (!Read(b.ib, out.data(), disk)) return false;
    const uint8_t* t = out.data() + disk - 16;
    bool ok = Rd16(t) == b.cb && Rd64(t + 8) == b.bid && Rd16(t + 2) == ComputeSig(b.ib, b.bid) &&
              Rd32(t + 4) == PstCrc(out.data(), b.cb);
    out.resize(b.cb);
    return ok;
  }

  // Index of a block in blocks_ (sorted by id), or -1.
  int64_t BlockIndex(uint64_t bid) const {
    auto it = std::lower_bound(blocks_.begin(), blocks_.end(), bid, [](const BlockEntry& b, uint64_t k) { return b.bid < k; });
    return it != blocks_.end() && it->bid == bid ? int64_t(it - blocks_.begin()) : -1;
  }

  void Ref(uint64_t bid, const std::string& from) {
    bid &= ~uint64_t(1);  // bit 0 of a reference is reserved: readers ignore it
    if (!bid) return;
    const int64_t i = BlockIndex(bid);
    if (i < 0) {
      Problem(from + " refers to a missing block " + Hex(bid));
      return;
    }
    if (refs_[size_t(i)] < UINT32_MAX) ++refs_[size_t(i)];
  }

  void SortEntries() {
    // The trees list their entries in key order when sound (checked above);
    // sorting makes the lookups below right whatever the file says.
    auto by_bid = [](const BlockEntry& a, const BlockEntry& b) { return a.bid < b.bid; };
    if (!std::is_sorted(blocks_.begin(), blocks_.end(), by_bid)) std::sort(blocks_.begin(), blocks_.end(), by_bid);
    for (size_t i = 1; i < blocks_.size(); ++i)
      if (blocks_[i].bid == blocks_[i - 1].bid) Problem("block " + Hex(blocks_[i].bid) + " listed twice");
    auto by_nid = [](const NodeEntry& a, const NodeEntry& b) { return a.nid < b.nid; };
    if (!std::is_sorted(nodes_.begin(), nodes_.end(), by_nid)) std::sort(nodes_.begin(), nodes_.end(), by_nid);
    refs_.assign(blocks_.size(), 0);
  }

  // A writer hands out the header's next ids: one not above every id in
  // use would be given to a second block or page, and a reader meets the
  // wrong one. Only B-tree pages count: the density list is sealed with
  // the header's next page id itself.
  void CheckNextIds() {
    const Bid next_block = Rd64(header_ + 516);
    if (!blocks_.empty() && (blocks_.back().bid & ~Bid(1)) >= next_block)
      Problem("header's next block id " + Hex(next_block) + " is not above block " + Hex(blocks_.back().bid) + " in use");
    const uint64_t next_page = Rd64(header_ + 32);
    if (highest_page_id_ && highest_page_id_ >= next_page)
      Problem("header's next page id " + Hex(next_page) + " is not above B-tree page id " + Hex(highest_page_id_) + " in use");
  }

  void CheckBlocks() {
    Bytes raw;
    for (const BlockEntry& b : blocks_) {
      const uint64_t bid = b.bid;
      Use(b.ib, BlockDiskSize(b.cb), kBlock, bid);
      if (!ReadBlockRaw(b, raw)) {
        Problem("block " + Hex(bid) + " fails its trailer or CRC");
        continue;
      }
      if (!IsInternalBid(bid)) continue;
      if (raw.size() < 8) {
        Problem("internal block " + Hex(bid) + " too small");
        continue;
      }
      const uint8_t btype = raw[0], lvl = raw[1];
      const uint16_t count = Rd16(raw.data() + 2);
      const std::string from = "internal block " + Hex(bid);
      if (btype == 1) {
        if (8 + size_t(count) * 8 > raw.size()) Problem(from + " entries overflow");
        for (uint32_t i = 0; i < count && 8 + size_t(i + 1) * 8 <= raw.size(); ++i) {
          const uint64_t kid = Rd64(raw.data() + 8 + i * 8);
          Ref(kid, from);
          if ((lvl == 1) == IsInternalBid(kid)) Problem(from + " mixes levels");
        }
      } else if (btype == 2 && lvl == 0) {
        uint64_t last = 0;
        for (uint32_t i = 0; i < count && 8 + size_t(i + 1) * 24 <= raw.size(); ++i) {
          const uint8_t* e = raw.data() + 8 + i * 24;
          // Only the low 32 bits of a subnode id count; Outlook leaves the
          // high half as it finds it.
          if (i && Rd32(e) <= last) Problem(from + " subnodes out of order");
          last = Rd32(e);
          Ref(Rd64(e + 8), from);
          Ref(Rd64(e + 16), from);
        }
        if (count > kSlBlockMaxEntries) Problem(from + " has more than 340 subnodes");
      } else if (btype == 2 && lvl == 1) {
        for (uint32_t i = 0; i < count && 8 + size_t(i + 1) * 16 <= raw.size(); ++i)
          Ref(Rd64(raw.data() + 8 + i * 16 + 8), from);
      } else {
        Problem(from + " of unknown kind");
      }
    }
    for (const NodeEntry& n : nodes_) {
      Ref(n.bid_data, "node " + Hex(n.nid));
      Ref(n.bid_sub, "node " + Hex(n.nid));
    }
    for (size_t i = 0; i < blocks_.size(); ++i) {
      const BlockEntry& b = blocks_[i];
      const uint32_t refs = refs_[i];
      // A block nothing names is space Outlook did not reclaim (it leaves
      // such blocks behind itself): reported, not a fault.
      if (refs == 0) Note("block " + Hex(b.bid) + " is referenced by nothing");
      else if (b.ref_count != refs + 1) Problem("block " + Hex(b.bid) + " reference count " + std::to_string(b.ref_count) + ", used " + std::to_string(refs) + " times");
    }
  }

  bool AmapBit(uint64_t o) const {
    const uint64_t s = (o - 0x4400) / kAMapCoverage;
    const uint64_t bit = (o - 0x4400 - s * kAMapCoverage) / 64;
    return s < amaps_.size() && (amaps_[s][bit >> 3] & (0x80 >> (bit & 7)));
  }

  void CheckAllocation() {
    std::sort(used_.begin(), used_.end(), [](const Extent& a, const Extent& b) { return a.ib < b.ib; });
    uint64_t reach = 0;  // end of the furthest extent so far
    const Extent* reacher = nullptr;
    for (const Extent& e : used_) {
      if (reacher && e.ib < reach) Problem(Describe(e) + " overlaps " + Describe(*reacher));
      if (e.ib + e.size > reach) {
        reach = e.ib + e.size;
        reacher = &e;
      }
      if (e.ib < 0x4400 || !maps_valid_) continue;
      for (uint64_t o = e.ib; o < e.ib + e.size; o += 64) {
        if (!AmapBit(o)) {
          Problem(Describe(e) + " lies in space the AMap calls free");
          break;
        }
      }
    }
    // Allocated but unused: leaks, counted, not a fault. One sweep over the
    // map bits and the sorted extents.
    if (!maps_valid_) return;
    size_t next = 0;
    uint64_t covered_to = 0;
    for (uint64_t s = 0; s < amaps_.size(); ++s)
      for (uint64_t bit = 0; bit < kAMapBits; ++bit) {
        if (!(amaps_[s][bit >> 3] & (0x80 >> (bit & 7)))) continue;
        const uint64_t o = 0x4400 + s * kAMapCoverage + bit * 64;
        while (next < used_.size() && used_[next].ib <= o) {
          covered_to = std::max<uint64_t>(covered_to, used_[next].ib + used_[next].size);
          ++next;
        }
        if (covered_to <= o) r_.leaked_bytes += 64;
      }
  }

  void Run() {
    if (!opened_) return;
    CheckHeader();
    if (!r_.problems.empty()) return;
    header_read_ = true;
    CheckMaps();
    CheckTree(Rd64(header_ + 216), Rd64(header_ + 224), kPtypeNBT, 0, -1, 0, true);
    CheckTree(Rd64(header_ + 232), Rd64(header_ + 240), kPtypeBBT, 0, -1, 0, true);
    pages_seen_.clear();
    SortEntries();
    CheckNextIds();
    r_.nodes = nodes_.size();
    r_.blocks = blocks_.size();
    CheckBlocks();
    CheckAllocation();
  }

  std::vector<NodeEntry> nodes_;  // sorted by id after Run
  bool header_read_ = false;       // the header passed: the trees behind it were read

 private:
  Report& r_;
  std::ifstream in_;
  bool opened_ = true;
  uint64_t size_ = 0, eof_ = 0;
  uint8_t header_[564] = {};
  bool maps_valid_ = true;
  std::vector<Extent> used_;
  std::vector<std::array<uint8_t, 496>> amaps_;
  std::vector<BlockEntry> blocks_;
  std::vector<uint32_t> refs_;  // references found, per entry of blocks_
  std::unordered_set<uint64_t> pages_seen_;
  uint64_t highest_page_id_ = 0;  // of the B-tree pages
};

bool HasNode(const std::vector<NodeEntry>& nodes, Nid nid) {
  auto it = std::lower_bound(nodes.begin(), nodes.end(), nid, [](const NodeEntry& n, Nid k) { return n.nid < k; });
  return it != nodes.end() && it->nid == nid;
}

using ProblemFn = std::function<void(const std::string&)>;

// Each node's parent as the format gives it: the root folder is its own
// parent; the other folders and the messages have a folder for theirs;
// every other node (the store, the tables, the search objects) has none.
// Readers take a folder's children from these links.
void CheckParents(const std::vector<NodeEntry>& nodes, const ProblemFn& problem) {
  auto is_folder = [&](Nid nid) { return NidTypeOf(nid) == kNidTypeNormalFolder && HasNode(nodes, nid); };
  for (const NodeEntry& n : nodes) {
    const uint32_t type = NidTypeOf(n.nid);
    const bool in_a_folder = type == kNidTypeNormalFolder || type == kNidTypeSearchFolder ||
                             type == kNidTypeNormalMessage || type == kNidTypeAssocMessage;
    if (n.nid == kNidRootFolder) {
      if (n.nid_parent != kNidRootFolder) problem("root folder's parent is " + Hex(n.nid_parent) + ", not itself");
    } else if (!in_a_folder) {
      if (n.nid_parent != 0) problem("node " + Hex(n.nid) + " has parent " + Hex(n.nid_parent) + " where it has none");
    } else if (n.nid_parent == n.nid) {
      problem("node " + Hex(n.nid) + " is its own parent");
    } else if (!is_folder(n.nid_parent)) {
      problem("node " + Hex(n.nid) + " has parent " + Hex(n.nid_parent) + ", which is not a folder");
    }
  }
}

// A table's row index against its rows (ids in table order): each record
// names a row that exists, once, by that row's id, in rising key order,
// and every row is named.
void CheckRowIndex(const std::string& what, const std::vector<std::pair<uint32_t, uint32_t>>& index,
                   const std::vector<Nid>& rows, const ProblemFn& problem) {
  std::vector<uint8_t> named(rows.size(), 0);
  for (size_t i = 0; i < index.size(); ++i) {
    const auto [key, number] = index[i];
    if (i > 0 && key <= index[i - 1].first) problem(what + ": row index key " + Hex(key) + " out of order or repeated");
    if (number >= rows.size()) {
      problem(what + ": row index names row " + std::to_string(number) + " of " + std::to_string(rows.size()));
      continue;
    }
    if (named[number]++) problem(what + ": row index names row " + std::to_string(number) + " twice");
    if (rows[number] != key) problem(what + ": row index key " + Hex(key) + " differs from its row's id " + Hex(rows[number]));
  }
  for (size_t n = 0; n < rows.size(); ++n)
    if (!named[n]) problem(what + ": row " + Hex(rows[n]) + " is not in its row index");
}

// A table read whole (a node, or a message's subnode; `what` names it in
// the problems): its column descriptors against its row (a cell of the
// size its type has, the existence bit inside the row; the reader already
// refuses a cell past the row's end) and its row index against its rows.
// The rows stream through `each`; their ids come back sorted. Throws
// PstError when the table cannot be read.
std::vector<Nid> CheckedTableRows(const Ndb& ndb, const std::string& what, Bid bid_data, Bid bid_sub,
                                  const ProblemFn& problem, const std::function<void(const TableRow&)>& each) {
  std::vector<std::pair<uint32_t, uint32_t>> index;
  std::vector<Nid> ids;  // in table order
  const auto check_shape = [&](const TableShape& shape) {
    for (const TableColumn& c : shape.columns) {
      const uint16_t type = PropTypeOf(c.tag);
      if (!IsKnownPropType(type) || c.cb != TableCellSize(type))
        problem(what + ": column " + Hex(c.tag) + " has a cell of " + std::to_string(c.cb) + " bytes, not one of its type");
      if (uint32_t(shape.row.end1) + c.ibit / 8 >= shape.row.row_size)
        problem(what + ": column " + Hex(c.tag) + " has its existence bit outside the row");
    }
    index = shape.index;
  };
  ForEachTableRowWithShape(ndb, bid_data, bid_sub, check_shape, [&](const TableRow& row) {
    ids.push_back(row.row_id);
    if (each) each(row);
  });
  CheckRowIndex(what, index, ids, problem);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<Nid> CheckedTableRows(const Ndb& ndb, const NodeEntry& table, const ProblemFn& problem,
                                  const std::function<void(const TableRow&)>& each) {
  return CheckedTableRows(ndb, "table " + Hex(table.nid), table.bid_data, table.bid_sub, problem, each);
}

// A message's recipient and attachment tables, checked as tables.
void CheckMessageTables(const Ndb& ndb, Nid message, const ProblemFn& problem) {
  NodeEntry node;
  if (!ndb.FindNode(message, node)) return;
  for (const SubnodeEntry& s : ndb.ReadSubnodes(node.bid_sub))
    if (s.nid == kNidSubnodeRecipientTable || s.nid == kNidSubnodeAttachmentTable)
      CheckedTableRows(ndb, "table " + Hex(s.nid) + " of message " + Hex(message), s.bid_data, s.bid_sub, problem, nullptr);
}

bool IsTableType(uint32_t type) { return type >= kNidTypeHierarchyTable && type <= kNidTypeRecipientTable; }

// Messaging checks: every table row against its object. Tables are read a
// row at a time; children are found in a list of (parent, child) pairs.
// They run on an empty node tree too: the nodes every store has are
// missing then.
void CheckMessaging(const std::string& path, const std::vector<NodeEntry>& nodes, Report& r) {
  const ProblemFn problem = [&](const std::string& p) {
    if (r.problems.size() < 200) r.problems.push_back(p);
  };
  for (Nid must : {kNidMessageStore, kNidNameToIdMap, kNidRootFolder, kNidHierarchyTableTemplate,
                   kNidContentsTableTemplate, kNidAssocContentsTableTemplate, kNidAttachmentTableTemplate,
                   kNidRecipientTableTemplate, kNidSearchManagementQueue, kNidSearchActivityList})
    if (!HasNode(nodes, must)) problem("required node " + Hex(must) + " is missing");
  CheckParents(nodes, problem);
  std::unique_ptr<PstStore> store;
  try {
    store = PstStore::Open(path, false);
  } catch (const std::exception& e) {
    problem(std::string("store does not open: ") + e.what());
    return;
  }
  const Ndb& ndb = store->ndb();
  for (Nid f : {store->IpmSubtree(), store->DeletedItems(), store->SearchRoot()})
    if (f && !HasNode(nodes, f)) problem("store names folder " + Hex(f) + " that does not exist");
  // Children of each folder by parent links: (parent, child), sorted.
  using Link = std::pair<Nid, Nid>;
  std::vector<Link> kid_folders, kid_messages, kid_assoc;
  for (const NodeEntry& n : nodes) {
    const Nid nid = n.nid;
    const uint32_t t = NidTypeOf(nid);
    if ((t == kNidTypeNormalFolder || t == kNidTypeSearchFolder) && nid != kNidRootFolder) kid_folders.emplace_back(n.nid_parent, nid);
    if (t == kNidTypeNormalMessage) kid_messages.emplace_back(n.nid_parent, nid);
    if (t == kNidTypeAssocMessage) kid_assoc.emplace_back(n.nid_parent, nid);
    if (t == kNidTypeNormalFolder && nid != kNidRootFolder && NidIndexOf(nid) < 0x400)
      problem("folder id " + Hex(nid) + " lies among the reserved ids");
  }
  for (auto* v : {&kid_folders, &kid_messages, &kid_assoc}) std::sort(v->begin(), v->end());
  auto kids_of = [](const std::vector<Link>& links, Nid parent) {
    std::vector<Nid> out;
    for (auto it = std::lower_bound(links.begin(), links.end(), Link{parent, 0}); it != links.end() && it->first == parent; ++it)
      out.push_back(it->second);
    return out;
  };
  for (const NodeEntry& n : nodes) {
    const Nid nid = n.nid;
    if (NidTypeOf(nid) != kNidTypeNormalFolder) continue;
    ++r.folders;
    try {
      PropMap pc = ReadPropertyContext(ndb, n);
      NodeEntry h, c;
      if (!ndb.FindNode(MakeNid(kNidTypeHierarchyTable, NidIndexOf(nid)), h) ||
          !ndb.FindNode(MakeNid(kNidTypeContentsTable, NidIndexOf(nid)), c)) {
        problem("folder " + Hex(nid) + " lacks its tables");
        continue;
      }
      std::vector<TableRow> hierarchy;
      const std::vector<Nid> hrows = CheckedTableRows(ndb, h, problem, [&](const TableRow& row) { hierarchy.push_back(row); });
      if (hrows != kids_of(kid_folders, nid)) problem("folder " + Hex(nid) + ": hierarchy rows differ from its subfolders");
      const std::vector<Nid> crows = CheckedTableRows(ndb, c, problem, [&](const TableRow& row) {
        if (!HasNode(nodes, row.row_id)) return;
        ++r.messages;
        Message m = store->ReadMessage(row.row_id);
        CheckMessageTables(ndb, row.row_id, problem);
        for (uint32_t tag : {tags::kSubject, tags::kMessageFlags, tags::kMessageSize, tags::kMessageClass}) {
          auto a = row.values.find(tag);
          auto b = m.props.find(tag);
          if (a != row.values.end() && (b == m.props.end() || a->second != b->second))
            problem("message " + Hex(row.row_id) + ": contents row " + Hex(tag) + " differs from the message");
        }
        if (!m.props.count(tags::kMessageSize)) problem("message " + Hex(row.row_id) + " has no size");
        const bool has = (U32Of(m.props[tags::kMessageFlags]) & 0x10) != 0;
        if (has != !m.attachments.empty()) problem("message " + Hex(row.row_id) + ": attachment flag differs from its attachments");
      });
      if (crows != kids_of(kid_messages, nid)) problem("folder " + Hex(nid) + ": contents rows differ from its messages");
      NodeEntry a;
      const std::vector<Nid> assoc = kids_of(kid_assoc, nid);
      if (ndb.FindNode(MakeNid(kNidTypeAssocContentsTable, NidIndexOf(nid)), a)) {
        if (CheckedTableRows(ndb, a, problem, nullptr) != assoc) problem("folder " + Hex(nid) + ": associated rows differ from its associated items");
      } else if (!assoc.empty()) {
        problem("folder " + Hex(nid) + " has associated items but no table for them");
      }
      if (U32Of(pc[tags::kContentCount]) != crows.size()) problem("folder " + Hex(nid) + ": content count differs from its rows");
      if ((U32Of(pc[tags::kSubfolders]) != 0) != !hierarchy.empty()) problem("folder " + Hex(nid) + ": subfolder flag differs from its rows");
      for (const TableRow& row : hierarchy) {
        NodeEntry kid;
        if (!ndb.FindNode(row.row_id, kid)) continue;
        PropMap kpc = ReadPropertyContext(ndb, kid);
        for (uint32_t tag : {tags::kDisplayName, tags::kContentCount, tags::kSubfolders}) {
          auto v = row.values.find(tag);
          if (v != row.values.end() && v->second != kpc[tag])
            problem("folder " + Hex(row.row_id) + ": hierarchy row " + Hex(tag) + " differs from the folder");
        }
      }
    } catch (const std::exception& e) {
      problem("folder " + Hex(nid) + " unreadable: " + e.what());
    }
  }
  // The tables no folder's check read: the templates, the search folders'.
  for (const NodeEntry& n : nodes) {
    const uint32_t type = NidTypeOf(n.nid);
    if (!IsTableType(type)) continue;
    if (type <= kNidTypeAssocContentsTable && HasNode(nodes, MakeNid(kNidTypeNormalFolder, NidIndexOf(n.nid)))) continue;
    try {
      CheckedTableRows(ndb, n, problem, nullptr);
    } catch (const std::exception& e) {
      problem("table " + Hex(n.nid) + " unreadable: " + e.what());
    }
  }
}

}  // namespace

std::string DumpFile(const std::string& path) {
  std::string why;
  if (!IsRegularFileOrLinkToOne(path, &why)) throw PstError("cannot open " + path + ": " + why);
  auto ndb = Ndb::Open(path, false);
  std::ostringstream o;
  ndb->ForEachNode([&](const NodeEntry& e) {
    o << "node " << Hex(e.nid) << " type " << Hex(NidTypeOf(e.nid)) << " parent " << Hex(e.nid_parent)
      << " data " << Hex(e.bid_data) << " sub " << Hex(e.bid_sub);
    try {
      Bytes first = e.bid_data ? ndb->ReadDataTree(e.bid_data).at(0) : Bytes();
      uint8_t sig = first.size() > 3 && first[2] == 0xEC ? first[3] : 0;
      o << " size " << ndb->ReadData(e.bid_data).size();
      for (const SubnodeEntry& s : ndb->ReadSubnodes(e.bid_sub)) o << " [sub " << Hex(s.nid) << "]";
      o << "\n";
      if (sig == 0) {
        o << "    raw " << ValueText(PT_BINARY, ndb->ReadData(e.bid_data)) << "\n";
      } else if (sig == 0xBC) {
        for (const auto& [tag, v] : ReadPropertyContext(*ndb, e)) o << "    " << Hex(tag) << " = " << ValueText(tag, v) << "\n";
      } else if (sig == 0x7C) {
        Table t = ReadTableContext(*ndb, e.bid_data, e.bid_sub);
        o << "    columns:";
        for (const auto& c : t.columns) o << " " << Hex(c.tag) << "@" << c.ib << "/" << int(c.cb) << "b" << int(c.ibit);
        o << "\n";
        for (const auto& r : t.rows) {
          o << "    row " << Hex(r.row_id) << ":";
          for (const auto& [tag, v] : r.values) o << " " << Hex(tag) << "=" << ValueText(tag, v);
          o << "\n";
        }
      }
    } catch (const std::exception& ex) {
      o << "  ERROR " << ex.what() << "\n";
    }
  });
  return o.str();
}

Report VerifyFile(const std::string& path) {
  Report r;
  // A FIFO or device would block the reads below forever.
  std::string why;
  if (!IsRegularFileOrLinkToOne(path, &why)) {
    r.problems.push_back("cannot open " + path + ": " + why);
    return r;
  }
  std::vector<NodeEntry> nodes;
  bool header_read = false;
  {
    Checker c(path, r);
    c.Run();
    nodes = std::move(c.nodes_);
    header_read = c.header_read_;
  }
  // The messaging checks run whatever the structure checks found (unless
  // the header itself is unreadable): a damaged block elsewhere should not
  // hide a folder whose rows are wrong.
  if (header_read) CheckMessaging(path, nodes, r);
  return r;
}

}  // namespace pst_verify
