// Field reading for the builders; see record_fields.h.

#include "preview/record_fields.h"

#include "store/column_numbers.h"
#include "util/value_text.h"

// On success the caller owns the record and must hand it to FreeItemRecord. Only a library result
// of 1 counts as success; an error gives null.
edb_record_t* ReadItemRecord(edb_table_t* table, int record_number) {
  if (!table || record_number < 0) return nullptr;
  edb_record_t* record = nullptr;
  if (edb_table_get_record(table, record_number, &record, nullptr) != 1) return nullptr;
  return record;
}

// Takes the pointer by reference and nulls it, so a second call on the same variable does nothing.
void FreeItemRecord(edb_record_t*& record) {
  if (record) edb_record_free(&record, nullptr);
  record = nullptr;
}

CString ColumnText(edb_record_t* record, int column) {
  // A null record gives the empty text too, so builders can read fields after a failed
  // ReadItemRecord without a check of their own.
  return record && ColumnFound(column) ? RecordValueToString(record, column, nullptr) : CString();
}

CString ColumnTextBstr(edb_record_t* record, int column) {
  return record && ColumnFound(column) ? RecordTextValueToBstr(record, column, nullptr) : CString();
}

CString ColumnDateText(edb_record_t* record, int column) {
  return record && ColumnFound(column) ? FiletimeValueToLocalText(record, column, 'l', nullptr) : CString();
}

CString FirstColumnText(edb_record_t* record, std::initializer_list<int> columns, bool dates) {
  for (int column : columns) {
    CString text = dates ? ColumnDateText(record, column) : ColumnText(record, column);
    // The order of the list is the priority: later columns are not read once one gives a text.
    if (!text.IsEmpty()) return text;
  }
  return CString();
}

void SquareBrackets(CString& text) {
  text.Replace(u'<', u'[');
  text.Replace(u'>', u']');
}
