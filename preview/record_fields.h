// Reading an item's fields for a preview: one record of the "Msg" table or
// of the mailbox's Body table, and its columns as texts (a column the table
// lacks gives the empty text).
#pragma once
#include <initializer_list>

#include "ese/edb.h"
#include "platform/base/CString.h"

// The record, or null when the table is missing or the record unreadable.
edb_record_t* ReadItemRecord(edb_table_t* table, int record_number);
void FreeItemRecord(edb_record_t*& record);

CString ColumnText(edb_record_t* record, int column);       // RecordValueToString
CString ColumnTextBstr(edb_record_t* record, int column);   // RecordTextValueToBstr
CString ColumnDateText(edb_record_t* record, int column);   // local date of a FILETIME
// The first candidate column that gives a text (dates when `dates`).
CString FirstColumnText(edb_record_t* record, std::initializer_list<int> columns, bool dates = false);

// "<" -> "[" and ">" -> "]": addresses in angle brackets shown as text.
void SquareBrackets(CString& text);
