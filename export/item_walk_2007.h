// The item walk of a 2007 mailbox (the single-table layout of Exchange 5.5
// to 2007): for one folder, every item the export should write, handed to
// the writer the caller passes as an ExportItem (item_export.h) with its
// "Msg" record, spooled body and saved attachments.
//
// The walk reads the folder's own per-folder tables row by row through the
// listing's row reader (store/item_rows_2007.h), so the list and the
// export agree on type, sender, subject, date and recipients. The item's
// "Msg" record and its attachments are found through the scan's indexes
// by whole key (one hash lookup each), never by a walk over every entry,
// so a folder costs time in proportion to its rows. A key that the "Msg"
// index does not hold is absent (-1), never record 0: the item is still
// handed on from its own row, with no record and no body, marked
// record_missing (every listed item has its "Msg" record: one that is not
// there or cannot be read is the database's loss).
//
// What the ExportItem holds: layout 2007; writer_kind by the type word
// (WriterKindOf2007) and item_type the word itself; key and the "Msg"
// entry's attachment keys; subject (prefix + normalised subject); from with
// angle brackets; to / cc / bcc as the list shows them ("<" ">" as "[" "]",
// the writer turns them back); date_text the local date text; table the
// "Msg" table and record_number the item's record there (-1 absent), the
// record read with all columns; the body spooled (body_kind 1 text, 2 HTML;
// an RTF body as its plain text is 1), cached_body_text the row's own
// plain body for the writer's fallback; attachments saved into the one
// attachments folder with their original names; running_number the row's
// index in the folder's table (from 0).
//
// Nothing here logs: the writer logs each item it writes, and the result
// counts what the walk passed over so the caller can log it.
#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "export/item_export.h"
#include "export/progress_bar_step.h"
#include "platform/base/CString.h"
#include "platform/outlook/com.h"
#include "store/main_dialog_members.h"
#include "store/table_list.h"

struct ItemWalkOptions2007 {
  // The open database: the folder's tables are opened through it, and with
  // it each item's "Msg" record is read (all columns), its body spooled and
  // the previous item's work files removed. Without it (null) nothing is
  // walked.
  ExportHandle* handle = nullptr;
  // Date filter: only items whose date falls on a day from `from_day` to
  // `to_day` (whole days, both inclusive) are written; an item whose date
  // is empty or does not parse is not. When unset, no filter.
  std::optional<DATE> from_day, to_day;
  // Polled before every row; the walk stops when it holds 1.
  const std::atomic<int>* abort = nullptr;
  // Where the walk's progress goes (may be empty): per table the range
  // 0 .. its rows (at most 50000), per row the position (the rows handled
  // before it) and the text "Saving Folder - ".
  ProgressBarReport progress;
  // Save the item's attachments into the attachments folder before the
  // writer is called (the attachments folder is emptied before each item).
  bool save_attachments = true;
  // False: each item goes to the writer as its row gives it, without its
  // record, body or attachments and touching no work file (a count of
  // what would be written).
  bool read_items = true;
};

struct ItemWalkResult2007 {
  int tables = 0;                 // per-folder tables of the folder that were walked
  int rows = 0;                   // rows of those tables
  int written = 0;                // items the writer took without throwing
  std::vector<CString> writer_failure_subjects;  // items whose writer threw (each lost), in walk order
  std::vector<int> unreadable_rows;  // rows (from 1) the table could not give, each an item lost
  int hidden = 0;                 // skipped: a hidden message class
  int without_key = 0;            // passed over: no message id (lost: the caller logs them as failed)
  std::vector<CString> without_key_subjects;  // their subjects, in walk order
  int without_sender_or_subject = 0;  // skipped: neither sender nor normalised subject
  int filtered_out = 0;           // outside the date range, or undated under the filter
  int without_record = 0;         // handed on with no "Msg" record (key not in the index; record_missing)
  int unreadable_records = 0;     // handed on with no record: the "Msg" record could not be read (record_missing)
  int body_failures = 0;          // a body form that was there could not be spooled
  int attachment_failures = 0;    // summed over the items
  // The names of the per-folder tables of which no row could be read (not
  // opened, columns not mapped, or rows not counted): their items are
  // lost, how many is unknown.
  std::vector<CString> unreadable_tables;
  bool aborted = false;
};

using ItemWriter2007 = std::function<void(const ExportItem&)>;

// The writer kind of a 2007 type word: "mail", "contact", "distlist",
// "appointment", "activity", "notes" or "task" as themselves; every other
// word ("rss", a class no rule maps) is written as mail.
CString WriterKindOf2007(const CString& type_word);

// Spools the body of a "Msg" record (columns mapped by the scan) into the
// temporary folder: the plain text, else the HTML, else the RTF body as
// its plain text. A form that is there but fails sets `item.body_failed`
// and the next form is tried; none gives body_kind 0 (the writer then
// falls back to item.cached_body_text). Sets `item.body_file` and
// `item.body_kind` (1 text, 2 HTML). The caller holds the spool lock.
void SpoolItemBody2007(edb_record_t* record, ExportItem& item);

// Walks the per-folder tables of folder `folder_id` (every listed table
// whose lookup key is the id upper-cased; an empty id names none) and calls
// `write` for each item to write, holding the spool lock during each call.
// The ExportItem given to `write` is valid only during the call (its record
// is freed afterwards). An exception thrown by the writer ends that item
// only; the walk goes on.
ItemWalkResult2007 WalkFolderItems2007(const CString& folder_id, const ItemWalkOptions2007& options,
                                       const ItemWriter2007& write);
