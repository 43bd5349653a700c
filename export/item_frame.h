// The steps every item writer shares, whatever its kind and whichever
// export calls it: what kind of item to make, making it in the context's
// mode, the item's body text and dates, committing it, and the log lines
// and counts of item_export.h's contract. A kind writer is then its own
// setters between MakeItemOutput and FinishItemOutput (or one call of
// WriteItemOutput with those setters as `fill`).
//
// Stands on export/ and platform/outlook; logs only through context.log.
#pragma once
#include <functional>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <vector>

#include "export/item_dates.h"
#include "export/item_export.h"
#include "platform/outlook/rdo.h"

// ---- What kind of item a writer makes -------------------------------------

// The argument of IRdoItemsWrap::Add in a PST folder and the message class of
// a .msg item for a writer kind ("mail", "contact", "appointment", "task",
// "notes", "activity", "distlist"; any other word is mail) and a layout
// (2007 or 2010; only contacts differ: 2007 VT_I4 2, 2010 VT_BSTR
// "IPM.Contact").
ItemKindSpec ItemKindSpecFor(const CString& writer_kind, int layout);

// ---- Making and committing the output item ---------------------------------

// Sets context.target's paths for this item and makes the new item:
//  kPst  the context's folder (its item collection fetched and kept);
//  kMsg  file_path := context.output_path(item, ".msg"), the .msg written
//        to a work file beside it (msg_path);
//  kHtml msg_path := temp_folder + "/temp.msg" (a work file, never saved),
//        file_path := context.output_path(item, ".html"), the page written
//        to a work file beside it (html_path).
// The file is published under file_path on commit, or under the rule's
// next name when another writer took that one (next_file_path).
// Removes a stale temp.msg first. The Save Mailbox export's PST items carry
// the item's key (OutputItem::source_key). Never raises: a failure (no target folder,
// no output path, no session, a COM error) comes back in `failure` with an
// empty item.
OutputItem MakeItemOutput(const ExportItem& item, ItemExportContext& context, const ItemKindSpec& kind);

// Commits a filled item (CommitOutputItem) and logs it by LogItemWritten
// under `subject`, with the writer's own `problems` (what the database
// holds that the writer could not put on the item). A missing item
// (MakeItemOutput failed) or a failed commit is a failure with its reason.
ItemWriteResult FinishItemOutput(const ExportItem& item, ItemExportContext& context, OutputItem& output,
                                 const CString& subject, const CString& label, const std::vector<CString>& problems);
// The same under item.subject, with no problems of the writer's own.
ItemWriteResult FinishItemOutput(const ExportItem& item, ItemExportContext& context, OutputItem& output,
                                 const CString& label);

// The whole road for a writer that sets properties one by one: make the
// item, run `fill` on it (the subject, the kind's own setters, the body,
// the flags), commit, log (FinishItemOutput with `problems`). A _com_error
// or std::exception raised by `fill` abandons the item (nothing saved) and
// is logged red with its text. kEml is no Redemption output: nothing is
// written or logged (kSkipped, not counted); WriteExportItem never sends an
// item here in that mode.
ItemWriteResult WriteItemOutput(const ExportItem& item, ItemExportContext& context, const ItemKindSpec& kind,
                                const CString& label, const std::function<void(IRdoMailWrap&)>& fill,
                                const std::vector<CString>& problems = {});

// ---- Body -------------------------------------------------------------------

// The item's body text: the spooled body file decoded (BOM, else UTF-8 when
// valid, else code page 1252: body_text.h); when the item has no body kind,
// its cached body text, else the body file when one is named. Empty when
// nothing gives one.
CString ItemBodyText(const ExportItem& item);

// The body kind text the MIME writers and PutBodyByKind take: "html" for an
// HTML body, "rtf" only for an RTF body whose file really holds RTF (starts
// with "{\rtf"), else "txt" (the walks spool RTF bodies as plain text).
CString ItemBodyKindText(const ExportItem& item, const CString& body_text);

// Puts the item's body with the setter of its kind (HTML as HTML, RTF as
// RTF, everything else as text). Raises as the setters do.
void PutItemBody(IRdoMailWrap& output, const ExportItem& item);

// ---- Dates ------------------------------------------------------------------

// Puts a date text into the given setters (each one a member setter such as
// &IRdoMailWrap::PutDate113) when it parses (item_dates.h); a text that does
// not parse sets nothing (never 30 December 1899 or -1) and returns false.
// Raises as the setters do.
template <class Wrap>
bool PutDateIfAny(Wrap& output, const CString& date_text, std::initializer_list<void (std::type_identity_t<Wrap>::*)(DATE)> setters);

