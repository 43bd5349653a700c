// Record data parse: the data of one record leaf turned into one value per
// column, in the table's column order (template columns first). Values own
// copies of their bytes. Every position is checked against the record: a
// value whose bytes run past it is marked damaged (its getters fail), the
// other values of the record still read.
//
// Record data (little-endian):
//   offset  size  meaning
//        0     1  last fixed column present (1..127)
//        1     1  last variable column present (128..255; below: none)
//        2     2  offset V of the variable entries
//        4     …  fixed data: each present fixed column's space_usage bytes,
//                 in identifier order
//   V − ⌈f/8⌉ …  null bits, one per fixed column 1..f (bit set: no value;
//                 the column's bytes then hold filler)
//        V     …  variable entries: one u16 end offset per identifier 128..;
//                 bit 15 set: no value; a value runs from the end of the
//                 last value with data to its own end
//                 variable data, then tagged data to the record's end
// Tagged data, linear layout (format 0x620 revision ≤ 2): entries of u16
// identifier, u16 size word, data; size word bit 15: a flags byte comes first
// and the data is (size & 0x5fff) − 1 bytes.
// Tagged data, indexed layout (every other format): u16 identifier, u16
// offset word per value; the first offset is the size of that index; a
// value runs from its offset to the next one (the last to the end). Small
// pages: offset = word & 0x3fff, bit 0x4000 = a flags byte comes first.
// Large pages: offset = word & 0x7fff, every value has a flags byte.
#include <algorithm>

#include "ese/edb_table_internal.h"

namespace {

// One tagged value as located in the record (offsets into the record).
struct TaggedEntry {
  uint16_t identifier = 0;
  size_t data_offset = 0;
  size_t data_size = 0;
  bool has_flags = false;
  uint8_t flags = 0;
  bool damaged = false;
};

// Linear layout: entries one after the other. Stops at the first entry that
// does not fit; that entry is kept as damaged so its column fails.
void ReadLinearTaggedEntries(const edb::ByteView& record, size_t tagged_start, std::vector<TaggedEntry>* entries) {
  size_t position = tagged_start;
  while (record.Contains(position, 4)) {
    TaggedEntry entry;
    uint16_t size_word = 0;
    record.ReadU16(position, &entry.identifier);
    record.ReadU16(position + 2, &size_word);
    position += 4;
    size_t size = size_word;
    if (size_word & 0x8000) {
      size = size_word & 0x5fff;
      if (size == 0 || !record.ReadU8(position, &entry.flags)) {
        entry.damaged = true;
        entries->push_back(entry);
        return;
      }
      entry.has_flags = true;
      position += 1;
      size -= 1;
    }
    if (!record.Contains(position, size)) {
      entry.damaged = true;
      entries->push_back(entry);
      return;
    }
    entry.data_offset = position;
    entry.data_size = size;
    entries->push_back(entry);
    position += size;
  }
}

// Indexed layout. -1 for an index that cannot be one (offset 0, falling
// offsets), as the record then has no trustworthy tagged data.
int ReadIndexedTaggedEntries(const edb::ByteView& record, size_t tagged_start, bool large_pages,
                             std::vector<TaggedEntry>* entries) {
  edb::ByteView tagged;
  if (!record.From(tagged_start, &tagged) || tagged.size() < 4) return 1;  // no tagged data
  const uint16_t offset_mask = large_pages ? 0x7fff : 0x3fff;
  uint16_t first_word = 0;
  tagged.ReadU16(2, &first_word);
  const size_t index_size = first_word & offset_mask;
  if (index_size == 0) return -1;
  const size_t number_of_entries = std::min(index_size, tagged.size()) / 4;
  thread_local std::vector<uint16_t> offsets;  // scratch, reused by every record of this thread
  offsets.assign(number_of_entries, 0);
  for (size_t index = 0; index < number_of_entries; index++) {
    TaggedEntry entry;
    uint16_t offset_word = 0;
    tagged.ReadU16(4 * index, &entry.identifier);
    tagged.ReadU16(4 * index + 2, &offset_word);
    offsets[index] = offset_word & offset_mask;
    entry.has_flags = large_pages || (offset_word & 0x4000) != 0;
    entries->push_back(entry);
  }
  for (size_t index = 0; index < number_of_entries; index++) {
    TaggedEntry& entry = (*entries)[index];
    const size_t start = offsets[index];
    const bool is_last = index + 1 == number_of_entries;
    if (!is_last && offsets[index + 1] < start) return -1;
    // The last value runs to the end of the record; one that starts past it
    // is damaged (below).
    const size_t end = is_last ? std::max(start, tagged.size()) : offsets[index + 1];
    // Two entries at one offset: the first has no bytes, it does not take
    // the rest of the record.
    if (start < index_size || !tagged.Contains(start, end - start)) {
      entry.damaged = true;
      continue;
    }
    size_t data_offset = tagged_start + start;
    size_t data_size = end - start;
    if (entry.has_flags) {
      if (data_size == 0) {
        entry.has_flags = false;
        continue;
      }
      record.ReadU8(data_offset, &entry.flags);
      data_offset += 1;
      data_size -= 1;
    }
    entry.data_offset = data_offset;
    entry.data_size = data_size;
  }
  return 1;
}

bool IsTextColumn(uint32_t column_type) {
  return column_type == EDB_COLUMN_TYPE_TEXT || column_type == EDB_COLUMN_TYPE_LARGE_TEXT;
}

void CopyBytes(const edb::ByteView& record, size_t offset, size_t size, edb_record_value_t* value) {
  edb::ByteView bytes;
  if (!record.Sub(offset, size, &bytes)) {
    value->damaged = true;
    return;
  }
  value->data.assign(bytes.data(), bytes.data() + bytes.size());
}

}  // namespace

