#include "controls/TextProgressCtrl.h"

#include <cmath>
#include <cstdlib>
#include "controls/MemDC.h"

std::atomic<int> CTextProgressCtrl::s_direction{1};

namespace {
COLORREF OrSystem(COLORREF colour, int system) { return colour == CLR_DEFAULT ? GetSysColor(system) : colour; }
LRESULT PackRange(int lower, int upper) {
  return static_cast<LRESULT>(static_cast<DWORD>((static_cast<DWORD>(upper) << 16) | (static_cast<DWORD>(lower) & 0xFFFF)));
}
}  // namespace

CTextProgressCtrl::CTextProgressCtrl() = default;

CTextProgressCtrl::~CTextProgressCtrl() {
  DestroyView();
  if (m_hasVerticalFont) m_verticalFont.DeleteObject();
}

int CTextProgressCtrl::MarqueeTop() const {
  std::lock_guard lock(m_lock);
  return MarqueeTopLocked();
}

int CTextProgressCtrl::MarqueeTopLocked() const {
  if (!(m_style & PBS_MARQUEE)) return m_upper;
  return static_cast<int>(std::floor(((100.0 + m_marqueeSize) * m_upper + 0.5) / 100.0));
}

void CTextProgressCtrl::Redraw() { RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW); }

int CTextProgressCtrl::SetPosLocked(int pos) {
  int old = m_pos;
  int top = MarqueeTopLocked();
  if (pos < m_lower) pos = m_lower;
  if (pos > top) pos = top;
  m_pos = pos;
  return old;
}

LRESULT CTextProgressCtrl::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  auto swap_colour = [&](COLORREF& member) {
    LRESULT old;
    {
      std::lock_guard lock(m_lock);
      old = static_cast<LRESULT>(member);
      member = static_cast<COLORREF>(lparam);
    }
    Redraw();
    return old;
  };
  switch (message) {
    case WM_ERASEBKGND:
      return TRUE;
    case PBM_SETRANGE: {
      std::lock_guard lock(m_lock);
      LRESULT old = PackRange(m_lower, m_upper);
      m_lower = LOWORD(static_cast<uintptr_t>(lparam));
      m_upper = HIWORD(static_cast<uintptr_t>(lparam));
      return old;
    }
    case PBM_SETRANGE32: {
      std::lock_guard lock(m_lock);
      LRESULT old = PackRange(m_lower, m_upper);
      m_lower = static_cast<int>(wparam);
      m_upper = static_cast<int>(lparam);
      return old;
    }
    case PBM_GETRANGE: {
      std::lock_guard lock(m_lock);
      if (lparam) {
        auto* range = reinterpret_cast<PBRANGE*>(lparam);
        range->iLow = m_lower;
        range->iHigh = m_upper;
      }
      return wparam ? m_lower : m_upper;
    }
    case PBM_SETPOS: {
      LRESULT old;
      {
        std::lock_guard lock(m_lock);
        old = SetPosLocked(static_cast<int>(wparam));
      }
      Redraw();
      return old;
    }
    case PBM_DELTAPOS: {
      int pos;
      {
        std::lock_guard lock(m_lock);
        pos = m_pos + static_cast<int>(wparam);
      }
      return SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos), 0);
    }
    case PBM_SETSTEP: {
      std::lock_guard lock(m_lock);
      LRESULT old = m_step;
      m_step = static_cast<int>(wparam);
      return old;
    }
    case PBM_STEPIT: {
      int target;
      {
        std::lock_guard lock(m_lock);
        int n = m_pos + m_step;
        if (n < m_lower) target = m_upper - std::abs(m_lower - n);
        else if (n > m_upper) target = std::abs(n - m_upper) + m_lower;
        else target = n;
      }
      return SendMessage(PBM_SETPOS, static_cast<WPARAM>(target), 0);
    }
    case PBM_GETPOS: {
      std::lock_guard lock(m_lock);
      return m_pos;
    }
    case PBM_SETBARCOLOR: return swap_colour(m_barColour);
    case PBM_SETBKCOLOR: return swap_colour(m_bkColour);
    case PBM_SETTEXTCOLOR: return swap_colour(m_textColour);
    case PBM_SETTEXTBKCOLOR: return swap_colour(m_textBkColour);
    case PBM_GETBARCOLOR: {
      std::lock_guard lock(m_lock);
      return OrSystem(m_barColour, COLOR_HIGHLIGHT);
    }
    case PBM_GETBKCOLOR: {
      std::lock_guard lock(m_lock);
      return OrSystem(m_bkColour, COLOR_BTNFACE);
    }
    case PBM_GETTEXTCOLOR: {
      std::lock_guard lock(m_lock);
      return OrSystem(m_textColour, COLOR_WINDOWTEXT);
    }
    case PBM_GETTEXTBKCOLOR: {
      std::lock_guard lock(m_lock);
      return OrSystem(m_textBkColour, COLOR_WINDOW);
    }
    case PBM_SETSHOWPERCENT: {
      LRESULT old;
      {
        std::lock_guard lock(m_lock);
        old = m_showPercent;
        m_showPercent = static_cast<int>(wparam);
      }
      Redraw();
      return old;
    }
    case PBM_ALIGNTEXT: {
      LRESULT old;
      {
        std::lock_guard lock(m_lock);
        old = m_textAlign;
        m_textAlign = static_cast<int>(wparam);
      }
      Redraw();
      return old;
    }
    case PBM_SETMARQUEEOPTIONS: {
      {
        std::lock_guard lock(m_lock);
        m_marqueeSize = static_cast<int>(wparam);
      }
      Redraw();
      return static_cast<LRESULT>(wparam);
    }
    case PBM_SETMARQUEE: {
      {
        std::lock_guard lock(m_lock);
        m_showPercent = 0;
      }
      if (wparam) {
        ModifyStyle(0, PBS_MARQUEE);
        SetTimer(1, static_cast<UINT>(lparam));
      } else {
        KillTimer(1);
        ModifyStyle(PBS_MARQUEE, 0);
      }
      Redraw();
      return static_cast<LRESULT>(wparam);
    }
    default:
      return CWnd::WindowProc(message, wparam, lparam);
  }
}

