// The wx view of CTreeCtrl (see treectrl.h): a wx tree that replays the
// model's recorded changes on the user-interface thread.
#include "platform/ui/treectrl.h"

#include <wx/imaglist.h>
#include <wx/renderer.h>
#include <wx/treectrl.h>
#include <wx/dcmemory.h>
#include "platform/ui/menu.h"
#include "platform/ui/view_internal.h"
#include "platform/ui/wxconv.h"

// The widget: a wx tree with a hidden root, so that the model's top-level
// items are top-level rows. Each wx item carries its model id (ItemId), so
// a click or a key finds its item at once; ids map to wx items for the
// replayed changes.
struct CTreeCtrl::TreeView {
  wxTreeCtrl* tree = nullptr;
  wxTreeItemId hidden_root;
  // Holds an entry only for items the widget shows now: an insert adds it and a delete erases it,
  // so a change or a question for a missing id finds nothing and is skipped.
  std::unordered_map<uintptr_t, wxTreeItemId> items;
  wxImageList normal;
  wxImageList state;
  // Compared together with normal_source: the wx images are rebuilt when either the list or its
  // generation differs from what was last copied.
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
  // Zero means "no model item". Ids start at 1, so it can't clash with a real one, and the hidden
  // root, which was added without data, also gives 0.
  if (!item.IsOk()) return 0;
  auto* data = static_cast<ItemId*>(tree->GetItemData(item));
  return data ? data->id : 0;
}
}  // namespace

// ---- the widget --------------------------------------------------------------------------

