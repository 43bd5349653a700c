#include "platform/ui/dialog.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include "platform/ui/app.h"
#include "platform/ui/listctrl.h"
#include "platform/ui/treectrl.h"
#include "platform/ui/view_internal.h"
#include "platform/ui/wxconv.h"

namespace tw_ui {
wxMenu* BuildWxMenu(const CMenu& menu);
}

namespace {
// The control object for a template item of this class.
std::unique_ptr<CWnd> MakeControl(const CString& cls) {
  if (cls.CompareNoCase(u"Button") == 0) return std::make_unique<CButton>();
  if (cls.CompareNoCase(u"Static") == 0) return std::make_unique<CStatic>();
  if (cls.CompareNoCase(u"Edit") == 0) return std::make_unique<CEdit>();
  if (cls.CompareNoCase(u"RichEdit20W") == 0) return std::make_unique<CRichEditCtrl>();
  if (cls.CompareNoCase(u"ComboBox") == 0) return std::make_unique<CComboBox>();
  if (cls.CompareNoCase(u"msctls_progress32") == 0) return std::make_unique<CProgressCtrl>();
  if (cls.CompareNoCase(u"SysTreeView32") == 0) return std::make_unique<CTreeCtrl>();
  if (cls.CompareNoCase(u"SysListView32") == 0) return std::make_unique<CListCtrl>();
  return std::make_unique<CWnd>();
}

// The work area of the display `frame` is on (the first display's when it
// is on none).
wxRect WorkArea(const wxWindow* frame) {
  const int index = wxDisplay::GetFromWindow(frame);
  return wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
}

// Moves `frame` inside the work area of its display, as far as its size
// allows (its top left corner stays inside).
void MoveFrameIntoArea(wxFrame* frame, const wxRect& area) {
  const wxSize now = frame->GetSize();
  wxPoint at = frame->GetPosition();
  at.x = std::max(area.x, std::min(at.x, area.x + area.width - now.x));
  at.y = std::max(area.y, std::min(at.y, area.y + area.height - now.y));
  frame->Move(at);
}

// A resizable frame opens no larger than the work area of the display it
// opens on (a template laid out for a bigger screen, or a desktop scaled
// up, would put its lower part and its status bar out of reach), and
// inside it. Its minimum size, when it has one, still holds.
void FitFrameOnDisplay(wxFrame* frame) {
  const wxRect area = WorkArea(frame);
  if (area.IsEmpty()) return;
  const wxSize size = frame->GetSize();
  const wxSize fitted(std::min(size.x, area.width), std::min(size.y, area.height));
  if (fitted != size) frame->SetSize(fitted);
  MoveFrameIntoArea(frame, area);
}

// The client size that shows as much of `content` as the work area leaves
// room for beside the frame's own edges, with a scroll bar's room added
// along each side the content is cut on.
wxSize ScrolledClientSize(const wxFrame* frame, const wxSize& content) {
  const wxRect area = WorkArea(frame);
  const wxSize room = area.GetSize() - (frame->GetSize() - frame->GetClientSize());
  const int bar_width = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, frame);
  const int bar_height = wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, frame);
  bool cut_below = content.y > room.y, cut_right = content.x > room.x;
  if (cut_below && content.x + bar_width > room.x) cut_right = true;
  if (cut_right && content.y + bar_height > room.y) cut_below = true;
  return wxSize(std::min(content.x + (cut_below ? bar_width : 0), room.x),
                std::min(content.y + (cut_right ? bar_height : 0), room.y));
}

