// The previews of notes, tasks, appointments, distribution lists and contacts (item style, side by side
// or header above body). The 2010 builders read g_CurrentTable, return 0
// when an empty RTF body stopped the preview, else 1; the 2007 builders read
// the "Msg" table and always return 1.
#pragma once
#include "platform/base/CString.h"
#include "store/main_dialog_members.h"

int PreviewNotes2007(CMainDlgMembers& dialog, int record_number, const CString& item_key);
// No pages: the browser shows the body file itself.
int PreviewNotes2010(CMainDlgMembers& dialog, int record_number);

int PreviewTask2007(CMainDlgMembers& dialog, int record_number, const CString& item_key);
int PreviewTask2010(CMainDlgMembers& dialog, int record_number);

int PreviewAppointment2007(CMainDlgMembers& dialog, int record_number, const CString& item_key);
int PreviewAppointment2010(CMainDlgMembers& dialog, int record_number);

// The members of a distribution list, one per line, in "body.html".
int PreviewDistList2007(CMainDlgMembers& dialog, int record_number, const CString& item_key);
int PreviewDistList2010(CMainDlgMembers& dialog, int record_number);

// Contacts: a row per field that has a value, body beside the header.
int PreviewContact2007(CMainDlgMembers& dialog, int record_number, const CString& item_key);
int PreviewContact2010(CMainDlgMembers& dialog, int record_number);

// Month names ("Jan" ... "Dec") in a date text as month numbers.
CString MonthNamesToNumbers(const CString& date);
// The 2010 appointment's recipient text before cleaning: every run of
// blanks keeps half its length (rounded down), so the two blanks between
// names become one and the single blanks inside a name vanish.
CString CollapseRecipientBlanks(const CString& text);
