// Drawing classes over wxDC: CDC, CPaintDC, CClientDC, CWindowDC, CFont,
// CBrush, CPen, CBitmap, CRgn. Only what the program's painting code calls.
// A CDC without a wx context (no display) accepts every call and draws
// nothing; text extents are then estimated from the font height.
#pragma once
#include <memory>
#include "platform/base/CString.h"
#include "platform/ui/windef.h"

class wxDC;
class wxFont;
class wxBitmap;
class CWnd;

struct LOGFONT {
  LONG lfHeight = 0;
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = 400;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 1;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  char16_t lfFaceName[32] = {};
};
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr int FW_HEAVY = 900;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE OUT_DEFAULT_PRECIS = 0;
constexpr BYTE OUT_CHARACTER_PRECIS = 2;
constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
constexpr BYTE CLIP_CHARACTER_PRECIS = 1;
constexpr BYTE DEFAULT_QUALITY = 0;
constexpr BYTE ANTIALIASED_QUALITY = 4;
constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE FF_DONTCARE = 0;

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr int R2_COPYPEN = 13;
constexpr int R2_NOTXORPEN = 10;
constexpr int PS_SOLID = 0;
constexpr int MM_TEXT = 1;
constexpr DWORD SRCCOPY = 0x00CC0020u;
constexpr DWORD PATCOPY = 0x00F00021u;
constexpr UINT DT_LEFT = 0x0u;
constexpr UINT DT_CENTER = 0x1u;
constexpr UINT DT_RIGHT = 0x2u;
constexpr UINT DT_VCENTER = 0x4u;
constexpr UINT DT_WORDBREAK = 0x10u;
constexpr UINT DT_SINGLELINE = 0x20u;
constexpr UINT DT_NOPREFIX = 0x800u;
// With DT_SINGLELINE: a text wider than the rectangle gives up its middle
// for "...", keeping its start and as much of its end as fits.
constexpr UINT DT_PATH_ELLIPSIS = 0x4000u;
constexpr UINT ETO_CLIPPED = 0x4u;
constexpr UINT EDGE_SUNKEN = 0xAu;
constexpr UINT EDGE_RAISED = 0x5u;
constexpr UINT BF_RECT = 0xFu;
constexpr UINT BF_ADJUST = 0x2000u;
constexpr UINT BF_FLAT = 0x4000u;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int DEFAULT_GUI_FONT = 17;
constexpr int RGN_COPY = 5;

class CGdiObject {
 public:
  virtual ~CGdiObject() = default;
  virtual BOOL DeleteObject() { return TRUE; }
};

class CFont : public CGdiObject {
 public:
  CFont();
  ~CFont() override;
  BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                  BYTE underline, BYTE strike_out, BYTE char_set, BYTE out_precision,
                  BYTE clip_precision, BYTE quality, BYTE pitch_and_family, LPCTSTR face);
  BOOL CreateFontIndirect(const LOGFONT* font);
  BOOL CreatePointFont(int tenths_of_points, LPCTSTR face);
  int GetLogFont(LOGFONT* font) const;
  BOOL DeleteObject() override;
  bool IsCreated() const { return created_; }
  // The wx font (display only); null when none can be made.
  const wxFont* GetWxFont() const;
  // The font the program's windows use when they set none.
  static CFont* DefaultGuiFont();

 private:
  LOGFONT lf_;
  bool created_ = false;
  mutable std::shared_ptr<wxFont> wx_;  // made by the view system, with a display only
};

class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
  BOOL CreateSolidBrush(COLORREF colour) { colour_ = colour; null_ = false; return TRUE; }
  BOOL CreateStockObject(int index) { null_ = index == NULL_BRUSH; return TRUE; }
  COLORREF Colour() const { return colour_; }
  bool IsNull() const { return null_; }

 private:
  COLORREF colour_ = 0;
  bool null_ = true;
};

class CPen : public CGdiObject {
 public:
  CPen() = default;
  CPen(int style, int width, COLORREF colour) { CreatePen(style, width, colour); }
  BOOL CreatePen(int style, int width, COLORREF colour) {
    style_ = style; width_ = width; colour_ = colour; return TRUE;
  }
  COLORREF Colour() const { return colour_; }
  int Width() const { return width_; }

 private:
  int style_ = PS_SOLID;
  int width_ = 1;
  COLORREF colour_ = 0;
};

class CDC;
class CBitmap : public CGdiObject {
 public:
  CBitmap();
  ~CBitmap() override;
  BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
  BOOL LoadBitmap(UINT resource_id);
  BOOL DeleteObject() override;
  CSize GetSize() const;
  wxBitmap* GetWxBitmap() const { return bmp_.get(); }

 private:
  std::shared_ptr<wxBitmap> bmp_;  // made by the view system, with a display only
  CSize size_;
};

