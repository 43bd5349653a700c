// CListCtrl (report view) and CHeaderCtrl: rows with their texts, states
// (check-box state images in bits 12-15, selection, focus) and item data;
// header items with text, width, format and image. Models guarded by the
// window's lock; the view is a virtual wx list that reads the model, so a
// worker filling thousands of rows costs a few repaints. A column of width
// 0 is hidden: the view does not show it at all.
#pragma once
#include <array>
#include <initializer_list>
#include <vector>
#include "platform/ui/ctrls.h"

#include "platform/base/collections.h"

class CHeaderCtrl : public CWnd {
 public:
  CHeaderCtrl() { m_className = u"SysHeader32"; }
  int GetItemCount() const;
  BOOL GetItem(int index, HDITEM* item) const;
  BOOL SetItem(int index, HDITEM* item);
  CImageList* SetImageList(CImageList* list);
  CImageList* GetImageList() const;
  // A click on a column header as the user makes it: HDN_ITEMCLICK.
  void ClickItem(int index);

  // Used by the owning list.
  struct Column {
    CString text;
    int width = 0;
    int fmt = 0;
    int image = 0;
  };
  std::vector<Column> Columns() const;
  void InsertColumn(int index, const Column& column);
  void DeleteColumn(int index);
  // Replaces `old` (the list's own header) in the list: takes its items.
  BOOL SubclassWindow(HWND old);

 protected:
  wxWindow* CreateViewWindow(wxWindow*) override { return nullptr; }
  void ColumnsChanged();
  std::vector<Column> m_columns;
  CImageList* m_images = nullptr;
};

class CListCtrl : public CWnd {
 public:
  CListCtrl() { m_className = u"SysListView32"; }
  ~CListCtrl() override;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(u"SysListView32", u"", style, rect, parent, id);
  }

  int InsertColumn(int column, LPCTSTR heading, int format = LVCFMT_LEFT, int width = -1,
                   int sub_item = -1);
  BOOL DeleteColumn(int column);
  BOOL SetColumnWidth(int column, int width);
  // How wide `text` shows in the list's font; 0 off the user-interface
  // thread or without a view.
  int GetStringWidth(LPCTSTR text) const;
  // Room a cell leaves beside its text (the view's margins), in pixels.
  static constexpr int kCellTextMargin = 16;
  // Widens `column` so that each of `texts` reads in full in the list's
  // font, where that font is wider than the layout was made for; never
  // narrows it. Without a view nothing changes.
  void WidenColumnToRead(int column, std::initializer_list<LPCTSTR> texts);
  int GetColumnWidth(int column) const;
  CHeaderCtrl* GetHeaderCtrl() const;

  int InsertItem(int index, LPCTSTR text);
  int InsertItem(const LVITEM* item);
  BOOL SetItemText(int item, int sub_item, LPCTSTR text);
  CString GetItemText(int item, int sub_item) const;
  int GetItemText(int item, int sub_item, LPTSTR buffer, int length) const;
  BOOL DeleteItem(int item);
  BOOL DeleteAllItems();
  int GetItemCount() const;
  UINT GetItemState(int item, UINT mask) const;
  BOOL SetItemState(int item, UINT state, UINT mask);
  BOOL SetItemState(int item, LVITEM* item_state);
  BOOL GetCheck(int item) const;
  BOOL SetCheck(int item, BOOL check = TRUE);
  DWORD_PTR GetItemData(int item) const;
  BOOL SetItemData(int item, DWORD_PTR data);
  DWORD GetExtendedStyle() const;
  DWORD SetExtendedStyle(DWORD style);
  int GetNextItem(int start, int flags) const;
  int GetSelectionMark() const;
  int SetSelectionMark(int index);
  UINT GetSelectedCount() const;
  POSITION GetFirstSelectedItemPosition() const;
  int GetNextSelectedItem(POSITION& position) const;
  BOOL EnsureVisible(int, BOOL) { return TRUE; }
  CImageList* SetImageList(CImageList* list, int which);
  int HitTest(CPoint point, UINT* flags = nullptr) const;
  // Where row `item` is drawn, in the control's client coordinates (the
  // whole row; `code` is accepted as the bounds code). FALSE off the
  // user-interface thread or without a view.
  BOOL GetItemRect(int item, LPRECT rect, UINT code) const;
  // The state the view draws row `item` in: LVIS_SELECTED and LVIS_FOCUSED
  // as the user sees them (the view keeps its own selection). 0 off the
  // user-interface thread or without a view.
  UINT GetDrawnItemState(int item) const;
  // How many rows carry this state image index (0 to 15), kept as rows
  // change, so "are all rows checked" costs nothing.
  int CountStateImage(int index) const;

  // A user's click on a row in the view: selects it and sends NM_CLICK.
  void ClickRow(int row, int sub_item = 0);
  // A user's click on a row's check box in the view.
  void ToggleCheckFromView(int row);

 protected:
  struct Row {
    std::vector<CString> texts;
    UINT state = 0;
    DWORD_PTR data = 0;
  };
  static constexpr unsigned kSyncRows = kSyncDerived;
  static constexpr unsigned kSyncColumns = kSyncDerived << 1;
  friend class CHeaderCtrl;

  void OnModelCreated() override;
  // The view's half (listctrl_view.cpp, in the wx layer), reached through
  // its view system only.
  friend class tw_ui::WxViews;
  wxWindow* CreateListView(wxWindow* parent_view);
  void ApplyListSync(unsigned bits);
  int ViewHitTest(CPoint point, UINT* flags) const;
  BOOL ViewItemRect(int item, LPRECT rect, UINT code) const;
  UINT ViewDrawnItemState(int item) const;
  void SendItemChanged(int item, UINT old_state, UINT new_state, UINT changed);
  void CountRow(const Row& row, int delta);

  std::vector<Row> m_rows;
  // Counts DeleteAllItems: a view that has not seen the latest count drops
  // its selection and focus, which belonged to rows that are gone.
  unsigned m_rowsGeneration = 0;
  DWORD m_extendedStyle = 0;
  int m_selectionMark = -1;
  std::array<int, 16> m_stateImageCounts{};
  CImageList* m_smallImages = nullptr;
  class ListView;
  ListView* m_listView = nullptr;  // user-interface thread only
};
