#include "platform/ui/app.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>
#include <wx/init.h>
#include <wx/utils.h>
#include "platform/ui/view_internal.h"
#include "platform/ui/wxconv.h"

namespace tw_ui {
extern std::atomic<bool> g_gui_running;
}

namespace {
CWinApp* g_app = nullptr;

class TwWxApp : public wxApp {
 public:
  bool OnInit() override { return true; }
  // Failed wx checks are reported, never a dialog that waits for a person.
  void OnAssertFailure(const wxChar* file, int line, const wxChar* func, const wxChar* cond,
                       const wxChar* msg) override {
    std::fprintf(stderr, "wx check failed: %s:%d %s: %s %s\n", wxString(file).utf8_str().data(), line,
                 wxString(func).utf8_str().data(), wxString(cond).utf8_str().data(),
                 wxString(msg).utf8_str().data());
  }
};

tw_ui::WxDispatcher g_dispatcher;
tw_ui::WxServices g_services;
bool g_started = false;

// The window a box or picker without an owner of its own belongs to: the
// active window (a dialog the user works in), else the main window, as
// Windows owns such a box by the main window's last active popup.
wxWindow* DefaultOwner() {
  if (wxWindow* active = wxGetActiveWindow(); active && active->IsShown()) return wxGetTopLevelParent(active);
  CWnd* main = g_app ? g_app->m_pMainWnd : nullptr;
  return main ? main->GetViewWindow() : nullptr;
}

// Repaints every shown window once a box or picker over them has closed:
// without it the web view under the box kept the box's shape in the
// window's background colour until the next resize.
class RepaintWhenClosed {
 public:
  ~RepaintWhenClosed() {
    for (wxWindow* window : wxTopLevelWindows)
      if (window->IsShown()) window->Refresh();
  }
};
}  // namespace

CWinApp::CWinApp() { g_app = this; }
CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}
CWinApp* AfxGetApp() { return g_app; }

