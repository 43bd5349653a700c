// The view half of CWnd: wx widgets for window models, posting to the
// user-interface thread, timers, capture and the owner-painted canvas, and
// the wx layer's view system (WxViews) that the models call through.
#include <string>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/generic/statbmpg.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "platform/ui/ctrls.h"
#include "platform/ui/listctrl.h"
#include "platform/ui/treectrl.h"
#include "platform/ui/menu.h"
#include "platform/ui/view_internal.h"
#include "platform/ui/wxconv.h"

namespace tw_ui {

std::atomic<bool> g_gui_running{false};

wxBitmap ToWxBitmap(const ImageData& image) {
  if (image.width <= 0 || image.height <= 0) return wxBitmap(1, 1);
  wxImage img(image.width, image.height);
  img.InitAlpha();
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      uint32_t p = image.argb[static_cast<size_t>(y * image.width + x)];
      img.SetRGB(x, y, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
      img.SetAlpha(x, y, (p >> 24) & 0xFF);
    }
  return wxBitmap(img);
}

// The link between a window model and its widget; lives as long as the widget.
class ViewLink {
 public:
  ViewLink(CWnd* wnd, wxWindow* win) : wnd_(wnd), win_(win) {}
  ~ViewLink() {
    for (auto& [id, timer] : timers_) {
      timer->Stop();
      delete timer;
    }
  }
  wxWindow* Window() const { return win_; }
  // The window children's widgets are created in (a dialog's client panel).
  wxWindow* Container() const { return container_ ? container_ : win_; }
  void SetContainer(wxWindow* c) { container_ = c; }

  void SyncTimers() {
    std::map<UINT_PTR, UINT> wanted;
    {
      std::lock_guard lock(wnd_->m_lock);
      wanted = wnd_->m_timers;
    }
    for (auto it = timers_.begin(); it != timers_.end();) {
      auto w = wanted.find(it->first);
      if (w == wanted.end() || static_cast<UINT>(it->second->GetInterval()) != w->second) {
        it->second->Stop();
        delete it->second;
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [id, ms] : wanted) {
      if (timers_.count(id)) continue;
      auto* timer = new wxTimer();
      CWnd* wnd = wnd_;
      UINT_PTR timer_id = id;
      timer->Bind(wxEVT_TIMER, [wnd, timer_id](wxTimerEvent&) {
        wnd->SendMessage(WM_TIMER, timer_id, 0);
      });
      timer->Start(static_cast<int>(ms));
      timers_[id] = timer;
    }
  }

 private:
  CWnd* wnd_;
  wxWindow* win_;
  wxWindow* container_ = nullptr;
  std::map<UINT_PTR, wxTimer*> timers_;
};

}  // namespace tw_ui

using tw_ui::ViewLink;

namespace {

// Canvas of an owner-painted window: paints through the window's OnPaint and
// passes the mouse to its handlers.
class Canvas : public wxWindow {
 public:
  Canvas(wxWindow* parent, CWnd* wnd, const wxPoint& pos, const wxSize& size)
      : wxWindow(parent, wxID_ANY, pos, size, wxFULL_REPAINT_ON_RESIZE | wxBORDER_NONE), wnd_(wnd) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &Canvas::OnPaintEvent, this);
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) { Mouse(e, WM_LBUTTONDOWN); });
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) { Mouse(e, WM_LBUTTONUP); });
    Bind(wxEVT_MOTION, [this](wxMouseEvent& e) { Mouse(e, WM_MOUSEMOVE); });
    Bind(wxEVT_RIGHT_DOWN, [this](wxMouseEvent& e) { Mouse(e, WM_RBUTTONDOWN); });
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [](wxMouseCaptureLostEvent&) {});
  }

 private:
  void OnPaintEvent(wxPaintEvent&) {
    wxPaintDC dc(this);
    tw_ui::PaintSlot saved = tw_ui::SwapPaintSlot({wnd_, &dc});
    wnd_->SendMessage(WM_PAINT, 0, 0);
    tw_ui::SwapPaintSlot(saved);
  }
  void Mouse(wxMouseEvent& e, UINT message) {
    UINT flags = (e.LeftIsDown() ? 0x1u : 0u) | (e.ShiftDown() ? 0x4u : 0u) | (e.ControlDown() ? 0x8u : 0u);
    CPoint p(e.GetX(), e.GetY());
    CWnd::TakeDefaultRequest();
    switch (message) {
      case WM_LBUTTONDOWN: wnd_->OnLButtonDown(flags, p); break;
      case WM_LBUTTONUP: wnd_->OnLButtonUp(flags, p); break;
      case WM_MOUSEMOVE: wnd_->OnMouseMove(flags, p); break;
      case WM_RBUTTONDOWN: wnd_->OnRButtonDown(flags, p); break;
      default: break;
    }
    if (CWnd::TakeDefaultRequest()) e.Skip();
  }
  CWnd* wnd_;
};

}  // namespace

