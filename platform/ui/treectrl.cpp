#include "platform/ui/treectrl.h"

#include <wx/imaglist.h>
#include <wx/renderer.h>
#include <wx/treectrl.h>
#include <wx/dcmemory.h>
#include "platform/ui/menu.h"
#include "platform/ui/view_internal.h"
#include "platform/ui/wxconv.h"

namespace {
constexpr uintptr_t kRootId = static_cast<uintptr_t>(-0x10000);
constexpr uintptr_t kFirstId = static_cast<uintptr_t>(-0x0FFFF);
constexpr uintptr_t kLastId = static_cast<uintptr_t>(-0x0FFFE);
constexpr uintptr_t kSortId = static_cast<uintptr_t>(-0x0FFFD);
}  // namespace

// The widget: a wx tree with a hidden root, so that the model's top-level
// items are top-level rows. Each wx item carries its model id (ItemId), so
// a click or a key finds its item at once; ids map to wx items for the
// replayed changes.
struct CTreeCtrl::TreeView {
  wxTreeCtrl* tree = nullptr;
  wxTreeItemId hidden_root;
  std::unordered_map<uintptr_t, wxTreeItemId> items;
  wxImageList normal;
  wxImageList state;
  int normal_generation = -1;
  CImageList* normal_source = nullptr;
  bool in_replay = false;  // selection events of our own changes are not the user's
};

namespace {
struct ItemId : wxTreeItemData {
  explicit ItemId(uintptr_t v) : id(v) {}
  uintptr_t id;
};

uintptr_t IdOfWxItem(const wxTreeCtrl* tree, const wxTreeItemId& item) {
  if (!item.IsOk()) return 0;
  auto* data = static_cast<ItemId*>(tree->GetItemData(item));
  return data ? data->id : 0;
}
}  // namespace

CTreeCtrl::~CTreeCtrl() { DestroyView(); }

void CTreeCtrl::OnModelCreated() {
  std::lock_guard lock(m_lock);
  m_className = u"SysTreeView32";
}

void CTreeCtrl::Record(Op op) {
  if (m_recordOps) m_ops.push_back(std::move(op));
}

const CTreeCtrl::Node* CTreeCtrl::FindNode(HTREEITEM item) const {
  auto it = m_nodes.find(TreeIdFromHandle(item));
  return it == m_nodes.end() ? nullptr : &it->second;
}

CTreeCtrl::Node* CTreeCtrl::FindNode(HTREEITEM item) {
  auto it = m_nodes.find(TreeIdFromHandle(item));
  return it == m_nodes.end() ? nullptr : &it->second;
}

UINT CTreeCtrl::StateOf(uintptr_t id, const Node& node) const {
  return node.state | (id == m_selected ? TVIS_SELECTED : 0u);
}

CTreeCtrl::Op CTreeCtrl::InsertOp(uintptr_t id, const Node& node, uintptr_t after) const {
  Op op(OpKind::kInsert, id);
  op.parent = node.parent;
  op.after = after;
  op.text = node.text;
  op.image = node.image;
  op.selected_image = node.selected_image;
  op.state = node.state;
  return op;
}

bool CTreeCtrl::IsValidItem(HTREEITEM item) const {
  std::lock_guard lock(m_lock);
  return FindNode(item) != nullptr;
}

HTREEITEM CTreeCtrl::InsertItem(LPCTSTR text, HTREEITEM parent, HTREEITEM after) {
  return InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, parent, after);
}

HTREEITEM CTreeCtrl::InsertItem(LPCTSTR text, int image, int selected_image, HTREEITEM parent,
                                HTREEITEM after) {
  return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, text, image, selected_image, 0, 0,
                    0, parent, after);
}

