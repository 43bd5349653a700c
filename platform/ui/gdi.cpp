/*
 * Keeps the GDI drawing state (selected objects, colours, origin, clip, pen position) in plain
 * members and passes the actual drawing to tw_ui::Views() when the context has a wx surface.
 * Without a surface the same calls still update that state and report success, so layout code runs
 * without a display. Selected objects are held as raw pointers and must outlive their selection.
 * Text drawing narrows the wx clip for a moment and then restores it from has_clip_ and clip_, so
 * those two members stay the authority on clipping.
 */
#include "platform/ui/gdi.h"

#include "platform/ui/resources.h"
#include "platform/ui/view_internal.h"
#include "platform/ui/wnd.h"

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
    // lfFaceName has 32 units, so at most 31 are copied and the last is left for the terminator; a
    // 40-unit name keeps its first 31. A null face leaves the name empty, as LOGFONT initialises
    // it.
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
  // Drops the wx font made from the previous description; GetWxFont makes a new one from lf_ when
  // next asked.
  wx_.reset();
  return TRUE;
}

// The size is in tenths of a point, hence 720 rather than 72, and the division truncates: 90 gives
// 12 pixels, 80 gives 10. The height is passed as negative, which in a LOGFONT means character
// height rather than cell height.
BOOL CFont::CreatePointFont(int tenths_of_points, LPCTSTR face) {
  // 96 dots per inch: pixels = points * 96 / 72.
  return CreateFont(-(tenths_of_points * 96 / 720), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET,
                    0, 0, 0, 0, face);
}

// Returns 0 for a font that was not created, so callers such as TextOut and GetTextExtent use the
// result as a test before reading the structure.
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
  // Made on first use and cached, which is why wx_ is mutable. Before the GUI runs nothing is
  // cached, so a font created early still gets its wx font later.
  if (!wx_) wx_ = tw_ui::Views().MakeFont(lf_);
  return wx_.get();
}

CFont* CFont::DefaultGuiFont() {
  static CFont font;
  // The font is shared by the whole program. Checking created_ on each call, rather than once,
  // brings it back if someone has called DeleteObject on it.
  if (!font.created_) font.CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"");
  return &font;
}

// ---- CBitmap ------------------------------------------------------------------------------

CBitmap::CBitmap() = default;
CBitmap::~CBitmap() = default;

BOOL CBitmap::CreateCompatibleBitmap(CDC*, int width, int height) {
  // Sizes below 1 are raised to 1, and the size is recorded even without a display, so GetSize and
  // the bounds of a context still work.
  size_ = CSize(std::max(1, width), std::max(1, height));
  if (tw_ui::GuiRunning()) bmp_ = tw_ui::Views().MakeBitmap(size_.cx, size_.cy);
  return TRUE;
}

BOOL CBitmap::LoadBitmap(UINT resource_id) {
  const tw_ui::ImageData* image = tw_ui::FindImage(resource_id);
  if (!image) return FALSE;
  size_ = CSize(image->width, image->height);
  if (tw_ui::GuiRunning()) bmp_ = tw_ui::Views().MakeBitmap(*image);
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
    owned_ = tw_ui::Views().MakeMemoryDC();
    // m_hDC only borrows the context; owned_ keeps it alive, so the two must be cleared together,
    // as DeleteDC does.
    m_hDC = owned_.get();
  }
  return TRUE;
}

BOOL CDC::DeleteDC() {
  // The bitmap is taken out of the memory context before the context is destroyed, since wx ties a
  // bitmap to the context it is selected into.
  if (owned_) tw_ui::Views().SelectBitmap(owned_.get(), nullptr);
  owned_.reset();
  m_hDC = nullptr;
  return TRUE;
}

void CDC::ApplyFont() {
  if (m_hDC && font_ && font_->GetWxFont()) tw_ui::Views().SetFont(m_hDC, *font_->GetWxFont());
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
  if (m_hDC && tw_ui::Views().SelectBitmap(m_hDC, bitmap ? bitmap->GetWxBitmap() : nullptr)) ApplyFont();
  // The bitmap becomes the drawing surface, placed at the current window origin: with origin (10,
  // 20) a 100 x 50 bitmap gives bounds (10, 20, 110, 70). GetClipBox reports these when no clip is
  // set.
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
  // A null or deleted region removes the clip. The rectangle is copied, so the region may be
  // changed or destroyed afterwards.
  has_clip_ = region && region->IsCreated();
  if (has_clip_) clip_ = region->Rect();
  if (m_hDC) tw_ui::Views().SetClip(m_hDC, has_clip_ ? &clip_ : nullptr);
  return has_clip_ ? 2 : 1;
}

