// The box that tells the user that tables of the open database could not
// be read whole, and which damaged tables have been told of: the scan's end
// box counts the damage its reading met, an export names every damaged
// table in a line of its log, and a folder listing that meets damage in
// tables the scan never read (the 2010 and 2013 message tables, a 2007
// folder's own table) shows a box of its own for those of the tables it
// read that nothing has told of yet. The damage itself is read from the
// reader's log (store/table_damage.h) whenever asked.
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

// A database is being opened: no damaged table has been told of yet.
void ForgetCountedDamage();
// `tables` have been told of, by a box or an export's log.
void MarkDamageCounted(const std::vector<DamagedTable>& tables);
// Of the tables named in `tables_read`, those that `handle`'s damage log
// names and nothing has told of yet, now marked told; their number. Damage
// met elsewhere (a preview, another listing's tables) is left to whatever
// reads those tables next.
int TakeUncountedDamage(ExportHandle* handle, const std::vector<CString>& tables_read);