HTREEITEM CTreeCtrl::InsertItem(UINT mask, LPCTSTR text, int image, int selected_image, UINT state,
                                UINT state_mask, LPARAM data, HTREEITEM parent, HTREEITEM after) {
  Node node;
  if (mask & TVIF_TEXT) node.text = text ? CString(text) : CString();
  if (mask & TVIF_IMAGE) node.image = image;
  if (mask & TVIF_SELECTEDIMAGE) node.selected_image = selected_image;
  if (mask & TVIF_PARAM) node.data = static_cast<DWORD_PTR>(data);
  if (mask & TVIF_STATE) node.state = state & state_mask;
  uintptr_t id;
  {
    std::lock_guard lock(m_lock);
    uintptr_t parent_id = parent == nullptr ? kRootId : TreeIdFromHandle(parent);
    Node* parent_node = nullptr;
    if (parent_id == kRootId) {
      parent_id = 0;
    } else {
      auto it = m_nodes.find(parent_id);
      if (it == m_nodes.end()) return nullptr;  // stale parent: nothing happens
      parent_node = &it->second;
    }
    uintptr_t& first = parent_node ? parent_node->first_child : m_firstRoot;
    uintptr_t& last = parent_node ? parent_node->last_child : m_lastRoot;
    node.parent = parent_id;
    // With check boxes an item without a state image shows an empty box.
    if ((m_style & TVS_CHECKBOXES) && (node.state & TVIS_STATEIMAGEMASK) == 0)
      node.state |= INDEXTOSTATEIMAGEMASK(1);
    id = m_nextId++;
    // Where it goes: first, after a sibling, or last (also for an `after`
    // that is not a child of this parent).
    const uintptr_t after_id = TreeIdFromHandle(after);
    uintptr_t prev = last;
    uintptr_t op_after = 0;
    if (after_id == kFirstId) {
      prev = 0;
      op_after = 1;
    } else if (after != nullptr && after_id != kLastId && after_id != kSortId) {
      auto a = m_nodes.find(after_id);
      if (a != m_nodes.end() && a->second.parent == parent_id) {
        prev = after_id;
        op_after = after_id == last ? 0 : after_id;
      }
    }
    node.prev = prev;
    node.next = prev ? m_nodes.at(prev).next : first;
    if (node.next) m_nodes.at(node.next).prev = id; else last = id;
    if (prev) m_nodes.at(prev).next = id; else first = id;
    Record(InsertOp(id, node, op_after));
    m_nodes.emplace(id, std::move(node));
  }
  RequestViewSync(kSyncTree);
  return TreeHandleFromId(id);
}

void CTreeCtrl::Unlink(uintptr_t id, Node& node) {
  Node* parent = node.parent ? &m_nodes.at(node.parent) : nullptr;
  uintptr_t& first = parent ? parent->first_child : m_firstRoot;
  uintptr_t& last = parent ? parent->last_child : m_lastRoot;
  if (node.prev) m_nodes.at(node.prev).next = node.next; else first = node.next;
  if (node.next) m_nodes.at(node.next).prev = node.prev; else last = node.prev;
  (void)id;
  node.prev = node.next = 0;
}

void CTreeCtrl::DeleteSubtree(uintptr_t id) {
  std::vector<uintptr_t> pending{id};
  while (!pending.empty()) {
    uintptr_t current = pending.back();
    pending.pop_back();
    auto it = m_nodes.find(current);
    if (it == m_nodes.end()) continue;
    for (uintptr_t child = it->second.first_child; child; child = m_nodes.at(child).next)
      pending.push_back(child);
    if (m_selected == current) m_selected = 0;
    m_nodes.erase(it);
  }
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM item) {
  if (item == TVI_ROOT) return DeleteAllItems();
  {
    std::lock_guard lock(m_lock);
    Node* node = FindNode(item);
    if (!node) return FALSE;
    uintptr_t id = TreeIdFromHandle(item);
    Unlink(id, *node);
    DeleteSubtree(id);
    Record({OpKind::kDelete, id});
  }
  RequestViewSync(kSyncTree);
  return TRUE;
}

BOOL CTreeCtrl::DeleteAllItems() {
  {
    std::lock_guard lock(m_lock);
    m_nodes.clear();
    m_firstRoot = m_lastRoot = 0;
    m_selected = 0;
    m_ops.clear();  // the view only needs to drop everything
    Record({OpKind::kDeleteAll});
  }
  RequestViewSync(kSyncTree);
  return TRUE;
}

HTREEITEM CTreeCtrl::GetRootItem() const {
  std::lock_guard lock(m_lock);
  return m_firstRoot ? TreeHandleFromId(m_firstRoot) : nullptr;
}

HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM item) const {
  std::lock_guard lock(m_lock);
  const Node* node = FindNode(item);
  return node && node->parent ? TreeHandleFromId(node->parent) : nullptr;
}

HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const {
  std::lock_guard lock(m_lock);
  if (item == TVI_ROOT || item == nullptr) return m_firstRoot ? TreeHandleFromId(m_firstRoot) : nullptr;
  const Node* node = FindNode(item);
  return node && node->first_child ? TreeHandleFromId(node->first_child) : nullptr;
}

HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const {
  std::lock_guard lock(m_lock);
  const Node* node = FindNode(item);
  return node && node->next ? TreeHandleFromId(node->next) : nullptr;
}

HTREEITEM CTreeCtrl::GetPrevSiblingItem(HTREEITEM item) const {
  std::lock_guard lock(m_lock);
  const Node* node = FindNode(item);
  return node && node->prev ? TreeHandleFromId(node->prev) : nullptr;
}

HTREEITEM CTreeCtrl::GetNextItem(HTREEITEM item, UINT code) const {
  switch (code) {
    case TVGN_ROOT: return GetRootItem();
    case TVGN_NEXT: return GetNextSiblingItem(item);
    case TVGN_PREVIOUS: return GetPrevSiblingItem(item);
    case TVGN_PARENT: return GetParentItem(item);
    case TVGN_CHILD: return GetChildItem(item);
    case TVGN_CARET: return GetSelectedItem();
    default: return nullptr;
  }
}

HTREEITEM CTreeCtrl::GetSelectedItem() const {
  std::lock_guard lock(m_lock);
  return m_selected ? TreeHandleFromId(m_selected) : nullptr;
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const {
  std::lock_guard lock(m_lock);
  const Node* node = FindNode(item);
  return node && node->first_child;
}

UINT CTreeCtrl::GetCount() const {
  std::lock_guard lock(m_lock);
  return static_cast<UINT>(m_nodes.size());
}

CString CTreeCtrl::GetItemText(HTREEITEM item) const {
  std::lock_guard lock(m_lock);
  const Node* node = FindNode(item);
  return node ? node->text : CString();
}

BOOL CTreeCtrl::SetItemText(HTREEITEM item, LPCTSTR text) {
  CString value = text ? CString(text) : CString();
  {
    std::lock_guard lock(m_lock);
    Node* node = FindNode(item);
    if (!node) return FALSE;
    node->text = value;
    Op op{OpKind::kText, TreeIdFromHandle(item)};
    op.text = std::move(value);
    Record(std::move(op));
  }
  RequestViewSync(kSyncTree);
  return TRUE;
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM item, int& image, int& selected_image) const {
  std::lock_guard lock(m_lock);
  const Node* node = FindNode(item);
  if (!node) return FALSE;
  image = node->image;
  selected_image = node->selected_image;
  return TRUE;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM item, int image, int selected_image) {
  {
    std::lock_guard lock(m_lock);
    Node* node = FindNode(item);
    if (!node) return FALSE;
    node->image = image;
    node->selected_image = selected_image;
    Op op{OpKind::kImage, TreeIdFromHandle(item)};
    op.image = image;
    op.selected_image = selected_image;
    Record(std::move(op));
  }
  RequestViewSync(kSyncTree);
  return TRUE;
}

UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const {
  std::lock_guard lock(m_lock);
  const Node* node = FindNode(item);
  return node ? StateOf(TreeIdFromHandle(item), *node) & mask : 0;
}

BOOL CTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask) {
  {
    std::lock_guard lock(m_lock);
    Node* node = FindNode(item);
    if (!node) return FALSE;
    UINT old = node->state;
    node->state = (node->state & ~mask) | (state & mask);
    if (old == node->state) return TRUE;
    Op op{OpKind::kState, TreeIdFromHandle(item)};
    op.state = node->state;
    Record(std::move(op));
  }
  RequestViewSync(kSyncTree);
  return TRUE;
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const {
  std::lock_guard lock(m_lock);
  const Node* node = FindNode(item);
  return node ? node->data : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data) {
  std::lock_guard lock(m_lock);
  Node* node = FindNode(item);
  if (!node) return FALSE;
  node->data = data;
  return TRUE;
}

BOOL CTreeCtrl::GetItem(TVITEM* item) const {
  if (!item) return FALSE;
  std::lock_guard lock(m_lock);
  const Node* node = FindNode(item->hItem);
  if (!node) return FALSE;
  if (item->mask & TVIF_TEXT && item->pszText && item->cchTextMax > 0) {
    int n = std::min(node->text.GetLength(), item->cchTextMax - 1);
    std::copy(node->text.GetString(), node->text.GetString() + n, item->pszText);
    item->pszText[n] = 0;
  }
  if (item->mask & TVIF_IMAGE) item->iImage = node->image;
  if (item->mask & TVIF_SELECTEDIMAGE) item->iSelectedImage = node->selected_image;
  if (item->mask & TVIF_STATE)
    item->state = StateOf(TreeIdFromHandle(item->hItem), *node) & (item->stateMask ? item->stateMask : 0xFFFFFFFFu);
  if (item->mask & TVIF_PARAM) item->lParam = static_cast<LPARAM>(node->data);
  if (item->mask & TVIF_CHILDREN) item->cChildren = node->first_child ? 1 : 0;
  return TRUE;
}

BOOL CTreeCtrl::SetItem(TVITEM* item) {
  if (!item || !IsValidItem(item->hItem)) return FALSE;
  if (item->mask & TVIF_TEXT) SetItemText(item->hItem, item->pszText);
  if (item->mask & (TVIF_IMAGE | TVIF_SELECTEDIMAGE)) {
    int image = 0, selected = 0;
    GetItemImage(item->hItem, image, selected);
    SetItemImage(item->hItem, (item->mask & TVIF_IMAGE) ? item->iImage : image,
                 (item->mask & TVIF_SELECTEDIMAGE) ? item->iSelectedImage : selected);
  }
  if (item->mask & TVIF_STATE) SetItemState(item->hItem, item->state, item->stateMask);
  if (item->mask & TVIF_PARAM) SetItemData(item->hItem, static_cast<DWORD_PTR>(item->lParam));
  return TRUE;
}

BOOL CTreeCtrl::GetCheck(HTREEITEM item) const {
  return ((GetItemState(item, TVIS_STATEIMAGEMASK) >> 12) == 2) ? TRUE : FALSE;
}

BOOL CTreeCtrl::SetCheck(HTREEITEM item, BOOL check) {
  return SetItemState(item, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), TVIS_STATEIMAGEMASK);
}

