// One row of the main window's item list: its 11 texts by name, the order
// of the list's columns, and the reading and inserting of a row. Every
// part of the program that fills, copies or exports a list row goes
// through these names; nothing counts columns by hand.
#pragma once
#include "platform/base/CString.h"

class CListCtrl;

// The list's columns, in the order the main window shows them. The key,
// type, number and reference columns are hidden, as are To, Cc and Bcc in
// the 2010 and 2013 layouts, where those three carry the item's folder.
enum ItemListColumn : int {
  kItemColumnKey,
  kItemColumnType,
  kItemColumnNumber,
  kItemColumnReference,
  kItemColumnFrom,
  kItemColumnSubject,
  kItemColumnDate,
  kItemColumnAtt,
  kItemColumnTo,
  kItemColumnCc,
  kItemColumnBcc,
  kItemListColumnCount
};
// What the 2010 and 2013 layouts keep in the recipient columns.
constexpr ItemListColumn kItemColumnFolderId = kItemColumnTo;
constexpr ItemListColumn kItemColumnMailboxName = kItemColumnCc;
constexpr ItemListColumn kItemColumnFolderName = kItemColumnBcc;

struct ItemListRow {
  CString key;        // the item's key in its message table
  CString type;       // "Type": mail, contact, appointment, ...
  CString number;     // "S.No": 2007 the item's record number in the Msg table; 2010/2013 the running number
  CString reference;  // 2007: the attachment-key text; 2010/2013: the folder reference (its table)
  CString from;       // "From"
  CString subject;    // "Subject"
  CString date;       // "Date"
  CString att;        // "Att": "true" when the item has attachments
  CString to;         // "To"  (2010/2013: the folder id)
  CString cc;         // "Cc"  (2010/2013: the mailbox name)
  CString bcc;        // "Bcc" (2010/2013: the folder name)

  // The text of `column` (an ItemListColumn).
  CString& Column(int column);
  const CString& Column(int column) const;
};

// The texts of row `index` of `list`; empty texts for a row it does not have.
ItemListRow ReadItemListRow(const CListCtrl& list, int index);
// Inserts `row` at `index` of `list`; returns the index the row got.
int InsertItemListRow(CListCtrl& list, int index, const ItemListRow& row);
