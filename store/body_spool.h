// Body spooling: one body value of a record (plain text, HTML or compressed
// RTF) written to a fixed file name in the temporary folder, and the body
// globals saying which file holds which kind of body. RTF becomes plain text
// through the program's RTF-to-text converter.
//
// Callers hold the spool lock (util/spool_lock.h) from the spool until they
// have read the file back. Text bodies keep every character: text columns
// are written as UTF-8 (or UTF-16LE with a mark where the file is UTF-16).
#pragma once
#include "ese/edb.h"
#include "platform/base/CString.h"

extern CString g_BodyFilePath;  // the file a spooler named last
extern int g_BodyKind;          // 0 none, 1 plain text, 2 HTML, 3 RTF (as the spooler sets it)
extern CString g_RtfBodyText;   // plain text of the RTF converted last

// Text columns are decoded by the column's code page, inline or long.
// "/blank.html": the value's bytes (decompressed; a text column as UTF-16LE
// without mark). The path; empty when the value cannot be read, is empty or
// the file cannot be written.
CString SpoolHtmlBody(edb_record_t* record, int index, edb_error_t** error);
// "/rtfbody.txt": the compressed RTF as stored; g_BodyKind 3. The path, or empty.
CString SpoolRtfBody(edb_record_t* record, int index, edb_error_t** error);
// "/textbody.txt": a text column as UTF-8, other values as their non-zero
// bytes, each line feed as CR LF as a text-mode file writes it; g_BodyKind 1.
CString SpoolTextBody(edb_record_t* record, int index, edb_error_t** error);
// "/blank.txt": a text column as UTF-16LE with the mark FF FE, other values as bytes.
CString SpoolColumnText(edb_record_t* record, int index, edb_error_t** error);
// "/htmlbody.html": the HTML as UTF-8 without mark; g_BodyKind 2.
CString SpoolHtmlBodyUtf8(edb_record_t* record, int index, edb_error_t** error);
// "/rtfbody.txt": first the compressed RTF (g_BodyKind 3), then its plain
// text as UTF-8 (g_RtfBodyText); g_BodyKind 1 only once that rewrite is
// written whole. An RTF that does not decompress keeps the file and kind 3.
CString ReadRtfBody(edb_record_t* record, int index, edb_error_t** error);
// How the last spooler above fared (read under the same spool lock): the
// body spooled, absent (no record, no column, no data), or failed (a value
// that is there but could not be read, decoded or written).
enum class BodySpoolOutcome { kAbsent, kSpooled, kFailed };
BodySpoolOutcome LastBodySpoolOutcome();
// Reads the value as the spoolers do and writes nothing: for a caller that
// took the value's text some other way and must tell an empty body from
// one that could not be read. Also what LastBodySpoolOutcome then says.
BodySpoolOutcome ProbeBodyValue(edb_record_t* record, int index);
// The plain text of an RTF document; empty for an empty one.
CString RtfToPlainText(const CString& rtf);