void CTreeCtrl::ToggleStateIcon(HTREEITEM item) {
  // Read and write under one lock, so a worker's change in between is not
  // undone.
  {
    std::lock_guard lock(m_lock);
    Node* node = FindNode(item);
    if (!node) return;
    UINT index = (node->state & TVIS_STATEIMAGEMASK) >> 12;
    if (index != 1 && index != 2) return;
    node->state = (node->state & ~TVIS_STATEIMAGEMASK) | INDEXTOSTATEIMAGEMASK(index == 1 ? 2 : 1);
    Op op{OpKind::kState, TreeIdFromHandle(item)};
    op.state = node->state;
    Record(std::move(op));
  }
  RequestViewSync(kSyncTree);
}

BOOL CTreeCtrl::Expand(HTREEITEM item, UINT code) {
  {
    std::lock_guard lock(m_lock);
    Node* node = FindNode(item);
    if (!node) return FALSE;
    UINT action = code & 3;
    if (action == TVE_EXPAND) node->state |= TVIS_EXPANDED;
    else if (action == TVE_COLLAPSE) node->state &= ~TVIS_EXPANDED;
    else if (action == TVE_TOGGLE) node->state ^= TVIS_EXPANDED;
    Op op{OpKind::kExpand, TreeIdFromHandle(item)};
    op.state = node->state;
    Record(std::move(op));
  }
  RequestViewSync(kSyncTree);
  return TRUE;
}

BOOL CTreeCtrl::SelectItem(HTREEITEM item) {
  {
    std::lock_guard lock(m_lock);
    if (item && !FindNode(item)) return FALSE;
    uintptr_t id = TreeIdFromHandle(item);
    if (id == m_selected) return TRUE;
    m_selected = id;
    Record({OpKind::kSelect, id});
  }
  RequestViewSync(kSyncTree);
  NMTREEVIEW nm;
  nm.hdr.code = TVN_SELCHANGED;
  nm.itemNew.hItem = item;
  NotifyParent(&nm.hdr);
  return TRUE;
}

