// Fonts, bitmaps and drawing on wx device contexts: the wx layer's half of
// the drawing contexts of gdi.h (WxViews, view_internal.h).
#include <wx/dc.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include "platform/ui/gdi.h"
#include "platform/ui/view_internal.h"
#include "platform/ui/wxconv.h"

namespace tw_ui {

// Returns null when wx cannot build the font, so callers must check. Heights of -16 and 16 both
// give a 16 pixel font.
std::shared_ptr<wxFont> WxViews::MakeFont(const LOGFONT& lf) {
  // Height: negative is the character height, positive the cell height; 0
  // the default size. Both become a pixel size here.
  int px = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
  if (px == 0) px = 13;
  // A width of 0 leaves the character width to wx.
  wxFontInfo info(wxSize(0, px));
  CString face(lf.lfFaceName);
  if (!face.IsEmpty()) info.FaceName(ToWx(face));
  info.Bold(lf.lfWeight >= 600).Italic(lf.lfItalic != 0).Underlined(lf.lfUnderline != 0)
      .Strikethrough(lf.lfStrikeOut != 0);
  // Must follow Bold(), which sets the weight too: 500 stays normal, 700 is bold, 900 ends up
  // heavy.
  if (lf.lfWeight >= 800) info.Weight(wxFONTWEIGHT_HEAVY);
  info.AntiAliased(lf.lfQuality == ANTIALIASED_QUALITY || lf.lfQuality == 0);
  auto font = std::make_shared<wxFont>(info);
  if (!font->IsOk()) return nullptr;
  return font;
}

std::shared_ptr<wxBitmap> WxViews::MakeBitmap(int width, int height) {
  // The depth is fixed at 24 bits, whatever the display uses.
  return std::make_shared<wxBitmap>(width, height, 24);
}

std::shared_ptr<wxBitmap> WxViews::MakeBitmap(const ImageData& image) {
  return std::make_shared<wxBitmap>(ToWxBitmap(image));
}

std::shared_ptr<wxDC> WxViews::MakeMemoryDC() { return std::make_shared<wxMemoryDC>(); }

// Returns false for a context that is not a memory context. A null bitmap selects wxNullBitmap,
// which frees the current one for use in another context.
bool WxViews::SelectBitmap(wxDC* dc, wxBitmap* bitmap) {
  auto* mem = dynamic_cast<wxMemoryDC*>(dc);
  if (!mem) return false;
  if (bitmap) mem->SelectObject(*bitmap);
  else mem->SelectObject(wxNullBitmap);
  return true;
}

void WxViews::SetFont(wxDC* dc, const wxFont& font) { dc->SetFont(font); }

void WxViews::SetClip(wxDC* dc, const CRect* clip) {
  // SetClippingRegion intersects with the region already set, so the old one has to go first;
  // otherwise the clip could only shrink. A null clip leaves drawing unrestricted.
  dc->DestroyClippingRegion();
  if (clip) dc->SetClippingRegion(clip->left, clip->top, clip->Width(), clip->Height());
}

void WxViews::SetTextColour(wxDC* dc, COLORREF colour) { dc->SetTextForeground(ToWxColour(colour)); }

void WxViews::SetTextBackground(wxDC* dc, COLORREF colour) { dc->SetTextBackground(ToWxColour(colour)); }

void WxViews::SetTransparentBackground(wxDC* dc, bool transparent) {
  // The colour from SetTextBackground shows behind text only in solid mode.
  dc->SetBackgroundMode(transparent ? wxBRUSHSTYLE_TRANSPARENT : wxBRUSHSTYLE_SOLID);
}

// The given logical point lands on the device origin: with origin (0, 40), unscaled, y 50 is drawn
// at 10.
void WxViews::SetOrigin(wxDC* dc, int x, int y) { dc->SetLogicalOrigin(x, y); }

void WxViews::FillRect(wxDC* dc, const CRect& rect, COLORREF colour) {
  // Without this, the pen left by an earlier call would outline the filled area.
  dc->SetPen(*wxTRANSPARENT_PEN);
  dc->SetBrush(wxBrush(ToWxColour(colour)));
  dc->DrawRectangle(rect.left, rect.top, rect.Width(), rect.Height());
}

void WxViews::FrameRect(wxDC* dc, const CRect& rect, COLORREF colour) {
  // The transparent brush keeps what is already drawn inside the frame.
  dc->SetBrush(*wxTRANSPARENT_BRUSH);
  dc->SetPen(wxPen(ToWxColour(colour)));
  dc->DrawRectangle(rect.left, rect.top, rect.Width(), rect.Height());
}

void WxViews::DrawLine(wxDC* dc, CPoint from, CPoint to, COLORREF colour, int width) {
  dc->SetPen(wxPen(ToWxColour(colour), width));
  dc->DrawLine(from.x, from.y, to.x, to.y);
}

void WxViews::DrawText(wxDC* dc, const CString& text, int x, int y, double angle_degrees) {
  if (angle_degrees != 0.0) dc->DrawRotatedText(ToWx(text), x, y, angle_degrees);
  else dc->DrawText(ToWx(text), x, y);
}

CSize WxViews::TextExtent(wxDC* dc, const CString& text) {
  wxCoord w = 0, h = 0;
  // Measures in the context's current font, so SetFont has to come first.
  dc->GetTextExtent(ToWx(text), &w, &h);
  return CSize(w, h);
}

void WxViews::Blit(wxDC* to, int x, int y, int width, int height, wxDC* from, int xsrc, int ysrc) {
  // Both contexts are addressed in their logical coordinates.
  to->Blit(x, y, width, height, from, xsrc, ysrc);
}

}  // namespace tw_ui
