// The item list's row: its named fields stand in the list's column order,
// and a row inserted into a list reads back field by field.
#include "store/item_list_row.h"

#include <gtest/gtest.h>

#include "platform/ui/listctrl.h"

namespace {

// Fills rows with texts that carry their column number, "c5" for column 5 under the mark "c", so a
// swapped or shifted column shows up as a wrong text. One test matches field addresses against
// Column(), the other inserts two such rows into a list and reads them back.
ItemListRow NumberedRow(const char16_t* mark) {
  ItemListRow row;
  for (int column = 0; column < kItemListColumnCount; ++column) {
    CString text;
    text.Format(u"%s%d", mark, column);
    row.Column(column) = text;
  }
  return row;
}

TEST(ItemListRow, named_fields_stand_in_the_list_column_order) {
  const ItemListRow row = NumberedRow(u"c");
  const CString* fields[] = {&row.key,  &row.type, &row.number, &row.reference, &row.from, &row.subject,
                             &row.date, &row.att,  &row.to,     &row.cc,        &row.bcc};
  static_assert(std::size(fields) == kItemListColumnCount);
  for (int column = 0; column < kItemListColumnCount; ++column) EXPECT_EQ(&row.Column(column), fields[column]);
  EXPECT_EQ(row.subject, CString(u"c5"));
  EXPECT_EQ(row.att, CString(u"c7"));
  // The two folder columns are the same storage as to and bcc, so writing one of a pair overwrites
  // the other.
  EXPECT_EQ(&row.Column(kItemColumnFolderId), &row.to);
  EXPECT_EQ(&row.Column(kItemColumnFolderName), &row.bcc);
}

TEST(ItemListRow, an_inserted_row_reads_back_and_a_missing_row_reads_empty) {
  CListCtrl list;
  EXPECT_EQ(InsertItemListRow(list, 0, NumberedRow(u"b")), 0);
  EXPECT_EQ(InsertItemListRow(list, 0, NumberedRow(u"a")), 0);  // before the first
  // Inserting twice at 0 has moved the "b" row down to index 1.
  EXPECT_EQ(list.GetItemText(1, kItemColumnSubject), CString(u"b5"));
  const ItemListRow first = ReadItemListRow(list, 0);
  for (int column = 0; column < kItemListColumnCount; ++column)
    EXPECT_EQ(first.Column(column), NumberedRow(u"a").Column(column)) << column;
  // With two rows the valid indexes are 0 and 1, so -1 and 2 lie just outside either end.
  for (int missing : {-1, 2}) {
    const ItemListRow none = ReadItemListRow(list, missing);
    for (int column = 0; column < kItemListColumnCount; ++column) EXPECT_TRUE(none.Column(column).IsEmpty());
  }
}

}  // namespace
