// Process-wide values of the application shell: what the open dialog
// decided and what the main dialog recorded at start-up. The database path,
// its file title, the work folder and the program folder live with the
// store (store/store_globals.h), the layout and temporary folder with the
// utilities (util/util_globals.h); this file adds the shell's own.
#pragma once
#include "platform/base/CString.h"
#include "platform/ui/afxwin.h"

// The caption and style of the open and search dialogs' error messages.
inline constexpr const char16_t* kCaption = u"Tarnwell Exchange Recovery";
inline constexpr UINT kErrorStyle = MB_OK | MB_ICONERROR | MB_SYSTEMMODAL;

// The system temporary path with its trailing "/" ($TMPDIR, else /tmp).
extern CString g_SystemTempPath;
// 1 when the open dialog was left through "Next...", 0 after "Cancel".
extern int g_OpenConfirmed;
// "/" and the executable's file name.
extern CString g_ExeFileName;
// 1 once the main dialog's status bar exists.
extern int g_StatusBarCreated;
