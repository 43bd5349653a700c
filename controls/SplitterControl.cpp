#include "controls/SplitterControl.h"

#include <algorithm>

namespace {
// One line of the tracking line: a window filled with the line colour.
class TrackLineWnd : public CWnd {
 public:
  explicit TrackLineWnd(COLORREF colour) : colour_(colour) {}
  bool IsOwnerPainted() const override { return true; }
  void OnPaint() override {
    CPaintDC dc(this);
    CRect r;
    GetClientRect(&r);
    dc.FillSolidRect(&r, colour_);
  }

 private:
  COLORREF colour_;
};
}  // namespace

CSplitterControl::CSplitterControl() = default;

CSplitterControl::~CSplitterControl() {
  if (GetCapture() == this) ReleaseCapture();
  DestroyView();
}

BOOL CSplitterControl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id, int type,
                              COLORREF line_colour, int) {
  m_type = type;
  m_lineColour = line_colour;
  m_cursorShape = (type & SPS_VERTICAL) ? 1 : 2;
  return CStatic::Create(u"", style | WS_CHILD | SS_NOTIFY, rect, parent, id);
}

int CSplitterControl::AddLinkedWindow(int side, CWnd* window) {
  if (!window || (side != 0 && side != 1) || window->GetParent() != GetParent()) return 0;
  (side == 0 ? m_side0 : m_side1).push_back(window);
  return 1;
}

BOOL CSplitterControl::OnSetCursor(CWnd*, UINT, UINT) { return TRUE; }

void CSplitterControl::OnPaint() {
  CPaintDC dc(this);
  CRect r;
  GetClientRect(&r);
  dc.FillSolidRect(&r, GetSysColor(COLOR_BTNFACE));
}

void CSplitterControl::QueryRange(int& upper, int& lower) {
  CWnd* parent = GetParent();
  if (!parent) return;
  CRect client;
  parent->GetClientRect(&client);
  SPC_NMHDR nm;
  nm.hdr.code = SPN_MAXMINPOS;
  nm.first = (m_type & SPS_VERTICAL) ? client.right : client.bottom;
  nm.second = (m_type & SPS_VERTICAL) ? client.left : client.top;
  NotifyParent(&nm.hdr);
  upper = nm.first;
  lower = nm.second;
}

void CSplitterControl::OnLButtonDown(UINT flags, CPoint point) {
  CStatic::OnLButtonDown(flags, point);
  QueryRange(m_upper, m_lower);
  m_tracking = 1;
  SetCapture();
  CRect r;
  GetWindowRect(&r);
  m_current = m_start = CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  m_press = point;
  ClientToScreen(&m_press);
  m_moved = false;
  CClientDC dc(nullptr);
  DrawTrackLine(&dc);
}

void CSplitterControl::OnMouseMove(UINT flags, CPoint point) {
  CPoint at_screen = point;
  ClientToScreen(&at_screen);
  // A motion report at the press point is no move: the bar stays where it
  // was until the mouse really goes somewhere.
  if (m_tracking && !m_moved && at_screen == m_press) {
    CStatic::OnMouseMove(flags, point);
    return;
  }
  if (m_tracking) {
    m_moved = true;
    CClientDC dc(nullptr);
    DrawTrackLine(&dc);  // erases the line at the old place
    CWnd* parent = GetParent();
    CPoint p = point;
    ClientToScreen(&p);
    if (parent) parent->ScreenToClient(&p);
    p.x = std::min(std::max(static_cast<int>(p.x), m_lower), m_upper);
    p.y = std::min(std::max(static_cast<int>(p.y), m_lower), m_upper);
    if (parent) parent->ClientToScreen(&p);
    m_current = p;
    DrawTrackLine(&dc);
  }
  CStatic::OnMouseMove(flags, point);
}