// ---- Names ------------------------------------------------------------------

// The Save Mailbox output-path rule for context.output_path: `folder` + "/" +
// MakeSafeSubject2010(subject) (output_names.h: the first 20 characters,
// \ / : ! ? * < > | " and blanks made "-") + number + extension, where number is the
// 2007 mail's key text and else the item's running number; the name is then
// cleaned and made unique by a book of names of its own (OutputNames: a
// name this rule handed out or anything on disk, dangling links included,
// gets " (2)", " (3)", ...), so it stays inside `folder` and never names an
// existing file. "" when the folder does not resolve or no name is free.
// Each call makes a new book: call it once per output folder and run.
std::function<CString(const ExportItem&, const CString& extension)> SaveMailboxOutputPath(const CString& folder);

// ---- Log lines and counts ----------------------------------------------------

// The one rule of both exports for an item that reached its output: it is
// written whole when nothing the database holds for it was lost, neither
// on the way in (ItemReadLosses) nor on the way out (`problems`, the
// writer's own list). Whole: LogItemSaved. Otherwise red "Failed: " +
// subject + ": written without " + the losses joined by "; ", counted as
// failed: the item stays in the output, since it holds all the rest.
ItemWriteResult LogItemWritten(ItemExportContext& context, const ExportItem& item, const CString& subject,
                               const CString& label, const std::vector<CString>& problems = {});

// What the database holds for the item that did not reach the writer, as
// the walk reported it: its record ("its record"), a body form that could
// not be read, attachments that could not be saved. What the item does not
// have (no body, no attachment) is no loss. Empty when nothing was lost.
std::vector<CString> ItemReadLosses(const ExportItem& item);

// label + subject, counted as saved; returns kSaved. An empty label writes
// no line (an export that logs no line for that kind); it still counts.
// Only for an item written whole: writers go through LogItemWritten.
ItemWriteResult LogItemSaved(ItemExportContext& context, const CString& label, const CString& subject);
// Red "Failed: " + subject + ": " + why, counted as failed; returns kFailed.
ItemWriteResult LogItemFailed(ItemExportContext& context, const CString& subject, const CString& why);
// Red "Skipped: " + subject + ": " + why, counted as skipped; returns kSkipped.
ItemWriteResult LogItemSkipped(ItemExportContext& context, const CString& subject, const CString& why);

// What a "Skipped: " line tells the user to do instead: name an export
// that writes the kind.
enum class KindRemedy {
  kOtherSaveMailboxTypes,  // "choose PST, MSG or HTML" (Save Mailbox writes every kind in those)
  kListOtherDialog,        // "use Export to PST,MSG,HTML,Attachment" (the list's other dialog)
  kSaveMailbox,            // "Save Mailbox writes them" (in the same type)
  kSaveMailboxOtherTypes,  // "Save Mailbox writes them as PST, MSG or HTML"
};

// Why an item of a kind is not written in an output type: kind + " items
// are not written as " + type + "; " + the remedy's text. `kind_word` is a
// writer kind or a listing's type word: "appointment", "task", "notes" (a
// note), "distlist" (a distribution list), "contact", "activity" (a journal
// entry), "rss" (an RSS post); any other word stands as it is. The type is
// "EML", "MSG", "HTML" or "PST".
CString KindNotWrittenReason(const CString& kind_word, ItemOutputMode mode, KindRemedy remedy);
// The red "Skipped: " line of an item whose kind (its writer kind) the
// context's mode has no writer for, counted as skipped; returns kSkipped.
// Save Mailbox names its other types; the list export its other dialog
// (a writer reached by the list export writes its kind in that dialog's
// modes).
ItemWriteResult LogKindNotWritten(ItemExportContext& context, const ExportItem& item);

// The text of an exception caught by a writer (a COM error's code and
// description, else what()).
CString DescribeItemError(const std::exception& error);

// ---- Template definition -----------------------------------------------------

template <class Wrap>
bool PutDateIfAny(Wrap& output, const CString& date_text, std::initializer_list<void (std::type_identity_t<Wrap>::*)(DATE)> setters) {
  const std::optional<DATE> date = ParseItemDate(date_text);
  if (!date) return false;
  for (auto setter : setters) (output.*setter)(*date);
  return true;
}
