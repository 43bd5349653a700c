// Internal glue between the window models and their wx widgets, seen by
// both libraries of this folder: the browser's model, the paint slot, and
// the declaration of the wx layer's view system. Only tw_platform_ui defines
// what touches wx (WxViews, the browser view); the models reach it through
// tw_ui::Views() alone.
#pragma once
#include "platform/ui/view_system.h"
#include "platform/ui/wnd.h"
#include <atomic>

class wxWebView;
struct CWnd::BrowserModel {
  CString url;                      // the address asked for last
  unsigned long long generation = 0;  // bumped by every navigation
  std::atomic<int> loaded{0};
  CString loaded_url;
  wxWebView* view = nullptr;        // user-interface thread only
};

class wxDC;
class wxWindow;
namespace tw_ui {
// Takes or releases the mouse for a window's widget (posted when needed).
void ViewSetCapture(CWnd* window, bool capture);
// The paint context of the window being painted on this thread, if any.
wxDC* CurrentPaintDC(const CWnd* window);
struct PaintSlot {
  const CWnd* window = nullptr;
  wxDC* dc = nullptr;
};
// Makes `slot` the current paint context; returns the previous one.
PaintSlot SwapPaintSlot(PaintSlot slot);
// Browser windows (browser.cpp).
wxWindow* CreateBrowserView(CWnd* window, wxWindow* parent);
void BrowserSync(CWnd* window);
}  // namespace tw_ui

namespace tw_ui {
// The wx layer's view system (view.cpp; fonts, bitmaps and drawing in
// gdi_view.cpp). StartGui installs it; it stays installed, and once the
// application has stopped it behaves as the system without views.
class WxViews : public ViewSystem {
 public:
  bool Running() const override;
  bool OnUiThread() const override;
  void Post(std::function<void()> fn) override;

  wxWindow* CreateView(CWnd& window, wxWindow* parent_view) override;
  void ApplySync(CWnd& window, unsigned bits) override;
  void CreateViewTree(CWnd& window) override;
  void DestroyView(CWnd& window) override;
  wxWindow* ViewWindow(const CWnd& window) const override;
  void SetFocus(CWnd& window) override;
  void SetCapture(CWnd& window, bool capture) override;
  int ScreenMetric(int index) const override;
  CPoint CursorPos() const override;
  HTREEITEM TreeHitTest(const CTreeCtrl& tree, CPoint point, UINT* flags) const override;
  BOOL TreeItemRect(const CTreeCtrl& tree, HTREEITEM item, LPRECT rect, BOOL text_only) const override;
  int ListHitTest(const CListCtrl& list, CPoint point, UINT* flags) const override;
  BOOL ListItemRect(const CListCtrl& list, int item, LPRECT rect, UINT code) const override;
  UINT ListDrawnItemState(const CListCtrl& list, int item) const override;
  int StringWidth(const CWnd& window, const CString& text) const override;

  std::shared_ptr<wxFont> MakeFont(const LOGFONT& font) override;
  std::shared_ptr<wxBitmap> MakeBitmap(int width, int height) override;
  std::shared_ptr<wxBitmap> MakeBitmap(const ImageData& image) override;
  std::shared_ptr<wxDC> MakeMemoryDC() override;
  bool SelectBitmap(wxDC* dc, wxBitmap* bitmap) override;
  void SetFont(wxDC* dc, const wxFont& font) override;
  void SetClip(wxDC* dc, const CRect* clip) override;
  void SetTextColour(wxDC* dc, COLORREF colour) override;
  void SetTextBackground(wxDC* dc, COLORREF colour) override;
  void SetTransparentBackground(wxDC* dc, bool transparent) override;
  void SetOrigin(wxDC* dc, int x, int y) override;
  void FillRect(wxDC* dc, const CRect& rect, COLORREF colour) override;
  void FrameRect(wxDC* dc, const CRect& rect, COLORREF colour) override;
  void DrawLine(wxDC* dc, CPoint from, CPoint to, COLORREF colour, int width) override;
  void DrawText(wxDC* dc, const CString& text, int x, int y, double angle_degrees) override;
  CSize TextExtent(wxDC* dc, const CString& text) override;
  void Blit(wxDC* to, int x, int y, int width, int height, wxDC* from, int xsrc, int ysrc) override;
};
WxViews& TheWxViews();
}  // namespace tw_ui
