#include "controls/StaticControls.h"

LRESULT CTransparentStatic::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT result = CStatic::WindowProc(message, wparam, lparam);
  if (message == WM_SETTEXT) {
    if (CWnd* parent = GetParent()) {
      CRect r;
      GetWindowRect(&r);
      parent->ScreenToClient(&r);
      parent->InvalidateRect(&r, TRUE);
      parent->UpdateWindow();
    }
  }
  return result;
}

CFontStatic::CFontStatic() = default;

CFontStatic::~CFontStatic() { DestroyView(); }

void CFontStatic::SetFontStatic(const CString& face, int height, COLORREF colour, DWORD flags) {
  {
    std::lock_guard lock(m_lock);
    m_faceName = face;
    m_height = height;
    m_textColour = colour;
  }
  SetFontStyle(flags);
}

void CFontStatic::SetFontStyle(DWORD flags) {
  std::lock_guard lock(m_lock);
  if (flags & FS_BOLD) m_bold = 1;
  if (flags & FS_ITALIC) m_italic = 1;
  if (flags & FS_UNDERLINED) m_underline = 1;
  if (flags & FS_STRIKETHROUGH) m_strikeOut = 1;
  if (flags & FS_ANTIALIAS) m_antialias = 1;
  m_center = m_left = m_right = 0;
  if (flags & FS_CENTER) m_center = 1;
  else if (flags & FS_RIGHT) m_right = 1;
  else m_left = 1;
}

void CFontStatic::PreSubclassWindow() {
  ModifyStyle(0, SS_NOTIFY);
  CStatic::PreSubclassWindow();
}

LOGFONT CFontStatic::GetPaintFont() const {
  std::lock_guard lock(m_lock);
  LOGFONT lf;
  lf.lfHeight = m_height;
  lf.lfWidth = 0;
  lf.lfWeight = m_bold ? FW_HEAVY : FW_NORMAL;
  lf.lfItalic = m_italic;
  lf.lfUnderline = m_underline;
  lf.lfStrikeOut = m_strikeOut;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfOutPrecision = OUT_CHARACTER_PRECIS;
  lf.lfClipPrecision = CLIP_CHARACTER_PRECIS;
  lf.lfQuality = m_antialias ? ANTIALIASED_QUALITY : DEFAULT_QUALITY;
  lf.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
  int n = std::min(m_faceName.GetLength(), 31);
  std::copy(m_faceName.GetString(), m_faceName.GetString() + n, lf.lfFaceName);
  lf.lfFaceName[n] = 0;
  return lf;
}

UINT CFontStatic::GetAlignment() const {
  std::lock_guard lock(m_lock);
  return m_center ? DT_CENTER : m_right ? DT_RIGHT : DT_LEFT;
}

void CFontStatic::OnPaint() {
  CPaintDC dc(this);
  CString text = GetWindowTextString();
  CRect r;
  GetClientRect(&r);
  dc.FillSolidRect(&r, GetSysColor(COLOR_BTNFACE));
  COLORREF colour;
  {
    std::lock_guard lock(m_lock);
    colour = m_textColour;
  }
  dc.SetTextColor(colour);
  dc.SetBkMode(TRANSPARENT);
  CFont font;
  LOGFONT lf = GetPaintFont();
  if (font.CreateFontIndirect(&lf)) {
    CFont* old = dc.SelectObject(&font);
    // No prefix processing: an ampersand is shown as it is. A box too low
    // for two lines keeps the text on one, its middle elided: wrapped, the
    // second line (of a deep folder path, say) would be cut in half.
    const bool two_lines_fit = r.Height() >= 2 * dc.GetTextExtent(u"Ag").cy;
    const UINT lines = two_lines_fit ? DT_WORDBREAK : DT_SINGLELINE | DT_PATH_ELLIPSIS;
    dc.DrawText(text, &r, GetAlignment() | lines | DT_NOPREFIX);
    dc.SelectObject(old);
  }
}
