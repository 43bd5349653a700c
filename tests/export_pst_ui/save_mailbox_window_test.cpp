// Save Mailbox in the real program under a display: `tarnwell` is started
// as a user starts it and driven with synthetic mouse and key input
// (xdotool), while the program's window report (TARNWELL_TEST_PROBE) says
// what its windows hold. The path: the demo database picked in the open
// dialog, layout 2010, the scan, a mailbox's check box, Save Mailbox, a
// destination picked with the folder picker, Start. The log names every
// folder of the mailbox, the run ends with "Save Successfully", the
// dialog returns to idle, and the PST file opens in readpst with the
// mailbox's folders. Screenshots of the dialog during and after the run go
// into the build folder (tests/export_pst_ui/*.png) for review.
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
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testdata.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// ---- the report (see app/test_probe.h) ----------------------------------------------------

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
  unsigned long style = 0;
  Rect rect;
  int need_x = 0;
};

struct TreeLine {
  int depth = 0;
  std::string text;
  bool shown = false;
  Rect item;  // tree client coordinates
};

struct LogLine {
  std::string colour, text;
};

struct Report {
  bool valid = false;
  std::map<std::string, std::pair<bool, Rect>> windows;
  std::vector<Control> controls;
  std::vector<TreeLine> tree;
  std::string worker;
  std::map<std::string, std::string> globals, export_state;
  std::vector<LogLine> log;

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

void ReadPairs(const std::vector<std::string>& f, std::map<std::string, std::string>& into) {
  for (size_t i = 1; i < f.size(); ++i)
    if (auto eq = f[i].find('='); eq != std::string::npos) into[f[i].substr(0, eq)] = f[i].substr(eq + 1);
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
      c.style = std::strtoul(Value(f, "style").c_str(), nullptr, 16);
      c.rect = ParseRect(Value(f, "rect"));
      c.need_x = std::atoi(Value(f, "need").c_str());
      c.text = Value(f, "text");
      report.controls.push_back(c);
    }
    if (f[0] == "tree" && f.size() >= 5) {
      const std::string at = Value(f, "item");
      report.tree.push_back({std::atoi(f[1].c_str()), f[4], at != "-" && !at.empty(), ParseRect(at)});
    }
    if (f[0] == "worker" && f.size() >= 2) report.worker = f[1];
    if (f[0] == "globals") ReadPairs(f, report.globals);
    if (f[0] == "export") ReadPairs(f, report.export_state);
    if (f[0] == "log" && f.size() >= 3) report.log.push_back({f[1], f[2]});
  }
  return report;
}

