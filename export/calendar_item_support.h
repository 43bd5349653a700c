// What the appointment, task, sticky-note and activity writers share beyond
// the per-item frame (item_frame.h) and the record holder (item_record.h):
// the record's columns as texts, the month-number rewrite of date texts,
// the body in the form each setter wants (HTML as HTML, RTF as the RTF
// document), the attachments, and the problems that make a written item
// less than whole (the writer hands them to item_frame.h FinishItemOutput).
//
// Stands on export/, store/ (column numbers, the RTF spooler) and util/.
// Nothing here logs: problems are collected and the writer's finish logs
// them through the context.
#pragma once
#include <initializer_list>
#include <vector>

#include "ese/edb.h"
#include "export/item_export.h"
#include "export/item_frame.h"
#include "platform/base/CString.h"
#include "platform/outlook/rdo.h"

// The first of `columns` (column-number globals; kColumnNotFound skipped)
// that gives a non-empty text: RecordValueToString, or for FirstRecordDate
// the column's FILETIME as local date text. Empty for a null record.
CString FirstRecordText(edb_record_t* record, std::initializer_list<int> columns);
CString FirstRecordDate(edb_record_t* record, std::initializer_list<int> columns);

// A 2007 task, note or activity whose Msg table is missing, or (Save
// Mailbox) whose record cannot be read, is not written: true then. The list
// export writes such an item from its row when only the record is missing.
bool Skips2007ItemWithoutRecord(const ExportItem& item, const ItemExportContext& context, edb_record_t* record);

// Every "Jan" .. "Dec" (case-sensitive, any substring, in that order)
// replaced by "1" .. "12": "Mar,05 2009 14:20:00" becomes
// "3,05 2009 14:20:00"; a numeric local form passes unchanged.
CString ReplaceMonthNames(CString text);

// The body as the setters take it.
struct WriterBody {
  enum class Kind { kNone, kText, kHtml, kRtf };
  Kind kind = Kind::kNone;
  CString text;  // text and HTML bodies; for RTF its plain text (may be empty)
  CString rtf;   // kRtf: the decompressed RTF document
};

// The item's body: the spooled file decoded (item_frame.h's ItemBodyText,
// so an item without a body gets the cached text or nothing, never an
// earlier item's file). A body of kind 3 is RTF: the file may hold the
// document, the stored compressed form (decompressed here) or its plain
// text. With `rtf_from_record` a text body that the walk made from the
// record's compressed RTF (2010 order: RTF first) is taken back to its RTF
// document from the record. An RTF body that does not decompress adds a
// problem (a body form the walk could not read is the walk's loss:
// item_frame.h ItemReadLosses).
WriterBody ResolveWriterBody(const ExportItem& item, edb_record_t* record, bool rtf_from_record,
                             std::vector<CString>* problems);

// Puts the body: HTML with PutHtmlBody, RTF with PutTextBody (its plain
// text) and then PutRtfBody (the document) when `rtf_setter`, else its
// plain text alone; text and none with PutTextBody (an empty body is put
// empty). Raises as the setters do.
void PutWriterBody(IRdoMailWrap& output, const WriterBody& body, bool rtf_setter);

// Puts a date text into the setters when it parses; a non-empty text that
// does not parse sets nothing and adds a problem naming `what` ("its start
// date (\"x\" is no date)").
template <class Wrap>
void PutWriterDate(Wrap& output, const CString& what, const CString& date_text,
                   std::initializer_list<void (std::type_identity_t<Wrap>::*)(DATE)> setters,
                   std::vector<CString>* problems);

// Attaches the item's saved files (display names kept); each file that is
// missing or fails adds a problem. Never raises.
void AttachItemFiles(const ExportItem& item, IRdoMailWrap output, std::vector<CString>* problems);

// ---- Template definition -----------------------------------------------------

template <class Wrap>
void PutWriterDate(Wrap& output, const CString& what, const CString& date_text,
                   std::initializer_list<void (std::type_identity_t<Wrap>::*)(DATE)> setters,
                   std::vector<CString>* problems) {
  if (date_text.IsEmpty()) return;
  if (!PutDateIfAny(output, date_text, setters) && problems)
    problems->push_back(u"its " + what + u" (\"" + date_text + u"\" is no date)");
}
