// The window-state report for the window tests; see test_probe.h.
#include "app/test_probe.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>
#include <wx/timer.h>
#include <wx/window.h>

#include "platform/ui/afxwin.h"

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

std::string RectText(const wxRect& r) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d,%d,%d,%d", r.x, r.y, r.width, r.height);
  return buffer;
}

void DescribeWindow(const Entry& entry, std::string& out) {
  wxWindow* view = entry.window->GetViewWindow();
  out += "window\t" + entry.name + "\tshown=" + (view && view->IsShown() ? "1" : "0");
  out += "\trect=" + (view ? RectText(view->GetScreenRect()) : std::string("0,0,0,0"));
  out += "\ttitle=" + ProbeEscape(entry.window->GetWindowTextString().ToUtf8()) + "\n";
  for (CWnd* child : entry.window->GetChildren()) {
    wxWindow* child_view = child->GetViewWindow();
    char id[16];
    std::snprintf(id, sizeof id, "%d", child->GetDlgCtrlID());
    out += "control\t" + entry.name + "\t" + id + "\t" + child->GetClassName().ToUtf8();
    out += std::string("\tenabled=") + (child->IsWindowEnabled() ? "1" : "0");
    out += std::string("\tvisible=") + (child->IsWindowVisible() ? "1" : "0");
    if (auto* button = dynamic_cast<CButton*>(child)) out += "\tcheck=" + std::to_string(button->GetCheck());
    char style[16];
    std::snprintf(style, sizeof style, "%lx", static_cast<unsigned long>(child->GetStyle()));
    out += std::string("\tstyle=") + style;
    out += "\trect=" + (child_view ? RectText(child_view->GetScreenRect()) : std::string("0,0,0,0"));
    // The width the text needs in the control's own font, to catch clipping.
    if (child_view) {
      const wxString label = child_view->GetLabel();
      const wxSize need = child_view->GetTextExtent(label.IsEmpty() ? wxString("") : label);
      out += "\tneed=" + std::to_string(need.x) + "," + std::to_string(need.y);
    }
    out += "\ttext=" + ProbeEscape(child->GetWindowTextString().ToUtf8()) + "\n";
  }
  if (entry.extra) entry.extra(out);
}

class ProbeTimer : public wxTimer {
 public:
  explicit ProbeTimer(std::string path) : path_(std::move(path)) {}
  void Notify() override {
    std::string out = "seq\t" + std::to_string(++seq_) + "\n";
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      for (const Entry& entry : Entries()) DescribeWindow(entry, out);
    }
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

 private:
  std::string path_;
  long seq_ = 0;
};

std::unique_ptr<ProbeTimer> g_timer;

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
  const char* path = std::getenv("TARNWELL_TEST_PROBE");
  if (!path || !*path || g_timer) return;
  g_timer = std::make_unique<ProbeTimer>(path);
  g_timer->Start(100);
}

void StopTestProbe() {
  if (g_timer) g_timer->Stop();
  g_timer.reset();
}

int TestScanStartDelayMs() {
  const char* text = std::getenv("TARNWELL_TEST_SCAN_START_DELAY_MS");
  if (!text) return 0;
  const int ms = std::atoi(text);
  return ms > 0 && ms <= 60000 ? ms : 0;
}
