// Internal glue between the window models and their wx widgets.
#pragma once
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
