#include "controls/LayoutAnchors.h"

CLayoutAnchors::CLayoutAnchors() = default;
CLayoutAnchors::~CLayoutAnchors() = default;

bool CLayoutAnchors::Add(int id, int flags) {
  if (m_count >= kMaxEntries) return false;
  Entry& e = m_entries[m_count++];
  e = Entry();
  e.id = id;
  e.flags = flags;
  return true;
}

int CLayoutAnchors::ScreenRectToClient(CWnd* window, RECT* rect) {
  if (!window || !rect) return 0;
  window->ScreenToClient(rect);
  return 1;
}

int CLayoutAnchors::EnumChildProc(CWnd* window, CLayoutAnchors* anchors) {
  if (!window) return 0;
  if (!anchors || window->GetParent() != anchors->m_parent) return 1;
  for (int i = 0; i < anchors->m_count; ++i)
    if (anchors->m_entries[i].window == window) return 1;
  if (anchors->m_count >= kMaxEntries) return 1;
  Entry& e = anchors->m_entries[anchors->m_count++];
  e = Entry();
  e.id = window->GetDlgCtrlID();
  e.flags = anchors->m_defaultFlags;
  CRect r;
  window->GetWindowRect(&r);
  ScreenRectToClient(anchors->m_parent, &r);
  e.left = r.left;
  e.top = r.top;
  e.right = r.right;
  e.bottom = r.bottom;
  e.window = window;
  return 1;
}

void CLayoutAnchors::Init(CWnd* parent, int options) {
  if (!parent) {
    m_count = 0;
    return;
  }
  m_parent = parent;
  parent->GetWindowRect(&m_lastWindowRect);
  m_newWindowRect = m_lastWindowRect;
  parent->GetClientRect(&m_clientRect);
  for (int i = 0; i < m_count; ++i) {
    Entry& e = m_entries[i];
    CWnd* item = parent->GetDlgItem(e.id);
    if (!item) continue;
    e.window = item;
    CRect r;
    item->GetWindowRect(&r);
    ScreenRectToClient(parent, &r);
    e.left = r.left;
    e.top = r.top;
    e.right = r.right;
    e.bottom = r.bottom;
  }
  if (m_enumerateChildren)
    for (CWnd* child : parent->GetChildren()) EnumChildProc(child, this);
  if (options & ANIF_SIZEGRIP) {
    int saved = m_defaultFlags;
    m_defaultFlags = ANF_RIGHT | ANF_BOTTOM;
    int w = GetSystemMetrics(SM_CXVSCROLL), h = GetSystemMetrics(SM_CYHSCROLL);
    m_sizeGrip = std::make_unique<CWnd>();
    CRect grip(m_clientRect.right - w, m_clientRect.bottom - h, m_clientRect.right, m_clientRect.bottom);
    m_sizeGrip->Create(u"ScrollBar", u"", WS_CHILD | WS_VISIBLE | SBS_SIZEGRIP, grip, parent, 0);
    EnumChildProc(m_sizeGrip.get(), this);
    m_defaultFlags = saved;
  }
  // Option 1 (a minimum size) is never asked for by the program.
  const int half_w = m_clientRect.Width() / 2, half_h = m_clientRect.Height() / 2;
  for (int i = 0; i < m_count; ++i) {
    Entry& e = m_entries[i];
    if (e.flags != ANF_AUTOMATIC) continue;
    int flags = 0;
    if (half_h > e.top) flags |= ANF_TOP;
    if (half_h <= e.bottom) flags |= ANF_BOTTOM;
    if (half_w > e.left) flags |= ANF_LEFT;
    if (half_w <= e.right) flags |= ANF_RIGHT;
    e.flags = flags;
  }
  m_initialised = 1;
}

