// Long values: finding the segments of a value in the table's long-value
// tree and reading them on demand.
//
// Relies on the table's long-value tree (found by key) and the shared page
// source; never holds more than a few pages of a value at once, so a value
// of many megabytes costs the reader no more memory than a small one.
//
// Keys and data of the long-value tree ('l' leaves), for a long value whose
// identifier I is stored in its record as 4 bytes little-endian:
//
//   key (bytes)                       data
//   I big-endian (4)                  header of the value, 8 bytes: u32
//                                     reference count, u32 total size
//   I big-endian, O big-endian (8)    the segment of the value that starts
//                                     at byte offset O
//
// Segments follow one another without gaps: the first at offset 0, each
// next one at the previous offset plus the previous segment's size.
#include "ese/edb_long_value.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "ese/edb_long_value_internal.h"
#include "ese/edb_page_tree_internal.h"
#include "ese/edb_table_internal.h"

std::atomic<bool> g_edb_long_value_plain_walk{false};

namespace {

constexpr size_t kLongValueHeaderSize = 8;
constexpr size_t kIdentifierSize = 4;

// Where a leaf of the long-value tree lies.
struct LeafPosition {
  uint32_t page_number = 0;
  uint16_t value_index = 0;
};

// The long-value leaf that follows the one at `position` in key order: the
// next node of its page, or the first node of the next leaf page. false at
// the end of the leaves or on anything unexpected (another object's page, a
// page that is not a long-value leaf, an unreadable node); the caller then
// searches by key.
bool NextLongValueLeaf(edb::PageTree& tree, LeafPosition* position, edb_data_definition_t* leaf) {
  uint32_t page_number = position->page_number;
  size_t index = static_cast<size_t>(position->value_index) + 1;
  // A few empty leaf pages may lie between two values; no more are followed.
  for (int hop = 0; hop < 4; ++hop) {
    edb::PagePtr page = tree.pages().GetPage(page_number);
    if (!page || page->father_data_page_object_identifier != tree.object_identifier()) return false;
    const uint32_t flags = page->flags;
    if ((flags & ~EDB_PAGE_FLAGS_ALLOWED) || (flags & EDB_PAGE_FLAG_IS_EMPTY) || (flags & EDB_PAGE_FLAG_IS_INDEX) ||
        !(flags & EDB_PAGE_FLAG_IS_LEAF) || !(flags & EDB_PAGE_FLAG_IS_LONG_VALUE))
      return false;
    for (; index < page->values.size() && index <= 0xffff; ++index) {
      edb::ByteView value;
      uint8_t value_flags = 0;
      if (!page->GetValue(index, &value, &value_flags)) return false;
      if (value_flags & EDB_PAGE_VALUE_FLAG_IS_DEFUNCT) continue;
      if (edb::edb_page_tree_read_node_value(*page, tree.pages().io(), static_cast<uint16_t>(index), leaf) != 1)
        return false;
      position->page_number = page_number;
      position->value_index = static_cast<uint16_t>(index);
      return true;
    }
    if (page->next_page_number == 0 || page->next_page_number == page_number) return false;
    page_number = page->next_page_number;
    index = 1;
  }
  return false;
}

bool KeyEquals(const std::vector<uint8_t>& key, const uint8_t* expected, size_t expected_size) {
  return key.size() == expected_size && std::equal(key.begin(), key.end(), expected);
}

// True when `key` sorts after `expected` on a byte that both have: in a tree
// in key order, `expected` then has no leaf.
bool KeySortsAfter(const std::vector<uint8_t>& key, const uint8_t* expected, size_t expected_size) {
  const size_t common = std::min(key.size(), expected_size);
  for (size_t i = 0; i < common; ++i)
    if (key[i] != expected[i]) return key[i] > expected[i];
  return false;
}

// Notes `page_number`, where a piece of a long value should have been
// found, unless the read that missed it (begun when this thread had made
// `notes_before` notes) has noted the damage that lost it already: a
// search that meets a zeroed or foreign page notes that page and may then
// end on a sound neighbour, which is not a second damaged page.
void NoteWhereMissing(edb::PageTree& tree, uint32_t page_number, uint64_t notes_before) {
  if (edb::DamageLog::NotesByThisThread() == notes_before) tree.NoteDamage(page_number);
}

// The leaf after the last one read by this thread, so that the next long
// value (usually the next in the tree) is found without a search. Only
// positions are kept; a stale hint finds a key that does not match.
struct LongValueHint {
  const edb::PageTree* tree = nullptr;
  LeafPosition position;
};
thread_local LongValueHint t_hint;

}  // namespace

int edb_data_definition_read_long_value(const edb_data_definition_t& definition, edb::PageTree& tree,
                                        edb_error_t** /*error*/) {
  if (definition.type != 'l') return -1;
  edb::PagePtr page;
  edb::ByteView data;
  if (tree.ReadLeafData(definition, &page, &data) != 1) return -1;
  return data.size() == kLongValueHeaderSize ? 1 : -1;
}

