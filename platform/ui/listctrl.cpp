/*
 * Keeps the rows and columns of a report list in plain data that can be read and changed without a
 * widget. Setters change the model under the window's lock, release it, then request a view sync
 * and notify the parent, so handlers can call back into the list. Column headings and widths live
 * in the header child, cell texts in the list's rows, and the two are kept in step by column
 * index. Selection, focus and check boxes are bits of one row state that changes through
 * SetItemState once the row exists. Questions about drawn geometry are passed to the view system.
 */
#include "platform/ui/listctrl.h"

#include <algorithm>

#include "platform/ui/menu.h"
#include "platform/ui/view_internal.h"

// ---- CHeaderCtrl ---------------------------------------------------------------------------

int CHeaderCtrl::GetItemCount() const {
  std::lock_guard lock(m_lock);
  return static_cast<int>(m_columns.size());
}

// Fills only the fields named in the mask; the caller supplies the text buffer and its size.
BOOL CHeaderCtrl::GetItem(int index, HDITEM* item) const {
  if (!item) return FALSE;
  std::lock_guard lock(m_lock);
  if (index < 0 || index >= static_cast<int>(m_columns.size())) return FALSE;
  const Column& c = m_columns[static_cast<size_t>(index)];
  if (item->mask & HDI_WIDTH) item->cxy = c.width;
  if (item->mask & HDI_FORMAT) item->fmt = c.fmt;
  if (item->mask & HDI_IMAGE) item->iImage = c.image;
  if ((item->mask & HDI_TEXT) && item->pszText && item->cchTextMax > 0) {
    // One place is kept for the terminator: with cchTextMax 10, a 20 character heading is cut to 9
    // characters plus the zero.
    int n = std::min(c.text.GetLength(), item->cchTextMax - 1);
    std::copy(c.text.GetString(), c.text.GetString() + n, item->pszText);
    item->pszText[n] = 0;
  }
  return TRUE;
}

BOOL CHeaderCtrl::SetItem(int index, HDITEM* item) {
  if (!item) return FALSE;
  {
    std::lock_guard lock(m_lock);
    if (index < 0 || index >= static_cast<int>(m_columns.size())) return FALSE;
    Column& c = m_columns[static_cast<size_t>(index)];
    // Kept for comparison, so that setting the same values again does not trigger a view sync.
    Column before = c;
    if (item->mask & HDI_WIDTH) c.width = item->cxy;
    if (item->mask & HDI_FORMAT) c.fmt = item->fmt;
    if (item->mask & HDI_IMAGE) c.image = item->iImage;
    // A null pointer with HDI_TEXT set clears the heading.
    if (item->mask & HDI_TEXT) c.text = item->pszText ? CString(item->pszText) : CString();
    if (before.width == c.width && before.fmt == c.fmt && before.image == c.image && before.text == c.text)
      return TRUE;  // nothing to show anew
  }
  ColumnsChanged();
  return TRUE;
}

CImageList* CHeaderCtrl::SetImageList(CImageList* list) {
  CImageList* old;
  {
    std::lock_guard lock(m_lock);
    old = m_images;
    // Only the pointer is stored, and the view reads the images during a later sync, so the image
    // list must stay alive while it is set here.
    m_images = list;
  }
  ColumnsChanged();
  return old;
}

CImageList* CHeaderCtrl::GetImageList() const {
  std::lock_guard lock(m_lock);
  return m_images;
}

// The index is a model column, hidden ones counted; the view translates its own column number
// before calling. The header's parent hears HDN_ITEMCLICK first, then the list's parent hears
// LVN_COLUMNCLICK.
void CHeaderCtrl::ClickItem(int index) {
  NMHEADER nm;
  nm.hdr.code = HDN_ITEMCLICK;
  nm.iItem = index;
  NotifyParent(&nm.hdr);
  // The list view tells its own parent as well.
  if (auto* list = dynamic_cast<CListCtrl*>(GetParent())) {
    NMLISTVIEW lv;
    lv.hdr.code = LVN_COLUMNCLICK;
    lv.iSubItem = index;
    list->NotifyParent(&lv.hdr);
  }
}

