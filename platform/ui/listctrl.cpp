#include "platform/ui/listctrl.h"

#include <wx/imaglist.h>
#include <wx/dcclient.h>
#include <wx/listctrl.h>
#include <wx/renderer.h>
#include <wx/scrolwin.h>
#include "platform/ui/menu.h"
#include "platform/ui/view_internal.h"
#include "platform/ui/wxconv.h"

// ---- CHeaderCtrl ---------------------------------------------------------------------------

int CHeaderCtrl::GetItemCount() const {
  std::lock_guard lock(m_lock);
  return static_cast<int>(m_columns.size());
}

BOOL CHeaderCtrl::GetItem(int index, HDITEM* item) const {
  if (!item) return FALSE;
  std::lock_guard lock(m_lock);
  if (index < 0 || index >= static_cast<int>(m_columns.size())) return FALSE;
  const Column& c = m_columns[static_cast<size_t>(index)];
  if (item->mask & HDI_WIDTH) item->cxy = c.width;
  if (item->mask & HDI_FORMAT) item->fmt = c.fmt;
  if (item->mask & HDI_IMAGE) item->iImage = c.image;
  if ((item->mask & HDI_TEXT) && item->pszText && item->cchTextMax > 0) {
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
    Column before = c;
    if (item->mask & HDI_WIDTH) c.width = item->cxy;
    if (item->mask & HDI_FORMAT) c.fmt = item->fmt;
    if (item->mask & HDI_IMAGE) c.image = item->iImage;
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
    m_images = list;
  }
  ColumnsChanged();
  return old;
}

CImageList* CHeaderCtrl::GetImageList() const {
  std::lock_guard lock(m_lock);
  return m_images;
}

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

std::vector<CHeaderCtrl::Column> CHeaderCtrl::Columns() const {
  std::lock_guard lock(m_lock);
  return m_columns;
}

void CHeaderCtrl::InsertColumn(int index, const Column& column) {
  {
    std::lock_guard lock(m_lock);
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
  ColumnsChanged();
  return TRUE;
}

// ---- CListCtrl: model ----------------------------------------------------------------------

CListCtrl::~CListCtrl() { DestroyView(); }

void CListCtrl::OnModelCreated() {
  if (GetHeaderCtrl()) return;
  auto header = std::make_unique<CHeaderCtrl>();
  header->Create(u"SysHeader32", u"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), this, 0);
  m_ownedChildren.push_back(std::move(header));
}

CHeaderCtrl* CListCtrl::GetHeaderCtrl() const {
  for (CWnd* child : GetChildren())
    if (auto* header = dynamic_cast<CHeaderCtrl*>(child)) return header;
  return nullptr;
}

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
  c.width = width < 0 ? 60 : width;
  column = std::max(0, std::min(column, header->GetItemCount()));
  header->InsertColumn(column, c);
  {
    std::lock_guard lock(m_lock);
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
    index = std::max(0, std::min(item->iItem, static_cast<int>(m_rows.size())));
    CountRow(row, 1);
    m_rows.insert(m_rows.begin() + index, std::move(row));
    if (m_selectionMark >= index) ++m_selectionMark;
    new_state = m_rows[static_cast<size_t>(index)].state;
  }
  RequestViewSync(kSyncRows);
  // With check boxes a new row gets the empty box, and the list reports
  // that state change like any other.
  if (checkboxes && (new_state & LVIS_STATEIMAGEMASK) == 0)
    SetItemState(index, INDEXTOSTATEIMAGEMASK(1), LVIS_STATEIMAGEMASK);
  return index;
}

BOOL CListCtrl::SetItemText(int item, int sub_item, LPCTSTR text) {
  {
    std::lock_guard lock(m_lock);
    if (item < 0 || item >= static_cast<int>(m_rows.size()) || sub_item < 0 || sub_item > 255)
      return FALSE;
    Row& row = m_rows[static_cast<size_t>(item)];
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

int CListCtrl::GetItemText(int item, int sub_item, LPTSTR buffer, int length) const {
  if (!buffer || length <= 0) return 0;
  CString text = GetItemText(item, sub_item);
  int n = std::min(text.GetLength(), length - 1);
  std::copy(text.GetString(), text.GetString() + n, buffer);
  buffer[n] = 0;
  return n;
}

BOOL CListCtrl::DeleteItem(int item) {
  {
    std::lock_guard lock(m_lock);
    if (item < 0 || item >= static_cast<int>(m_rows.size())) return FALSE;
    CountRow(m_rows[static_cast<size_t>(item)], -1);
    m_rows.erase(m_rows.begin() + item);
    if (m_selectionMark == item) m_selectionMark = -1;
    else if (m_selectionMark > item) --m_selectionMark;
  }
  RequestViewSync(kSyncRows);
  return TRUE;
}

BOOL CListCtrl::DeleteAllItems() {
  {
    std::lock_guard lock(m_lock);
    m_rows.clear();
    m_stateImageCounts.fill(0);
    m_selectionMark = -1;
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
    row.state = (row.state & ~mask) | (state & mask);
    CountRow(row, 1);
    new_state = row.state;
  }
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
  return first < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<uintptr_t>(first) + 1);
}

int CListCtrl::GetNextSelectedItem(POSITION& position) const {
  int current = static_cast<int>(reinterpret_cast<uintptr_t>(position)) - 1;
  int next = GetNextItem(current, LVNI_SELECTED);
  position = next < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<uintptr_t>(next) + 1);
  return current;
}

CImageList* CListCtrl::SetImageList(CImageList* list, int which) {
  std::lock_guard lock(m_lock);
  CImageList* old = nullptr;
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
    for (int i : deselect) SetItemState(i, 0, LVIS_SELECTED | LVIS_FOCUSED);
    SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    SetSelectionMark(row);
  }
  NMITEMACTIVATE nm;
  nm.hdr.code = NM_CLICK;
  nm.iItem = row < n ? row : -1;
  nm.iSubItem = sub_item;
  NotifyParent(&nm.hdr);
}

