// CWnd: a window of the program. Its state (text, styles, rectangle,
// enable and visible states, and in the derived controls their items) lives
// in a model guarded by the window's own lock; a wx widget, when one exists,
// is a view of that model. Any thread may read or write the model; writes
// from other threads reach the widget through one post to the user-interface
// thread, so many writes in a row cost one repaint. Without a display (tests,
// workers) a window is a model only and behaves the same.
//
// Message maps become explicit Bind* calls; virtual handlers keep MFC names.
// Notifications (WM_NOTIFY, WM_COMMAND) run on the thread that made the
// change, as a direct call: a control changed by a worker notifies its
// parent on that worker. Handlers that need the user-interface thread post
// there (UiDispatcher()); the user-interface thread never waits for a worker.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "platform/base/CString.h"
#include "platform/ui/windef.h"

class wxWindow;
class CWnd;
class CDC;
class CFont;
class CMenu;
class CDataExchange;
using HWND = CWnd*;
using HDWP = struct DeferWindowPosBatch*;

namespace tw_ui {
class ViewLink;  // the widget behind a window (user-interface thread only)
class WxViews;   // the wx layer's ViewSystem (view_system.h)

// The lock of one window's model: a plain, non-recursive mutex. It is held
// only to read or change the model, never while calling into wx, another
// window or a handler, so no thread ever waits for it while holding
// another. Taking it a second time on the same thread is such a call made
// by mistake: it is reported and the process stops, instead of hanging.
class ModelLock {
 public:
  void lock();
  void unlock();
  bool try_lock();

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

// True on the user-interface thread, or when no user interface runs.
bool IsUiThread();
// True once the wx application runs (a display exists).
bool GuiRunning();
// Runs fn on the user-interface thread, after what was posted before.
void PostToUi(std::function<void()> fn);
}  // namespace tw_ui

class CWnd {
 public:
  CWnd();
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // ---- creation --------------------------------------------------------------
  // Creates the window as a child (WS_CHILD) or top-level window of the given
  // class ("Button", "Static", "Edit", "SysTreeView32", "SysListView32",
  // "SysHeader32", "msctls_progress32", "msctls_statusbar32", "ScrollBar",
  // "RichEdit20W", "WebBrowser", "#32770"). rect is in parent client
  // coordinates (screen coordinates for a top-level window).
  virtual BOOL Create(LPCTSTR class_name, LPCTSTR window_name, DWORD style, const RECT& rect,
                      CWnd* parent, UINT id, void* context = nullptr);
  BOOL CreateEx(DWORD ex_style, LPCTSTR class_name, LPCTSTR window_name, DWORD style,
                const RECT& rect, CWnd* parent, UINT id);
  virtual BOOL DestroyWindow();
  // Takes over the dialog item with this id: its id, class, text, style and
  // rectangle move into this object, which replaces the item in the dialog.
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  // The same for any child window.
  BOOL SubclassWindow(HWND window);
  virtual void PreSubclassWindow() {}

  HWND m_hWnd = nullptr;  // this once created, else null
  HWND GetSafeHwnd() const { return m_hWnd; }
  BOOL IsWindow() const { return m_hWnd != nullptr; }
  CString GetClassName() const;
  // SS_BITMAP statics: the bitmap resource shown.
  void SetImageResource(UINT id);

  // ---- hierarchy -------------------------------------------------------------
  CWnd* GetParent() const;
  CWnd* GetTopLevelParent() const;
  int GetDlgCtrlID() const { return static_cast<int>(m_id); }
  int SetDlgCtrlID(int id);
  CWnd* GetDlgItem(int id) const;
  // Children in creation order.
  std::vector<CWnd*> GetChildren() const;

  // ---- text, state, styles -----------------------------------------------------
  void SetWindowText(LPCTSTR text);
  void GetWindowText(CString& text) const;
  int GetWindowText(LPTSTR buffer, int max_count) const;
  CString GetWindowTextString() const;
  int GetWindowTextLength() const;
  BOOL EnableWindow(BOOL enable = TRUE);  // returns whether it was disabled
  BOOL IsWindowEnabled() const;
  BOOL ShowWindow(int cmd);               // returns whether it was visible
  BOOL IsWindowVisible() const;
  BOOL IsZoomed() const;
  BOOL IsIconic() const;
  DWORD GetStyle() const;
  DWORD GetExStyle() const;
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
  void SetFont(CFont* font, BOOL redraw = TRUE);
  CFont* GetFont() const;
  void SetIcon(void*, BOOL) {}
  void SetFocus();

  // ---- geometry (pixels) -------------------------------------------------------
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
  BOOL SetWindowPos(const CWnd* insert_after, int x, int y, int cx, int cy, UINT flags);
  void GetWindowRect(LPRECT rect) const;  // screen coordinates
  void GetClientRect(LPRECT rect) const;  // (0, 0, width, height)
  void ClientToScreen(LPPOINT point) const;
  void ClientToScreen(LPRECT rect) const;
  void ScreenToClient(LPPOINT point) const;
  void ScreenToClient(LPRECT rect) const;
  void CenterWindow(CWnd* alternate_owner = nullptr);

