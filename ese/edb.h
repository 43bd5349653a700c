// The ESE database reader: opens an Extensible Storage Engine database file
// read-only and hands out its tables, columns, records and values.
//
// Conventions (every function of the reader):
// - Names are edb_<object>_<verb>. Results: 1 success, 0 "no such value /
//   not found" where a function says so, -1 failure. edb_file_close alone
//   returns 0 for success.
// - The last argument is an error slot (edb_error_t**) that is accepted and
//   never filled; pass nullptr.
// - Objects come from an initialize function or a getter into an out-pointer
//   that must be empty (nullptr) on entry; a non-empty out-pointer is refused
//   with -1. They belong to the caller and are released by the object's free
//   function, which empties the pointer (1 for an already empty pointer).
// - Each object is used by one thread at a time. Different tables and
//   records of one open file may be used from different threads at once.
//   Tables, columns and records keep what they need of the file alive by
//   shared ownership: closing or freeing the file while they exist is safe
//   (they go on reading through their own handle).
//
// The reader never writes, never shows anything and throws nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include <libbfio.h>

#include "ese/edb_error.h"

typedef struct edb_file edb_file_t;
typedef struct edb_table edb_table_t;
typedef struct edb_column edb_column_t;
typedef struct edb_record edb_record_t;
typedef struct edb_catalog_definition edb_catalog_definition_t;
typedef struct edb_damaged_tables edb_damaged_tables_t;

// Access flags of edb_file_open. Write (2) is refused: the reader never writes.
constexpr int EDB_OPEN_READ = 1;
constexpr int EDB_ACCESS_FLAG_WRITE = 2;

// Column types, as the catalog stores them.
enum EDB_COLUMN_TYPES : uint32_t {
  EDB_COLUMN_TYPE_NULL = 0,
  EDB_COLUMN_TYPE_BOOLEAN = 1,
  EDB_COLUMN_TYPE_INTEGER_8BIT_UNSIGNED = 2,
  EDB_COLUMN_TYPE_INTEGER_16BIT_SIGNED = 3,
  EDB_COLUMN_TYPE_INTEGER_32BIT_SIGNED = 4,
  EDB_COLUMN_TYPE_CURRENCY = 5,
  EDB_COLUMN_TYPE_FLOAT_32BIT = 6,
  EDB_COLUMN_TYPE_DOUBLE_64BIT = 7,
  EDB_COLUMN_TYPE_DATE_TIME = 8,
  EDB_COLUMN_TYPE_BINARY_DATA = 9,
  EDB_COLUMN_TYPE_TEXT = 10,
  EDB_COLUMN_TYPE_LARGE_BINARY_DATA = 11,
  EDB_COLUMN_TYPE_LARGE_TEXT = 12,
  EDB_COLUMN_TYPE_SUPER_LARGE_VALUE = 13,
  EDB_COLUMN_TYPE_INTEGER_32BIT_UNSIGNED = 14,
  EDB_COLUMN_TYPE_INTEGER_64BIT_SIGNED = 15,
  EDB_COLUMN_TYPE_GUID = 16,
  EDB_COLUMN_TYPE_INTEGER_16BIT_UNSIGNED = 17,
};

// The flags byte of a tagged value (0 for values without one).
enum EDB_VALUE_FLAGS : uint8_t {
  EDB_VALUE_FLAG_VARIABLE_SIZE = 0x01,
  EDB_VALUE_FLAG_COMPRESSED = 0x02,
  EDB_VALUE_FLAG_LONG_VALUE = 0x04,
  EDB_VALUE_FLAG_MULTI_VALUE = 0x08,
  EDB_VALUE_FLAG_0x10 = 0x10,
};

// For edb_table_get_number_of_columns / edb_table_get_column: count or
// index only the table's own columns, not those of its template table.
constexpr uint8_t EDB_GET_COLUMN_FLAG_IGNORE_TEMPLATE_TABLE = 0x01;

// The name of the table whose callback is "JCB.DLL!EcJcbAttachCallback"
// (zero-terminated, 8-bit as the catalog holds it), or nullptr. Set by the
// catalog read of an open, emptied at the start of every catalog read and
// when the file whose catalog set it is closed. The text is the reader's own
// copy; callers copy it right after the open.
extern const char* g_AttachCallbackTableName;

// ---------------------------------------------------------------- files

// A file object with its io handle, not yet open. 1, or -1.
int edb_file_initialize(edb_file_t** file, edb_error_t** error);

// Closes the file when it is still open (a failed close gives -1), frees it
// and empties the pointer. 1 for an empty pointer.
int edb_file_free(edb_file_t** file, edb_error_t** error);

