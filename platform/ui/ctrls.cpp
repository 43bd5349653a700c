/*
 * Holds the state of the simple controls and tells their views when it changed. A setter of a
 * button, combo box or status bar changes its fields under m_lock, leaves the lock and then calls
 * RequestViewSync: kSyncDerived leads to the Apply functions that copy the state into a widget,
 * kSyncPaint to the status bar's own OnPaint. The progress bar's methods are thin senders of PBM_
 * messages, and its WindowProc does the work. CImageList takes no lock and asks for no sync; its
 * users compare its generation number instead.
 */
#include "platform/ui/ctrls.h"

#include "platform/ui/view_internal.h"

// ---- CButton ---------------------------------------------------------------------------

int CButton::GetCheck() const {
  std::lock_guard lock(m_lock);
  return m_check;
}

// Only stores the state and has the view redrawn; the parent gets no BN_CLICKED, which comes from
// Click alone.
void CButton::SetCheck(int check) {
  {
    std::lock_guard lock(m_lock);
    m_check = check;
  }
  RequestViewSync(kSyncDerived);
}

void CButton::Click() { CommandParent(BN_CLICKED); }

// ---- CEdit ------------------------------------------------------------------------------

void CEdit::ReplaceSel(LPCTSTR text, BOOL) {
  // CEdit::SetSel keeps no selection, so the new text goes after the whole present text; null adds
  // nothing.
  CString now = GetWindowTextString();
  now += text ? text : u"";
  SetWindowText(now);
}

// ---- CComboBox -----------------------------------------------------------------------------

int CComboBox::AddString(LPCTSTR text) {
  int index;
  {
    std::lock_guard lock(m_lock);
    m_items.push_back(text ? CString(text) : CString());
    index = static_cast<int>(m_items.size()) - 1;
  }
  // Asked for after the inner block has ended, so m_lock is no longer held by this method.
  RequestViewSync(kSyncDerived);
  return index;
}

int CComboBox::GetCount() const {
  std::lock_guard lock(m_lock);
  return static_cast<int>(m_items.size());
}

int CComboBox::GetCurSel() const {
  std::lock_guard lock(m_lock);
  return m_cur;
}

int CComboBox::SetCurSel(int index) {
  {
    std::lock_guard lock(m_lock);
    // m_cur is either -1 or a valid index. With three items, 3 or -2 deselects and leaves m_text
    // as it was, while an explicit -1 also empties m_text.
    if (index < -1 || index >= static_cast<int>(m_items.size())) {
      m_cur = -1;
    } else {
      m_cur = index;
      m_text = index >= 0 ? m_items[static_cast<size_t>(index)] : CString();
    }
  }
  RequestViewSync(kSyncDerived);
  return GetCurSel();
}

// An index outside the list gives an empty string, which a caller can't tell from an empty item.
void CComboBox::GetLBText(int index, CString& text) const {
  std::lock_guard lock(m_lock);
  text = index >= 0 && index < static_cast<int>(m_items.size()) ? m_items[static_cast<size_t>(index)] : CString();
}

void CComboBox::ResetContent() {
  {
    std::lock_guard lock(m_lock);
    m_items.clear();
    // The old index would point into a list that is now empty.
    m_cur = -1;
  }
  RequestViewSync(kSyncDerived);
}

// Selects first, so that a parent handling CBN_SELCHANGE already reads the new choice from
// GetCurSel. SetCurSel by itself sends no notification.
void CComboBox::Choose(int index) {
  SetCurSel(index);
  CommandParent(CBN_SELCHANGE);
}

// ---- CProgressCtrl ------------------------------------------------------------------------

void CProgressCtrl::SetRange(int lower, int upper) {
  // PBM_SETRANGE packs both bounds into one LPARAM, 16 bits each: an upper bound of 70000 would
  // arrive as 4464. Negative bounds don't fit either and take the 32-bit message too.
  if (lower >= 0 && lower <= 0xFFFF && upper >= 0 && upper <= 0xFFFF)
    SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lower, upper));
  else
    SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}

void CProgressCtrl::SetRange32(int lower, int upper) {
  SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}

void CProgressCtrl::GetRange(int& lower, int& upper) {
  PBRANGE range;
  SendMessage(PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
  lower = range.iLow;
  upper = range.iHigh;
}

// Returns the position before the change, as OffsetPos and StepIt do; SetStep likewise returns the
// old step.
int CProgressCtrl::SetPos(int pos) {
  return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos), 0));
}
int CProgressCtrl::GetPos() { return static_cast<int>(SendMessage(PBM_GETPOS, 0, 0)); }
int CProgressCtrl::OffsetPos(int delta) {
  return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta), 0));
}
int CProgressCtrl::SetStep(int step) {
  return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step), 0));
}
int CProgressCtrl::StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT, 0, 0)); }
COLORREF CProgressCtrl::SetBarColor(COLORREF colour) {
  return static_cast<COLORREF>(SendMessage(PBM_SETBARCOLOR, 0, static_cast<LPARAM>(colour)));
}
COLORREF CProgressCtrl::SetBkColor(COLORREF colour) {
  return static_cast<COLORREF>(SendMessage(PBM_SETBKCOLOR, 0, static_cast<LPARAM>(colour)));
}
BOOL CProgressCtrl::SetMarquee(BOOL on, int interval_ms) {
  return static_cast<BOOL>(SendMessage(PBM_SETMARQUEE, static_cast<WPARAM>(on), interval_ms));
}

