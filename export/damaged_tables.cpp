// The export's failures for the damaged tables of the database.
#include "export/damaged_tables.h"

#include "store/damage_notice.h"
#include "store/table_damage.h"

// Reads the tables that the handle's file gave only in part, marks them all as counted, and turns
// each into one failure with its place and number of unreadable pages, in the order read. Without
// damaged tables the list is empty.
std::vector<DamagedTableFailure> DamagedTableFailures(ExportHandle* handle) {
  std::vector<DamagedTableFailure> failures;
  const std::vector<DamagedTable> tables = ReadDamagedTables(handle);
  MarkDamageCounted(tables);
  for (const DamagedTable& table : tables) {
    CString pages;
    pages.Format(u"%d", table.pages);
    failures.push_back({table.name, table.is_catalog ? CString(u"the database") : DamagedTablePlace(table.name),
                        u"the database table " + table.name + u" is damaged (" + pages +
                            u" pages could not be read); items stored there may be missing"});
  }
  return failures;
}
