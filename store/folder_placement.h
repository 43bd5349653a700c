// Where a folder record of the 2010 and 2013 folder readers goes: under each
// mailbox whose number it carries, either into the tree at once as a
// top-level folder of that mailbox, or into g_FolderRecords for the nested
// placement (BuildFolderHierarchy). The readers differ only in how they tell
// a top-level folder and which records they leave out; those tests are
// theirs and arrive here as a FolderPlacementRule.
#pragma once
#include "platform/base/CString.h"
#include "store/main_dialog_members.h"
#include "store/record_lists.h"

// One reader's decision about one folder record.
struct FolderPlacementRule {
  // The folder sits directly below its mailbox's item.
  bool top_level = false;
  // A top-level folder the reader leaves out (not inserted, not listed).
  bool hidden_if_top_level = false;
  // A top-level folder is shown only under a mailbox that has a tree item.
  bool needs_mailbox_item = false;
  // A nested folder is kept for the nested placement.
  bool kept_if_nested = true;
};

// Matches `folder` (with its mailbox_number set) against every mailbox of
// g_MailboxList with that number: sets g_CurrentMailboxKey and the record's
// mailbox fields, then, for a top-level folder, inserts it below the
// mailbox's item (dialog->m_hMailboxItem becomes it) and appends it to
// g_RootFolderRecords, g_FolderList and g_RootFolderList; a nested one is
// appended to g_FolderRecords. Without a dialog nothing top-level is placed.
void PlaceFolderRecord(CMainDlgMembers* dialog, FolderRecord folder, const CString& table_name,
                       const FolderPlacementRule& rule);
