// The item walk of a 2010 mailbox: for one folder, every message the
// export should write, with its body row and saved attachments, handed to
// the writer the caller passes (the PST, MSG, HTML or EML writer of the
// export that runs the walk).
//
// The walk reads only the index of its mailbox's tables
// (MailboxMessageTables2010): a folder's messages, an item's body row and
// its attachment rows are found by whole key. An item whose body row is
// missing or unreadable is still handed on, with no record and marked
// record_missing (the writer writes it from its header row and counts it
// as failed); an item without a key cannot be read at all: it is passed
// over and its subject kept in the result for the caller's red line.
//
// Nothing here logs: the writer logs each item it writes, and the result
// counts what the walk passed over so the caller can log it.
#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "export/attachments.h"
#include "export/item_export.h"
#include "export/message_tables_2010.h"
#include "export/progress_bar_step.h"
#include "platform/base/CString.h"
#include "platform/outlook/com.h"
#include "store/main_dialog_members.h"

struct ItemToWrite2010 {
  const MessageNode* message = nullptr;  // key, kind, sender, subject, date, attachment flag
  // The writer that takes the item: "mail", "contact", "distlist",
  // "appointment", "task" or "notes"; every other kind ("activity", "rss",
  // a class no rule maps) is written as mail.
  CString writer_kind;
  CString body_table;          // the mailbox's "Body-" table
  // That table as the walk opened it (valid only during the writer's call);
  // null when the walk was given no database or the table cannot be opened.
  edb_table_t* table = nullptr;
  int body_record = -1;        // the item's row in it; -1 when the item has none
  CString attachment_key;      // the body row's attachment-key text ("" when none)
  // The body row read with all its columns (the Body table's columns are
  // mapped once per walk); valid only during the writer's call; null when
  // the item has no body row, the walk was given no database, or the row
  // cannot be read (the item is then written from its header row).
  edb_record_t* record = nullptr;
  // The walk was given the database and the item's body row is not in its
  // table's index, or it (or its whole table) cannot be read.
  bool record_missing = false;
  // The spooled body: 0 none (empty body), 1 plain text, 2 HTML. The file
  // is decoded by its byte-order mark, else as UTF-8 (body_text.h).
  CString body_file;
  int body_kind = 0;
  // A body form that is there could not be spooled (the writer logs it);
  // the item carries the next form that could, or an empty body.
  bool body_failed = false;
  std::vector<ItemAttachmentFile> attachments;  // saved files, original names as display names
  int attachment_failures = 0; // attachments that could not be saved (no file kept)
  int folder_row = 0;          // position among the folder's messages, from 1
};

struct ItemWalkOptions2010 {
  // Date filter: only items whose date falls on a day from `from_day` to
  // `to_day` (whole days, both inclusive) are written; an item whose date
  // does not parse is not. When unset, no filter.
  std::optional<DATE> from_day, to_day;
  // Without the filter: asked for each message that has a key; true passes
  // it over as already in the target (the PST route's resume: an earlier
  // run wrote it there). The caller logs and counts it. Unset: every
  // message is written.
  std::function<bool(const MessageNode& message)> already_present;
  // Polled before every message; the walk stops when it holds 1.
  const std::atomic<int>* abort = nullptr;
  // Where the walk's progress goes (may be empty): the range 0 .. 100 as the
  // folder starts, then per message of the folder "Saving Mailbox " and a
  // position that runs 1..100 and starts again, across folders and
  // mailboxes.
  ProgressBarReport progress;
  // The open database: with it the walk reads each body row, spools the
  // body and removes the previous item's work files; without it (null)
  // items come with record and body empty.
  ExportHandle* handle = nullptr;
  // Save the item's attachments into the attachments folder before the
  // writer is called (the attachments folder is emptied before each item).
  bool save_attachments = true;
};

struct ItemWalkResult2010 {
  int written = 0;              // items the writer took without throwing
  std::vector<CString> writer_failure_subjects;  // items whose writer threw (each lost), in walk order
  int without_key = 0;          // passed over: no key (lost: the caller logs them as failed)
  std::vector<CString> without_key_subjects;  // their subjects, in walk order
  int without_body_row = 0;     // handed on with no record (record_missing)
  int filtered_out = 0;         // outside the date range, or undated under the filter
  int already_present = 0;      // passed over by already_present
  int attachment_failures = 0;  // summed over the items
  bool aborted = false;
};

using ItemWriter2010 = std::function<void(const ItemToWrite2010&)>;

// The writer kind of an item kind (see ItemToWrite2010::writer_kind).
CString WriterKindOf2010(const CString& item_kind);

// Spools the body of a Body-table row (columns mapped by
// MapMessageColumns) into the temporary folder, trying the RTF body (as
// plain text), then HTML, then plain text. An empty RTF body gives an
// empty body; a form that is there but fails sets `item.body_failed` and
// the next form is tried; the item is never dropped. Sets
// `item.body_file` and `item.body_kind`. The caller holds the spool lock.
void SpoolItemBody2010(edb_record_t* record, ItemToWrite2010& item);

// The 2010 walk's item as the writers take it (item_export.h), so both
// walks feed the same writers: layout 2010, writer kind, the message row's
// own type word, key, subject (prefix included), sender and date; the Body
// table with the body row's number and record (-1 and null when the item
// has none) and record_missing; the spooled body; the saved attachments
// and the failures among them. Recipients stay empty
// (a 2010 writer reads them from the record). The running number is the
// body row's number, or, for an item without one, its position in the
// folder (never -1; it may equal another item's row number: the export's
// output path keeps files apart). Valid as long as `item` is, that is
// during the writer's call.
ExportItem ExportItemFrom2010(const ItemToWrite2010& item);

// True when `date` falls on a day from `from_day` to `to_day`, both
// inclusive, whatever the times of day.
bool IsDateInRange(DATE date, DATE from_day, DATE to_day);

// Walks the messages of folder `folder_id` in `tables` and calls `write`
// for each one to write, holding the spool lock during each call. An exception thrown by the writer ends that item
// only; the walk goes on.
ItemWalkResult2010 WalkFolderItems2010(const MailboxMessageTables2010& tables, const CString& folder_id,
                                       const ItemWalkOptions2010& options, const ItemWriter2010& write);