void CListCtrl::ToggleCheckFromView(int row) {
  UINT index = GetItemState(row, LVIS_STATEIMAGEMASK) >> 12;
  if (index == 1) SetCheck(row, TRUE);
  else if (index == 2) SetCheck(row, FALSE);
}

// ---- CListCtrl: view -----------------------------------------------------------------------

class CListCtrl::ListView : public wxListCtrl {
 public:
  ListView(CListCtrl* owner, wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style)
      : wxListCtrl(parent, id, pos, size, style), owner_(owner) {}
  wxString OnGetItemText(long item, long column) const override {
    return tw_ui::ToWx(owner_->GetItemText(static_cast<int>(item), ModelColumn(column)));
  }
  // The model column shown as view column `column` (hidden columns have
  // no view column).
  int ModelColumn(long column) const {
    return column >= 0 && static_cast<size_t>(column) < shown_columns.size() ? shown_columns[static_cast<size_t>(column)]
                                                                             : static_cast<int>(column);
  }
  bool OnGetItemIsChecked(long item) const override {
    return owner_->GetItemState(static_cast<int>(item), LVIS_STATEIMAGEMASK) >> 12 == 2;
  }
  int OnGetItemImage(long) const override { return -1; }
  int OnGetItemColumnImage(long, long) const override { return -1; }
  // The list's own header draws a column's image after a text margin, so
  // the check-all box of a narrow first column ran into the column divider.
  // This header paint puts an image that has no label beside it in the
  // middle of its column and draws everything else as the list would.
  void TakeOverHeaderPaint() {
    wxWindow* header = nullptr;
    wxScrollHelper* rows = nullptr;
    for (wxWindow* child : GetChildren()) {
      if (static_cast<void*>(child) == static_cast<void*>(m_headerWin)) header = child;
      if (static_cast<void*>(child) == static_cast<void*>(m_mainWin)) rows = dynamic_cast<wxScrollHelper*>(child);
    }
    if (!header) return;
    header->Bind(wxEVT_PAINT, [this, header, rows](wxPaintEvent&) { PaintHeader(header, rows); });
  }

  wxImageList header_images;
  std::vector<int> shown_columns;  // model index of each view column
  unsigned rows_generation = 0;
  int header_generation = -1;
  CImageList* header_source = nullptr;

