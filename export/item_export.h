// One item on its way to an output, and the context an export hands every
// writer. Both exports (Save Mailbox and the list export) and both walks
// (2007 item nodes, 2010 message rows) meet here: a walk or a row walker
// fills an ExportItem, the export fills an ItemExportContext once per
// folder (or per run), and WriteExportItem picks the writer of the item's
// kind. The writers never read the current-item globals: everything they
// need comes in these two structs, so the same writer serves both exports.
//
// Contract of every writer (Write*Item):
//  - returns kSaved only when the output (PST item, .msg, .html, .eml or
//    the contact instruction route) was written whole: everything the
//    database holds for the item (its record, body, recipients,
//    attachments, list members) reached it; what the item does not have is
//    not missing. An item written with something missing is kFailed, and
//    its red line names what is missing (item_frame.h LogItemWritten); a
//    row that wrote nothing is never reported or logged as saved;
//  - logs through context.log: the saved line of its kind for the export
//    that runs it, a red "Failed: "/"Skipped: " line with the reason
//    otherwise; counts into context.saved / failed / skipped;
//  - never raises (a COM error becomes a failure with its text);
//  - never reuses another item's body file, record or attachments.
#pragma once
#include <functional>
#include <vector>

#include "export/attachments.h"
#include "export/output_mode.h"
#include "export/written_output.h"
#include "platform/base/CString.h"
#include "platform/base/held_folder.h"
#include "store/table_list.h"

enum class ExportKind { kSaveMailbox, kListExport };

struct ExportItem {
  int layout = 2010;     // 2007 or 2010
  CString writer_kind;   // "mail", "contact", "appointment", "task", "notes", "activity", "distlist"
  CString item_type;     // the node's or row's own type word
  CString key;           // message key (2010) or the node's key text (2007); "" matches nothing
  CString attachment_key;
  // Values the walk or the listing row already holds (a writer that needs
  // one these leave empty reads it from the record).
  CString subject, from, to, cc, bcc, date_text;
  // The item's record: the table it lives in (2007: the Msg table; 2010:
  // the mailbox's Body table) and its number there, -1 when it has none.
  edb_table_t* table = nullptr;
  int record_number = -1;
  // The database lists the item but its record could not be had: not in the
  // table's index (2007: no "Msg" record for the key; 2010: no Body row) or
  // unreadable (the record or its whole table). The item is still written
  // from what the listing holds, and counted as failed.
  bool record_missing = false;
  // The record read with all columns when the walk read it (valid only
  // during the writer's call), else null: the writer then reads it itself
  // from table/record_number, or writes from the values above.
  edb_record_t* record = nullptr;
  // The spooled body: kind 0 none, 1 text, 2 HTML, 3 RTF (as plain text in
  // the file); the file decoded by byte-order mark, else UTF-8 when valid,
  // else code page 1252 (body_text.h). body_failed: a body form that was
  // there could not be spooled (the item still goes, counted as failed).
  CString body_file;
  int body_kind = 0;
  bool body_failed = false;
  CString cached_body_text;  // the body when there is no body file (2007: the text the walk read)
  std::vector<ItemAttachmentFile> attachments;  // saved files, original names as display names
  int attachment_failures = 0;  // attachments the database holds that could not be saved
  int running_number = 0;    // number for output file names (2007 row number, 2010 record number, list S.No)
};

struct ItemExportContext {
  ExportKind export_kind = ExportKind::kSaveMailbox;
  ItemOutputTarget target;    // mode, and for PST the target folder and its items
  CString output_folder;      // .msg/.html/.eml/.vcf destination folder of the current folder
  CString temp_folder;        // the private temporary folder (work files, temp.eml, instruction files)
  CString sibling_program;    // path of the sibling program (contact instruction route); "" none
  // The destination the run holds, handed to the sibling program (which
  // works only below it); null: the sibling is not started.
  const HeldFolder* destination_folder = nullptr;
  // The output file for an item: each export has its own name rule (the
  // Save Mailbox 20-character rule, the list export's layout rules), both
  // numbered by one book of taken names (output_names.h). Gets the item and
  // the extension (".msg"...); returns the whole path, never outside
  // output_folder, "" when no name can be had. Called again for the next
  // name when another writer took the first before the file was published.
  std::function<CString(const ExportItem&, const CString& extension)> output_path;
  // The export's log: failure true writes the line in red.
  std::function<void(const CString& line, bool failure)> log;
  // Save Mailbox to PST: the tag of the database the items come from
  // (SourceKeyOf), part of the key each item carries.
  CString source_database;
  int saved = 0, failed = 0, skipped = 0, already_present = 0;
  // The item files the writers published, each with its identity as
  // written; the export takes them after each item it counts saved, to
  // check at its end that they are still there.
  std::vector<WrittenFile> written_files;
};

enum class ItemWriteResult { kSaved, kSkipped, kFailed };

// Writes `item` with the writer of its kind (writer_kind; an unknown kind
// goes to the mail writer) in context.target.mode. An item whose kind the
// mode has no writer for (ExportWritesKind) is not written: its red
// "Skipped: " line (item_frame.h LogKindNotWritten), counted as skipped.
ItemWriteResult WriteExportItem(const ExportItem& item, ItemExportContext& context);

// True when the Save Mailbox export writes items of `writer_kind` of a
// layout in `mode`: every kind in PST, MSG and HTML; in EML only mail
// (every word the mail writer takes, a 2010 journal entry among them) and
// the 2010 contact (the instruction route). The list export's rule is its
// own (files/list_row_items.h ListWriterKind).
bool SaveMailboxWritesKind(int layout, const CString& writer_kind, ItemOutputMode mode);

// Save Mailbox only: for an item whose kind context.target.mode has no
// writer for, its red "Skipped: " line and count, and true; false (nothing
// logged) for every other item and in the list export.
bool SkipKindNotWritten(const ExportItem& item, ItemExportContext& context);
