// CTreeCtrl: items with texts, images, states (check-box state images in
// bits 12-15, TVIS_BOLD, TVIS_EXPANDED) and item data, in a model guarded
// by the window's lock. Item handles are integer ids that are never reused:
// a handle of a deleted item finds nothing and every call with it does
// nothing. The view (a wx tree) replays the model's changes in order; many
// changes from a worker arrive as one batch. Each recorded change carries
// the values it shows, so the view takes the batch under the lock and
// replays it after releasing it: wx and the handlers its events run never
// see the lock held.
#pragma once
#include <unordered_map>
#include <vector>
#include "platform/ui/ctrls.h"

class CTreeCtrl : public CWnd {
 public:
  CTreeCtrl() { m_className = u"SysTreeView32"; }
  ~CTreeCtrl() override;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(u"SysTreeView32", u"", style, rect, parent, id);
  }

  HTREEITEM InsertItem(LPCTSTR text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
  HTREEITEM InsertItem(LPCTSTR text, int image, int selected_image, HTREEITEM parent = TVI_ROOT,
                       HTREEITEM after = TVI_LAST);
  HTREEITEM InsertItem(UINT mask, LPCTSTR text, int image, int selected_image, UINT state,
                       UINT state_mask, LPARAM data, HTREEITEM parent, HTREEITEM after);
  BOOL DeleteItem(HTREEITEM item);
  BOOL DeleteAllItems();

  HTREEITEM GetRootItem() const;
  HTREEITEM GetParentItem(HTREEITEM item) const;
  HTREEITEM GetChildItem(HTREEITEM item) const;
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
  HTREEITEM GetPrevSiblingItem(HTREEITEM item) const;
  HTREEITEM GetNextItem(HTREEITEM item, UINT code) const;
  HTREEITEM GetSelectedItem() const;
  BOOL ItemHasChildren(HTREEITEM item) const;
  UINT GetCount() const;
  bool IsValidItem(HTREEITEM item) const;

  CString GetItemText(HTREEITEM item) const;
  BOOL SetItemText(HTREEITEM item, LPCTSTR text);
  BOOL GetItemImage(HTREEITEM item, int& image, int& selected_image) const;
  BOOL SetItemImage(HTREEITEM item, int image, int selected_image);
  UINT GetItemState(HTREEITEM item, UINT mask) const;
  BOOL SetItemState(HTREEITEM item, UINT state, UINT mask);
  DWORD_PTR GetItemData(HTREEITEM item) const;
  BOOL SetItemData(HTREEITEM item, DWORD_PTR data);
  BOOL GetItem(TVITEM* item) const;
  BOOL SetItem(TVITEM* item);
  BOOL GetCheck(HTREEITEM item) const;
  BOOL SetCheck(HTREEITEM item, BOOL check = TRUE);

  BOOL Expand(HTREEITEM item, UINT code);
  BOOL SelectItem(HTREEITEM item);
  BOOL EnsureVisible(HTREEITEM item);
  CImageList* SetImageList(CImageList* list, int which);
  CImageList* GetImageList(int which) const;
  // Hit test in client coordinates; without a view nothing is ever hit.
  HTREEITEM HitTest(CPoint point, UINT* flags = nullptr) const;
  BOOL GetItemRect(HTREEITEM item, LPRECT rect, BOOL text_only) const;

  // The state-icon toggle the control does by itself (space bar, and a click
  // on the box when the program does not handle it): index 1 <-> 2, nothing
  // else.
  void ToggleStateIcon(HTREEITEM item);

  // A user's selection in the view: updates the model and sends
  // TVN_SELCHANGED to the parent.
  void SelectFromView(HTREEITEM item);

 protected:
  // Items form linked lists of siblings, so moving between neighbours,
  // inserting after an item and unlinking one cost the same under a parent
  // with 20,000 children as under one with two.
  struct Node {
    uintptr_t parent = 0;  // 0: a top-level item
    uintptr_t first_child = 0, last_child = 0;
    uintptr_t prev = 0, next = 0;
    CString text;
    int image = 0;
    int selected_image = 0;
    UINT state = 0;
    DWORD_PTR data = 0;
  };
  enum class OpKind { kInsert, kDelete, kDeleteAll, kText, kImage, kState, kExpand, kSelect, kImages };
  // A change for the view, carrying the values it shows as they were when
  // the change was made: the view replays changes without the lock and
  // never reads the model.
  struct Op {
    Op(OpKind k, uintptr_t item = 0) : kind(k), id(item) {}
    OpKind kind;
    uintptr_t id = 0;
    uintptr_t parent = 0;
    uintptr_t after = 0;  // kInsert: 0 last; 1 first; else after this id
    CString text;
    int image = 0;
    int selected_image = 0;
    UINT state = 0;
    CImageList* images = nullptr;
  };
  static constexpr unsigned kSyncTree = kSyncDerived;

  void OnModelCreated() override;
  // The view's half (treectrl_view.cpp, in the wx layer), reached through
  // its view system only: the widget, the replay of recorded changes, and
  // the questions only the widget answers.
  friend class tw_ui::WxViews;
  wxWindow* CreateTreeView(wxWindow* parent_view);
  void ApplyTreeSync(unsigned bits);
  HTREEITEM ViewHitTest(CPoint point, UINT* flags) const;
  BOOL ViewItemRect(HTREEITEM item, LPRECT rect, BOOL text_only) const;
  // The helpers below expect m_lock to be held.
  const Node* FindNode(HTREEITEM item) const;
  Node* FindNode(HTREEITEM item);
  void Unlink(uintptr_t id, Node& node);
  void DeleteSubtree(uintptr_t id);
  UINT StateOf(uintptr_t id, const Node& node) const;  // TVIS_SELECTED included
  Op InsertOp(uintptr_t id, const Node& node, uintptr_t after) const;
  void Record(Op op);
  // The view: replays changes taken from m_ops (user-interface thread, no lock).
  void ReplayOps(std::vector<Op>& ops);

  std::unordered_map<uintptr_t, Node> m_nodes;
  uintptr_t m_firstRoot = 0, m_lastRoot = 0;
  uintptr_t m_nextId = 1;
  uintptr_t m_selected = 0;
  CImageList* m_normalImages = nullptr;
  CImageList* m_stateImages = nullptr;
  std::vector<Op> m_ops;  // changes the view has not seen yet
  bool m_recordOps = false;  // while a view exists (from its first picture on)
  struct TreeView;
  TreeView* m_treeView = nullptr;  // user-interface thread only
};
