// Open tables and their columns: column order (template columns first),
// record counting and reading by index. A table reads through the file's
// shared pages; its trees are its own.
#include <new>

#include "ese/edb.h"
#include "ese/edb_table_internal.h"

namespace edb {

int MakeTableContext(const std::shared_ptr<const FileContext>& file, const edb_table_definition_t* table_definition,
                     const edb_table_definition_t* template_table_definition, std::shared_ptr<TableContext>* context) {
  if (!file || !file->pages || table_definition == nullptr || !table_definition->table_catalog_definition ||
      context == nullptr)
    return -1;
  auto made = std::make_shared<TableContext>();
  made->file = file;
  made->table_definition = table_definition;
  made->template_table_definition = template_table_definition;
  if (template_table_definition != nullptr) {
    for (const auto& column : template_table_definition->column_catalog_definitions) made->columns.push_back(column.get());
    made->number_of_template_columns = static_cast<int>(made->columns.size());
  }
  for (const auto& column : table_definition->column_catalog_definitions) made->columns.push_back(column.get());

  const edb_catalog_definition_t& table = *table_definition->table_catalog_definition;
  made->records_tree = std::make_unique<PageTree>(file->pages, table.identifier, table.column_type);
  if (table_definition->long_value_catalog_definition) {
    const edb_catalog_definition_t& long_values = *table_definition->long_value_catalog_definition;
    // Damage met in the long values is the table's.
    made->long_values_tree =
        std::make_unique<PageTree>(file->pages, long_values.identifier, long_values.column_type, table.identifier);
  }
  *context = std::move(made);
  return 1;
}

void NoteRecordDamage(const edb_record_t& record) {
  if (!record.table || !record.table->records_tree || record.leaf_page_number == 0) return;
  record.table->records_tree->NoteDamage(record.leaf_page_number);
}

int ReadTableRecord(const std::shared_ptr<TableContext>& table, int record_index, const RecordColumnFilter& filter,
                    edb_record_t** record) {
  if (!table || record == nullptr || *record != nullptr) return -1;
  // This thread's leaf, record after record: its key keeps its buffer (hot
  // path; nothing here reads a record within a record).
  thread_local edb_data_definition_t leaf;
  if (table->records_tree->GetLeafByIndex(record_index, &leaf) != 1) return -1;
  edb_record_t* made = TakeRecord();
  if (made == nullptr) return -1;
  made->table = table;
  made->flags = 1;
  made->leaf_page_number = leaf.page_number;
  if (edb_data_definition_read_record(leaf, *table, filter, &made->values, nullptr) != 1) {
    // A record leaf that does not parse: its page holds damage.
    table->records_tree->NoteDamage(leaf.page_number);
    GiveBackRecord(made);
    return -1;
  }
  // So does a record with a value whose bytes run past it.
  for (const edb_record_value_t& value : made->values) {
    if (!value.damaged) continue;
    table->records_tree->NoteDamage(leaf.page_number);
    break;
  }
  *record = made;
  return 1;
}

}  // namespace edb

int edb_table_free(edb_table_t** table, edb_error_t** /*error*/) {
  if (table == nullptr) return -1;
  delete *table;  // records made from it keep the shared context
  *table = nullptr;
  return 1;
}

int edb_table_get_utf16_name_size(edb_table_t* table, size_t* utf16_string_size, edb_error_t** error) {
  if (table == nullptr || !table->context) return -1;
  const edb::TableContext& context = *table->context;
  return edb_catalog_definition_get_utf16_name_size(context.table_definition->table_catalog_definition.get(),
                                                    utf16_string_size, context.io().ascii_codepage, error);
}

int edb_table_get_utf16_name(edb_table_t* table, char16_t* utf16_string, size_t utf16_string_size,
                             edb_error_t** error) {
  if (table == nullptr || !table->context) return -1;
  const edb::TableContext& context = *table->context;
  return edb_catalog_definition_get_utf16_name(context.table_definition->table_catalog_definition.get(), utf16_string,
                                               utf16_string_size, context.io().ascii_codepage, error);
}

int edb_table_get_number_of_columns(edb_table_t* table, int* number_of_columns, uint8_t flags,
                                    edb_error_t** /*error*/) {
  if (table == nullptr || !table->context || number_of_columns == nullptr || flags > 1) return -1;
  const edb::TableContext& context = *table->context;
  *number_of_columns = static_cast<int>(context.columns.size());
  if (flags & EDB_GET_COLUMN_FLAG_IGNORE_TEMPLATE_TABLE) *number_of_columns -= context.number_of_template_columns;
  return 1;
}

int edb_table_get_column(edb_table_t* table, int column_index, edb_column_t** column, uint8_t flags,
                         edb_error_t** /*error*/) {
  if (table == nullptr || !table->context || column == nullptr || *column != nullptr || flags > 1 || column_index < 0)
    return -1;
  const edb::TableContext& context = *table->context;
  size_t index = static_cast<size_t>(column_index);
  if (flags & EDB_GET_COLUMN_FLAG_IGNORE_TEMPLATE_TABLE) index += context.number_of_template_columns;
  if (index >= context.columns.size() || context.columns[index] == nullptr) return -1;
  edb_column_t* made = new (std::nothrow) edb_column_t();
  if (made == nullptr) return -1;
  made->file = context.file;
  made->catalog_definition = context.columns[index];
  *column = made;
  return 1;
}

int edb_table_get_number_of_records(edb_table_t* table, int* number_of_records, edb_error_t** /*error*/) {
  if (table == nullptr || !table->context || number_of_records == nullptr) return -1;
  return table->context->records_tree->GetNumberOfLeaves(number_of_records);
}

int edb_table_get_record(edb_table_t* table, int record_index, edb_record_t** record, edb_error_t** /*error*/) {
  if (table == nullptr || !table->context || record == nullptr || *record != nullptr) return -1;
  return edb::ReadTableRecord(table->context, record_index, edb::RecordColumnFilter(), record);
}

int edb_column_free(edb_column_t** column, edb_error_t** /*error*/) {
  if (column == nullptr) return -1;
  delete *column;
  *column = nullptr;
  return 1;
}

int edb_column_get_utf16_name_size(edb_column_t* column, size_t* utf16_string_size, edb_error_t** error) {
  if (column == nullptr || !column->file) return -1;
  return edb_catalog_definition_get_utf16_name_size(column->catalog_definition, utf16_string_size,
                                                    column->file->pages->io().ascii_codepage, error);
}

int edb_column_get_utf16_name(edb_column_t* column, char16_t* utf16_string, size_t utf16_string_size,
                              edb_error_t** error) {
  if (column == nullptr || !column->file) return -1;
  return edb_catalog_definition_get_utf16_name(column->catalog_definition, utf16_string, utf16_string_size,
                                               column->file->pages->io().ascii_codepage, error);
}
