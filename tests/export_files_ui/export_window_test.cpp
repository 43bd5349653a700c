// The list export in the real program under a display: `tarnwell` is
// started as a user starts it and driven with synthetic input (xdotool),
// while the program's window report (TARNWELL_TEST_PROBE) tells the test
// what its windows hold. The path: the demo database opened through
// "Search EDB file" as layout 2010, its first mailbox's Inbox selected,
// every row checked with the box of the list's header, then the context
// menu's "Export to EML" (a folder picked with Browse, Start, the run to its
// end) and "Export to PST,MSG,HTML,Attachment" (MSG mode, into the folder
// chosen before). The .eml files are read back with Python's email
// package, the .msg files with olefile when it is there. Screenshots of
// both dialogs during their runs go into the build folder
// (tests/export_files_ui/*.png) for review.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/testdata.h"
#include "tests/app/program_driver.h"

namespace {

using namespace tw_program_test;

fs::path Artifacts() {
  fs::path dir = fs::path(TARNWELL_BINARY_DIR) / "tests" / "export_files_ui";
  fs::create_directories(dir);
  return dir;
}

void ShootWindow(const Rect& r, const std::string& name) {
  const std::string geometry = std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" +
                               std::to_string(r.y);
  std::system(("import -window root -crop " + geometry + " +repage " + Quote((Artifacts() / name).string())).c_str());
}

// The export dialogs' report line: how many rows of the main list are checked.
int ReportedExportRows(const fs::path& probe) {
  std::ifstream in(probe);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("export_rows\t", 0) == 0) return std::atoi(line.c_str() + 12);
  return -1;
}

std::vector<fs::path> FilesWithExtension(const fs::path& root, const std::string& extension) {
  std::vector<fs::path> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == extension) files.push_back(entry.path());
  return files;
}

// Opens the item list's context menu over the first row (selected
// already, so the click starts no preview; aimed from a report read right
// before the click, made again when it never reached the program) and,
// once the program reports the menu open, takes its `index`th command (0
// "Export to EML", 1 "Export to PST,MSG,HTML,Attachment"); the keys reach
// the open menu in order, and the menu closes once a command is taken.
// A menu still open after that had its keys go elsewhere or its commands
// disabled (a worker ran when it opened): it is closed and opened again.
void ContextMenuCommand(Program& program, int index, const std::string& window) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    Report r;
    ClickUntil(program, r, "the list's context menu", [](const Report& r, int& x, int& y) {
      const Control* list = r.Find("main", 1001);
      if (!list || !IdleTree(r) || !r.boxes.empty() || r.popup_menus > 0 || r.row_rects.empty()) return false;
      x = list->rect.x + 2 + r.row_rects[0].x + 150;
      y = list->rect.y + 2 + r.row_rects[0].cy();
      return true;
    }, [](const Report& r) { return r.popup_menus > 0; }, 60, 0, 3);
    if (r.popup_menus == 0) continue;
    for (int i = 0; i <= index; ++i) Key("Down");
    Key("Return");
    program.Await([&](const Report& r) { return r.Shown(window) || r.popup_menus == 0; }, 30, &r);
    if (r.Shown(window) || (r.popup_menus == 0 && program.Await([&](const Report& r) { return r.Shown(window); }, 120)))
      return;
    if (r.popup_menus > 0) {
      std::printf("note: the context menu took no command; closing it and opening it again\n");
      Key("Escape");
      program.Await([](const Report& r) { return r.popup_menus == 0; }, 30);
    }
  }
  SaveScreen("export-menu-failed.png", "export_files_ui");
  ADD_FAILURE() << "the context menu did not open " << window;
}