// Returns a copy, so the view can walk the columns without holding the lock.
std::vector<CHeaderCtrl::Column> CHeaderCtrl::Columns() const {
  std::lock_guard lock(m_lock);
  return m_columns;
}

void CHeaderCtrl::InsertColumn(int index, const Column& column) {
  {
    std::lock_guard lock(m_lock);
    // Out of range positions are clamped: with 3 columns, 10 becomes 3 and -1 becomes 0.
    index = std::max(0, std::min(index, static_cast<int>(m_columns.size())));
    m_columns.insert(m_columns.begin() + index, column);
  }
  ColumnsChanged();
}

void CHeaderCtrl::DeleteColumn(int index) {
  {
    std::lock_guard lock(m_lock);
    if (index < 0 || index >= static_cast<int>(m_columns.size())) return;
    m_columns.erase(m_columns.begin() + index);
  }
  ColumnsChanged();
}

// Does nothing while the parent is not a list. Callers release the header's lock before coming
// here.
void CHeaderCtrl::ColumnsChanged() {
  if (auto* list = dynamic_cast<CListCtrl*>(GetParent())) list->RequestViewSync(CListCtrl::kSyncColumns);
}

BOOL CHeaderCtrl::SubclassWindow(HWND old) {
  auto* header = dynamic_cast<CHeaderCtrl*>(old);
  if (!header || header == this) return FALSE;
  // One model lock at a time: copy the old header's items out, then in.
  std::vector<Column> columns;
  CImageList* images;
  {
    std::lock_guard theirs(header->m_lock);
    columns = header->m_columns;
    images = header->m_images;
  }
  {
    std::lock_guard mine(m_lock);
    m_columns = std::move(columns);
    m_images = images;
  }
  if (!TakeOverWindow(header)) return FALSE;
  // The list is reached through GetParent(), so this waits until the takeover has succeeded.
  ColumnsChanged();
  return TRUE;
}

// ---- CListCtrl: model ----------------------------------------------------------------------

CListCtrl::~CListCtrl() { DestroyView(); }

