// Browser windows: a wxWebView (WebKitGTK) that shows local files through our
// own URL scheme. The handler reads each file afresh, detects its encoding
// and serves it as UTF-8 with a byte-order mark (which outranks whatever the
// page declares); scripts are switched off. The pages show mail bodies from
// a damaged store: nothing in them may reach the network (a remote image is
// a read receipt to whoever sent it), so every HTML page carries a content
// policy that allows only our scheme and inline data, and navigations away
// from our pages are refused.
#include <dlfcn.h>
#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <wx/filesys.h>
#include <wx/mstream.h>
#include <wx/uri.h>
#include <wx/webview.h>
#include "platform/ui/textdecode.h"
#include "platform/ui/view_internal.h"
#include "platform/ui/wxconv.h"

namespace {

constexpr const char* kScheme = "twfile";
// A page larger than this is not a page we wrote; it is cut.
constexpr std::streamsize kMaxFileBytes = 256 * 1024 * 1024;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Only our own pages, inline styles and data images; no scripts, no
// plug-ins, no forms that post anywhere.
constexpr const char* kContentPolicy =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "img-src twfile: data:; style-src twfile: 'unsafe-inline'; font-src twfile: data:; "
    "frame-src twfile:; child-src twfile:; media-src twfile:; form-action 'none'; base-uri 'none'\">";

// The policy goes first in the document (after a leading doctype, which must
// stay first to keep the page out of quirks mode): a policy met later does
// not cover what the page loaded before it.
std::string WithContentPolicy(const std::string& html) {
  size_t at = 0;
  if (html.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
  size_t start = html.find_first_not_of(" \t\r\n", at);
  if (start != std::string::npos && html.size() - start >= 9 && Lower(html.substr(start, 9)) == "<!doctype") {
    size_t end = html.find('>', start);
    if (end != std::string::npos) at = end + 1;
  }
  return html.substr(0, at) + kContentPolicy + html.substr(at);
}

// The request log of every view (see CWnd::GetBrowserRequestLog).
std::mutex g_request_log_lock;
std::deque<std::string> g_request_log;

void LogRequest(std::string entry) {
  std::lock_guard lock(g_request_log_lock);
  g_request_log.push_back(std::move(entry));
  while (g_request_log.size() > 500) g_request_log.pop_front();
}

// WebKit's "resource-load-started": every load the page starts, whatever
// its scheme (a load the content policy stops never starts).
void OnResourceLoadStarted(void*, void*, void* request, void*) {
  static auto get_uri = reinterpret_cast<const char* (*)(void*)>(dlsym(RTLD_DEFAULT, "webkit_uri_request_get_uri"));
  const char* uri = get_uri && request ? get_uri(request) : nullptr;
  if (uri) LogRequest(uri);
}

// The addresses a view may go to: our scheme and the empty page.
bool IsLocalAddress(const wxString& url) {
  return url.StartsWith(wxString(kScheme) + wxT(":")) || url.StartsWith(wxT("about:"));
}

// Reads a page for our scheme: twfile://g<generation>/<absolute path,
// percent-encoded>. False when there is no such file.
bool LoadForUri(const std::string& uri, std::string& body, std::string& mime) {
  const std::string prefix = std::string(kScheme) + "://";
  if (uri.compare(0, prefix.size(), prefix) != 0) return false;
  std::string rest = uri.substr(prefix.size());
  // Query and fragment end the address before unescaping: a '#' or '?' in a
  // file or folder name arrives escaped and belongs to the path.
  size_t cut = rest.find_first_of("?#");
  if (cut != std::string::npos) rest.resize(cut);
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  std::string path = wxURI::Unescape(wxString::FromUTF8(rest.substr(slash))).utf8_string();
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  std::streamoff size = in.tellg();
  if (size < 0) return false;
  in.seekg(0);
  std::string bytes;
  bytes.resize(static_cast<size_t>(std::min<std::streamoff>(size, kMaxFileBytes)));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  size_t dot = path.find_last_of("./");
  std::string ext = Lower(dot != std::string::npos && path[dot] == '.' ? path.substr(dot) : std::string());
  if (ext == ".html" || ext == ".htm" || ext == ".txt" || ext == ".xml") {
    mime = ext == ".txt" ? "text/plain" : "text/html";
    body = "\xEF\xBB\xBF" + tw_ui::DecodeTextToUtf8(bytes);
    if (mime == "text/html") body = WithContentPolicy(body);
  } else {
    if (ext == ".png") mime = "image/png";
    else if (ext == ".jpg" || ext == ".jpeg") mime = "image/jpeg";
    else if (ext == ".gif") mime = "image/gif";
    else if (ext == ".bmp") mime = "image/bmp";
    else if (ext == ".css") mime = "text/css";
    else mime = "application/octet-stream";
    body = std::move(bytes);
  }
  return true;
}

// WebKit and GLib entry points, reached through the libraries wx already
// loaded (no development files needed).
template <typename F>
F Sym(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// The scheme is registered once per process with WebKit itself: a handler
// registered through a wx view would stay tied to that view after it is gone.
void OnSchemeRequest(void* request, void*) {
  static auto get_uri = Sym<const char* (*)(void*)>("webkit_uri_scheme_request_get_uri");
  static auto finish = Sym<void (*)(void*, void*, long long, const char*)>("webkit_uri_scheme_request_finish");
  static auto finish_error = Sym<void (*)(void*, void*)>("webkit_uri_scheme_request_finish_error");
  static auto new_stream = Sym<void* (*)(const void*, long, void (*)(void*))>("g_memory_input_stream_new_from_data");
  static auto unref = Sym<void (*)(void*)>("g_object_unref");
  static auto g_malloc_fn = Sym<void* (*)(size_t)>("g_malloc");
  static auto g_free_fn = Sym<void (*)(void*)>("g_free");
  static auto quark = Sym<unsigned (*)(const char*)>("g_quark_from_static_string");
  static auto new_error = Sym<void* (*)(unsigned, int, const char*)>("g_error_new_literal");
  static auto free_error = Sym<void (*)(void*)>("g_error_free");
  if (!get_uri || !finish || !new_stream || !unref || !g_malloc_fn || !g_free_fn) return;
  std::string body, mime;
  const char* uri = get_uri(request);
  if (!uri || !LoadForUri(uri, body, mime)) {
    if (finish_error && quark && new_error && free_error) {
      void* error = new_error(quark("tarnwell-page"), 1, "no such page");
      finish_error(request, error);
      free_error(error);
    }
    return;
  }
  void* copy = g_malloc_fn(body.empty() ? 1 : body.size());
  std::memcpy(copy, body.data(), body.size());
  void* stream = new_stream(copy, static_cast<long>(body.size()), g_free_fn);
  finish(request, stream, static_cast<long long>(body.size()), mime.c_str());
  unref(stream);
}

void RegisterSchemeOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  auto default_context = Sym<void* (*)()>("webkit_web_context_get_default");
  auto register_scheme =
      Sym<void (*)(void*, const char*, void (*)(void*, void*), void*, void (*)(void*))>("webkit_web_context_register_uri_scheme");
  if (!default_context || !register_scheme) return;
  register_scheme(default_context(), kScheme, &OnSchemeRequest, nullptr, nullptr);
}

// WebKit settings that wx does not offer, reached through the library wx
// already loaded.
void HardenWebKit(wxWebView* view) {
  void* web_view = view->GetNativeBackend();
  if (!web_view) return;
  using GetSettings = void* (*)(void*);
  using SetBool = void (*)(void*, int);
  using GetContext = void* (*)(void*);
  using SetCacheModel = void (*)(void*, int);
  auto get_settings = reinterpret_cast<GetSettings>(dlsym(RTLD_DEFAULT, "webkit_web_view_get_settings"));
  auto set_js = reinterpret_cast<SetBool>(dlsym(RTLD_DEFAULT, "webkit_settings_set_enable_javascript"));
  auto set_js_markup =
      reinterpret_cast<SetBool>(dlsym(RTLD_DEFAULT, "webkit_settings_set_enable_javascript_markup"));
  // Pages are drawn from the view's own backing store, never composited
  // through the graphics card: a composited view draws only when its page
  // changes, so a tooltip or a box that went away left its block on the
  // preview until the next change, where this one draws whatever an
  // expose asks for again.
  using SetPolicy = void (*)(void*, int);
  auto set_acceleration =
      reinterpret_cast<SetPolicy>(dlsym(RTLD_DEFAULT, "webkit_settings_set_hardware_acceleration_policy"));
  constexpr int kAccelerationNever = 2;  // WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
  if (get_settings) {
    void* settings = get_settings(web_view);
    if (settings && set_js) set_js(settings, 0);
    if (settings && set_js_markup) set_js_markup(settings, 0);
    if (settings && set_acceleration) set_acceleration(settings, kAccelerationNever);
  }
  using Connect = unsigned long (*)(void*, const char*, void*, void*, void*, int);
  if (auto connect = reinterpret_cast<Connect>(dlsym(RTLD_DEFAULT, "g_signal_connect_data")))
    connect(web_view, "resource-load-started", reinterpret_cast<void*>(&OnResourceLoadStarted), nullptr, nullptr, 0);
  auto get_context = reinterpret_cast<GetContext>(dlsym(RTLD_DEFAULT, "webkit_web_view_get_context"));
  auto set_cache = reinterpret_cast<SetCacheModel>(dlsym(RTLD_DEFAULT, "webkit_web_context_set_cache_model"));
  if (get_context && set_cache) {
    void* context = get_context(web_view);
    if (context) set_cache(context, 0);  // document viewer: no memory cache
  }
}

// Local paths (and file:// addresses) become our scheme with a fresh host per
// navigation, so frames and pages rewritten under the same name are read again.
wxString ToViewUrl(const CString& url, unsigned long long generation) {
  wxString u = tw_ui::ToWx(url);
  if (u.StartsWith(wxT("http://")) || u.StartsWith(wxT("https://")) || u.StartsWith(wxT("about:"))) return u;
  if (u.StartsWith(wxT("file://"))) u = wxURI::Unescape(u.Mid(7));
  wxString escaped;
  wxScopedCharBuffer utf8 = u.utf8_str();
  for (size_t i = 0; i < utf8.length(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8.data()[i]);
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~')
      escaped += static_cast<char>(c);
    else
      escaped += wxString::Format(wxT("%%%02X"), c);
  }
  return wxString::Format(wxT("%s://g%llu"), kScheme, generation) + escaped;
}

}  // namespace

// ---- CWnd browser members ------------------------------------------------------------------

std::vector<std::string> CWnd::GetBrowserRequestLog() {
  std::lock_guard lock(g_request_log_lock);
  return {g_request_log.begin(), g_request_log.end()};
}

namespace tw_ui {

wxWindow* CreateBrowserView(CWnd* window, wxWindow* parent) {
  CRect r;
  {
    // The rectangle is read through the public interface.
    CRect screen;
    window->GetWindowRect(&screen);
    if (window->GetParent()) window->GetParent()->ScreenToClient(&screen);
    r = screen;
  }
  if (!wxWebView::IsBackendAvailable(wxWebViewBackendWebKit)) return new wxWindow(parent, wxID_ANY, wxPoint(r.left, r.top), wxSize(r.Width(), r.Height()));
  wxWebView* view = wxWebView::New(parent, wxID_ANY, wxT("about:blank"), wxPoint(r.left, r.top),
                                   wxSize(r.Width(), r.Height()), wxWebViewBackendWebKit);
  if (!view) return new wxWindow(parent, wxID_ANY, wxPoint(r.left, r.top), wxSize(r.Width(), r.Height()));
  RegisterSchemeOnce();
  view->EnableContextMenu(false);
  view->EnableHistory(false);
  HardenWebKit(view);
  CWnd::BrowserModel* model = window->EnsureBrowserModel();
  model->view = view;
  // A link, a refresh or a frame that leads off our pages goes nowhere.
  view->Bind(wxEVT_WEBVIEW_NAVIGATING, [](wxWebViewEvent& e) {
    if (!IsLocalAddress(e.GetURL())) {
      LogRequest("refused " + e.GetURL().utf8_string());
      e.Veto();
    }
  });
  view->Bind(wxEVT_WEBVIEW_LOADED, [window, view](wxWebViewEvent& e) {
    CWnd::BrowserModel* m = window->GetBrowserModel();
    // The blank page every view starts with is not one of ours.
    if (m && m->view == view && e.GetURL() != wxT("about:blank")) window->RecordBrowserLoaded(FromWx(e.GetURL()));
  });
  view->Bind(wxEVT_DESTROY, [window, view](wxWindowDestroyEvent& e) {
    CWnd::BrowserModel* m = window->GetBrowserModel();
    if (e.GetEventObject() == view && m && m->view == view) m->view = nullptr;
    e.Skip();
  });
  return view;
}

void BrowserSync(CWnd* window) {
  CWnd::BrowserModel* model = window->GetBrowserModel();
  if (!model || !model->view) return;
  unsigned long long generation = 0;
  CString url = window->GetBrowserLocation(&generation);
  if (url.IsEmpty()) return;
  model->view->LoadURL(ToViewUrl(url, generation));
}

}  // namespace tw_ui
