// Inside the ESE reader: what a long value holds (where each segment lies,
// and a few segments' pages kept for reading), and the steps that build one.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ese/edb_byte_view.h"
#include "ese/edb_long_value.h"
#include "ese/edb_page_internal.h"
#include "ese/edb_page_tree_internal.h"
#include "ese/edb_table_internal.h"

// Where one segment's bytes lie: a value of a long-value leaf page.
struct edb_long_value_segment_t {
  uint32_t page_number = 0;
  uint16_t page_value_index = 0;
  uint16_t data_offset = 0;
  size_t size = 0;
};

// A segment being read: its page, held so that the bytes stay valid.
struct edb_long_value_slot_t {
  int segment_index = -1;
  edb::PagePtr page;
  edb::ByteView data;
};

struct edb_long_value {
  std::shared_ptr<edb::TableContext> table;  // keeps the long-value tree alive
  const edb_catalog_definition_t* column_catalog_definition = nullptr;
  uint8_t flags = 0;
  std::vector<edb_long_value_segment_t> segments;
  uint64_t size = 0;  // sum of the segment sizes
  std::array<edb_long_value_slot_t, 8> cache;
  size_t next_slot = 0;
};

// Tests set this to find every segment by a search from the tree's root
// (the plain walk) instead of reading on from the previous segment, to
// compare the two.
extern std::atomic<bool> g_edb_long_value_plain_walk;

// Builds the long value with `identifier` (4 bytes as stored in the record)
// from the table's long-value tree. 1, or -1 with nothing made.
int edb_long_value_initialize(edb_long_value_t** long_value, const std::shared_ptr<edb::TableContext>& table,
                              const edb_catalog_definition_t* column_catalog_definition,
                              const uint8_t* identifier, size_t identifier_size, uint8_t flags,
                              edb_error_t** error);

// The header leaf check: a long-value leaf with exactly 8 bytes of data.
int edb_data_definition_read_long_value(const edb_data_definition_t& definition, edb::PageTree& tree,
                                        edb_error_t** error);

// Appends the leaf as the segment at `expected_offset` (which must equal the
// size found so far). -1 for a leaf that is not a long-value leaf, cannot be
// read, or holds no bytes.
int edb_data_definition_read_long_value_segment(const edb_data_definition_t& definition, edb::PageTree& tree,
                                                uint64_t expected_offset, edb_long_value_t* long_value,
                                                edb_error_t** error);
