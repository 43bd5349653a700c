// The B-trees of an ESE database: leaf counting and addressing by index,
// search by key, and the data of a leaf inside its page.
//
// Node layout inside a page value (u16 little-endian):
//   [common key size c]  only with value flag 0x04: the node's key starts
//                        with the first c bytes of value 0's data
//   local key size k
//   k bytes of local key
//   node data            a branch node's data starts with the u32 child page
// Value 0 of a page is the page's own header value (the common key prefix);
// it is never a node. Defunct values (flag 0x02) are not nodes either.
//
// Damage handling: every walk marks the pages it visits and stops a branch
// that reaches a page twice, goes deeper than kMaximumTreeDepth, or leads to
// a page of another object or one that cannot be read. A page with flag bits
// outside the allowed set, or a branch page with neighbours, fails the walk.
#include "ese/edb_page_tree_internal.h"

#include <algorithm>

namespace edb {

int edb_page_tree_read_node_value(const edb_page_t& page, const edb_io_handle_t& io_handle, uint16_t page_value_index,
                                  edb_data_definition_t* definition) {
  if (definition == nullptr || io_handle.page_size == 0 || page_value_index == 0) return -1;
  ByteView value;
  uint8_t value_flags = 0;
  if (!page.GetValue(page_value_index, &value, &value_flags)) return -1;
  definition->key.clear();
  size_t position = 0;
  if (value_flags & EDB_PAGE_VALUE_FLAG_HAS_COMMON_KEY_SIZE) {
    // Root pages hold no common key prefix: such a value is damage.
    if (page.flags & EDB_PAGE_FLAG_IS_ROOT) return -1;
    uint16_t common_key_size = 0;
    ByteView header_value;
    if (!value.ReadU16(0, &common_key_size) || !page.GetValue(0, &header_value) ||
        common_key_size > header_value.size())
      return -1;
    definition->key.assign(header_value.data(), header_value.data() + common_key_size);
    position = 2;
  }
  uint16_t local_key_size = 0;
  ByteView local_key;
  if (!value.ReadU16(position, &local_key_size) || !value.Sub(position + 2, local_key_size, &local_key)) return -1;
  definition->key.insert(definition->key.end(), local_key.data(), local_key.data() + local_key.size());
  position += 2 + local_key_size;

  const edb_page_value_t& entry = page.values[page_value_index];
  definition->page_number = page.page_number;
  definition->page_value_index = page_value_index;
  definition->page_offset = static_cast<int64_t>(page.page_number - 1) * io_handle.page_size + entry.offset;
  definition->data_offset = static_cast<uint16_t>(position);
  definition->data_size = static_cast<uint16_t>(value.size() - position);
  if (page.flags & EDB_PAGE_FLAG_IS_LEAF) {
    if (page.flags & EDB_PAGE_FLAG_IS_INDEX)
      definition->type = 'i';
    else if (page.flags & EDB_PAGE_FLAG_IS_LONG_VALUE)
      definition->type = 'l';
    else
      definition->type = 'r';
  } else {
    definition->type = 'n';
  }
  return 1;
}

namespace {

// The child page number of a branch node, or 0 when it has none (outside
// 1 to the last page).
uint32_t ChildPageNumber(const edb_page_t& page, const edb_data_definition_t& node, uint32_t last_page_number) {
  ByteView value;
  uint32_t child = 0;
  if (!page.GetValue(node.page_value_index, &value) || !value.ReadU32(node.data_offset, &child)) return 0;
  return (child >= 1 && child <= last_page_number) ? child : 0;
}

// Whether a page's nodes may be read at all (the structural checks).
int CheckPageForNodes(const edb_page_t& page) {
  if (page.flags & EDB_PAGE_FLAG_IS_EMPTY) return 0;
  if (page.flags & ~EDB_PAGE_FLAGS_ALLOWED) return -1;
  if (!(page.flags & EDB_PAGE_FLAG_IS_LEAF) && (page.previous_page_number != 0 || page.next_page_number != 0))
    return -1;
  return 1;
}

}  // namespace

PagePtr PageTree::GetTreePage(uint32_t page_number) {
  PagePtr page = pages_->GetPage(page_number);
  if (page && page->father_data_page_object_identifier != object_identifier_) return nullptr;
  return page;
}

int PageTree::WalkPage(uint32_t page_number, int depth, std::vector<bool>& visited, bool is_root) {
  if (depth > kMaximumTreeDepth || page_number >= visited.size() || visited[page_number]) {
    damaged_branches_++;
    return 0;
  }
  visited[page_number] = true;
  PagePtr page = GetTreePage(page_number);
  if (!page) {
    if (is_root) return -1;
    damaged_branches_++;
    return 0;
  }
  int check = CheckPageForNodes(*page);
  if (check <= 0) return check;
  if (page->values.size() <= 1) return 0;

  if (page->flags & EDB_PAGE_FLAG_IS_LEAF) {
    int count = 0;
    for (size_t index = 1; index < page->values.size(); index++)
      if (!(page->values[index].flags & EDB_PAGE_VALUE_FLAG_IS_DEFUNCT)) count++;
    if (count > 0) {
      leaf_pages_.push_back(LeafPage{page_number, number_of_leaves_, count});
      number_of_leaves_ += count;
    }
    return 1;
  }
  const uint32_t last_page_number = pages_->io().last_page_number;
  for (size_t index = 1; index < page->values.size(); index++) {
    if (page->values[index].flags & EDB_PAGE_VALUE_FLAG_IS_DEFUNCT) continue;
    edb_data_definition_t node;
    if (edb_page_tree_read_node_value(*page, pages_->io(), static_cast<uint16_t>(index), &node) != 1) {
      damaged_branches_++;
      continue;
    }
    uint32_t child = ChildPageNumber(*page, node, last_page_number);
    if (child == 0) continue;
    if (WalkPage(child, depth + 1, visited, false) < 0) return -1;
  }
  return 1;
}

int PageTree::BuildLeafIndex() {
  if (index_state_ != 0) return index_state_;
  leaf_pages_.clear();
  number_of_leaves_ = 0;
  damaged_branches_ = 0;
  const edb_io_handle_t& io = pages_->io();
  if (io.page_size == 0 || root_page_number_ == 0 || root_page_number_ > io.last_page_number) {
    index_state_ = -1;
    return -1;
  }
  std::vector<bool> visited(static_cast<size_t>(io.last_page_number) + 1, false);
  if (WalkPage(root_page_number_, 0, visited, true) < 0) {
    leaf_pages_.clear();
    number_of_leaves_ = 0;
    index_state_ = -1;
    return -1;
  }
  index_state_ = 1;
  return 1;
}

int PageTree::GetNumberOfLeaves(int* number_of_leaves) {
  if (number_of_leaves == nullptr) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  if (BuildLeafIndex() != 1) return -1;
  *number_of_leaves = number_of_leaves_;
  return 1;
}

int PageTree::damaged_branches() {
  std::lock_guard<std::mutex> lock(mutex_);
  return damaged_branches_;
}

int PageTree::GetLeafByIndex(int leaf_index, edb_data_definition_t* leaf) {
  if (leaf == nullptr || leaf_index < 0) return -1;
  LeafPage leaf_page{};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (BuildLeafIndex() != 1 || leaf_index >= number_of_leaves_) return -1;
    auto found = std::upper_bound(leaf_pages_.begin(), leaf_pages_.end(), leaf_index,
                                  [](int index, const LeafPage& entry) { return index < entry.first_leaf_index; });
    leaf_page = *(found - 1);
  }
  PagePtr page = GetTreePage(leaf_page.page_number);
  if (!page) return -1;
  int wanted = leaf_index - leaf_page.first_leaf_index;
  for (size_t index = 1; index < page->values.size(); index++) {
    if (page->values[index].flags & EDB_PAGE_VALUE_FLAG_IS_DEFUNCT) continue;
    if (wanted-- == 0)
      return edb_page_tree_read_node_value(*page, pages_->io(), static_cast<uint16_t>(index), leaf);
  }
  return -1;
}