UINT VirtualKey(int wx_key) {
  switch (wx_key) {
    case WXK_ESCAPE: return VK_ESCAPE;
    case WXK_RETURN: case WXK_NUMPAD_ENTER: return VK_RETURN;
    case WXK_TAB: return VK_TAB;
    case WXK_BACK: return VK_BACK;
    case WXK_SPACE: return VK_SPACE;
    case WXK_F1: return VK_F1;
    case WXK_CANCEL: return VK_CANCEL;
    default:
      if (wx_key >= 'a' && wx_key <= 'z') return static_cast<UINT>(wx_key - 'a' + 'A');
      return wx_key > 0 && wx_key < 256 ? static_cast<UINT>(wx_key) : 0u;
  }
}
}  // namespace

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  if (!dx || !dx->m_pDlgWnd || control.IsWindow()) return;
  control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  if (!dx || !dx->m_pDlgWnd) return;
  CWnd* item = dx->m_pDlgWnd->GetDlgItem(id);
  if (!item) return;
  if (dx->m_bSaveAndValidate) item->GetWindowText(value);
  else item->SetWindowText(value);
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
  if (!dx || !dx->m_pDlgWnd) return;
  auto* button = dynamic_cast<CButton*>(dx->m_pDlgWnd->GetDlgItem(id));
  if (!button) return;
  if (dx->m_bSaveAndValidate) value = button->GetCheck();
  else button->SetCheck(value);
}

CDialog::CDialog(UINT template_id, CWnd* parent) : m_nIDTemplate(template_id), m_pParentWnd(parent) {
  m_className = u"#32770";
}

CDialog::~CDialog() {
  DestroyView();
  m_ownedChildren.clear();
}

BOOL CDialog::BuildFromTemplate() {
  if (m_hWnd) return TRUE;
  const tw_ui::DlgTemplate* t = tw_ui::FindDialogTemplate(m_nIDTemplate);
  if (!t) return FALSE;
  int cx = tw_ui::DluToPixelsX(t->cx), cy = tw_ui::DluToPixelsY(t->cy);
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  CRect rect(std::max(0, (sw - cx) / 2), std::max(0, (sh - cy) / 2), 0, 0);
  rect.right = rect.left + cx;
  rect.bottom = rect.top + cy;
  CreateEx(t->exStyle, u"#32770", t->caption, t->style & ~(WS_CHILD | WS_VISIBLE), rect, nullptr, 0);
  m_parent = nullptr;
  {
    std::lock_guard lock(m_lock);
    m_clientSize = CSize(cx, cy);
  }
  for (const auto& item : t->items) {
    std::unique_ptr<CWnd> control = MakeControl(CString(item.cls));
    CRect r(tw_ui::DluToPixelsX(item.x), tw_ui::DluToPixelsY(item.y),
            tw_ui::DluToPixelsX(item.x + item.cx), tw_ui::DluToPixelsY(item.y + item.cy));
    control->CreateEx(item.exStyle, item.cls, item.text, item.style | WS_CHILD, r, this, item.id);
    control->SetImageResource(item.imageId);
    m_ownedChildren.push_back(std::move(control));
  }
  if (t->menuId) {
    m_templateMenu = std::make_unique<CMenu>();
    if (m_templateMenu->LoadMenu(t->menuId)) m_menu = m_templateMenu.get();
  }
  return TRUE;
}

BOOL CDialog::CreateHeadless(UINT template_id) {
  if (template_id) m_nIDTemplate = template_id;
  if (!BuildFromTemplate()) return FALSE;
  CDataExchange dx(this, FALSE);
  DoDataExchange(&dx);
  OnInitDialog();
  return TRUE;
}

BOOL CDialog::Create(UINT template_id, CWnd* parent) {
  if (template_id) m_nIDTemplate = template_id;
  if (parent) m_pParentWnd = parent;
  if (!BuildFromTemplate()) return FALSE;
  CDataExchange dx(this, FALSE);
  DoDataExchange(&dx);
  if (tw_ui::GuiRunning()) CreateViewTree();
  OnInitDialog();
  ModifyStyle(0, WS_VISIBLE);
  return TRUE;
}

INT_PTR CDialog::DoModal() {
  if (!tw_ui::GuiRunning() || !tw_ui::IsUiThread()) return -1;
  if (!BuildFromTemplate()) return -1;
  m_ended = false;
  m_result = -1;
  CDataExchange dx(this, FALSE);
  DoDataExchange(&dx);
  CreateViewTree();
  if (!GetViewWindow()) return -1;
  BOOL focus_default = OnInitDialog();
  (void)focus_default;
  if (!m_ended) {
    auto* frame = static_cast<wxFrame*>(GetViewWindow());
    FitToDisplay();
    ModifyStyle(0, WS_VISIBLE);
    RequestViewSync(kSyncState);
    frame->Raise();
    wxWindowDisabler disabler(frame);
    wxGUIEventLoop loop;
    m_loop = &loop;
    loop.Run();
    m_loop = nullptr;
  }
  if (wxWindow* frame = GetViewWindow()) frame->Hide();
  m_panel = nullptr;
  m_viewport = nullptr;
  DestroyView();
  ModifyStyle(WS_VISIBLE, 0);
  return m_result;
}

