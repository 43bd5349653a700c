// Structural verifier of PST files: see pst_verify.h.
//
// It reads the header, pages and blocks itself (not through the engine's
// trees) so that a fault in the engine's reading does not hide the same
// fault in its writing; values inside nodes are decoded with the engine's
// property and table readers.
#include "tests/tools/pst-verify/pst_verify.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "platform/outlook/pst/pst_ltp.h"
#include "platform/outlook/pst/pst_ndb.h"
#include "platform/outlook/pst/pst_store.h"

namespace pst_verify {

using namespace pst;

std::string Report::Text() const {
  std::ostringstream o;
  o << "nodes " << nodes << ", blocks " << blocks << ", folders " << folders << ", messages " << messages
    << ", leaked bytes " << leaked_bytes << "\n";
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

class Checker {
 public:
  Checker(const std::string& path, Report& r) : r_(r), in_(path, std::ios::binary) {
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

  // Marks bytes as used by a structure; overlaps are problems.
  void Use(uint64_t ib, uint64_t size, const std::string& what) {
    auto it = used_.upper_bound(ib);
    if (it != used_.begin()) {
      auto prev = std::prev(it);
      if (prev->first + prev->second.first > ib) Problem(what + " overlaps " + prev->second.second);
    }
    if (it != used_.end() && it->first < ib + size) Problem(what + " overlaps " + it->second.second);
    used_[ib] = {size, what};
  }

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
    if (header_[248] != 2) Problem("AMaps not marked valid");
    eof_ = Rd64(header_ + 184);
    if (eof_ > size_) Problem("file shorter than its end offset");
    if ((eof_ - 0x4400) % kAMapCoverage != 0) Problem("file end not at a section boundary");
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
        Use(ib, 512, "map page " + Hex(ib));
      }
      for (uint32_t b = 0; b < kAMapBits; ++b)
        if (!(amaps_[s][b >> 3] & (0x80 >> (b & 7)))) ++free_bits;
    }
    if (Rd64(header_ + 200) != free_bits * 64) Problem("header free byte count disagrees with the AMaps");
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
    Use(ib, 512, what);
    if (p[496] != type || p[497] != type) Problem(what + ": wrong type");
    if (Rd32(p + 500) != PstCrc(p, 496)) Problem(what + ": CRC");
    if (Rd16(p + 498) != ComputeSig(ib, bid)) Problem(what + ": signature");
    if (Rd64(p + 504) != bid) Problem(what + ": id disagrees with its reference");
    const uint8_t cent = p[488], cmax = p[489], cb = p[490], lvl = p[491];
    if (level >= 0 && lvl != level) Problem(what + ": level disagrees with its parent");
    if (cent > cmax || uint32_t(cent) * cb > 488) Problem(what + ": entry count");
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
        NodeEntry n{Nid(key), Rd64(e + 8), Rd64(e + 16), Rd32(e + 24)};
        nodes_[n.nid] = n;
      } else {
        BlockEntry b{key, Rd64(e + 8), Rd16(e + 16), Rd16(e + 18)};
        blocks_[key] = b;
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

  void Ref(uint64_t bid, const std::string& from) {
    bid &= ~uint64_t(1);  // bit 0 of a reference is reserved: readers ignore it
    if (!bid) return;
    refs_[bid]++;
    if (!blocks_.count(bid)) Problem(from + " refers to a missing block " + Hex(bid));
  }

  void CheckBlocks() {
    const bool permute = header_[513] == 1;
    for (auto& [bid, b] : blocks_) {
      Use(b.ib, BlockDiskSize(b.cb), "block " + Hex(bid));
      Bytes raw;
      if (!ReadBlockRaw(b, raw)) {
        Problem("block " + Hex(bid) + " fails its trailer or CRC");
        continue;
      }
      if (!IsInternalBid(bid)) continue;
      (void)permute;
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
    for (auto& [nid, n] : nodes_) {
      Ref(n.bid_data, "node " + Hex(nid));
      Ref(n.bid_sub, "node " + Hex(nid));
    }
    for (auto& [bid, b] : blocks_) {
      const uint32_t refs = refs_.count(bid) ? refs_[bid] : 0;
      if (refs == 0) Problem("block " + Hex(bid) + " is referenced by nothing");
      else if (b.ref_count != refs + 1) Problem("block " + Hex(bid) + " reference count " + std::to_string(b.ref_count) + ", used " + std::to_string(refs) + " times");
    }
  }

  void CheckAllocation() {
    for (const auto& [ib, what] : used_) {
      if (ib < 0x4400) continue;
      for (uint64_t o = ib; o < ib + what.first; o += 64) {
        const uint64_t s = (o - 0x4400) / kAMapCoverage;
        const uint64_t bit = (o - 0x4400 - s * kAMapCoverage) / 64;
        if (s >= amaps_.size() || !(amaps_[s][bit >> 3] & (0x80 >> (bit & 7)))) {
          Problem(what.second + " lies in space the AMap calls free");
          break;
        }
      }
    }
    // Allocated but unused: leaks, counted, not a fault.
    for (uint64_t s = 0; s < amaps_.size(); ++s)
      for (uint64_t bit = 0; bit < kAMapBits; ++bit) {
        if (!(amaps_[s][bit >> 3] & (0x80 >> (bit & 7)))) continue;
        const uint64_t o = 0x4400 + s * kAMapCoverage + bit * 64;
        auto it = used_.upper_bound(o);
        bool covered = false;
        if (it != used_.begin()) {
          auto prev = std::prev(it);
          covered = prev->first + prev->second.first > o;
        }
        if (!covered) r_.leaked_bytes += 64;
      }
  }

  void Run() {
    CheckHeader();
    if (!r_.problems.empty()) return;
    CheckMaps();
    CheckTree(Rd64(header_ + 216), Rd64(header_ + 224), kPtypeNBT, 0, -1, 0, true);
    CheckTree(Rd64(header_ + 232), Rd64(header_ + 240), kPtypeBBT, 0, -1, 0, true);
    r_.nodes = nodes_.size();
    r_.blocks = blocks_.size();
    CheckBlocks();
    CheckAllocation();
  }

  std::map<Nid, NodeEntry> nodes_;

 private:
  Report& r_;
  std::ifstream in_;
  uint64_t size_ = 0, eof_ = 0;
  uint8_t header_[564] = {};
  std::map<uint64_t, std::pair<uint64_t, std::string>> used_;
  std::vector<std::array<uint8_t, 496>> amaps_;
  std::map<uint64_t, BlockEntry> blocks_;
  std::map<uint64_t, uint32_t> refs_;
  std::set<uint64_t> pages_seen_;
};

// Messaging checks: every table row against its object.
void CheckMessaging(const std::string& path, const std::map<Nid, NodeEntry>& nodes, Report& r) {
  auto problem = [&](const std::string& p) {
    if (r.problems.size() < 200) r.problems.push_back(p);
  };
  std::unique_ptr<PstStore> store;
  try {
    store = PstStore::Open(path, false);
  } catch (const std::exception& e) {
    problem(std::string("store does not open: ") + e.what());
    return;
  }
  const Ndb& ndb = store->ndb();
  for (Nid must : {kNidMessageStore, kNidNameToIdMap, kNidRootFolder, kNidHierarchyTableTemplate,
                   kNidContentsTableTemplate, kNidAssocContentsTableTemplate, kNidAttachmentTableTemplate,
                   kNidRecipientTableTemplate, kNidSearchManagementQueue, kNidSearchActivityList})
    if (!nodes.count(must)) problem("required node " + Hex(must) + " is missing");
  for (Nid f : {store->IpmSubtree(), store->DeletedItems(), store->SearchRoot()})
    if (f && !nodes.count(f)) problem("store names folder " + Hex(f) + " that does not exist");
  // Children of each folder by parent links.
  std::map<Nid, std::set<Nid>> kid_folders, kid_messages, kid_assoc;
  for (const auto& [nid, n] : nodes) {
    const uint32_t t = NidTypeOf(nid);
    if ((t == kNidTypeNormalFolder || t == kNidTypeSearchFolder) && nid != kNidRootFolder) kid_folders[n.nid_parent].insert(nid);
    if (t == kNidTypeNormalMessage) kid_messages[n.nid_parent].insert(nid);
    if (t == kNidTypeAssocMessage) kid_assoc[n.nid_parent].insert(nid);
    if (t == kNidTypeNormalFolder && nid != kNidRootFolder && NidIndexOf(nid) < 0x400)
      problem("folder id " + Hex(nid) + " lies among the reserved ids");
  }
  for (const auto& [nid, n] : nodes) {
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
      Table ht = ReadTableContext(ndb, h.bid_data, h.bid_sub);
      Table ct = ReadTableContext(ndb, c.bid_data, c.bid_sub);
      std::set<Nid> hrows, crows;
      for (const TableRow& row : ht.rows) hrows.insert(row.row_id);
      for (const TableRow& row : ct.rows) crows.insert(row.row_id);
      if (hrows != kid_folders[nid]) problem("folder " + Hex(nid) + ": hierarchy rows differ from its subfolders");
      if (crows != kid_messages[nid]) problem("folder " + Hex(nid) + ": contents rows differ from its messages");
      NodeEntry a;
      if (ndb.FindNode(MakeNid(kNidTypeAssocContentsTable, NidIndexOf(nid)), a)) {
        std::set<Nid> arows;
        for (const TableRow& row : ReadTableContext(ndb, a.bid_data, a.bid_sub).rows) arows.insert(row.row_id);
        if (arows != kid_assoc[nid]) problem("folder " + Hex(nid) + ": associated rows differ from its associated items");
      } else if (!kid_assoc[nid].empty()) {
        problem("folder " + Hex(nid) + " has associated items but no table for them");
      }
      if (U32Of(pc[tags::kContentCount]) != ct.rows.size()) problem("folder " + Hex(nid) + ": content count differs from its rows");
      if ((U32Of(pc[tags::kSubfolders]) != 0) != !ht.rows.empty()) problem("folder " + Hex(nid) + ": subfolder flag differs from its rows");
      for (const TableRow& row : ht.rows) {
        NodeEntry kid;
        if (!ndb.FindNode(row.row_id, kid)) continue;
        PropMap kpc = ReadPropertyContext(ndb, kid);
        for (uint32_t tag : {tags::kDisplayName, tags::kContentCount, tags::kSubfolders}) {
          auto a = row.values.find(tag);
          if (a != row.values.end() && a->second != kpc[tag])
            problem("folder " + Hex(row.row_id) + ": hierarchy row " + Hex(tag) + " differs from the folder");
        }
      }
      for (const TableRow& row : ct.rows) {
        if (!nodes.count(row.row_id)) continue;
        ++r.messages;
        Message m = store->ReadMessage(row.row_id);
        for (uint32_t tag : {tags::kSubject, tags::kMessageFlags, tags::kMessageSize, tags::kMessageClass}) {
          auto a = row.values.find(tag);
          auto b = m.props.find(tag);
          if (a != row.values.end() && (b == m.props.end() || a->second != b->second))
            problem("message " + Hex(row.row_id) + ": contents row " + Hex(tag) + " differs from the message");
        }
        if (!m.props.count(tags::kMessageSize)) problem("message " + Hex(row.row_id) + " has no size");
        const bool has = (U32Of(m.props[tags::kMessageFlags]) & 0x10) != 0;
        if (has != !m.attachments.empty()) problem("message " + Hex(row.row_id) + ": attachment flag differs from its attachments");
      }
    } catch (const std::exception& e) {
      problem("folder " + Hex(nid) + " unreadable: " + e.what());
    }
  }
}

}  // namespace

std::string DumpFile(const std::string& path) {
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
  Checker c(path, r);
  c.Run();
  if (r.problems.empty()) CheckMessaging(path, c.nodes_, r);
  return r;
}

}  // namespace pst_verify