// Runs the open export dialog `window` to its end: Start, a look at the run
// under way (locked controls, a screenshot, the labels), the end message.
void RunToTheEnd(Program& program, const std::string& window, const std::string& screenshot,
                 const std::vector<int>& locked) {
  Report r = ClickControl(program, window, 1, "the run under way", [&](const Report& r) { return r.Text(window, 2) == "Abort"; });
  ASSERT_EQ(r.Text(window, 2), "Abort");
  EXPECT_EQ(r.Text(window, 1), "Under process");
  for (int id : locked) EXPECT_FALSE(r.Find(window, id)->enabled) << "control " << id << " is locked during the run";
  r = program.Fresh();
  if (r.Text(window, 2) == "Abort") ShootWindow(r.windows[window].second, screenshot);
  ExpectTextsFit(r, window);
  ASSERT_TRUE(AnswerMessageBox(program, "^Tarnwell Exchange Recovery ?$", 300)) << "the run's end message";
  r = program.WaitFor("the dialog idle again", [&](const Report& r) { return r.Text(window, 2) == "Exit"; });
  EXPECT_EQ(r.Text(window, 1), "Start Export");
}

TEST(ListExportWindow, EmlAndMsgExportsOfCheckedRowsRunToTheirEnd) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (the window tests run under xvfb-run)";
  if (!Have("xdotool") || !Have("import")) GTEST_SKIP() << "xdotool and ImageMagick's import are needed";
  const fs::path demo = fs::path(TARNWELL_BINARY_DIR) / "demo" / "Demo Mailbox Database.edb";
  if (!fs::exists(demo)) GTEST_SKIP() << "the demo database was not built: " << demo;

  const fs::path work = tw_test::ScratchDir();
  fs::create_directories(work / "databases");
  const fs::path database = work / "databases" / demo.filename();
  fs::copy_file(demo, database);
  const fs::path out = work / "exported";
  fs::create_directories(out);
  const fs::path probe = work / "probe.txt";

  // A pause after each exported row keeps a run under way long enough to be seen.
  setenv("TARNWELL_TEST_EXPORT_ROW_DELAY_MS", "100", 1);
  Program program;
  StartOptions options;
  options.scan_start_delay_ms = 0;
  options.own_home = true;  // the folder picker opens in the working folder
  ASSERT_TRUE(program.Start(work, probe, options));
  unsetenv("TARNWELL_TEST_EXPORT_ROW_DELAY_MS");

  const auto t0 = std::chrono::steady_clock::now();
  const auto phase = [&](const char* what) {
    std::printf("phase %s at %.1f s\n", what,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  };
  // 1. The demo database, its first mailbox, "Top of Information Store", Inbox.
  Report r = OpenThroughSearchAndScan(program, database);
  phase("scanned");
  ASSERT_TRUE(r.Shown("main"));
  ASSERT_TRUE(SelectFirstMailboxInbox(program, r));
  phase("inbox selected");
  r = program.WaitFor("the Inbox's rows", [](const Report& r) { return r.list_rows > 0 && IdleTree(r); }, 120);
  ASSERT_GT(r.list_rows, 0);
  const int rows = r.list_rows;

  phase("inbox listed");
  // 2. Every row checked with the box of the list's header (aimed from a
  // report read right before the click; made again until every row is).
  const auto all_checked = [&](const Report& r) {
    if (r.row_checks.empty()) return false;
    for (int check : r.row_checks)
      if (check != 1) return false;
    return true;
  };
  // (The check-all runs as a worker: a click the program took is not made
  // again, as a second one would uncheck the rows.)
  if (!all_checked(r))
    ClickUntil(program, r, "every row checked by the header's box", [](const Report& r, int& x, int& y) {
      const Control* list = r.Find("main", 1001);
      if (!list || !list->enabled || !IdleTree(r) || !r.boxes.empty()) return false;
      x = list->rect.x + 12;
      y = list->rect.y + 12;
      return true;
    }, all_checked, 300);
  ASSERT_TRUE(all_checked(r)) << "the header's box checks every row";

  // 3. "Export to EML": the first row selected (its preview runs to its
  // end), Browse picks the folder, the run goes to its end.
  ASSERT_TRUE(ClickListRow(program, r, 0));
  r = program.WaitFor("the first row's preview", IdleTree, 300);
  ContextMenuCommand(program, 0, "export_eml");
  r = program.WaitFor("the EML dialog", [](const Report& r) { return r.Shown("export_eml"); });
  ASSERT_TRUE(r.Shown("export_eml"));
  EXPECT_EQ(ReportedExportRows(probe), rows) << "every row is checked";
  r = ClickControl(program, "export_eml", 1037, "the folder picker", [](const Report& r) { return !r.pickers.empty(); });
  if (!PickInChooser(program, "^Select the Temp Path$", out.string())) {
    std::system(("import -window root " + Quote((Artifacts() / "export-folder-picker-failed.png").string())).c_str());
    FAIL() << "the folder picker did not take " << out << "; windows: "
           << Output("xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null");
  }
  r = program.WaitFor("the chosen folder", [&](const Report& r) { return r.Text("export_eml", 1006) == out.string(); });
  ASSERT_EQ(r.Text("export_eml", 1006), out.string());
  phase("eml dialog ready");
  RunToTheEnd(program, "export_eml", "export-eml-dialog-running.png", {1037, 1025});
  phase("eml run done");
  const auto emls = FilesWithExtension(out, ".eml");
  EXPECT_GT(emls.size(), 0u);
  if (Have("python3") && !emls.empty()) {
    // One reader for all files: each must parse and hold a date and a body.
    std::string check =
        "python3 -c \"import sys,email,email.policy\n"
        "for p in sys.argv[1:]:\n"
        "  m=email.message_from_binary_file(open(p,'rb'),policy=email.policy.default)\n"
        "  assert m['Date'] is not None and m.get_body() is not None, p\"";
    for (const fs::path& eml : emls) check += " " + Quote(eml.string());
    EXPECT_EQ(std::system(check.c_str()), 0);
  }
  r = ClickControl(program, "export_eml", 2, "the EML dialog closed", [](const Report& r) { return !r.Shown("export_eml"); });

  // 4. "Export to PST,MSG,HTML,Attachment": MSG mode, the folder chosen before.
  ContextMenuCommand(program, 1, "export_msg");
  r = program.WaitFor("the MSG dialog", [](const Report& r) { return r.Shown("export_msg"); });
  ASSERT_TRUE(r.Shown("export_msg"));
  EXPECT_EQ(r.Find("export_msg", 1053)->check, 1) << "opens in MSG mode";
  EXPECT_EQ(r.Text("export_msg", 1006), out.string()) << "the folder chosen before";
  phase("msg dialog ready");
  RunToTheEnd(program, "export_msg", "export-msg-dialog-running.png", {1037, 1025, 1052, 1053, 1054, 1065});
  phase("msg run done");
  const auto msgs = FilesWithExtension(out, ".msg");
  EXPECT_GT(msgs.size(), 0u);
  if (Have("python3") && !msgs.empty() && std::system("python3 -c 'import olefile' 2>/dev/null") == 0) {
    std::string check =
        "python3 -c \"import sys,olefile\n"
        "for p in sys.argv[1:]:\n"
        "  assert olefile.isOleFile(p), p\n"
        "  olefile.OleFileIO(p).listdir()\"";
    for (const fs::path& msg : msgs) check += " " + Quote(msg.string());
    EXPECT_EQ(std::system(check.c_str()), 0);
  }
  r = ClickControl(program, "export_msg", 2, "the MSG dialog closed", [](const Report& r) { return !r.Shown("export_msg"); });

  // 5. Exit asks; Yes ends the program.
  const std::string kExitBox = "^  Tarnwell Exchange Recovery +$";
  r = ClickControl(program, "main", 2, "Exit's question", [&](const Report& r) { return r.Box(kExitBox) != nullptr; });
  ASSERT_TRUE(AnswerMessageBox(program, kExitBox));
  EXPECT_EQ(program.WaitExit(60), 0);
}

}  // namespace
