// CWnd's model half: everything here works without a display. The view half
// (widgets, posting to the user-interface thread) is in view.cpp.
#include "platform/ui/wnd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include "platform/ui/gdi.h"
#include "platform/ui/menu.h"
#include "platform/ui/view_internal.h"

namespace {
// The window holding the mouse capture, one for the whole process. The pointer does not own the
// window, so both the destructor and DestroyWindow clear it when it points at the window going
// away.
std::atomic<CWnd*> g_capture{nullptr};
}

namespace tw_ui {

// Relaxed order is enough for this check: owner_ can equal the caller's id only if the caller
// stored it itself, and a thread sees its own writes. A stale value from another thread only means
// going on to wait at the mutex.
void ModelLock::lock() {
  if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    std::fprintf(stderr, "window model lock taken twice on one thread\n");
    std::abort();
  }
  mutex_.lock();
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool ModelLock::try_lock() {
  // Re-entry gives false here instead of stopping the process. The check must come first, because
  // std::mutex::try_lock is undefined on a thread that already holds the mutex.
  if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return false;
  if (!mutex_.try_lock()) return false;
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return true;
}

void ModelLock::unlock() {
  // Cleared while the mutex is still held. After the unlock, another thread could already have
  // stored its id, and this store would wipe it out.
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  mutex_.unlock();
}

// Guards every window's parent and list of children (windows are made on
// the user-interface thread while workers look controls up). A leaf lock:
// nothing else is taken or called while it is held.
std::mutex& HierarchyLock() {
  // A function-local static is built on first use, so windows constructed during static
  // initialisation in other source files find a working mutex.
  static std::mutex lock;
  return lock;
}
}  // namespace tw_ui

CWnd::CWnd() = default;

CWnd::~CWnd() {
  // Children outlive nothing: owned template items go first, members of a
  // derived dialog were destroyed before us and detached themselves.
  if (GetCapture() == this) g_capture.store(nullptr);
  // Posted calls hold a weak_ptr to this token. Once it is gone, a PostMessage still waiting in
  // the queue finds it expired and does not touch the dead window.
  m_alive.reset();
  DestroyView();
  // Must run before the hierarchy lock is taken: each owned child's destructor takes that same
  // non-recursive lock to detach itself.
  m_ownedChildren.clear();
  std::lock_guard<std::mutex> tree_lock(tw_ui::HierarchyLock());
  // The children still listed here are owned elsewhere and may live longer. Clearing their parent
  // keeps their own destructors from reaching into this window's list.
  for (CWnd* child : m_children) child->m_parent = nullptr;
  m_children.clear();
  DetachFromParentLocked();
}

BOOL CWnd::Create(LPCTSTR class_name, LPCTSTR window_name, DWORD style, const RECT& rect,
                  CWnd* parent, UINT id, void*) {
  return CreateEx(0, class_name, window_name, style, rect, parent, id);
}

// Fills the model, links the window into the tree, runs the hooks and only then makes a widget. A
// window that already has a handle is refused before anything changes, so DestroyWindow must come
// before a second creation.
BOOL CWnd::CreateEx(DWORD ex_style, LPCTSTR class_name, LPCTSTR window_name, DWORD style,
                    const RECT& rect, CWnd* parent, UINT id) {
  if (m_hWnd) return FALSE;
  {
    // The lock covers the field writes only. The hooks below may call getters that take m_lock,
    // and a second lock on one thread stops the process.
    std::lock_guard lock(m_lock);
    // A null or empty class name leaves m_className as it was, so a class set earlier by a derived
    // control survives.
    if (class_name && *class_name) m_className = class_name;
    m_text = window_name ? CString(window_name) : CString();
    m_style = style;
    m_exStyle = ex_style;
    m_id = id;
    m_rect = CRect(rect);
    // Swaps reversed edges so width and height are never negative: (50, 10, 20, 40) becomes (20,
    // 10, 50, 40).
    m_rect.NormalizeRect();
  }
  m_hWnd = this;
  AttachToParent(parent);
  PreSubclassWindow();
  OnModelCreated();
  // A window made under a parent that is on screen gets its widget now.
  if (parent && parent->m_hasView.load() && tw_ui::IsUiThread()) CreateViewTree();
  return TRUE;
}