void CTreeCtrl::SelectFromView(HTREEITEM item) {
  {
    std::lock_guard lock(m_lock);
    if (!FindNode(item)) return;
    uintptr_t id = TreeIdFromHandle(item);
    if (id == m_selected) return;
    m_selected = id;
  }
  NMTREEVIEW nm;
  nm.hdr.code = TVN_SELCHANGED;
  nm.action = 1;  // by mouse
  nm.itemNew.hItem = item;
  NotifyParent(&nm.hdr);
}

BOOL CTreeCtrl::EnsureVisible(HTREEITEM item) { return IsValidItem(item); }

CImageList* CTreeCtrl::SetImageList(CImageList* list, int which) {
  CImageList* old;
  {
    std::lock_guard lock(m_lock);
    CImageList*& slot = which == static_cast<int>(TVSIL_STATE) ? m_stateImages : m_normalImages;
    old = slot;
    slot = list;
    Op op{OpKind::kImages};
    op.images = m_normalImages;
    Record(std::move(op));
  }
  RequestViewSync(kSyncTree);
  return old;
}

CImageList* CTreeCtrl::GetImageList(int which) const {
  std::lock_guard lock(m_lock);
  return which == static_cast<int>(TVSIL_STATE) ? m_stateImages : m_normalImages;
}

// ---- view --------------------------------------------------------------------------

namespace {
// Check-box state images: 0 empty, 1 unchecked box, 2 checked box.
void FillStateImages(wxWindow* window, wxImageList& list) {
  list.Create(16, 16, true, 3);
  for (int i = 0; i < 3; ++i) {
    wxBitmap bmp(16, 16, 32);
    bmp.UseAlpha();
    {
      wxMemoryDC dc(bmp);
      dc.SetBackground(*wxWHITE_BRUSH);
      dc.Clear();
      if (i > 0)
        wxRendererNative::Get().DrawCheckBox(window, dc, wxRect(1, 1, 14, 14),
                                             i == 2 ? static_cast<int>(wxCONTROL_CHECKED) : 0);
    }
    list.Add(bmp);
  }
}

int WxState(UINT state) {
  int index = static_cast<int>((state & TVIS_STATEIMAGEMASK) >> 12);
  return index == 0 ? wxTREE_ITEMSTATE_NONE : index;
}
}  // namespace