 private:
  void PaintHeader(wxWindow* header, wxScrollHelper* rows) {
    constexpr int kLabelMargin = 6;  // between a column's edge and its text
    wxPaintDC dc(header);
    dc.SetFont(header->GetFont());
    dc.SetTextForeground(header->GetForegroundColour());
    wxRendererNative& renderer = wxRendererNative::Get();
    const wxSize size = header->GetClientSize();
    // The header scrolls sideways with the rows.
    int x = rows ? -rows->CalcUnscrolledPosition(wxPoint(0, 0)).x : 0;
    wxImageList* images = GetImageList(wxIMAGE_LIST_SMALL);
    for (int column = 0; column < GetColumnCount(); ++column) {
      wxListItem item;
      item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE | wxLIST_MASK_WIDTH | wxLIST_MASK_FORMAT);
      GetColumn(column, item);
      const wxRect cell(x, 0, item.GetWidth(), size.y);
      x += cell.width;
      if (cell.GetRight() < 0 || cell.x >= size.x) continue;
      renderer.DrawHeaderButton(header, dc, cell);
      // Keep clear of the divider the button drew at its right edge.
      wxDCClipper clip(dc, wxRect(cell.x, cell.y, std::max(0, cell.width - 2), cell.height));
      const wxString text = item.GetText();
      int text_left = cell.x + kLabelMargin;
      if (images && item.GetImage() >= 0) {
        int width = 0, height = 0;
        images->GetSize(item.GetImage(), width, height);
        const int image_left = text.empty() ? cell.x + (cell.width - width) / 2 : text_left;
        images->Draw(item.GetImage(), dc, image_left, (size.y - height) / 2, wxIMAGELIST_DRAW_TRANSPARENT);
        text_left = image_left + width + 2;
      }
      if (text.empty()) continue;
      const int align = item.GetAlign() == wxLIST_FORMAT_RIGHT    ? wxALIGN_RIGHT
                        : item.GetAlign() == wxLIST_FORMAT_CENTRE ? wxALIGN_CENTRE_HORIZONTAL
                                                                  : wxALIGN_LEFT;
      const wxRect label(text_left, 0, std::max(0, cell.GetRight() - kLabelMargin - text_left), size.y);
      dc.DrawLabel(text, label, align | wxALIGN_CENTRE_VERTICAL);
    }
    if (x < size.x) renderer.DrawHeaderButton(header, dc, wxRect(x, 0, size.x - x, size.y));
  }

  CListCtrl* owner_;
};

wxWindow* CListCtrl::CreateViewWindow(wxWindow* parent_view) {
  CRect r = GetModelRect();
  DWORD style = GetStyle();
  long wx_style = wxLC_REPORT | wxLC_VIRTUAL;
  if (style & LVS_SINGLESEL) wx_style |= wxLC_SINGLE_SEL;
  if (style & WS_BORDER) wx_style |= wxBORDER_SUNKEN;
  if (GetExtendedStyle() & LVS_EX_GRIDLINES) wx_style |= wxLC_HRULES | wxLC_VRULES;
  auto* view = new ListView(this, parent_view, tw_ui::WxIdFromCommand(m_id), wxPoint(r.left, r.top),
                            wxSize(r.Width(), r.Height()), wx_style);
  m_listView = view;
  view->TakeOverHeaderPaint();
  view->Bind(wxEVT_DESTROY, [this, view](wxWindowDestroyEvent& e) {
    if (e.GetEventObject() == view && m_listView == view) m_listView = nullptr;
    e.Skip();
  });
  view->Bind(wxEVT_LIST_ITEM_CHECKED, [this](wxListEvent& e) {
    SetCheck(static_cast<int>(e.GetIndex()), TRUE);
  });
  view->Bind(wxEVT_LIST_ITEM_UNCHECKED, [this](wxListEvent& e) {
    SetCheck(static_cast<int>(e.GetIndex()), FALSE);
  });
  view->Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& e) {
    if (!IsWindowEnabled()) return;
    // The view's column index skips hidden columns; the header's does not.
    const int column = m_listView ? m_listView->ModelColumn(e.GetColumn()) : e.GetColumn();
    if (CHeaderCtrl* header = GetHeaderCtrl()) header->ClickItem(column);
  });
  view->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
    ClickRow(static_cast<int>(e.GetIndex()), 0);
  });
  // A click on the row that is already selected selects nothing, so the
  // view reports no selection; it is still a click on that row.
  for (wxWindow* child : view->GetChildren()) {
    if (static_cast<void*>(child) != static_cast<void*>(view->m_mainWin)) continue;
    child->Bind(wxEVT_LEFT_DOWN, [this, view](wxMouseEvent& e) {
      e.Skip();
      int flags = 0;
      const long item = view->HitTest(e.GetPosition(), flags);
      if (item < 0 || (flags & wxLIST_HITTEST_ONITEMSTATEICON)) return;
      if (view->GetItemState(item, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED)
        view->CallAfter([this, item] { ClickRow(static_cast<int>(item), 0); });
    });
  }
  view->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [this](wxListEvent& e) {
    NMITEMACTIVATE nm;
    nm.hdr.code = NM_RCLICK;
    nm.iItem = static_cast<int>(e.GetIndex());
    NotifyParent(&nm.hdr);
  });
  return view;
}

