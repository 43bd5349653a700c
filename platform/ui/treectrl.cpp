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
// items are top-level rows. Ids map to wx items.
struct CTreeCtrl::TreeView {
  wxTreeCtrl* tree = nullptr;
  wxTreeItemId hidden_root;
  std::unordered_map<uintptr_t, wxTreeItemId> items;
  wxImageList normal;
  wxImageList state;
  int normal_generation = -1;
  CImageList* normal_source = nullptr;
  bool in_select = false;
};

CTreeCtrl::~CTreeCtrl() { DestroyView(); }

void CTreeCtrl::OnModelCreated() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_className = u"SysTreeView32";
}

void CTreeCtrl::Record(Op op) {
  if (m_recordOps) m_ops.push_back(op);
}

const CTreeCtrl::Node* CTreeCtrl::FindNode(HTREEITEM item) const {
  auto it = m_nodes.find(TreeIdFromHandle(item));
  return it == m_nodes.end() ? nullptr : &it->second;
}

CTreeCtrl::Node* CTreeCtrl::FindNode(HTREEITEM item) {
  auto it = m_nodes.find(TreeIdFromHandle(item));
  return it == m_nodes.end() ? nullptr : &it->second;
}

bool CTreeCtrl::IsValidItem(HTREEITEM item) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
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
  uintptr_t id;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    uintptr_t parent_id = TreeIdFromHandle(parent);
    if (parent == nullptr) parent_id = kRootId;
    std::vector<uintptr_t>* siblings;
    if (parent_id == kRootId) {
      siblings = &m_roots;
      parent_id = 0;
    } else {
      auto it = m_nodes.find(parent_id);
      if (it == m_nodes.end()) return nullptr;  // stale parent: nothing happens
      siblings = &it->second.children;
    }
    id = m_nextId++;
    Node node;
    node.parent = parent_id;
    if (mask & TVIF_TEXT) node.text = text ? CString(text) : CString();
    if (mask & TVIF_IMAGE) node.image = image;
    if (mask & TVIF_SELECTEDIMAGE) node.selected_image = selected_image;
    if (mask & TVIF_PARAM) node.data = static_cast<DWORD_PTR>(data);
    if (mask & TVIF_STATE) node.state = state & state_mask;
    // With check boxes an item without a state image shows an empty box.
    if ((m_style & TVS_CHECKBOXES) && (node.state & TVIS_STATEIMAGEMASK) == 0)
      node.state |= INDEXTOSTATEIMAGEMASK(1);
    uintptr_t after_id = TreeIdFromHandle(after);
    uintptr_t op_after = 0;
    if (after_id == kFirstId) {
      siblings->insert(siblings->begin(), id);
      op_after = 1;
    } else if (after_id == kLastId || after_id == kSortId || after == nullptr) {
      siblings->push_back(id);
    } else {
      auto pos = std::find(siblings->begin(), siblings->end(), after_id);
      if (pos == siblings->end()) {
        siblings->push_back(id);
      } else {
        siblings->insert(pos + 1, id);
        op_after = after_id;
      }
    }
    m_nodes.emplace(id, std::move(node));
    Record({OpKind::kInsert, id, parent_id, op_after});
  }
  RequestViewSync(kSyncTree);
  return TreeHandleFromId(id);
}

void CTreeCtrl::DeleteSubtree(uintptr_t id) {
  auto it = m_nodes.find(id);
  if (it == m_nodes.end()) return;
  std::vector<uintptr_t> children = it->second.children;
  for (uintptr_t child : children) DeleteSubtree(child);
  if (m_selected == id) m_selected = 0;
  m_nodes.erase(id);
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM item) {
  if (item == TVI_ROOT) return DeleteAllItems();
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Node* node = FindNode(item);
    if (!node) return FALSE;
    uintptr_t id = TreeIdFromHandle(item);
    std::vector<uintptr_t>& siblings =
        node->parent ? m_nodes[node->parent].children : m_roots;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
    DeleteSubtree(id);
    Record({OpKind::kDelete, id, 0, 0});
  }
  RequestViewSync(kSyncTree);
  return TRUE;
}