int edb_data_definition_read_record(const edb_data_definition_t& definition, edb::TableContext& table,
                                    const edb::RecordColumnFilter& filter, std::vector<edb_record_value_t>* values,
                                    edb_error_t** /*error*/) {
  if (values == nullptr || definition.type != 'r' || table.table_definition == nullptr || !table.records_tree)
    return -1;
  edb::PagePtr page;  // keeps the record's bytes alive while they are parsed
  edb::ByteView record;
  if (table.records_tree->ReadLeafData(definition, &page, &record) != 1) return -1;
  return edb::ParseRecordData(record, table, filter, values);
}

int edb::ParseRecordData(const ByteView& record, const TableContext& table, const RecordColumnFilter& filter,
                         std::vector<edb_record_value_t>* values) {
  if (values == nullptr || record.size() < 4) return -1;
  const edb_io_handle_t& io = table.io();
  const bool linear_layout = io.format_version == 0x620 && io.format_revision <= 2;
  const bool large_pages = edb_io_handle_has_large_pages(io);

  const int number_of_template_columns = table.number_of_template_columns;
  const int number_of_own_columns = static_cast<int>(table.columns.size()) - number_of_template_columns;
  if (table.template_table_definition != nullptr && number_of_own_columns > number_of_template_columns) return -1;
  int number_of_values = static_cast<int>(table.columns.size());
  if (filter.maximum_values >= 0 && number_of_values > filter.maximum_values)
    number_of_values = filter.maximum_values + 1;
  // Every value starts without data; values kept from an earlier record of
  // this array keep their buffers' capacity (see edb::TakeRecord).
  values->resize(static_cast<size_t>(number_of_values));
  for (edb_record_value_t& value : *values) {
    value.column_type = 0;
    value.codepage = 0;
    value.data.clear();
    value.has_flags = false;
    value.flags = 0;
    value.damaged = false;
    value.entries.clear();
  }

  uint8_t last_fixed = 0, last_variable = 0;
  uint16_t variable_offset = 0;
  record.ReadU8(0, &last_fixed);
  record.ReadU8(1, &last_variable);
  record.ReadU16(2, &variable_offset);

  // Fixed columns: offsets in identifier order over every column of the
  // table (handled or not), so that each column's place is its own.
  // Scratch lists of this thread, reused record after record (the parse
  // calls nothing that parses another record).
  thread_local std::vector<std::pair<uint32_t, uint32_t>> fixed_columns;  // identifier, space usage
  fixed_columns.clear();
  for (const edb_catalog_definition_t* column : table.columns) {
    if (column == nullptr) continue;
    if (column->identifier >= 1 && column->identifier <= last_fixed) {
      if (column->space_usage > 65535) return -1;
      fixed_columns.emplace_back(column->identifier, column->space_usage);
    }
  }
  std::sort(fixed_columns.begin(), fixed_columns.end());
  const size_t null_bits_size = (static_cast<size_t>(last_fixed) + 7) / 8;
  const bool has_null_bits = variable_offset >= 4 + null_bits_size;
  auto fixed_offset_of = [&](uint32_t identifier, size_t* offset) {
    size_t position = 4;
    for (const auto& [fixed_identifier, space_usage] : fixed_columns) {
      if (fixed_identifier == identifier) {
        *offset = position;
        return true;
      }
      position += space_usage;
    }
    return false;
  };
  auto fixed_is_null = [&](uint32_t identifier) {
    if (!has_null_bits) return false;
    uint8_t bits = 0;
    if (!record.ReadU8(variable_offset - null_bits_size + (identifier - 1) / 8, &bits)) return false;
    return ((bits >> ((identifier - 1) % 8)) & 1) != 0;
  };

  // Variable entries: where each one's data lies. A value runs from the end
  // of the last entry with data (whether or not a column still owns it).
  const size_t number_of_variable_entries = last_variable > 127 ? static_cast<size_t>(last_variable) - 127 : 0;
  const size_t variable_data_start = static_cast<size_t>(variable_offset) + 2 * number_of_variable_entries;
  struct VariableEntry {
    bool present = false;
    bool damaged = false;
    size_t start = 0, end = 0;
  };
  thread_local std::vector<VariableEntry> variable_entries;
  variable_entries.assign(number_of_variable_entries, VariableEntry());
  size_t last_variable_end = 0;
  for (size_t index = 0; index < number_of_variable_entries; index++) {
    uint16_t entry = 0;
    VariableEntry& located = variable_entries[index];
    if (!record.ReadU16(variable_offset + 2 * index, &entry)) {
      located.damaged = true;
      continue;
    }
    if (entry & 0x8000) continue;
    const size_t end = entry & 0x7fff;
    located.present = true;
    located.start = last_variable_end;
    located.end = end;
    if (end < last_variable_end) {
      located.damaged = true;
      continue;
    }
    last_variable_end = end;
  }
  const size_t tagged_start = variable_data_start + last_variable_end;

  bool tagged_read = false;
  thread_local std::vector<TaggedEntry> tagged_entries;
  tagged_entries.clear();

  for (int value_index = 0; value_index < number_of_values; value_index++) {
    const edb_catalog_definition_t* column = table.columns[value_index];
    if (column == nullptr || column->type != EDB_CATALOG_DEFINITION_TYPE_COLUMN) return -1;
    if (table.template_table_definition != nullptr && value_index == number_of_template_columns &&
        column->identifier != 256)
      return -1;
    if (column->column_type > EDB_COLUMN_TYPE_INTEGER_16BIT_UNSIGNED) return -1;
    edb_record_value_t& value = (*values)[value_index];
    value.column_type = column->column_type;
    if (IsTextColumn(column->column_type))
      value.codepage = column->codepage != 0 ? static_cast<int32_t>(column->codepage) : io.ascii_codepage;
    const bool wanted = !filter.is_wanted || filter.is_wanted(value_index);
    const uint32_t identifier = column->identifier;

    if (identifier >= 1 && identifier <= 127) {
      size_t offset = 0;
      if (identifier > last_fixed || fixed_is_null(identifier) || !fixed_offset_of(identifier, &offset)) continue;
      // Fixed data ends where the null bits begin.
      const size_t fixed_end = has_null_bits ? variable_offset - null_bits_size : record.size();
      if (offset > fixed_end || column->space_usage > fixed_end - offset) {
        value.damaged = true;
        continue;
      }
      if (wanted) CopyBytes(record, offset, column->space_usage, &value);
    } else if (identifier >= 128 && identifier <= 255) {
      const size_t entry_index = identifier - 128;
      if (entry_index >= number_of_variable_entries) continue;
      const VariableEntry& located = variable_entries[entry_index];
      if (located.damaged) {
        value.damaged = true;
        continue;
      }
      if (!located.present || located.end == located.start) continue;
      if (wanted) CopyBytes(record, variable_data_start + located.start, located.end - located.start, &value);
    } else if (identifier >= 256) {
      if (!tagged_read) {
        tagged_read = true;
        if (linear_layout)
          ReadLinearTaggedEntries(record, tagged_start, &tagged_entries);
        else if (ReadIndexedTaggedEntries(record, tagged_start, large_pages, &tagged_entries) != 1)
          return -1;
        // Sorted (stably: the first of two entries for one column wins) so
        // that each column finds its entry by a binary search.
        // Entries are mostly stored in identifier order already.
        auto by_identifier = [](const TaggedEntry& a, const TaggedEntry& b) { return a.identifier < b.identifier; };
        if (!std::is_sorted(tagged_entries.begin(), tagged_entries.end(), by_identifier))
          std::stable_sort(tagged_entries.begin(), tagged_entries.end(), by_identifier);
      }
      // Matched by identifier, so an entry whose column was deleted neither
      // hides nor shifts the values after it.
      auto found = std::lower_bound(
          tagged_entries.begin(), tagged_entries.end(), identifier,
          [](const TaggedEntry& entry, uint32_t wanted) { return entry.identifier < wanted; });
      if (found == tagged_entries.end() || found->identifier != identifier) continue;
      if (found->damaged) {
        value.damaged = true;
        continue;
      }
      if (!wanted) continue;
      value.has_flags = found->has_flags;
      value.flags = found->flags;
      if (found->data_size > 0) CopyBytes(record, found->data_offset, found->data_size, &value);
    }
  }
  return 1;
}