namespace {
// Check-box state images: 0 empty, 1 unchecked box, 2 checked box.
void FillStateImages(wxWindow* window, wxImageList& list) {
  list.Create(16, 16, true, 3);
  // The position in the list is the state index itself, so WxState can hand the index on
  // unchanged.
  for (int i = 0; i < 3; ++i) {
    wxBitmap bmp(16, 16, 32);
    bmp.UseAlpha();
    {
      // The inner block ends the memory DC before the bitmap is added to the list; a bitmap must
      // not still be selected into a DC when it is used elsewhere.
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
  // The index sits in bits 12-15: a state of 0x2000 gives 2, the checked box. Index 0 becomes
  // "none", so such an item gets no state icon at all rather than the empty picture.
  int index = static_cast<int>((state & TVIS_STATEIMAGEMASK) >> 12);
  return index == 0 ? wxTREE_ITEMSTATE_NONE : index;
}
}  // namespace

wxWindow* CTreeCtrl::CreateTreeView(wxWindow* parent_view) {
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
  // Setting, unlike assigning, leaves the list owned by the view struct, so the struct has to stay
  // alive while the tree draws with it.
  view->tree->SetStateImageList(&view->state);
  m_treeView = view;
  wxTreeCtrl* tree = view->tree;

  // The handlers run without any lock held: they may call the program's
  // handlers, which notify the parent and touch other windows.
  tree->Bind(wxEVT_LEFT_DOWN, [this, tree](wxMouseEvent& e) {
    // The result is dropped on purpose: a request left from earlier must not be taken for one made
    // by this click's handler.
    CWnd::TakeDefaultRequest();
    UINT flags = 0;
    // The flags add up: a click with Ctrl and Shift held passes 0x8 | 0x4 | 0x1 = 0xD.
    if (e.ControlDown()) flags |= 0x8;
    if (e.ShiftDown()) flags |= 0x4;
    OnLButtonDown(flags | 0x1, CPoint(e.GetX(), e.GetY()));
    if (CWnd::TakeDefaultRequest()) {
      // The control's own click: a click on the box toggles it.
      int hit = 0;
      wxTreeItemId id = tree->HitTest(e.GetPosition(), hit);
      if (id.IsOk() && (hit & wxTREE_HITTEST_ONITEMSTATEICON)) {
        if (uintptr_t mid = IdOfWxItem(tree, id)) ToggleStateIcon(TreeHandleFromId(mid));
        // Returning without Skip keeps the click from wx, so toggling a box does not also select
        // its row.
        return;
      }
      e.Skip();
    }
  });
  tree->Bind(wxEVT_KEY_DOWN, [this, tree](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_SPACE) {
      // Space is swallowed only when the focused row has a model id; otherwise it goes on to wx
      // like other keys.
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
    // Changes recorded so far are already in the model and so in the picture built below.
    // Clearing, switching recording on and taking the picture happen under one lock, so no change
    // is lost or replayed twice.
    m_ops.clear();
    m_recordOps = true;
    Op images{OpKind::kImages};
    images.images = m_normalImages;
    m_ops.push_back(std::move(images));
    std::vector<uintptr_t> stack;
    // Pushed from last to first, so the stack pops siblings in order and a parent before its
    // children. With roots A (child C) and B, the inserts come out as A, C, B; each can then
    // simply be appended, which is what the 0 passed to InsertOp asks for.
    for (uintptr_t id = m_lastRoot; id; id = m_nodes.at(id).prev) stack.push_back(id);
    while (!stack.empty()) {
      uintptr_t id = stack.back();
      stack.pop_back();
      const Node& n = m_nodes.at(id);
      m_ops.push_back(InsertOp(id, n, 0));
      for (uintptr_t child = n.last_child; child; child = m_nodes.at(child).prev) stack.push_back(child);
    }
    // Expansion follows all the inserts because the replay ignores it for an item that has no
    // children yet. The map's arbitrary order does no harm here.
    for (auto& [id, n] : m_nodes)
      if (n.state & TVIS_EXPANDED) {
        Op expand{OpKind::kExpand, id};
        expand.state = n.state;
        m_ops.push_back(std::move(expand));
      }
    if (m_selected) m_ops.push_back({OpKind::kSelect, m_selected});
  }
  tree->Bind(wxEVT_DESTROY, [this, tree](wxWindowDestroyEvent& e) {
    // Destroy events of child windows can arrive here too, so the sender is checked. Once
    // m_treeView is null, the selection handler, the sync and the view's questions all return
    // early.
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

void CTreeCtrl::ApplyTreeSync(unsigned bits) {
  ApplyBaseSync(bits);
  if (!(bits & kSyncTree) || !m_treeView) return;
  std::vector<Op> ops;
  {
    std::lock_guard lock(m_lock);
    // Swapping keeps the lock short and leaves m_ops empty for changes made while this batch is
    // replayed.
    ops.swap(m_ops);
  }
  if (!ops.empty()) ReplayOps(ops);
}

void CTreeCtrl::ReplayOps(std::vector<Op>& ops) {
  TreeView& v = *m_treeView;
  wxTreeCtrl* tree = v.tree;
  // The pointer refers into the map: it survives later inserts but not the erasing of its own
  // entry.
  auto find = [&v](uintptr_t id) -> const wxTreeItemId* {
    auto it = v.items.find(id);
    return it == v.items.end() ? nullptr : &it->second;
  };
  tree->Freeze();
  // Selecting or deleting items makes wx send selection events from inside these calls; without
  // the flag they would go back into the model as the user's choice.
  v.in_replay = true;
  for (Op& op : ops) {
    const wxTreeItemId* item = op.kind == OpKind::kInsert ? nullptr : find(op.id);
    switch (op.kind) {
      case OpKind::kInsert: {
        wxTreeItemId parent = v.hidden_root;
        if (op.parent) {
          const wxTreeItemId* p = find(op.parent);
          // With no parent row the insert is dropped, and inserts below it then drop out the same
          // way.
          if (!p) break;
          parent = *p;
        }
        wxString text = tw_ui::ToWx(op.text);
        // The wx tree takes ownership of this object and deletes it with the item.
        auto* data = new ItemId(op.id);
        wxTreeItemId id;
        // Only values above 1 are sibling ids. If that sibling is no longer shown, the item is
        // appended at the end instead.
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
            // The id must be read before tree->Delete, which frees the data that holds it.
            v.items.erase(IdOfWxItem(tree, w));
            wxTreeItemIdValue cookie;
            for (wxTreeItemId c = tree->GetFirstChild(w, cookie); c.IsOk(); c = tree->GetNextChild(w, cookie))
              pending.push_back(c);
          }
          tree->Delete(top);
        }
        break;
      case OpKind::kDeleteAll:
        // Only the children go; the hidden root stays valid for the inserts that follow.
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
          // Bold is set both ways here, since the item may have been bold before; a fresh insert
          // only needs it switched on.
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
        // Id 0 stands for "nothing selected", while an id without a row leaves the selection as it
        // is.
        if (op.id == 0) tree->UnselectAll();
        else if (item) tree->SelectItem(*item);
        break;
      case OpKind::kImages:
        if (op.images && (op.images != v.normal_source || op.images->Generation() != v.normal_generation)) {
          v.normal.RemoveAll();
          CSize size = op.images->GetImageSize();
          v.normal.Create(size.cx, size.cy, true, op.images->GetImageCount());
          // Images are copied in order, so the image indexes carried by the changes mean the same
          // picture in the wx list.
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

HTREEITEM CTreeCtrl::ViewHitTest(CPoint point, UINT* flags) const {
  // Set before the early return, so the caller gets a defined answer even without a view or on
  // another thread.
  if (flags) *flags = TVHT_NOWHERE;
  if (!m_treeView || !tw_ui::IsUiThread()) return nullptr;
  int hit = 0;
  wxTreeItemId id = m_treeView->tree->HitTest(wxPoint(point.x, point.y), hit);
  if (flags) {
    // Several bits can be set at once, and wx results with no counterpart below fall back to
    // TVHT_NOWHERE.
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

BOOL CTreeCtrl::ViewItemRect(HTREEITEM item, LPRECT rect, BOOL text_only) const {
  if (!m_treeView || !rect || !tw_ui::IsUiThread()) return FALSE;
  // The lookup is in the widget's own map, so an item whose insert has not been replayed yet gives
  // FALSE.
  auto it = m_treeView->items.find(TreeIdFromHandle(item));
  if (it == m_treeView->items.end()) return FALSE;
  wxRect r;
  // wx has no rectangle for an item that is not currently visible, such as one under a collapsed
  // parent; rect is then left untouched.
  if (!m_treeView->tree->GetBoundingRect(it->second, r, text_only != FALSE)) return FALSE;
  *rect = CRect(r.x, r.y, r.x + r.width, r.y + r.height);
  return TRUE;
}
