// Multi values of the ESE reader: one record value that holds several
// values of its column (for example a list of recipients).
//
// A multi value borrows its record's value: free it before the record.
// One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ese/edb.h"
#include "ese/edb_error.h"

typedef struct edb_multi_value edb_multi_value_t;

// The multi value behind value `value_index` of `record`: the value must
// carry EDB_VALUE_FLAG_MULTI_VALUE and neither EDB_VALUE_FLAG_LONG_VALUE nor
// EDB_VALUE_FLAG_0x10 (else -1). A value without data gives 0. -1 also when
// the offsets at its start are damaged (none, falling, past the data); such
// damage is counted for the table (edb_file_get_damaged_tables).
int edb_record_get_multi_value(edb_record_t* record, int value_index, edb_multi_value_t** multi_value,
                               edb_error_t** error);

// Frees the multi value object (not the record's value) and empties the
// pointer; 1 for an empty pointer.
int edb_multi_value_free(edb_multi_value_t** multi_value, edb_error_t** error);

int edb_multi_value_get_number_of_values(edb_multi_value_t* multi_value, int* number_of_values,
                                         edb_error_t** error);

// The column type and the bytes of value `value_index` (owned by the record).
// An empty value gives size 0 and a null pointer.
int edb_multi_value_get_value(edb_multi_value_t* multi_value, int value_index, uint32_t* column_type,
                              const uint8_t** value_data, size_t* value_data_size, edb_error_t** error);

// Text columns (10, 12) only: value `value_index` as UTF-16, the size
// counting the terminating zero. Value 0 of a compressed multi value is
// decompressed first; every other value is converted from the column's code
// page.
int edb_multi_value_get_value_utf16_string_size(edb_multi_value_t* multi_value, int value_index,
                                                size_t* utf16_string_size, edb_error_t** error);
int edb_multi_value_get_value_utf16_string(edb_multi_value_t* multi_value, int value_index,
                                           char16_t* utf16_string, size_t utf16_string_size,
                                           edb_error_t** error);
