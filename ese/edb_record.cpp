// Records: their columns and the getters of one value (raw, typed, text,
// binary). A record owns copies of its values; it keeps its table's shared
// state alive, so it may be used after its table and file are gone.
// Long and multi values have their own files; compressed data is expanded
// through the compression module.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ese/edb.h"
#include "ese/edb_compression.h"
#include "ese/edb_table_internal.h"
#include "ese/edb_value_text_internal.h"

// Answers questions about one value by joining two parallel arrays on the same index: the record's
// own values and its table's columns. The typed, text and binary getters look up both, refuse a
// damaged value or a column of the wrong type, and only then touch the bytes. They return 1 with
// the output written, 0 for a value without data and -1 for a failure. Text and binary data take
// two calls, one for the size and one for the copy. Freed records go to a short list of the
// freeing thread, from which TakeRecord serves the next read.
const edb_record_value_t* edb_record_get_value_entry(const edb_record_t* record, int value_index) {
  if (record == nullptr || value_index < 0 || static_cast<size_t>(value_index) >= record->values.size()) return nullptr;
  return &record->values[static_cast<size_t>(value_index)];
}

namespace {

// The bound here is the table's column count, which can be larger than the record's value count:
// with 10 columns and a filter maximum of 3, the parse keeps 4 values. Index 6 then still has a
// name and a type, while the value getters return -1 for it. A non-null result also proves that
// record and record->table are set, which the name getters rely on.
const edb_catalog_definition_t* ColumnOf(const edb_record_t* record, int value_index) {
  if (record == nullptr || !record->table || value_index < 0) return nullptr;
  const auto& columns = record->table->columns;
  if (static_cast<size_t>(value_index) >= columns.size()) return nullptr;
  return columns[static_cast<size_t>(value_index)];
}

// The common part of the typed getters: the column's type must be one of
// `types`; 0 without data; the data must be exactly sizeof(T) bytes.
template <typename T>
int GetFixedSizeValue(edb_record_t* record, int value_index, std::initializer_list<uint32_t> types, T* out) {
  const edb_catalog_definition_t* column = ColumnOf(record, value_index);
  const edb_record_value_t* value = edb_record_get_value_entry(record, value_index);
  if (column == nullptr || value == nullptr || out == nullptr || value->damaged) return -1;
  // The type is checked before the absence of data, so asking for the wrong type is -1 even when
  // the value is empty.
  bool type_accepted = false;
  for (uint32_t type : types) type_accepted |= (column->column_type == type);
  if (!type_accepted) return -1;
  if (!value->has_data()) return 0;
  // A partial or oversized value is refused, not padded or cut: 3 stored bytes read as a 32-bit
  // integer give -1.
  if (value->data.size() != sizeof(T)) return -1;
  T converted;
  // Copied bytewise because the stored bytes carry no alignment promise for T.
  std::memcpy(&converted, value->data.data(), sizeof(T));  // little-endian host
  *out = converted;
  return 1;
}

bool IsTextType(uint32_t type) { return type == EDB_COLUMN_TYPE_TEXT || type == EDB_COLUMN_TYPE_LARGE_TEXT; }
bool IsBinaryType(uint32_t type) {
  return type == EDB_COLUMN_TYPE_BINARY_DATA || type == EDB_COLUMN_TYPE_LARGE_BINARY_DATA;
}

// The text of a text value: 1 with `text`, 0 without data, -1 when it cannot
// be read. A stored terminating zero is not part of the text.
int ValueText(edb_record_t* record, int value_index, std::u16string* text) {
  const edb_catalog_definition_t* column = ColumnOf(record, value_index);
  const edb_record_value_t* value = edb_record_get_value_entry(record, value_index);
  if (column == nullptr || value == nullptr || value->damaged || !IsTextType(column->column_type)) return -1;
  if (!value->has_data()) return 0;
  // The bytes of a multi value hold several values, so they cannot be converted as one string.
  if (value->flags & EDB_VALUE_FLAG_MULTI_VALUE) return -1;
  const bool compressed = (value->flags & EDB_VALUE_FLAG_COMPRESSED) != 0;
  bool converted = false;
  if (compressed)
    converted = edb_compression_decompress_to_utf16(value->data.data(), value->data.size(), value->codepage, *text);
  else
    converted = edb::ValueBytesToUtf16(value->data.data(), value->data.size(), value->codepage, text);
  if (!converted) {
    // A failed conversion has two causes. Only bytes that do not decompress count as damage to the
    // record; bytes that decompress but cannot be turned into UTF-16 just fail the call.
    if (compressed && !edb_compression_decompresses(value->data.data(), value->data.size()))
      edb::NoteRecordDamage(*record);
    return -1;
  }
  while (!text->empty() && text->back() == u'\0') text->pop_back();
  // All trailing zeros are gone by now, not just one, and zeros inside the text stay. Text made
  // only of zeros gives 1 with an empty string, unlike a value without data, which gives 0.
  return 1;
}

}  // namespace