// A check box that paints its background in a colour of its own. Only the
// check button's own node takes it: a background colour set the wx way
// (SetBackgroundColour) reaches every node of the widget, the box that holds
// the tick included, and the theme's tick, drawn in the window's colour,
// then vanished on a box of that same colour.
namespace {
class OpaqueCheckBox : public wxCheckBox {
 public:
  using wxCheckBox::wxCheckBox;
  void PaintBackground(const wxColour& colour) {
    const std::string css = "checkbutton { background-color: " +
                            colour.GetAsString(wxC2S_CSS_SYNTAX).ToStdString() + "; background-image: none; }";
    GTKApplyCssStyle(css.c_str());
  }
};
// Shows `text` in a static control. A static only one line high keeps it
// on that line: GTK wraps a label at its width, and the box then cut the
// second line of a long text (a deep folder path) in half. What does not
// fit is elided in the middle, so a path keeps its start and its last
// folder; the control's own text (the model) stays whole.
void ShowStaticText(wxStaticText* label, const wxString& text) {
  const wxSize box = label->GetSize();
  const int line_height = label->GetCharHeight();
  if (box.GetHeight() >= 2 * line_height || box.GetWidth() <= 0 || label->GetTextExtent(text).x <= box.GetWidth()) {
    label->SetLabelText(text);
    return;
  }
  wxClientDC dc(label);
  dc.SetFont(label->GetFont());
  label->SetLabelText(wxControl::Ellipsize(text, dc, wxELLIPSIZE_MIDDLE, box.GetWidth(), wxELLIPSIZE_FLAGS_NONE));
}
}  // namespace

// ---- CWnd view members --------------------------------------------------------------

void CWnd::ApplyBaseSync(unsigned bits) {
  wxWindow* w = GetViewWindow();
  if (!w) return;
  CRect r;
  CString text;
  DWORD style;
  bool zoomed, iconic;
  CFont* font;
  {
    std::lock_guard lock(m_lock);
    r = m_rect;
    // Only when the text is to be shown: a log's text grows without bound.
    // A static's is short, and is fitted again to a new size or font.
    if ((bits & kSyncText) || dynamic_cast<wxStaticText*>(w)) text = m_text;
    style = m_style;
    zoomed = m_zoomed;
    iconic = m_iconic;
    font = m_font;
  }
  const bool top_level = w->IsTopLevel();
  if (bits & kSyncGeometry) {
    if (top_level) {
      auto* tlw = static_cast<wxTopLevelWindow*>(w);
      if (!tlw->IsMaximized()) w->SetSize(r.left, r.top, r.Width(), r.Height());
    } else {
      w->SetSize(r.left, r.top, r.Width(), r.Height());
    }
  }
  if (bits & kSyncText) {
    wxString label = tw_ui::ToWx(text);
    if (auto* t = dynamic_cast<wxTextCtrl*>(w)) {
      if (t->GetValue() != label) t->ChangeValue(label);
    } else if (top_level) {
      static_cast<wxTopLevelWindow*>(w)->SetTitle(label);
    } else if (dynamic_cast<wxStaticText*>(w)) {
      // Shown below, once the size and the font are the new ones.
    } else if (!dynamic_cast<Canvas*>(w)) {
      w->SetLabel(label);
    }
  }
  if (bits & kSyncState) {
    w->Enable(!(style & WS_DISABLED));
    if (top_level) {
      auto* tlw = static_cast<wxTopLevelWindow*>(w);
      if (zoomed != tlw->IsMaximized()) tlw->Maximize(zoomed);
      if (iconic != tlw->IsIconized()) tlw->Iconize(iconic);
      // Top-level windows are shown by their own code (DoModal/ShowWindow).
      if (!(style & WS_VISIBLE) && w->IsShown()) w->Hide();
      else if ((style & WS_VISIBLE) && !w->IsShown()) w->Show();
    } else {
      w->Show((style & WS_VISIBLE) != 0);
    }
    m_view->SyncTimers();
  }
  if ((bits & kSyncStyle) && font && font->GetWxFont()) w->SetFont(*font->GetWxFont());
  // Statics here show the text as it is (an ampersand stays visible).
  if (auto* label = dynamic_cast<wxStaticText*>(w); label && (bits & (kSyncText | kSyncGeometry | kSyncStyle)))
    ShowStaticText(label, tw_ui::ToWx(text));
  if (bits & kSyncBrowser) tw_ui::BrowserSync(this);
  if (bits & kSyncPaint) w->Refresh(true);
}