// Takes the window out of the tree but leaves the C++ object alive. With m_hWnd null again, the
// same object can go through CreateEx once more.
BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  if (GetCapture() == this) g_capture.store(nullptr);
  DestroyView();
  m_ownedChildren.clear();
  DetachFromParent();
  m_hWnd = nullptr;
  return TRUE;
}

void CWnd::AttachToParent(CWnd* parent) {
  std::lock_guard<std::mutex> tree_lock(tw_ui::HierarchyLock());
  // Leaving the old parent first keeps a window in one child list at most. A null parent is
  // allowed and leaves the window without one.
  DetachFromParentLocked();
  m_parent = parent;
  if (parent) parent->m_children.push_back(this);
}

void CWnd::DetachFromParent() {
  std::lock_guard<std::mutex> tree_lock(tw_ui::HierarchyLock());
  DetachFromParentLocked();
}

void CWnd::DetachFromParentLocked() {
  if (!m_parent) return;
  auto& siblings = m_parent->m_children;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  m_parent = nullptr;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  if (!parent || m_hWnd) return FALSE;
  return TakeOverWindow(parent->GetDlgItem(static_cast<int>(id)));
}

BOOL CWnd::SubclassWindow(HWND window) { return TakeOverWindow(window); }

// Replaces item by this object in four steps: copy the model, drop the item's widget, swap the
// list entry, then make a new widget. The item must have a parent and this object must not be
// created yet; otherwise nothing changes and FALSE comes back.
BOOL CWnd::TakeOverWindow(CWnd* item) {
  if (!item || item == this || m_hWnd) return FALSE;
  CWnd* parent = item->GetParent();
  if (!parent) return FALSE;
  // One model lock at a time: copy the item's model out, then into ours.
  CString class_name, text;
  DWORD style, ex_style;
  UINT id, image_id;
  CRect rect;
  CFont* font;
  {
    std::lock_guard theirs(item->m_lock);
    class_name = item->m_className;
    text = item->m_text;
    style = item->m_style;
    ex_style = item->m_exStyle;
    id = item->m_id;
    rect = item->m_rect;
    font = item->m_font;
    image_id = item->m_imageId;
  }
  {
    std::lock_guard mine(m_lock);
    m_className = class_name;
    m_text = text;
    m_style = style;
    m_exStyle = ex_style;
    m_id = id;
    m_rect = rect;
    m_font = font;
    m_imageId = image_id;
  }
  // Read now because DestroyView clears the item's view, and the item itself may be freed before
  // the answer is needed at the end.
  const bool item_had_view = item->m_hasView.load();
  item->DestroyView();
  // Take the item's place among the parent's children (same z-order).
  std::unique_ptr<CWnd> owned_item;  // freed after the hierarchy lock
  {
    std::lock_guard<std::mutex> tree_lock(tw_ui::HierarchyLock());
    auto& siblings = parent->m_children;
    auto pos = std::find(siblings.begin(), siblings.end(), item);
    // With siblings [A, item, C] the index is 1; erasing leaves [A, C] and inserting at 1 gives
    // [A, this, C]. If the item has meanwhile left the list, the index equals the list size and
    // this window goes to the end.
    size_t index = static_cast<size_t>(pos - siblings.begin());
    item->m_parent = nullptr;
    if (pos != siblings.end()) siblings.erase(pos);
    // If the parent owns the item, ownership moves to owned_item and the item is freed below. An
    // item owned elsewhere stays alive, merely without a parent.
    for (auto it = parent->m_ownedChildren.begin(); it != parent->m_ownedChildren.end(); ++it) {
      if (it->get() == item) {
        owned_item = std::move(*it);
        parent->m_ownedChildren.erase(it);
        break;
      }
    }
    m_parent = parent;
    siblings.insert(siblings.begin() + static_cast<long>(std::min(index, siblings.size())), this);
  }
  // The item's destructor takes the hierarchy lock, hence the wait until that scope has closed.
  // The item pointer may dangle from here on.
  owned_item.reset();
  m_hWnd = this;
  PreSubclassWindow();
  OnModelCreated();
  if (item_had_view || (parent->m_hasView.load() && tw_ui::IsUiThread())) CreateViewTree();
  return TRUE;
}

