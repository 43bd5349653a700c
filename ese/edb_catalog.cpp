// The catalog of an ESE database: one record per table, column, index,
// long-value tree and callback, grouped into table definitions in catalog
// order. Read once at open; never written.
//
// Catalog record (the data of one catalog leaf), little-endian:
//   offset  size  meaning
//        0     1  last fixed column present (5 to 11 in a sound record)
//        1     1  last variable column present (above 127: value − 127 entries)
//        2     2  offset of the variable entries
//        4     4  father data page object identifier   (fixed column 1)
//        8     2  type (1 table .. 5 callback)          (fixed column 2)
//       10     4  identifier                           (fixed column 3)
//       14     4  column type, or root page number      (fixed column 4)
//       18     4  space usage (size of a fixed column)  (fixed column 5)
//       26     4  code page of a column                 (fixed column 7)
// After the fixed columns comes a bit array, one bit per fixed column, just
// before the variable entries: a set bit means the column is null (its
// bytes hold filler). The variable entries are u16 end offsets for the
// variable columns 128, 129, ...; bit 15 set means empty. Their data follows
// the entries: 128 name, 130 template name (a callback's name for type 5),
// 131 default value.
#include "ese/edb_catalog_internal.h"
#include "ese/edb_page_tree_internal.h"

#include <mutex>
#include <new>

#include "platform/base/CString.h"
#include "platform/base/codepage.h"

const char* g_AttachCallbackTableName = nullptr;

namespace {

// The reader's own copy of the attachment callback's table name, and the
// catalog that set it.
std::mutex g_attach_mutex;
std::string g_attach_name_copy;
const edb_catalog_t* g_attach_owner = nullptr;

constexpr char kAttachCallbackName[] = "JCB.DLL!EcJcbAttachCallback";

void SetAttachCallbackName(const edb_catalog_t* owner, const std::string& name) {
  std::lock_guard<std::mutex> lock(g_attach_mutex);
  g_attach_name_copy = name;  // std::string keeps a terminating zero after name.size() bytes
  g_attach_owner = owner;
  g_AttachCallbackTableName = g_attach_name_copy.c_str();
}

void ClearAttachCallbackName() {
  std::lock_guard<std::mutex> lock(g_attach_mutex);
  g_AttachCallbackTableName = nullptr;
  g_attach_owner = nullptr;
  g_attach_name_copy.clear();
}

// Whether fixed column `identifier` (1-based) is marked null in the bit
// array that ends at the variable entries.
bool FixedColumnIsNull(const edb::ByteView& record, uint8_t last_fixed_identifier, uint16_t variable_offset,
                       uint32_t identifier) {
  const size_t bitmap_size = (static_cast<size_t>(last_fixed_identifier) + 7) / 8;
  if (identifier == 0 || identifier > last_fixed_identifier || variable_offset < 4 + bitmap_size) return false;
  uint8_t bits = 0;
  if (!record.ReadU8(variable_offset - bitmap_size + (identifier - 1) / 8, &bits)) return false;
  return (bits >> ((identifier - 1) % 8)) & 1;
}

}  // namespace

int edb_catalog_definition_read(edb_catalog_definition_t* definition, const uint8_t* record_data, size_t record_size,
                                edb_error_t** /*error*/) {
  if (definition == nullptr || record_data == nullptr) return -1;
  edb::ByteView record(record_data, record_size);
  uint8_t last_fixed = 0, last_variable = 0;
  uint16_t variable_offset = 0;
  if (!record.ReadU8(0, &last_fixed) || !record.ReadU8(1, &last_variable) || !record.ReadU16(2, &variable_offset))
    return -1;
  if (last_fixed < 5 || last_fixed > 11 || variable_offset > record_size) return -1;

  // Fixed fields: each is taken only when it lies inside the fixed data
  // (before the variable entries) and is not marked null; else it is dropped.
  auto fixed_field = [&](uint32_t identifier, size_t offset, size_t size) {
    return offset + size <= variable_offset && !FixedColumnIsNull(record, last_fixed, variable_offset, identifier) &&
           record.Contains(offset, size);
  };
  if (fixed_field(1, 4, 4)) record.ReadU32(4, &definition->father_data_page_object_identifier);
  if (fixed_field(2, 8, 2)) record.ReadU16(8, &definition->type);
  if (fixed_field(3, 10, 4)) record.ReadU32(10, &definition->identifier);
  if (fixed_field(4, 14, 4)) record.ReadU32(14, &definition->column_type);
  if (fixed_field(5, 18, 4)) record.ReadU32(18, &definition->space_usage);
  if (definition->type == EDB_CATALOG_DEFINITION_TYPE_COLUMN && last_fixed >= 7 && fixed_field(7, 26, 4))
    record.ReadU32(26, &definition->codepage);

  if (last_variable <= 127) return 1;
  const size_t number_of_entries = static_cast<size_t>(last_variable) - 127;
  const size_t data_start = static_cast<size_t>(variable_offset) + 2 * number_of_entries;
  size_t previous_end = 0;
  // A variable part that cannot be read fails the record: a column placed
  // without its name (or a table without its template's name) would pass for
  // a sound one. Fields of the types we do not keep are not looked at.
  for (size_t entry_index = 0; entry_index < number_of_entries; entry_index++) {
    uint16_t entry = 0;
    if (!record.ReadU16(variable_offset + 2 * entry_index, &entry)) return -1;  // entries past the record
    if (entry & 0x8000) continue;
    const size_t end = entry & 0x7fff;
    if (end < previous_end) return -1;
    const size_t variable_type = 128 + entry_index;
    const bool is_kept = variable_type == 128 || variable_type == 130 || variable_type == 131;
    edb::ByteView field;
    if (is_kept && !record.Sub(data_start + previous_end, end - previous_end, &field)) return -1;  // past the record
    if (is_kept) {
      std::string bytes(reinterpret_cast<const char*>(field.data()), field.size());
      if (variable_type == 128) {
        definition->name = std::move(bytes);
        definition->has_name = true;
      } else if (variable_type == 130) {
        definition->template_name = std::move(bytes);
        definition->has_template_name = true;
      } else if (variable_type == 131) {
        definition->default_value = std::move(bytes);
        definition->has_default_value = true;
      }
    }
    previous_end = end;
  }
  return 1;
}

