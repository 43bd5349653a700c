// Drives the real program under a display: `tarnwell` is started as a
// user starts it, input is synthetic (xdotool, through the X server and GTK
// like a person's), and the program's window report (TARNWELL_TEST_PROBE)
// tells the test what its windows and models hold. Shared by the window
// tests of the program.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tw_program_test {

namespace fs = std::filesystem;

// ---- the report --------------------------------------------------------------------------

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
};

inline bool operator==(const Rect& a, const Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

inline Rect ParseRect(const std::string& text) {
  Rect r;
  std::sscanf(text.c_str(), "%d,%d,%d,%d", &r.x, &r.y, &r.w, &r.h);
  return r;
}

struct Control {
  std::string window, cls, text;
  int id = 0;
  bool enabled = false, visible = false;
  int check = 0;
  bool focused = false;  // the control has the keyboard
  unsigned long style = 0;
  Rect rect;
  int need_x = 0;
  // A list's columns: each one's width and what its widest text needs.
  std::vector<std::pair<int, int>> columns;
};

struct TreeLine {
  int depth = 0;
  bool expanded = false, selected = false;
  int check = 0;  // the state image: 0 none, 1 unchecked, 2 checked, 3 partly
  std::string text;
  bool shown = false;
  Rect item;  // tree client coordinates
};

// A line of a dialog's run log: its colour and its text.
struct LogLine {
  std::string colour, text;
};

// A message box the program has open: its caption and text.
struct MessageBoxLine {
  std::string caption, text;
};

struct Report {
  bool valid = false;
  long seq = 0;  // the report's number: each one the program writes counts up
  std::map<std::string, std::pair<bool, Rect>> windows;  // name -> shown, rect
  std::map<std::string, std::string> transient_for;     // name -> the window it is a dialog of, or "-"
  std::map<std::string, bool> scrolls;                   // name -> its client area scrolls (a dialog too large for the screen)
  Rect client;                                           // the main window's client area (screen)
  int min_client_w = 0, min_client_h = 0;                // the smallest client area it allows
  std::vector<Control> controls;
  std::vector<TreeLine> tree;
  int list_rows = 0;
  std::vector<std::vector<std::string>> rows;
  std::vector<Rect> row_rects;  // list client coordinates; empty when not drawn
  std::vector<bool> row_drawn_selected;  // drawn selected in the view
  std::vector<int> row_checks;  // each row's check box (1 checked)
  int selected_row = -1;        // the list's selected row, -1 none
  std::map<int, std::string> status;
  std::string worker, browser;
  std::vector<std::string> requests;  // the browser's request log
  std::map<std::string, std::string> globals;
  std::map<std::string, std::string> export_state;  // the Export Items dialog: running=, type= ...
  std::vector<LogLine> log;                         // the Export Items dialog's log (its end), in order
  std::vector<MessageBoxLine> boxes;                // message boxes open now, innermost last
  std::vector<std::string> pickers;                 // file and folder pickers open now (their titles)
  int popup_menus = 0;                              // context menus open now
  std::map<int, unsigned> menu_states;              // the main menu's commands: 0 enabled, 1 greyed
  std::map<int, unsigned> context_menu;             // the list's open context menu: command -> 0 enabled, else greyed
  int previews_held = 0;                            // previews the test hold keeps waiting
  int browser_loaded = 0;                           // pages the browser has finished loading
  bool listing = false;
  int worker_held = 0;  // worker threads the pause gate holds now
  // Input that reached the program's windows: mouse buttons released and
  // keys pressed (-1 when the program does not count them).
  long releases = -1, keys = -1;

  bool Shown(const std::string& window) const {
    auto it = windows.find(window);
    return it != windows.end() && it->second.first;
  }
  const Control* Find(const std::string& window, int id) const {
    for (const Control& c : controls)
      if (c.window == window && c.id == id) return &c;
    return nullptr;
  }
  std::string Text(const std::string& window, int id) const {
    const Control* c = Find(window, id);
    return c ? c->text : std::string();
  }
  bool Enabled(const std::string& window, int id) const {
    const Control* c = Find(window, id);
    return c && c->enabled;
  }
  // The open message box whose caption matches `caption` (an extended
  // regular expression), or null.
  const MessageBoxLine* Box(const std::string& caption) const {
    const std::regex pattern(caption, std::regex::extended);
    for (const MessageBoxLine& box : boxes)
      if (std::regex_search(box.caption, pattern)) return &box;
    return nullptr;
  }
  std::string Export(const std::string& key) const {
    auto it = export_state.find(key);
    return it == export_state.end() ? std::string() : it->second;
  }
};

inline std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\t') {
      fields.push_back(field);
      field.clear();
    } else if (line[i] == '\\' && i + 1 < line.size()) {
      const char next = line[++i];
      field += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      field += line[i];
    }
  }
  fields.push_back(field);
  return fields;
}

inline std::string Value(const std::vector<std::string>& fields, const std::string& key) {
  for (const std::string& f : fields)
    if (f.rfind(key + "=", 0) == 0) return f.substr(key.size() + 1);
  return std::string();
}