CString CWnd::GetClassName() const {
  std::lock_guard lock(m_lock);
  return m_className;
}

CWnd* CWnd::GetParent() const {
  std::lock_guard<std::mutex> tree_lock(tw_ui::HierarchyLock());
  return m_parent;
}

// Climbs only while the current window has WS_CHILD. For a button on a child page in a popup
// dialog the result is the dialog, even when the dialog itself has a parent. Each GetParent call
// takes and releases the hierarchy lock.
CWnd* CWnd::GetTopLevelParent() const {
  const CWnd* w = this;
  for (CWnd* p = w->GetParent(); p && (w->GetStyle() & WS_CHILD); p = w->GetParent()) w = p;
  return const_cast<CWnd*>(w);
}

void CWnd::SetImageResource(UINT id) {
  std::lock_guard lock(m_lock);
  m_imageId = id;
}

int CWnd::SetDlgCtrlID(int id) {
  std::lock_guard lock(m_lock);
  int old = static_cast<int>(m_id);
  m_id = static_cast<UINT>(id);
  return old;
}

// Looks at direct children only, not at grandchildren. When two children share an id, the one
// earlier in the list is returned.
CWnd* CWnd::GetDlgItem(int id) const {
  std::lock_guard<std::mutex> tree_lock(tw_ui::HierarchyLock());
  for (CWnd* child : m_children)
    if (static_cast<int>(child->m_id) == id) return child;
  return nullptr;
}

std::vector<CWnd*> CWnd::GetChildren() const {
  std::lock_guard<std::mutex> tree_lock(tw_ui::HierarchyLock());
  // Returns a copy, so the caller can walk it and call into the windows without holding the
  // hierarchy lock. It keeps no window alive.
  return m_children;
}

// ---- text and state ------------------------------------------------------------

void CWnd::SetWindowText(LPCTSTR text) {
  // Goes through WindowProc rather than writing m_text, so a derived window that overrides
  // WindowProc sees the change. Null is turned into an empty string here, before the pointer is
  // cast.
  SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u""));
}

void CWnd::GetWindowText(CString& text) const {
  std::lock_guard lock(m_lock);
  text = m_text;
}

CString CWnd::GetWindowTextString() const {
  std::lock_guard lock(m_lock);
  return m_text;
}

// Copies at most max_count - 1 characters and always terminates a usable buffer. "Hello" with
// max_count 4 stores "Hel" plus the zero and returns 3.
int CWnd::GetWindowText(LPTSTR buffer, int max_count) const {
  if (!buffer || max_count <= 0) return 0;
  // One copy supplies both the length and the characters, so a concurrent text change cannot make
  // them disagree.
  CString text = GetWindowTextString();
  int n = std::min(text.GetLength(), max_count - 1);
  std::copy(text.GetString(), text.GetString() + n, buffer);
  buffer[n] = 0;
  return n;
}

int CWnd::GetWindowTextLength() const { return GetWindowTextString().GetLength(); }