int CDC::IntersectClipRect(LPCRECT rect) {
  if (!rect) return 0;
  CRect r(rect);
  // Can only narrow an existing clip: (0, 0, 50, 50) met by (30, 30, 80, 80) leaves (30, 30, 50,
  // 50). Without a clip the rectangle is taken as it is.
  if (has_clip_) r.IntersectRect(r, clip_);
  clip_ = r;
  has_clip_ = true;
  if (m_hDC) tw_ui::Views().SetClip(m_hDC, &r);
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
  if (m_hDC) tw_ui::Views().SetTextColour(m_hDC, colour);
  return old;
}

COLORREF CDC::SetBkColor(COLORREF colour) {
  COLORREF old = bk_colour_;
  bk_colour_ = colour;
  if (m_hDC) tw_ui::Views().SetTextBackground(m_hDC, colour);
  return old;
}

int CDC::SetBkMode(int mode) {
  int old = bk_mode_;
  bk_mode_ = mode;
  if (m_hDC) tw_ui::Views().SetTransparentBackground(m_hDC, mode == TRANSPARENT);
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
  if (m_hDC) tw_ui::Views().SetOrigin(m_hDC, x, y);
  return old;
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF colour) {
  if (!rect) return;
  FillSolidRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, colour);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF colour) {
  // The fill colour becomes the recorded background colour even when nothing is drawn. FillRect
  // and PatBlt, which must not have this effect, save the old value and put it back.
  bk_colour_ = colour;
  if (!m_hDC || cx <= 0 || cy <= 0) return;
  tw_ui::Views().FillRect(m_hDC, CRect(x, y, x + cx, y + cy), colour);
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
    tw_ui::Views().FrameRect(m_hDC, r, outer);
    tw_ui::Views().FrameRect(m_hDC, CRect(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1), inner);
  }
  // Reserves the two one-pixel frames, whether or not they were drawn, so layout is the same
  // without a display: (0, 0, 100, 20) becomes (2, 2, 98, 18).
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
    tw_ui::Views().DrawLine(m_hDC, cur_, CPoint(x, y), pen_ ? pen_->Colour() : 0, pen_ ? std::max(1, pen_->Width()) : 1);
  }
  // The position advances without a surface too, so chained LineTo calls continue from the right
  // point.
  cur_ = CPoint(x, y);
  return TRUE;
}

BOOL CDC::TextOut(int x, int y, const CString& text) {
  if (m_hDC) {
    LOGFONT lf;
    // Escapement is in tenths of a degree: 900 is drawn at 90.0 degrees.
    const bool turned = font_ && font_->GetLogFont(&lf) && lf.lfEscapement != 0;
    tw_ui::Views().DrawText(m_hDC, text, x, y, turned ? lf.lfEscapement / 10.0 : 0.0);
  }
  return TRUE;
}

BOOL CDC::ExtTextOut(int x, int y, UINT options, LPCRECT rect, const CString& text, int*) {
  if (!m_hDC) return TRUE;
  if ((options & ETO_CLIPPED) && rect) {
    CRect r(rect);
    if (has_clip_) r.IntersectRect(r, clip_);
    // Set on the wx context only; clip_ is left alone so that the caller's clip can be restored
    // after the text.
    tw_ui::Views().SetClip(m_hDC, &r);
    TextOut(x, y, text);
    tw_ui::Views().SetClip(m_hDC, has_clip_ ? &clip_ : nullptr);
  } else {
    TextOut(x, y, text);
  }
  return TRUE;
}

CSize CDC::GetTextExtent(const CString& text) const {
  if (m_hDC) return tw_ui::Views().TextExtent(m_hDC, text);
  // No surface: an estimate from the font height.
  int h = 13;
  LOGFONT lf;
  // The sign of the height is dropped. With height 13 each character counts 13 * 6 / 13 + 1 = 7
  // pixels, so ten characters measure 70 x 13.
  if (font_ && font_->GetLogFont(&lf) && lf.lfHeight != 0) h = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
  return CSize(text.GetLength() * (h * 6 / 13 + 1), h);
}