// Opens the named file. `access_flags` must contain EDB_OPEN_READ and not
// write, else -1. Fails (-1) for bad arguments, a path that is not a regular
// file or a link to one (a folder, a FIFO, a device: refused before anything
// opens it), or a file that cannot be opened or read at all; a file whose
// headers are damaged opens (with its backup header, or with zero tables).
// The UTF-16 form converts the name to UTF-8.
int edb_file_open(edb_file_t* file, const char16_t* filename, int access_flags, edb_error_t** error);
int edb_file_open(edb_file_t* file, const char* utf8_filename, int access_flags, edb_error_t** error);

// Opens over a caller's access handle (opened read-only here when closed).
// The caller keeps the handle and frees it after edb_file_close; tables and
// records read through clones of it. 1, or -1 (also when the handle cannot
// be cloned and opened: the file is then not open).
int edb_file_open_file_io_handle(edb_file_t* file, libbfio_handle_t* file_io_handle, int access_flags,
                                 edb_error_t** error);

// 0 on success, -1 on failure (also for a file that is not open).
int edb_file_close(edb_file_t* file, edb_error_t** error);

int edb_file_get_format_version(edb_file_t* file, uint32_t* format_version, uint32_t* format_revision,
                                edb_error_t** error);
int edb_file_get_creation_format_version(edb_file_t* file, uint32_t* format_version,
                                         uint32_t* format_revision, edb_error_t** error);
// Reads the first `size` bytes of the open file (its header is the first
// 2048) into `buffer`, as they are on disk now. The number of bytes read
// (fewer for a shorter file), or -1 for a file that is not open or cannot
// be read.
int64_t edb_file_read_leading_bytes(edb_file_t* file, uint8_t* buffer, size_t size, edb_error_t** error);
// 0 when no valid header was found.
int edb_file_get_page_size(edb_file_t* file, uint32_t* page_size, edb_error_t** error);

// The number of catalog entries, empty ones (a table definition that could
// not be made) included; 0 without a catalog. 1, or -1.
int edb_file_get_number_of_tables(edb_file_t* file, int* number_of_tables, edb_error_t** error);

// The table at catalog entry `table_entry` (0-based). -1 for an empty entry,
// an index out of range, or a template table that cannot be found.
int edb_file_get_table(edb_file_t* file, int table_entry, edb_table_t** table, edb_error_t** error);

// ---------------------------------------------------------------- damage

// What the readers of the file (its catalog, its tables' records and long
// values, through any table or record made from it) met so far and could
// not use or found wrong, counted per table in distinct pages: a page past
// or cut short by the end of the file, an all-zero page or one of another
// object, a page of the wrong kind or level for its place in its tree, keys
// outside the range the parent gives (small pages), leaf links that
// disagree with the leaf's place, an XOR-32 checksum that disagrees (pages
// without the newer checksum), a node, record or catalog record that does
// not read, a long value missing or whose segments stop before its size, a
// tree that cannot be walked or searched at all (its root outside the file
// or none), a leaf page holding fewer leaves than the walk counted on it,
// and a value that its record holds but that cannot be read (a long value
// in a table without a long-value tree, a compressed value that does not
// decompress, a multi value that does not split; noted under the record's
// leaf page). What was read is read as before; this only says that a table
// was read in part.
//
// The damaged tables as they stand now, taken whole under the damage log's
// lock (so several threads may ask at once): in catalog order with the
// catalog itself first. Made into an empty out-pointer, freed with
// edb_damaged_tables_free. 1, or -1.
int edb_file_get_damaged_tables(edb_file_t* file, edb_damaged_tables_t** damaged_tables, edb_error_t** error);
int edb_damaged_tables_free(edb_damaged_tables_t** damaged_tables, edb_error_t** error);
int edb_damaged_tables_get_number_of_tables(const edb_damaged_tables_t* damaged_tables, int* number_of_tables,
                                            edb_error_t** error);
// Entry `damaged_index` (0-based): the table's catalog entry as
// edb_file_get_table takes it (-1 for the catalog itself) and the number of
// its pages noted. -1 for an index outside the snapshot.
int edb_damaged_tables_get_table(const edb_damaged_tables_t* damaged_tables, int damaged_index, int* table_entry,
                                 int* number_of_pages, edb_error_t** error);

// What the catalog read lost, as opposed to what it merely noted: the
// catalog records it dropped (a leaf that could not be had, a record that
// did not parse) and the catalog pages it skipped with the records below
// them (a whole catalog that could not be walked counts its root). A
// checksum that disagrees or leaf links out of place are noted in the
// damage log above but lose no entry. 1; 0 (both counts 0) for a file
// without a catalog (not a database); -1 for a file that is not open.
int edb_file_get_catalog_losses(edb_file_t* file, int* number_of_dropped_records, int* number_of_skipped_pages,
                                edb_error_t** error);

// ---------------------------------------------------------------- tables

int edb_table_free(edb_table_t** table, edb_error_t** error);

