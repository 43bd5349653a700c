// The current item: the list row being previewed or exported, one global
// per column of ItemListRow. A click copies the row in; the builders read
// the texts and rewrite From, Subject and To in place. g_ItemTo,
// g_ItemRecordNumber and g_ItemAttachmentKey are the store's (store_globals.h).
#pragma once
#include "platform/base/CString.h"
#include "store/store_globals.h"

extern CString g_ItemKey;      // column 0
extern CString g_ItemType;     // 1 "Type"
extern CString g_ItemSNo;      // 2 "S.No"
extern CString g_ItemRef;      // 3 reference
extern CString g_ItemFrom;     // 4 "From"
extern CString g_ItemSubject;  // 5 "Subject"
extern CString g_ItemDate;     // 6 "Date"
extern CString g_ItemAtt;      // 7 "Att"
// 8 "To" is g_ItemTo
extern CString g_ItemCc;       // 9 "Cc"
extern CString g_ItemBcc;      // 10 "Bcc"