namespace edb {

namespace {

// Records freed on this thread, for the next ones read on it.
constexpr size_t kSpareRecords = 8;
// Being per thread, the list needs no lock; a record freed on another thread joins that thread's
// list. The unique_ptr elements delete what is left when the thread ends.
thread_local std::vector<std::unique_ptr<edb_record_t>> t_spare_records;

}  // namespace

// A reused record still holds the values of its former life, without a table. The record parse
// resizes and resets them, so it must run before any value is read. Returns nullptr when a new
// record cannot be allocated.
edb_record_t* TakeRecord() {
  if (!t_spare_records.empty()) {
    // Ownership is released before pop_back, which would otherwise delete the record being handed
    // out.
    edb_record_t* record = t_spare_records.back().release();
    t_spare_records.pop_back();
    return record;
  }
  return new (std::nothrow) edb_record_t();
}

// Takes ownership of `record`, to keep or delete it. The values are left in place on purpose, so
// that their buffers can be refilled without new allocations.
void GiveBackRecord(edb_record_t* record) {
  if (record == nullptr) return;
  // A spare record must not keep the shared state of a closed table alive.
  record->table.reset();
  record->flags = 0;
  record->leaf_page_number = 0;
  // With the capacity already reserved, emplace_back cannot reallocate and so cannot throw.
  if (t_spare_records.size() < kSpareRecords && t_spare_records.capacity() >= kSpareRecords) {
    t_spare_records.emplace_back(record);
    return;
  }
  // Runs until the first reservation on this thread succeeds. If memory is short, the record falls
  // through to the delete below, as it does when the list already holds 8.
  if (t_spare_records.capacity() < kSpareRecords) {
    try {
      t_spare_records.reserve(kSpareRecords);
      t_spare_records.emplace_back(record);
      return;
    } catch (const std::bad_alloc&) {
    }
  }
  delete record;
}

}  // namespace edb

// The caller's pointer is cleared, so a second call with the same variable does nothing and still
// returns 1.
int edb_record_free(edb_record_t** record, edb_error_t** /*error*/) {
  if (record == nullptr) return -1;
  edb::GiveBackRecord(*record);
  *record = nullptr;
  return 1;
}

// Counts the values the parse kept, which a column filter can make fewer than the table's columns.
int edb_record_get_number_of_values(edb_record_t* record, int* number_of_values, edb_error_t** /*error*/) {
  if (record == nullptr || number_of_values == nullptr) return -1;
  *number_of_values = static_cast<int>(record->values.size());
  return 1;
}

// The definition is borrowed from the table's shared state, not copied; the record's hold on that
// state ends when the record is freed.
int edb_record_get_column_catalog_definition(edb_record_t* record, int value_index,
                                             const edb_catalog_definition_t** column_catalog_definition,
                                             edb_error_t** /*error*/) {
  const edb_catalog_definition_t* column = ColumnOf(record, value_index);
  if (column == nullptr || column_catalog_definition == nullptr) return -1;
  *column_catalog_definition = column;
  return 1;
}

int edb_record_get_column_identifier(edb_record_t* record, int value_index, uint32_t* column_identifier,
                                     edb_error_t** /*error*/) {
  const edb_catalog_definition_t* column = ColumnOf(record, value_index);
  if (column == nullptr || column_identifier == nullptr) return -1;
  *column_identifier = column->identifier;
  return 1;
}