int PageTree::SearchPage(uint32_t page_number, int depth, std::vector<uint32_t>& visited, const uint8_t* key,
                         size_t key_size, uint8_t flags, edb_data_definition_t* leaf, bool is_root) {
  // A search touches few pages: a short list is the cheapest visited set.
  if (depth > kMaximumTreeDepth || std::find(visited.begin(), visited.end(), page_number) != visited.end())
    return 0;
  visited.push_back(page_number);
  PagePtr page = GetTreePage(page_number);
  if (!page) return is_root ? -1 : 0;
  int check = CheckPageForNodes(*page);
  if (check <= 0) return check;
  const bool is_leaf_page = (page->flags & EDB_PAGE_FLAG_IS_LEAF) != 0;
  const uint32_t last_page_number = pages_->io().last_page_number;

  for (size_t index = 1; index < page->values.size(); index++) {
    if (page->values[index].flags & EDB_PAGE_VALUE_FLAG_IS_DEFUNCT) continue;
    edb_data_definition_t node;
    if (edb_page_tree_read_node_value(*page, pages_->io(), static_cast<uint16_t>(index), &node) != 1) return -1;
    int difference = 0;
    if (node.key.empty()) {
      difference = -1;
    } else {
      size_t compare_size = std::min(key_size, node.key.size());
      for (size_t j = 0; j < compare_size && difference == 0; j++) {
        uint8_t search_byte = (flags & 1) ? key[key_size - 1 - j] : key[j];
        difference = static_cast<int>(search_byte) - static_cast<int>(node.key[j]);
      }
    }
    if (is_leaf_page) {
      if (difference == 0 && node.key.size() == key_size) {
        *leaf = std::move(node);
        return 1;
      }
      if (difference < 0) return 0;
      continue;
    }
    if (difference > 0) continue;
    uint32_t child = ChildPageNumber(*page, node, last_page_number);
    if (child != 0) {
      int result = SearchPage(child, depth + 1, visited, key, key_size, flags, leaf, false);
      if (result != 0) return result;
    }
    if (difference < 0) return 0;
  }
  return 0;
}

int PageTree::GetLeafByKey(const uint8_t* key, size_t key_size, uint8_t flags, edb_data_definition_t* leaf) {
  if (key == nullptr || key_size == 0 || leaf == nullptr || flags > 1) return -1;
  const edb_io_handle_t& io = pages_->io();
  if (io.page_size == 0 || root_page_number_ == 0 || root_page_number_ > io.last_page_number) return -1;
  std::vector<uint32_t> visited;
  return SearchPage(root_page_number_, 0, visited, key, key_size, flags, leaf, true);
}

int PageTree::ReadLeafData(const edb_data_definition_t& leaf, PagePtr* page, ByteView* data) {
  if (page == nullptr || data == nullptr) return -1;
  if (leaf.type != 'i' && leaf.type != 'r' && leaf.type != 'l') return -1;
  PagePtr leaf_page = GetTreePage(leaf.page_number);
  ByteView value;
  if (!leaf_page || !leaf_page->GetValue(leaf.page_value_index, &value) || !value.From(leaf.data_offset, data))
    return -1;
  *page = std::move(leaf_page);
  return 1;
}

}  // namespace edb