BOOL CWnd::EnableWindow(BOOL enable) {
  bool was_disabled;
  {
    std::lock_guard lock(m_lock);
    was_disabled = (m_style & WS_DISABLED) != 0;
    if (enable) m_style &= ~WS_DISABLED; else m_style |= WS_DISABLED;
  }
  // Asked for after the lock is released: on the user-interface thread the sync is applied at
  // once, and reading the model there would take m_lock a second time.
  RequestViewSync(kSyncState);
  return was_disabled ? TRUE : FALSE;
}

BOOL CWnd::IsWindowEnabled() const { return (GetStyle() & WS_DISABLED) ? FALSE : TRUE; }

BOOL CWnd::ShowWindow(int cmd) {
  bool was_visible;
  {
    std::lock_guard lock(m_lock);
    was_visible = (m_style & WS_VISIBLE) != 0;
    if (cmd == SW_HIDE) {
      m_style &= ~WS_VISIBLE;
    } else {
      m_style |= WS_VISIBLE;
      // The zoomed and iconic flags change only for the commands named here. SW_SHOW, for one,
      // makes the window visible and keeps both flags.
      if (cmd == SW_SHOWMAXIMIZED) { m_zoomed = true; m_iconic = false; }
      if (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL) { m_zoomed = false; m_iconic = false; }
      if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED) m_iconic = true;
    }
  }
  RequestViewSync(kSyncState);
  return was_visible ? TRUE : FALSE;
}

BOOL CWnd::IsWindowVisible() const { return (GetStyle() & WS_VISIBLE) ? TRUE : FALSE; }
BOOL CWnd::IsZoomed() const { std::lock_guard l(m_lock); return m_zoomed; }
BOOL CWnd::IsIconic() const { std::lock_guard l(m_lock); return m_iconic; }

DWORD CWnd::GetStyle() const {
  std::lock_guard lock(m_lock);
  return m_style;
}
DWORD CWnd::GetExStyle() const {
  std::lock_guard lock(m_lock);
  return m_exStyle;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
  {
    std::lock_guard lock(m_lock);
    DWORD old = m_style;
    // Bits are removed before others are added, so a bit in both masks ends up set: style 5 with
    // remove 3 and add 2 gives 4, then 6. An unchanged result returns FALSE and costs no view
    // update.
    m_style = (m_style & ~remove) | add;
    if (old == m_style) return FALSE;
  }
  // kSyncState is included because WS_VISIBLE and WS_DISABLED are bits of this same style word.
  RequestViewSync(kSyncStyle | kSyncState);
  return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT) {
  {
    std::lock_guard lock(m_lock);
    DWORD old = m_exStyle;
    m_exStyle = (m_exStyle & ~remove) | add;
    if (old == m_exStyle) return FALSE;
  }
  RequestViewSync(kSyncStyle);
  return TRUE;
}

void CWnd::SetFont(CFont* font, BOOL redraw) {
  {
    std::lock_guard lock(m_lock);
    // Only the pointer is kept. The caller owns the font and must keep it alive for as long as the
    // window refers to it.
    m_font = font;
  }
  RequestViewSync(kSyncStyle | (redraw ? kSyncPaint : 0u));
}

CFont* CWnd::GetFont() const {
  std::lock_guard lock(m_lock);
  return m_font;
}

// ---- geometry ------------------------------------------------------------------

void CWnd::SetModelRect(const CRect& rect) {
  std::lock_guard lock(m_lock);
  m_rect = rect;
}

CRect CWnd::GetModelRect() const {
  std::lock_guard lock(m_lock);
  return m_rect;
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  CRect old = GetModelRect();
  CRect now(x, y, x + std::max(0, width), y + std::max(0, height));
  // Runs before the rectangle is stored, so the model, the view and OnSize all get the adjusted
  // values rather than the requested ones.
  AdjustMoveRect(now);
  SetModelRect(now);
  RequestViewSync(kSyncGeometry | (repaint ? kSyncPaint : 0u));
  // A pure move does not call OnSize. The call is made without m_lock held, so an OnSize handler
  // may read this window or move its children.
  if (old.Size() != now.Size()) OnSize(SIZE_RESTORED, now.Width(), now.Height());
}