int edb_record_get_column_type(edb_record_t* record, int value_index, uint32_t* column_type, edb_error_t** /*error*/) {
  const edb_catalog_definition_t* column = ColumnOf(record, value_index);
  if (column == nullptr || column_type == nullptr) return -1;
  *column_type = column->column_type;
  return 1;
}

int edb_record_get_utf16_column_name_size(edb_record_t* record, int value_index, size_t* utf16_string_size,
                                          edb_error_t** error) {
  const edb_catalog_definition_t* column = ColumnOf(record, value_index);
  if (column == nullptr) return -1;
  // The code page is needed because the stored name is converted to UTF-16.
  return edb_catalog_definition_get_utf16_name_size(column, utf16_string_size, record->table->io().ascii_codepage,
                                                    error);
}

int edb_record_get_utf16_column_name(edb_record_t* record, int value_index, char16_t* utf16_string,
                                     size_t utf16_string_size, edb_error_t** error) {
  const edb_catalog_definition_t* column = ColumnOf(record, value_index);
  if (column == nullptr) return -1;
  return edb_catalog_definition_get_utf16_name(column, utf16_string, utf16_string_size,
                                               record->table->io().ascii_codepage, error);
}

// Gives the bytes as stored, still compressed if the flags say so, and without looking at the
// column type. Unlike the typed getters it returns 1 for a value without data, with a null
// pointer. The pointer leads into the record's own buffer, which a later record may overwrite once
// this one is freed.
int edb_record_get_value(edb_record_t* record, int value_index, const uint8_t** value_data, size_t* value_data_size,
                         uint8_t* value_flags, edb_error_t** /*error*/) {
  const edb_record_value_t* value = edb_record_get_value_entry(record, value_index);
  if (value == nullptr || value_data == nullptr || value_data_size == nullptr || value_flags == nullptr ||
      value->damaged)
    return -1;
  *value_data = value->has_data() ? value->data.data() : nullptr;
  *value_data_size = value->data.size();
  *value_flags = value->has_flags ? value->flags : 0;
  return 1;
}

int edb_record_get_value_boolean(edb_record_t* record, int value_index, uint8_t* value, edb_error_t** /*error*/) {
  uint8_t stored = 0;
  int result = GetFixedSizeValue(record, value_index, {EDB_COLUMN_TYPE_BOOLEAN}, &stored);
  // Any non-zero byte becomes 1, so a stored 0xff reads as 1.
  if (result == 1) *value = stored != 0 ? 1 : 0;
  return result;
}

int edb_record_get_value_8bit(edb_record_t* record, int value_index, uint8_t* value, edb_error_t** /*error*/) {
  return GetFixedSizeValue(record, value_index, {EDB_COLUMN_TYPE_INTEGER_8BIT_UNSIGNED}, value);
}

int edb_record_get_value_16bit(edb_record_t* record, int value_index, uint16_t* value, edb_error_t** /*error*/) {
  // Signed columns share this getter and their bits pass unchanged: a stored -2 arrives as 65534
  // and the caller casts it back.
  return GetFixedSizeValue(record, value_index,
                           {EDB_COLUMN_TYPE_INTEGER_16BIT_SIGNED, EDB_COLUMN_TYPE_INTEGER_16BIT_UNSIGNED}, value);
}

int edb_record_get_value_32bit(edb_record_t* record, int value_index, uint32_t* value, edb_error_t** /*error*/) {
  return GetFixedSizeValue(record, value_index,
                           {EDB_COLUMN_TYPE_INTEGER_32BIT_SIGNED, EDB_COLUMN_TYPE_INTEGER_32BIT_UNSIGNED}, value);
}

int edb_record_get_value_64bit(edb_record_t* record, int value_index, uint64_t* value, edb_error_t** /*error*/) {
  // A currency value is returned as its raw 64-bit integer, without scaling.
  return GetFixedSizeValue(record, value_index, {EDB_COLUMN_TYPE_CURRENCY, EDB_COLUMN_TYPE_INTEGER_64BIT_SIGNED},
                           value);
}