namespace {

// Where the catalog read stands: the table that the definitions after a
// table entry belong to, and the object of a table whose own entry was lost.
struct Placement {
  edb_table_definition_t* current = nullptr;
  uint32_t current_object_identifier = 0;
  uint32_t lost_object_identifier = 0;
};

// Puts one parsed definition into the catalog. Columns, indexes, long-value
// and callback entries join the current table only when they name its object:
// the entries of a table whose own entry could not be read never join the
// table before it. Such a table shows as an empty entry (it cannot be
// opened, but it is counted).
void PlaceDefinition(edb_catalog_t* catalog, std::unique_ptr<edb_catalog_definition_t> definition,
                     Placement* placement) {
  const uint16_t type = definition->type;
  if (type == EDB_CATALOG_DEFINITION_TYPE_TABLE) {
    auto table = std::unique_ptr<edb_table_definition_t>(new (std::nothrow) edb_table_definition_t());
    placement->current_object_identifier = definition->identifier;
    if (table) table->table_catalog_definition = std::move(definition);
    placement->current = table.get();
    catalog->table_definitions.push_back(std::move(table));
    return;
  }
  if (type < EDB_CATALOG_DEFINITION_TYPE_COLUMN || type > EDB_CATALOG_DEFINITION_TYPE_CALLBACK)
    return;  // type 0 (refused before its type) or unknown: dropped
  const uint32_t object_identifier = definition->father_data_page_object_identifier;
  if (placement->current == nullptr || object_identifier != placement->current_object_identifier) {
    if (object_identifier != 0 && object_identifier != placement->lost_object_identifier &&
        object_identifier != placement->current_object_identifier) {
      catalog->table_definitions.push_back(nullptr);
      placement->lost_object_identifier = object_identifier;
      placement->current = nullptr;
      placement->current_object_identifier = 0;
    }
    return;
  }
  edb_table_definition_t* current = placement->current;
  switch (type) {
    case EDB_CATALOG_DEFINITION_TYPE_COLUMN:
      current->column_catalog_definitions.push_back(std::move(definition));
      return;
    case EDB_CATALOG_DEFINITION_TYPE_INDEX:
      current->index_catalog_definitions.push_back(std::move(definition));
      return;
    case EDB_CATALOG_DEFINITION_TYPE_LONG_VALUE:
      if (!current->long_value_catalog_definition) current->long_value_catalog_definition = std::move(definition);
      return;
    case EDB_CATALOG_DEFINITION_TYPE_CALLBACK:
      if (!current->callback_catalog_definition) {
        const bool is_attach_callback = definition->has_template_name &&
                                        definition->template_name == std::string(kAttachCallbackName);
        current->callback_catalog_definition = std::move(definition);
        if (is_attach_callback && current->table_catalog_definition->has_name)
          SetAttachCallbackName(catalog, current->table_catalog_definition->name);
      }
      return;
  }
}

// Whether the file has no catalog at all rather than a damaged one: the
// catalog's root page is a sound root page of another object. A temporary
// database of the engine is such a file (it keeps its catalog in memory and
// uses page 4 for a table of its own); a catalog root that was overwritten
// or lost reads as an unreadable or foreign page that is no root, which is
// damage.
bool HoldsNoCatalog(edb::PageSource& pages) {
  edb::PagePtr root = pages.GetPage(EDB_CATALOG_ROOT_PAGE_NUMBER);
  return root && root->father_data_page_object_identifier != EDB_CATALOG_OBJECT_IDENTIFIER &&
         root->father_data_page_object_identifier != 0 && (root->flags & EDB_PAGE_FLAG_IS_ROOT) &&
         !(root->flags & ~EDB_PAGE_FLAGS_ALLOWED);
}

}  // namespace

