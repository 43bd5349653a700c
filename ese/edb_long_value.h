// Long values of the ESE reader: a record value stored outside its record,
// in the table's long-value tree, and read segment by segment.
//
// A long value keeps its table's trees alive (shared ownership), so it may
// outlive the record and the table it came from. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ese/edb.h"
#include "ese/edb_error.h"

typedef struct edb_long_value edb_long_value_t;

// The long value behind value `value_index` of `record`. The value must carry
// EDB_VALUE_FLAG_LONG_VALUE and not EDB_VALUE_FLAG_MULTI_VALUE (else -1). A
// value without data gives 0 and no long value. -1 also when the long value
// cannot be found or its segments are damaged (a segment of size 0,
// segments that stop before the size the value's header gives, a size past
// 4 GiB); such damage is counted for the table (edb_file_get_damaged_tables).
int edb_record_get_long_value(edb_record_t* record, int value_index, edb_long_value_t** long_value,
                              edb_error_t** error);

// Frees the long value and empties the pointer (1 for an empty pointer).
int edb_long_value_free(edb_long_value_t** long_value, edb_error_t** error);

int edb_long_value_get_number_of_segments(edb_long_value_t* long_value, int* number_of_segments,
                                          edb_error_t** error);

// The total size in bytes: the sum of the segment sizes.
int edb_long_value_get_size(edb_long_value_t* long_value, uint64_t* size, edb_error_t** error);

// The bytes of segment `segment_index`, read from the file on first use and
// held in a small cache of segments. The pointer stays valid until the next
// call for another segment or the free; copy or write each segment before
// asking for the next. 1, or -1 (index out of range, unreadable page).
int edb_long_value_get_segment_data(edb_long_value_t* long_value, int segment_index, const uint8_t** segment_data,
                                    size_t* segment_data_size, edb_error_t** error);

// The column definition the long value belongs to.
int edb_long_value_get_column_catalog_definition(edb_long_value_t* long_value,
                                                 const edb_catalog_definition_t** column_catalog_definition,
                                                 edb_error_t** error);