void CSplitterControl::OnLButtonUp(UINT flags, CPoint point) {
  // GTK merges pointer motion, and on a busy desktop the last move of a drag
  // can be merged into its release: a release away from the press point is
  // the drag's last move. One at the press point is a click (or a drag that
  // came back), which leaves the bar where the line was.
  CPoint released = point;
  ClientToScreen(&released);
  if (m_tracking && released != m_press) OnMouseMove(flags, point);
  if (m_tracking) {
    CClientDC dc(nullptr);
    DrawTrackLine(&dc);
    m_tracking = 0;
    CWnd* parent = GetParent();
    if (parent && parent->IsWindow()) {
      CPoint p = m_current;
      parent->ScreenToClient(&p);
      MoveBarTo(p);
    }
    MoveLinkedWindows();
    if ((m_type & SPS_DELTA_NOTIFY) && parent && parent->IsWindow()) {
      SPC_NMHDR nm;
      nm.hdr.code = SPN_DELTA;
      nm.first = (m_type & SPS_VERTICAL) ? m_current.x - m_start.x : m_current.y - m_start.y;
      NotifyParent(&nm.hdr);
    }
  }
  CStatic::OnLButtonUp(flags, point);
  // Release the mouse only when this bar holds it.
  if (GetCapture() == this) ReleaseCapture();
}

void CSplitterControl::MoveBarTo(CPoint point) {
  CWnd* parent = GetParent();
  if (!parent) return;
  CRect r;
  GetWindowRect(&r);
  parent->ScreenToClient(&r);
  if (m_type & SPS_VERTICAL) r.OffsetRect(point.x - (r.left + r.right) / 2, 0);
  else r.OffsetRect(0, point.y - (r.top + r.bottom) / 2);
  MoveWindow(&r, TRUE);
  Invalidate();
}

void CSplitterControl::MoveLinkedWindows() {
  CWnd* parent = GetParent();
  if (!parent) return;
  CRect bar;
  GetWindowRect(&bar);
  const bool vertical = (m_type & SPS_VERTICAL) != 0;
  auto place = [&](CWnd* window, int side) {
    CRect r;
    window->GetWindowRect(&r);
    if (vertical) {
      if (side == 0) { r.left = bar.right; r.right = std::max(r.right, r.left); }
      else { r.right = bar.left; r.left = std::min(r.left, r.right); }
    } else {
      if (side == 0) { r.top = bar.bottom; r.bottom = std::max(r.bottom, r.top); }
      else { r.bottom = bar.top; r.top = std::min(r.top, r.bottom); }
    }
    // A window whose far edge the bar passed keeps a width (height) of 0,
    // never a negative one.
    parent->ScreenToClient(&r);
    window->MoveWindow(&r, TRUE);
    window->Invalidate();
  };
  for (CWnd* w : m_side0) place(w, 0);
  for (CWnd* w : m_side1) place(w, 1);
}

void CSplitterControl::DrawTrackLine(CDC*) {
  // Drawing twice restores the screen: the line toggles.
  if (m_lineShown) ShowTrackLine(false, m_linePoint);
  else ShowTrackLine(true, m_current);
}

bool CSplitterControl::TrackLineShown(CPoint* at) const {
  if (at) *at = m_linePoint;
  return m_lineShown;
}

void CSplitterControl::ShowTrackLine(bool show, CPoint at) {
  m_lineShown = show;
  m_linePoint = at;
  CWnd* parent = GetParent();
  if (!parent) return;
  CRect bar;
  GetWindowRect(&bar);
  for (int i = 0; i < 2; ++i) {
    if (!m_lineWindows[i]) {
      m_lineWindows[i] = std::make_unique<TrackLineWnd>(m_lineColour);
      m_lineWindows[i]->Create(u"Static", u"", WS_CHILD, CRect(0, 0, 0, 0), parent, 0xFFFF);
    }
    if (!show) {
      m_lineWindows[i]->ShowWindow(SW_HIDE);
      continue;
    }
    int offset = i == 0 ? -m_lineOffset : m_lineOffset;
    CRect line = (m_type & SPS_VERTICAL) ? CRect(at.x + offset, bar.top, at.x + offset + 1, bar.bottom)
                                         : CRect(bar.left, at.y + offset, bar.right, at.y + offset + 1);
    parent->ScreenToClient(&line);
    m_lineWindows[i]->MoveWindow(&line, TRUE);
    m_lineWindows[i]->ShowWindow(SW_SHOW);
  }
}