void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
  if (!rect) return;
  MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

// Starts from the current rectangle and replaces only the parts the flags allow, then hands over
// to MoveWindow. With (10, 10, 110, 60), SWP_NOSIZE and target (30, 40) the result is (30, 40,
// 130, 90). The insert-after window is ignored, so the z-order stays.
BOOL CWnd::SetWindowPos(const CWnd*, int x, int y, int cx, int cy, UINT flags) {
  CRect r = GetModelRect();
  if (!(flags & SWP_NOMOVE)) r = CRect(x, y, x + r.Width(), y + r.Height());
  if (!(flags & SWP_NOSIZE)) r.right = r.left + std::max(0, cx), r.bottom = r.top + std::max(0, cy);
  // True unless both SWP_NOMOVE and SWP_NOSIZE are set. With both, the call serves only to show or
  // hide the window.
  if (!(flags & (SWP_NOMOVE | SWP_NOSIZE)) || (flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE))
    MoveWindow(r.left, r.top, r.Width(), r.Height(), (flags & SWP_NOREDRAW) ? FALSE : TRUE);
  if (flags & SWP_SHOWWINDOW) ShowWindow(SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(SW_HIDE);
  return TRUE;
}

void CWnd::GetWindowRect(LPRECT rect) const {
  if (!rect) return;
  CRect r = GetModelRect();
  CWnd* parent = GetParent();
  // A child's rectangle is relative to its parent's client area, so the parent's client origin is
  // added. That call comes back here for the parent and so climbs the tree. A child at (10, 20) in
  // a dialog at (100, 100) with client offset (4, 30) lands at (114, 150).
  if (parent && (GetStyle() & WS_CHILD)) {
    CPoint origin(0, 0);
    parent->ClientToScreen(&origin);
    r.OffsetRect(origin.x, origin.y);
  }
  *rect = r;
}

void CWnd::GetClientRect(LPRECT rect) const {
  if (!rect) return;
  std::lock_guard lock(m_lock);
  // The initial m_clientSize of -1 means no separate client size is known; the window's own width
  // and height then serve. A width of 0 counts as a real size.
  if (m_clientSize.cx >= 0)
    *rect = CRect(0, 0, m_clientSize.cx, m_clientSize.cy);
  else
    *rect = CRect(0, 0, m_rect.Width(), m_rect.Height());
}

void CWnd::ClientToScreen(LPPOINT point) const {
  if (!point) return;
  CRect window;
  // Called before m_lock is taken, because GetWindowRect locks it too while reading the rectangle
  // and style.
  GetWindowRect(&window);
  CPoint offset;
  {
    std::lock_guard lock(m_lock);
    offset = m_clientOffset;
  }
  point->x += window.left + offset.x;
  point->y += window.top + offset.y;
}

void CWnd::ClientToScreen(LPRECT rect) const {
  if (!rect) return;
  CPoint a(rect->left, rect->top), b(rect->right, rect->bottom);
  ClientToScreen(&a);
  ClientToScreen(&b);
  *rect = CRect(a.x, a.y, b.x, b.y);
}

void CWnd::ScreenToClient(LPPOINT point) const {
  if (!point) return;
  // Inverts ClientToScreen without repeating its walk up the tree: it maps the client origin to
  // the screen and subtracts it. With the origin at (104, 130), screen point (114, 150) becomes
  // (10, 20).
  CPoint origin(0, 0);
  ClientToScreen(&origin);
  point->x -= origin.x;
  point->y -= origin.y;
}

void CWnd::ScreenToClient(LPRECT rect) const {
  if (!rect) return;
  CPoint a(rect->left, rect->top), b(rect->right, rect->bottom);
  ScreenToClient(&a);
  ScreenToClient(&b);
  *rect = CRect(a.x, a.y, b.x, b.y);
}

void CWnd::CenterWindow(CWnd*) {
  CRect r = GetModelRect();
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  if (GetStyle() & WS_CHILD) return;
  // Centres on the screen; the window argument is ignored. A 400 by 300 window on a 1920 by 1080
  // screen goes to (760, 390).
  MoveWindow((sw - r.Width()) / 2, (sh - r.Height()) / 2, r.Width(), r.Height(), TRUE);
}

// ---- painting ------------------------------------------------------------------

void CWnd::Invalidate(BOOL) { RequestViewSync(kSyncPaint); }
// The rectangle is not passed on: a request always marks the whole window for repainting.
void CWnd::InvalidateRect(LPCRECT, BOOL) { RequestViewSync(kSyncPaint); }
void CWnd::UpdateWindow() {}
BOOL CWnd::RedrawWindow(LPCRECT, void*, UINT flags) {
  if (flags & RDW_INVALIDATE) RequestViewSync(kSyncPaint);
  return TRUE;
}

// ---- messages ------------------------------------------------------------------

LRESULT CWnd::SendMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return WindowProc(message, wparam, lparam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  std::weak_ptr<int> alive = m_alive;
  // Without a running user interface the message is handled before this call returns, so a caller
  // must not count on a delay.
  if (!tw_ui::GuiRunning()) {
    WindowProc(message, wparam, lparam);
    return TRUE;
  }
  // The arguments are captured by value, but anything lparam points to is not copied and must live
  // until delivery.
  tw_ui::PostToUi([this, alive, message, wparam, lparam] {
    if (alive.lock()) WindowProc(message, wparam, lparam);
  });
  return TRUE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      return OnCommand(wparam, lparam);
    case WM_NOTIFY: {
      LRESULT result = 0;
      // The handler's answer travels in result; the BOOL saying whether anyone handled the
      // notification is dropped here.
      OnNotify(wparam, lparam, &result);
      return result;
    }
    case WM_TIMER:
      OnTimer(static_cast<UINT_PTR>(wparam));
      return 0;
    case WM_PAINT:
      NotePaint();
      OnPaint();
      return 0;
    default:
      return DefWindowProc(message, wparam, lparam);
  }
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SETTEXT: {
      {
        // The inner scope ends the lock before the sync request. The text is copied into m_text,
        // so the sender's buffer is needed only during the call.
        std::lock_guard lock(m_lock);
        m_text = CString(reinterpret_cast<LPCTSTR>(lparam));
      }
      RequestViewSync(kSyncText | kSyncPaint);
      return TRUE;
    }
    case WM_GETTEXTLENGTH:
      return GetWindowTextLength();
    case WM_GETTEXT:
      return GetWindowText(reinterpret_cast<LPTSTR>(lparam), static_cast<int>(wparam));
    case WM_SETFONT:
      SetFont(reinterpret_cast<CFont*>(wparam), static_cast<BOOL>(lparam));
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(GetFont());
    case WM_ENABLE:
      EnableWindow(static_cast<BOOL>(wparam));
      return 0;
    default:
      return 0;
  }
}