// ---- the program and the input --------------------------------------------------------------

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
    env.push_back("TMPDIR=" + (work / "tmp").string());
    env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
    env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    // The stand-in's PST profile and the user's data folder stay in the scratch folder.
    env.push_back("HOME=" + (work / "home").string());
    env.push_back("XDG_DATA_HOME=" + (work / "home" / "data").string());
    fs::create_directories(work / "tmp");
    fs::create_directories(work / "home" / "data");
    // GTK's choosers open in the working folder instead of "Recent", where
    // a typed folder is not opened.
    env.push_back("XDG_CONFIG_HOME=" + (work / "home" / "config").string());
    fs::create_directories(work / "home" / "config" / "gtk-3.0");
    std::ofstream(work / "home" / "config" / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-recent-files-enabled=false\n";
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    // The program as installed: the sibling program beside it (hard links
    // into the scratch folder, so the program's folder is that folder).
    fs::create_directories(work / "bin");
    std::string program = (work / "bin" / "tarnwell").string();
    for (const auto& [from, to] : {std::pair<fs::path, fs::path>{TARNWELL_PROGRAM, program},
                                   {TARNWELL_SIBLING, work / "bin" / "vostrel"}}) {
      std::error_code ec;
      fs::create_hard_link(from, to, ec);
      if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    }
    char* argv[] = {program.data(), nullptr};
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
  Report WaitFor(const std::string& what, const std::function<bool(const Report&)>& ready, int seconds = 30) {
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

void ClickAt(int x, int y) {
  std::system(("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1").c_str());
}
void Click(const Rect& r) { ClickAt(r.cx(), r.cy()); }
void TypeText(const std::string& text) { std::system(("xdotool type --delay 10 -- " + Quote(text)).c_str()); }
void Key(const std::string& key) { std::system(("xdotool key " + key).c_str()); }

// The id of the first visible window whose title matches `title` (an
// extended regular expression), waiting up to `seconds`; empty when none.
std::string FindWindow(const std::string& title, int seconds) {
  for (int i = 0; i < seconds * 5; ++i) {
    const std::string ids = Output("xdotool search --onlyvisible --name " + Quote(title) + " 2>/dev/null");
    if (!ids.empty()) return ids.substr(0, ids.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::string();
}

// Gives the window the keyboard: without a window manager, by pointer and focus.
void FocusWindow(const std::string& id) {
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
}

bool Gone(const std::string& title) {
  for (int j = 0; j < 50; ++j) {
    if (Output("xdotool search --onlyvisible --name " + Quote(title) + " 2>/dev/null").empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Answers a message box with Return (its default button).
bool AnswerMessageBox(const std::string& title, int seconds = 30) {
  const std::string id = FindWindow(title, seconds);
  if (id.empty()) return false;
  FocusWindow(id);
  Key("Return");
  if (Gone(title)) return true;
  Key("Return");
  return Gone(title);
}

// The window's geometry (screen coordinates).
Rect WindowGeometry(const std::string& id) {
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

void SaveScreen(const std::string& name);

// Picks `path` in the GTK chooser titled `title`: the location field takes
// the typed path and Return accepts a file. A folder chooser opens the
// typed folder instead; its "Open" button (bottom right) then takes the
// folder it shows.
bool PickInChooser(const std::string& title, const std::string& path, bool folder) {
  const std::string id = FindWindow(title, 20);
  if (id.empty()) return false;
  FocusWindow(id);
  Key("ctrl+l");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TypeText(folder ? path + "/" : path);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  Key("Return");
  if (!folder) return Gone(title);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  if (Output("xdotool search --onlyvisible --name " + Quote(title) + " 2>/dev/null").empty()) return true;
  const Rect r = WindowGeometry(id);
  ClickAt(r.x + r.w - 45, r.y + r.h - 22);
  if (Gone(title)) return true;
  SaveScreen("chooser-failed.png");
  return false;
}

fs::path ArtifactDir() {
  fs::path dir = fs::path(TARNWELL_BINARY_DIR) / "tests" / "export_pst_ui";
  fs::create_directories(dir);
  return dir;
}

void SaveScreen(const std::string& name) {
  std::system(("import -window root " + Quote((ArtifactDir() / name).string())).c_str());
}

void Screenshot(const Rect& r, const std::string& name) {
  const std::string geometry = std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" +
                               std::to_string(r.y);
  std::system(("import -window root -crop " + geometry + " +repage " + Quote((ArtifactDir() / name).string())).c_str());
}

// Every text of the window reads in full, and no two visible controls
// overlap (group boxes hold others and are left out).
void ExpectCleanLayout(const Report& report, const std::string& window) {
  std::vector<const Control*> placed;
  for (const Control& c : report.controls) {
    if (c.window != window || !c.visible) continue;
    const unsigned long type = c.style & 0xF;
    const bool group = c.cls == "Button" && type == 7;
    if (!group) placed.push_back(&c);
    if (c.text.empty() || c.need_x == 0 || group) continue;
    if (c.cls != "Static" && c.cls != "Button") continue;
    const bool boxed = c.cls == "Button" && (type == 2 || type == 3 || type == 9);
    const int room = boxed ? 24 : c.cls == "Button" ? 8 : 0;
    EXPECT_LE(c.need_x + room, c.rect.w) << window << " control " << c.id << " \"" << c.text << "\" is clipped";
  }
  for (size_t i = 0; i < placed.size(); ++i)
    for (size_t j = i + 1; j < placed.size(); ++j) {
      const Rect& a = placed[i]->rect;
      const Rect& b = placed[j]->rect;
      const bool overlap = a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
      EXPECT_FALSE(overlap) << window << " controls " << placed[i]->id << " \"" << placed[i]->text << "\" and "
                            << placed[j]->id << " \"" << placed[j]->text << "\" overlap";
    }
}

// The folder names readpst writes for a PST (its recursive output's
// directories, relative), or nothing when it fails.
std::set<std::string> ReadpstFolders(const fs::path& pst, const fs::path& out) {
  fs::create_directories(out);
  std::set<std::string> folders;
  if (std::system(("readpst -q -r -o " + Quote(out.string()) + " " + Quote(pst.string()) + " >/dev/null 2>&1").c_str()) != 0)
    return folders;
  for (const auto& entry : fs::recursive_directory_iterator(out))
    if (entry.is_directory()) folders.insert(entry.path().filename().string());
  return folders;
}

TEST(SaveMailboxWindow, CheckAMailboxSaveItToPstAndReadItBack) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (the window tests run under xvfb-run)";
  if (!Have("xdotool") || !Have("import")) GTEST_SKIP() << "xdotool and ImageMagick's import are needed";
  const fs::path demo = fs::path(TARNWELL_BINARY_DIR) / "demo" / "Demo Mailbox Database.edb";
  if (!fs::exists(demo)) GTEST_SKIP() << "the demo database was not built: " << demo;

  const fs::path work = tw_test::ScratchDir();
  const fs::path picked = work / "saved";
  fs::create_directories(picked);
  Program program;
  ASSERT_TRUE(program.Start(work, work / "probe.txt"));

  // 1. The open dialog: the demo database through the file picker, layout 2010.
  Report r = program.WaitFor("the open dialog", [](const Report& r) { return r.Shown("open"); });
  ASSERT_TRUE(r.Shown("open"));
  Click(r.Find("open", 1012)->rect);
  ASSERT_TRUE(PickInChooser("^Select Microsoft Exchange Database File", demo.string(), false));
  r = program.WaitFor("the picked database", [&](const Report& r) { return r.Text("open", 1006) == demo.string(); });
  Click(r.Find("open", 1053)->rect);
  r = program.WaitFor("layout 2010", [](const Report& r) { return r.globals.count("layout") && r.globals.at("layout") == "2010"; });
  Click(r.Find("open", 1)->rect);

  // 2. The scan ends with its message box.
  ASSERT_TRUE(AnswerMessageBox("^  Tarnwell Exchange Recovery :", 60)) << "the scan's closing message";
  r = program.WaitFor("the finished scan", [](const Report& r) {
    const Control* tree = r.Find("main", 1000);
    return r.worker == "finished" && tree && tree->enabled;
  });

  // 3. The first mailbox's check box (left of its icon), which checks all its folders.
  int mailbox = -1;
  for (size_t i = 0; i < r.tree.size(); ++i)
    if (r.tree[i].depth == 1) { mailbox = static_cast<int>(i); break; }
  ASSERT_GE(mailbox, 0);
  const TreeLine box_line = r.tree[static_cast<size_t>(mailbox)];
  ASSERT_TRUE(box_line.shown);
  std::vector<std::string> folders;  // every folder under the mailbox
  for (size_t i = static_cast<size_t>(mailbox) + 1; i < r.tree.size() && r.tree[i].depth > 1; ++i)
    folders.push_back(r.tree[i].text);
  ASSERT_FALSE(folders.empty());
  const Rect tree = r.Find("main", 1000)->rect;
  // The generic tree draws the state image (16 px + 2) and the folder
  // image (16 px + 4) before the text the report locates.
  ClickAt(tree.x + 2 + box_line.item.x - 30, tree.y + 2 + box_line.item.cy());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // 4. Save Mailbox opens "Export Items".
  Click(r.Find("main", 1003)->rect);
  r = program.WaitFor("the Export Items dialog", [](const Report& r) { return r.Shown("export"); }, 20);
  ASSERT_TRUE(r.Shown("export")) << "Save Mailbox did not open its dialog (was the mailbox checked?)";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  r = program.Now();
  Screenshot(r.windows["export"].second, "export-items-idle.png");
  ExpectCleanLayout(r, "export");
  EXPECT_EQ(r.Text("export", 1057), "Start Export !");
  EXPECT_EQ(r.Text("export", 2), "Exit");
  EXPECT_FALSE(r.Enabled("export", 1066)) << "the date pickers wait for the filter box";

  // 5. Browse: the folder picker; the destination is "Korvane" below it.
  Click(r.Find("export", 1037)->rect);
  ASSERT_TRUE(PickInChooser("^Select the Temp Path", picked.string(), true));
  const std::string destination = (picked / "Korvane").string();
  r = program.WaitFor("the destination", [&](const Report& r) { return r.Text("export", 1006) == destination; });
  EXPECT_TRUE(fs::is_directory(destination));

  // 6. Start: busy while it runs; the end message; idle again.
  Click(r.Find("export", 1057)->rect);
  r = program.WaitFor("the run", [](const Report& r) { return r.Export("running") == "1" || !r.log.empty(); }, 10);
  if (r.Export("running") == "1") {
    EXPECT_FALSE(r.Enabled("export", 1037)) << "Browse is disabled while the worker runs";
    EXPECT_FALSE(r.Enabled("export", 1052)) << "the output type is fixed while the worker runs";
    Screenshot(r.windows["export"].second, "export-items-running.png");
  }
  // The end message comes before the dialog returns to idle: the picture
  // shows the full log of the finished run with the busy buttons.
  const std::string end_box = FindWindow("^Tarnwell Exchange Recovery Software$", 60);
  ASSERT_FALSE(end_box.empty()) << "the end message";
  r = program.Now();
  Screenshot(r.windows["export"].second, "export-items-ending.png");
  ASSERT_TRUE(AnswerMessageBox("^Tarnwell Exchange Recovery Software$", 10));
  r = program.WaitFor("idle again", [](const Report& r) { return r.Export("running") == "0" && r.Text("export", 2) == "Exit"; });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  r = program.Now();
  Screenshot(r.windows["export"].second, "export-items-after.png");
  ExpectCleanLayout(r, "export");
  EXPECT_EQ(r.Text("export", 1057), "Start Export !");
  EXPECT_TRUE(r.Enabled("export", 1057));
  EXPECT_TRUE(r.Enabled("export", 1037));

  // The log names every folder of the mailbox and shows no failure. (The
  // export names the mailbox's "Deleted Items" "Deleted-Items" in the PST,
  // beside the PST's own "Deleted Items".)
  const auto in_pst = [](const std::string& folder) { return folder == "Deleted Items" ? std::string("Deleted-Items") : folder; };
  std::string log;
  for (const LogLine& line : r.log) {
    log += line.text;
    EXPECT_EQ(line.text.find("Failed: "), std::string::npos) << line.text;
  }
  for (const std::string& folder : folders)
    EXPECT_NE(log.find("\\" + in_pst(folder) + "\r\n"), std::string::npos) << "log lacks " << folder;
  EXPECT_NE(log.find("Mail saving Items:-"), std::string::npos) << "items were saved";
  if (::testing::Test::HasFailure()) std::printf("the log:\n%s\n", log.c_str());

  // 7. The PST opens in readpst (which writes only folders that hold items)
  // and in pffexport (every folder) with the mailbox's folders.
  std::vector<fs::path> psts;
  for (const auto& entry : fs::recursive_directory_iterator(destination))
    if (entry.path().extension() == ".pst") psts.push_back(entry.path());
  ASSERT_EQ(psts.size(), 1u) << "one PST for one mailbox";
  std::set<std::string> expected = {box_line.text};
  for (const std::string& folder : folders) expected.insert(in_pst(folder));
  if (Have("readpst")) {
    const std::set<std::string> read = ReadpstFolders(psts[0], work / "readpst");
    EXPECT_TRUE(read.count("Inbox")) << "readpst could not read " << psts[0];
    for (const std::string& folder : read) EXPECT_TRUE(expected.count(folder)) << "readpst shows a stray folder " << folder;
  } else {
    std::printf("note: readpst is missing; the PST is not read back with it\n");
  }
  if (Have("pffexport")) {
    const fs::path out = work / "pffexport";
    fs::create_directories(out);
    std::system(("cd " + Quote(out.string()) + " && pffexport -q -t pst " + Quote(psts[0].string()) + " >/dev/null 2>&1").c_str());
    std::set<std::string> read;
    if (fs::exists(out / "pst.export"))
      for (const auto& entry : fs::recursive_directory_iterator(out / "pst.export"))
        if (entry.is_directory()) read.insert(entry.path().filename().string());
    for (const std::string& folder : folders) EXPECT_TRUE(read.count(in_pst(folder))) << "pffexport lacks folder " << folder;
  }

  // 8. Exit closes the dialog; the main window's Exit ends the program.
  Click(r.Find("export", 2)->rect);
  r = program.WaitFor("the dialog closed", [](const Report& r) { return !r.Shown("export"); }, 10);
  Click(r.Find("main", 2)->rect);
  ASSERT_TRUE(AnswerMessageBox("^  Tarnwell Exchange Recovery +$"));
  EXPECT_EQ(program.WaitExit(20), 0);
}

}  // namespace
