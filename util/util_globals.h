// Process-wide settings of a run that the utilities read, and the result
// slots they leave for their callers.
//
// The run settings are written by the open dialog and the scan before any
// worker reads them (the database's layout, its format revision, the
// temporary and current folders, the transport-header column's index); the
// utilities only read them. The result slots are per thread: a caller reads
// them right after the call that set them, on the same thread, so the scan,
// listing, preview and export threads never see each other's values.
#pragma once
#include "platform/base/CString.h"

// ---- run settings (one writer before the workers start) ----
// "2007", "2010" or "2013".
extern CString g_ExchangeVersion;
// The temporary folder of the run (spooled values, previews).
extern CString g_TempFolder;
// The current folder at start-up (status pages).
extern CString g_CurrentDir;
// The format revision of the open database (17: split Exchange ids).
extern int g_FormatRevision;
// Index of the transport-header column ("S7d") of the message table.
extern int g_ColMsgS7d;

// ---- per-thread result slots ----
// Path of the file the last long value was spooled to.
extern thread_local CString g_LongValueSpoolPath;
// "true" once the transport-header column was spooled; callers set it to
// "false" before the conversion.
extern thread_local const char16_t* g_LongValueSpooled;
// The last id text ExchangeIdToText formatted.
extern thread_local CString g_LastExchangeIdText;
// Kept for the callers that release them: the conversions copy values into
// buffers of their own, so these are always null between calls.
extern thread_local char16_t* g_ValueStringBuffer;
extern thread_local unsigned char* g_ValueBinaryBuffer;