void CListCtrl::OnModelCreated() {
  // A header that is already among the children is kept, so the list does not get a second one.
  if (GetHeaderCtrl()) return;
  auto header = std::make_unique<CHeaderCtrl>();
  header->Create(u"SysHeader32", u"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), this, 0);
  m_ownedChildren.push_back(std::move(header));
}

CHeaderCtrl* CListCtrl::GetHeaderCtrl() const {
  // The cast also accepts classes derived from CHeaderCtrl, so a header put in place by
  // SubclassWindow can be found here.
  for (CWnd* child : GetChildren())
    if (auto* header = dynamic_cast<CHeaderCtrl*>(child)) return header;
  return nullptr;
}

// The caller holds m_lock. Count a row out with -1 before its state changes or it is erased, and
// in with +1 afterwards, or the totals drift. State 0x2003 has image index 2, and the mask keeps
// the index within 0 to 15.
void CListCtrl::CountRow(const Row& row, int delta) {
  m_stateImageCounts[(row.state & LVIS_STATEIMAGEMASK) >> 12] += delta;
}

int CListCtrl::CountStateImage(int index) const {
  std::lock_guard lock(m_lock);
  return index >= 0 && index < 16 ? m_stateImageCounts[static_cast<size_t>(index)] : 0;
}

int CListCtrl::InsertColumn(int column, LPCTSTR heading, int format, int width, int) {
  CHeaderCtrl* header = GetHeaderCtrl();
  if (!header) return -1;
  CHeaderCtrl::Column c;
  c.text = heading ? CString(heading) : CString();
  c.fmt = format;
  // A negative width, which is also the default argument, becomes 60 pixels.
  c.width = width < 0 ? 60 : width;
  // Clamped here as well as in the header, because the row texts below and the return value need
  // the position really used.
  column = std::max(0, std::min(column, header->GetItemCount()));
  header->InsertColumn(column, c);
  {
    std::lock_guard lock(m_lock);
    // Rows shorter than the new position need no change, since GetItemText reads a missing cell as
    // empty.
    for (Row& row : m_rows)
      if (static_cast<int>(row.texts.size()) > column)
        row.texts.insert(row.texts.begin() + column, CString());
  }
  return column;
}

BOOL CListCtrl::DeleteColumn(int column) {
  CHeaderCtrl* header = GetHeaderCtrl();
  if (!header || column < 0 || column >= header->GetItemCount()) return FALSE;
  header->DeleteColumn(column);
  {
    std::lock_guard lock(m_lock);
    for (Row& row : m_rows)
      if (static_cast<int>(row.texts.size()) > column) row.texts.erase(row.texts.begin() + column);
  }
  // The header's own request covered the columns and was made before the cell texts moved, so the
  // rows need one of their own.
  RequestViewSync(kSyncRows);
  return TRUE;
}

BOOL CListCtrl::SetColumnWidth(int column, int width) {
  CHeaderCtrl* header = GetHeaderCtrl();
  if (!header) return FALSE;
  HDITEM item;
  item.mask = HDI_WIDTH;
  item.cxy = width;
  return header->SetItem(column, &item);
}

// Returns 0 for a bad index or a missing header, the same value as for a hidden column.
int CListCtrl::GetColumnWidth(int column) const {
  CHeaderCtrl* header = GetHeaderCtrl();
  HDITEM item;
  item.mask = HDI_WIDTH;
  return header && header->GetItem(column, &item) ? item.cxy : 0;
}

int CListCtrl::InsertItem(int index, LPCTSTR text) {
  LVITEM item;
  item.mask = LVIF_TEXT;
  item.iItem = index;
  item.pszText = const_cast<LPTSTR>(text);
  return InsertItem(&item);
}

int CListCtrl::InsertItem(const LVITEM* item) {
  if (!item) return -1;
  int index;
  bool checkboxes;
  UINT new_state;
  {
    std::lock_guard lock(m_lock);
    Row row;
    row.texts.push_back((item->mask & LVIF_TEXT) && item->pszText ? CString(item->pszText) : CString());
    if (item->mask & LVIF_STATE) row.state = item->state & item->stateMask;
    if (item->mask & LVIF_PARAM) row.data = static_cast<DWORD_PTR>(item->lParam);
    checkboxes = (m_extendedStyle & LVS_EX_CHECKBOXES) != 0;
    // An index past the end appends the row, and a negative one inserts it at the top.
    index = std::max(0, std::min(item->iItem, static_cast<int>(m_rows.size())));
    CountRow(row, 1);
    m_rows.insert(m_rows.begin() + index, std::move(row));
    // The mark follows its row: with the mark at 3, inserting at 3 moves it to 4. An unset mark of
    // -1 stays, as the index is at least 0.
    if (m_selectionMark >= index) ++m_selectionMark;
    // Read back from the stored row, because the local one has been moved from.
    new_state = m_rows[static_cast<size_t>(index)].state;
  }
  RequestViewSync(kSyncRows);
  // With check boxes a new row gets the empty box, and the list reports
  // that state change like any other.
  if (checkboxes && (new_state & LVIS_STATEIMAGEMASK) == 0)
    SetItemState(index, INDEXTOSTATEIMAGEMASK(1), LVIS_STATEIMAGEMASK);
  return index;
}

// Sends LVN_ITEMCHANGED even if the text is the same as before.
BOOL CListCtrl::SetItemText(int item, int sub_item, LPCTSTR text) {
  {
    std::lock_guard lock(m_lock);
    if (item < 0 || item >= static_cast<int>(m_rows.size()) || sub_item < 0 || sub_item > 255)
      return FALSE;
    Row& row = m_rows[static_cast<size_t>(item)];
    // Cells are created on demand: writing sub-item 3 of a row with one text grows it to four,
    // with 1 and 2 empty. The limit of 255 above bounds this growth.
    if (static_cast<int>(row.texts.size()) <= sub_item) row.texts.resize(static_cast<size_t>(sub_item) + 1);
    row.texts[static_cast<size_t>(sub_item)] = text ? CString(text) : CString();
  }
  RequestViewSync(kSyncRows);
  SendItemChanged(item, 0, 0, LVIF_TEXT);
  return TRUE;
}

CString CListCtrl::GetItemText(int item, int sub_item) const {
  std::lock_guard lock(m_lock);
  if (item < 0 || item >= static_cast<int>(m_rows.size()) || sub_item < 0) return CString();
  const Row& row = m_rows[static_cast<size_t>(item)];
  return sub_item < static_cast<int>(row.texts.size()) ? row.texts[static_cast<size_t>(sub_item)] : CString();
}

// The length includes the terminator, but the returned count does not.
int CListCtrl::GetItemText(int item, int sub_item, LPTSTR buffer, int length) const {
  if (!buffer || length <= 0) return 0;
  CString text = GetItemText(item, sub_item);
  int n = std::min(text.GetLength(), length - 1);
  std::copy(text.GetString(), text.GetString() + n, buffer);
  buffer[n] = 0;
  return n;
}

BOOL CListCtrl::DeleteItem(int item) {
  if (item < 0 || item >= GetItemCount()) return FALSE;
  // Told before the row goes, as the list view does.
  NMLISTVIEW nm;
  nm.hdr.code = LVN_DELETEITEM;
  nm.iItem = item;
  NotifyParent(&nm.hdr);
  {
    std::lock_guard lock(m_lock);
    // Checked again because the parent's handler ran without the lock and may have removed rows.
    if (item < 0 || item >= static_cast<int>(m_rows.size())) return FALSE;
    CountRow(m_rows[static_cast<size_t>(item)], -1);
    m_rows.erase(m_rows.begin() + item);
    // A mark on the deleted row is cleared; one below it moves up, so mark 5 becomes 4 when row 2
    // goes.
    if (m_selectionMark == item) m_selectionMark = -1;
    else if (m_selectionMark > item) --m_selectionMark;
  }
  RequestViewSync(kSyncRows);
  return TRUE;
}

BOOL CListCtrl::DeleteAllItems() {
  // Told before the rows go, as the list view does.
  NMLISTVIEW nm;
  nm.hdr.code = LVN_DELETEALLITEMS;
  nm.iItem = -1;
  NotifyParent(&nm.hdr);
  {
    std::lock_guard lock(m_lock);
    m_rows.clear();
    m_stateImageCounts.fill(0);
    m_selectionMark = -1;
    // If ten rows are replaced by ten others before the view syncs, the row count looks unchanged;
    // this counter tells the view to drop its old selection.
    ++m_rowsGeneration;
  }
  RequestViewSync(kSyncRows);
  return TRUE;
}

int CListCtrl::GetItemCount() const {
  std::lock_guard lock(m_lock);
  return static_cast<int>(m_rows.size());
}

UINT CListCtrl::GetItemState(int item, UINT mask) const {
  std::lock_guard lock(m_lock);
  if (item < 0 || item >= static_cast<int>(m_rows.size())) return 0;
  return m_rows[static_cast<size_t>(item)].state & mask;
}

BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
  // item -1: every row.
  if (item == -1) {
    int n = GetItemCount();
    // Each row takes the lock and reports separately. Should a handler delete rows meanwhile, the
    // calls for indexes past the end just return FALSE.
    for (int i = 0; i < n; ++i) SetItemState(i, state, mask);
    return TRUE;
  }
  UINT old_state, new_state;
  {
    std::lock_guard lock(m_lock);
    if (item < 0 || item >= static_cast<int>(m_rows.size())) return FALSE;
    Row& row = m_rows[static_cast<size_t>(item)];
    old_state = row.state;
    // One selected row at most when the list says so.
    CountRow(row, -1);
    // Only bits in the mask change: state 0x1003 with value 0x2000 and mask 0xF000 becomes 0x2003,
    // so ticking a box keeps selection and focus.
    row.state = (row.state & ~mask) | (state & mask);
    CountRow(row, 1);
    new_state = row.state;
  }
  // No change means no notification, so a handler that sets the same state again does not set off
  // another round.
  if (old_state == new_state) return TRUE;
  RequestViewSync(kSyncRows);
  SendItemChanged(item, old_state, new_state, LVIF_STATE);
  return TRUE;
}