  // ---- painting ----------------------------------------------------------------
  void Invalidate(BOOL erase = TRUE);
  void InvalidateRect(LPCRECT rect, BOOL erase = TRUE);
  void UpdateWindow();
  BOOL RedrawWindow(LPCRECT rect = nullptr, void* region = nullptr,
                    UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
  // Windows that paint themselves (OnPaint) say so; their view is a canvas
  // that calls OnPaint with a CPaintDC.
  virtual bool IsOwnerPainted() const { return false; }
  virtual void OnPaint() {}
  virtual BOOL OnEraseBkgnd(CDC*) { return FALSE; }

  // ---- messages ----------------------------------------------------------------
  // Runs WindowProc on the calling thread (the window's model is guarded by
  // its lock, so this is safe from workers).
  LRESULT SendMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
  // Runs WindowProc later on the user-interface thread (at once without one).
  BOOL PostMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
  virtual LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam);
  virtual BOOL PreTranslateMessage(MSG*) { return FALSE; }
  // WM_COMMAND: low word id, high word notification code; lparam the sender.
  virtual BOOL OnCommand(WPARAM wparam, LPARAM lparam);
  // WM_NOTIFY: reflected to the sender first, then the Bound handlers.
  virtual BOOL OnNotify(WPARAM wparam, LPARAM lparam, LRESULT* result);
  // Reflection: the control's own handlers of its notifications.
  virtual BOOL OnChildNotify(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
  // Sends a notification record to the parent (reflection included).
  LRESULT NotifyParent(NMHDR* header);
  // Sends WM_COMMAND with (id, code) to the parent.
  void CommandParent(UINT code);

  // Explicit message map.
  void BindCommand(UINT id, std::function<void()> handler);
  void BindNotify(UINT code, UINT id, std::function<void(NMHDR*, LRESULT*)> handler);
  void BindReflectedNotify(UINT code, std::function<BOOL(NMHDR*, LRESULT*)> handler);

  // ---- mouse and timers ----------------------------------------------------------
  // The base handlers ask for the control's own handling (Default()).
  virtual void OnLButtonDown(UINT, CPoint) { Default(); }
  virtual void OnLButtonUp(UINT, CPoint) { Default(); }
  virtual void OnMouseMove(UINT, CPoint) { Default(); }
  virtual void OnRButtonDown(UINT, CPoint) { Default(); }
  virtual BOOL OnSetCursor(CWnd*, UINT, UINT) { return FALSE; }
  virtual void OnTimer(UINT_PTR) {}
  virtual void OnSize(UINT, int, int) {}
  CWnd* SetCapture();
  static CWnd* GetCapture();
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse_ms, void* = nullptr);
  BOOL KillTimer(UINT_PTR id);
  bool HasTimer(UINT_PTR id) const;

  // ---- web browser windows (class "WebBrowser") ---------------------------------------
  // Creates the window as the platform's browser control (any class id of
  // the Web Browser control gives the same).
  BOOL CreateControl(LPCTSTR class_id, LPCTSTR window_name, DWORD style, const RECT& rect,
                     CWnd* parent, UINT id);
  // Shows a local file (a path, or a file:// address). Local files go
  // through our URL handler; a file rewritten under the same name is read
  // afresh. Addresses off the machine are refused by the view.
  BOOL BrowserNavigate(const CString& url);
  // Every resource any browser view of the process started to load, and
  // every navigation it refused ("refused " + address), oldest first (the
  // last 500). For tests: a preview that reached the network shows here.
  static std::vector<std::string> GetBrowserRequestLog();
  CString GetBrowserLocation(unsigned long long* generation = nullptr) const;
  // How many pages finished loading, and the last one.
  int GetBrowserLoadedCount() const;
  CString GetBrowserLoadedUrl() const;
  struct BrowserModel;
  BrowserModel* GetBrowserModel() const { return m_browser.get(); }
  BrowserModel* EnsureBrowserModel();
  void RecordBrowserLoaded(const CString& url);

  // ---- menus -----------------------------------------------------------------------
  CMenu* GetMenu() const { return m_menu; }
  BOOL SetMenu(CMenu* menu);
  void DrawMenuBar();
  CMenu* GetSystemMenu(BOOL revert);

  // ---- views (user-interface thread) -------------------------------------------------
  // Counters for tests: how often the widget was brought up to date, and how
  // often an owner-painted window painted.
  int ViewSyncCount() const { return m_syncCount.load(); }
  int PaintCount() const { return m_paintCount.load(); }
  wxWindow* GetViewWindow() const;  // null without a view
  // Creates the widget (and those of the children) under the parent's widget.
  void CreateViewTree();
  void DestroyView();

