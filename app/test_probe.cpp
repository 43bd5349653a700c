// The window-state report for the window tests; see test_probe.h.
#include "app/test_probe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>
#include <wx/event.h>
#include <wx/eventfilter.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/window.h>

#include "app/test_hooks.h"
#include "platform/base/services.h"
#include "platform/ui/afxwin.h"
#include "platform/ui/wxconv.h"

namespace {

struct Entry {
  std::string name;
  CWnd* window;
  std::function<void(std::string&)> extra;
};

std::mutex g_mutex;
std::vector<Entry>& Entries() {
  static std::vector<Entry> entries;
  return entries;
}

// The report lines of the message boxes and pickers open now, innermost last.
std::vector<std::string>& OpenMessageBoxes() {
  static std::vector<std::string> boxes;
  return boxes;
}

std::string RectText(const wxRect& r) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d,%d,%d,%d", r.x, r.y, r.width, r.height);
  return buffer;
}

// The registered window a frame is transient for (kept above, as a dialog
// of it), or "-".
std::string TransientFor(const wxWindow* view) {
  if (!view || !view->HasFlag(wxFRAME_FLOAT_ON_PARENT) || !view->GetParent()) return "-";
  for (const Entry& other : Entries())
    if (other.window->GetViewWindow() == view->GetParent()) return other.name;
  return "?";
}

// Each column of a list: its width and the width its widest text (of the
// first 200 rows) needs in the list's font.
std::string ListColumns(const CListCtrl& list) {
  std::string out;
  const CHeaderCtrl* header = list.GetHeaderCtrl();
  const int columns = header ? header->GetItemCount() : 0;
  const int rows = std::min(list.GetItemCount(), 200);
  for (int column = 0; column < columns; ++column) {
    int need = 0;
    for (int row = 0; row < rows; ++row) need = std::max(need, list.GetStringWidth(list.GetItemText(row, column)));
    out += (column ? "|" : "") + std::to_string(list.GetColumnWidth(column)) + ":" + std::to_string(need);
  }
  return out;
}

void DescribeWindow(const Entry& entry, std::string& out) {
  const wxWindow* focus = wxWindow::FindFocus();
  wxWindow* view = entry.window->GetViewWindow();
  out += "window\t" + entry.name + "\tshown=" + (view && view->IsShown() ? "1" : "0");
  out += "\trect=" + (view ? RectText(view->GetScreenRect()) : std::string("0,0,0,0"));
  out += "\ttransient=" + TransientFor(view);
  if (auto* dialog = dynamic_cast<const CDialog*>(entry.window))
    out += std::string("\tscrolls=") + (dialog->IsClientScrollable() ? "1" : "0");
  out += "\ttitle=" + ProbeEscape(entry.window->GetWindowTextString().ToUtf8()) + "\n";
  for (CWnd* child : entry.window->GetChildren()) {
    wxWindow* child_view = child->GetViewWindow();
    char id[16];
    std::snprintf(id, sizeof id, "%d", child->GetDlgCtrlID());
    out += "control\t" + entry.name + "\t" + id + "\t" + child->GetClassName().ToUtf8();
    // Enabled in the model and already in the widget: a click on a widget the
    // view has not enabled yet is lost.
    const bool enabled = child->IsWindowEnabled() && (!child_view || child_view->IsThisEnabled());
    out += std::string("\tenabled=") + (enabled ? "1" : "0");
    out += std::string("\tvisible=") + (child->IsWindowVisible() ? "1" : "0");
    if (auto* button = dynamic_cast<CButton*>(child)) out += "\tcheck=" + std::to_string(button->GetCheck());
    // Whether the control (or a part of its widget) has the keyboard.
    out += std::string("\tfocused=") +
           (focus && child_view && (focus == child_view || child_view->IsDescendant(const_cast<wxWindow*>(focus))) ? "1" : "0");
    char style[16];
    std::snprintf(style, sizeof style, "%lx", static_cast<unsigned long>(child->GetStyle()));
    out += std::string("\tstyle=") + style;
    out += "\trect=" + (child_view ? RectText(child_view->GetScreenRect()) : std::string("0,0,0,0"));
    if (auto* list = dynamic_cast<const CListCtrl*>(child)) out += "\tcolumns=" + ListColumns(*list);
    // A log's text grows without bound; its dialog reports the lines itself.
    if (child->GetClassName() == u"RichEdit20W") {
      out += "\n";
      continue;
    }
    // The width the text needs in the control's own font, to catch clipping.
    // A static one line high elides what does not fit: the need is that of
    // its whole text, so a caption too narrow to read in full still shows.
    if (child_view) {
      const wxString label =
          child->GetClassName() == u"Static" ? tw_ui::ToWx(child->GetWindowTextString()) : child_view->GetLabel();
      const wxSize need = child_view->GetTextExtent(label.IsEmpty() ? wxString("") : label);
      out += "\tneed=" + std::to_string(need.x) + "," + std::to_string(need.y);
    }
    out += "\ttext=" + ProbeEscape(child->GetWindowTextString().ToUtf8()) + "\n";
  }
  if (entry.extra) entry.extra(out);
}

