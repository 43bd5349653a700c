// Catalog records built byte by byte, and the search for a table by name.
#include <gtest/gtest.h>

#include "ese/edb_catalog_internal.h"

namespace {

// Stores the value low byte first. The at() calls throw on an offset outside the vector, so a
// patch can overwrite a record but never lengthen it.
void Put16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes.at(offset) = static_cast<uint8_t>(value);
  bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}
void Put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; i++) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

// A column record: fixed columns 1..7 (30 bytes), one byte of null bits,
// variable entries for 128..130 and their data.
std::vector<uint8_t> ColumnRecord(const std::vector<uint16_t>& entries, const std::string& data,
                                  uint8_t null_bits = 0) {
  // 31 is 4 header bytes, 26 bytes of fixed columns and the null byte. Whatever isn't set below
  // stays zero, such as bytes 22 to 25.
  std::vector<uint8_t> bytes(31, 0);
  bytes[0] = 7;
  // The number of the last variable column: three entries give 130, none gives 127, which is below
  // the first one, 128.
  bytes[1] = static_cast<uint8_t>(127 + entries.size());
  // Where the variable entries start, counted from the start of the record. The fixed data and
  // null bits must end by here, so the tests move this value to shorten them.
  Put16(bytes, 2, 31);
  Put32(bytes, 4, 9);      // table object
  Put16(bytes, 8, 2);      // column
  Put32(bytes, 10, 260);   // identifier
  Put32(bytes, 14, 12);    // type
  Put32(bytes, 18, 0);     // space usage
  Put32(bytes, 26, 1200);  // code page
  // One bit per fixed column from the lowest bit up, so 0x40 marks column 7, the code page.
  bytes[30] = null_bits;
  // Each entry is the end of its value within the data that follows the entries, and 0x8000 marks
  // an empty one. With 0x0004, 0x8004, 0x0007 over "NameTpl", column 128 is bytes 0 to 3, 129 is
  // empty and 130 is bytes 4 to 6, "Tpl".
  for (uint16_t entry : entries) bytes.insert(bytes.end(), {static_cast<uint8_t>(entry), static_cast<uint8_t>(entry >> 8)});
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

}  // namespace

TEST(Catalog, records_parse_by_the_fields_that_fit) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
    uint16_t type;
    uint32_t codepage;
    std::string name_field;  // "-": absent
    std::string template_field;
  };
  auto cut = ColumnRecord({0x0004}, "Name");
  // The header still says the entries start at 31, beyond the 20 bytes left.
  cut.resize(20);  // the variable entries would lie past the end: refused
  auto short_fixed = ColumnRecord({}, "");
  Put16(short_fixed, 2, 20);  // fixed data ends before space usage and code page
  const Case cases[] = {
      {"a plain column", ColumnRecord({0x0004, 0x8004, 0x0007}, "NameTpl"), 1, 2, 1200, "Name", "Tpl"},
      {"an empty entry between two does not shift the second", ColumnRecord({0x0002, 0x8002, 0x0005}, "abcde"), 1,
       2, 1200, "ab", "cde"},
      {"a null code page is 0, not its bytes", ColumnRecord({0x0004}, "Name", 0x40), 1, 2, 0, "Name", "-"},
      {"a name past the record fails the record", ColumnRecord({0x0040}, "Name"), -1, 2, 1200, "-", "-"},
      {"a skipped field past the record does not", ColumnRecord({0x0004, 0x0040, 0x8040}, "Name"), 1, 2, 1200, "Name",
       "-"},
      {"falling end offsets fail the record, fields so far kept", ColumnRecord({0x0004, 0x0002}, "Name"), -1, 2,
       1200, "Name", "-"},
      {"variable entries past the record: refused before its type", cut, -1, 0, 0, "-", "-"},
      {"fixed fields past the fixed data are dropped", short_fixed, 1, 2, 0, "-", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new definition for each case, so a field the read never reached can't hold a value from
    // the case before.
    edb_catalog_definition_t definition;
    EXPECT_EQ(edb_catalog_definition_read(&definition, c.bytes.data(), c.bytes.size(), nullptr), c.result);
    EXPECT_EQ(definition.type, c.type);
    EXPECT_EQ(definition.codepage, c.codepage);
    EXPECT_EQ(definition.has_name ? definition.name : "-", c.name_field);
    EXPECT_EQ(definition.has_template_name ? definition.template_name : "-", c.template_field);
  }
  // A last fixed column of 4 or of 12 is refused before the type is stored, though the rest of the
  // record is sound.
  for (uint8_t last_fixed : {4, 12}) {
    auto bytes = ColumnRecord({0x0004}, "Name");
    bytes[0] = last_fixed;
    edb_catalog_definition_t definition;
    EXPECT_EQ(edb_catalog_definition_read(&definition, bytes.data(), bytes.size(), nullptr), -1);
    EXPECT_EQ(definition.type, 0);
  }
}

TEST(Catalog, name_search_skips_damaged_entries) {
  edb_catalog_t catalog;
  auto add = [&](const char* name, bool damaged) {
    if (damaged) {
      // A null entry keeps its place in the list, so the tables added after it keep their indexes:
      // "Msg" is at 3.
      catalog.table_definitions.push_back(nullptr);
      return;
    }
    auto table = std::make_unique<edb_table_definition_t>();
    table->table_catalog_definition = std::make_unique<edb_catalog_definition_t>();
    table->table_catalog_definition->type = EDB_CATALOG_DEFINITION_TYPE_TABLE;
    table->table_catalog_definition->has_name = true;
    table->table_catalog_definition->name = name;
    catalog.table_definitions.push_back(std::move(table));
  };
  add("Folder", false);
  add("", true);
  // The byte 0xe9 is é in code page 1252. The temporary string lives until the call returns, long
  // enough for the name to be taken from it.
  add(std::string("Caf\xe9\0", 5).c_str(), false);
  add("Msg", false);
  const edb_table_definition_t* found = nullptr;
  EXPECT_EQ(edb_catalog_get_table_definition_by_name(&catalog, reinterpret_cast<const uint8_t*>("Msg"), 3, &found,
                                                     nullptr), 1);
  EXPECT_EQ(found, catalog.table_definitions[3].get());
  // UTF-8 against the 1252 bytes of the name; one trailing zero ignored.
  EXPECT_EQ(edb_catalog_get_table_definition_by_name(&catalog, reinterpret_cast<const uint8_t*>("Caf\xc3\xa9\0"), 6,
                                                     &found, nullptr), 1);
  EXPECT_EQ(found, catalog.table_definitions[2].get());
  // Case matters in the match. The pointer still holds the table found before, so the null check
  // below shows that a miss clears it.
  EXPECT_EQ(edb_catalog_get_table_definition_by_name(&catalog, reinterpret_cast<const uint8_t*>("msg"), 3, &found,
                                                     nullptr), 0);
  EXPECT_EQ(found, nullptr);
}