// The key=value fields after a line's name.
inline void ReadPairs(const std::vector<std::string>& f, std::map<std::string, std::string>& into) {
  for (size_t i = 1; i < f.size(); ++i)
    if (auto eq = f[i].find('='); eq != std::string::npos) into[f[i].substr(0, eq)] = f[i].substr(eq + 1);
}

inline Report ReadReport(const fs::path& path) {
  Report report;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto f = Split(line);
    if (f.empty()) continue;
    if (f[0] == "end") report.valid = true;
    if (f[0] == "seq" && f.size() >= 2) report.seq = std::atol(f[1].c_str());
    if (f[0] == "window" && f.size() >= 3) {
      report.windows[f[1]] = {Value(f, "shown") == "1", ParseRect(Value(f, "rect"))};
      report.transient_for[f[1]] = Value(f, "transient");
      report.scrolls[f[1]] = Value(f, "scrolls") == "1";
    }
    if (f[0] == "layout") {
      report.client = ParseRect(Value(f, "client"));
      std::sscanf(Value(f, "min").c_str(), "%d,%d", &report.min_client_w, &report.min_client_h);
    }
    if (f[0] == "control" && f.size() >= 4) {
      Control c;
      c.window = f[1];
      c.id = std::atoi(f[2].c_str());
      c.cls = f[3];
      c.enabled = Value(f, "enabled") == "1";
      c.visible = Value(f, "visible") == "1";
      c.check = std::atoi(Value(f, "check").c_str());
      c.focused = Value(f, "focused") == "1";
      c.style = std::strtoul(Value(f, "style").c_str(), nullptr, 16);
      c.rect = ParseRect(Value(f, "rect"));
      c.need_x = std::atoi(Value(f, "need").c_str());
      std::stringstream columns(Value(f, "columns"));
      for (std::string column; std::getline(columns, column, '|');) {
        int width = 0, need = 0;
        if (std::sscanf(column.c_str(), "%d:%d", &width, &need) == 2) c.columns.emplace_back(width, need);
      }
      c.text = Value(f, "text");
      report.controls.push_back(c);
    }
    if (f[0] == "tree" && f.size() >= 5) {
      const std::string at = Value(f, "item");
      TreeLine tree_line;
      tree_line.depth = std::atoi(f[1].c_str());
      tree_line.expanded = Value(f, "expanded") == "1";
      tree_line.selected = Value(f, "selected") == "1";
      tree_line.check = std::atoi(Value(f, "check").c_str());
      tree_line.text = f[4];
      tree_line.shown = at != "-" && !at.empty();
      tree_line.item = ParseRect(at);
      report.tree.push_back(tree_line);
    }
    if (f[0] == "list" && f.size() >= 2) report.list_rows = std::atoi(f[1].c_str());
    if (f[0] == "row") {
      // 11 column texts, then where the row is drawn when it is.
      const size_t end = std::min<size_t>(f.size(), 13);
      std::vector<std::string> texts(f.begin() + std::min<size_t>(2, end), f.begin() + end);
      std::vector<std::string> after(f.begin() + end, f.end());
      const std::string where = Value(after, "rect");
      report.rows.push_back(texts);
      report.row_rects.push_back(where.empty() ? Rect() : ParseRect(where));
      report.row_checks.push_back(std::atoi(Value(after, "check").c_str()));
      const bool drawn_selected = Value(after, "selected") == "1";
      report.row_drawn_selected.push_back(drawn_selected);
      if (drawn_selected) report.selected_row = static_cast<int>(report.rows.size()) - 1;
    }
    if (f[0] == "status" && f.size() >= 3) report.status[std::atoi(f[1].c_str())] = f[2];
    if (f[0] == "worker" && f.size() >= 2) {
      report.worker = f[1];
      report.worker_held = std::atoi(Value(f, "held").c_str());
    }
    if (f[0] == "input") {
      report.releases = std::atol(Value(f, "releases").c_str());
      report.keys = std::atol(Value(f, "keys").c_str());
    }
    if (f[0] == "browser" && f.size() >= 2) report.browser = f[1];
    if (f[0] == "request" && f.size() >= 2) report.requests.push_back(f[1]);
    if (f[0] == "features") report.listing = Value(f, "listing") == "1";
    if (f[0] == "globals") ReadPairs(f, report.globals);
    if (f[0] == "export") ReadPairs(f, report.export_state);
    if (f[0] == "log" && f.size() >= 3) report.log.push_back({f[1], f[2]});
    if (f[0] == "msgbox" && f.size() >= 3) report.boxes.push_back({f[1], f[2]});
    if (f[0] == "picker" && f.size() >= 2) report.pickers.push_back(f[1]);
    if (f[0] == "popups" && f.size() >= 2) report.popup_menus = std::atoi(f[1].c_str());
    if (f[0] == "loaded" && f.size() >= 2) report.browser_loaded = std::atoi(f[1].c_str());
    if (f[0] == "menu" && f.size() >= 3)
      report.menu_states[std::atoi(f[1].c_str())] = static_cast<unsigned>(std::atoi(f[2].c_str()));
    if (f[0] == "context_menu" && f.size() >= 3)
      report.context_menu[std::atoi(f[1].c_str())] = static_cast<unsigned>(std::atoi(f[2].c_str()));
    if (f[0] == "hold") report.previews_held = std::atoi(Value(f, "preview").c_str());
  }
  return report;
}

