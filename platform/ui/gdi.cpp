#include "platform/ui/gdi.h"

#include <wx/dc.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/settings.h>
#include "platform/ui/view_internal.h"
#include "platform/ui/wnd.h"
#include "platform/ui/wxconv.h"

// ---- CFont -----------------------------------------------------------------------------

CFont::CFont() = default;
CFont::~CFont() = default;

BOOL CFont::CreateFont(int height, int width, int escapement, int orientation, int weight,
                       BYTE italic, BYTE underline, BYTE strike_out, BYTE char_set,
                       BYTE out_precision, BYTE clip_precision, BYTE quality,
                       BYTE pitch_and_family, LPCTSTR face) {
  LOGFONT lf;
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = italic;
  lf.lfUnderline = underline;
  lf.lfStrikeOut = strike_out;
  lf.lfCharSet = char_set;
  lf.lfOutPrecision = out_precision;
  lf.lfClipPrecision = clip_precision;
  lf.lfQuality = quality;
  lf.lfPitchAndFamily = pitch_and_family;
  if (face) {
    size_t n = std::min<size_t>(Utf16Length(face), 31);
    std::copy(face, face + n, lf.lfFaceName);
    lf.lfFaceName[n] = 0;
  }
  return CreateFontIndirect(&lf);
}

BOOL CFont::CreateFontIndirect(const LOGFONT* font) {
  if (!font) return FALSE;
  lf_ = *font;
  created_ = true;
  wx_.reset();
  return TRUE;
}

BOOL CFont::CreatePointFont(int tenths_of_points, LPCTSTR face) {
  // 96 dots per inch: pixels = points * 96 / 72.
  return CreateFont(-(tenths_of_points * 96 / 720), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET,
                    0, 0, 0, 0, face);
}

int CFont::GetLogFont(LOGFONT* font) const {
  if (!font || !created_) return 0;
  *font = lf_;
  return static_cast<int>(sizeof(LOGFONT));
}

BOOL CFont::DeleteObject() {
  created_ = false;
  wx_.reset();
  return TRUE;
}

const wxFont* CFont::GetWxFont() const {
  if (!created_ || !tw_ui::GuiRunning()) return nullptr;
  if (!wx_) {
    // Height: negative is the character height, positive the cell height; 0
    // the default size. Both become a pixel size here.
    int px = lf_.lfHeight < 0 ? -lf_.lfHeight : lf_.lfHeight;
    if (px == 0) px = 13;
    wxFontInfo info(wxSize(0, px));
    CString face(lf_.lfFaceName);
    if (!face.IsEmpty()) info.FaceName(tw_ui::ToWx(face));
    info.Bold(lf_.lfWeight >= 600).Italic(lf_.lfItalic != 0).Underlined(lf_.lfUnderline != 0)
        .Strikethrough(lf_.lfStrikeOut != 0);
    if (lf_.lfWeight >= 800) info.Weight(wxFONTWEIGHT_HEAVY);
    info.AntiAliased(lf_.lfQuality == ANTIALIASED_QUALITY || lf_.lfQuality == 0);
    wx_ = std::make_unique<wxFont>(info);
    if (!wx_->IsOk()) wx_.reset();
  }
  return wx_.get();
}

CFont* CFont::DefaultGuiFont() {
  static CFont font;
  if (!font.created_) font.CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"");
  return &font;
}

// ---- CBitmap ------------------------------------------------------------------------------

CBitmap::CBitmap() = default;
CBitmap::~CBitmap() = default;

BOOL CBitmap::CreateCompatibleBitmap(CDC*, int width, int height) {
  size_ = CSize(std::max(1, width), std::max(1, height));
  if (tw_ui::GuiRunning()) bmp_ = std::make_unique<wxBitmap>(size_.cx, size_.cy, 24);
  return TRUE;
}

BOOL CBitmap::LoadBitmap(UINT resource_id) {
  const tw_ui::ImageData* image = tw_ui::FindImage(resource_id);
  if (!image) return FALSE;
  size_ = CSize(image->width, image->height);
  if (tw_ui::GuiRunning()) bmp_ = std::make_unique<wxBitmap>(tw_ui::ToWxBitmap(*image));
  return TRUE;
}

