// Status pages: the small HTML files in the current folder that the
// browser pane shows while no item preview is shown.
//
// WriteStatusHtml writes a page under a new name "temp<n>.html" (n from 0
// to 32767, the same within one second), one byte per character;
// WriteCurrentStatusPage puts a page into the current file as UTF-16LE
// without a mark. Both hold StatusPageMutex() while they touch the shared
// path; any other reader or writer of g_StatusPagePath and g_StatusHtml
// (the scan thread and the user-interface thread) holds it too.
#pragma once
#include <mutex>

#include "platform/base/CString.h"
#include "platform/base/file.h"

// The page shown last (first the current folder + "/temp.html").
extern CString g_StatusPagePath;
// The HTML of the last page the scan or Stop and Resume wrote.
extern CString g_StatusHtml;
// The file through which a page is put into the current file.
extern CFile g_StatusPageFile;

std::mutex& StatusPageMutex();

// The pages of the program.
extern const char16_t kStatusPageRecoveryStarted[];
extern const char16_t kStatusPagePleaseWait[];
extern const char16_t kStatusPageAnalysisCompleted[];
extern const char16_t kStatusPageStoppedByUser[];
extern const char16_t kStatusPageResumedByUser[];
extern const char16_t kStatusPageBlank[];

// Writes `html` to g_CurrentDir (or its writable fallback) + "/temp" + n +
// ".html" and makes that g_StatusPagePath, which it also returns. Each
// character from U+0001 to U+00FF is one byte, a character above U+00FF is
// left out, a LF is written as CR LF; no mark, no terminator. The path
// argument is not used. When the file cannot be written nothing is written
// and g_StatusPagePath still takes the new name.
CString WriteStatusHtml(const CString& path, const CString& html);

// Puts `html` into the file g_StatusPagePath as UTF-16LE units, without a
// mark or terminator, through g_StatusPageFile. Returns the path written;
// false in *written (when given) when the file could not be opened.
CString WriteCurrentStatusPage(const CString& html, bool* written = nullptr);

// g_StatusPagePath, read under the lock.
CString GetStatusPagePath();
void SetStatusPagePath(const CString& path);