BOOL CWnd::OnCommand(WPARAM wparam, LPARAM) {
  // Only the id selects the handler; the code in the high word is not looked at. A wparam of
  // 0x000103E9 means id 1001 with code 1, and a handler bound to 1001 runs for other codes as
  // well.
  UINT id = LOWORD(wparam);
  auto it = m_commandHandlers.find(id);
  if (it == m_commandHandlers.end()) return FALSE;
  auto handler = it->second;  // the handler may rebind
  handler();
  return TRUE;
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lparam, LRESULT* result) {
  auto* header = reinterpret_cast<NMHDR*>(lparam);
  if (!header) return FALSE;
  auto* sender = static_cast<CWnd*>(header->hwndFrom);
  // The sender gets the first chance, but only if it is a direct child. When its own handler
  // returns TRUE, the handlers bound here by code and id are skipped.
  if (sender && sender->GetParent() == this &&
      sender->OnChildNotify(WM_NOTIFY, static_cast<WPARAM>(header->idFrom), lparam, result))
    return TRUE;
  auto it = m_notifyHandlers.find({header->code, static_cast<UINT>(header->idFrom)});
  if (it == m_notifyHandlers.end()) return FALSE;
  auto handler = it->second;
  handler(header, result);
  return TRUE;
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM, LPARAM lparam, LRESULT* result) {
  if (message != WM_NOTIFY) return FALSE;
  auto* header = reinterpret_cast<NMHDR*>(lparam);
  auto it = m_reflectHandlers.find(header->code);
  if (it == m_reflectHandlers.end()) return FALSE;
  auto handler = it->second;
  // The handler's return value decides what follows: FALSE lets the parent's bound handlers run
  // too, TRUE ends the notification here.
  return handler(header, result);
}