void CListCtrl::ApplyViewSync(unsigned bits) {
  ApplyBaseSync(bits);
  ListView* view = m_listView;
  if (!view) return;
  if (bits & (kSyncColumns | kSyncStyle)) {
    bool checkboxes = (GetExtendedStyle() & LVS_EX_CHECKBOXES) != 0;
    if (view->HasCheckBoxes() != checkboxes) view->EnableCheckBoxes(checkboxes);
    CHeaderCtrl* header = GetHeaderCtrl();
    std::vector<CHeaderCtrl::Column> columns = header ? header->Columns() : std::vector<CHeaderCtrl::Column>();
    CImageList* images = header ? header->GetImageList() : nullptr;
    if (images && (images != view->header_source || images->Generation() != view->header_generation)) {
      view->header_images.RemoveAll();
      CSize s = images->GetImageSize();
      view->header_images.Create(s.cx, s.cy, true, images->GetImageCount());
      for (int i = 0; i < images->GetImageCount(); ++i)
        view->header_images.Add(tw_ui::ToWxBitmap(images->Image(i)));
      view->header_source = images;
      view->header_generation = images->Generation();
      view->SetImageList(&view->header_images, wxIMAGE_LIST_SMALL);
    }
    // A column of width 0 is hidden: it gets no view column, so nothing of
    // it (text, grid line, header edge) is drawn.
    view->shown_columns.clear();
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i].width > 0) view->shown_columns.push_back(static_cast<int>(i));
    const int shown = static_cast<int>(view->shown_columns.size());
    while (view->GetColumnCount() > shown) view->DeleteColumn(view->GetColumnCount() - 1);
    for (int i = 0; i < shown; ++i) {
      const auto& c = columns[static_cast<size_t>(view->shown_columns[static_cast<size_t>(i)])];
      wxListItem item;
      item.SetText(tw_ui::ToWx(c.text));
      item.SetWidth(c.width);
      item.SetAlign((c.fmt & 3) == LVCFMT_RIGHT ? wxLIST_FORMAT_RIGHT
                    : (c.fmt & 3) == LVCFMT_CENTER ? wxLIST_FORMAT_CENTRE : wxLIST_FORMAT_LEFT);
      item.SetImage((c.fmt & HDF_IMAGE) && images ? c.image : -1);
      item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH | wxLIST_MASK_FORMAT | wxLIST_MASK_IMAGE);
      if (i < view->GetColumnCount()) view->SetColumn(i, item);
      else view->InsertColumn(i, item);
    }
  }
  if (bits & (kSyncRows | kSyncColumns)) {
    int count;
    unsigned generation;
    {
      std::lock_guard lock(m_lock);
      count = static_cast<int>(m_rows.size());
      generation = m_rowsGeneration;
    }
    if (view->rows_generation != generation) {
      // The rows were all deleted since the view last looked (a new
      // listing): the selection and the focus it drew were on rows that are
      // gone. An empty view drops both; the new rows come in unselected.
      view->rows_generation = generation;
      view->SetItemCount(0);
    }
    if (view->GetItemCount() != count) view->SetItemCount(count);
    view->Refresh(false);
  }
}

BOOL CListCtrl::GetItemRect(int item, LPRECT rect, UINT) const {
  if (!rect || !m_listView || !tw_ui::IsUiThread()) return FALSE;
  wxRect r;
  if (!m_listView->GetItemRect(item, r, wxLIST_RECT_BOUNDS)) return FALSE;
  rect->left = r.x;
  rect->top = r.y;
  rect->right = r.x + r.width;
  rect->bottom = r.y + r.height;
  return TRUE;
}

UINT CListCtrl::GetDrawnItemState(int item) const {
  if (!m_listView || !tw_ui::IsUiThread() || item < 0 || item >= m_listView->GetItemCount()) return 0;
  const long state = m_listView->GetItemState(item, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  return ((state & wxLIST_STATE_SELECTED) ? LVIS_SELECTED : 0u) | ((state & wxLIST_STATE_FOCUSED) ? LVIS_FOCUSED : 0u);
}

int CListCtrl::HitTest(CPoint point, UINT* flags) const {
  if (flags) *flags = LVHT_NOWHERE;
  if (!m_listView || !tw_ui::IsUiThread()) return -1;
  int wx_flags = 0;
  long item = m_listView->HitTest(wxPoint(point.x, point.y), wx_flags);
  if (flags) {
    UINT f = 0;
    if (wx_flags & wxLIST_HITTEST_ONITEMICON) f |= LVHT_ONITEMICON;
    if (wx_flags & wxLIST_HITTEST_ONITEMLABEL) f |= LVHT_ONITEMLABEL;
    if (wx_flags & wxLIST_HITTEST_ONITEMSTATEICON) f |= LVHT_ONITEMSTATEICON;
    *flags = f ? f : LVHT_NOWHERE;
  }
  return static_cast<int>(item);
}