  // Sync request bits; a derived window adds its own from kSyncDerived up.
  enum : unsigned {
    kSyncText = 1u, kSyncGeometry = 2u, kSyncState = 4u, kSyncPaint = 8u, kSyncStyle = 16u,
    kSyncBrowser = 32u, kSyncDerived = 256u
  };
  // Marks parts of the view stale: applied at once on the user-interface
  // thread, else merged into one pending post.
  void RequestViewSync(unsigned bits);
  // The rectangle in the model only (no view work, no OnSize): parent client
  // coordinates, screen coordinates for a top-level window.
  void SetModelRect(const CRect& rect);
  CRect GetModelRect() const;

 protected:
  friend class tw_ui::ViewLink;
  friend class tw_ui::WxViews;
  friend struct DeferWindowPosBatch;
  // Makes the widget of this window under parent_view; the default asks the
  // installed view system (tw_ui::Views()), which picks one by what the
  // window is. Called on the user-interface thread.
  virtual wxWindow* CreateViewWindow(wxWindow* parent_view);
  // The widget the children's widgets go into, when not the window's own.
  virtual wxWindow* GetViewContainer() const { return nullptr; }
  // Brings the widget up to date for the given bits (user-interface thread);
  // the default asks the installed view system.
  virtual void ApplyViewSync(unsigned bits);
  // Called after the model was created, before the view exists.
  virtual void OnModelCreated() {}
  // The wx layer's half of the two above for any window (view.cpp): a
  // widget by class name, and the base parts of the sync.
  wxWindow* CreateBaseView(wxWindow* parent_view);
  void ApplyBaseSync(unsigned bits);
  BOOL TakeOverWindow(CWnd* item);
  // A window that places itself (the status bar) adjusts a requested move.
  virtual void AdjustMoveRect(CRect&) {}
  // Cursor over an owner-painted window: 0 arrow, 1 west-east, 2 north-south.
  int m_cursorShape = 0;
 public:
  // Asks for the control's own handling of the current mouse or key event
  // (what MFC's base handlers do); used by the views.
  static void Default();
  static bool TakeDefaultRequest();
 protected:
  void NotePaint() { m_paintCount.fetch_add(1); }
  bool HasView() const { return m_hasView.load(); }
  tw_ui::ViewLink* GetViewLink() const { return m_view; }

  // Guards the model of this window. Copy what a view or a handler needs
  // under it, release it, then call out.
  mutable tw_ui::ModelLock m_lock;
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // for posted calls

  // Base model.
  CString m_className;
  CString m_text;
  DWORD m_style = 0;
  DWORD m_exStyle = 0;
  UINT m_id = 0;
  CRect m_rect;             // parent client coordinates; screen for top-level windows
  CPoint m_clientOffset;    // top-level: client origin inside the window rectangle
  CSize m_clientSize{-1, -1};  // top-level: client size when it differs from the window
  bool m_zoomed = false;
  bool m_iconic = false;
  CFont* m_font = nullptr;
  CMenu* m_menu = nullptr;
  std::unique_ptr<CMenu> m_systemMenu;
  UINT m_imageId = 0;       // SS_BITMAP statics: the bitmap resource
  std::unique_ptr<BrowserModel> m_browser;  // browser windows only
  CWnd* m_parent = nullptr;
  std::vector<CWnd*> m_children;
  std::vector<std::unique_ptr<CWnd>> m_ownedChildren;  // template items not bound to a member
  std::map<UINT_PTR, UINT> m_timers;

  std::map<UINT, std::function<void()>> m_commandHandlers;
  std::map<std::pair<UINT, UINT>, std::function<void(NMHDR*, LRESULT*)>> m_notifyHandlers;
  std::map<UINT, std::function<BOOL(NMHDR*, LRESULT*)>> m_reflectHandlers;

 private:
  void AttachToParent(CWnd* parent);
  void DetachFromParent();
  void DetachFromParentLocked();  // with the hierarchy lock held
  void PostSync();

  tw_ui::ViewLink* m_view = nullptr;  // user-interface thread only
  std::atomic<bool> m_hasView{false};
  std::atomic<unsigned> m_pendingSync{0};
  std::atomic<bool> m_syncPosted{false};
  std::atomic<int> m_syncCount{0};
  std::atomic<int> m_paintCount{0};
};

// Deferred positioning: all moves of one batch happen at EndDeferWindowPos.
HDWP BeginDeferWindowPos(int count);
HDWP DeferWindowPos(HDWP batch, CWnd* window, CWnd* insert_after, int x, int y, int cx, int cy,
                    UINT flags);
BOOL EndDeferWindowPos(HDWP batch);
// Releases the mouse capture; does nothing when no window holds it.
BOOL ReleaseCapture();
// System metrics the layout code asks for.
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
int GetSystemMetrics(int index);
BOOL GetCursorPos(LPPOINT point);

// Window placement (for "is it maximised").
constexpr UINT SW_SHOWMAXIMIZED_PLACEMENT = 3;
struct WINDOWPLACEMENT {
  UINT length = sizeof(WINDOWPLACEMENT);
  UINT flags = 0;
  UINT showCmd = 0;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
};
BOOL GetWindowPlacement(const CWnd* window, WINDOWPLACEMENT* placement);
