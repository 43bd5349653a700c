// From a checked row of the item list to the item a writer takes: the
// row's own record found by whole key in the current scan's indexes, its
// attachments saved into the per-item attachments folder, its body spooled.
// A row whose key is empty or matches no record of the scan, or whose
// number disagrees with the index (a list left from another scan), is
// refused with a reason: it never exports another item's record. A row
// whose record cannot be read is prepared from the row, marked
// record_missing.
//
// Runs on the export's worker thread; the caller holds the spool lock from
// Prepare until the writer has finished with the item.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "export/item_export.h"
#include "export/files/list_export_run.h"
#include "export/message_tables_2010.h"
#include "store/attachment_spool.h"

// The writer kind a row's "Type" word takes in the list export of a
// layout, "" when the list export has no writer for it (2007: distlist;
// 2010: activity; both: any other word, "rss" included).
CString ListWriterKind(int layout, const CString& type_word);

// Why the list export does not write a row of `type_word` in `mode`
// (item_frame.h KindNotWrittenReason), naming an export that does: the
// list's other dialog for a kind the list has a writer for (only its EML
// mode passes such a row over), else Save Mailbox, in this type when it
// writes the kind in it, else in its other types.
CString ListKindNotWrittenReason(int layout, const CString& type_word, ItemOutputMode mode);

class ListRowItems {
 public:
  ListRowItems(int layout, ExportHandle* handle, CMainDlgMembers* dialog);
  ~ListRowItems();
  ListRowItems(const ListRowItems&) = delete;
  ListRowItems& operator=(const ListRowItems&) = delete;

  // Fills `item` for `row` (writer kind `writer_kind`): removes the
  // previous item's work files, empties the attachments folder, saves this
  // item's attachments when `with_attachments` and its type has them,
  // reads its record and spools its body. False with `why` when the row is
  // refused (nothing then is read). Release the item afterwards.
  bool Prepare(const ListExportRow& row, const CString& writer_kind, bool with_attachments, ExportItem* item,
               CString* why);
  // Only the checks of Prepare: true when the row names an item of the
  // current scan (its key found whole, its numbers agreeing); nothing is
  // read or spooled.
  bool Check(const ListExportRow& row, CString* why);
  // Frees the record Prepare read.
  void Release(ExportItem* item);

 private:
  bool Prepare2007(const ListExportRow& row, bool with_attachments, ExportItem* item, CString* why);
  bool Prepare2010(const ListExportRow& row, bool with_attachments, ExportItem* item, CString* why);
  // The mailbox index of a 2010 folder reference, built once per run.
  const MailboxMessageTables2010& TablesOf(const CString& reference);
  // The body table of that name, opened and column-mapped (kept while the
  // next rows use the same table).
  edb_table_t* BodyTable(const CString& name);

  int layout_;
  ExportHandle* handle_;
  CMainDlgMembers* dialog_;
  std::map<std::u16string, std::unique_ptr<MailboxMessageTables2010>> tables_;
  std::map<std::u16string, std::unique_ptr<std::unordered_set<std::u16string>>> keys_by_folder_;
  CString body_table_name_;
  EdbTablePtr body_table_;
  // The body tables attachments are read from, opened once per run: a
  // table opened afresh indexes its whole record tree on its first read.
  AttachmentTables2010 attachment_tables_;
};