BOOL CTreeCtrl::DeleteAllItems() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_nodes.clear();
    m_roots.clear();
    m_selected = 0;
    m_ops.clear();  // the view only needs to drop everything
    Record({OpKind::kDeleteAll, 0, 0, 0});
  }
  RequestViewSync(kSyncTree);
  return TRUE;
}

HTREEITEM CTreeCtrl::GetRootItem() const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_roots.empty() ? nullptr : TreeHandleFromId(m_roots.front());
}

HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM item) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const Node* node = FindNode(item);
  return node && node->parent ? TreeHandleFromId(node->parent) : nullptr;
}

HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (item == TVI_ROOT || item == nullptr)
    return m_roots.empty() ? nullptr : TreeHandleFromId(m_roots.front());
  const Node* node = FindNode(item);
  return node && !node->children.empty() ? TreeHandleFromId(node->children.front()) : nullptr;
}

HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const Node* node = FindNode(item);
  if (!node) return nullptr;
  const auto& siblings = node->parent ? m_nodes.at(node->parent).children : m_roots;
  auto pos = std::find(siblings.begin(), siblings.end(), TreeIdFromHandle(item));
  if (pos == siblings.end() || pos + 1 == siblings.end()) return nullptr;
  return TreeHandleFromId(*(pos + 1));
}

HTREEITEM CTreeCtrl::GetPrevSiblingItem(HTREEITEM item) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const Node* node = FindNode(item);
  if (!node) return nullptr;
  const auto& siblings = node->parent ? m_nodes.at(node->parent).children : m_roots;
  auto pos = std::find(siblings.begin(), siblings.end(), TreeIdFromHandle(item));
  if (pos == siblings.end() || pos == siblings.begin()) return nullptr;
  return TreeHandleFromId(*(pos - 1));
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
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_selected ? TreeHandleFromId(m_selected) : nullptr;
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const Node* node = FindNode(item);
  return node && !node->children.empty();
}

UINT CTreeCtrl::GetCount() const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return static_cast<UINT>(m_nodes.size());
}

CString CTreeCtrl::GetItemText(HTREEITEM item) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const Node* node = FindNode(item);
  return node ? node->text : CString();
}

BOOL CTreeCtrl::SetItemText(HTREEITEM item, LPCTSTR text) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Node* node = FindNode(item);
    if (!node) return FALSE;
    node->text = text ? CString(text) : CString();
    Record({OpKind::kText, TreeIdFromHandle(item), 0, 0});
  }
  RequestViewSync(kSyncTree);
  return TRUE;
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM item, int& image, int& selected_image) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const Node* node = FindNode(item);
  if (!node) return FALSE;
  image = node->image;
  selected_image = node->selected_image;
  return TRUE;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM item, int image, int selected_image) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Node* node = FindNode(item);
    if (!node) return FALSE;
    node->image = image;
    node->selected_image = selected_image;
    Record({OpKind::kImage, TreeIdFromHandle(item), 0, 0});
  }
  RequestViewSync(kSyncTree);
  return TRUE;
}

UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const Node* node = FindNode(item);
  if (!node) return 0;
  UINT state = node->state;
  if (TreeIdFromHandle(item) == m_selected) state |= TVIS_SELECTED;
  return state & mask;
}

BOOL CTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Node* node = FindNode(item);
    if (!node) return FALSE;
    UINT old = node->state;
    node->state = (node->state & ~mask) | (state & mask);
    if (old == node->state) return TRUE;
    Record({OpKind::kState, TreeIdFromHandle(item), 0, 0});
  }
  RequestViewSync(kSyncTree);
  return TRUE;
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const Node* node = FindNode(item);
  return node ? node->data : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  Node* node = FindNode(item);
  if (!node) return FALSE;
  node->data = data;
  return TRUE;
}