// Counts the mouse buttons released and keys pressed that reach the
// program's own windows. A window test compares the counts before and after
// its synthetic click or key: unchanged, the input never arrived (it can be
// dropped on a starved display) and is made again; changed, the program took
// it and its effect is waited for. Runs on the user-interface thread only.
class InputCounter : public wxEventFilter {
 public:
  int FilterEvent(wxEvent& event) override {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_LEFT_UP || type == wxEVT_RIGHT_UP || type == wxEVT_MIDDLE_UP) ++releases_;
    else if (type == wxEVT_KEY_DOWN) ++keys_;
    return Event_Skip;
  }
  std::string Line() const {
    return "input\treleases=" + std::to_string(releases_) + "\tkeys=" + std::to_string(keys_) + "\n";
  }

 private:
  long releases_ = 0;
  long keys_ = 0;
};

std::unique_ptr<InputCounter> g_input;

// Writes a report, then waits at least as long as writing it took before
// the next one. A repeating timer would not do: on a starved machine a
// report can take longer than the period, the timer is then due again the
// moment it returns, and the event loop never reaches its lower-priority
// work (repaints, and the calls the worker posts, which wx runs when the
// loop is idle). The program would look hung to the very tests that watch
// it. So the report takes at most half of the user-interface thread.
class ProbeTimer : public wxTimer {
 public:
  static constexpr int kPeriodMs = 100;
  explicit ProbeTimer(std::string path) : path_(std::move(path)) {}
  void Notify() override {
    const auto start = std::chrono::steady_clock::now();
    Write();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    StartOnce(std::max(kPeriodMs, static_cast<int>(took.count())));
  }

 private:
  void Write() {
    std::string out = "seq\t" + std::to_string(++seq_) + "\n";
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      for (const Entry& entry : Entries()) DescribeWindow(entry, out);
      for (const std::string& box : OpenMessageBoxes()) out += box;
      out += "popups\t" + std::to_string(CMenu::OpenPopupCount()) + "\n";
    }
    if (g_input) out += g_input->Line();
    out += "end\n";
    // Written under a temporary name and renamed, so a reader never sees
    // half a report.
    const std::string temp = path_ + ".tmp";
    if (FILE* file = std::fopen(temp.c_str(), "wb")) {
      std::fwrite(out.data(), 1, out.size(), file);
      std::fclose(file);
      std::rename(temp.c_str(), path_.c_str());
    }
  }

  std::string path_;
  long seq_ = 0;
};

std::unique_ptr<ProbeTimer> g_timer;

// Runs `show` (a message box or a picker) with `line` in the report while it runs.
template <typename Show>
auto WhileOpen(std::string line, Show show) {
  size_t slot;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    slot = OpenMessageBoxes().size();
    OpenMessageBoxes().push_back(std::move(line));
  }
  auto result = show();
  std::lock_guard<std::mutex> lock(g_mutex);
  OpenMessageBoxes().resize(slot);
  return result;
}

// The services the program had, with every message box and picker
// reported while it is open (a box's caption and text, a picker's title:
// the desktop's windows show the window tests nothing of these otherwise).
class ReportingServices : public IServices {
 public:
  explicit ReportingServices(IServices& inner) : inner_(inner) {}
  IServices& Inner() { return inner_; }
  int MessageBox(const CString& text, const CString& caption, UINT style, void* owner) override {
    return WhileOpen("msgbox\t" + ProbeEscape(caption.ToUtf8()) + "\t" + ProbeEscape(text.ToUtf8()) + "\n",
                     [&] { return inner_.MessageBox(text, caption, style, owner); });
  }
  bool PickFile(const FilePickerRequest& request, CString& path) override {
    return WhileOpen("picker\t" + ProbeEscape(request.title.ToUtf8()) + "\n",
                     [&] { return inner_.PickFile(request, path); });
  }
  bool PickFolder(const CString& title, const CString& initial_folder, CString& path) override {
    return WhileOpen("picker\t" + ProbeEscape(title.ToUtf8()) + "\n",
                     [&] { return inner_.PickFolder(title, initial_folder, path); });
  }
  bool OpenDocument(const CString& path_or_url) override { return inner_.OpenDocument(path_or_url); }
  void EndProcess(int code) override { inner_.EndProcess(code); }

 private:
  IServices& inner_;
};

std::unique_ptr<ReportingServices> g_services;

}  // namespace

ProbeRegistration::ProbeRegistration(const char* name, CWnd* window, std::function<void(std::string&)> extra)
    : window_(window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Entries().push_back({name, window, std::move(extra)});
}

ProbeRegistration::~ProbeRegistration() {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto& entries = Entries();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->window == window_) {
      entries.erase(it);
      break;
    }
  }
}

std::string ProbeEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

void StartTestProbe() {
  const char* path = TestHookSetting("TARNWELL_TEST_PROBE");
  if (!path || !*path || g_timer) return;
  g_input = std::make_unique<InputCounter>();
  wxEvtHandler::AddFilter(g_input.get());
  g_timer = std::make_unique<ProbeTimer>(path);
  g_timer->StartOnce(ProbeTimer::kPeriodMs);
  g_services = std::make_unique<ReportingServices>(Services());
  SetServices(g_services.get());
}

void StopTestProbe() {
  if (g_timer) g_timer->Stop();
  g_timer.reset();
  if (g_input) wxEvtHandler::RemoveFilter(g_input.get());
  g_input.reset();
  if (g_services) SetServices(&g_services->Inner());
  g_services.reset();
}

int TestScanStartDelayMs() {
  const char* text = TestHookSetting("TARNWELL_TEST_SCAN_START_DELAY_MS");
  if (!text) return 0;
  const int ms = std::atoi(text);
  return ms > 0 && ms <= 60000 ? ms : 0;
}
