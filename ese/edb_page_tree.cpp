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
// A branch node's key bounds the keys below it (checked on small pages
// only, see FitsItsPlace): the keys of its child lie
// between the key of the node before it (or the parent's own lower bound)
// and its own key (the parent's upper bound when its key is empty, as the
// last node of a branch page has it). Keys are compared as the search
// compares them, over the shorter of the two, so both bounds are inclusive.
//
// Damage handling, one policy for the walk and the search: a child that
// cannot be trusted is skipped and counted, and the rest of the tree is
// read. A child is not trusted when it cannot be read or belongs to another
// object, is reached twice (a loop) or deeper than kMaximumTreeDepth, sits at
// another level than the tree's leaves (a leaf above or below them, a branch
// page where leaves belong), or holds keys outside the range its parent
// gives it. A node that cannot be read is skipped and counted the same way.
// Only a root that cannot be read, a page with flag bits outside the allowed
// set, or a branch page with neighbours fails the whole walk or search.
// Whatever is skipped, fails or is found wrong is also noted in the file's
// damage log under the tree's table (see NoteDamage); what is merely noted
// (a checksum mismatch, leaf links out of place) is read all the same.
#include "ese/edb_page_tree_internal.h"

#include <algorithm>

namespace edb {

bool ReadNodeKey(const edb_page_t& page, uint16_t page_value_index, NodeKey* key, uint16_t* data_offset) {
  if (key == nullptr || data_offset == nullptr || page_value_index == 0) return false;
  ByteView value;
  uint8_t value_flags = 0;
  if (!page.GetValue(page_value_index, &value, &value_flags)) return false;
  size_t position = 0;
  key->prefix = ByteView();
  if (value_flags & EDB_PAGE_VALUE_FLAG_HAS_COMMON_KEY_SIZE) {
    // Root pages hold no common key prefix: such a value is damage.
    if (page.flags & EDB_PAGE_FLAG_IS_ROOT) return false;
    uint16_t common_key_size = 0;
    ByteView header_value;
    if (!value.ReadU16(0, &common_key_size) || !page.GetValue(0, &header_value) ||
        !header_value.Sub(0, common_key_size, &key->prefix))
      return false;
    position = 2;
  }
  uint16_t local_key_size = 0;
  if (!value.ReadU16(position, &local_key_size) || !value.Sub(position + 2, local_key_size, &key->local)) return false;
  // A page value is at most a page long (tags mask sizes to 15 bits).
  *data_offset = static_cast<uint16_t>(position + 2 + local_key_size);
  return true;
}

int CompareKeys(const NodeKey& first, const NodeKey& second) {
  const size_t compare_size = std::min(first.size(), second.size());
  for (size_t index = 0; index < compare_size; index++) {
    const int difference = static_cast<int>(first.at(index)) - static_cast<int>(second.at(index));
    if (difference != 0) return difference;
  }
  return 0;
}

int edb_page_tree_read_node_value(const edb_page_t& page, const edb_io_handle_t& io_handle, uint16_t page_value_index,
                                  edb_data_definition_t* definition) {
  if (definition == nullptr || io_handle.page_size == 0) return -1;
  NodeKey key;
  uint16_t data_offset = 0;
  ByteView value;
  if (!ReadNodeKey(page, page_value_index, &key, &data_offset) || !page.GetValue(page_value_index, &value)) return -1;
  definition->key.assign(key.prefix.data(), key.prefix.data() + key.prefix.size());
  definition->key.insert(definition->key.end(), key.local.data(), key.local.data() + key.local.size());

  const edb_page_value_t& entry = page.values[page_value_index];
  definition->page_number = page.page_number;
  definition->page_value_index = page_value_index;
  definition->page_offset = static_cast<int64_t>(page.page_number - 1) * io_handle.page_size + entry.offset;
  definition->data_offset = data_offset;
  definition->data_size = static_cast<uint16_t>(value.size() - data_offset);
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

// The child page number of the branch node at `page_value_index`, whose
// data starts at `data_offset`, or 0 when it has none (outside 1 to the
// last page). `damaged_page`: the page to note for a node without a child,
// the child itself when it lies past the end of the file, else its branch
// page.
uint32_t ChildPageNumber(const edb_page_t& page, uint16_t page_value_index, uint16_t data_offset,
                         uint32_t last_page_number, uint32_t* damaged_page) {
  ByteView value;
  uint32_t child = 0;
  if (!page.GetValue(page_value_index, &value) || !value.ReadU32(data_offset, &child)) child = 0;
  if (child >= 1 && child <= last_page_number) return child;
  *damaged_page = child > last_page_number ? child : page.page_number;
  return 0;
}

// Whether a page's nodes may be read at all (the structural checks).
int CheckPageForNodes(const edb_page_t& page) {
  if (page.flags & EDB_PAGE_FLAG_IS_EMPTY) return 0;
  if (page.flags & ~EDB_PAGE_FLAGS_ALLOWED) return -1;
  if (!(page.flags & EDB_PAGE_FLAG_IS_LEAF) && (page.previous_page_number != 0 || page.next_page_number != 0))
    return -1;
  return 1;
}

bool IsDefunct(const edb_page_t& page, size_t index) {
  return (page.values[index].flags & EDB_PAGE_VALUE_FLAG_IS_DEFUNCT) != 0;
}

// Whether `key` lies in `range` (an empty key or bound limits nothing).
bool KeyInRange(const NodeKey& key, const KeyRange& range) {
  if (key.empty()) return true;
  if (range.lower != nullptr && !range.lower->empty() && CompareKeys(key, *range.lower) < 0) return false;
  if (range.upper != nullptr && !range.upper->empty() && CompareKeys(key, *range.upper) > 0) return false;
  return true;
}

// Whether the keys of `page` stay within `range`. The nodes of a page are in
// key order, so its first and last keys (empty keys and nodes that cannot be
// read aside) stand for all of them.
bool PageKeysInRange(const edb_page_t& page, const KeyRange& range) {
  if (range.lower == nullptr && range.upper == nullptr) return true;
  const size_t count = std::min<size_t>(page.values.size(), 0x10000);
  // Value 0 is the page's own header; a page without nodes has no key that
  // could stray outside the range (and count - 1 below must not wrap).
  if (count < 2) return true;
  NodeKey key;
  uint16_t data_offset = 0;
  size_t first = 1;
  for (; first < count; first++) {
    if (IsDefunct(page, first) || !ReadNodeKey(page, static_cast<uint16_t>(first), &key, &data_offset) || key.empty())
      continue;
    if (!KeyInRange(key, range)) return false;
    break;
  }
  for (size_t last = count - 1; last > first; last--) {
    if (IsDefunct(page, last) || !ReadNodeKey(page, static_cast<uint16_t>(last), &key, &data_offset) || key.empty())
      continue;
    return KeyInRange(key, range);
  }
  return true;
}

// The search key against a node key over the shorter of the two (flags 1:
// the search key read from its last byte backwards). An empty node key
// sorts after every search key.
int CompareSearchKey(const uint8_t* key, size_t key_size, uint8_t flags, const NodeKey& node_key) {
  if (node_key.empty()) return -1;
  const size_t compare_size = std::min(key_size, node_key.size());
  for (size_t j = 0; j < compare_size; j++) {
    const uint8_t search_byte = (flags & 1) ? key[key_size - 1 - j] : key[j];
    const int difference = static_cast<int>(search_byte) - static_cast<int>(node_key.at(j));
    if (difference != 0) return difference;
  }
  return 0;
}

}  // namespace

PagePtr PageTree::GetTreePage(uint32_t page_number) {
  PagePtr page = pages_->GetPage(page_number);
  // Unreadable (past or cut short by the end of the file, tags that do not
  // fit) or of another object (an all-zero page belongs to object 0).
  if (!page || page->father_data_page_object_identifier != object_identifier_) {
    NoteDamage(page_number);
    return nullptr;
  }
  if (page->checksum_mismatch) NoteDamage(page_number);
  return page;
}

void PageTree::SkipDamagedBranch(uint32_t page_number) {
  damaged_branches_++;
  NoteDamage(page_number);
}

void PageTree::CheckLeafLinks(const edb_page_t& page) {
  if (damaged_branches_ == previous_leaf_damage_mark_) {
    const uint32_t expected_previous = have_previous_leaf_ ? previous_leaf_page_ : 0;
    if (page.previous_page_number != expected_previous) NoteDamage(page.page_number);
    if (have_previous_leaf_ && previous_leaf_next_ != page.page_number) NoteDamage(previous_leaf_page_);
  }
  have_previous_leaf_ = true;
  previous_leaf_page_ = page.page_number;
  previous_leaf_next_ = page.next_page_number;
  previous_leaf_damage_mark_ = damaged_branches_;
}

void PageTree::CheckLastLeafLink() {
  if (have_previous_leaf_ && damaged_branches_ == previous_leaf_damage_mark_ && previous_leaf_next_ != 0)
    NoteDamage(previous_leaf_page_);
}

int PageTree::PathDepth(int position) {
  const uint32_t last_page_number = pages_->io().last_page_number;
  std::vector<uint32_t> visited;
  uint32_t page_number = root_page_number_;
  for (int depth = 0; depth <= kMaximumTreeDepth; depth++) {
    if (std::find(visited.begin(), visited.end(), page_number) != visited.end()) return -1;
    visited.push_back(page_number);
    PagePtr page = GetTreePage(page_number);
    if (!page || CheckPageForNodes(*page) != 1) return -1;
    if (page->flags & EDB_PAGE_FLAG_IS_LEAF) return depth;
    std::vector<uint16_t> nodes;
    for (size_t index = 1; index < page->values.size() && index <= 0xffff; index++)
      if (!IsDefunct(*page, index)) nodes.push_back(static_cast<uint16_t>(index));
    if (nodes.empty()) return -1;
    const uint16_t chosen = position == 0 ? nodes.front() : position == 1 ? nodes[nodes.size() / 2] : nodes.back();
    NodeKey key;
    uint16_t data_offset = 0;
    if (!ReadNodeKey(*page, chosen, &key, &data_offset)) return -1;
    uint32_t damaged_page = 0;
    page_number = ChildPageNumber(*page, chosen, data_offset, last_page_number, &damaged_page);
    if (page_number == 0) return -1;
  }
  return -1;
}

int PageTree::ExpectedLeafDepth() {
  std::call_once(leaf_depth_once_, [this] {
    // The pages carry no level: the depth of the leaves is read along the
    // first and the last path from the root, and a middle path decides when
    // those two differ (damage on one of them). Without two paths that
    // agree the level is not checked.
    const int first = PathDepth(0);
    const int last = PathDepth(2);
    if (first >= 0 && first == last) {
      leaf_depth_ = first;
      return;
    }
    const int middle = PathDepth(1);
    leaf_depth_ = (middle >= 0 && (middle == first || middle == last)) ? middle : -1;
  });
  return leaf_depth_;
}

bool PageTree::FitsItsPlace(const edb_page_t& page, int depth, const KeyRange& range) {
  const int leaf_depth = ExpectedLeafDepth();
  if (leaf_depth >= 0) {
    const bool is_leaf = (page.flags & EDB_PAGE_FLAG_IS_LEAF) != 0;
    if (is_leaf ? depth != leaf_depth : depth >= leaf_depth) return false;
  }
  // On large pages every value, value 0 (the common key prefix) included,
  // has the top 3 bits of its second byte taken as flags and cleared, so a
  // key built on that prefix is not the stored key byte for byte: the range
  // would refuse sound pages there. Whether value 0 carries flags on large
  // pages is not known, so such a page is judged by its level only.
  if (edb_io_handle_has_large_pages(pages_->io())) return true;
  return PageKeysInRange(page, range);
}

int PageTree::WalkPage(uint32_t page_number, int depth, std::vector<bool>& visited, const KeyRange* range) {
  const bool is_root = range == nullptr;
  if (depth > kMaximumTreeDepth || page_number >= visited.size() || visited[page_number]) {
    SkipDamagedBranch(page_number);
    return 0;
  }
  PagePtr page = GetTreePage(page_number);
  if (!page) {
    if (is_root) return -1;
    damaged_branches_++;
    return 0;
  }
  int check = CheckPageForNodes(*page);
  if (check < 0) {
    NoteDamage(page_number);
    return -1;
  }
  if (check == 0) {
    // An empty (freed) page where the tree wants nodes.
    if (is_root) {
      NoteDamage(page_number);
      return 0;
    }
    SkipDamagedBranch(page_number);
    return 0;
  }
  // A page is marked visited only once it is taken: a wrong pointer to a
  // page does not cost that page its own place in the tree.
  if (!is_root && !FitsItsPlace(*page, depth, *range)) {
    SkipDamagedBranch(page_number);
    return 0;
  }
  visited[page_number] = true;
  const bool is_leaf_page = (page->flags & EDB_PAGE_FLAG_IS_LEAF) != 0;
  if (is_leaf_page) CheckLeafLinks(*page);
  if (page->values.size() <= 1) return 0;

  if (is_leaf_page) {
    int count = 0;
    for (size_t index = 1; index < page->values.size(); index++)
      if (!IsDefunct(*page, index)) count++;
    if (count > 0) {
      leaf_pages_.push_back(LeafPage{page_number, number_of_leaves_, count});
      number_of_leaves_ += count;
    }
    return 1;
  }
  const uint32_t last_page_number = pages_->io().last_page_number;
  const KeyRange own_range = is_root ? KeyRange{} : *range;
  NodeKey previous_key;
  bool have_previous_key = false;
  for (size_t index = 1; index < page->values.size() && index <= 0xffff; index++) {
    if (IsDefunct(*page, index)) continue;
    NodeKey key;
    uint16_t data_offset = 0;
    if (!ReadNodeKey(*page, static_cast<uint16_t>(index), &key, &data_offset)) {
      SkipDamagedBranch(page_number);
      continue;
    }
    const KeyRange child_range{have_previous_key ? &previous_key : own_range.lower,
                               key.empty() ? own_range.upper : &key};
    uint32_t damaged_page = 0;
    const uint32_t child =
        ChildPageNumber(*page, static_cast<uint16_t>(index), data_offset, last_page_number, &damaged_page);
    if (child == 0) {
      SkipDamagedBranch(damaged_page);
    } else if (WalkPage(child, depth + 1, visited, &child_range) < 0) {
      return -1;
    }
    if (!key.empty()) {
      previous_key = key;
      have_previous_key = true;
    }
  }
  return 1;
}

int PageTree::BuildLeafIndex() {
  if (index_state_ != 0) return index_state_;
  leaf_pages_.clear();
  number_of_leaves_ = 0;
  damaged_branches_ = 0;
  have_previous_leaf_ = false;
  previous_leaf_damage_mark_ = 0;
  const edb_io_handle_t& io = pages_->io();
  if (io.page_size == 0 || root_page_number_ == 0 || root_page_number_ > io.last_page_number) {
    // A root past the end of the file (or none): the tree cannot be walked.
    if (io.page_size != 0) NoteDamage(root_page_number_);
    index_state_ = -1;
    return -1;
  }
  std::vector<bool> visited(static_cast<size_t>(io.last_page_number) + 1, false);
  if (WalkPage(root_page_number_, 0, visited, nullptr) < 0) {
    leaf_pages_.clear();
    number_of_leaves_ = 0;
    index_state_ = -1;
    return -1;
  }
  CheckLastLeafLink();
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
    if (IsDefunct(*page, index)) continue;
    if (wanted-- != 0) continue;
    if (edb_page_tree_read_node_value(*page, pages_->io(), static_cast<uint16_t>(index), leaf) == 1) return 1;
    NoteDamage(leaf_page.page_number);
    return -1;
  }
  // The page holds fewer leaves than the walk counted on it: it is not the
  // page the walk read.
  NoteDamage(leaf_page.page_number);
  return -1;
}