int edb_catalog_read(edb_catalog_t* catalog, const std::shared_ptr<edb::PageSource>& pages, edb_error_t** /*error*/) {
  if (catalog == nullptr || !pages) return -1;
  ClearAttachCallbackName();
  catalog->table_definitions.clear();
  catalog->number_of_damaged_definitions = 0;
  catalog->number_of_skipped_pages = 0;

  if (HoldsNoCatalog(*pages)) return -1;
  edb::PageTree tree(pages, EDB_CATALOG_OBJECT_IDENTIFIER, EDB_CATALOG_ROOT_PAGE_NUMBER);
  int number_of_leaves = 0;
  if (tree.GetNumberOfLeaves(&number_of_leaves) != 1) {
    catalog->number_of_skipped_pages = 1;  // the root: every entry is lost
    return -1;
  }
  catalog->number_of_skipped_pages = tree.damaged_branches();

  Placement placement;
  for (int leaf_index = 0; leaf_index < number_of_leaves; leaf_index++) {
    edb_data_definition_t leaf;
    edb::PagePtr page;
    edb::ByteView data;
    // A leaf whose node or data cannot be had is skipped, never parsed from
    // another entry's bytes.
    // (The tree notes the damage of both.)
    if (tree.GetLeafByIndex(leaf_index, &leaf) != 1 || tree.ReadLeafData(leaf, &page, &data) != 1) {
      catalog->number_of_damaged_definitions++;
      continue;
    }
    auto definition = std::unique_ptr<edb_catalog_definition_t>(new (std::nothrow) edb_catalog_definition_t());
    if (!definition) continue;
    // A record that does not parse whole is dropped, not placed with the
    // fields that happened to parse: a column without its name, or a table
    // without its template, would pass for a sound one. The entries of a
    // dropped table then show as an empty entry (see PlaceDefinition).
    if (edb_catalog_definition_read(definition.get(), data.data(), data.size(), nullptr) != 1) {
      catalog->number_of_damaged_definitions++;
      tree.NoteDamage(leaf.page_number);
      continue;
    }
    PlaceDefinition(catalog, std::move(definition), &placement);
  }
  return 1;
}

void edb_catalog_release_attach_callback_name(const edb_catalog_t* catalog) {
  std::lock_guard<std::mutex> lock(g_attach_mutex);
  if (catalog == nullptr || g_attach_owner != catalog) return;
  g_AttachCallbackTableName = nullptr;
  g_attach_owner = nullptr;
  g_attach_name_copy.clear();
}

bool edb_catalog_definition_get_name(const edb_catalog_definition_t& definition, int codepage, std::u16string* name) {
  if (name == nullptr || !definition.has_name) return false;
  std::string_view bytes(definition.name);
  // Stored names may keep a terminating zero.
  while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  if (codepage <= 0) codepage = kAnsiCodePage;
  return CodePageToUtf16(bytes, static_cast<unsigned>(codepage), *name);
}

int edb_catalog_definition_get_utf16_name_size(const edb_catalog_definition_t* definition, size_t* size, int codepage,
                                               edb_error_t** /*error*/) {
  std::u16string name;
  if (definition == nullptr || size == nullptr || !edb_catalog_definition_get_name(*definition, codepage, &name))
    return -1;
  *size = name.size() + 1;
  return 1;
}

int edb_catalog_definition_get_utf16_name(const edb_catalog_definition_t* definition, char16_t* utf16_string,
                                          size_t utf16_string_size, int codepage, edb_error_t** /*error*/) {
  std::u16string name;
  if (definition == nullptr || utf16_string == nullptr ||
      !edb_catalog_definition_get_name(*definition, codepage, &name) || utf16_string_size < name.size() + 1)
    return -1;
  name.copy(utf16_string, name.size());
  utf16_string[name.size()] = 0;
  return 1;
}

int edb_catalog_get_table_definition_by_name(const edb_catalog_t* catalog, const uint8_t* name, size_t name_size,
                                             const edb_table_definition_t** table_definition, edb_error_t** /*error*/) {
  if (catalog == nullptr || (name == nullptr && name_size != 0) || table_definition == nullptr) return -1;
  *table_definition = nullptr;
  std::string_view searched(reinterpret_cast<const char*>(name), name_size);
  if (!searched.empty() && searched.back() == '\0') searched.remove_suffix(1);
  const std::u16string wanted = Utf8ToUtf16(searched);
  for (const auto& table : catalog->table_definitions) {
    // A damaged entry (no definition, no name) is skipped: later tables can
    // still be found.
    if (!table || !table->table_catalog_definition || !table->table_catalog_definition->has_name) continue;
    std::string_view stored(table->table_catalog_definition->name);
    if (!stored.empty() && stored.back() == '\0') stored.remove_suffix(1);
    std::u16string candidate;
    if (!CodePageToUtf16(stored, kAnsiCodePage, candidate)) continue;
    if (candidate == wanted) {
      *table_definition = table.get();
      return 1;
    }
  }
  return 0;
}