// The table's name in UTF-16 (from code page 1252), the size counting the
// terminating zero. -1 without a name or with a buffer too small.
int edb_table_get_utf16_name_size(edb_table_t* table, size_t* utf16_string_size, edb_error_t** error);
int edb_table_get_utf16_name(edb_table_t* table, char16_t* utf16_string, size_t utf16_string_size,
                             edb_error_t** error);

// Columns in record order: the template table's first, then the table's
// own, each in catalog order. flags: 0 or EDB_GET_COLUMN_FLAG_IGNORE_TEMPLATE_TABLE.
int edb_table_get_number_of_columns(edb_table_t* table, int* number_of_columns, uint8_t flags,
                                    edb_error_t** error);
int edb_table_get_column(edb_table_t* table, int column_index, edb_column_t** column, uint8_t flags,
                         edb_error_t** error);

// The number of records (leaves of the record tree). -1 when the tree cannot
// be walked.
int edb_table_get_number_of_records(edb_table_t* table, int* number_of_records, edb_error_t** error);

// Record `record_index` with all its values. -1 when it cannot be read; the
// out-pointer then stays empty.
int edb_table_get_record(edb_table_t* table, int record_index, edb_record_t** record, edb_error_t** error);

// ---------------------------------------------------------------- columns

int edb_column_free(edb_column_t** column, edb_error_t** error);
int edb_column_get_utf16_name_size(edb_column_t* column, size_t* utf16_string_size, edb_error_t** error);
int edb_column_get_utf16_name(edb_column_t* column, char16_t* utf16_string, size_t utf16_string_size,
                              edb_error_t** error);

// ---------------------------------------------------------------- records

int edb_record_free(edb_record_t** record, edb_error_t** error);
int edb_record_get_number_of_values(edb_record_t* record, int* number_of_values, edb_error_t** error);

// The column behind value `value_index` (in column order; answered for every
// column of the table, also beyond the values of a wanted-column record).
int edb_record_get_column_catalog_definition(edb_record_t* record, int value_index,
                                             const edb_catalog_definition_t** column_catalog_definition,
                                             edb_error_t** error);
int edb_record_get_column_identifier(edb_record_t* record, int value_index, uint32_t* column_identifier,
                                     edb_error_t** error);
int edb_record_get_column_type(edb_record_t* record, int value_index, uint32_t* column_type,
                               edb_error_t** error);
int edb_record_get_utf16_column_name_size(edb_record_t* record, int value_index, size_t* utf16_string_size,
                                          edb_error_t** error);
int edb_record_get_utf16_column_name(edb_record_t* record, int value_index, char16_t* utf16_string,
                                     size_t utf16_string_size, edb_error_t** error);

// The raw value: data (owned by the record, valid until it is freed), size
// and flags byte (0 without one). A column without a value: 1, no data
// (nullptr), size 0. -1 for an index outside the values, a missing argument,
// or a value whose bytes were damaged in the file.
int edb_record_get_value(edb_record_t* record, int value_index, const uint8_t** value_data,
                         size_t* value_data_size, uint8_t* value_flags, edb_error_t** error);

// Typed getters: -1 for a column type outside the getter's list or data of
// the wrong size; 0 (out value untouched) when the value has no data; 1.
int edb_record_get_value_boolean(edb_record_t* record, int value_index, uint8_t* value, edb_error_t** error);
int edb_record_get_value_8bit(edb_record_t* record, int value_index, uint8_t* value, edb_error_t** error);
int edb_record_get_value_16bit(edb_record_t* record, int value_index, uint16_t* value, edb_error_t** error);
int edb_record_get_value_32bit(edb_record_t* record, int value_index, uint32_t* value, edb_error_t** error);
int edb_record_get_value_64bit(edb_record_t* record, int value_index, uint64_t* value, edb_error_t** error);
int edb_record_get_value_filetime(edb_record_t* record, int value_index, uint64_t* value, edb_error_t** error);
int edb_record_get_value_floating_point_32bit(edb_record_t* record, int value_index, float* value,
                                              edb_error_t** error);
int edb_record_get_value_floating_point_64bit(edb_record_t* record, int value_index, double* value,
                                              edb_error_t** error);

// Text columns (10, 12): the value as UTF-16, size counting the terminating
// zero. 0 without data; -1 for a multi value, a code page we cannot convert,
// or data that does not decompress.
int edb_record_get_value_utf16_string_size(edb_record_t* record, int value_index, size_t* utf16_string_size,
                                           edb_error_t** error);
int edb_record_get_value_utf16_string(edb_record_t* record, int value_index, char16_t* utf16_string,
                                      size_t utf16_string_size, edb_error_t** error);

// Binary columns (9, 11): the size (uncompressed for a compressed value) and
// the bytes. 0 without data; -1 for a buffer too small.
int edb_record_get_value_binary_data_size(edb_record_t* record, int value_index, size_t* size,
                                          edb_error_t** error);
int edb_record_get_value_binary_data(edb_record_t* record, int value_index, uint8_t* data, size_t size,
                                     edb_error_t** error);
