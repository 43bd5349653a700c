// Inside the ESE reader: the B-tree of pages behind the catalog, a table's
// records and a table's long values. Leaves are counted and addressed by
// index (depth-first order) and found by key. Every walk is bounded: each
// page is visited at most once per walk and the depth is limited, so a tree
// whose child points back to an ancestor stops that branch.
//
// A tree is safe to use from several threads at once (its leaf index is built
// once, under a lock; pages come from the shared, locked page source).
#pragma once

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

class PageTree {
 public:
  PageTree(std::shared_ptr<PageSource> pages, uint32_t object_identifier, uint32_t root_page_number)
      : pages_(std::move(pages)), object_identifier_(object_identifier), root_page_number_(root_page_number) {}

  // The number of leaves. -1 when the tree cannot be walked (no page size, a
  // root that cannot be read or belongs to another object, a page with flags
  // outside the allowed set, a branch page with neighbours).
  int GetNumberOfLeaves(int* number_of_leaves);

  // Leaf `leaf_index` (0-based, depth-first order). -1 when out of range or
  // unreadable.
  int GetLeafByIndex(int leaf_index, edb_data_definition_t* leaf);

  // The leaf whose key equals `key` (flags 1: the search key is read from its
  // last byte backwards). 1 found, 0 not found, -1 failure.
  int GetLeafByKey(const uint8_t* key, size_t key_size, uint8_t flags, edb_data_definition_t* leaf);

  // The data of a leaf ('i', 'l' or 'r') inside its page. `page` keeps the
  // bytes alive for as long as the caller holds it. 1, or -1.
  int ReadLeafData(const edb_data_definition_t& leaf, PagePtr* page, ByteView* data);

  // Branches the last leaf walk stopped because of damage (a page visited
  // twice, too deep, a child of another object, an unreadable child).
  int damaged_branches();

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
  int BuildLeafIndex();  // under mutex_
  int WalkPage(uint32_t page_number, int depth, std::vector<bool>& visited, bool is_root);
  int SearchPage(uint32_t page_number, int depth, std::vector<uint32_t>& visited, const uint8_t* key, size_t key_size,
                 uint8_t flags, edb_data_definition_t* leaf, bool is_root);
  // The page of this tree, checked: nullptr when unreadable or owned by
  // another object.
  PagePtr GetTreePage(uint32_t page_number);

  std::shared_ptr<PageSource> pages_;
  uint32_t object_identifier_;
  uint32_t root_page_number_;

  std::mutex mutex_;
  int index_state_ = 0;  // 0 not built, 1 built, -1 failed
  int number_of_leaves_ = 0;
  int damaged_branches_ = 0;
  std::vector<LeafPage> leaf_pages_;
};

// Reads the node at value `page_value_index` of `page` into `definition`:
// its key (common prefix from value 0 plus its local key), data offset and
// size, and its type from the page flags. 1, or -1 for a value that cannot
// be a node.
int edb_page_tree_read_node_value(const edb_page_t& page, const edb_io_handle_t& io_handle,
                                  uint16_t page_value_index, edb_data_definition_t* definition);

}  // namespace edb