// `text` with its middle given up for "..." so that it is at most `width`
// wide in the context's font: its start and its end as evenly as fits
// (the end, with a path's last folder, gets the odd character). A text
// that fits is returned as it is.
CString CDC::ElideMiddle(const CString& text, int width) const {
  if (GetTextExtent(text).cx <= width) return text;
  const int length = text.GetLength();
  const auto kept = [&](int count) { return text.Left(count / 2) + u"..." + text.Right(count - count / 2); };
  // The widest cut that fits: found by halving, as the width grows with
  // what is kept.
  int low = 0, high = length - 1;
  // Rounding middle up makes low = middle always progress. For 20 characters of 7 pixels and width
  // 70, the tries 10, 5, 7, 8 end at low = 7: three characters, the dots, four characters. Keeping
  // 0 is never measured, so a width too small even for "..." still returns "...".
  while (low < high) {
    const int middle = (low + high + 1) / 2;
    if (GetTextExtent(kept(middle)).cx <= width) low = middle;
    else high = middle - 1;
  }
  return kept(low);
}

int CDC::DrawText(const CString& text, LPRECT rect, UINT format) {
  if (!rect) return 0;
  CRect r(rect);
  // Lines: hard breaks, and with DT_WORDBREAK breaks between words that fit.
  std::vector<CString> lines;
  if (format & DT_SINGLELINE) {
    lines.push_back((format & DT_PATH_ELLIPSIS) ? ElideMiddle(text, r.Width()) : text);
  } else {
    int start = 0;
    CString all = text;
    // The <= lets a text ending in a line break yield a last empty line, and an empty text yield
    // one empty line; both count in the returned height.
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
          // A word carries its trailing space, so joining words restores the text; the space is
          // trimmed before measuring and so cannot force a break.
          CString word = para.Mid(pos, sp < 0 ? para.GetLength() - pos : sp - pos + 1);
          pos += word.GetLength();
          CString candidate = line + word;
          CString trimmed = candidate;
          trimmed.TrimRight();
          // An empty line accepts its word unmeasured, so a word wider than the rectangle is kept
          // whole and later clipped. At 7 pixels a character and width 35, "aa bbb cc" becomes
          // three lines, as "aa bbb" and "bbb cc" each need 42.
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
  // Measured from a fixed sample, so empty lines take the same height as others.
  int line_height = GetTextExtent(u"Ag").cy;
  int total = line_height * static_cast<int>(lines.size());
  int y = r.top;
  // Only a single line is centred vertically: a 13-pixel line in a height of 30 starts 8 below the
  // top.
  if ((format & DT_SINGLELINE) && (format & DT_VCENTER)) y = r.top + (r.Height() - line_height) / 2;
  if (m_hDC) {
    CRect c = r;
    if (has_clip_) c.IntersectRect(c, clip_);
    tw_ui::Views().SetClip(m_hDC, &c);
  }
  for (const CString& line : lines) {
    int w = GetTextExtent(line).cx;
    int x = r.left;
    if (format & DT_CENTER) x = r.left + (r.Width() - w) / 2;
    else if (format & DT_RIGHT) x = r.right - w;
    TextOut(x, y, line);
    y += line_height;
  }
  if (m_hDC) tw_ui::Views().SetClip(m_hDC, has_clip_ ? &clip_ : nullptr);
  return total;
}

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* source, int xsrc, int ysrc, DWORD) {
  if (!m_hDC || !source || !source->m_hDC) return TRUE;
  // Both contexts are addressed in their logical coordinates.
  tw_ui::Views().Blit(m_hDC, x, y, width, height, source->m_hDC, xsrc, ysrc);
  return TRUE;
}

BOOL CDC::DrawIcon(int, int, void*) { return TRUE; }

// ---- window contexts ------------------------------------------------------------------------

CPaintDC::CPaintDC(CWnd* window) {
  m_hDC = tw_ui::CurrentPaintDC(window);
  if (window) window->GetClientRect(&bounds_);
  if (m_hDC) {
    // Brings the wx context in line with bk_mode_, which starts as OPAQUE.
    tw_ui::Views().SetTransparentBackground(m_hDC, false);
    if (CFont* f = window->GetFont()) SelectObject(f);
  }
}

CPaintDC::~CPaintDC() = default;

CClientDC::CClientDC(CWnd* window) {
  // m_hDC stays null, so drawing calls have no effect while GetClipBox still reports the client
  // area.
  if (window) window->GetClientRect(&bounds_);
}

CWindowDC::CWindowDC(CWnd* window) {
  if (window) window->GetClientRect(&bounds_);
}

CGdiObject* GetStockObject(int index) {
  static CBrush null_brush;
  // The static initialiser runs the setup once, on the first call; null_brush has to be declared
  // before it.
  static bool init = (null_brush.CreateStockObject(NULL_BRUSH), true);
  (void)init;
  if (index == NULL_BRUSH) return &null_brush;
  if (index == DEFAULT_GUI_FONT) return CFont::DefaultGuiFont();
  // Any other index gives null, so callers must check before using the result.
  return nullptr;
}
