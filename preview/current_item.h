// The current item: the list row being previewed or exported, one global
// per field of ItemListRow (store/item_list_row.h). A click copies the row in; the builders read
// the texts and rewrite From, Subject and To in place. g_ItemTo,
// g_ItemRecordNumber and g_ItemAttachmentKey are the store's (store_globals.h).
#pragma once
#include "platform/base/CString.h"
#include "store/store_globals.h"

extern CString g_ItemKey;      // ItemListRow::key
extern CString g_ItemType;     // ItemListRow::type
extern CString g_ItemSNo;      // ItemListRow::number
extern CString g_ItemRef;      // ItemListRow::reference
extern CString g_ItemFrom;     // ItemListRow::from
extern CString g_ItemSubject;  // ItemListRow::subject
extern CString g_ItemDate;     // ItemListRow::date
extern CString g_ItemAtt;      // ItemListRow::att
// ItemListRow::to is g_ItemTo
extern CString g_ItemCc;       // ItemListRow::cc
extern CString g_ItemBcc;      // ItemListRow::bcc