BOOL CListCtrl::SetItemState(int item, LVITEM* item_state) {
  if (!item_state) return FALSE;
  return SetItemState(item, item_state->state, item_state->stateMask);
}

void CListCtrl::SendItemChanged(int item, UINT old_state, UINT new_state, UINT changed) {
  NMLISTVIEW nm;
  nm.hdr.code = LVN_ITEMCHANGED;
  nm.iItem = item;
  nm.uOldState = old_state;
  nm.uNewState = new_state;
  nm.uChanged = changed;
  NotifyParent(&nm.hdr);
}

BOOL CListCtrl::GetCheck(int item) const {
  // Image 2 is the ticked box and 1 the empty one. With no image the unsigned subtraction wraps to
  // a huge value, which is not 1, so the result is FALSE.
  return ((GetItemState(item, LVIS_STATEIMAGEMASK) >> 12) - 1) == 1 ? TRUE : FALSE;
}

BOOL CListCtrl::SetCheck(int item, BOOL check) {
  return SetItemState(item, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), LVIS_STATEIMAGEMASK);
}

DWORD_PTR CListCtrl::GetItemData(int item) const {
  std::lock_guard lock(m_lock);
  if (item < 0 || item >= static_cast<int>(m_rows.size())) return 0;
  return m_rows[static_cast<size_t>(item)].data;
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data) {
  std::lock_guard lock(m_lock);
  if (item < 0 || item >= static_cast<int>(m_rows.size())) return FALSE;
  m_rows[static_cast<size_t>(item)].data = data;
  return TRUE;
}