BOOL CDialog::OnInitDialog() { return TRUE; }

BOOL CDialog::UpdateData(BOOL save) {
  CDataExchange dx(this, save);
  DoDataExchange(&dx);
  return TRUE;
}

void CDialog::OnOK() {
  UpdateData(TRUE);
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int result) {
  if (!tw_ui::IsUiThread()) {
    std::weak_ptr<int> alive = m_alive;
    tw_ui::PostToUi([this, alive, result] {
      if (alive.lock()) EndDialog(result);
    });
    return;
  }
  m_result = result;
  m_ended = true;
  if (m_loop) m_loop->Exit(result);
  else if (GetViewWindow()) ShowWindow(SW_HIDE);
}

BOOL CDialog::OnCommand(WPARAM wparam, LPARAM lparam) {
  if (CWnd::OnCommand(wparam, lparam)) return TRUE;
  UINT id = LOWORD(wparam);
  if (id == IDOK) { OnOK(); return TRUE; }
  if (id == IDCANCEL) { OnCancel(); return TRUE; }
  return FALSE;
}

// ---- view --------------------------------------------------------------------------------

wxWindow* CDialog::CreateViewWindow(wxWindow*) {
  CRect r = GetModelRect();
  DWORD style = GetStyle();
  long wx_style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxCLIP_CHILDREN;
  if (style & WS_THICKFRAME) wx_style |= wxRESIZE_BORDER;
  if (style & WS_MINIMIZEBOX) wx_style |= wxMINIMIZE_BOX;
  if (style & WS_MAXIMIZEBOX) wx_style |= wxMAXIMIZE_BOX;
  CWnd* owner_window = GetOwnerWindow();
  wxWindow* owner = owner_window ? owner_window->GetViewWindow() : nullptr;
  if (owner) wx_style |= wxFRAME_FLOAT_ON_PARENT;
  auto* frame = new wxFrame(owner, wxID_ANY, tw_ui::ToWx(GetWindowTextString()), wxPoint(r.left, r.top),
                            wxDefaultSize, wx_style);
  if (m_menu) {
    auto* bar = new wxMenuBar;
    std::lock_guard<std::recursive_mutex> lock(m_menu->Lock());
    for (const auto& item : m_menu->Items())
      if (item.popup) bar->Append(tw_ui::BuildWxMenu(*item.popup), tw_ui::ToWx(item.text));
    frame->SetMenuBar(bar);
  }
  // The template's font size, in the desktop's face: layouts were made for it.
  if (const tw_ui::DlgTemplate* t = tw_ui::FindDialogTemplate(m_nIDTemplate))
    frame->SetFont(wxFontInfo(std::max(6, t->pointSize)));
  frame->SetClientSize(r.Width(), r.Height());
  if (m_minClientSize.cx > 0 || m_minClientSize.cy > 0)
    frame->SetMinClientSize(wxSize(m_minClientSize.cx, m_minClientSize.cy));
  // A dialog of fixed size larger than the work area (a small screen, a
  // desktop scaled up) would have its lower part, its buttons with it,
  // out of reach: its layout stays as it is, in a client area that scrolls.
  wxWindow* holder = frame;
  const wxRect area = WorkArea(frame);
  const wxSize whole = frame->GetSize();
  if (!(style & WS_THICKFRAME) && !area.IsEmpty() && (whole.x > area.width || whole.y > area.height)) {
    m_viewport = new wxScrolledWindow(frame, wxID_ANY, wxPoint(0, 0), frame->GetClientSize(), wxHSCROLL | wxVSCROLL);
    m_viewport->SetScrollRate(10, 10);
    holder = m_viewport;
  }
  m_panel = new wxPanel(holder, wxID_ANY, wxPoint(0, 0), wxSize(r.Width(), r.Height()), wxTAB_TRAVERSAL | wxCLIP_CHILDREN);
  if (m_viewport) {
    SizeFrameToContent(frame, CSize(r.Width(), r.Height()));
    // Scrolling moves the client area on the screen: the model learns where.
    std::weak_ptr<int> still = m_alive;
    for (const auto type : {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP,
                            wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN,
                            wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE})
      m_viewport->Bind(type, [this, still](wxScrollWinEvent& e) {
        e.Skip();
        tw_ui::PostToUi([this, still] {
          if (still.lock()) HandleFrameResize();
        });
      });
  }
  m_panel->SetBackgroundStyle(wxBG_STYLE_ERASE);
  wxWindow* panel = m_panel;
  // The frame is deleted later than this object (wx deletes top-level windows
  // when idle): every handler first checks that the dialog still exists.
  std::weak_ptr<int> alive = m_alive;
  panel->Bind(wxEVT_ERASE_BACKGROUND, [this, alive](wxEraseEvent& e) {
    if (!alive.lock()) { e.Skip(); return; }
    CDC dc;
    dc.m_hDC = e.GetDC();
    if (!OnEraseBkgnd(&dc)) e.Skip();
    dc.m_hDC = nullptr;
  });
  panel->Bind(wxEVT_PAINT, [this, panel, alive](wxPaintEvent&) {
    wxPaintDC dc(panel);
    if (!alive.lock()) return;
    tw_ui::PaintSlot saved = tw_ui::SwapPaintSlot({this, &dc});
    NotePaint();
    OnPaint();
    tw_ui::SwapPaintSlot(saved);
  });
  frame->Bind(wxEVT_SIZE, [this, frame, alive](wxSizeEvent& e) {
    e.Skip();
    if (!alive.lock()) return;
    if (m_viewport) m_viewport->SetSize(frame->GetClientSize());
    else if (m_panel) m_panel->SetSize(frame->GetClientSize());
    KeepMinClientSize(frame);
    HandleFrameResize();
  });
  frame->Bind(wxEVT_MOVE, [this, alive](wxMoveEvent& e) {
    e.Skip();
    if (!alive.lock()) return;
    HandleFrameResize();
  });
  frame->Bind(wxEVT_CLOSE_WINDOW, [this, alive](wxCloseEvent& e) {
    if (!alive.lock()) { e.Skip(); return; }
    if (e.CanVeto()) e.Veto();
    SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
  });
  frame->Bind(wxEVT_MENU, [this, alive](wxCommandEvent& e) {
    if (!alive.lock()) return;
    UINT id = tw_ui::CommandFromWxId(e.GetId());
    if (id) SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<int>(id), 0), 0);
  });
  frame->Bind(wxEVT_MENU_OPEN, [this, alive](wxMenuEvent& e) {
    if (alive.lock()) RefreshMenuStates();
    e.Skip();
  });
  frame->Bind(wxEVT_CHAR_HOOK, [this, alive](wxKeyEvent& e) {
    if (!alive.lock()) { e.Skip(); return; }
    MSG msg;
    msg.message = WM_KEYDOWN;
    msg.wParam = VirtualKey(e.GetKeyCode());
    if (PreTranslateMessage(&msg)) return;
    if (msg.wParam == VK_ESCAPE) {
      SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
      return;
    }
    if (msg.wParam == VK_RETURN) {
      auto* text = dynamic_cast<wxTextCtrl*>(wxWindow::FindFocus());
      if (!text || !text->IsMultiLine()) {
        SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
        return;
      }
    }
    e.Skip();
  });
  return frame;
}