class CRgn : public CGdiObject {
 public:
  BOOL CreateRectRgnIndirect(LPCRECT rect) { rect_ = CRect(rect); created_ = true; return TRUE; }
  BOOL CreateRectRgn(int l, int t, int r, int b) { rect_ = CRect(l, t, r, b); created_ = true; return TRUE; }
  BOOL SetRectRgn(LPCRECT rect) { return CreateRectRgnIndirect(rect); }
  BOOL DeleteObject() override { created_ = false; return TRUE; }
  const CRect& Rect() const { return rect_; }
  bool IsCreated() const { return created_; }

 private:
  CRect rect_;
  bool created_ = false;
};

class CDC {
 public:
  CDC();
  virtual ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  wxDC* m_hDC = nullptr;      // the wx context; null without a display
  BOOL m_bPrinting = FALSE;
  wxDC* GetSafeHdc() const { return m_hDC; }
  BOOL IsPrinting() const { return m_bPrinting; }

  BOOL CreateCompatibleDC(CDC* other);
  BOOL DeleteDC();

  CFont* SelectObject(CFont* font);
  CBitmap* SelectObject(CBitmap* bitmap);
  CBrush* SelectObject(CBrush* brush);
  CPen* SelectObject(CPen* pen);
  int SelectClipRgn(CRgn* region);
  int IntersectClipRect(LPCRECT rect);
  int GetClipBox(LPRECT rect) const;

  COLORREF SetTextColor(COLORREF colour);
  COLORREF GetTextColor() const { return text_colour_; }
  COLORREF SetBkColor(COLORREF colour);
  COLORREF GetBkColor() const { return bk_colour_; }
  int SetBkMode(int mode);
  int SetROP2(int mode);
  int SetMapMode(int mode) { int old = map_mode_; map_mode_ = mode; return old; }
  int GetMapMode() const { return map_mode_; }
  CSize SetWindowExt(SIZE s) { CSize old = window_ext_; window_ext_ = CSize(s.cx, s.cy); return old; }
  CSize GetWindowExt() const { return window_ext_; }
  CSize SetViewportExt(SIZE s) { CSize old = viewport_ext_; viewport_ext_ = CSize(s.cx, s.cy); return old; }
  CSize GetViewportExt() const { return viewport_ext_; }
  CPoint SetWindowOrg(int x, int y);
  CPoint GetWindowOrg() const { return window_org_; }
  void LPtoDP(LPRECT) const {}
  void DPtoLP(LPRECT) const {}

  void FillSolidRect(LPCRECT rect, COLORREF colour);
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF colour);
  void FillRect(LPCRECT rect, CBrush* brush);
  BOOL PatBlt(int x, int y, int width, int height, DWORD rop);
  BOOL DrawEdge(LPRECT rect, UINT edge, UINT flags);
  CPoint MoveTo(int x, int y);
  BOOL LineTo(int x, int y);
  BOOL TextOut(int x, int y, const CString& text);
  BOOL ExtTextOut(int x, int y, UINT options, LPCRECT rect, const CString& text, int* = nullptr);
  int DrawText(const CString& text, LPRECT rect, UINT format);
  CString ElideMiddle(const CString& text, int width) const;
  CSize GetTextExtent(const CString& text) const;
  BOOL BitBlt(int x, int y, int width, int height, CDC* source, int xsrc, int ysrc, DWORD rop);
  BOOL DrawIcon(int x, int y, void* icon);

 protected:
  void ApplyFont();
  std::shared_ptr<wxDC> owned_;  // a memory context made by CreateCompatibleDC (with a display)
  CFont* font_ = nullptr;
  CBitmap* bitmap_ = nullptr;
  CBrush* brush_ = nullptr;
  CPen* pen_ = nullptr;
  COLORREF text_colour_ = 0;
  COLORREF bk_colour_ = RGB(255, 255, 255);
  int bk_mode_ = OPAQUE;
  int rop_ = R2_COPYPEN;
  int map_mode_ = MM_TEXT;
  CSize window_ext_{1, 1};
  CSize viewport_ext_{1, 1};
  CPoint window_org_;
  CPoint cur_;
  CRect clip_;
  bool has_clip_ = false;
  CRect bounds_;  // the drawing surface, logical coordinates
};

// Paint context of a window's OnPaint (only inside the view's paint event;
// elsewhere it is a context without a surface).
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* window);
  ~CPaintDC() override;
};

// Context of a window's client area outside painting. wx on GTK 3 cannot
// draw on a window outside its paint event; such drawing is dropped and the
// window is repainted instead.
class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd* window);
};
class CWindowDC : public CDC {
 public:
  explicit CWindowDC(CWnd* window);
};

// Stock objects.
CGdiObject* GetStockObject(int index);