wxWindow* CWnd::CreateBaseView(wxWindow* parent_view) {
  CRect r = GetModelRect();
  CString cls = GetClassName();
  CString text = GetWindowTextString();
  DWORD style = GetStyle();
  wxPoint pos(r.left, r.top);
  wxSize size(r.Width(), r.Height());
  int id = m_id == 0xFFFF ? wxID_ANY : tw_ui::WxIdFromCommand(m_id);
  if (IsOwnerPainted()) {
    auto* canvas = new Canvas(parent_view, this, pos, size);
    if (m_cursorShape == 1) canvas->SetCursor(wxCursor(wxCURSOR_SIZEWE));
    if (m_cursorShape == 2) canvas->SetCursor(wxCursor(wxCURSOR_SIZENS));
    return canvas;
  }
  if (cls.CompareNoCase(u"Button") == 0) {
    DWORD type = style & BS_TYPEMASK;
    if (type == BS_GROUPBOX) return new wxStaticBox(parent_view, id, tw_ui::ToWx(text), pos, size);
    if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) {
      auto* box = new OpaqueCheckBox(parent_view, id, tw_ui::ToWx(text), pos, size);
      // A check box paints its own background, so one placed over a group
      // box's frame hides the line behind it instead of letting it run
      // through the text; GTK would otherwise leave the box see-through.
      // The colour is the window's own: an inner panel reports a shade
      // that the theme does not paint.
      box->PaintBackground(wxGetTopLevelParent(parent_view)->GetBackgroundColour());
      box->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) {
        if (auto* b = dynamic_cast<CButton*>(this)) b->SetCheck(e.IsChecked() ? 1 : 0);
        CommandParent(BN_CLICKED);
      });
      return box;
    }
    if (type == BS_AUTORADIOBUTTON) {
      auto* radio = new wxRadioButton(parent_view, id, tw_ui::ToWx(text), pos, size,
                                      (style & WS_GROUP) ? wxRB_GROUP : 0);
      radio->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
        if (auto* b = dynamic_cast<CButton*>(this)) b->SetCheck(1);
        CommandParent(BN_CLICKED);
      });
      return radio;
    }
    auto* button = new wxButton(parent_view, id, tw_ui::ToWx(text), pos, size);
    button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CommandParent(BN_CLICKED); });
    return button;
  }
  if (cls.CompareNoCase(u"Static") == 0) {
    if ((style & SS_TYPEMASK) == SS_BITMAP) {
      const tw_ui::ImageData* image = tw_ui::FindImage(m_imageId);
      wxBitmap bmp = image ? tw_ui::ToWxBitmap(*image) : wxBitmap(1, 1);
      // The picture fills the control: a banner anchored to stretch with
      // the dialog stretches with it (GTK's own image widget would centre
      // the picture at its first size and leave the rest bare).
      auto* picture = new wxGenericStaticBitmap(parent_view, id, bmp, pos, size);
      picture->SetScaleMode(wxStaticBitmapBase::Scale_Fill);
      return picture;
    }
    long align = (style & SS_TYPEMASK) == SS_CENTER ? wxALIGN_CENTRE_HORIZONTAL
                 : (style & SS_TYPEMASK) == SS_RIGHT ? wxALIGN_RIGHT : wxALIGN_LEFT;
    auto* label = new wxStaticText(parent_view, id, wxString(), pos, size, align | wxST_NO_AUTORESIZE);
    label->SetLabelText(tw_ui::ToWx(text));
    return label;
  }
  if (cls.CompareNoCase(u"Edit") == 0 || cls.CompareNoCase(u"RichEdit20W") == 0) {
    long s = 0;
    if (style & ES_MULTILINE) s |= wxTE_MULTILINE;
    if (style & ES_READONLY) s |= wxTE_READONLY;
    if (cls.CompareNoCase(u"RichEdit20W") == 0) s |= wxTE_RICH2;
    auto* edit = new wxTextCtrl(parent_view, id, tw_ui::ToWx(text), pos, size, s);
    edit->Bind(wxEVT_TEXT, [this, edit](wxCommandEvent&) {
      {
        std::lock_guard lock(m_lock);
        m_text = tw_ui::FromWx(edit->GetValue());
      }
      CommandParent(EN_CHANGE);
    });
    return edit;
  }
  if (cls.CompareNoCase(u"ComboBox") == 0) {
    auto* choice = new wxChoice(parent_view, id, pos, size);
    choice->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) {
      if (auto* c = dynamic_cast<CComboBox*>(this)) c->Choose(e.GetSelection());
    });
    return choice;
  }
  if (cls.CompareNoCase(u"WebBrowser") == 0) return tw_ui::CreateBrowserView(this, parent_view);
  if (cls.CompareNoCase(u"msctls_progress32") == 0)
    return new wxGauge(parent_view, id, 100, pos, size, wxGA_HORIZONTAL | wxGA_SMOOTH);
  if (cls.CompareNoCase(u"ScrollBar") == 0 && (style & SBS_SIZEGRIP))
    return new wxWindow(parent_view, id, pos, size);
  return new wxWindow(parent_view, id, pos, size);
}