// The platform's own progress bar: positions are kept inside the range.
LRESULT CProgressCtrl::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  bool handled = true;
  {
    std::lock_guard lock(m_lock);
    // Between the bounds, both included. If the upper bound lies below the lower one, the result
    // is the lower bound.
    auto clamp = [this](int p) { return std::min(std::max(p, m_lower), std::max(m_lower, m_upper)); };
    switch (message) {
      case PBM_SETRANGE:
        result = MAKELRESULT(m_lower, m_upper);
        m_lower = LOWORD(static_cast<uintptr_t>(lparam));
        m_upper = HIWORD(static_cast<uintptr_t>(lparam));
        // The old position may lie outside the new range: 80 becomes 50 when the range shrinks to
        // 0..50.
        m_pos = clamp(m_pos);
        break;
      case PBM_SETRANGE32:
        result = MAKELRESULT(m_lower, m_upper);
        m_lower = static_cast<int>(wparam);
        m_upper = static_cast<int>(lparam);
        m_pos = clamp(m_pos);
        break;
      case PBM_GETRANGE:
        // The structure is optional; the return value alone gives one bound, the lower one for a
        // non-zero wparam.
        if (lparam) {
          auto* range = reinterpret_cast<PBRANGE*>(lparam);
          range->iLow = m_lower;
          range->iHigh = m_upper;
        }
        return wparam ? m_lower : m_upper;
      case PBM_SETPOS:
        result = m_pos;
        m_pos = clamp(static_cast<int>(wparam));
        break;
      case PBM_DELTAPOS:
        result = m_pos;
        // Stops at the bounds, unlike PBM_STEPIT: in 0..100, 95 moved by 10 ends at 100.
        m_pos = clamp(m_pos + static_cast<int>(wparam));
        break;
      case PBM_GETPOS:
        return m_pos;
      case PBM_SETSTEP:
        result = m_step;
        m_step = static_cast<int>(wparam);
        // The step shows nowhere on the bar, so this returns without a view sync, as the plain
        // queries do.
        return result;
      case PBM_STEPIT: {
        result = m_pos;
        int n = m_pos + m_step;
        // Stepping past the upper bound starts again from the lower one with the excess: in 0..100
        // with step 10, 95 goes to 105 and so to 5. Landing exactly on 100 stays there.
        if (n > m_upper) n = m_lower + (n - m_upper);
        m_pos = clamp(n);
        break;
      }
      case PBM_SETBARCOLOR:
      case PBM_SETBKCOLOR:
        return CLR_DEFAULT;
      case PBM_SETMARQUEE:
        return static_cast<LRESULT>(wparam);
      default:
        handled = false;  // the base handles it, without our lock
        break;
    }
  }
  // Reached with the lock released; messages that changed the range or position go on to the sync
  // below.
  if (!handled) return CWnd::WindowProc(message, wparam, lparam);
  RequestViewSync(kSyncDerived);
  return result;
}

// ---- CStatusBarCtrl ------------------------------------------------------------------------

BOOL CStatusBarCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  CRect r(rect);
  AdjustMoveRectFor(parent, r);
  return CWnd::Create(u"msctls_statusbar32", u"", style | WS_CHILD, r, parent, id);
}

// Replaces the rectangle with the bottom strip of the parent's client area: for a client area of
// 400 by 300 it is (0, 278, 400, 300). Static, with the parent passed in, because Create needs it
// before the window is created. Without a parent the rectangle stays as given.
void CStatusBarCtrl::AdjustMoveRectFor(CWnd* parent, CRect& rect) {
  if (!parent) return;
  CRect client;
  parent->GetClientRect(&client);
  rect = CRect(0, client.bottom - kHeight, client.right, client.bottom);
}

void CStatusBarCtrl::AdjustMoveRect(CRect& rect) { AdjustMoveRectFor(GetParent(), rect); }

BOOL CStatusBarCtrl::SetParts(int count, const int* right_edges) {
  if (count <= 0 || count > 256 || !right_edges) return FALSE;
  {
    std::lock_guard lock(m_lock);
    m_edges.assign(right_edges, right_edges + count);
    // Texts of the parts that remain are kept, new parts start empty, and those beyond the count
    // are dropped.
    m_texts.resize(static_cast<size_t>(count));
  }
  RequestViewSync(kSyncPaint);
  return TRUE;
}

// Copies at most `count` edges but returns the full number of parts, so GetParts(0, nullptr) just
// counts them.
int CStatusBarCtrl::GetParts(int count, int* right_edges) const {
  std::lock_guard lock(m_lock);
  if (right_edges)
    for (int i = 0; i < count && i < static_cast<int>(m_edges.size()); ++i)
      right_edges[i] = m_edges[static_cast<size_t>(i)];
  return static_cast<int>(m_edges.size());
}