// ---- the program and the input -----------------------------------------------------------

inline std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

inline bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// How the program is started beyond the scratch folder and the report.
struct StartOptions {
  // Holds the scan at its start (0: not at all); 6 s is long enough for a
  // click on Stop while the scan of a small database runs.
  int scan_start_delay_ms = 6000;
  // HOME and the XDG folders in the scratch folder: the stand-in's PST
  // profile and the user's data stay there, and GTK's choosers open in the
  // working folder instead of "Recent" (where a typed folder is not opened).
  bool own_home = false;
  // When set, the program runs as installed: hard links of it and of this
  // sibling program in the scratch folder's bin/, so that is its folder.
  fs::path sibling;
  // When set, each preview waits at its start while this file exists.
  fs::path preview_hold;
  // When set, WebKit draws as it does for a user (its compositing mode not
  // switched off from outside), so how the program itself sets it up shows.
  bool webkit_as_installed = false;
};

// The desktop's scale (GDK_SCALE) of the program started last: its report
// gives places in the desktop's pixels, and xdotool takes the screen's.
inline int g_desktop_scale = 1;

class Program {
 public:
  ~Program() { Kill(); }
  // `scan_start_delay_ms` holds the scan at its start (0: not at all).
  bool Start(const fs::path& work, const fs::path& probe, int scan_start_delay_ms = 6000) {
    StartOptions options;
    options.scan_start_delay_ms = scan_start_delay_ms;
    return Start(work, probe, options);
  }
  bool Start(const fs::path& work, const fs::path& probe, const StartOptions& options) {
    probe_ = probe;
    const char* scale = std::getenv("GDK_SCALE");
    g_desktop_scale = scale && std::atoi(scale) > 1 ? std::atoi(scale) : 1;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("TARNWELL_TEST_PROBE=" + probe.string());
    if (options.scan_start_delay_ms > 0)
      env.push_back("TARNWELL_TEST_SCAN_START_DELAY_MS=" + std::to_string(options.scan_start_delay_ms));
    if (!options.preview_hold.empty()) env.push_back("TARNWELL_TEST_PREVIEW_HOLD=" + options.preview_hold.string());
    env.push_back("TMPDIR=" + (work / "tmp").string());
    if (!options.webkit_as_installed) env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
    env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    fs::create_directories(work / "tmp");
    if (options.own_home) {
      env.push_back("HOME=" + (work / "home").string());
      env.push_back("XDG_DATA_HOME=" + (work / "home" / "data").string());
      env.push_back("XDG_CONFIG_HOME=" + (work / "home" / "config").string());
      fs::create_directories(work / "home" / "data");
      fs::create_directories(work / "home" / "config" / "gtk-3.0");
      std::ofstream(work / "home" / "config" / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-recent-files-enabled=false\n";
    }
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = TARNWELL_PROGRAM;
    if (!options.sibling.empty()) {
      fs::create_directories(work / "bin");
      program = (work / "bin" / fs::path(TARNWELL_PROGRAM).filename()).string();
      for (const auto& [from, to] : {std::pair<fs::path, fs::path>{TARNWELL_PROGRAM, program},
                                     {options.sibling, work / "bin" / options.sibling.filename()}}) {
        std::error_code ec;
        fs::create_hard_link(from, to, ec);
        if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
      }
    }
    char* argv[] = {program.data(), nullptr};
    // The start folder (status pages) is the scratch folder.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    const std::string log = (work / "tarnwell.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
  }
  // Waits until a report written after this call satisfies `ready` (so an
  // older report never answers for what an action just did); fails the
  // test after `seconds`.
  Report WaitFor(const std::string& what, const std::function<bool(const Report&)>& ready, int seconds = 60) {
    Report report;
    if (!Await(ready, seconds, &report)) ADD_FAILURE() << "timed out waiting for: " << what;
    return report;
  }
  // The same without failing: true once a report written after this call
  // satisfies `ready` (it goes into `out`), false after `seconds` or when
  // the program has ended. Polls the report file between its writes.
  bool Await(const std::function<bool(const Report&)>& ready, int seconds, Report* out = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    const long older = ReadReport(probe_).seq;
    Report report;
    bool ok = false;
    while (std::chrono::steady_clock::now() < end) {
      report = ReadReport(probe_);
      if (report.valid && report.seq > older && ready(report)) {
        ok = true;
        break;
      }
      if (Exited()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (out) *out = report;
    return ok;
  }
  // The first report written after this call: what the program holds now.
  Report Fresh(int seconds = 60) { return WaitFor("a new report", [](const Report&) { return true; }, seconds); }
  bool Exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_status_ = status;
      pid_ = -1;
      return true;
    }
    return false;
  }
  // Waits for the program to end; its exit code, or -1 after `seconds`.
  int WaitExit(int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
      if (Exited()) return WIFEXITED(exit_status_) ? WEXITSTATUS(exit_status_) : -2;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int exit_status_ = 0;
  fs::path probe_;
};

// A click at (x, y) in the report's (the desktop's) pixels.
inline void ClickAt(int x, int y, int button = 1, int repeat = 1) {
  x *= g_desktop_scale;
  y *= g_desktop_scale;
  std::system(("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click --repeat " +
               std::to_string(repeat) + " " + std::to_string(button))
                  .c_str());
}
inline void TypeText(const std::string& text) { std::system(("xdotool type --delay 10 -- " + Quote(text)).c_str()); }
inline void Key(const std::string& key) { std::system(("xdotool key " + key).c_str()); }

// How long a synthetic click or key may take to reach the program before
// it counts as dropped (it can be, on a starved display): reports keep
// coming, so the program's event loop runs, but none counts the input.
constexpr int kInputArrivalSeconds = 20;

// Clicks where `aim` points in a report read right before each click (aim
// returns false while the target is not ready: not drawn, disabled, behind
// a message box), until the program reports `landed`. A click the program
// never received is made again, aimed anew. One it received is made again
// only when `retry_after` is not 0 and it has not landed within that many
// seconds (a click whose effect is immediate but that hit beside its
// target); otherwise its effect may just be slow, and a second click would
// act twice, so `landed` gets `seconds`. A click given up on that lands or
// reaches the program after all, while the next one is being aimed, is not
// followed by another: it is waited for as if it had arrived in time. At
// most 4 clicks. `r` is left with the last report; fails the test when the
// click never landed.
inline bool ClickUntil(Program& program, Report& r, const std::string& what,
                       const std::function<bool(const Report&, int& x, int& y)>& aim,
                       const std::function<bool(const Report&)>& landed, int seconds = 120, int retry_after = 0,
                       int button = 1) {
  // The release count before the last click while it has not been seen to
  // reach the program; -1 when it has, or when the program counts none.
  long unseen = -1;
  for (int attempt = 0; attempt < 4; ++attempt) {
    int x = 0, y = 0;
    const auto late = [&](const Report& n) {
      return attempt > 0 && (landed(n) || (unseen >= 0 && n.releases > unseen));
    };
    r = program.WaitFor(what + " (its target ready for a click)",
                        [&](const Report& n) { return late(n) || aim(n, x, y); }, 300);
    if (!late(r)) {
      if (!aim(r, x, y)) return false;
      unseen = r.releases;
      ClickAt(x, y, button);
      const auto arrived = [&](const Report& n) { return landed(n) || unseen < 0 || n.releases > unseen; };
      if (!program.Await(arrived, kInputArrivalSeconds, &r)) {
        if (program.Exited()) break;
        std::printf("note: a click for \"%s\" never reached the program; clicking again\n", what.c_str());
        continue;
      }
    }
    unseen = -1;
    if (landed(r) || program.Await(landed, retry_after > 0 ? retry_after : seconds, &r)) return true;
    if (retry_after == 0 || program.Exited()) break;
    std::printf("note: a click for \"%s\" did not land; aiming again\n", what.c_str());
  }
  ADD_FAILURE() << "timed out waiting for: " << what;
  return false;
}

// Clicking a control: aimed from a report read right before the click (the
// control shown, visible and enabled there, no message box or picker
// open), then `landed` must show in the program's report; a click that
// never reached the program is made again. Returns the last report; fails
// the test when the click did not land within `seconds`.
inline Report ClickControl(Program& program, const std::string& window, int id, const std::string& what,
                           const std::function<bool(const Report&)>& landed, int seconds = 120) {
  Report r;
  ClickUntil(program, r, what, [&](const Report& r, int& x, int& y) {
    const Control* c = r.Find(window, id);
    if (!(r.Shown(window) && c && c->visible && c->enabled && c->rect.w > 0 && r.boxes.empty() && r.pickers.empty()))
      return false;
    x = c->rect.cx();
    y = c->rect.cy();
    return true;
  }, landed, seconds);
  return r;
}

// The id of the first visible window whose title matches `title` (an
// extended regular expression), waiting up to `seconds`; empty when none.
inline std::string FindWindow(const std::string& title, int seconds) {
  for (int i = 0; i < seconds * 5; ++i) {
    const std::string ids = Output("xdotool search --onlyvisible --name " + Quote(title) + " 2>/dev/null");
    if (!ids.empty()) return ids.substr(0, ids.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::string();
}

// Waits up to `seconds` until `command`'s output holds `wanted`: for state
// that only the X server or a window manager reports, not the program.
inline bool AwaitOutput(const std::string& command, const std::string& wanted, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (Output(command).find(wanted) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The window's geometry (screen coordinates).
inline Rect WindowGeometry(const std::string& id) {
  Rect r;
  std::istringstream in(Output("xdotool getwindowgeometry --shell " + id));
  std::string line;
  while (std::getline(in, line)) {
    std::sscanf(line.c_str(), "X=%d", &r.x);
    std::sscanf(line.c_str(), "Y=%d", &r.y);
    std::sscanf(line.c_str(), "WIDTH=%d", &r.w);
    std::sscanf(line.c_str(), "HEIGHT=%d", &r.h);
  }
  return r;
}

// Gives the window the keyboard: without a window manager, by pointer and
// focus; true once the X server has it focused.
inline bool FocusWindow(const std::string& id) {
  const Rect r = WindowGeometry(id);
  std::system(("xdotool mousemove --sync " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + 8)).c_str());
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::system(("xdotool windowfocus --sync " + id + " 2>/dev/null").c_str());
    std::string focused = Output("xdotool getwindowfocus 2>/dev/null");
    while (!focused.empty() && (focused.back() == '\n' || focused.back() == ' ')) focused.pop_back();
    if (focused == id) return true;
  }
  return false;
}

// Answers the program's message box whose caption matches `caption` (an
// extended regular expression) with `key` (Return: the default button, OK
// or Yes): waits until the program reports the box open, gives its window
// the keyboard, presses the key, and waits until the program reports the
// box closed. The box is the desktop's own, so the program cannot count
// the key: it is pressed again, into the box found anew, only while the
// program still reports the box open a minute later (at most 4 times).
// `text` receives the box's text.
inline bool AnswerMessageBox(Program& program, const std::string& caption, int seconds = 120,
                             std::string* text = nullptr, const std::string& key = "Return") {
  Report r;
  if (!program.Await([&](const Report& r) { return r.Box(caption) != nullptr; }, seconds, &r)) return false;
  const std::string shown = r.Box(caption)->text;
  if (text) *text = shown;
  // Closed: no box of that caption and text (the next box may share the caption).
  const auto closed = [&](const Report& r) {
    const MessageBoxLine* box = r.Box(caption);
    return box == nullptr || box->text != shown;
  };
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::string id = FindWindow(caption, 120);
    if (id.empty()) return program.Await(closed, 5) || program.Exited();
    if (!FocusWindow(id)) continue;
    Key(key);
    if (program.Await(closed, 60)) return true;
    if (program.Exited()) return true;  // the answer ended the program
    std::printf("note: the box \"%s\" is still open after %s; pressing again\n", caption.c_str(), key.c_str());
  }
  return false;
}

// Picks `path` in the program's GTK chooser titled `title` (an extended
// regular expression): once the program reports the chooser open and its
// window has the keyboard, the location field (Ctrl+L, its text selected
// with Ctrl+A) takes the typed path and Return takes it: a file, or in a
// folder chooser the folder typed. The keys reach the chooser in order, so
// nothing waits between them; the pick has landed when the program
// reports the chooser closed. The chooser is the desktop's own, so the
// program cannot count the keys: they are typed again only while the
// chooser is still open a minute and a half later (at most 3 times). Start
// the program with `own_home`, so the chooser does not open in "Recent".
inline bool PickInChooser(Program& program, const std::string& title, const std::string& path) {
  const std::regex pattern(title, std::regex::extended);
  const auto open = [&](const Report& r) {
    for (const std::string& picker : r.pickers)
      if (std::regex_search(picker, pattern)) return true;
    return false;
  };
  const auto closed = [&](const Report& r) { return !open(r); };
  if (!program.Await(open, 120)) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string id = FindWindow(title, 120);
    if (id.empty()) return program.Await(closed, 5);
    if (!FocusWindow(id)) continue;
    Key("ctrl+l");
    Key("ctrl+a");
    TypeText(path);
    Key("Return");
    if (program.Await(closed, 90)) return true;
    if (program.Exited()) return false;
    std::printf("note: the chooser \"%s\" is still open after the typed path; typing again\n", title.c_str());
  }
  return false;
}

// Where screenshots go: the build folder's tests/<folder>.
inline fs::path ArtifactDir(const std::string& folder = "app") {
  fs::path dir = fs::path(TARNWELL_BINARY_DIR) / "tests" / folder;
  fs::create_directories(dir);
  return dir;
}

// A picture of the screen's rectangle `r`.
inline void Screenshot(const Rect& r, const std::string& name, const std::string& folder = "app") {
  const std::string geometry = std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" +
                               std::to_string(r.y);
  std::system(
      ("import -window root -crop " + geometry + " +repage " + Quote((ArtifactDir(folder) / name).string())).c_str());
}

// The colours (0xRRGGBB) of a row of `width` screen pixels from (x, y), left
// to right; empty when the screen could not be read.
inline std::vector<unsigned> ScreenPixels(int x, int y, int width) {
  const std::string text = Output("import -window root -crop " + std::to_string(width) + "x1+" + std::to_string(x) +
                                  "+" + std::to_string(y) + " +repage -depth 8 txt:- 2>/dev/null");
  std::vector<unsigned> colours;
  static const std::regex pixel(R"(^\d+,\d+: .*#([0-9A-Fa-f]{6}))");
  std::istringstream lines(text);
  std::smatch match;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, match, pixel)) colours.push_back(static_cast<unsigned>(std::stoul(match[1], nullptr, 16)));
  return colours;
}