// ---- the wx layer's view system ------------------------------------------------------------

namespace tw_ui {

WxViews& TheWxViews() {
  static WxViews views;
  return views;
}

bool WxViews::Running() const { return g_gui_running.load() && wxTheApp != nullptr; }

bool WxViews::OnUiThread() const { return !Running() || wxThread::IsMain(); }

void WxViews::Post(std::function<void()> fn) {
  if (!Running()) {
    fn();
    return;
  }
  wxTheApp->CallAfter(std::move(fn));
}

wxWindow* WxViews::CreateView(CWnd& window, wxWindow* parent_view) {
  if (auto* tree = dynamic_cast<CTreeCtrl*>(&window)) return tree->CreateTreeView(parent_view);
  if (auto* list = dynamic_cast<CListCtrl*>(&window)) return list->CreateListView(parent_view);
  return window.CreateBaseView(parent_view);
}

void WxViews::ApplySync(CWnd& window, unsigned bits) {
  if (auto* tree = dynamic_cast<CTreeCtrl*>(&window)) return tree->ApplyTreeSync(bits);
  if (auto* list = dynamic_cast<CListCtrl*>(&window)) return list->ApplyListSync(bits);
  if (auto* button = dynamic_cast<CButton*>(&window)) return button->ApplyButtonSync(bits);
  if (auto* combo = dynamic_cast<CComboBox*>(&window)) return combo->ApplyComboSync(bits);
  if (auto* progress = dynamic_cast<CProgressCtrl*>(&window)) return progress->ApplyProgressSync(bits);
  window.ApplyBaseSync(bits);
}

void WxViews::CreateViewTree(CWnd& window) {
  if (!Running() || !window.m_hWnd) return;
  if (!window.m_view) {
    wxWindow* parent_view = nullptr;
    if (CWnd* parent = window.GetParent()) {
      if (!parent->m_view) return;  // the parent's widget comes first
      parent_view = parent->m_view->Container();
    }
    wxWindow* w = window.CreateViewWindow(parent_view);
    if (!w) return;
    window.m_view = new ViewLink(&window, w);
    if (wxWindow* container = window.GetViewContainer()) window.m_view->SetContainer(container);
    window.m_hasView.store(true);
    std::weak_ptr<int> alive = window.m_alive;
    CWnd* wnd = &window;
    w->Bind(wxEVT_DESTROY, [wnd, w, alive](wxWindowDestroyEvent& e) {
      e.Skip();
      if (e.GetEventObject() != w || !alive.lock()) return;
      if (wnd->m_view && wnd->m_view->Window() == w) {
        wnd->m_hasView.store(false);
        delete wnd->m_view;
        wnd->m_view = nullptr;
      }
    });
    unsigned all = CWnd::kSyncText | CWnd::kSyncGeometry | CWnd::kSyncState | CWnd::kSyncStyle |
                   CWnd::kSyncPaint | 0xFFFFFF00u;
    window.m_pendingSync.store(0);
    window.ApplyViewSync(all);
  }
  for (CWnd* child : window.GetChildren()) child->CreateViewTree();
}

void WxViews::DestroyView(CWnd& window) {
  if (!window.m_view) return;
  ViewLink* link = window.m_view;
  window.m_view = nullptr;
  window.m_hasView.store(false);
  wxWindow* w = link->Window();
  delete link;
  if (w && !w->IsBeingDeleted()) w->Destroy();
}

wxWindow* WxViews::ViewWindow(const CWnd& window) const {
  return window.m_view ? window.m_view->Window() : nullptr;
}

void WxViews::SetFocus(CWnd& window) {
  // Only the user-interface thread moves the focus. A worker's request (the
  // folder listing's) is dropped before it reads the widget link, which
  // that thread alone writes.
  if (!IsUiThread()) return;
  if (wxWindow* w = window.GetViewWindow()) w->SetFocus();
}

void WxViews::SetCapture(CWnd& window, bool capture) {
  if (!Running()) return;
  CWnd* target = &window;
  auto apply = [target, capture] {
    wxWindow* w = target->GetViewWindow();
    if (!w) return;
    if (capture && !w->HasCapture()) w->CaptureMouse();
    // Release only what this window holds.
    if (!capture && w->HasCapture()) w->ReleaseMouse();
  };
  if (IsUiThread()) apply(); else PostToUi(apply);
}

int WxViews::ScreenMetric(int index) const {
  if (!Running()) return ViewSystem::ScreenMetric(index);
  return wxSystemSettings::GetMetric(index == SM_CXSCREEN ? wxSYS_SCREEN_X : wxSYS_SCREEN_Y);
}

CPoint WxViews::CursorPos() const {
  if (!Running()) return CPoint(0, 0);
  wxPoint p = wxGetMousePosition();
  return CPoint(p.x, p.y);
}

HTREEITEM WxViews::TreeHitTest(const CTreeCtrl& tree, CPoint point, UINT* flags) const {
  return tree.ViewHitTest(point, flags);
}

BOOL WxViews::TreeItemRect(const CTreeCtrl& tree, HTREEITEM item, LPRECT rect, BOOL text_only) const {
  return tree.ViewItemRect(item, rect, text_only);
}

int WxViews::ListHitTest(const CListCtrl& list, CPoint point, UINT* flags) const {
  return list.ViewHitTest(point, flags);
}

BOOL WxViews::ListItemRect(const CListCtrl& list, int item, LPRECT rect, UINT code) const {
  return list.ViewItemRect(item, rect, code);
}

UINT WxViews::ListDrawnItemState(const CListCtrl& list, int item) const {
  return list.ViewDrawnItemState(item);
}

int WxViews::StringWidth(const CWnd& window, const CString& text) const {
  const wxWindow* view = OnUiThread() ? ViewWindow(window) : nullptr;
  return view ? view->GetTextExtent(ToWx(text)).x : 0;
}

}  // namespace tw_ui