int edb_data_definition_read_long_value_segment(const edb_data_definition_t& definition, edb::PageTree& tree,
                                                uint64_t expected_offset, edb_long_value_t* long_value,
                                                edb_error_t** /*error*/) {
  if (long_value == nullptr || definition.type != 'l') return -1;
  if (long_value->size != expected_offset) return -1;
  edb::PagePtr page;
  edb::ByteView data;
  if (tree.ReadLeafData(definition, &page, &data) != 1) return -1;
  // A segment of no bytes would leave the next offset where it is and find
  // itself again: damage, not an empty piece.
  if (data.empty()) return -1;
  edb_long_value_segment_t segment;
  segment.page_number = definition.page_number;
  segment.page_value_index = definition.page_value_index;
  segment.data_offset = definition.data_offset;
  segment.size = data.size();
  long_value->segments.push_back(segment);
  long_value->size += data.size();
  return 1;
}

int edb_long_value_initialize(edb_long_value_t** long_value, const std::shared_ptr<edb::TableContext>& table,
                              const edb_catalog_definition_t* column_catalog_definition,
                              const uint8_t* identifier, size_t identifier_size, uint8_t flags,
                              edb_error_t** error) {
  if (long_value == nullptr || *long_value != nullptr || !table || identifier == nullptr) return -1;
  if (identifier_size != kIdentifierSize || flags > 1) return -1;
  edb::PageTree* tree = table->long_values_tree.get();
  if (tree == nullptr) return -1;
  const uint64_t notes_before = edb::DamageLog::NotesByThisThread();

  // The header leaf: the identifier read backwards is its big-endian form.
  // Reading the tree's leaves in key order, the header is usually the leaf
  // right after the last long value read; a search finds it otherwise.
  uint8_t key[8] = {identifier[3], identifier[2], identifier[1], identifier[0], 0, 0, 0, 0};
  // This thread's header and segment leaves, long value after long value:
  // their keys keep their buffers (hot path; not re-entered).
  thread_local edb_data_definition_t header;
  thread_local edb_data_definition_t segment;
  LeafPosition position;
  bool have_position = false;
  const bool plain_walk = g_edb_long_value_plain_walk.load(std::memory_order_relaxed);
  if (t_hint.tree == tree && !plain_walk) {
    position = t_hint.position;
    have_position = NextLongValueLeaf(*tree, &position, &header) && header.type == 'l' &&
                    KeyEquals(header.key, key, kIdentifierSize);
  }
  if (!have_position) {
    uint32_t last_leaf_page = 0;
    const int found = tree->GetLeafByKey(identifier, identifier_size, 1, &header, &last_leaf_page);
    // A record names only long values its table holds: one that is not
    // there was lost with the page where the search looked for it.
    if (found == 0)
      NoteWhereMissing(*tree, last_leaf_page != 0 ? last_leaf_page : tree->root_page_number(), notes_before);
    if (found != 1) return -1;
    position = LeafPosition{header.page_number, header.page_value_index};
    have_position = true;
  }
  if (edb_data_definition_read_long_value(header, *tree, error) != 1) {
    tree->NoteDamage(header.page_number);
    return -1;
  }
  uint32_t declared_size = 0;
  {
    edb::PagePtr page;
    edb::ByteView data;
    if (tree->ReadLeafData(header, &page, &data) != 1 || !data.ReadU32(4, &declared_size)) return -1;
  }

  auto value = std::make_unique<edb_long_value_t>();
  value->table = table;
  value->column_catalog_definition = column_catalog_definition;
  value->flags = flags;

  // Each found segment moves the offset on by at least one byte and the
  // offset is 32 bits wide, so the walk ends; a value whose segments would
  // run past 4 GiB is damaged.
  //
  // Hot path: the segments are the leaves that follow the header in key
  // order, so each is first looked for right after the previous one; only
  // when that leaf is not the expected segment (and does not sort after it)
  // is the tree searched by key, which is what the plain walk does for
  // every segment. The tests compare both walks.
  uint32_t stopped_at = header.page_number;  // where the walk last looked
  for (;;) {
    const uint64_t offset = value->size;
    if (offset > 0xffffffffULL) {
      tree->NoteDamage(stopped_at);
      return -1;
    }
    key[4] = static_cast<uint8_t>(offset >> 24);
    key[5] = static_cast<uint8_t>(offset >> 16);
    key[6] = static_cast<uint8_t>(offset >> 8);
    key[7] = static_cast<uint8_t>(offset);
    int found = -2;  // not decided yet
    if (have_position && !plain_walk) {
      LeafPosition next_position = position;
      if (NextLongValueLeaf(*tree, &next_position, &segment)) {
        if (segment.type == 'l' && KeyEquals(segment.key, key, sizeof(key))) {
          found = 1;
        } else if (KeySortsAfter(segment.key, key, sizeof(key))) {
          found = 0;
          stopped_at = next_position.page_number;
        }
      }
    }
    if (found == -2) {
      uint32_t last_leaf_page = 0;
      found = tree->GetLeafByKey(key, sizeof(key), 0, &segment, &last_leaf_page);
      if (last_leaf_page != 0) stopped_at = last_leaf_page;
    }
    if (found == -1) return -1;
    if (found == 0) break;
    if (edb_data_definition_read_long_value_segment(segment, *tree, offset, value.get(), error) != 1) {
      tree->NoteDamage(segment.page_number);
      return -1;
    }
    position = LeafPosition{segment.page_number, segment.page_value_index};
    stopped_at = segment.page_number;
    have_position = true;
  }
  t_hint.tree = tree;
  t_hint.position = position;
  // The walk ends at the first offset without a segment. When the header
  // says the value is longer, a segment is missing (a page of the tree lost
  // or overwritten): handing out the part before it as the whole value would
  // pass a cut body or attachment off as complete, so the value fails and
  // the page where its next segment should have been is noted (unless the
  // page that lost it is noted already).
  if (value->size < declared_size) {
    NoteWhereMissing(*tree, stopped_at, notes_before);
    return -1;
  }
  *long_value = value.release();
  return 1;
}