void CDialog::FitToDisplay() {
  auto* frame = dynamic_cast<wxFrame*>(GetViewWindow());
  // (Also when asked to be maximised: without a window manager that
  // maximises it, the frame keeps its own size.)
  if (!frame) return;
  if (GetStyle() & WS_THICKFRAME) {
    FitFrameOnDisplay(frame);
  } else if (m_viewport) {
    SizeFrameToContent(frame, CSize(m_panel->GetSize().x, m_panel->GetSize().y));
    MoveFrameIntoArea(frame, WorkArea(frame));
  } else {
    return;
  }
  HandleFrameResize();
}

void CDialog::SizeFrameToContent(wxFrame* frame, CSize content) {
  const wxSize size(content.cx, content.cy);
  if (!m_viewport || !m_panel) {
    frame->SetClientSize(size);
    return;
  }
  m_panel->SetSize(size);
  m_viewport->SetVirtualSize(size);
  frame->SetClientSize(ScrolledClientSize(frame, size));
}

void CDialog::KeepMinClientSize(wxFrame* frame) {
  // wx keeps the minimum as a size of the whole frame, taken with the
  // window manager's edges as it knew them then: before the frame is shown
  // it knows none, and once the manager tells them the size hints lose
  // them (a title bar's height less than the client area needs). So the
  // minimum is set again whenever it no longer gives the client area its own.
  if (m_minClientSize.cx <= 0 && m_minClientSize.cy <= 0) return;
  const wxSize wanted(m_minClientSize.cx, m_minClientSize.cy);
  if (frame->GetMinClientSize() != wanted) frame->SetMinClientSize(wanted);
}

