// Drives the real program under a display: `tarnwell` is started as a
// user starts it, input is synthetic (xdotool, through the X server and GTK
// like a person's), and the program's window report (TARNWELL_TEST_PROBE)
// tells the test what its windows and models hold. Shared by the window
// tests of the program.
#pragma once
#include <fcntl.h>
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
  unsigned long style = 0;
  Rect rect;
  int need_x = 0;
};

struct TreeLine {
  int depth = 0;
  bool expanded = false, selected = false;
  std::string text;
  bool shown = false;
  Rect item;  // tree client coordinates
};

// A line of a dialog's run log: its colour and its text.
struct LogLine {
  std::string colour, text;
};

struct Report {
  bool valid = false;
  std::map<std::string, std::pair<bool, Rect>> windows;  // name -> shown, rect
  std::vector<Control> controls;
  std::vector<TreeLine> tree;
  int list_rows = 0;
  std::vector<std::vector<std::string>> rows;
  std::vector<Rect> row_rects;  // list client coordinates; empty when not drawn
  std::vector<bool> row_drawn_selected;  // drawn selected in the view
  std::map<int, std::string> status;
  std::string worker, browser;
  std::vector<std::string> requests;  // the browser's request log
  std::map<std::string, std::string> globals;
  std::map<std::string, std::string> export_state;  // the Export Items dialog: running=, type= ...
  std::vector<LogLine> log;                         // the Export Items dialog's log, in order
  bool listing = false;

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
    if (f[0] == "window" && f.size() >= 3)
      report.windows[f[1]] = {Value(f, "shown") == "1", ParseRect(Value(f, "rect"))};
    if (f[0] == "control" && f.size() >= 4) {
      Control c;
      c.window = f[1];
      c.id = std::atoi(f[2].c_str());
      c.cls = f[3];
      c.enabled = Value(f, "enabled") == "1";
      c.visible = Value(f, "visible") == "1";
      c.check = std::atoi(Value(f, "check").c_str());
      c.style = std::strtoul(Value(f, "style").c_str(), nullptr, 16);
      c.rect = ParseRect(Value(f, "rect"));
      c.need_x = std::atoi(Value(f, "need").c_str());
      c.text = Value(f, "text");
      report.controls.push_back(c);
    }
    if (f[0] == "tree" && f.size() >= 5) {
      const std::string at = Value(f, "item");
      report.tree.push_back({std::atoi(f[1].c_str()), Value(f, "expanded") == "1", Value(f, "selected") == "1", f[4],
                             at != "-" && !at.empty(), ParseRect(at)});
    }
    if (f[0] == "list" && f.size() >= 2) report.list_rows = std::atoi(f[1].c_str());
    if (f[0] == "row") {
      // 11 column texts, then where the row is drawn when it is.
      const size_t end = std::min<size_t>(f.size(), 13);
      std::vector<std::string> texts(f.begin() + std::min<size_t>(2, end), f.begin() + end);
      Rect where;
      if (f.size() > 13 && f[13].rfind("rect=", 0) == 0) where = ParseRect(f[13].substr(5));
      bool drawn_selected = false;
      for (size_t i = 13; i < f.size(); ++i) drawn_selected |= f[i] == "selected=1";
      report.rows.push_back(texts);
      report.row_rects.push_back(where);
      report.row_drawn_selected.push_back(drawn_selected);
    }
    if (f[0] == "status" && f.size() >= 3) report.status[std::atoi(f[1].c_str())] = f[2];
    if (f[0] == "worker" && f.size() >= 2) report.worker = f[1];
    if (f[0] == "browser" && f.size() >= 2) report.browser = f[1];
    if (f[0] == "request" && f.size() >= 2) report.requests.push_back(f[1]);
    if (f[0] == "features") report.listing = Value(f, "listing") == "1";
    if (f[0] == "globals") ReadPairs(f, report.globals);
    if (f[0] == "export") ReadPairs(f, report.export_state);
    if (f[0] == "log" && f.size() >= 3) report.log.push_back({f[1], f[2]});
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
};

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
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("TARNWELL_TEST_PROBE=" + probe.string());
    if (options.scan_start_delay_ms > 0)
      env.push_back("TARNWELL_TEST_SCAN_START_DELAY_MS=" + std::to_string(options.scan_start_delay_ms));
    env.push_back("TMPDIR=" + (work / "tmp").string());
    env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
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
  // Waits until the report satisfies `ready`; fails the test after `seconds`.
  Report WaitFor(const std::string& what, const std::function<bool(const Report&)>& ready, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    Report report;
    while (std::chrono::steady_clock::now() < end) {
      report = ReadReport(probe_);
      if (report.valid && ready(report)) return report;
      if (Exited()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "timed out waiting for: " << what;
    return report;
  }
  // The report as it stands.
  Report Now() { return ReadReport(probe_); }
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

inline void ClickAt(int x, int y, int button = 1, int repeat = 1) {
  std::system(("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click --repeat " +
               std::to_string(repeat) + " " + std::to_string(button))
                  .c_str());
}
inline void Click(const Rect& r) { ClickAt(r.cx(), r.cy()); }
inline void TypeText(const std::string& text) { std::system(("xdotool type --delay 10 -- " + Quote(text)).c_str()); }
inline void Key(const std::string& key) { std::system(("xdotool key " + key).c_str()); }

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

// Gives the window the keyboard: without a window manager, by pointer and focus.
inline void FocusWindow(const std::string& id) {
  const Rect r = WindowGeometry(id);
  std::system(("xdotool mousemove --sync " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + 8)).c_str());
  std::system(("xdotool windowfocus --sync " + id + " 2>/dev/null").c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// True once no visible window's title matches `title` (within 5 s).
inline bool WindowGone(const std::string& title) {
  for (int j = 0; j < 50; ++j) {
    if (Output("xdotool search --onlyvisible --name " + Quote(title) + " 2>/dev/null").empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Answers a message box whose title matches `title` (an extended regular
// expression) with Return, the default button (OK, or Yes).
inline bool AnswerMessageBox(const std::string& title, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const std::string id = FindWindow(title, 1);
    if (id.empty()) continue;
    FocusWindow(id);
    Key("Return");
    if (WindowGone(title)) return true;
    Key("Return");
    if (WindowGone(title)) return true;
  }
  return false;
}

// Picks `path` in the GTK chooser titled `title` (found within 20 s): the
// location field takes the typed path and Return accepts a file. A folder
// chooser opens the typed folder instead; its "Open" button (bottom right)
// then takes the folder it shows. Start the program with `own_home`, so the
// chooser does not open in "Recent".
inline bool PickInChooser(const std::string& title, const std::string& path, bool folder) {
  const std::string id = FindWindow(title, 20);
  if (id.empty()) return false;
  FocusWindow(id);
  Key("ctrl+l");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TypeText(folder ? path + "/" : path);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  Key("Return");
  if (!folder) return WindowGone(title);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  if (Output("xdotool search --onlyvisible --name " + Quote(title) + " 2>/dev/null").empty()) return true;
  const Rect r = WindowGeometry(id);
  ClickAt(r.x + r.w - 45, r.y + r.h - 22);
  return WindowGone(title);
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

// Clicks the text of a tree row (`tree` the tree control's screen rectangle).
inline void ClickTreeItem(const Rect& tree, const TreeLine& line) {
  ClickAt(tree.x + 2 + line.item.x + std::min(line.item.w / 2, 30), tree.y + 2 + line.item.cy());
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

// Opens `database` as a user does: "Search EDB file" over the folder that
// holds it (with subfolders), the found row, layout `layout_control` (the
// open dialog's radio id; 1053 is "2010", the layout `layout`), "Next...",
// and the scan's closing message. Returns the report after the scan.
inline Report OpenThroughSearchAndScan(Program& program, const fs::path& database, int layout_control = 1053,
                                       const std::string& layout = "2010") {
  Report r = program.WaitFor("the open dialog", [](const Report& r) { return r.Shown("open"); });
  if (!r.Shown("open")) return r;
  Click(r.Find("open", 1068)->rect);
  r = program.WaitFor("the search dialog", [](const Report& r) { return r.Shown("search"); });
  const std::string folder = database.parent_path().string();
  Click(r.Find("search", 1002)->rect);
  TypeText(folder);
  r = program.WaitFor("the typed path", [&](const Report& r) { return r.Text("search", 1002) == folder; });
  Click(r.Find("search", 3)->rect);
  r = program.WaitFor("the search's end", [](const Report& r) { return r.Text("search", 1011) == "1 items found"; });
  const Rect list = r.Find("search", 1006)->rect;
  ClickAt(list.x + 40, list.y + 40);
  r = program.WaitFor("the selected row's path",
                      [&](const Report& r) { return r.globals.count("edb") && r.globals.at("edb") == database.string(); });
  Click(r.Find("search", 1)->rect);
  r = program.WaitFor("the search dialog to close", [](const Report& r) { return !r.Shown("search"); });
  Click(r.Find("open", layout_control)->rect);
  r = program.WaitFor("the layout", [&](const Report& r) { return r.globals.count("layout") && r.globals.at("layout") == layout; });
  Click(r.Find("open", 1)->rect);
  EXPECT_TRUE(AnswerMessageBox("^  Tarnwell Exchange Recovery :", 120)) << "the scan's closing message";
  return program.WaitFor("the finished scan", [](const Report& r) { return r.worker == "finished" && r.Shown("main"); });
}

// From the selected tree row, opens it with the Right key and selects its
// child `name` at `depth`; waits for the listing. False when not found.
inline bool OpenChildAndSelect(Program& program, Report& r, int depth, const std::string& name) {
  const Rect tree = r.Find("main", 1000)->rect;
  for (const TreeLine& l : r.tree)
    if (l.selected) ClickTreeItem(tree, l);  // the keyboard goes to the tree again
  Key("Right");
  r = program.WaitFor("\"" + name + "\" drawn", [&](const Report& r) { return FindBelowSelected(r, depth, name) != nullptr; }, 15);
  const TreeLine* next = FindBelowSelected(r, depth, name);
  if (!next) return false;
  const TreeLine target = *next;
  ClickTreeItem(tree, target);
  r = program.WaitFor("\"" + name + "\" selected and listed",
                      [&](const Report& r) { return SelectedText(r) == name && IdleTree(r); }, 60);
  return SelectedText(r) == name;
}

}  // namespace tw_program_test