namespace tw_ui {

bool StartGui(int& argc, char** argv) {
  if (g_started) return true;
  // Scroll bars stay drawn, as our dialogs expect: GTK's overlay bars show
  // only while the pointer is over a pane, so a log or tree wider than its
  // pane would look cut off with nothing to say it scrolls. A setting the
  // user made in the environment stands.
  setenv("GTK_OVERLAY_SCROLLING", "0", 0);
  wxApp::SetInstance(new TwWxApp);
  if (!wxEntryStart(argc, argv)) return false;
  if (!wxTheApp || !wxTheApp->CallOnInit()) {
    wxEntryCleanup();
    return false;
  }
  InstallViewSystem(&TheWxViews());
  g_gui_running.store(true);
  SetUiDispatcher(&g_dispatcher);
  SetServices(&g_services);
  g_started = true;
  return true;
}

void StopGui() {
  if (!g_started) return;
  // Let pending posts run before the application goes.
  PumpEvents(0);
  SetUiDispatcher(nullptr);
  SetServices(nullptr);
  g_gui_running.store(false);
  if (wxTheApp) wxTheApp->OnExit();
  wxEntryCleanup();
  g_started = false;
}

int RunApp(int argc, char** argv) {
  if (!StartGui(argc, argv)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  int code = 0;
  if (CWinApp* app = AfxGetApp()) {
    app->InitInstance();
    code = app->ExitInstance();
  }
  StopGui();
  return code;
}

bool PumpEvents(int ms, const std::function<bool()>& done) {
  if (!wxTheApp) return done ? done() : true;
  wxLongLong end = wxGetLocalTimeMillis() + ms;
  wxEventLoopBase* active = wxEventLoopBase::GetActive();
  std::unique_ptr<wxGUIEventLoop> own;
  wxEventLoopActivator* activator = nullptr;
  if (!active) {
    own = std::make_unique<wxGUIEventLoop>();
    activator = new wxEventLoopActivator(own.get());
    active = own.get();
  }
  bool ok = false;
  for (;;) {
    while (active->Pending()) active->Dispatch();
    wxTheApp->ProcessPendingEvents();
    active->DispatchTimeout(0);
    if (done && done()) { ok = true; break; }
    if (wxGetLocalTimeMillis() >= end) { ok = !done; break; }
    wxMilliSleep(2);
  }
  delete activator;
  return ok;
}

// ---- dispatcher ----------------------------------------------------------------------------

void WxDispatcher::Post(std::function<void()> update) { PostToUi(std::move(update)); }

void WxDispatcher::Invoke(const std::function<void()>& call) {
  if (tw_ui::IsUiThread()) {
    call();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  PostToUi([&] {
    call();
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return done; });
}

bool WxDispatcher::IsUiThread() const { return tw_ui::IsUiThread(); }

// ---- services ------------------------------------------------------------------------------

long WxMessageBoxStyle(UINT style) {
  long wx_style = wxCENTRE | wxSTAY_ON_TOP;
  switch (style & 0xF) {
    case MB_OKCANCEL: case MB_RETRYCANCEL: wx_style |= wxOK | wxCANCEL; break;
    case MB_YESNO: wx_style |= wxYES_NO; break;
    case MB_YESNOCANCEL: case MB_ABORTRETRYIGNORE: wx_style |= wxYES_NO | wxCANCEL; break;
    default: wx_style |= wxOK; break;
  }
  switch (style & 0xF0) {
    case MB_ICONERROR: wx_style |= wxICON_ERROR; break;
    case MB_ICONQUESTION: wx_style |= wxICON_QUESTION; break;
    case MB_ICONWARNING: wx_style |= wxICON_WARNING; break;
    case MB_ICONINFORMATION: wx_style |= wxICON_INFORMATION; break;
    default: wx_style |= wxICON_NONE; break;
  }
  if ((style & MB_DEFBUTTON2) && (wx_style & wxYES_NO)) wx_style |= wxNO_DEFAULT;
  return wx_style;
}

int WxServices::MessageBox(const CString& text, const CString& caption, UINT style, void* owner) {
  if (!tw_ui::IsUiThread()) {
    int answer = IDCANCEL;
    g_dispatcher.Invoke([&] { answer = MessageBox(text, caption, style, owner); });
    return answer;
  }
  UINT buttons = style & 0xF;
  long wx_style = WxMessageBoxStyle(style);
  wxWindow* parent = owner ? static_cast<CWnd*>(owner)->GetViewWindow() : nullptr;
  if (!parent) parent = DefaultOwner();
  RepaintWhenClosed repaint;
  // GTK has no system-modal boxes: the box stays on top of every window instead.
  wxMessageDialog box(parent, ToWx(text), ToWx(caption), wx_style);
  if (buttons == MB_RETRYCANCEL) box.SetOKCancelLabels(wxT("&Retry"), wxT("Cancel"));
  if (buttons == MB_ABORTRETRYIGNORE)
    box.SetYesNoCancelLabels(wxT("&Abort"), wxT("&Retry"), wxT("&Ignore"));
  int r = box.ShowModal();
  switch (buttons) {
    case MB_RETRYCANCEL: return r == wxID_OK ? IDRETRY : IDCANCEL;
    case MB_ABORTRETRYIGNORE: return r == wxID_YES ? IDABORT : r == wxID_NO ? IDRETRY : IDIGNORE;
    default: break;
  }
  switch (r) {
    case wxID_YES: return IDYES;
    case wxID_NO: return IDNO;
    case wxID_CANCEL: return IDCANCEL;
    default: return IDOK;
  }
}

bool WxServices::PickFile(const FilePickerRequest& request, CString& path) {
  if (!tw_ui::IsUiThread()) {
    bool ok = false;
    g_dispatcher.Invoke([&] { ok = PickFile(request, path); });
    return ok;
  }
  // The Windows filter "Text|*.a;*.b|All|*.*||" is wx's own form once the
  // closing bars are gone.
  CString filter = request.filter;
  while (filter.GetLength() && filter[filter.GetLength() - 1] == u'|') filter = filter.Left(filter.GetLength() - 1);
  if (filter.IsEmpty()) filter = u"All Files (*.*)|*";
  long style = request.save ? (wxFD_SAVE | wxFD_OVERWRITE_PROMPT) : (wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  RepaintWhenClosed repaint;
  wxFileDialog dialog(DefaultOwner(), ToWx(request.title), ToWx(request.initial_folder), ToWx(request.initial_name),
                      ToWx(filter), style);
  if (dialog.ShowModal() != wxID_OK) return false;
  path = FromWx(dialog.GetPath());
  return true;
}

bool WxServices::PickFolder(const CString& title, const CString& initial_folder, CString& path) {
  if (!tw_ui::IsUiThread()) {
    bool ok = false;
    g_dispatcher.Invoke([&] { ok = PickFolder(title, initial_folder, path); });
    return ok;
  }
  RepaintWhenClosed repaint;
  wxDirDialog dialog(DefaultOwner(), ToWx(title), ToWx(initial_folder), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return false;
  path = FromWx(dialog.GetPath());
  return true;
}

bool WxServices::OpenDocument(const CString& path_or_url) {
  wxString target = ToWx(path_or_url);
  // Web addresses go to the browser, everything else is opened as a file;
  // nothing is run through a shell.
  if (target.StartsWith(wxT("http://")) || target.StartsWith(wxT("https://")) ||
      target.StartsWith(wxT("mailto:")))
    return wxLaunchDefaultBrowser(target);
  if (!wxFileExists(target) && !wxDirExists(target)) return false;
  return wxLaunchDefaultApplication(target);
}

void WxServices::EndProcess(int code) {
  // Ends at once, as the program asks: running workers included, no clean-up.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace tw_ui
