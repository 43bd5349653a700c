// Multi values: splitting one record value into the values of its column.
//
// Relies on the record's own copy of the value; sets the split into the
// record value's entries and reads nothing from the file.
//
// Multi-value data (less than 65536 bytes):
//
//   offset  size  meaning
//   0       2×n   u16 offsets (little-endian), one per value; bit 15 is not
//                 part of the offset. The first offset is also the size of
//                 this array, so n = first offset / 2.
//   ...           the values: value i runs from offset i to offset i + 1,
//                 the last one to the end of the data.
#include "ese/edb_multi_value.h"

#include <cstring>
#include <memory>
#include <string>

#include "ese/edb_byte_view.h"
#include "ese/edb_catalog_internal.h"
#include "ese/edb_compression.h"
#include "ese/edb_table_internal.h"
#include "ese/edb_value_text_internal.h"

struct edb_multi_value {
  const edb_catalog_definition_t* column_catalog_definition = nullptr;
  const edb_record_t* record = nullptr;              // borrowed: where damage is noted
  const edb_record_value_t* record_value = nullptr;  // the record's, borrowed
};

namespace {

constexpr uint16_t kOffsetMask = 0x7fff;

// Splits `data` into (offset, size) entries. false on damage.
bool SplitMultiValue(const edb::ByteView& data, std::vector<std::pair<size_t, size_t>>* entries) {
  if (data.empty() || data.size() >= 65536) return false;
  uint16_t first = 0;
  if (!data.ReadU16(0, &first)) return false;
  const size_t number_of_values = (first & kOffsetMask) / 2;
  if (number_of_values == 0) return false;
  entries->clear();
  entries->reserve(number_of_values);
  size_t previous = first & kOffsetMask;
  for (size_t i = 1; i < number_of_values; ++i) {
    uint16_t word = 0;
    if (!data.ReadU16(2 * i, &word)) return false;
    const size_t offset = word & kOffsetMask;
    if (offset < previous || offset > data.size()) return false;
    entries->emplace_back(previous, offset - previous);
    previous = offset;
  }
  if (previous > data.size()) return false;
  entries->emplace_back(previous, data.size() - previous);
  return true;
}

bool IsText(uint32_t column_type) {
  return column_type == EDB_COLUMN_TYPE_TEXT || column_type == EDB_COLUMN_TYPE_LARGE_TEXT;
}

int GetText(edb_multi_value_t* multi_value, int value_index, std::u16string* text) {
  if (multi_value == nullptr || multi_value->record_value == nullptr) return -1;
  const edb_record_value_t& value = *multi_value->record_value;
  if (!IsText(value.column_type)) return -1;
  if (value_index < 0 || static_cast<size_t>(value_index) >= value.entries.size()) return -1;
  const auto& [offset, size] = value.entries[static_cast<size_t>(value_index)];
  const uint8_t* bytes = size ? value.data.data() + offset : nullptr;
  const bool compressed = value_index == 0 && (value.flags & EDB_VALUE_FLAG_COMPRESSED) != 0;
  bool converted = false;
  if (compressed)
    converted = edb_compression_decompress_to_utf16(bytes, size, value.codepage, *text);
  else
    converted = edb::ValueBytesToUtf16(bytes, size, value.codepage, text);
  if (!converted) {
    if (compressed && multi_value->record != nullptr && !edb_compression_decompresses(bytes, size))
      edb::NoteRecordDamage(*multi_value->record);
    return -1;
  }
  // A stored terminating zero is not part of the text, as for single values.
  while (!text->empty() && text->back() == u'\0') text->pop_back();
  return 1;
}

}  // namespace

int edb_record_get_multi_value(edb_record_t* record, int value_index, edb_multi_value_t** multi_value,
                               edb_error_t** error) {
  if (record == nullptr || multi_value == nullptr || *multi_value != nullptr) return -1;
  const edb_catalog_definition_t* column = nullptr;
  if (edb_record_get_column_catalog_definition(record, value_index, &column, error) != 1 || column == nullptr)
    return -1;
  if (value_index < 0 || static_cast<size_t>(value_index) >= record->values.size()) return -1;
  edb_record_value_t& value = record->values[static_cast<size_t>(value_index)];
  if (value.damaged) return -1;
  if (!value.has_flags || (value.flags & EDB_VALUE_FLAG_MULTI_VALUE) == 0 ||
      (value.flags & (EDB_VALUE_FLAG_LONG_VALUE | EDB_VALUE_FLAG_0x10)) != 0)
    return -1;
  if (!value.has_data()) return 0;
  std::vector<std::pair<size_t, size_t>> entries;
  if (!SplitMultiValue(edb::ByteView(value.data.data(), value.data.size()), &entries)) {
    edb::NoteRecordDamage(*record);
    return -1;
  }
  value.entries = std::move(entries);
  auto made = std::make_unique<edb_multi_value_t>();
  made->column_catalog_definition = column;
  made->record = record;
  made->record_value = &value;
  *multi_value = made.release();
  return 1;
}

int edb_multi_value_free(edb_multi_value_t** multi_value, edb_error_t** /*error*/) {
  if (multi_value == nullptr) return -1;
  delete *multi_value;
  *multi_value = nullptr;
  return 1;
}

int edb_multi_value_get_number_of_values(edb_multi_value_t* multi_value, int* number_of_values,
                                         edb_error_t** /*error*/) {
  if (multi_value == nullptr || multi_value->record_value == nullptr || number_of_values == nullptr) return -1;
  *number_of_values = static_cast<int>(multi_value->record_value->entries.size());
  return 1;
}

int edb_multi_value_get_value(edb_multi_value_t* multi_value, int value_index, uint32_t* column_type,
                              const uint8_t** value_data, size_t* value_data_size, edb_error_t** /*error*/) {
  if (multi_value == nullptr || multi_value->record_value == nullptr || column_type == nullptr ||
      value_data == nullptr || value_data_size == nullptr)
    return -1;
  const edb_record_value_t& value = *multi_value->record_value;
  if (value_index < 0 || static_cast<size_t>(value_index) >= value.entries.size()) return -1;
  const auto& [offset, size] = value.entries[static_cast<size_t>(value_index)];
  // The split checked every entry against the data; check again in case the
  // record value changed since.
  if (offset > value.data.size() || size > value.data.size() - offset) return -1;
  *column_type = multi_value->column_catalog_definition ? multi_value->column_catalog_definition->column_type
                                                        : value.column_type;
  *value_data = size ? value.data.data() + offset : nullptr;
  *value_data_size = size;
  return 1;
}

int edb_multi_value_get_value_utf16_string_size(edb_multi_value_t* multi_value, int value_index,
                                                size_t* utf16_string_size, edb_error_t** /*error*/) {
  if (utf16_string_size == nullptr) return -1;
  std::u16string text;
  if (GetText(multi_value, value_index, &text) != 1) return -1;
  *utf16_string_size = text.size() + 1;
  return 1;
}

int edb_multi_value_get_value_utf16_string(edb_multi_value_t* multi_value, int value_index,
                                           char16_t* utf16_string, size_t utf16_string_size,
                                           edb_error_t** /*error*/) {
  if (utf16_string == nullptr) return -1;
  std::u16string text;
  if (GetText(multi_value, value_index, &text) != 1) return -1;
  if (utf16_string_size < text.size() + 1) return -1;
  if (!text.empty()) std::memcpy(utf16_string, text.data(), text.size() * sizeof(char16_t));
  utf16_string[text.size()] = 0;
  return 1;
}
