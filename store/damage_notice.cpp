// The damage box's text and call, and the set of damaged tables told of
// since the database was opened.
#include "store/damage_notice.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include "platform/base/services.h"

namespace {

const char16_t kEndBoxCaption[] = u"  Tarnwell Exchange Recovery :             ";

// Tables are told apart by the name the damage log gives them (the catalog
// by its own name; an entry without a listed name by its number).
std::mutex g_counted_lock;
std::set<std::u16string> g_counted_tables;

}  // namespace

CString IncompleteTablesSentence(int tables) {
  CString text;
  text.Format(u"%d tables could not be read whole. Items stored in them may be missing.", tables);
  return text;
}

void ShowDamageOrEndBox(const CString& text) {
  MessageBox(nullptr, text, kEndBoxCaption, MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL);
}

void ForgetCountedDamage() {
  std::lock_guard hold(g_counted_lock);
  g_counted_tables.clear();
}

void MarkDamageCounted(const std::vector<DamagedTable>& tables) {
  std::lock_guard hold(g_counted_lock);
  for (const DamagedTable& table : tables) g_counted_tables.insert(table.name.str());
}

int TakeUncountedDamage(ExportHandle* handle, const std::vector<CString>& tables_read) {
  if (tables_read.empty()) return 0;
  const std::vector<DamagedTable> tables = ReadDamagedTables(handle);
  std::lock_guard hold(g_counted_lock);
  int uncounted = 0;
  for (const DamagedTable& table : tables) {
    if (std::find(tables_read.begin(), tables_read.end(), table.name) == tables_read.end()) continue;
    uncounted += g_counted_tables.insert(table.name.str()).second;
  }
  return uncounted;
}
