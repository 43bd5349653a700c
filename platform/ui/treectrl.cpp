#include "platform/ui/treectrl.h"

#include "platform/ui/menu.h"
#include "platform/ui/view_internal.h"

namespace {
constexpr uintptr_t kRootId = static_cast<uintptr_t>(-0x10000);
constexpr uintptr_t kFirstId = static_cast<uintptr_t>(-0x0FFFF);
constexpr uintptr_t kLastId = static_cast<uintptr_t>(-0x0FFFE);
constexpr uintptr_t kSortId = static_cast<uintptr_t>(-0x0FFFD);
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

// ---- questions only the widget answers -------------------------------------------------

HTREEITEM CTreeCtrl::HitTest(CPoint point, UINT* flags) const {
  if (flags) *flags = TVHT_NOWHERE;
  return tw_ui::Views().TreeHitTest(*this, point, flags);
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM item, LPRECT rect, BOOL text_only) const {
  return tw_ui::Views().TreeItemRect(*this, item, rect, text_only);
}
