// The item list's row; see item_list_row.h.
#include "store/item_list_row.h"

#include <cassert>

#include "platform/ui/listctrl.h"

namespace {

// The row's fields in column order.
constexpr CString ItemListRow::* kFieldOfColumn[kItemListColumnCount] = {
    &ItemListRow::key,  &ItemListRow::type, &ItemListRow::number, &ItemListRow::reference,
    &ItemListRow::from, &ItemListRow::subject, &ItemListRow::date, &ItemListRow::att,
    &ItemListRow::to,   &ItemListRow::cc,   &ItemListRow::bcc,
};

}  // namespace

// The column number indexes kFieldOfColumn, so that table must keep the order of ItemListColumn; 5
// yields subject. The range check is an assert and disappears when NDEBUG is defined, so callers
// must pass 0 to 10.
CString& ItemListRow::Column(int column) {
  assert(column >= 0 && column < kItemListColumnCount);
  return this->*kFieldOfColumn[column];
}

const CString& ItemListRow::Column(int column) const {
  assert(column >= 0 && column < kItemListColumnCount);
  return this->*kFieldOfColumn[column];
}

ItemListRow ReadItemListRow(const CListCtrl& list, int index) {
  ItemListRow row;
  // A caller cannot tell a missing row from one whose texts are all empty.
  if (index < 0 || index >= list.GetItemCount()) return row;
  for (int column = 0; column < kItemListColumnCount; ++column) row.Column(column) = list.GetItemText(index, column);
  return row;
}

int InsertItemListRow(CListCtrl& list, int index, const ItemListRow& row) {
  const int at = list.InsertItem(index, row.key);
  // The key went in with InsertItem, so the loop starts at column 1. It writes at the index the
  // list returned, which can differ from the one asked for.
  for (int column = kItemColumnKey + 1; column < kItemListColumnCount; ++column)
    list.SetItemText(at, column, row.Column(column));
  return at;
}