BOOL CTreeCtrl::GetItem(TVITEM* item) const {
  if (!item) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const Node* node = FindNode(item->hItem);
  if (!node) return FALSE;
  if (item->mask & TVIF_TEXT && item->pszText && item->cchTextMax > 0) {
    int n = std::min(node->text.GetLength(), item->cchTextMax - 1);
    std::copy(node->text.GetString(), node->text.GetString() + n, item->pszText);
    item->pszText[n] = 0;
  }
  if (item->mask & TVIF_IMAGE) item->iImage = node->image;
  if (item->mask & TVIF_SELECTEDIMAGE) item->iSelectedImage = node->selected_image;
  if (item->mask & TVIF_STATE) item->state = GetItemState(item->hItem, item->stateMask ? item->stateMask : 0xFFFFFFFFu);
  if (item->mask & TVIF_PARAM) item->lParam = static_cast<LPARAM>(node->data);
  if (item->mask & TVIF_CHILDREN) item->cChildren = node->children.empty() ? 0 : 1;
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
  UINT index = GetItemState(item, TVIS_STATEIMAGEMASK) >> 12;
  if (index == 1) SetItemState(item, INDEXTOSTATEIMAGEMASK(2), TVIS_STATEIMAGEMASK);
  else if (index == 2) SetItemState(item, INDEXTOSTATEIMAGEMASK(1), TVIS_STATEIMAGEMASK);
}

BOOL CTreeCtrl::Expand(HTREEITEM item, UINT code) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Node* node = FindNode(item);
    if (!node) return FALSE;
    UINT action = code & 3;
    if (action == TVE_EXPAND) node->state |= TVIS_EXPANDED;
    else if (action == TVE_COLLAPSE) node->state &= ~TVIS_EXPANDED;
    else if (action == TVE_TOGGLE) node->state ^= TVIS_EXPANDED;
    Record({OpKind::kExpand, TreeIdFromHandle(item), 0, 0});
  }
  RequestViewSync(kSyncTree);
  return TRUE;
}

BOOL CTreeCtrl::SelectItem(HTREEITEM item) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (item && !FindNode(item)) return FALSE;
    uintptr_t id = TreeIdFromHandle(item);
    if (id == m_selected) return TRUE;
    m_selected = id;
    Record({OpKind::kSelect, id, 0, 0});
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
    std::lock_guard<std::recursive_mutex> lock(m_lock);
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
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CImageList*& slot = which == static_cast<int>(TVSIL_STATE) ? m_stateImages : m_normalImages;
    old = slot;
    slot = list;
    Record({OpKind::kImages, 0, 0, 0});
  }
  RequestViewSync(kSyncTree);
  return old;
}