BOOL CBitmap::DeleteObject() {
  bmp_.reset();
  size_ = CSize();
  return TRUE;
}

CSize CBitmap::GetSize() const { return size_; }

// ---- CDC -----------------------------------------------------------------------------------

CDC::CDC() = default;
CDC::~CDC() = default;

BOOL CDC::CreateCompatibleDC(CDC*) {
  if (tw_ui::GuiRunning()) {
    owned_ = std::make_unique<wxMemoryDC>();
    m_hDC = owned_.get();
  }
  return TRUE;
}

BOOL CDC::DeleteDC() {
  if (auto* mem = dynamic_cast<wxMemoryDC*>(owned_.get())) mem->SelectObject(wxNullBitmap);
  owned_.reset();
  m_hDC = nullptr;
  return TRUE;
}

void CDC::ApplyFont() {
  if (m_hDC && font_ && font_->GetWxFont()) m_hDC->SetFont(*font_->GetWxFont());
}

CFont* CDC::SelectObject(CFont* font) {
  CFont* old = font_;
  font_ = font;
  ApplyFont();
  return old;
}

CBitmap* CDC::SelectObject(CBitmap* bitmap) {
  CBitmap* old = bitmap_;
  bitmap_ = bitmap;
  if (auto* mem = dynamic_cast<wxMemoryDC*>(m_hDC)) {
    if (bitmap && bitmap->GetWxBitmap()) mem->SelectObject(*bitmap->GetWxBitmap());
    else mem->SelectObject(wxNullBitmap);
    ApplyFont();
  }
  if (bitmap) bounds_ = CRect(window_org_.x, window_org_.y, window_org_.x + bitmap->GetSize().cx,
                              window_org_.y + bitmap->GetSize().cy);
  return old;
}

CBrush* CDC::SelectObject(CBrush* brush) {
  CBrush* old = brush_;
  brush_ = brush;
  return old;
}

CPen* CDC::SelectObject(CPen* pen) {
  CPen* old = pen_;
  pen_ = pen;
  return old;
}

int CDC::SelectClipRgn(CRgn* region) {
  has_clip_ = region && region->IsCreated();
  if (has_clip_) clip_ = region->Rect();
  if (m_hDC) {
    m_hDC->DestroyClippingRegion();
    if (has_clip_) m_hDC->SetClippingRegion(clip_.left, clip_.top, clip_.Width(), clip_.Height());
  }
  return has_clip_ ? 2 : 1;
}

int CDC::IntersectClipRect(LPCRECT rect) {
  if (!rect) return 0;
  CRect r(rect);
  if (has_clip_) r.IntersectRect(r, clip_);
  clip_ = r;
  has_clip_ = true;
  if (m_hDC) {
    m_hDC->DestroyClippingRegion();
    m_hDC->SetClippingRegion(r.left, r.top, r.Width(), r.Height());
  }
  return 2;
}

int CDC::GetClipBox(LPRECT rect) const {
  if (!rect) return 0;
  *rect = has_clip_ ? clip_ : bounds_;
  return 2;
}

COLORREF CDC::SetTextColor(COLORREF colour) {
  COLORREF old = text_colour_;
  text_colour_ = colour;
  if (m_hDC) m_hDC->SetTextForeground(tw_ui::ToWxColour(colour));
  return old;
}

COLORREF CDC::SetBkColor(COLORREF colour) {
  COLORREF old = bk_colour_;
  bk_colour_ = colour;
  if (m_hDC) m_hDC->SetTextBackground(tw_ui::ToWxColour(colour));
  return old;
}

int CDC::SetBkMode(int mode) {
  int old = bk_mode_;
  bk_mode_ = mode;
  if (m_hDC) m_hDC->SetBackgroundMode(mode == TRANSPARENT ? wxBRUSHSTYLE_TRANSPARENT : wxBRUSHSTYLE_SOLID);
  return old;
}

int CDC::SetROP2(int mode) {
  // wx on GTK 3 draws with cairo, which has no XOR: the mode is kept and
  // lines are drawn plainly.
  int old = rop_;
  rop_ = mode;
  return old;
}

