// Which body file a preview shows: the item's body is put into a file of the
// temporary folder and g_BodyFilePath names it; g_BodyKind tells the kind.
//
// Every function here runs under the spool lock the builder holds
// (util/spool_lock.h) and leaves no earlier item's body behind: a file it
// names is always (re)written for the current item.
#pragma once
#include "ese/edb.h"
#include "platform/base/CString.h"

// How the cached body fallback writes the cached texts.
enum class CachedBodyForm {
  kMailText,   // "blank.txt", UTF-8 with CR LF line ends (the mail builder)
  kItemText,   // "blank.txt", UTF-16LE units without mark
  kItemHtml,   // "blank.html", UTF-16LE units without mark (notes, contacts)
};

// 2003/2007 layout, after the builder took its own fields from `record`
// (null when the record could not be read): the text, HTML and RTF columns
// are tried in this order while g_BodyKind is 0; with none, the cached
// body fallback, and when that has no text either while a column's value
// could not be read, kUnreadableBodyText in the fallback's form. Does not
// release the record.
void SelectBody2007(edb_record_t* record, const CString& item_key, CachedBodyForm form);

// What the body file of an item shows when the body its record holds could
// not be read (a long value or a spool that failed) and no other form of
// it was found.
inline constexpr const char16_t* kUnreadableBodyText = u"The body of this item could not be read from the database.";

// The cached body fallback: the file named by `form` holds every text that
// the folder listing cached for exactly `item_key` (case-sensitive whole
// key), in list order; empty when there is none. An empty key matches
// nothing. g_BodyFilePath names the file even when it cannot be created.
// True when a cached text was written.
bool WriteCachedBodyFallback(const CString& item_key, CachedBodyForm form);

// The 2010 layout's body of `record` (null: no record): the RTF column
// converted to plain text in "rtfbody.txt" (kind 3), else the HTML column
// (kind 1), else the text column (kind 2). Spooled form: the HTML and text
// columns as the spoolers write them. Written form: their texts as UTF-16LE
// without mark into "blank.html" / "blank.txt".
enum class BodyForm2010 { kSpooled, kWritten };
enum class BodyResult2010 {
  kShown,         // g_BodyFilePath names this item's body file
  kStopPreview,   // the spooled RTF was empty: no pages, browser untouched
};
// `empty_body_text` is what the written form puts into "blank.txt" when no
// body was found (tasks: "......"). The spooled form without any body names
// an empty "blank.txt", never the previous item's file. When no body was
// found but a column's value could not be read (its spool's outcome, or in
// the written form a probe of the value, says so), or there is no record,
// both forms put kUnreadableBodyText into "blank.txt" instead.
BodyResult2010 SelectBody2010(edb_record_t* record, BodyForm2010 form, bool stop_on_empty_rtf,
                              const CString& empty_body_text = CString());

// Writes `text` as UTF-16LE units without mark into `path` (created or
// truncated). False when it cannot be created.
bool WriteUtf16Units(const CString& path, const CString& text);