CImageList* CTreeCtrl::GetImageList(int which) const {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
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
      if (id.IsOk() && (hit & wxTREE_HITTEST_ONITEMSTATEICON) && m_treeView) {
        for (auto& [mid, wid] : m_treeView->items)
          if (wid == id) { ToggleStateIcon(TreeHandleFromId(mid)); break; }
        return;
      }
      e.Skip();
    }
  });
  tree->Bind(wxEVT_KEY_DOWN, [this, tree](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_SPACE && m_treeView) {
      wxTreeItemId focused = tree->GetFocusedItem();
      for (auto& [mid, wid] : m_treeView->items)
        if (wid == focused) { ToggleStateIcon(TreeHandleFromId(mid)); return; }
    }
    e.Skip();
  });
  tree->Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent& e) {
    if (!m_treeView || m_treeView->in_select) return;
    for (auto& [mid, wid] : m_treeView->items)
      if (wid == e.GetItem()) { SelectFromView(TreeHandleFromId(mid)); break; }
  });
  // Full picture of the model now; later changes come as recorded ops.
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_ops.clear();
    m_recordOps = true;
    m_ops.push_back({OpKind::kImages, 0, 0, 0});
    std::vector<std::pair<uintptr_t, uintptr_t>> stack;
    for (auto it = m_roots.rbegin(); it != m_roots.rend(); ++it) stack.push_back({*it, 0});
    while (!stack.empty()) {
      auto [id, parent] = stack.back();
      stack.pop_back();
      m_ops.push_back({OpKind::kInsert, id, parent, 0});
      const Node& n = m_nodes.at(id);
      for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back({*it, id});
    }
    for (auto& [id, n] : m_nodes)
      if (n.state & TVIS_EXPANDED) m_ops.push_back({OpKind::kExpand, id, 0, 0});
    if (m_selected) m_ops.push_back({OpKind::kSelect, m_selected, 0, 0});
  }
  tree->Bind(wxEVT_DESTROY, [this, tree](wxWindowDestroyEvent& e) {
    if (e.GetEventObject() == tree && m_treeView && m_treeView->tree == tree) {
      delete m_treeView;
      m_treeView = nullptr;
      std::lock_guard<std::recursive_mutex> lock(m_lock);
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
  TreeView& v = *m_treeView;
  wxTreeCtrl* tree = v.tree;
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  std::vector<Op> ops;
  ops.swap(m_ops);
  if (ops.empty()) return;
  tree->Freeze();
  for (const Op& op : ops) {
    auto node_it = m_nodes.find(op.id);
    const Node* node = node_it == m_nodes.end() ? nullptr : &node_it->second;
    auto wx_it = v.items.find(op.id);
    switch (op.kind) {
      case OpKind::kInsert: {
        if (!node) break;  // deleted again before the view saw it
        wxTreeItemId parent = v.hidden_root;
        if (op.parent) {
          auto p = v.items.find(op.parent);
          if (p == v.items.end()) break;
          parent = p->second;
        }
        wxTreeItemId id;
        wxString text = tw_ui::ToWx(node->text);
        if (op.after == 1) {
          id = tree->PrependItem(parent, text, node->image, node->selected_image);
        } else if (op.after > 1 && v.items.count(op.after)) {
          id = tree->InsertItem(parent, v.items[op.after], text, node->image, node->selected_image);
        } else {
          id = tree->AppendItem(parent, text, node->image, node->selected_image);
        }
        v.items[op.id] = id;
        tree->SetItemState(id, WxState(node->state));
        if (node->state & TVIS_BOLD) tree->SetItemBold(id, true);
        break;
      }
      case OpKind::kDelete:
        if (wx_it != v.items.end()) {
          wxTreeItemId wid = wx_it->second;
          // Forget the ids of the whole subtree.
          for (auto it = v.items.begin(); it != v.items.end();) {
            wxTreeItemId w = it->second;
            bool under = false;
            for (wxTreeItemId p = w; p.IsOk() && p != v.hidden_root; p = tree->GetItemParent(p))
              if (p == wid) { under = true; break; }
            it = under ? v.items.erase(it) : std::next(it);
          }
          tree->Delete(wid);
        }
        break;
      case OpKind::kDeleteAll:
        v.items.clear();
        tree->DeleteChildren(v.hidden_root);
        break;
      case OpKind::kText:
        if (node && wx_it != v.items.end()) tree->SetItemText(wx_it->second, tw_ui::ToWx(node->text));
        break;
      case OpKind::kImage:
        if (node && wx_it != v.items.end()) {
          tree->SetItemImage(wx_it->second, node->image, wxTreeItemIcon_Normal);
          tree->SetItemImage(wx_it->second, node->selected_image, wxTreeItemIcon_Selected);
        }
        break;
      case OpKind::kState:
        if (node && wx_it != v.items.end()) {
          tree->SetItemState(wx_it->second, WxState(node->state));
          tree->SetItemBold(wx_it->second, (node->state & TVIS_BOLD) != 0);
        }
        break;
      case OpKind::kExpand:
        if (node && wx_it != v.items.end() && tree->ItemHasChildren(wx_it->second)) {
          if (node->state & TVIS_EXPANDED) tree->Expand(wx_it->second);
          else tree->Collapse(wx_it->second);
        }
        break;
      case OpKind::kSelect:
        v.in_select = true;
        if (op.id == 0) tree->UnselectAll();
        else if (wx_it != v.items.end()) tree->SelectItem(wx_it->second);
        v.in_select = false;
        break;
      case OpKind::kImages:
        if (m_normalImages && m_normalImages->Generation() != v.normal_generation) {
          v.normal.RemoveAll();
          CSize s = m_normalImages->GetImageSize();
          v.normal.Create(s.cx, s.cy, true, m_normalImages->GetImageCount());
          for (int i = 0; i < m_normalImages->GetImageCount(); ++i)
            v.normal.Add(tw_ui::ToWxBitmap(m_normalImages->Image(i)));
          v.normal_generation = m_normalImages->Generation();
          tree->SetImageList(&v.normal);
        }
        break;
    }
  }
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
  if (!id.IsOk()) return nullptr;
  for (auto& [mid, wid] : m_treeView->items)
    if (wid == id) return TreeHandleFromId(mid);
  return nullptr;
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
