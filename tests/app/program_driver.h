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

struct Report {
  bool valid = false;
  std::map<std::string, std::pair<bool, Rect>> windows;  // name -> shown, rect
  std::vector<Control> controls;
  std::vector<TreeLine> tree;
  int list_rows = 0;
  std::vector<std::vector<std::string>> rows;
  std::vector<Rect> row_rects;  // list client coordinates; empty when not drawn
  std::map<int, std::string> status;
  std::string worker, browser;
  std::vector<std::string> requests;  // the browser's request log
  std::map<std::string, std::string> globals;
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
      report.rows.push_back(texts);
      report.row_rects.push_back(where);
    }
    if (f[0] == "status" && f.size() >= 3) report.status[std::atoi(f[1].c_str())] = f[2];
    if (f[0] == "worker" && f.size() >= 2) report.worker = f[1];
    if (f[0] == "browser" && f.size() >= 2) report.browser = f[1];
    if (f[0] == "request" && f.size() >= 2) report.requests.push_back(f[1]);
    if (f[0] == "features") report.listing = Value(f, "listing") == "1";
    if (f[0] == "globals")
      for (size_t i = 1; i < f.size(); ++i)
        if (auto eq = f[i].find('='); eq != std::string::npos) report.globals[f[i].substr(0, eq)] = f[i].substr(eq + 1);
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

class Program {
 public:
  ~Program() { Kill(); }
  // `scan_start_delay_ms` holds the scan at its start (0: not at all).
  bool Start(const fs::path& work, const fs::path& probe, int scan_start_delay_ms = 6000) {
    probe_ = probe;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("TARNWELL_TEST_PROBE=" + probe.string());
    // Long enough for a click on Stop while the scan of a small database runs.
    if (scan_start_delay_ms > 0)
      env.push_back("TARNWELL_TEST_SCAN_START_DELAY_MS=" + std::to_string(scan_start_delay_ms));
    env.push_back("TMPDIR=" + (work / "tmp").string());
    env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
    env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    fs::create_directories(work / "tmp");
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = TARNWELL_PROGRAM;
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

// Answers a message box whose title matches `title` (an extended regular
// expression) with Return, the default button (OK, or Yes).
inline bool AnswerMessageBox(const std::string& title, int seconds = 30) {
  for (int i = 0; i < seconds * 5; ++i) {
    const std::string ids = Output("xdotool search --onlyvisible --name " + Quote(title) + " 2>/dev/null");
    if (!ids.empty()) {
      const std::string id = ids.substr(0, ids.find('\n'));
      // Without a window manager the box gets the keyboard by pointer and focus.
      const std::string geometry = Output("xdotool getwindowgeometry --shell " + id);
      int x = 0, y = 0, w = 0, h = 0;
      std::istringstream in(geometry);
      std::string line;
      while (std::getline(in, line)) {
        std::sscanf(line.c_str(), "X=%d", &x);
        std::sscanf(line.c_str(), "Y=%d", &y);
        std::sscanf(line.c_str(), "WIDTH=%d", &w);
        std::sscanf(line.c_str(), "HEIGHT=%d", &h);
      }
      std::system(("xdotool mousemove --sync " + std::to_string(x + w / 2) + " " + std::to_string(y + 8)).c_str());
      std::system(("xdotool windowfocus --sync " + id + " 2>/dev/null").c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      Key("Return");
      // Gone once answered.
      for (int j = 0; j < 50; ++j) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (Output("xdotool search --onlyvisible --name " + Quote(title) + " 2>/dev/null").empty()) return true;
      }
      Key("Return");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

inline fs::path ArtifactDir() {
  fs::path dir = fs::path(TARNWELL_BINARY_DIR) / "tests" / "app";
  fs::create_directories(dir);
  return dir;
}

inline void Screenshot(const Rect& r, const std::string& name) {
  const std::string geometry = std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" +
                               std::to_string(r.y);
  std::system(("import -window root -crop " + geometry + " +repage " + Quote((ArtifactDir() / name).string())).c_str());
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