// A picture of the whole screen.
inline void SaveScreen(const std::string& name, const std::string& folder = "app") {
  std::system(("import -window root " + Quote((ArtifactDir(folder) / name).string())).c_str());
}

// Every text of the window reads in full: the text the control shows fits
// its width (with room for the box of a radio or check box).
inline void ExpectTextsFit(const Report& report, const std::string& window) {
  for (const Control& c : report.controls) {
    if (c.window != window || !c.visible || c.text.empty() || c.need_x == 0) continue;
    if (c.cls != "Static" && c.cls != "Button") continue;
    // A radio or check box needs room for its box; a push button for its frame.
    const unsigned long type = c.style & 0xF;
    const bool boxed = c.cls == "Button" && (type == 2 || type == 3 || type == 9);
    if (c.cls == "Button" && type == 7) continue;  // group box: its title is drawn in the frame
    const int room = boxed ? 24 : c.cls == "Button" ? 8 : 0;
    EXPECT_LE(c.need_x + room, c.rect.w) << window << " control " << c.id << " \"" << c.text << "\" is clipped";
  }
}

// No two visible controls of the window overlap (group boxes hold others
// and are left out).
inline void ExpectNoOverlap(const Report& report, const std::string& window) {
  std::vector<const Control*> placed;
  for (const Control& c : report.controls)
    if (c.window == window && c.visible && !(c.cls == "Button" && (c.style & 0xF) == 7)) placed.push_back(&c);
  for (size_t i = 0; i < placed.size(); ++i)
    for (size_t j = i + 1; j < placed.size(); ++j) {
      const Rect& a = placed[i]->rect;
      const Rect& b = placed[j]->rect;
      const bool overlap = a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
      EXPECT_FALSE(overlap) << window << " controls " << placed[i]->id << " \"" << placed[i]->text << "\" and "
                            << placed[j]->id << " \"" << placed[j]->text << "\" overlap";
    }
}