void CTextProgressCtrl::OnTimer(UINT_PTR id) {
  if (id != 1) return;
  int pos = static_cast<int>(SendMessage(PBM_GETPOS, 0, 0));
  int lower;
  {
    std::lock_guard lock(m_lock);
    lower = m_lower;
  }
  int direction = s_direction.load();
  if (direction > 0 && pos >= MarqueeTop()) direction = -1;
  else if (direction < 0 && pos <= lower) direction = 1;
  s_direction.store(direction);
  SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos + direction), 0);
}

void CTextProgressCtrl::CreateVerticalFont() {
  if (m_hasVerticalFont) m_verticalFont.DeleteObject();
  LOGFONT lf;
  CFont* font = GetFont();
  if (!font || !font->GetLogFont(&lf)) CFont::DefaultGuiFont()->GetLogFont(&lf);
  lf.lfEscapement = 900;
  lf.lfOrientation = 900;
  m_hasVerticalFont = m_verticalFont.CreateFontIndirect(&lf) != FALSE;
}

CString CTextProgressCtrl::GetDisplayText() const {
  CString text = GetWindowTextString();
  std::lock_guard lock(m_lock);
  if (m_showPercent && m_upper > m_lower) {
    double f = static_cast<double>(m_pos - m_lower) / static_cast<double>(m_upper - m_lower);
    CString percent;
    percent.Format(u"%d%%", static_cast<int>(f * 100.0 + 0.5));
    text += percent;
  }
  return text;
}

