// The damaged tables of the open database and where their items belong.
#include "store/table_damage.h"

#include <cstdlib>
#include <string>

#include "ese/edb.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "util/util_globals.h"

const char16_t kCatalogTableName[] = u"MSysObjects";

namespace {

const char16_t kWholeDatabase[] = u"the database";

CString ListedTableName(ExportHandle* handle, int table_index) {
  for (const TableListNode& node : g_TableList)
    if (node.table_index == table_index) return node.name;
  // Not listed (the scan has not run over this file): the catalog names it.
  CString name;
  if (EdbTablePtr table = OpenTableByIndex(handle, table_index)) ReadTableName(table.get(), &name, nullptr);
  return name;
}

// The text after `prefix` when `name` starts with it, else empty.
CString SuffixAfter(const CString& name, const CString& prefix) {
  if (name.GetLength() <= prefix.GetLength() || name.Left(prefix.GetLength()) != prefix) return CString();
  return name.Mid(prefix.GetLength());
}

// The mailbox a table suffix names: its number as the scan wrote it, its
// second form, or (the 2010 table names) the number in decimal.
const MailboxNode* MailboxOfNumber(const CString& suffix) {
  for (const MailboxNode& mailbox : g_MailboxList) {
    if (mailbox.number == suffix || mailbox.second_number == suffix) return &mailbox;
    const std::string hex = mailbox.number.ToUtf8();
    char* end = nullptr;
    const unsigned long long value = std::strtoull(hex.c_str(), &end, 16);
    if (!hex.empty() && end && *end == '\0' && std::to_string(value) == suffix.ToUtf8()) return &mailbox;
  }
  return nullptr;
}

CString PlaceOf2007Table(const CString& table_name) {
  const CString lookup_key = TableLookupKey(table_name);
  if (lookup_key.IsEmpty()) return kWholeDatabase;
  for (const FolderNode2007& folder : g_FolderList2007) {
    CString folder_key = folder.folder_id;
    folder_key.MakeUpper();
    if (folder_key == lookup_key) return folder.mailbox_name + folder.folder_key;
  }
  return kWholeDatabase;
}

CString PlaceOf2010Table(const CString& table_name) {
  CString suffix;
  for (const char16_t* prefix : {u"Folders-", u"MsgHeader-", u"Body-"})
    if (suffix.IsEmpty()) suffix = SuffixAfter(table_name, prefix);
  if (suffix.IsEmpty()) return kWholeDatabase;
  if (g_StoreKind != u"private") {
    // A public store keeps one header and one body table per folder.
    for (const FolderNode& folder : g_FolderList)
      if (folder.folder_id == suffix) return folder.mailbox_name + u"\\" + folder.display_name;
    return kWholeDatabase;
  }
  const MailboxNode* mailbox = MailboxOfNumber(suffix);
  return mailbox ? mailbox->display_name : CString(kWholeDatabase);
}

CString PlaceOf2013Table(const CString& table_name) {
  CString suffix = SuffixAfter(table_name, u"Folder_");
  if (suffix.IsEmpty()) suffix = SuffixAfter(table_name, u"Message_");
  if (suffix.IsEmpty()) return kWholeDatabase;
  const MailboxNode* mailbox = MailboxOfNumber(suffix);
  return mailbox ? mailbox->display_name : CString(kWholeDatabase);
}

}  // namespace

std::vector<DamagedTable> ReadDamagedTables(ExportHandle* handle) {
  std::vector<DamagedTable> tables;
  edb_damaged_tables_t* snapshot = nullptr;
  if (!handle || !handle->file || edb_file_get_damaged_tables(handle->file, &snapshot, nullptr) != 1) return tables;
  int count = 0;
  edb_damaged_tables_get_number_of_tables(snapshot, &count, nullptr);
  for (int index = 0; index < count; ++index) {
    int entry = -1, pages = 0;
    if (edb_damaged_tables_get_table(snapshot, index, &entry, &pages, nullptr) != 1) continue;
    DamagedTable table;
    table.pages = pages;
    table.is_catalog = entry < 0;
    table.name = table.is_catalog ? CString(kCatalogTableName) : ListedTableName(handle, entry);
    if (table.name.IsEmpty()) table.name.Format(u"#%d", entry);
    tables.push_back(std::move(table));
  }
  edb_damaged_tables_free(&snapshot, nullptr);
  return tables;
}

bool CatalogLostEntries(ExportHandle* handle) {
  int dropped_records = 0, skipped_pages = 0;
  if (!handle || !handle->file ||
      edb_file_get_catalog_losses(handle->file, &dropped_records, &skipped_pages, nullptr) == -1)
    return true;  // nothing can be told of it: not a catalog read whole
  return dropped_records != 0 || skipped_pages != 0;
}

CString DamagedTablePlace(const CString& table_name) {
  if (g_ExchangeVersion == u"2007") return PlaceOf2007Table(table_name);
  if (g_ExchangeVersion == u"2010") return PlaceOf2010Table(table_name);
  if (g_ExchangeVersion == u"2013") return PlaceOf2013Table(table_name);
  return kWholeDatabase;
}