inline int CountAtDepth(const Report& report, int depth) {
  int n = 0;
  for (const TreeLine& line : report.tree) n += line.depth == depth;
  return n;
}

// ---- the main window's tree ----------------------------------------------------------------

// Where a click on the text of a tree row lands (`tree` the tree
// control's screen rectangle); `offset` px into the text, at most 30.
inline void TreeItemPoint(const Rect& tree, const TreeLine& line, int& x, int& y, int offset = 30) {
  x = tree.x + 2 + line.item.x + std::min(line.item.w / 2, offset);
  y = tree.y + 2 + line.item.cy();
}

inline std::string SelectedText(const Report& r) {
  for (const TreeLine& l : r.tree)
    if (l.selected) return l.text;
  return std::string();
}

// The row of `text` under the selected branch: the first one after the
// selected item, at `depth`, drawn below the root. (The tree's model does
// not learn of an expansion made in the view, so rows are found by where
// they are drawn.)
inline const TreeLine* FindBelowSelected(const Report& r, int depth, const std::string& text) {
  bool after = false;
  for (const TreeLine& l : r.tree) {
    if (l.selected) {
      after = true;
      continue;
    }
    if (after && l.depth < depth) return nullptr;
    if (after && l.depth == depth && l.text == text && l.shown && l.item.y > 0) return &l;
  }
  return nullptr;
}

