// Reading a long value whole: its segments in order, handed on one at a
// time or joined, never more bytes than the caller allows; and the bytes of
// a text value read that way as UTF-16 by its column's code page.
//
// Every reader of whole long values (bodies, attachments, transport
// headers, spooled values) goes through here, so a value is cut off, and a
// damaged one failed, by one rule. Built on edb_long_value.h; conventions
// as in edb.h (1 / 0 / -1, the error slot never filled).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ese/edb.h"
#include "ese/edb_error.h"
#include "ese/edb_long_value.h"

// No limit of the caller's: the reader's own bound holds (a long value ends
// before 4 GiB).
constexpr uint64_t EDB_LONG_VALUE_ANY_SIZE = UINT64_MAX;

// Takes one segment's bytes (never empty; valid during the call only).
// false stops the read, which then fails.
using edb_long_value_segment_sink_t = std::function<bool(const uint8_t* segment_data, size_t segment_data_size)>;

// Hands every segment of `long_value` to `sink`, in order. 1 when all were
// handed on (a value of no segments hands on nothing); -1 when a segment
// cannot be read, when the bytes handed on so far plus the next segment
// would come to more than `maximum_size`, or when the sink refuses a
// segment. A failed read may have handed on the beginning of the value:
// the caller drops what it kept of it.
int edb_long_value_read_segments(edb_long_value_t* long_value, uint64_t maximum_size,
                                 const edb_long_value_segment_sink_t& sink, edb_error_t** error);

// The same for the long value behind value `value_index` of `record`
// (opened and freed here): 0, and nothing handed on, when the value has no
// data; -1 when it is no long value or cannot be opened
// (edb_record_get_long_value), or as edb_long_value_read_segments.
int edb_record_read_long_value(edb_record_t* record, int value_index, uint64_t maximum_size,
                               const edb_long_value_segment_sink_t& sink, edb_error_t** error);

// The long value behind value `value_index` of `record`, joined and
// appended to `bytes`. Results as edb_record_read_long_value; on -1 `bytes`
// may hold a beginning of the value.
int edb_record_get_long_value_data(edb_record_t* record, int value_index, uint64_t maximum_size, std::string* bytes,
                                   edb_error_t** error);

// `bytes`, stored for value `value_index` of `record` (a text column's long
// value read whole), as UTF-16 in `text`, by the column's code page the way
// the reader decodes the column's inline texts: code page 1200 as UTF-16LE,
// 0 as 1252, others through the code-page tables. NULs are kept. 1, or -1
// for an index outside the record's values, an unknown code page, or bytes
// that do not convert.
int edb_record_value_bytes_to_utf16(edb_record_t* record, int value_index, const uint8_t* bytes, size_t size,
                                    std::u16string* text, edb_error_t** error);