int PageTree::SearchPage(uint32_t page_number, int depth, std::vector<uint32_t>& visited, const SearchKey& search,
                         const KeyRange* range, edb_data_definition_t* leaf, uint32_t* last_leaf_page) {
  const bool is_root = range == nullptr;
  const auto skip_damaged = [this](uint32_t damaged_page) {
    damaged_search_nodes_.fetch_add(1, std::memory_order_relaxed);
    NoteDamage(damaged_page);
  };
  // A search touches few pages: a short list is the cheapest visited set.
  if (depth > kMaximumTreeDepth || std::find(visited.begin(), visited.end(), page_number) != visited.end()) {
    skip_damaged(page_number);
    return 0;
  }
  PagePtr page = GetTreePage(page_number);
  if (!page) {
    if (is_root) return -1;
    damaged_search_nodes_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  int check = CheckPageForNodes(*page);
  if (check < 0) {
    NoteDamage(page_number);
    return -1;
  }
  if (check == 0) {
    if (is_root) NoteDamage(page_number);
    else skip_damaged(page_number);
    return 0;
  }
  if (!is_root && !FitsItsPlace(*page, depth, *range)) {
    skip_damaged(page_number);
    return 0;
  }
  visited.push_back(page_number);
  const bool is_leaf_page = (page->flags & EDB_PAGE_FLAG_IS_LEAF) != 0;
  if (is_leaf_page) *last_leaf_page = page_number;
  const uint32_t last_page_number = pages_->io().last_page_number;
  const KeyRange own_range = is_root ? KeyRange{} : *range;
  NodeKey previous_key;
  bool have_previous_key = false;

  for (size_t index = 1; index < page->values.size() && index <= 0xffff; index++) {
    if (IsDefunct(*page, index)) continue;
    NodeKey node_key;
    uint16_t data_offset = 0;
    if (!ReadNodeKey(*page, static_cast<uint16_t>(index), &node_key, &data_offset)) {
      skip_damaged(page_number);
      continue;
    }
    const int difference = CompareSearchKey(search.key, search.key_size, search.flags, node_key);
    if (is_leaf_page) {
      if (difference == 0 && node_key.size() == search.key_size) {
        if (edb_page_tree_read_node_value(*page, pages_->io(), static_cast<uint16_t>(index), leaf) == 1) return 1;
        NoteDamage(page_number);
        return -1;
      }
      if (difference < 0) return 0;
      continue;
    }
    if (difference <= 0) {
      const KeyRange child_range{have_previous_key ? &previous_key : own_range.lower,
                                 node_key.empty() ? own_range.upper : &node_key};
      uint32_t damaged_page = 0;
      const uint32_t child =
          ChildPageNumber(*page, static_cast<uint16_t>(index), data_offset, last_page_number, &damaged_page);
      if (child == 0) {
        skip_damaged(damaged_page);
      } else {
        int result = SearchPage(child, depth + 1, visited, search, &child_range, leaf, last_leaf_page);
        if (result != 0) return result;
      }
      if (difference < 0) return 0;
    }
    if (!node_key.empty()) {
      previous_key = node_key;
      have_previous_key = true;
    }
  }
  return 0;
}

int PageTree::GetLeafByKey(const uint8_t* key, size_t key_size, uint8_t flags, edb_data_definition_t* leaf,
                           uint32_t* last_leaf_page) {
  uint32_t last_leaf = 0;
  if (last_leaf_page != nullptr) *last_leaf_page = 0;
  if (key == nullptr || key_size == 0 || leaf == nullptr || flags > 1) return -1;
  const edb_io_handle_t& io = pages_->io();
  if (io.page_size == 0) return -1;
  // A root outside the file (or none): the search stops there, as the walk
  // does.
  if (root_page_number_ == 0 || root_page_number_ > io.last_page_number) {
    NoteDamage(root_page_number_);
    return -1;
  }
  std::vector<uint32_t> visited;
  const int result = SearchPage(root_page_number_, 0, visited, SearchKey{key, key_size, flags}, nullptr, leaf, &last_leaf);
  if (last_leaf_page != nullptr) *last_leaf_page = last_leaf;
  return result;
}

int PageTree::ReadLeafData(const edb_data_definition_t& leaf, PagePtr* page, ByteView* data) {
  if (page == nullptr || data == nullptr) return -1;
  if (leaf.type != 'i' && leaf.type != 'r' && leaf.type != 'l') return -1;
  PagePtr leaf_page = GetTreePage(leaf.page_number);
  if (!leaf_page) return -1;
  ByteView value;
  if (!leaf_page->GetValue(leaf.page_value_index, &value) || !value.From(leaf.data_offset, data)) {
    NoteDamage(leaf.page_number);
    return -1;
  }
  *page = std::move(leaf_page);
  return 1;
}

}  // namespace edb