BOOL CStatusBarCtrl::SetText(LPCTSTR text, int part, int) {
  {
    std::lock_guard lock(m_lock);
    if (part < 0 || part > 255) return FALSE;
    // A text may be set before its part has an edge. It is kept, but OnPaint draws it only once
    // SetParts has made that part.
    if (m_texts.size() <= static_cast<size_t>(part)) m_texts.resize(static_cast<size_t>(part) + 1);
    CString value = text ? CString(text) : CString();
    // An unchanged text causes no repaint, so callers may set it as often as they like.
    if (m_texts[static_cast<size_t>(part)] == value) return TRUE;
    m_texts[static_cast<size_t>(part)] = value;
  }
  RequestViewSync(kSyncPaint);
  return TRUE;
}

CString CStatusBarCtrl::GetText(int part, int* type) const {
  if (type) *type = 0;
  std::lock_guard lock(m_lock);
  if (part < 0 || static_cast<size_t>(part) >= m_texts.size()) return CString();
  return m_texts[static_cast<size_t>(part)];
}

BOOL CStatusBarCtrl::GetRect(int part, LPRECT rect) const {
  if (!rect) return FALSE;
  CRect client;
  GetClientRect(&client);
  std::lock_guard lock(m_lock);
  if (part < 0 || static_cast<size_t>(part) >= m_edges.size()) return FALSE;
  // A part starts where the one before it ends, plus a gap of 2 pixels. With edges 100, 200, -1
  // and a bar 400 wide, part 1 spans 102 to 200 and part 2 spans 202 to 400.
  int left = part == 0 ? 0 : m_edges[static_cast<size_t>(part) - 1];
  if (left < 0) left = client.right;
  int right = m_edges[static_cast<size_t>(part)];
  if (right < 0) right = client.right;
  *rect = CRect(left + (part ? 2 : 0), 2, right, client.bottom);
  return TRUE;
}

void CStatusBarCtrl::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, GetSysColor(COLOR_BTNFACE));
  int parts = GetParts(0, nullptr);
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(GetSysColor(COLOR_BTNTEXT));
  if (CFont* font = CFont::DefaultGuiFont()) dc.SelectObject(font);
  for (int i = 0; i < parts; ++i) {
    CRect r;
    GetRect(i, &r);
    CRect edge = r;
    dc.DrawEdge(&edge, EDGE_SUNKEN, BF_RECT | BF_FLAT);
    CRect text = r;
    text.DeflateRect(4, 0);
    dc.DrawText(GetText(i), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
}

// ---- CImageList ----------------------------------------------------------------------------

BOOL CImageList::Create(int cx, int cy, UINT, int, int) {
  cx_ = cx;
  cy_ = cy;
  images_.clear();
  created_ = true;
  ++generation_;
  return TRUE;
}

BOOL CImageList::Create(UINT bitmap_id, int cx, int, COLORREF mask) {
  const tw_ui::ImageData* strip = tw_ui::FindImage(bitmap_id);
  if (!strip || cx <= 0) return FALSE;
  Create(cx, strip->height, 0, 0, 0);
  // Cuts only whole images: a strip 70 wide with cx 16 gives four, and the last 6 columns are left
  // out.
  for (int x0 = 0; x0 + cx <= strip->width; x0 += cx) {
    tw_ui::ImageData one;
    one.width = cx;
    one.height = strip->height;
    one.argb.resize(static_cast<size_t>(cx * strip->height));
    for (int y = 0; y < strip->height; ++y)
      for (int x = 0; x < cx; ++x)
        one.argb[static_cast<size_t>(y * cx + x)] = strip->argb[static_cast<size_t>(y * strip->width + x0 + x)];
    Add(one, mask);
  }
  return TRUE;
}

int CImageList::Add(HICON icon) {
  if (!icon) return -1;
  return Add(*icon, CLR_NONE);
}

int CImageList::Add(const tw_ui::ImageData& image, COLORREF mask) {
  if (!created_) return -1;
  // The mask is applied to a copy, so the caller's pixels, which may be a shared resource, stay
  // unchanged.
  tw_ui::ImageData copy = image;
  if (mask != CLR_NONE) {
    // A COLORREF holds red in its lowest byte, the pixels hold it above green and blue. RGB(255,
    // 128, 0) is 0x0080FF as a COLORREF and becomes the key 0xFF8000. Alpha is left out of the
    // comparison, and a match turns fully transparent.
    uint32_t key = (static_cast<uint32_t>(GetRValue(mask)) << 16) |
                   (static_cast<uint32_t>(GetGValue(mask)) << 8) | GetBValue(mask);
    for (uint32_t& p : copy.argb)
      if ((p & 0xFFFFFF) == key) p = 0;
  }
  images_.push_back(std::move(copy));
  ++generation_;
  return static_cast<int>(images_.size()) - 1;
}

// The result can go straight to CImageList::Add, which answers a null icon with -1.
HICON LoadIconResource(UINT id) { return tw_ui::FindImage(id); }
