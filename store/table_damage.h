// The tables of the open database that could be read only in part: what
// the reader noted while the scan, the folder listing and the exports read
// them (edb_file_get_damaged_tables), named, and the place in the store
// their items belong to. Read from the reader whenever asked, so a list
// taken at the end of an export also holds the damage the export met.
#pragma once
#include <vector>

#include "platform/base/CString.h"
#include "store/table_list.h"

// The name the catalog goes by, as a table of its own.
extern const char16_t kCatalogTableName[];  // "MSysObjects"

struct DamagedTable {
  CString name;    // the catalog's own entry: kCatalogTableName
  int pages = 0;   // distinct pages that could not be read or were found wrong
  bool is_catalog = false;
};

// The damaged tables of `handle`'s file in catalog order, the catalog
// first; empty without an open file.
std::vector<DamagedTable> ReadDamagedTables(ExportHandle* handle);

// Whether reading the catalog of `handle`'s file lost entries (records
// dropped, pages skipped with the records below them), as opposed to
// damage that was only noted there.
bool CatalogLostEntries(ExportHandle* handle);

// Where the items of `table_name` belong, by the scanned layout
// (g_ExchangeVersion) and the scan's lists: a mailbox's display name for
// the tables of one mailbox (2010 "Folders-N", "MsgHeader-N", "Body-N";
// 2013 "Folder_N", "Message_N"), the mailbox's name and the folder's path
// for the tables of one folder (2007 "1-<id>", public 2010 "MsgHeader-<id>"
// and "Body-<id>"), and "the database" for the catalog, the "Mailbox" table,
// the tables every folder shares (2007 "Msg", "Folders" and the attachment
// table) and any table the lists do not tie to one place.
CString DamagedTablePlace(const CString& table_name);
