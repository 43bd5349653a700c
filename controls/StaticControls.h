// Static texts: CTransparentStatic lets the parent's background show through
// and repaints it when the text changes; CFontStatic draws with a font,
// colour, style and alignment of its own.
#pragma once
#include "platform/ui/window_models.h"

class CTransparentStatic : public CStatic {
 public:
  CTransparentStatic() = default;
  ~CTransparentStatic() override { DestroyView(); }
  // WM_SETTEXT: the text changes, then the parent's area under the control
  // is repainted, so no trace of the old text stays.
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;
};

// Style flags of CFontStatic::SetFontStyle.
constexpr DWORD FS_BOLD = 0x01;
constexpr DWORD FS_ITALIC = 0x02;
constexpr DWORD FS_UNDERLINED = 0x04;
constexpr DWORD FS_STRIKETHROUGH = 0x08;
constexpr DWORD FS_ANTIALIAS = 0x10;
constexpr DWORD FS_CENTER = 0x20;
constexpr DWORD FS_RIGHT = 0x80;

class CFontStatic : public CStatic {
 public:
  CFontStatic();
  ~CFontStatic() override;
  // Stores face, height and colour and applies the style flags; the new look
  // shows at the next paint.
  void SetFontStatic(const CString& face, int height, COLORREF colour, DWORD flags);
  // Sets the style bytes the flags name (never clears them) and the alignment.
  void SetFontStyle(DWORD flags);
  void PreSubclassWindow() override;
  bool IsOwnerPainted() const override { return true; }
  void OnPaint() override;

  // The font description the next paint uses.
  LOGFONT GetPaintFont() const;
  // DT_LEFT, DT_CENTER or DT_RIGHT.
  UINT GetAlignment() const;

  BYTE m_bold = 0, m_italic = 0, m_underline = 0, m_strikeOut = 0, m_antialias = 0;
  BYTE m_backgroundSet = 0;
  BYTE m_center = 0, m_left = 1, m_right = 0;
  CString m_faceName = u"MS Sans Serif";
  COLORREF m_textColour = 0;
  COLORREF m_backgroundColour = 0;
  int m_height = 8;
};
