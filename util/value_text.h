// One value of a record read by the ESE reader, as text, by its column type
// and value flags; and the small byte and date formatters beside them.
//
// Every store reader, the item listing, the previews and the exporters show,
// compare and write values through these. Results are program text; every
// failure (of the reader, of memory, of a date) gives the empty text and is
// not reported. Functions that the program once returned as a newly
// allocated wide string return a CString here: an empty CString stands for
// the null result.
//
// Relies on the reader's API (ese/) and the managed bridge's byte and date
// texts. Working state is per call; the result slots of util_globals.h are
// per thread. Long values are spooled to fixed names in g_TempFolder under
// the spool lock (util/spool_lock.h), which callers hold until they have
// read the file back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <vector>

#include "ese/edb.h"
#include "platform/base/CString.h"

// The general conversion. Plain values by column type; long values are
// spooled (layout "2007": only the transport-header column, to
// g_TempFolder + "/m_S7d.txt", result "true"; other layouts: every long value
// to g_TempFolder + "/ccc.txt", result empty); multi values joined.
CString RecordValueToString(edb_record_t* record, int column_index, edb_error_t** error);
// The twin for keys: binary and long values as lower-case hexadecimal,
// texts up to their first NUL, nothing spooled.
CString RecordValueToStringHex(edb_record_t* record, int column_index, edb_error_t** error);
// The twin of the 2013 layout's readers: dates as UTC text, multi-valued
// texts joined with "; ".
CString RecordValueToText(edb_record_t* record, int column_index, edb_error_t** error);
// The elements of a multi-valued text column, each up to its first NUL,
// empty ones left out. Nothing for a value that is no multi-valued text
// or an element that cannot be read.
std::vector<CString> RecordMultiValueTexts(edb_record_t* record, int column_index, edb_error_t** error);
// Text of a text or binary column (transport headers, recipients).
CString RecordTextValueToBstr(edb_record_t* record, int column_index, edb_error_t** error);

// An 8-byte id of a binary or currency column as "%I64x" in byte order 'b'
// (big-endian) or 'l'; with format revision 17 as "replica-COUNTER". Also
// kept in g_LastExchangeIdText. Empty for another byte order, column type or
// size; a value that is not plain gives BytesToSafeText of its bytes.
CString ExchangeIdToText(edb_record_t* record, int column_index, char byte_order, edb_error_t** error);
CString Int64ValueToHex(edb_record_t* record, int column_index, char byte_order, edb_error_t** error);
// An 8-byte FILETIME of a binary or currency column, in the given byte
// order, as local date text.
CString FiletimeValueToLocalText(edb_record_t* record, int column_index, char byte_order, edb_error_t** error);
// "1-" + the id's characters 1 to 14 from the first that is not "0", upper-case.
CString FolderIdToTableName(const CString& id_text);

// "%02x" per byte; empty for a null pointer.
CString BytesToHex(const unsigned char* bytes, size_t count);
// Letters, digits, "-", blank, "/", "#", "&", ".", ":;<=>?@", "_" and "`"
// kept; 1, 3, 4, "'", "\", LF, CR, TAB as ","; everything else dropped.
CString BytesToSafeText(const unsigned char* bytes, size_t count);
// The non-zero units among the first count.
CString Utf16ToBstr(const char16_t* units, size_t count);
// The bridge's ByteToString; empty when it throws.
CString ManagedByteToString(const unsigned char* bytes, size_t count);
// The bridge's ConvertDateUTCtoLocal; the input when it throws.
CString ManagedConvertDateUTCtoLocal(const CString& text);

// A FILETIME as "Mon,DD YYYY HH:MM:SS" (UTC, English month, 20 characters);
// "(0xHIGH 0xLOW)" with 8 hexadecimal digits each when the year is past 9999.
CString FiletimeToUtcText(uint64_t filetime);
// The date steps of the conversions: FiletimeToUtcText, cut to 21
// characters when longer than 22, then ManagedConvertDateUTCtoLocal.
CString FiletimeToLocalText(uint64_t filetime);

// Writes each byte from 1 to 126 (printable ASCII, tab and line ends) and
// skips the others. text_mode writes each LF as CR LF, as a stream opened in
// text mode on Windows does. Nothing for a null pointer or stream.
void FileWritePrintableBytes(const unsigned char* bytes, size_t count, FILE* stream, bool text_mode = false);