CPoint CDC::SetWindowOrg(int x, int y) {
  CPoint old = window_org_;
  window_org_ = CPoint(x, y);
  if (m_hDC) m_hDC->SetLogicalOrigin(x, y);
  return old;
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF colour) {
  if (!rect) return;
  FillSolidRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, colour);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF colour) {
  bk_colour_ = colour;
  if (!m_hDC || cx <= 0 || cy <= 0) return;
  m_hDC->SetPen(*wxTRANSPARENT_PEN);
  m_hDC->SetBrush(wxBrush(tw_ui::ToWxColour(colour)));
  m_hDC->DrawRectangle(x, y, cx, cy);
}

void CDC::FillRect(LPCRECT rect, CBrush* brush) {
  if (!rect || !brush || brush->IsNull()) return;
  COLORREF keep = bk_colour_;
  FillSolidRect(rect, brush->Colour());
  bk_colour_ = keep;
}

BOOL CDC::PatBlt(int x, int y, int width, int height, DWORD) {
  if (brush_ && !brush_->IsNull()) {
    COLORREF keep = bk_colour_;
    FillSolidRect(x, y, width, height, brush_->Colour());
    bk_colour_ = keep;
  }
  return TRUE;
}

BOOL CDC::DrawEdge(LPRECT rect, UINT edge, UINT flags) {
  if (!rect) return FALSE;
  CRect r(rect);
  if (m_hDC && (flags & BF_RECT) == BF_RECT) {
    // Flat sunken edge: a shadow line outside, a face line inside.
    COLORREF outer = (edge == EDGE_SUNKEN) ? GetSysColor(COLOR_BTNSHADOW) : GetSysColor(COLOR_BTNHIGHLIGHT);
    COLORREF inner = (flags & BF_FLAT) ? GetSysColor(COLOR_BTNFACE)
                     : (edge == EDGE_SUNKEN ? RGB(105, 105, 105) : GetSysColor(COLOR_BTNSHADOW));
    m_hDC->SetBrush(*wxTRANSPARENT_BRUSH);
    m_hDC->SetPen(wxPen(tw_ui::ToWxColour(outer)));
    m_hDC->DrawRectangle(r.left, r.top, r.Width(), r.Height());
    m_hDC->SetPen(wxPen(tw_ui::ToWxColour(inner)));
    m_hDC->DrawRectangle(r.left + 1, r.top + 1, r.Width() - 2, r.Height() - 2);
  }
  if (flags & BF_ADJUST) {
    r.DeflateRect(2, 2);
    *rect = r;
  }
  return TRUE;
}

CPoint CDC::MoveTo(int x, int y) {
  CPoint old = cur_;
  cur_ = CPoint(x, y);
  return old;
}

BOOL CDC::LineTo(int x, int y) {
  if (m_hDC) {
    m_hDC->SetPen(wxPen(tw_ui::ToWxColour(pen_ ? pen_->Colour() : 0), pen_ ? std::max(1, pen_->Width()) : 1));
    m_hDC->DrawLine(cur_.x, cur_.y, x, y);
  }
  cur_ = CPoint(x, y);
  return TRUE;
}

BOOL CDC::TextOut(int x, int y, const CString& text) {
  if (m_hDC) {
    LOGFONT lf;
    if (font_ && font_->GetLogFont(&lf) && lf.lfEscapement != 0)
      m_hDC->DrawRotatedText(tw_ui::ToWx(text), x, y, lf.lfEscapement / 10.0);
    else
      m_hDC->DrawText(tw_ui::ToWx(text), x, y);
  }
  return TRUE;
}

BOOL CDC::ExtTextOut(int x, int y, UINT options, LPCRECT rect, const CString& text, int*) {
  if (!m_hDC) return TRUE;
  if ((options & ETO_CLIPPED) && rect) {
    CRect r(rect);
    if (has_clip_) r.IntersectRect(r, clip_);
    m_hDC->DestroyClippingRegion();
    m_hDC->SetClippingRegion(r.left, r.top, r.Width(), r.Height());
    TextOut(x, y, text);
    m_hDC->DestroyClippingRegion();
    if (has_clip_) m_hDC->SetClippingRegion(clip_.left, clip_.top, clip_.Width(), clip_.Height());
  } else {
    TextOut(x, y, text);
  }
  return TRUE;
}

