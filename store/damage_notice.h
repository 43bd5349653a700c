// The box that tells the user that tables of the open database could not
// be read whole, and which damaged tables a box has already counted: the
// scan's end box counts the damage its reading met, and a folder listing
// that meets damage in tables the scan never read (the 2010 and 2013
// message tables, a 2007 folder's own table) shows a box of its own for
// those tables only. The damage itself is read from the reader's log
// (store/table_damage.h) whenever asked.
//
// No window here: the box goes through the services (MessageBox).
#pragma once
#include <vector>

#include "platform/base/CString.h"
#include "store/table_damage.h"
#include "store/table_list.h"

// "N tables could not be read whole. Items stored in them may be missing."
CString IncompleteTablesSentence(int tables);

// The scan's end box and the listing's damage box: no owner, OK,
// information icon, system-modal, the scan's end caption.
void ShowDamageOrEndBox(const CString& text);

// A database is being opened: no damaged table has been counted yet.
void ForgetCountedDamage();
// `tables` have been counted by a box.
void MarkDamageCounted(const std::vector<DamagedTable>& tables);
// The damaged tables of `handle`'s file that no box has counted yet, now
// marked counted; their number.
int TakeUncountedDamage(ExportHandle* handle);