// The tree takes clicks again and no worker runs.
inline bool IdleTree(const Report& r) {
  const Control* t = r.Find("main", 1000);
  return t && t->enabled && r.worker == "finished";
}

// Clicks into the edit `id` of `window` until it has the keyboard (aimed
// from a report read right before each click), then types `text` over what
// it holds and waits for the program to hold it; typed again (at most 3
// times) when the program did not get every key.
inline bool TypeIntoEdit(Program& program, const std::string& window, int id, const std::string& text) {
  const auto holds = [&](const Report& r) { return r.Text(window, id) == text; };
  for (int attempt = 0; attempt < 3; ++attempt) {
    Report r;
    if (!ClickUntil(program, r, window + " edit " + std::to_string(id) + " with the keyboard",
                    [&](const Report& r, int& x, int& y) {
                      const Control* c = r.Find(window, id);
                      if (!(r.Shown(window) && c && c->visible && c->enabled && c->rect.w > 0 && r.boxes.empty()))
                        return false;
                      x = c->rect.cx();
                      y = c->rect.cy();
                      return true;
                    },
                    [&](const Report& r) { const Control* c = r.Find(window, id); return c && c->focused; }, 60, 20))
      return false;
    Key("ctrl+a");
    TypeText(text);
    // Each key is counted as it arrives; the text is whole once none is missing.
    if (program.Await(holds, 60, &r)) return true;
    std::printf("note: the edit holds \"%s\" after typing; typing again\n", r.Text(window, id).c_str());
  }
  return false;
}

// Selects the tree row that `find` picks in a report read right before each
// click: clicked until the program reports it selected (the selection
// follows the click at once, so a click that did not select is aimed and
// made again), then the listing it starts runs to its end (or, with
// `listed`, until the report satisfies that). `r` is left with the last
// report.
inline bool SelectTreeRow(Program& program, Report& r, const std::string& name,
                          const std::function<const TreeLine*(const Report&)>& find,
                          const std::function<bool(const Report&)>& listed = IdleTree) {
  const auto aim = [&](const Report& r, int& x, int& y) {
    const Control* tree = r.Find("main", 1000);
    const TreeLine* line = find(r);
    if (!(tree && tree->enabled && line && line->shown && line->item.y >= 0 &&
          line->item.y + line->item.h <= tree->rect.h && r.boxes.empty()))
      return false;
    TreeItemPoint(tree->rect, *line, x, y);
    return true;
  };
  if (!ClickUntil(program, r, "\"" + name + "\" selected in the tree", aim,
                  [&](const Report& r) { return SelectedText(r) == name; }, 120, 15))
    return false;
  r = program.WaitFor("\"" + name + "\" listed", listed, 300);
  return listed(r);
}

