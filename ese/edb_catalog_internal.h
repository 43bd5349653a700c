// Inside the ESE reader: the catalog (object 2, rooted at page 4) parsed into
// catalog definitions grouped by table. The catalog is read once during the
// open and is immutable afterwards; tables, columns and records share it
// (shared ownership), so its definitions outlive every object that points
// at them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ese/edb.h"
#include "ese/edb_byte_view.h"
#include "ese/edb_error.h"
#include "ese/edb_page_internal.h"

constexpr uint16_t EDB_CATALOG_DEFINITION_TYPE_TABLE = 1;
constexpr uint16_t EDB_CATALOG_DEFINITION_TYPE_COLUMN = 2;
constexpr uint16_t EDB_CATALOG_DEFINITION_TYPE_INDEX = 3;
constexpr uint16_t EDB_CATALOG_DEFINITION_TYPE_LONG_VALUE = 4;
constexpr uint16_t EDB_CATALOG_DEFINITION_TYPE_CALLBACK = 5;

constexpr uint32_t EDB_CATALOG_OBJECT_IDENTIFIER = 2;
constexpr uint32_t EDB_CATALOG_ROOT_PAGE_NUMBER = 4;

// One catalog record. Byte strings are owned copies without terminator;
// has_* tells an absent field from an empty one.
struct edb_catalog_definition {
  uint32_t father_data_page_object_identifier = 0;
  uint16_t type = 0;
  uint32_t identifier = 0;
  uint32_t column_type = 0;  // the root page number for tables, indexes and long-value trees
  uint32_t space_usage = 0;
  uint32_t codepage = 0;  // columns only; 0 when the column states none
  bool has_name = false;
  std::string name;
  bool has_template_name = false;
  std::string template_name;
  bool has_default_value = false;
  std::string default_value;
};

struct edb_table_definition_t {
  std::unique_ptr<edb_catalog_definition_t> table_catalog_definition;
  std::unique_ptr<edb_catalog_definition_t> long_value_catalog_definition;
  std::unique_ptr<edb_catalog_definition_t> callback_catalog_definition;
  std::vector<std::unique_ptr<edb_catalog_definition_t>> column_catalog_definitions;
  std::vector<std::unique_ptr<edb_catalog_definition_t>> index_catalog_definitions;
};

struct edb_catalog_t {
  // In catalog order; nullptr marks an entry whose table definition could
  // not be made.
  std::vector<std::unique_ptr<edb_table_definition_t>> table_definitions;
  // Catalog records dropped as damaged: a leaf whose data could not be had,
  // or a record that did not parse whole (never placed half-read).
  int number_of_damaged_definitions = 0;
  // Branches of the catalog tree the walk skipped (their records are lost
  // unseen); 1 when the tree could not be walked at all. Damage that is
  // only noted (a checksum that disagrees, leaf links out of place) loses
  // no record and is not counted here.
  int number_of_skipped_pages = 0;
};

// Parses one catalog record. Fixed fields that do not fit in the record are
// dropped, never read past its end; a variable part that cannot be read
// (entries past the record, falling end offsets, a name, template name or
// default value past the record) fails the record. 1, or -1 (the fields
// parsed before the failure stay; a record refused before its type keeps
// type 0; the catalog read drops every record that gives -1).
int edb_catalog_definition_read(edb_catalog_definition_t* definition, const uint8_t* record_data,
                                size_t record_size, edb_error_t** error);

// Reads the whole catalog tolerantly. -1 (catalog left empty) when the
// catalog tree cannot be walked.
int edb_catalog_read(edb_catalog_t* catalog, const std::shared_ptr<edb::PageSource>& pages, edb_error_t** error);

// The table definition named `name` (UTF-8, compared with the table names
// read in code page 1252; one trailing zero byte dropped on each side;
// case-sensitive). Damaged entries are skipped. 1 found, 0 not found, -1.
int edb_catalog_get_table_definition_by_name(const edb_catalog_t* catalog, const uint8_t* name,
                                             size_t name_size, const edb_table_definition_t** table_definition,
                                             edb_error_t** error);

// A definition's name as UTF-16 from `codepage` (a trailing zero byte of the
// stored name is dropped). false without a name or for a code page we do
// not know.
bool edb_catalog_definition_get_name(const edb_catalog_definition_t& definition, int codepage,
                                     std::u16string* name);

// The same name as UTF-16 into a caller's buffer; the size counts the
// terminating zero.
int edb_catalog_definition_get_utf16_name_size(const edb_catalog_definition_t* definition, size_t* size,
                                               int codepage, edb_error_t** error);
int edb_catalog_definition_get_utf16_name(const edb_catalog_definition_t* definition, char16_t* utf16_string,
                                          size_t utf16_string_size, int codepage, edb_error_t** error);

// Clears g_AttachCallbackTableName when `catalog` is the one that set it.
void edb_catalog_release_attach_callback_name(const edb_catalog_t* catalog);