CTextProgressCtrl::PaintRects CTextProgressCtrl::CalcPaintRects(const CRect& R) const {
  PaintRects p;
  p.before = p.bar = p.after = R;
  std::lock_guard lock(m_lock);
  const bool vertical = (m_style & PBS_VERTICAL) != 0;
  const bool marquee = (m_style & PBS_MARQUEE) != 0;
  double f = m_upper > m_lower ? static_cast<double>(m_pos - m_lower) / (m_upper - m_lower) : 0.0;
  const int W = R.Width(), H = R.Height();
  const int d = static_cast<int>((vertical ? H : W) * f);
  const int block = ((vertical ? H : W) * m_marqueeSize + 50) / 100;
  if (!marquee) {
    if (!vertical) { p.bar.right = R.left + d; p.after.left = p.bar.right; }
    else { p.bar.top = R.bottom - d; p.after.bottom = p.bar.top; }
    p.draw_before = false;
    p.draw_after = true;
    return p;
  }
  if (!vertical) {
    p.bar.right = R.left + d;
    p.bar.left = p.bar.right - block;
    if (p.bar.left > R.left) { p.before.right = p.bar.left; p.draw_before = true; }
    else { p.draw_before = false; p.bar.left = R.left; }
    if (p.bar.right < R.right) { p.after.left = p.bar.right; p.draw_after = true; }
    else { p.draw_after = false; p.bar.right = R.right; }
  } else {
    p.bar.top = R.bottom - d;
    p.bar.bottom = p.bar.top + block;
    if (p.bar.bottom >= R.bottom) { p.draw_before = false; p.bar.bottom = R.bottom; }
    else { p.before.top = p.bar.bottom; p.draw_before = true; }
    if (p.bar.top > R.top) { p.after.bottom = p.bar.top; p.draw_after = true; }
    else { p.draw_after = false; p.bar.top = R.top; }
  }
  return p;
}

void CTextProgressCtrl::OnPaint() {
  int lower, upper, align;
  DWORD style;
  COLORREF bar_colour, bk_colour, text_colour, text_bk_colour;
  {
    std::lock_guard lock(m_lock);
    lower = m_lower;
    upper = m_upper;
    align = m_textAlign;
    style = m_style;
    bar_colour = OrSystem(m_barColour, COLOR_HIGHLIGHT);
    bk_colour = OrSystem(m_bkColour, COLOR_BTNFACE);
    text_colour = OrSystem(m_textColour, COLOR_WINDOWTEXT);
    text_bk_colour = OrSystem(m_textBkColour, COLOR_WINDOW);
  }
  CPaintDC paint(this);
  if (lower >= upper) return;  // nothing drawn; the paint request is completed
  CMemDC dc(&paint);
  CFont* font = GetFont();
  if (!font && GetParent()) font = GetParent()->GetFont();
  if (!font) font = CFont::DefaultGuiFont();
  CFont* old_font = dc.SelectObject(font);

  CRect R;
  GetClientRect(&R);
  dc.DrawEdge(&R, EDGE_SUNKEN, BF_RECT | BF_ADJUST | BF_FLAT);
  const bool vertical = (style & PBS_VERTICAL) != 0;
  if (vertical && !m_hasVerticalFont) CreateVerticalFont();

  PaintRects p = CalcPaintRects(R);
  if (p.draw_before) dc.FillSolidRect(&p.before, bk_colour);
  dc.FillSolidRect(&p.bar, bar_colour);
  if (p.draw_after) dc.FillSolidRect(&p.after, bk_colour);

  CString text = GetDisplayText();
  if (!text.IsEmpty()) {
    if (vertical) dc.SelectObject(&m_verticalFont);
    CSize extent = dc.GetTextExtent(text);
    const int tw = extent.cx, th = extent.cy;
    int x, y;
    if (!vertical) {
      x = align == 0 ? R.left + 2 : align == 2 ? R.right - tw - 3 : R.left + (R.right - R.left - tw) / 2;
      y = R.top + (R.bottom - th - R.top) / 2;
    } else {
      y = align == 0 ? R.bottom - 3 : align == 2 ? R.top + tw + 2 : R.top + tw + (R.bottom - tw - R.top) / 2;
      x = R.left + (R.right - th - R.left) / 2;
    }
    dc.SetBkMode(TRANSPARENT);
    CRgn region;
    auto draw_part = [&](const CRect& part, COLORREF colour) {
      region.CreateRectRgnIndirect(&part);
      dc.SelectClipRgn(&region);
      dc.SetTextColor(colour);
      dc.ExtTextOut(x, y, ETO_CLIPPED, &R, text);
      region.DeleteObject();
    };
    if (p.draw_before) draw_part(p.before, text_colour);
    draw_part(p.bar, text_bk_colour);
    if (p.draw_after) draw_part(p.after, text_colour);
    dc.SelectClipRgn(nullptr);
    if (vertical) dc.SelectObject(font);
  }
  dc.SelectObject(old_font);
}
