// The current-item globals; see current_item.h.

#include "preview/current_item.h"

CString g_ItemKey;
CString g_ItemType;
CString g_ItemSNo;
CString g_ItemRef;
CString g_ItemFrom;
CString g_ItemSubject;
CString g_ItemDate;
CString g_ItemAtt;
CString g_ItemCc;
CString g_ItemBcc;