void CLayoutAnchors::TrackParentRect(const RECT& new_rect) {
  m_newWindowRect = CRect(new_rect);
  m_changedEdges = 0;
  if (new_rect.left != m_lastWindowRect.left) m_changedEdges |= ANF_LEFT;
  if (new_rect.top != m_lastWindowRect.top) m_changedEdges |= ANF_TOP;
  if (new_rect.right != m_lastWindowRect.right) m_changedEdges |= ANF_RIGHT;
  if (new_rect.bottom != m_lastWindowRect.bottom) m_changedEdges |= ANF_BOTTOM;
  m_dx = (new_rect.right - m_lastWindowRect.right) - (new_rect.left - m_lastWindowRect.left);
  m_dy = (new_rect.bottom - m_lastWindowRect.bottom) - (new_rect.top - m_lastWindowRect.top);
  m_clientRect.right += m_dx;
  m_clientRect.bottom += m_dy;
}

void CLayoutAnchors::Resize(const RECT* new_window_rect) {
  if (!m_parent) return;
  CRect rect;
  if (new_window_rect) rect = CRect(new_window_rect);
  else m_parent->GetWindowRect(&rect);
  TrackParentRect(rect);

  if (m_sizeGrip) {
    WINDOWPLACEMENT placement;
    GetWindowPlacement(m_parent, &placement);
    bool hide = placement.showCmd == SW_SHOWMAXIMIZED;
    if (hide == static_cast<bool>(m_sizeGrip->IsWindowVisible()))
      m_sizeGrip->ShowWindow(hide ? SW_HIDE : SW_SHOW);
  }

  HDWP batch = BeginDeferWindowPos(m_count);
  const int W = m_clientRect.Width(), H = m_clientRect.Height();
  const bool horizontal_moved = (m_changedEdges & (ANF_LEFT | ANF_RIGHT)) != 0;
  const bool vertical_moved = (m_changedEdges & (ANF_TOP | ANF_BOTTOM)) != 0;
  for (int i = 0; i < m_count; ++i) {
    Entry& e = m_entries[i];
    if (!e.window) continue;
    const double w = e.right - e.left, h = e.bottom - e.top;
    const int f = e.flags;
    bool changed = false;
    bool filled = true;
    if ((f & ANF_DOCK_FILL) == ANF_DOCK_FILL) { e.left = 0; e.top = 0; e.right = W; e.bottom = H; }
    else if (f & ANF_DOCK_TOP) { e.left = 0; e.top = 0; e.right = W; e.bottom = h; }
    else if (f & ANF_DOCK_BOTTOM) { e.left = 0; e.top = H - h; e.right = W; e.bottom = H; }
    else if (f & ANF_DOCK_LEFT) { e.left = 0; e.top = 0; e.right = w; e.bottom = H; }
    else if (f & ANF_DOCK_RIGHT) { e.left = W - w; e.top = 0; e.right = W; e.bottom = H; }
    else if (f & ANF_DOCK_LEFT_EX) { e.left = 0; e.right = w; }
    else if (f & ANF_DOCK_RIGHT_EX) { e.right = W; }
    else if (f & ANF_DOCK_TOP_EX) { e.top = 0; }
    else if (f & ANF_DOCK_BOTTOM_EX) { e.bottom = H; }
    else filled = false;
    changed = filled;
    if (!filled && horizontal_moved && m_dx != 0) {
      const int lr = f & (ANF_LEFT | ANF_RIGHT);
      if (lr == ANF_RIGHT) { e.left += m_dx; e.right = e.left + w; changed = true; }
      else if (lr == (ANF_LEFT | ANF_RIGHT)) { e.right += m_dx; changed = true; }
      else if (lr == 0) { e.left += m_dx * 0.5; e.right = e.left + w; changed = true; }
    }
    if (vertical_moved && m_dy != 0) {
      const int tb = f & (ANF_TOP | ANF_BOTTOM);
      if (tb == ANF_BOTTOM) { e.top += m_dy; e.bottom = e.top + h; changed = true; }
      else if (tb == (ANF_TOP | ANF_BOTTOM)) { e.bottom += m_dy; changed = true; }
      else if (tb == 0) { e.top += m_dy * 0.5; e.bottom = e.top + h; changed = true; }
    }
    if (changed) {
      batch = DeferWindowPos(batch, e.window, nullptr, static_cast<int>(e.left), static_cast<int>(e.top),
                             static_cast<int>(e.right - e.left), static_cast<int>(e.bottom - e.top),
                             SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  EndDeferWindowPos(batch);
  m_lastWindowRect = m_newWindowRect;
}