// Checks the box of the tree row at `index` (left of its icon: the generic
// tree draws the state image, 16 px + 2, and the folder image, 16 px + 4,
// before the text the report locates), aimed from a report read right
// before the click; true once the program reports it checked (state 2).
// The box changes at the click, so one that did not change it in 15 s is
// aimed and made again.
inline bool CheckTreeBox(Program& program, Report& r, size_t index) {
  r = program.Fresh();
  if (r.tree.size() > index && r.tree[index].check == 2) return true;
  return ClickUntil(program, r, "the box of tree row " + std::to_string(index) + " checked",
                    [&](const Report& r, int& x, int& y) {
                      const Control* tree = r.Find("main", 1000);
                      if (!tree || !tree->enabled || index >= r.tree.size() || !r.tree[index].shown || !r.boxes.empty())
                        return false;
                      x = tree->rect.x + 2 + r.tree[index].item.x - 30;
                      y = tree->rect.y + 2 + r.tree[index].item.cy();
                      return true;
                    },
                    [&](const Report& r) { return r.tree.size() > index && r.tree[index].check == 2; }, 120, 15);
}

// Clicks row `row` of the main window's item list (right of its check
// box), first bringing it into view with the mouse wheel; each step is
// aimed from a report read right before it, and the click is made again
// until the program reports the row selected. `r` is left with the last report.
inline bool ClickListRow(Program& program, Report& r, int row) {
  const size_t index = static_cast<size_t>(row);
  const auto in_view = [&](const Report& r) {
    const Control* list = r.Find("main", 1001);
    if (!list || index >= r.row_rects.size()) return false;
    const Rect at = r.row_rects[index];
    return at.h > 0 && at.y > 0 && at.y + at.h < list->rect.h - 4;
  };
  for (int step = 0; step < 60; ++step) {
    r = program.Fresh();
    const Control* list = r.Find("main", 1001);
    if (!list || index >= r.row_rects.size()) return false;
    if (in_view(r)) break;
    const Rect at = r.row_rects[index];
    ClickAt(list->rect.cx(), list->rect.cy(), at.y <= 0 ? 4 : 5);
    program.Await([&](const Report& n) { return n.row_rects.size() > index && !(n.row_rects[index] == at); }, 10);
  }
  return ClickUntil(program, r, "row " + std::to_string(row) + " selected",
                    [&](const Report& r, int& x, int& y) {
                      const Control* list = r.Find("main", 1001);
                      if (!list || !list->enabled || !in_view(r) || !r.boxes.empty()) return false;
                      const Rect at = r.row_rects[index];
                      x = list->rect.x + 2 + at.x + 140;
                      y = list->rect.y + 2 + at.cy();
                      return true;
                    },
                    [&](const Report& r) { return r.selected_row == row; }, 120, 15);
}

// In the search dialog after a search: clicks the found row until the
// program has taken its path as the database.
inline bool PickFoundRow(Program& program, Report& r, const fs::path& database) {
  const auto picked = [&](const Report& r) { return r.globals.count("edb") && r.globals.at("edb") == database.string(); };
  r = program.Fresh();
  if (picked(r)) return true;
  return ClickUntil(program, r, "the found row taken",
                    [](const Report& r, int& x, int& y) {
                      const Control* list = r.Find("search", 1006);
                      if (!list || !list->enabled || !r.boxes.empty()) return false;
                      x = list->rect.x + 40;
                      y = list->rect.y + 40;
                      return true;
                    },
                    picked, 120, 15);
}

// Opens `database` as a user does: "Search EDB file" over the folder that
// holds it (with subfolders), the found row, layout `layout_control` (the
// open dialog's radio id; 1053 is "2010", the layout `layout`), "Next...",
// and the scan's closing message. Returns the report after the scan.
inline Report OpenThroughSearchAndScan(Program& program, const fs::path& database, int layout_control = 1053,
                                       const std::string& layout = "2010") {
  Report r = program.WaitFor("the open dialog", [](const Report& r) { return r.Shown("open"); });
  if (!r.Shown("open")) return r;
  r = ClickControl(program, "open", 1068, "the search dialog", [](const Report& r) { return r.Shown("search"); });
  const std::string folder = database.parent_path().string();
  EXPECT_TRUE(TypeIntoEdit(program, "search", 1002, folder)) << "the typed path";
  r = ClickControl(program, "search", 3, "the search's end", [](const Report& r) { return r.Text("search", 1011) == "1 items found"; }, 120);
  PickFoundRow(program, r, database);
  r = ClickControl(program, "search", 1, "the search dialog to close", [](const Report& r) { return !r.Shown("search"); });
  r = ClickControl(program, "open", layout_control, "the layout",
                   [&](const Report& r) { return r.globals.count("layout") && r.globals.at("layout") == layout; });
  r = ClickControl(program, "open", 1, "the scan's start", [](const Report& r) { return !r.Shown("open"); });
  EXPECT_TRUE(AnswerMessageBox(program, "^  Tarnwell Exchange Recovery :", 600)) << "the scan's closing message";
  return program.WaitFor("the finished scan", [](const Report& r) { return r.worker == "finished" && r.Shown("main"); });
}