int edb_record_get_value_filetime(edb_record_t* record, int value_index, uint64_t* value, edb_error_t** /*error*/) {
  return GetFixedSizeValue(record, value_index, {EDB_COLUMN_TYPE_DATE_TIME}, value);
}

int edb_record_get_value_floating_point_32bit(edb_record_t* record, int value_index, float* value,
                                              edb_error_t** /*error*/) {
  return GetFixedSizeValue(record, value_index, {EDB_COLUMN_TYPE_FLOAT_32BIT}, value);
}

int edb_record_get_value_floating_point_64bit(edb_record_t* record, int value_index, double* value,
                                              edb_error_t** /*error*/) {
  return GetFixedSizeValue(record, value_index, {EDB_COLUMN_TYPE_DOUBLE_64BIT}, value);
}

int edb_record_get_value_utf16_string_size(edb_record_t* record, int value_index, size_t* utf16_string_size,
                                           edb_error_t** /*error*/) {
  if (utf16_string_size == nullptr) return -1;
  std::u16string text;
  int result = ValueText(record, value_index, &text);
  // Counted in UTF-16 units with room for the terminator: a stored "abc" with or without its own
  // zero gives 4.
  if (result == 1) *utf16_string_size = text.size() + 1;
  return result;
}

int edb_record_get_value_utf16_string(edb_record_t* record, int value_index, char16_t* utf16_string,
                                      size_t utf16_string_size, edb_error_t** /*error*/) {
  if (utf16_string == nullptr) return -1;
  std::u16string text;
  int result = ValueText(record, value_index, &text);
  if (result != 1) return result;
  // A buffer that is too short gets nothing, not a truncated string.
  if (utf16_string_size < text.size() + 1) return -1;
  text.copy(utf16_string, text.size());
  // u16string::copy writes no terminator of its own.
  utf16_string[text.size()] = 0;
  return 1;
}

int edb_record_get_value_binary_data_size(edb_record_t* record, int value_index, size_t* size,
                                          edb_error_t** error) {
  const edb_catalog_definition_t* column = ColumnOf(record, value_index);
  const edb_record_value_t* value = edb_record_get_value_entry(record, value_index);
  if (column == nullptr || value == nullptr || size == nullptr || value->damaged || !IsBinaryType(column->column_type))
    return -1;
  if (!value->has_data()) return 0;
  if (value->flags & EDB_VALUE_FLAG_COMPRESSED) {
    // The size reported is the one after decompression, which is what the copying getter needs;
    // failing to find it marks the record as damaged.
    if (edb_compression_decompress_get_size(value->data.data(), value->data.size(), size, error) == 1) return 1;
    edb::NoteRecordDamage(*record);
    return -1;
  }
  *size = value->data.size();
  return 1;
}

int edb_record_get_value_binary_data(edb_record_t* record, int value_index, uint8_t* data, size_t size,
                                     edb_error_t** error) {
  const edb_catalog_definition_t* column = ColumnOf(record, value_index);
  const edb_record_value_t* value = edb_record_get_value_entry(record, value_index);
  if (column == nullptr || value == nullptr || data == nullptr || value->damaged || !IsBinaryType(column->column_type))
    return -1;
  if (!value->has_data()) return 0;
  if (value->flags & EDB_VALUE_FLAG_COMPRESSED) {
    size_t uncompressed_size = 0;
    // The uncompressed size is asked for first so that a short buffer can be told apart from bad
    // data.
    if (edb_compression_decompress_get_size(value->data.data(), value->data.size(), &uncompressed_size, error) == 1) {
      if (size < uncompressed_size) return -1;  // the caller's buffer, not damage
      if (edb_compression_decompress(value->data.data(), value->data.size(), data, size, error) == 1) return 1;
    }
    // Reached when either the size or the decompression itself failed.
    edb::NoteRecordDamage(*record);
    return -1;
  }
  if (size < value->data.size()) return -1;
  // The number of bytes written is not returned, so a caller with a larger buffer must take it
  // from the size getter.
  std::memcpy(data, value->data.data(), value->data.size());
  return 1;
}
