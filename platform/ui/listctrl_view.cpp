// The wx view of CListCtrl (see listctrl.h): a virtual wx list that reads
// the model's rows.
#include "platform/ui/listctrl.h"

#include <wx/imaglist.h>
#include <wx/dcclient.h>
#include <wx/listctrl.h>
#include <wx/renderer.h>
#include <wx/scrolwin.h>
#include "platform/ui/menu.h"
#include "platform/ui/view_internal.h"
#include "platform/ui/wxconv.h"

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
    for (wxWindow* child : GetChildren())
      if (static_cast<void*>(child) == static_cast<void*>(m_headerWin)) header = child;
    if (!header) return;
    // The list itself scrolls its rows (the rows' window is its target),
    // so the header takes its sideways offset from the list.
    wxScrollHelper* rows = this;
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

wxWindow* CListCtrl::CreateListView(wxWindow* parent_view) {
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

void CListCtrl::ApplyListSync(unsigned bits) {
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

BOOL CListCtrl::ViewItemRect(int item, LPRECT rect, UINT) const {
  if (!rect || !m_listView || !tw_ui::IsUiThread()) return FALSE;
  wxRect r;
  if (!m_listView->GetItemRect(item, r, wxLIST_RECT_BOUNDS)) return FALSE;
  rect->left = r.x;
  rect->top = r.y;
  rect->right = r.x + r.width;
  rect->bottom = r.y + r.height;
  return TRUE;
}

UINT CListCtrl::ViewDrawnItemState(int item) const {
  if (!m_listView || !tw_ui::IsUiThread() || item < 0 || item >= m_listView->GetItemCount()) return 0;
  const long state = m_listView->GetItemState(item, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  return ((state & wxLIST_STATE_SELECTED) ? LVIS_SELECTED : 0u) | ((state & wxLIST_STATE_FOCUSED) ? LVIS_FOCUSED : 0u);
}

int CListCtrl::ViewHitTest(CPoint point, UINT* flags) const {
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
