// Long values read whole, and their text by code page (see
// edb_long_value_read.h).
#include "ese/edb_long_value_read.h"

#include "ese/edb_table_internal.h"
#include "ese/edb_value_text_internal.h"

int edb_long_value_read_segments(edb_long_value_t* long_value, uint64_t maximum_size,
                                 const edb_long_value_segment_sink_t& sink, edb_error_t** error) {
  if (long_value == nullptr || !sink) return -1;
  int segments = 0;
  if (edb_long_value_get_number_of_segments(long_value, &segments, error) != 1) return -1;
  uint64_t handed_on = 0;
  for (int i = 0; i < segments; ++i) {
    const uint8_t* segment_data = nullptr;
    size_t segment_data_size = 0;
    if (edb_long_value_get_segment_data(long_value, i, &segment_data, &segment_data_size, error) != 1) return -1;
    if (segment_data_size > maximum_size - handed_on) return -1;
    if (segment_data == nullptr || segment_data_size == 0) continue;
    if (!sink(segment_data, segment_data_size)) return -1;
    handed_on += segment_data_size;
  }
  return 1;
}

int edb_record_read_long_value(edb_record_t* record, int value_index, uint64_t maximum_size,
                               const edb_long_value_segment_sink_t& sink, edb_error_t** error) {
  edb_long_value_t* long_value = nullptr;
  const int opened = edb_record_get_long_value(record, value_index, &long_value, error);
  if (opened != 1) return opened;
  const int result = edb_long_value_read_segments(long_value, maximum_size, sink, error);
  edb_long_value_free(&long_value, nullptr);
  return result;
}

int edb_record_get_long_value_data(edb_record_t* record, int value_index, uint64_t maximum_size, std::string* bytes,
                                   edb_error_t** error) {
  if (bytes == nullptr) return -1;
  return edb_record_read_long_value(
      record, value_index, maximum_size,
      [bytes](const uint8_t* segment_data, size_t segment_data_size) {
        bytes->append(reinterpret_cast<const char*>(segment_data), segment_data_size);
        return true;
      },
      error);
}

int edb_record_value_bytes_to_utf16(edb_record_t* record, int value_index, const uint8_t* bytes, size_t size,
                                    std::u16string* text, edb_error_t** /*error*/) {
  const edb_record_value_t* entry = edb_record_get_value_entry(record, value_index);
  if (entry == nullptr || text == nullptr) return -1;
  return edb::ValueBytesToUtf16(bytes, size, entry->codepage, text) ? 1 : -1;
}