DWORD CListCtrl::GetExtendedStyle() const {
  std::lock_guard lock(m_lock);
  return m_extendedStyle;
}

// Replaces the whole style rather than adding to it, and returns the previous one.
DWORD CListCtrl::SetExtendedStyle(DWORD style) {
  DWORD old;
  {
    std::lock_guard lock(m_lock);
    old = m_extendedStyle;
    m_extendedStyle = style;
  }
  // Turning check boxes on gives every row without a state image an empty box.
  if ((style & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES)) {
    int n = GetItemCount();
    for (int i = 0; i < n; ++i)
      if (GetItemState(i, LVIS_STATEIMAGEMASK) == 0)
        SetItemState(i, INDEXTOSTATEIMAGEMASK(1), LVIS_STATEIMAGEMASK);
  }
  RequestViewSync(kSyncColumns | kSyncRows | kSyncStyle);
  return old;
}

int CListCtrl::GetNextItem(int start, int flags) const {
  std::lock_guard lock(m_lock);
  UINT want = 0;
  if (flags & LVNI_SELECTED) want |= LVIS_SELECTED;
  if (flags & LVNI_FOCUSED) want |= LVIS_FOCUSED;
  // The search begins after start, so -1 covers row 0 as well. A row must have all the requested
  // bits; with neither flag set the next row matches whatever its state.
  for (int i = std::max(0, start + 1); i < static_cast<int>(m_rows.size()); ++i)
    if ((m_rows[static_cast<size_t>(i)].state & want) == want) return i;
  return -1;
}

int CListCtrl::GetSelectionMark() const {
  std::lock_guard lock(m_lock);
  return m_selectionMark;
}

int CListCtrl::SetSelectionMark(int index) {
  std::lock_guard lock(m_lock);
  int old = m_selectionMark;
  m_selectionMark = index;
  return old;
}

UINT CListCtrl::GetSelectedCount() const {
  std::lock_guard lock(m_lock);
  UINT n = 0;
  for (const Row& row : m_rows)
    if (row.state & LVIS_SELECTED) ++n;
  return n;
}