// ---- menus -------------------------------------------------------------------------------

namespace tw_ui {
wxMenu* BuildWxMenu(const CMenu& menu) {
  auto* wx_menu = new wxMenu;
  std::lock_guard<std::recursive_mutex> lock(menu.Lock());
  for (const auto& item : menu.Items()) {
    if (item.flags & MF_SEPARATOR) {
      wx_menu->AppendSeparator();
    } else if (item.popup) {
      wx_menu->AppendSubMenu(BuildWxMenu(*item.popup), ToWx(item.text));
    } else {
      wxMenuItem* mi = wx_menu->Append(WxIdFromCommand(item.id), ToWx(item.text));
      if (item.flags & (MF_GRAYED | MF_DISABLED)) mi->Enable(false);
    }
  }
  return wx_menu;
}
}  // namespace tw_ui

namespace {
std::atomic<int> g_open_popups{0};
}  // namespace

int CMenu::OpenPopupCount() { return g_open_popups.load(); }

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT) {
  if (!owner || !tw_ui::GuiRunning() || !tw_ui::IsUiThread()) return 0;
  wxWindow* w = owner->GetViewWindow();
  if (!w) return 0;
  std::unique_ptr<wxMenu> menu(tw_ui::BuildWxMenu(*this));
  wxPoint p = w->ScreenToClient(wxPoint(x, y));
  g_open_popups.fetch_add(1);
  int chosen = w->GetPopupMenuSelectionFromUser(*menu, p);
  g_open_popups.fetch_sub(1);
  if (chosen == wxID_NONE) return 0;
  UINT command = tw_ui::CommandFromWxId(chosen);
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(command);
  owner->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<int>(command), 0), 0);
  return TRUE;
}