CSize CDC::GetTextExtent(const CString& text) const {
  if (m_hDC) {
    wxCoord w = 0, h = 0;
    m_hDC->GetTextExtent(tw_ui::ToWx(text), &w, &h);
    return CSize(w, h);
  }
  // No surface: an estimate from the font height.
  int h = 13;
  LOGFONT lf;
  if (font_ && font_->GetLogFont(&lf) && lf.lfHeight != 0) h = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
  return CSize(text.GetLength() * (h * 6 / 13 + 1), h);
}

int CDC::DrawText(const CString& text, LPRECT rect, UINT format) {
  if (!rect) return 0;
  CRect r(rect);
  // Lines: hard breaks, and with DT_WORDBREAK breaks between words that fit.
  std::vector<CString> lines;
  if (format & DT_SINGLELINE) {
    lines.push_back(text);
  } else {
    int start = 0;
    CString all = text;
    while (start <= all.GetLength()) {
      int nl = all.Find(u'\n', start);
      CString para = all.Mid(start, nl < 0 ? all.GetLength() - start : nl - start);
      para.Remove(u'\r');
      if (!(format & DT_WORDBREAK)) {
        lines.push_back(para);
      } else {
        CString line;
        int pos = 0;
        while (pos < para.GetLength()) {
          int sp = para.Find(u' ', pos);
          CString word = para.Mid(pos, sp < 0 ? para.GetLength() - pos : sp - pos + 1);
          pos += word.GetLength();
          CString candidate = line + word;
          CString trimmed = candidate;
          trimmed.TrimRight();
          if (!line.IsEmpty() && GetTextExtent(trimmed).cx > r.Width()) {
            line.TrimRight();
            lines.push_back(line);
            line = word;
          } else {
            line = candidate;
          }
        }
        line.TrimRight();
        lines.push_back(line);
      }
      if (nl < 0) break;
      start = nl + 1;
    }
  }
  int line_height = GetTextExtent(u"Ag").cy;
  int total = line_height * static_cast<int>(lines.size());
  int y = r.top;
  if ((format & DT_SINGLELINE) && (format & DT_VCENTER)) y = r.top + (r.Height() - line_height) / 2;
  if (m_hDC) {
    m_hDC->DestroyClippingRegion();
    CRect c = r;
    if (has_clip_) c.IntersectRect(c, clip_);
    m_hDC->SetClippingRegion(c.left, c.top, c.Width(), c.Height());
  }
  for (const CString& line : lines) {
    int w = GetTextExtent(line).cx;
    int x = r.left;
    if (format & DT_CENTER) x = r.left + (r.Width() - w) / 2;
    else if (format & DT_RIGHT) x = r.right - w;
    TextOut(x, y, line);
    y += line_height;
  }
  if (m_hDC) {
    m_hDC->DestroyClippingRegion();
    if (has_clip_) m_hDC->SetClippingRegion(clip_.left, clip_.top, clip_.Width(), clip_.Height());
  }
  return total;
}

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* source, int xsrc, int ysrc, DWORD) {
  if (!m_hDC || !source || !source->m_hDC) return TRUE;
  // Both contexts are addressed in their logical coordinates.
  m_hDC->Blit(x, y, width, height, source->m_hDC, xsrc, ysrc);
  return TRUE;
}

BOOL CDC::DrawIcon(int, int, void*) { return TRUE; }

// ---- window contexts ------------------------------------------------------------------------

CPaintDC::CPaintDC(CWnd* window) {
  m_hDC = tw_ui::CurrentPaintDC(window);
  if (window) window->GetClientRect(&bounds_);
  if (m_hDC) {
    m_hDC->SetBackgroundMode(wxBRUSHSTYLE_SOLID);
    if (CFont* f = window->GetFont()) SelectObject(f);
  }
}

CPaintDC::~CPaintDC() = default;

CClientDC::CClientDC(CWnd* window) {
  if (window) window->GetClientRect(&bounds_);
}

CWindowDC::CWindowDC(CWnd* window) {
  if (window) window->GetClientRect(&bounds_);
}

CGdiObject* GetStockObject(int index) {
  static CBrush null_brush;
  static bool init = (null_brush.CreateStockObject(NULL_BRUSH), true);
  (void)init;
  if (index == NULL_BRUSH) return &null_brush;
  if (index == DEFAULT_GUI_FONT) return CFont::DefaultGuiFont();
  return nullptr;
}
