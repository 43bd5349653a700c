// The seam between the window models (tw_platform_ui_model: windows,
// controls, menus, fonts and drawing contexts, no wx) and their wx views
// (tw_platform_ui). Everything a model does to a widget goes through the
// installed ViewSystem. The base class is the system without views: no
// widget is ever made, posts run at once on the calling thread and drawing
// draws nothing, so the store readers, previews and exporters link and run
// without the window toolkit. The wx layer installs its own system when its
// application starts (StartGui); it stays installed, and once the
// application has stopped it answers as the system without views.
#pragma once
#include <functional>
#include <memory>
#include "platform/base/CString.h"
#include "platform/ui/windef.h"

class wxWindow;
class wxDC;
class wxFont;
class wxBitmap;
class CWnd;
class CTreeCtrl;
class CListCtrl;
struct LOGFONT;

namespace tw_ui {
struct ImageData;

class ViewSystem {
 public:
  virtual ~ViewSystem() = default;

  // ---- the user-interface thread ---------------------------------------------------
  // True once the application runs (a display exists).
  virtual bool Running() const { return false; }
  virtual bool OnUiThread() const { return true; }
  // Runs fn on the user-interface thread, after what was posted before.
  virtual void Post(std::function<void()> fn) { fn(); }

  // ---- widgets of windows (user-interface thread) ---------------------------------------
  // The widget of a window, by what the window is (its class, a tree, a list).
  virtual wxWindow* CreateView(CWnd&, wxWindow*) { return nullptr; }
  // Brings a window's widget up to date for the given sync bits.
  virtual void ApplySync(CWnd&, unsigned) {}
  virtual void CreateViewTree(CWnd&) {}
  virtual void DestroyView(CWnd&) {}
  virtual wxWindow* ViewWindow(const CWnd&) const { return nullptr; }
  virtual void SetFocus(CWnd&) {}
  virtual void SetCapture(CWnd&, bool) {}
  // SM_CXSCREEN and SM_CYSCREEN of the display.
  virtual int ScreenMetric(int index) const { return index == 0 ? 1280 : 1024; }
  virtual CPoint CursorPos() const { return CPoint(0, 0); }
  // Questions only a widget answers (nothing is ever hit without one; the
  // caller has set the flags to "nowhere").
  virtual HTREEITEM TreeHitTest(const CTreeCtrl&, CPoint, UINT*) const { return nullptr; }
  virtual BOOL TreeItemRect(const CTreeCtrl&, HTREEITEM, LPRECT, BOOL) const { return FALSE; }
  virtual int ListHitTest(const CListCtrl&, CPoint, UINT*) const { return -1; }
  virtual BOOL ListItemRect(const CListCtrl&, int, LPRECT, UINT) const { return FALSE; }
  virtual UINT ListDrawnItemState(const CListCtrl&, int) const { return 0; }
  // How wide `text` is in the window's own font; 0 without a widget.
  virtual int StringWidth(const CWnd&, const CString&) const { return 0; }

  // ---- fonts, bitmaps and drawing -----------------------------------------------------
  // Without views there is no surface: a context's wxDC* stays null, so the
  // drawing calls below are reached only with one.
  virtual std::shared_ptr<wxFont> MakeFont(const LOGFONT&) { return nullptr; }
  virtual std::shared_ptr<wxBitmap> MakeBitmap(int, int) { return nullptr; }
  virtual std::shared_ptr<wxBitmap> MakeBitmap(const ImageData&) { return nullptr; }
  virtual std::shared_ptr<wxDC> MakeMemoryDC() { return nullptr; }
  // Selects a bitmap (null: none) into a memory context; false for others.
  virtual bool SelectBitmap(wxDC*, wxBitmap*) { return false; }
  virtual void SetFont(wxDC*, const wxFont&) {}
  // Replaces the clipping rectangle (null: none).
  virtual void SetClip(wxDC*, const CRect*) {}
  virtual void SetTextColour(wxDC*, COLORREF) {}
  virtual void SetTextBackground(wxDC*, COLORREF) {}
  virtual void SetTransparentBackground(wxDC*, bool) {}
  virtual void SetOrigin(wxDC*, int, int) {}
  virtual void FillRect(wxDC*, const CRect&, COLORREF) {}
  virtual void FrameRect(wxDC*, const CRect&, COLORREF) {}
  virtual void DrawLine(wxDC*, CPoint, CPoint, COLORREF, int) {}
  // Text at (x, y), turned by angle_degrees (counter-clockwise) when not 0.
  virtual void DrawText(wxDC*, const CString&, int, int, double) {}
  virtual CSize TextExtent(wxDC*, const CString&) { return CSize(); }
  virtual void Blit(wxDC*, int, int, int, int, wxDC*, int, int) {}
};

// The installed system (the one without views until the wx layer installs
// its own). Never null.
ViewSystem& Views();
// Installs `views` (null: back to the system without views).
void InstallViewSystem(ViewSystem* views);

}  // namespace tw_ui