// Fills in the sender and its id; the caller sets the code and any further fields. Delivery is a
// direct call, so the record may live on the caller's stack.
LRESULT CWnd::NotifyParent(NMHDR* header) {
  header->hwndFrom = this;
  header->idFrom = m_id;
  LRESULT result = 0;
  if (CWnd* parent = GetParent()) {
    result = parent->SendMessage(WM_NOTIFY, m_id, reinterpret_cast<LPARAM>(header));
  } else {
    // With no parent to reflect the notification back, the control's own handlers are called
    // directly and still run.
    OnChildNotify(WM_NOTIFY, m_id, reinterpret_cast<LPARAM>(header), &result);
  }
  return result;
}

void CWnd::CommandParent(UINT code) {
  if (CWnd* parent = GetParent())
    parent->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<int>(m_id), static_cast<int>(code)),
                          reinterpret_cast<LPARAM>(this));
}

void CWnd::BindCommand(UINT id, std::function<void()> handler) {
  // A second binding for the same id replaces the first; handlers are not chained.
  m_commandHandlers[id] = std::move(handler);
}
void CWnd::BindNotify(UINT code, UINT id, std::function<void(NMHDR*, LRESULT*)> handler) {
  m_notifyHandlers[{code, id}] = std::move(handler);
}
void CWnd::BindReflectedNotify(UINT code, std::function<BOOL(NMHDR*, LRESULT*)> handler) {
  m_reflectHandlers[code] = std::move(handler);
}

// ---- capture and timers ------------------------------------------------------------

CWnd* CWnd::GetCapture() { return g_capture.load(); }

CWnd* CWnd::SetCapture() {
  CWnd* old = g_capture.exchange(this);
  tw_ui::ViewSetCapture(this, true);
  return old;
}

BOOL ReleaseCapture() {
  // Reading and clearing in one atomic step means that of two threads releasing at once, only one
  // gets the holder and tells its view.
  CWnd* holder = g_capture.exchange(nullptr);
  if (!holder) return FALSE;
  tw_ui::ViewSetCapture(holder, false);
  return TRUE;
}

namespace {
// Kept per thread, so the request reaches the code that called the handler on that same thread and
// cannot be taken by another.
thread_local bool t_default_requested = false;
}
void CWnd::Default() { t_default_requested = true; }
// Reads and clears in one go. A request left set would be taken for an answer to the next event.
bool CWnd::TakeDefaultRequest() {
  bool r = t_default_requested;
  t_default_requested = false;
  return r;
}

BOOL CWnd::KillTimer(UINT_PTR id) {
  bool had;
  {
    std::lock_guard lock(m_lock);
    had = m_timers.erase(id) > 0;
  }
  // Killing an unknown timer returns FALSE and causes no view update.
  if (had) RequestViewSync(kSyncState);
  return had ? TRUE : FALSE;
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse_ms, void*) {
  {
    std::lock_guard lock(m_lock);
    // An interval of 0 is stored as 1 ms. Setting an id that already exists replaces its interval
    // rather than adding a second timer.
    m_timers[id] = std::max(1u, elapse_ms);
  }
  RequestViewSync(kSyncState);
  return id;
}