POSITION CListCtrl::GetFirstSelectedItemPosition() const {
  int first = GetNextItem(-1, LVNI_SELECTED);
  // A position is the row index plus one, so that row 0 differs from the null that means no more
  // rows.
  return first < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<uintptr_t>(first) + 1);
}

// Returns the row the position stands for and moves on to the next. With rows 0 and 3 selected,
// the position goes 1, 4, null and the calls return 0, then 3. Pass a non-null position.
int CListCtrl::GetNextSelectedItem(POSITION& position) const {
  int current = static_cast<int>(reinterpret_cast<uintptr_t>(position)) - 1;
  int next = GetNextItem(current, LVNI_SELECTED);
  position = next < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<uintptr_t>(next) + 1);
  return current;
}

CImageList* CListCtrl::SetImageList(CImageList* list, int which) {
  std::lock_guard lock(m_lock);
  CImageList* old = nullptr;
  // Other kinds of image list are ignored and give null.
  if (which == LVSIL_SMALL) {
    old = m_smallImages;
    m_smallImages = list;
  }
  return old;
}

void CListCtrl::ClickRow(int row, int sub_item) {
  // The rows that lose the selection, found in one pass under the lock (not
  // a lock per row); each change is then made and reported as usual.
  int n;
  std::vector<int> deselect;
  {
    std::lock_guard lock(m_lock);
    n = static_cast<int>(m_rows.size());
    if (row >= 0 && row < n)
      for (int i = 0; i < n; ++i)
        if (i != row && (m_rows[static_cast<size_t>(i)].state & (LVIS_SELECTED | LVIS_FOCUSED)))
          deselect.push_back(i);
  }
  if (row >= 0 && row < n) {
    // Old rows are cleared before the new one is set, and NM_CLICK comes last, so its handler
    // finds the selection already updated. Clicking the sole selected and focused row again
    // changes no state but still sends NM_CLICK.
    for (int i : deselect) SetItemState(i, 0, LVIS_SELECTED | LVIS_FOCUSED);
    SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    SetSelectionMark(row);
  }
  NMITEMACTIVATE nm;
  nm.hdr.code = NM_CLICK;
  // A row past the end is reported as -1, and the selection is left alone.
  nm.iItem = row < n ? row : -1;
  nm.iSubItem = sub_item;
  NotifyParent(&nm.hdr);
}

void CListCtrl::ToggleCheckFromView(int row) {
  // Index 0 means the row has no box or does not exist, and nothing is toggled.
  UINT index = GetItemState(row, LVIS_STATEIMAGEMASK) >> 12;
  if (index == 1) SetCheck(row, TRUE);
  else if (index == 2) SetCheck(row, FALSE);
}

// ---- CListCtrl: questions only the widget answers -------------------------------------

BOOL CListCtrl::GetItemRect(int item, LPRECT rect, UINT code) const {
  return tw_ui::Views().ListItemRect(*this, item, rect, code);
}

UINT CListCtrl::GetDrawnItemState(int item) const { return tw_ui::Views().ListDrawnItemState(*this, item); }

int CListCtrl::GetStringWidth(LPCTSTR text) const { return text ? tw_ui::Views().StringWidth(*this, text) : 0; }

void CListCtrl::WidenColumnToRead(int column, std::initializer_list<LPCTSTR> texts) {
  int needed = 0;
  // Texts that measure 0 are skipped, so without a view needed stays 0 and the column keeps its
  // width. A text 90 pixels wide needs 106 with the margin: a column of 80 grows to 106, one of
  // 120 stays.
  for (LPCTSTR text : texts)
    if (const int width = GetStringWidth(text); width > 0) needed = std::max(needed, width + kCellTextMargin);
  if (needed > GetColumnWidth(column)) SetColumnWidth(column, needed);
}

int CListCtrl::HitTest(CPoint point, UINT* flags) const {
  if (flags) *flags = LVHT_NOWHERE;
  return tw_ui::Views().ListHitTest(*this, point, flags);
}