wxWindow* CTreeCtrl::CreateViewWindow(wxWindow* parent_view) {
  DWORD style = GetStyle();
  long wx_style = wxTR_HIDE_ROOT | wxTR_SINGLE;
  if (style & TVS_HASBUTTONS) wx_style |= wxTR_HAS_BUTTONS; else wx_style |= wxTR_NO_BUTTONS;
  if (!(style & TVS_HASLINES)) wx_style |= wxTR_NO_LINES;
  if (style & TVS_LINESATROOT) wx_style |= wxTR_LINES_AT_ROOT;
  if (style & WS_BORDER) wx_style |= wxBORDER_SUNKEN;
  CRect r = GetModelRect();
  auto* view = new TreeView;
  view->tree = new wxTreeCtrl(parent_view, tw_ui::WxIdFromCommand(m_id), wxPoint(r.left, r.top),
                              wxSize(r.Width(), r.Height()), wx_style);
  view->hidden_root = view->tree->AddRoot(wxT("root"));
  FillStateImages(view->tree, view->state);
  view->tree->SetStateImageList(&view->state);
  m_treeView = view;
  wxTreeCtrl* tree = view->tree;

  // The handlers run without any lock held: they may call the program's
  // handlers, which notify the parent and touch other windows.
  tree->Bind(wxEVT_LEFT_DOWN, [this, tree](wxMouseEvent& e) {
    CWnd::TakeDefaultRequest();
    UINT flags = 0;
    if (e.ControlDown()) flags |= 0x8;
    if (e.ShiftDown()) flags |= 0x4;
    OnLButtonDown(flags | 0x1, CPoint(e.GetX(), e.GetY()));
    if (CWnd::TakeDefaultRequest()) {
      // The control's own click: a click on the box toggles it.
      int hit = 0;
      wxTreeItemId id = tree->HitTest(e.GetPosition(), hit);
      if (id.IsOk() && (hit & wxTREE_HITTEST_ONITEMSTATEICON)) {
        if (uintptr_t mid = IdOfWxItem(tree, id)) ToggleStateIcon(TreeHandleFromId(mid));
        return;
      }
      e.Skip();
    }
  });
  tree->Bind(wxEVT_KEY_DOWN, [this, tree](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_SPACE) {
      if (uintptr_t mid = IdOfWxItem(tree, tree->GetFocusedItem())) {
        ToggleStateIcon(TreeHandleFromId(mid));
        return;
      }
    }
    e.Skip();
  });
  tree->Bind(wxEVT_TREE_SEL_CHANGED, [this, tree](wxTreeEvent& e) {
    if (!m_treeView || m_treeView->in_replay) return;
    if (uintptr_t mid = IdOfWxItem(tree, e.GetItem())) SelectFromView(TreeHandleFromId(mid));
  });
  // Full picture of the model now; later changes come as recorded ops.
  {
    std::lock_guard lock(m_lock);
    m_ops.clear();
    m_recordOps = true;
    Op images{OpKind::kImages};
    images.images = m_normalImages;
    m_ops.push_back(std::move(images));
    std::vector<uintptr_t> stack;
    for (uintptr_t id = m_lastRoot; id; id = m_nodes.at(id).prev) stack.push_back(id);
    while (!stack.empty()) {
      uintptr_t id = stack.back();
      stack.pop_back();
      const Node& n = m_nodes.at(id);
      m_ops.push_back(InsertOp(id, n, 0));
      for (uintptr_t child = n.last_child; child; child = m_nodes.at(child).prev) stack.push_back(child);
    }
    for (auto& [id, n] : m_nodes)
      if (n.state & TVIS_EXPANDED) {
        Op expand{OpKind::kExpand, id};
        expand.state = n.state;
        m_ops.push_back(std::move(expand));
      }
    if (m_selected) m_ops.push_back({OpKind::kSelect, m_selected});
  }
  tree->Bind(wxEVT_DESTROY, [this, tree](wxWindowDestroyEvent& e) {
    if (e.GetEventObject() == tree && m_treeView && m_treeView->tree == tree) {
      delete m_treeView;
      m_treeView = nullptr;
      std::lock_guard lock(m_lock);
      m_recordOps = false;
      m_ops.clear();
    }
    e.Skip();
  });
  return tree;
}

void CTreeCtrl::ApplyViewSync(unsigned bits) {
  ApplyBaseSync(bits);
  if (!(bits & kSyncTree) || !m_treeView) return;
  std::vector<Op> ops;
  {
    std::lock_guard lock(m_lock);
    ops.swap(m_ops);
  }
  if (!ops.empty()) ReplayOps(ops);
}

