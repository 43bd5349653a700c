// Wanted-column record reading: records in which only the listed columns
// carry their data, for readers that walk large tables but need a few
// columns of each record.
//
// The lists and their maxima are per thread: a reader fills the list of its
// own thread and reads records with it right afterwards on that thread, so
// two threads (a scan and a preview, say) never see or refill each other's
// list. A list filled on one thread is not seen by another.
#pragma once

#include "ese/edb.h"
#include "ese/edb_error.h"
#include "platform/base/collections.h"

// The calling thread's lists, behind the names below.
CList<int, int>& edb_thread_scan_columns();
CList<int, int>& edb_thread_item_columns();

// 0-based column indices (in record column order) whose data the scan
// reader keeps, and the highest column index it needs: a record holds at
// most g_ScanColumnsMax + 1 values. Order and duplicates do not matter.
// (The list is reached through a function so that each use names the
// calling thread's list wherever the code using it was compiled.)
#define g_ScanColumns (edb_thread_scan_columns())
extern thread_local int g_ScanColumnsMax;

// The same for the reader of single items (a message, its attachments, one
// exported item).
#define g_ItemColumns (edb_thread_item_columns())
extern thread_local int g_ItemColumnsMax;

// Record `record_index` of `table` through the scan list (respectively the
// item list). -1 only for a missing table or a missing or non-empty
// out-pointer; otherwise 1, with the out-pointer left empty when the record
// cannot be had (index out of range, damaged tree, a record that fails to
// parse). Unlisted columns have values without data; columns past the
// maximum have no value at all.
int edb_table_get_record_scan_columns(edb_table_t* table, int record_index, edb_record_t** record,
                                      edb_error_t** error);
int edb_table_get_record_item_columns(edb_table_t* table, int record_index, edb_record_t** record,
                                      edb_error_t** error);
