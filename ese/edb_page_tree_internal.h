// Inside the ESE reader: the B-tree of pages behind the catalog, a table's
// records and a table's long values. Leaves are counted and addressed by
// index (depth-first order) and found by key. Every walk is bounded: each
// page is visited at most once per walk and the depth is limited, so a tree
// whose child points back to an ancestor stops that branch. A child must
// also sit at the level of its place (leaves all at one depth) and keep its
// keys within the range its parent gives it; the walk and the search skip
// and count a child that does not, and go on.
//
// A tree is safe to use from several threads at once (its leaf index is built
// once, under a lock; pages come from the shared, locked page source).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ese/edb_byte_view.h"
#include "ese/edb_error.h"
#include "ese/edb_page_internal.h"

// The value of one tree node.
struct edb_data_definition_t {
  uint8_t type = 0;  // 'n' branch, 'i' index leaf, 'l' long-value leaf, 'r' record leaf, 0 none
  std::vector<uint8_t> key;
  int64_t page_offset = 0;  // vector offset of the node: (page − 1) × page size + value offset
  uint32_t page_number = 0;
  uint16_t page_value_index = 0;
  uint16_t data_offset = 0;  // where the node's data begins inside the page value
  uint16_t data_size = 0;    // the rest of the value
};

namespace edb {

constexpr int kMaximumTreeDepth = 32;

// A node's key as it lies in its page, not copied: the common prefix (the
// first bytes of value 0) followed by the local key. Valid while the page
// is held.
struct NodeKey {
  ByteView prefix;
  ByteView local;
  size_t size() const { return prefix.size() + local.size(); }
  bool empty() const { return size() == 0; }
  uint8_t at(size_t index) const {
    return index < prefix.size() ? prefix.data()[index] : local.data()[index - prefix.size()];
  }
};

// The key of the node at value `page_value_index` of `page` and where its
// data begins in the value. false for a value that cannot be a node (value
// 0, a damaged value, a common key on a root page or longer than value 0, a
// local key past the value).
bool ReadNodeKey(const edb_page_t& page, uint16_t page_value_index, NodeKey* key, uint16_t* data_offset);

// Compares two keys over the shorter of the two, as the search does: the
// first byte difference (first − second), or 0 when one is a prefix of the
// other.
int CompareKeys(const NodeKey& first, const NodeKey& second);

// The keys a child page may hold, from its parent: from `lower` to `upper`,
// both inclusive; nullptr or an empty key bounds nothing.
struct KeyRange {
  const NodeKey* lower = nullptr;
  const NodeKey* upper = nullptr;
};

class PageTree {
 public:
  // `damage_owner`: the table the tree's damage is noted under in the
  // file's damage log (a long-value tree: its table's object); 0 for the
  // tree's own object.
  PageTree(std::shared_ptr<PageSource> pages, uint32_t object_identifier, uint32_t root_page_number,
           uint32_t damage_owner = 0)
      : pages_(std::move(pages)),
        object_identifier_(object_identifier),
        root_page_number_(root_page_number),
        damage_owner_(damage_owner != 0 ? damage_owner : object_identifier) {}

  // The number of leaves. -1 when the tree cannot be walked (no page size, a
  // root that cannot be read or belongs to another object, a page with flags
  // outside the allowed set, a branch page with neighbours).
  int GetNumberOfLeaves(int* number_of_leaves);

  // Leaf `leaf_index` (0-based, depth-first order). -1 when out of range or
  // unreadable.
  int GetLeafByIndex(int leaf_index, edb_data_definition_t* leaf);

  // The leaf whose key equals `key` (flags 1: the search key is read from its
  // last byte backwards). 1 found, 0 not found, -1 failure. `last_leaf_page`,
  // when given, receives the last leaf page the search looked at (0: none),
  // where a key that should be there is missing.
  int GetLeafByKey(const uint8_t* key, size_t key_size, uint8_t flags, edb_data_definition_t* leaf,
                   uint32_t* last_leaf_page = nullptr);

  // The data of a leaf ('i', 'l' or 'r') inside its page. `page` keeps the
  // bytes alive for as long as the caller holds it. 1, or -1.
  int ReadLeafData(const edb_data_definition_t& leaf, PagePtr* page, ByteView* data);