int edb_record_get_long_value(edb_record_t* record, int value_index, edb_long_value_t** long_value,
                              edb_error_t** error) {
  if (record == nullptr || long_value == nullptr || *long_value != nullptr) return -1;
  const edb_catalog_definition_t* column = nullptr;
  if (edb_record_get_column_catalog_definition(record, value_index, &column, error) != 1 || column == nullptr)
    return -1;
  const edb_record_value_t* value = edb_record_get_value_entry(record, value_index);
  if (value == nullptr || value->damaged) return -1;
  if (!value->has_flags || (value->flags & EDB_VALUE_FLAG_LONG_VALUE) == 0 ||
      (value->flags & EDB_VALUE_FLAG_MULTI_VALUE) != 0)
    return -1;
  if (!value->has_data()) return 0;
  // The record names a long value, but its table keeps none.
  if (!record->table || !record->table->long_values_tree) {
    edb::NoteRecordDamage(*record);
    return -1;
  }
  return edb_long_value_initialize(long_value, record->table, column, value->data.data(), value->data.size(), 1,
                                   error);
}

int edb_long_value_free(edb_long_value_t** long_value, edb_error_t** /*error*/) {
  if (long_value == nullptr) return -1;
  delete *long_value;
  *long_value = nullptr;
  return 1;
}

int edb_long_value_get_number_of_segments(edb_long_value_t* long_value, int* number_of_segments,
                                          edb_error_t** /*error*/) {
  if (long_value == nullptr || number_of_segments == nullptr) return -1;
  if (long_value->segments.size() > static_cast<size_t>(INT32_MAX)) return -1;
  *number_of_segments = static_cast<int>(long_value->segments.size());
  return 1;
}

int edb_long_value_get_size(edb_long_value_t* long_value, uint64_t* size, edb_error_t** /*error*/) {
  if (long_value == nullptr || size == nullptr) return -1;
  *size = long_value->size;
  return 1;
}

int edb_long_value_get_segment_data(edb_long_value_t* long_value, int segment_index, const uint8_t** segment_data,
                                    size_t* segment_data_size, edb_error_t** /*error*/) {
  if (long_value == nullptr || segment_data == nullptr || segment_data_size == nullptr) return -1;
  if (segment_index < 0 || static_cast<size_t>(segment_index) >= long_value->segments.size()) return -1;
  for (const edb_long_value_slot_t& slot : long_value->cache) {
    if (slot.page && slot.segment_index == segment_index) {
      *segment_data = slot.data.data();
      *segment_data_size = slot.data.size();
      return 1;
    }
  }
  const edb_long_value_segment_t& segment = long_value->segments[static_cast<size_t>(segment_index)];
  edb_data_definition_t leaf;
  leaf.type = 'l';
  leaf.page_number = segment.page_number;
  leaf.page_value_index = segment.page_value_index;
  leaf.data_offset = segment.data_offset;
  edb::PagePtr page;
  edb::ByteView data;
  if (long_value->table->long_values_tree->ReadLeafData(leaf, &page, &data) != 1) return -1;
  // The page is immutable; it must still hold the segment as it was found.
  if (data.size() != segment.size) return -1;
  // Round-robin over the slots: the page itself is held, not a copy of it.
  edb_long_value_slot_t& slot = long_value->cache[long_value->next_slot];
  long_value->next_slot = (long_value->next_slot + 1) % long_value->cache.size();
  slot.segment_index = segment_index;
  slot.page = std::move(page);
  slot.data = data;
  *segment_data = slot.data.data();
  *segment_data_size = slot.data.size();
  return 1;
}

int edb_long_value_get_column_catalog_definition(edb_long_value_t* long_value,
                                                 const edb_catalog_definition_t** column_catalog_definition,
                                                 edb_error_t** /*error*/) {
  if (long_value == nullptr || column_catalog_definition == nullptr) return -1;
  *column_catalog_definition = long_value->column_catalog_definition;
  return 1;
}
