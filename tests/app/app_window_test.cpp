// The real program under a display: `tarnwell` is started as a user starts
// it and driven with synthetic mouse and key input (xdotool, through the X
// server and GTK like a person's), while the program's window report
// (TARNWELL_TEST_PROBE) tells the test what its windows and models hold.
// The path: the open dialog, "Search EDB file" over a folder with the demo
// database, "Next..." with layout 2010, Stop and Resume during the scan, the
// scan's end, a mailbox expanded and Inbox selected, a resize, and Exit.
// Screenshots of the open dialog, the search dialog and the main window
// after the scan go into the build folder (tests/app/*.png) for review.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "common/testdata.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// ---- the report --------------------------------------------------------------------------

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
};

Rect ParseRect(const std::string& text) {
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
  std::map<int, std::string> status;
  std::string worker, browser;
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

std::vector<std::string> Split(const std::string& line) {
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

std::string Value(const std::vector<std::string>& fields, const std::string& key) {
  for (const std::string& f : fields)
    if (f.rfind(key + "=", 0) == 0) return f.substr(key.size() + 1);
  return std::string();
}

Report ReadReport(const fs::path& path) {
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
    if (f[0] == "row") report.rows.emplace_back(f.begin() + 2, f.end());
    if (f[0] == "status" && f.size() >= 3) report.status[std::atoi(f[1].c_str())] = f[2];
    if (f[0] == "worker" && f.size() >= 2) report.worker = f[1];
    if (f[0] == "browser" && f.size() >= 2) report.browser = f[1];
    if (f[0] == "features") report.listing = Value(f, "listing") == "1";
    if (f[0] == "globals")
      for (size_t i = 1; i < f.size(); ++i)
        if (auto eq = f[i].find('='); eq != std::string::npos) report.globals[f[i].substr(0, eq)] = f[i].substr(eq + 1);
  }
  return report;
}

// ---- the program and the input -----------------------------------------------------------

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

class Program {
 public:
  ~Program() { Kill(); }
  bool Start(const fs::path& work, const fs::path& probe) {
    probe_ = probe;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("TARNWELL_TEST_PROBE=" + probe.string());
    // Long enough for a click on Stop while the scan of a small database runs.
    env.push_back("TARNWELL_TEST_SCAN_START_DELAY_MS=6000");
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

void ClickAt(int x, int y, int button = 1, int repeat = 1) {
  std::system(("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click --repeat " +
               std::to_string(repeat) + " " + std::to_string(button))
                  .c_str());
}
void Click(const Rect& r) { ClickAt(r.cx(), r.cy()); }
void TypeText(const std::string& text) { std::system(("xdotool type --delay 10 -- " + Quote(text)).c_str()); }
void Key(const std::string& key) { std::system(("xdotool key " + key).c_str()); }

// Answers a message box whose title matches `title` (an extended regular
// expression) with Return, the default button (OK, or Yes).
bool AnswerMessageBox(const std::string& title, int seconds = 30) {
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

fs::path ArtifactDir() {
  fs::path dir = fs::path(TARNWELL_BINARY_DIR) / "tests" / "app";
  fs::create_directories(dir);
  return dir;
}

void Screenshot(const Rect& r, const std::string& name) {
  const std::string geometry = std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" +
                               std::to_string(r.y);
  std::system(("import -window root -crop " + geometry + " +repage " + Quote((ArtifactDir() / name).string())).c_str());
}

// Every text of the window reads in full: the text the control shows fits
// its width (with room for the box of a radio or check box).
void ExpectTextsFit(const Report& report, const std::string& window) {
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

int CountAtDepth(const Report& report, int depth) {
  int n = 0;
  for (const TreeLine& line : report.tree) n += line.depth == depth;
  return n;
}

TEST(ProgramWindow, OpenSearchScanStopResumeBrowseResizeAndExit) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (the window tests run under xvfb-run)";
  if (!Have("xdotool") || !Have("import")) GTEST_SKIP() << "xdotool and ImageMagick's import are needed";
  const fs::path demo = fs::path(TARNWELL_BINARY_DIR) / "demo" / "Demo Mailbox Database.edb";
  if (!fs::exists(demo)) GTEST_SKIP() << "the demo database was not built: " << demo;

  // A folder to search: the demo database (in a subfolder), a folder named
  // like a database and another file.
  const fs::path work = tw_test::ScratchDir();
  const fs::path search_root = work / "databases";
  fs::create_directories(search_root / "mailboxes");
  fs::create_directories(search_root / "folder.edb");
  fs::copy_file(demo, search_root / "mailboxes" / demo.filename());
  std::ofstream(search_root / "readme.txt") << "not a database";
  const fs::path found = search_root / "mailboxes" / demo.filename();

  Program program;
  ASSERT_TRUE(program.Start(work, work / "probe.txt"));

  // 1. The open dialog comes first.
  Report r = program.WaitFor("the open dialog", [](const Report& r) { return r.Shown("open"); });
  ASSERT_TRUE(r.Shown("open"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  r = ReadReport(work / "probe.txt");
  Screenshot(r.windows["open"].second, "app-open-dialog.png");
  ExpectTextsFit(r, "open");
  EXPECT_FALSE(r.Find("open", 1006)->enabled);
  EXPECT_NE(r.Text("open", 1008).find("Tarnwell"), std::string::npos);

  // 2. "Search EDB file": type the folder, with subfolders, start.
  Click(r.Find("open", 1068)->rect);
  r = program.WaitFor("the search dialog", [](const Report& r) { return r.Shown("search"); });
  ASSERT_TRUE(r.Shown("search"));
  Click(r.Find("search", 1002)->rect);
  TypeText(search_root.string());
  Click(r.Find("search", 1000)->rect);  // "Search in subdirectories"
  r = program.WaitFor("the typed path and the box",
                      [&](const Report& r) { return r.Text("search", 1002) == search_root.string() && r.Find("search", 1000)->check == 1; });
  Click(r.Find("search", 3)->rect);
  r = program.WaitFor("the search's end", [](const Report& r) { return r.Text("search", 1011) == "1 items found"; });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  r = ReadReport(work / "probe.txt");
  Screenshot(r.windows["search"].second, "app-search-dialog.png");
  ExpectTextsFit(r, "search");
  EXPECT_EQ(r.Text("search", 3), "Search");
  // Select the row (below the list's header) and take it.
  const Rect list = r.Find("search", 1006)->rect;
  ClickAt(list.x + 40, list.y + 40);
  r = program.WaitFor("the selected row's path", [&](const Report& r) { return r.globals.count("edb") && r.globals.at("edb") == found.string(); });
  Click(r.Find("search", 1)->rect);
  r = program.WaitFor("the search dialog to close", [](const Report& r) { return !r.Shown("search"); });
  EXPECT_EQ(r.Text("open", 1006), found.string());

  // 3. Layout 2010, "Next...": the scan starts (held at its start for a while).
  Click(r.Find("open", 1053)->rect);
  r = program.WaitFor("layout 2010", [](const Report& r) { return r.globals.count("layout") && r.globals.at("layout") == "2010"; });
  Click(r.Find("open", 1)->rect);
  r = program.WaitFor("the main window with a running worker",
                      [](const Report& r) { return !r.Shown("open") && r.Shown("main") && r.worker == "running"; });
  ASSERT_EQ(r.worker, "running");
  EXPECT_EQ(r.Text("main", 1006), found.string());
  ASSERT_FALSE(r.tree.empty());
  EXPECT_EQ(r.tree[0].text, found.string()) << "the root is the database path";

  // 4. Stop (Yes), the worker waits at its gate; Resume (Yes), it goes on.
  Click(r.Find("main", 1043)->rect);
  ASSERT_TRUE(AnswerMessageBox("^  Tarnwell Exchange Recovery +$"));
  r = program.WaitFor("the paused worker",
                      [](const Report& r) { return r.worker == "paused" && r.Text("main", 1043) == "Resume"; });
  EXPECT_EQ(r.worker, "paused");
  const size_t tree_while_paused = r.tree.size();
  // Longer than the rest of the start delay: a worker that was not held
  // would have scanned by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(6500));
  r = ReadReport(work / "probe.txt");
  EXPECT_EQ(r.worker, "paused");
  EXPECT_EQ(r.tree.size(), tree_while_paused) << "nothing is scanned while paused";
  EXPECT_NE(r.browser.find("temp"), std::string::npos) << "the \"stopped\" status page is shown";
  Click(r.Find("main", 1043)->rect);
  ASSERT_TRUE(AnswerMessageBox("^  Tarnwell Exchange Recovery +$"));
  r = program.WaitFor("the resumed worker", [](const Report& r) { return r.Text("main", 1043) == "Stop"; });

  // 5. The scan ends with its message box; the tree holds the mailboxes.
  ASSERT_TRUE(AnswerMessageBox("^  Tarnwell Exchange Recovery :", 120)) << "the scan's closing message";
  r = program.WaitFor("the finished scan", [](const Report& r) { return r.worker == "finished"; });
  EXPECT_GE(CountAtDepth(r, 1), 2) << "two mailboxes under the root";
  EXPECT_TRUE(r.Find("main", 1007)->enabled) << "Browse is enabled again";
  EXPECT_TRUE(r.Find("main", 1003)->enabled) << "Save Mailbox is enabled again";
  EXPECT_TRUE(r.Find("main", 1000)->enabled) << "the tree is enabled again";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  r = ReadReport(work / "probe.txt");
  Screenshot(r.windows["main"].second, "app-main-after-scan.png");
  ExpectTextsFit(r, "main");

  // 6. Select the first mailbox with a click, open it and its "Top of
  // Information Store" with the Right key, and click its Inbox.
  const Rect tree = r.Find("main", 1000)->rect;
  const auto click_item = [&](const TreeLine& line) {
    ClickAt(tree.x + 2 + line.item.x + std::min(line.item.w / 2, 30), tree.y + 2 + line.item.cy());
  };
  const auto selected_text = [](const Report& r) {
    for (const TreeLine& l : r.tree) if (l.selected) return l.text;
    return std::string();
  };
  // The row of `text` under the selected branch: the first one after the
  // selected item, at `depth`, drawn below the root.
  const auto find_below_selected = [](const Report& r, int depth, const std::string& text) -> const TreeLine* {
    bool after = false;
    for (const TreeLine& l : r.tree) {
      if (l.selected) { after = true; continue; }
      if (after && l.depth < depth) return nullptr;
      if (after && l.depth == depth && l.text == text && l.shown && l.item.y > 0) return &l;
    }
    return nullptr;
  };
  const auto idle_tree = [](const Report& r) {
    const Control* t = r.Find("main", 1000);
    return t && t->enabled && r.worker == "finished";
  };
  int mailbox = -1;
  for (size_t i = 0; i < r.tree.size(); ++i)
    if (r.tree[i].depth == 1) { mailbox = static_cast<int>(i); break; }
  ASSERT_GE(mailbox, 0) << "a mailbox under the root";
  const TreeLine first = r.tree[static_cast<size_t>(mailbox)];
  click_item(first);
  r = program.WaitFor("the mailbox selected and listed",
                      [&](const Report& r) { return selected_text(r) == first.text && idle_tree(r); }, 60);
  // (The tree's model does not learn of an expansion made in the view, so
  // the test finds the rows that the expansion shows by where they are drawn.)
  for (const auto& [depth, name] : {std::pair{2, std::string("Top of Information Store")}, {3, std::string("Inbox")}}) {
    click_item(*[&] {
      for (const TreeLine& l : r.tree) if (l.selected) return &l;
      return &first;
    }());  // the keyboard goes to the tree again after the listing
    Key("Right");
    r = program.WaitFor("\"" + name + "\" drawn", [&](const Report& r) { return find_below_selected(r, depth, name) != nullptr; }, 15);
    const TreeLine* next = find_below_selected(r, depth, name);
    ASSERT_NE(next, nullptr) << name;
    const TreeLine target = *next;
    click_item(target);
    r = program.WaitFor("\"" + name + "\" selected and listed",
                        [&](const Report& r) { return selected_text(r) == name && idle_tree(r); }, 60);
  }
  EXPECT_EQ(selected_text(r), "Inbox");
  if (r.listing) {
    r = program.WaitFor("the Inbox's rows", [](const Report& r) { return r.list_rows > 0 && r.worker == "finished"; }, 60);
    EXPECT_GT(r.list_rows, 0);
    ASSERT_FALSE(r.rows.empty());
    ASSERT_GE(r.rows[0].size(), 6u);
    EXPECT_FALSE(r.rows[0][4].empty() && r.rows[0][5].empty()) << "a row with its sender or subject";
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    r = ReadReport(work / "probe.txt");
    Screenshot(r.windows["main"].second, "app-main-inbox.png");

    // A click on the first row previews it: the browser shows a page the
    // preview wrote into the temporary folder (the frameset page, or the
    // body file itself for a note).
    const Control* list = r.Find("main", 1001);
    ASSERT_NE(list, nullptr);
    ClickAt(list->rect.x + 120, list->rect.y + 34);
    r = program.WaitFor("the first row's preview", [](const Report& r) {
      return r.browser.find("/Tarnwell/") != std::string::npos && r.worker == "finished";
    }, 60);
    EXPECT_NE(r.browser.find("/Tarnwell/"), std::string::npos) << r.browser;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    r = ReadReport(work / "probe.txt");
    Screenshot(r.windows["main"].second, "app-main-preview.png");
  } else {
    std::printf("note: this build has no folder listing yet; the Inbox's rows are not checked\n");
  }

  // 7. A smaller window: the panes and labels keep their places.
  const std::string ids = Output("xdotool search --onlyvisible --name '^Tarnwell Exchange Recovery Recovery$'");
  if (!ids.empty()) {
    std::system(("xdotool windowsize --sync " + ids.substr(0, ids.find('\n')) + " 1000 700").c_str());
    r = program.WaitFor("the resized window", [](const Report& r) { return r.windows.at("main").second.w <= 1000; }, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    r = ReadReport(work / "probe.txt");
    Screenshot(r.windows["main"].second, "app-main-resized.png");
    ExpectTextsFit(r, "main");
    const Rect main = r.windows["main"].second;
    const Rect tree_after = r.Find("main", 1000)->rect;
    const Rect list_after = r.Find("main", 1001)->rect;
    const Rect exit_after = r.Find("main", 2)->rect;
    EXPECT_EQ(tree_after.y, list_after.y) << "tree and list start on one line";
    EXPECT_LE(exit_after.y + exit_after.h, tree_after.y) << "the buttons stay above the panes";
    EXPECT_LE(exit_after.x + exit_after.w, main.x + main.w) << "Exit stays inside the window";
  }

  // 8. Exit asks; Yes ends the program with code 0.
  Click(r.Find("main", 2)->rect);
  ASSERT_TRUE(AnswerMessageBox("^  Tarnwell Exchange Recovery +$"));
  EXPECT_EQ(program.WaitExit(20), 0);
}

}  // namespace