void CTreeCtrl::ReplayOps(std::vector<Op>& ops) {
  TreeView& v = *m_treeView;
  wxTreeCtrl* tree = v.tree;
  auto find = [&v](uintptr_t id) -> const wxTreeItemId* {
    auto it = v.items.find(id);
    return it == v.items.end() ? nullptr : &it->second;
  };
  tree->Freeze();
  v.in_replay = true;
  for (Op& op : ops) {
    const wxTreeItemId* item = op.kind == OpKind::kInsert ? nullptr : find(op.id);
    switch (op.kind) {
      case OpKind::kInsert: {
        wxTreeItemId parent = v.hidden_root;
        if (op.parent) {
          const wxTreeItemId* p = find(op.parent);
          if (!p) break;
          parent = *p;
        }
        wxString text = tw_ui::ToWx(op.text);
        auto* data = new ItemId(op.id);
        wxTreeItemId id;
        const wxTreeItemId* previous = op.after > 1 ? find(op.after) : nullptr;
        if (op.after == 1) id = tree->PrependItem(parent, text, op.image, op.selected_image, data);
        else if (previous) id = tree->InsertItem(parent, *previous, text, op.image, op.selected_image, data);
        else id = tree->AppendItem(parent, text, op.image, op.selected_image, data);
        v.items[op.id] = id;
        tree->SetItemState(id, WxState(op.state));
        if (op.state & TVIS_BOLD) tree->SetItemBold(id, true);
        break;
      }
      case OpKind::kDelete:
        if (item) {
          // Forget the ids of the whole subtree: each wx item carries its id.
          const wxTreeItemId top = *item;
          std::vector<wxTreeItemId> pending{top};
          while (!pending.empty()) {
            wxTreeItemId w = pending.back();
            pending.pop_back();
            v.items.erase(IdOfWxItem(tree, w));
            wxTreeItemIdValue cookie;
            for (wxTreeItemId c = tree->GetFirstChild(w, cookie); c.IsOk(); c = tree->GetNextChild(w, cookie))
              pending.push_back(c);
          }
          tree->Delete(top);
        }
        break;
      case OpKind::kDeleteAll:
        v.items.clear();
        tree->DeleteChildren(v.hidden_root);
        break;
      case OpKind::kText:
        if (item) tree->SetItemText(*item, tw_ui::ToWx(op.text));
        break;
      case OpKind::kImage:
        if (item) {
          tree->SetItemImage(*item, op.image, wxTreeItemIcon_Normal);
          tree->SetItemImage(*item, op.selected_image, wxTreeItemIcon_Selected);
        }
        break;
      case OpKind::kState:
        if (item) {
          tree->SetItemState(*item, WxState(op.state));
          tree->SetItemBold(*item, (op.state & TVIS_BOLD) != 0);
        }
        break;
      case OpKind::kExpand:
        if (item && tree->ItemHasChildren(*item)) {
          if (op.state & TVIS_EXPANDED) tree->Expand(*item);
          else tree->Collapse(*item);
        }
        break;
      case OpKind::kSelect:
        if (op.id == 0) tree->UnselectAll();
        else if (item) tree->SelectItem(*item);
        break;
      case OpKind::kImages:
        if (op.images && (op.images != v.normal_source || op.images->Generation() != v.normal_generation)) {
          v.normal.RemoveAll();
          CSize size = op.images->GetImageSize();
          v.normal.Create(size.cx, size.cy, true, op.images->GetImageCount());
          for (int i = 0; i < op.images->GetImageCount(); ++i)
            v.normal.Add(tw_ui::ToWxBitmap(op.images->Image(i)));
          v.normal_source = op.images;
          v.normal_generation = op.images->Generation();
          tree->SetImageList(&v.normal);
        }
        break;
    }
  }
  v.in_replay = false;
  tree->Thaw();
}

HTREEITEM CTreeCtrl::HitTest(CPoint point, UINT* flags) const {
  if (flags) *flags = TVHT_NOWHERE;
  if (!m_treeView || !tw_ui::IsUiThread()) return nullptr;
  int hit = 0;
  wxTreeItemId id = m_treeView->tree->HitTest(wxPoint(point.x, point.y), hit);
  if (flags) {
    UINT f = 0;
    if (hit & wxTREE_HITTEST_NOWHERE) f |= TVHT_NOWHERE;
    if (hit & wxTREE_HITTEST_ONITEMICON) f |= TVHT_ONITEMICON;
    if (hit & wxTREE_HITTEST_ONITEMLABEL) f |= TVHT_ONITEMLABEL;
    if (hit & wxTREE_HITTEST_ONITEMINDENT) f |= TVHT_ONITEMINDENT;
    if (hit & wxTREE_HITTEST_ONITEMBUTTON) f |= TVHT_ONITEMBUTTON;
    if (hit & wxTREE_HITTEST_ONITEMRIGHT) f |= TVHT_ONITEMRIGHT;
    if (hit & wxTREE_HITTEST_ONITEMSTATEICON) f |= TVHT_ONITEMSTATEICON;
    *flags = f ? f : TVHT_NOWHERE;
  }
  uintptr_t mid = IdOfWxItem(m_treeView->tree, id);
  return mid ? TreeHandleFromId(mid) : nullptr;
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM item, LPRECT rect, BOOL text_only) const {
  if (!m_treeView || !rect || !tw_ui::IsUiThread()) return FALSE;
  auto it = m_treeView->items.find(TreeIdFromHandle(item));
  if (it == m_treeView->items.end()) return FALSE;
  wxRect r;
  if (!m_treeView->tree->GetBoundingRect(it->second, r, text_only != FALSE)) return FALSE;
  *rect = CRect(r.x, r.y, r.x + r.width, r.y + r.height);
  return TRUE;
}