  // Branches the leaf walk skipped as damaged (a page visited twice, too
  // deep, a child of another object, at the wrong level or with keys outside
  // its parent's range, an empty page, a child past the end of the file, an
  // unreadable child or node).
  int damaged_branches();
  // The same kinds of damage met by searches by key, summed over every
  // search of this tree (a damaged node met by two searches counts twice).
  int damaged_search_nodes() const { return damaged_search_nodes_.load(std::memory_order_relaxed); }

  // Notes page `page_number` in the file's damage log under the tree's
  // table. The walk and the search note what they skip or find wrong
  // themselves (a page that cannot be read or is cut short by the end of the
  // file, an all-zero page or one of another object, a page of the wrong
  // kind or level, keys outside the parent's range, a leaf whose neighbour
  // links disagree with its place, an XOR-32 checksum that disagrees);
  // readers of leaves note what they find wrong in a leaf.
  void NoteDamage(uint32_t page_number) { pages_->damage().Record(damage_owner_, page_number); }

  PageSource& pages() const { return *pages_; }
  const std::shared_ptr<PageSource>& shared_pages() const { return pages_; }
  uint32_t object_identifier() const { return object_identifier_; }
  uint32_t root_page_number() const { return root_page_number_; }

 private:
  struct LeafPage {
    uint32_t page_number;
    int first_leaf_index;
    int number_of_leaves;
  };
  struct SearchKey {
    const uint8_t* key;
    size_t key_size;
    uint8_t flags;
  };
  int BuildLeafIndex();  // under mutex_
  // `range` is nullptr for the root, which is never skipped.
  int WalkPage(uint32_t page_number, int depth, std::vector<bool>& visited, const KeyRange* range);
  int SearchPage(uint32_t page_number, int depth, std::vector<uint32_t>& visited, const SearchKey& search,
                 const KeyRange* range, edb_data_definition_t* leaf, uint32_t* last_leaf_page);
  // The page of this tree, checked: nullptr when unreadable or owned by
  // another object (noted as damage, as is a checksum mismatch).
  PagePtr GetTreePage(uint32_t page_number);
  // Skips a branch of the walk: counted, and `page_number` noted.
  void SkipDamagedBranch(uint32_t page_number);
  // The leaves of a sound tree are linked in walk order (previous and next
  // page numbers, 0 at both ends): a leaf page whose links disagree with
  // the leaves the walk met just before and after it is out of its place
  // (a page copied over another one). Only leaves met without damage in
  // between are compared. Under mutex_, during the walk.
  void CheckLeafLinks(const edb_page_t& page);
  void CheckLastLeafLink();
  // The depth of the tree's leaves (0: the root is a leaf), read once along
  // three paths from the root; -1 when no two of them agree (the level is
  // then not checked).
  int ExpectedLeafDepth();
  // The depth at which the path that takes, on every branch page, the first
  // (position 0), middle (1) or last (2) node reaches a leaf; -1 when the
  // path cannot be followed.
  int PathDepth(int position);
  // Whether a child page at `depth` sits at the level its place wants and
  // keeps its keys within `range`.
  bool FitsItsPlace(const edb_page_t& page, int depth, const KeyRange& range);

  std::shared_ptr<PageSource> pages_;
  uint32_t object_identifier_;
  uint32_t root_page_number_;
  uint32_t damage_owner_;

  std::mutex mutex_;
  int index_state_ = 0;  // 0 not built, 1 built, -1 failed
  int number_of_leaves_ = 0;
  int damaged_branches_ = 0;
  std::vector<LeafPage> leaf_pages_;
  // The last leaf page the walk took: its number, its next link, and
  // damaged_branches_ as it was then (CheckLeafLinks).
  bool have_previous_leaf_ = false;
  uint32_t previous_leaf_page_ = 0;
  uint32_t previous_leaf_next_ = 0;
  int previous_leaf_damage_mark_ = 0;
  std::atomic<int> damaged_search_nodes_{0};
  std::once_flag leaf_depth_once_;
  int leaf_depth_ = -1;  // written once, under leaf_depth_once_
};

// Reads the node at value `page_value_index` of `page` into `definition`:
// its key (common prefix from value 0 plus its local key), data offset and
// size, and its type from the page flags. 1, or -1 for a value that cannot
// be a node.
int edb_page_tree_read_node_value(const edb_page_t& page, const edb_io_handle_t& io_handle,
                                  uint16_t page_value_index, edb_data_definition_t* definition);

}  // namespace edb
