// The installed view system, and what every window asks of its widget
// through it (see view_system.h). No wx here: the wx layer's half of these
// is in view.cpp.
#include "platform/ui/view_system.h"

#include <atomic>
#include "platform/ui/view_internal.h"
#include "platform/ui/wnd.h"

namespace tw_ui {

namespace {
ViewSystem g_no_views;
std::atomic<ViewSystem*> g_views{&g_no_views};
// One slot per thread, so a paint under way on one thread is never found by a lookup from another.
thread_local PaintSlot t_paint;
}  // namespace

ViewSystem& Views() { return *g_views.load(); }

// Only the pointer is stored: the caller keeps ownership, and `views` must outlive its use by
// every thread.
void InstallViewSystem(ViewSystem* views) { g_views.store(views ? views : &g_no_views); }

bool GuiRunning() { return Views().Running(); }

bool IsUiThread() { return Views().OnUiThread(); }

void PostToUi(std::function<void()> fn) { Views().Post(std::move(fn)); }

void ViewSetCapture(CWnd* window, bool capture) {
  if (window) Views().SetCapture(*window, capture);
}

// Swapping the returned slot back in after a nested paint restores the outer paint's context.
PaintSlot SwapPaintSlot(PaintSlot slot) {
  PaintSlot old = t_paint;
  t_paint = slot;
  return old;
}

wxDC* CurrentPaintDC(const CWnd* window) {
  return t_paint.window == window ? t_paint.dc : nullptr;
}

}  // namespace tw_ui

// ---- CWnd's requests to its widget -------------------------------------------------------

wxWindow* CWnd::GetViewWindow() const { return m_view ? tw_ui::Views().ViewWindow(*this) : nullptr; }

void CWnd::RequestViewSync(unsigned bits) {
  if (!m_hasView.load()) return;
  if (tw_ui::IsUiThread()) {
    // Bits queued by other threads are taken along: pending 0x1 and a request for 0x4 are applied
    // as 0x5 in one pass, and the queued call then finds nothing left.
    bits |= m_pendingSync.exchange(0);
    if (m_view) {
      m_syncCount.fetch_add(1);
      ApplyViewSync(bits);
    }
    return;
  }
  // The bits go in before the post, since the queued call may run at once and must find them.
  m_pendingSync.fetch_or(bits);
  PostSync();
}

void CWnd::PostSync() {
  if (m_syncPosted.exchange(true)) return;
  std::weak_ptr<int> alive = m_alive;
  tw_ui::PostToUi([this, alive] {
    // The queued call can run after the window is gone, so m_alive is tested before any member is
    // touched.
    if (!alive.lock()) return;
    // Cleared before the bits are taken: a request arriving after the exchange then posts again.
    // In the other order its bits could be left behind with no call queued.
    m_syncPosted.store(false);
    unsigned bits = m_pendingSync.exchange(0);
    if (bits && m_view) {
      m_syncCount.fetch_add(1);
      ApplyViewSync(bits);
    }
  });
}

void CWnd::ApplyViewSync(unsigned bits) { tw_ui::Views().ApplySync(*this, bits); }

wxWindow* CWnd::CreateViewWindow(wxWindow* parent_view) { return tw_ui::Views().CreateView(*this, parent_view); }

void CWnd::CreateViewTree() { tw_ui::Views().CreateViewTree(*this); }

void CWnd::DestroyView() {
  if (m_view) tw_ui::Views().DestroyView(*this);
}

void CWnd::SetFocus() {
  if (m_hasView.load()) tw_ui::Views().SetFocus(*this);
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXVSCROLL: return 17;
    case SM_CYHSCROLL: return 17;
    case SM_CXSCREEN: return tw_ui::Views().ScreenMetric(SM_CXSCREEN);
    case SM_CYSCREEN: return tw_ui::Views().ScreenMetric(SM_CYSCREEN);
    default: return 0;
  }
}

BOOL GetCursorPos(LPPOINT point) {
  // FALSE means only a null pointer; without views the position is reported as (0, 0) with TRUE.
  if (!point) return FALSE;
  CPoint p = tw_ui::Views().CursorPos();
  point->x = p.x;
  point->y = p.y;
  return TRUE;
}