void CDialog::SetMinClientSize(CSize size) {
  m_minClientSize = size;
  if (auto* frame = dynamic_cast<wxFrame*>(GetViewWindow())) frame->SetMinClientSize(wxSize(size.cx, size.cy));
}

CWnd* CDialog::GetOwnerWindow() const {
  if (m_pParentWnd) return m_pParentWnd;
  CWinApp* app = AfxGetApp();
  CWnd* main = app ? app->m_pMainWnd : nullptr;
  return main != this ? main : nullptr;
}

void CDialog::HandleFrameResize() {
  auto* frame = dynamic_cast<wxFrame*>(GetViewWindow());
  if (!frame) return;
  wxPoint pos = frame->GetScreenPosition();
  wxSize size = frame->GetSize();
  wxSize client = frame->GetClientSize();
  wxPoint origin = frame->GetClientAreaOrigin();
  // A scrolling client area keeps the template's size; its origin moves
  // as it scrolls.
  if (m_viewport && m_panel) {
    client = m_panel->GetSize();
    origin += m_panel->GetScreenPosition() - m_viewport->GetScreenPosition();
  }
  bool size_changed;
  UINT type;
  {
    std::lock_guard lock(m_lock);
    size_changed = m_clientSize != CSize(client.x, client.y);
    m_rect = CRect(pos.x, pos.y, pos.x + size.x, pos.y + size.y);
    m_clientSize = CSize(client.x, client.y);
    m_clientOffset = CPoint(origin.x, origin.y);
    m_zoomed = frame->IsMaximized();
    m_iconic = frame->IsIconized();
    type = m_zoomed ? SIZE_MAXIMIZED : m_iconic ? SIZE_MINIMIZED : SIZE_RESTORED;
  }
  if (size_changed) OnSize(type, client.x, client.y);
}

void CDialog::ApplyViewSync(unsigned bits) {
  auto* frame = dynamic_cast<wxFrame*>(GetViewWindow());
  if (!frame) return;
  if (bits & kSyncGeometry) {
    CRect r = GetModelRect();
    CSize client;
    {
      std::lock_guard lock(m_lock);
      client = m_clientSize;
    }
    if (!frame->IsMaximized()) {
      frame->Move(r.left, r.top);
      if (client.cx >= 0) SizeFrameToContent(frame, client);
    }
  }
  ApplyBaseSync(bits & ~kSyncGeometry);
  if (bits & kSyncStyle) RefreshMenuStates();
}

void CDialog::RefreshMenuStates() {
  auto* frame = dynamic_cast<wxFrame*>(GetViewWindow());
  if (!frame || !m_menu || !frame->GetMenuBar()) return;
  wxMenuBar* bar = frame->GetMenuBar();
  std::function<void(const CMenu&)> walk = [&](const CMenu& menu) {
    std::lock_guard<std::recursive_mutex> lock(menu.Lock());
    for (const auto& item : menu.Items()) {
      if (item.popup) { walk(*item.popup); continue; }
      if (item.flags & tw_ui::MF_SEPARATOR) continue;
      int id = tw_ui::WxIdFromCommand(item.id);
      if (bar->FindItem(id)) bar->Enable(id, !(item.flags & (tw_ui::MF_GRAYED | tw_ui::MF_DISABLED)));
    }
  };
  walk(*m_menu);
}
