// The node database of a Unicode PST file: header, allocation maps, blocks,
// data trees, subnode trees and the two B-trees (nodes and blocks).
//
// Writing is copy-on-write: blocks go into space the last written header
// does not reference, B-tree pages are rewritten to new places, and Commit()
// writes the pages, the last header again with its maps marked not valid,
// the allocation maps and, last, the new header, maps valid. Space freed
// in a transaction is reused only after the header that no longer needs it
// is on disk, so a run cut short at any point leaves a file that opens as of
// the last completed Commit() (cut short while the maps change, with maps
// marked for readers to rebuild from the trees, as every writable open
// does); a change that fails part-way (a write refused on a full disk) is
// forgotten by Rollback(), so the engine goes on from that state too. That
// ordering leaves the space the last commit freed marked used in the maps
// on disk; closing a file whose last change was committed writes the maps
// and the header once more (the same way) to free it.
//
// Memory stays bounded at any file size: the B-trees are read a page at a
// time as walks need them and the pages not used lately are dropped after
// a commit; the allocator keeps bitmaps only of sections with free space,
// and an index over them instead of walking every section.
//
// Reading checks what it relies on (signatures, ids, sizes, checksums of
// pages and blocks) and throws PstError on damage. Not thread-safe: one
// owner at a time.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/outlook/pst/pst_format.h"

namespace pst {

struct Bref {
  Bid bid = 0;
  uint64_t ib = 0;
};

struct NodeEntry {
  Nid nid = 0;
  Bid bid_data = 0;
  Bid bid_sub = 0;
  Nid nid_parent = 0;
};

struct BlockEntry {
  Bid bid = 0;
  uint64_t ib = 0;
  uint16_t cb = 0;
  uint16_t ref_count = 0;
};

struct SubnodeEntry {
  Nid nid = 0;
  Bid bid_data = 0;
  Bid bid_sub = 0;
};

// Where the fixed map pages of one 253,952-byte section of the file sit.
struct SectionMapPages {
  uint64_t amap = 0;
  uint64_t pmap = 0;   // 0 when the section has none
  uint64_t fmap = 0;   // 0 when the section has none
  uint64_t fpmap = 0;  // 0 when the section has none
};
uint64_t SectionBase(uint64_t section_index);
SectionMapPages MapPagesOfSection(uint64_t section_index);

class Ndb {
 public:
  // Creates a new, empty file (fails if it cannot be created) and writes an
  // empty, valid database: header, one section of maps, empty B-trees.
  static std::unique_ptr<Ndb> Create(const std::string& path, Crypt crypt = Crypt::None);
  // Opens an existing Unicode PST; writable opens it for appending.
  static std::unique_ptr<Ndb> Open(const std::string& path, bool writable);
  ~Ndb();
  Ndb(const Ndb&) = delete;
  Ndb& operator=(const Ndb&) = delete;

  // ---- reading ----
  bool FindNode(Nid nid, NodeEntry& out) const;
  bool FindBlock(Bid bid, BlockEntry& out) const;
  // One block's data, decoded. Throws on a missing or damaged block.
  Bytes ReadBlock(Bid bid) const;
  // The leaf blocks of a data tree, in order.
  std::vector<Bytes> ReadDataTree(Bid bid) const;
  // The leaf blocks' ids of a data tree, in order.
  std::vector<Bid> DataTreeLeafIds(Bid bid) const;
  // All bytes of a data tree (bounded by max_bytes).
  Bytes ReadData(Bid bid, uint64_t max_bytes = (uint64_t(1) << 31)) const;
  // The entries of a subnode tree, in key order.
  std::vector<SubnodeEntry> ReadSubnodes(Bid bid) const;
  // Whole-tree walks: pages not in memory are read for the walk only.
  void ForEachNode(const std::function<void(const NodeEntry&)>& fn) const;
  void ForEachBlock(const std::function<void(const BlockEntry&)>& fn) const;
  std::vector<NodeEntry> ChildNodes(Nid parent) const;

  Crypt crypt() const { return crypt_; }
  bool writable() const { return writable_; }
  uint64_t FileEof() const;
  const std::string& path() const { return path_; }

  // ---- writing (writable files only) ----
  // A new data block holding data (at most 8176 bytes), reference count 2.
  Bid WriteDataBlock(const uint8_t* data, size_t size);
  // A data tree over the given leaves. A leaf with a non-zero existing id is
  // reused as it is; the others are written. Fills leaf_ids when given.
  struct Leaf {
    const Bytes* data = nullptr;
    Bid existing = 0;
  };
  Bid WriteDataTree(const std::vector<Leaf>& leaves, std::vector<Bid>* leaf_ids = nullptr);
  // Convenience: splits data into 8176-byte leaves.
  Bid WriteData(const Bytes& data);
  // A subnode tree over entries (sorted here); 0 when empty. Fills blocks,
  // when given, with the ids of the tree's own blocks.
  Bid WriteSubnodeTree(std::vector<SubnodeEntry> entries, std::vector<Bid>* blocks = nullptr);
  // A new internal block (an index block of a data or subnode tree).
  Bid WriteInternalBlock(const Bytes& data);
  // Drops one reference to a block; the last one frees its space, for reuse
  // once a header that no longer names it is on disk.
  void ReleaseBlock(Bid bid);
  // Releases a data tree: its index blocks and its leaves.
  void ReleaseDataTree(Bid root);
  // Frees every block reachable from the old roots and not from the new ones.
  void ReleaseUnreferenced(const std::vector<Bid>& old_roots, const std::vector<Bid>& new_roots);

  void PutNode(const NodeEntry& entry);
  void RemoveNode(Nid nid);
  // A fresh node id of the given type that no node uses yet.
  Nid NewNid(uint32_t type);
  // Marks an id as used so NewNid never hands it out.
  void ReserveNid(Nid nid);

  // Writes the B-tree pages, maps and header: the file now shows every
  // change made so far. When it throws (a write refused), call Rollback().
  void Commit();
  // Forgets every change since the last completed Commit() (or the open):
  // the engine is again as that commit left the file, and the next
  // Commit(), or the close, writes nothing of the forgotten change. Call it
  // when a change fails part-way, wherever it failed. Throws PstError when
  // the file cannot be read back; every later change then fails too.
  void Rollback();
  // Grows the file to at least the given number of map sections (tests of
  // far offsets use this; the space is left sparse and free).
  void GrowToSections(uint64_t sections);
  uint64_t SectionCount() const;

  // Header fields kept for inspection by tests and the verifier.
  uint32_t HeaderUnique() const;

  struct Impl;

 private:
  Ndb();
  std::unique_ptr<Impl> impl_;
  std::string path_;
  Crypt crypt_ = Crypt::None;
  bool writable_ = false;
};

}  // namespace pst
