// The previews of mail-like items: mail (and every type without a builder of
// its own) and activities of the 2003/2007 layout, mail of the 2010 layout
// (activities and other types included). Each completes the current item's
// fields from its record, selects the body, writes the pages and navigates.
#pragma once
#include "platform/base/CString.h"
#include "store/main_dialog_members.h"

// `record_number` indexes the "Msg" table; `item_key` finds cached bodies.
int PreviewMail2007(CMainDlgMembers& dialog, int record_number, const CString& item_key);
int PreviewActivity2007(CMainDlgMembers& dialog, int record_number, const CString& item_key);
// `record_number` indexes the mailbox's Body table g_CurrentTable. 0 when an
// empty RTF body stopped the preview (the browser keeps its page), else 1.
int PreviewMail2010(CMainDlgMembers& dialog, int record_number);

// The sender and recipient completion of the 2010 mail preview, on texts:
// `headers` the transport headers, `to_fallbacks` the two recipient columns
// in the order tried, `from_fallback` the sender column. Rewrites `from`
// and `to` as the preview shows them (before the ", " spacing of To).
void CompleteMailAddresses2010(const CString& headers, const CString& to_fallback1, const CString& to_fallback2,
                               const CString& from_fallback, CString& from, CString& to);