bool CWnd::HasTimer(UINT_PTR id) const {
  std::lock_guard lock(m_lock);
  return m_timers.count(id) > 0;
}

// ---- menus ---------------------------------------------------------------------------

BOOL CWnd::SetMenu(CMenu* menu) {
  // The window does not own this menu, unlike the system menu below; the caller must keep it alive
  // while it is set.
  m_menu = menu;
  RequestViewSync(kSyncStyle);
  return TRUE;
}

void CWnd::DrawMenuBar() { RequestViewSync(kSyncStyle); }

CMenu* CWnd::GetSystemMenu(BOOL) {
  // Built on the first request and owned by the window, so later calls return the same menu with
  // whatever was added to it.
  if (!m_systemMenu) {
    m_systemMenu = std::make_unique<CMenu>();
    m_systemMenu->CreatePopupMenu();
  }
  return m_systemMenu.get();
}

// ---- deferred positioning -------------------------------------------------------------

struct DeferWindowPosBatch {
  struct Move {
    CWnd* window;
    CRect rect;
    UINT flags;
  };
  std::vector<Move> moves;
};

// The batch is allocated here and freed by EndDeferWindowPos, so each one must be ended exactly
// once.
HDWP BeginDeferWindowPos(int count) {
  auto* batch = new DeferWindowPosBatch;
  // A negative count would turn into a huge size_t and make reserve throw, hence the clamp. The
  // count is only a hint: the vector still grows past it.
  batch->moves.reserve(static_cast<size_t>(std::max(0, count)));
  return batch;
}

HDWP DeferWindowPos(HDWP batch, CWnd* window, CWnd*, int x, int y, int cx, int cy, UINT flags) {
  if (!batch || !window) return batch;
  // The rectangle is worked out now, from the model as it stands, not from earlier entries in the
  // batch. If a window is queued twice, its last entry decides the final rectangle.
  CRect r = window->GetModelRect();
  if (!(flags & SWP_NOMOVE)) r = CRect(x, y, x + r.Width(), y + r.Height());
  // A negative size is taken as 0, as MoveWindow takes it (GTK refuses one).
  if (!(flags & SWP_NOSIZE)) { r.right = r.left + std::max(0, cx); r.bottom = r.top + std::max(0, cy); }
  batch->moves.push_back({window, r, flags});
  return batch;
}

BOOL EndDeferWindowPos(HDWP batch) {
  if (!batch) return FALSE;
  // Models first, then one view update per window: the whole batch shows at once.
  for (auto& m : batch->moves) m.window->SetModelRect(m.rect);
  // Begins only after every model is updated, so an OnSize handler that looks at other windows of
  // the batch sees their new rectangles. The batch holds plain pointers: its windows must stay
  // alive until this loop ends.
  for (auto& m : batch->moves) {
    m.window->RequestViewSync(CWnd::kSyncGeometry | CWnd::kSyncPaint);
    m.window->OnSize(SIZE_RESTORED, m.rect.Width(), m.rect.Height());
  }
  delete batch;
  return TRUE;
}

BOOL GetWindowPlacement(const CWnd* window, WINDOWPLACEMENT* placement) {
  if (!window || !placement) return FALSE;
  placement->showCmd = window->IsZoomed() ? SW_SHOWMAXIMIZED
                       : window->IsIconic() ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
  CRect r;
  window->GetWindowRect(&r);
  placement->rcNormalPosition = r;
  return TRUE;
}

// ---- system colours -------------------------------------------------------------------

COLORREF GetSysColor(int index) {
  // Fixed colours, independent of the desktop theme. An index not listed gives black.
  switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_BTNSHADOW: return RGB(160, 160, 160);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    default: return RGB(0, 0, 0);
  }
}