// From the selected tree row, opens it with the Right key (the tree takes
// the keyboard with a click on the selected row first) and selects its
// child `name` at `depth`; waits for the listing (or for `listed`, as
// SelectTreeRow). False when not found.
inline bool OpenChildAndSelect(Program& program, Report& r, int depth, const std::string& name,
                               const std::function<bool(const Report&)>& listed = IdleTree) {
  const auto child = [&](const Report& r) { return FindBelowSelected(r, depth, name) != nullptr; };
  // The click is aimed at the start of the selected row's text, away from
  // the click that selected it, so the two never make a double click
  // (which would open or close the row).
  const auto selected_row = [](const Report& r, int& x, int& y) {
    const Control* tree = r.Find("main", 1000);
    if (!tree || !tree->enabled || r.worker != "finished" || !r.boxes.empty()) return false;
    for (const TreeLine& l : r.tree)
      if (l.selected && l.shown) {
        TreeItemPoint(tree->rect, l, x, y, 3);
        return true;
      }
    return false;
  };
  const auto tree_focused = [](const Report& r) {
    const Control* tree = r.Find("main", 1000);
    return tree && tree->focused;
  };
  r = program.WaitFor("the tree ready", IdleTree, 300);
  for (int attempt = 0; attempt < 4 && !child(r); ++attempt) {
    if (!tree_focused(r) &&
        !ClickUntil(program, r, "the tree with the keyboard", selected_row, tree_focused, 60, 15))
      return false;
    // Right on a row already open would select its first child, so a key
    // the program took is never pressed again, even one that arrives late:
    // its rows are waited for.
    const long before = r.keys;
    Key("Right");
    if (!program.Await([&](const Report& n) { return child(n) || before < 0 || n.keys > before; },
                       kInputArrivalSeconds, &r)) {
      r = program.WaitFor("the tree ready", IdleTree, 300);
      if (!(child(r) || r.keys > before)) {
        std::printf("note: the key Right never reached the program; pressing again\n");
        continue;
      }
    }
    if (!child(r)) program.Await(child, 120, &r);
    break;
  }
  if (!child(r)) {
    ADD_FAILURE() << "\"" << name << "\" not drawn below the selected row";
    return false;
  }
  return SelectTreeRow(program, r, name, [&](const Report& r) { return FindBelowSelected(r, depth, name); }, listed);
}

// Selects the first mailbox under the database root with a click, then opens
// its "Top of Information Store" and selects its Inbox, each step waited for
// on the report. False when a step fails; the mailbox's name in `mailbox`.
inline bool SelectFirstMailboxInbox(Program& program, Report& r, std::string* mailbox = nullptr) {
  std::string first;
  for (const TreeLine& l : r.tree)
    if (l.depth == 1) {
      first = l.text;
      break;
    }
  if (first.empty()) {
    ADD_FAILURE() << "no mailbox under the root";
    return false;
  }
  if (mailbox) *mailbox = first;
  return SelectTreeRow(program, r, first, [&](const Report& r) -> const TreeLine* {
    for (const TreeLine& l : r.tree)
      if (l.depth == 1 && l.text == first) return &l;
    return nullptr;
  }) && OpenChildAndSelect(program, r, 2, "Top of Information Store") && OpenChildAndSelect(program, r, 3, "Inbox");
}

// ---- programs and displays of a test's own ---------------------------------------------------

// Runs a program (found on PATH; `args` its name and arguments) in the
// background, its output thrown away, while the object lives; then ends it
// (SIGTERM) and waits for it. `close_in_child`, when not -1, is a
// descriptor the program does not get.
class Background {
 public:
  explicit Background(std::vector<std::string> args, int close_in_child = -1) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (close_in_child >= 0) posix_spawn_file_actions_addclose(&actions, close_in_child);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Background() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// An X server (Xvfb) with a screen of the given size, made this process's
// DISPLAY (and so the program's and xdotool's) while it lives.
class OwnDisplay {
 public:
  OwnDisplay(int width, int height) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", screen,
                                             "-nolisten", "tcp", "-ac"},
                    pipe_fds[0]);
    close(pipe_fds[1]);
    // The server writes its display number once it takes connections.
    std::string number;
    pollfd ready{pipe_fds[0], POLLIN, 0};
    char c = 0;
    while (server_->Running() && poll(&ready, 1, 30000) == 1 && read(pipe_fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(pipe_fds[0]);
    if (number.empty()) return;
    if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    ok_ = true;
  }
  ~OwnDisplay() {
    if (!ok_) return;
    if (old_display_) setenv("DISPLAY", old_display_->c_str(), 1);
    else unsetenv("DISPLAY");
  }
  bool ok() const { return ok_; }

 private:
  std::optional<Background> server_;
  bool ok_ = false;
  std::optional<std::string> old_display_;
};

}  // namespace tw_program_test
