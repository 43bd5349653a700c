// Save Mailbox in the real program under a display: `tarnwell` is started
// as a user starts it and driven with synthetic mouse and key input
// (xdotool), while the program's window report (TARNWELL_TEST_PROBE) says
// what its windows hold. The path: the demo database picked in the open
// dialog, layout 2010, the scan, a mailbox's check box, Save Mailbox, a
// destination picked with the folder picker, Start. The log names every
// folder of the mailbox, the run ends with "Save Successfully", the
// dialog returns to idle, and the PST file opens in readpst with the
// mailbox's folders. Screenshots of the dialog during and after the run go
// into the build folder (tests/export_pst_ui/*.png) for review. Then Abort
// in the middle of an export of about 20,000 items: the dialog keeps
// taking clicks while its log grows, asks its question, writes the grey
// line at once, and the run ends aborted with no item started after the
// answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/testdata.h"
#include "tests/app/program_driver.h"

namespace {

using namespace tw_program_test;

// Screenshots go into the build folder's tests/export_pst_ui.
constexpr const char* kArtifacts = "export_pst_ui";

// Every text of the window reads in full, and no two visible controls overlap.
void ExpectCleanLayout(const Report& report, const std::string& window) {
  ExpectTextsFit(report, window);
  ExpectNoOverlap(report, window);
}

// Picks `path` in the chooser `title`; a picture of the screen when it fails.
bool Pick(Program& program, const std::string& title, const std::string& path) {
  if (PickInChooser(program, title, path)) return true;
  SaveScreen("chooser-failed.png", kArtifacts);
  return false;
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
  StartOptions options;
  options.scan_start_delay_ms = 0;
  options.own_home = true;  // the stand-in's PST profile; choosers open in the working folder
  options.sibling = TARNWELL_SIBLING;
  ASSERT_TRUE(program.Start(work, work / "probe.txt", options));

  // 1. The open dialog: the demo database through the file picker, layout 2010.
  Report r = program.WaitFor("the open dialog", [](const Report& r) { return r.Shown("open"); });
  ASSERT_TRUE(r.Shown("open"));
  r = ClickControl(program, "open", 1012, "the file picker", [](const Report& r) { return !r.pickers.empty(); });
  ASSERT_TRUE(Pick(program, "^Select Microsoft Exchange Database File", demo.string()));
  r = program.WaitFor("the picked database", [&](const Report& r) { return r.Text("open", 1006) == demo.string(); });
  r = ClickControl(program, "open", 1053, "layout 2010",
                   [](const Report& r) { return r.globals.count("layout") && r.globals.at("layout") == "2010"; });
  r = ClickControl(program, "open", 1, "the scan's start", [](const Report& r) { return !r.Shown("open"); });

  // 2. The scan ends with its message box.
  ASSERT_TRUE(AnswerMessageBox(program, "^  Tarnwell Exchange Recovery :", 600)) << "the scan's closing message";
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
  ASSERT_TRUE(CheckTreeBox(program, r, static_cast<size_t>(mailbox)));

  // 4. Save Mailbox opens "Export Items".
  r = ClickControl(program, "main", 1003, "the Export Items dialog", [](const Report& r) { return r.Shown("export"); }, 60);
  ASSERT_TRUE(r.Shown("export")) << "Save Mailbox did not open its dialog (was the mailbox checked?)";
  program.Fresh();
  r = program.Fresh();
  Screenshot(r.windows["export"].second, "export-items-idle.png", kArtifacts);
  ExpectCleanLayout(r, "export");
  EXPECT_EQ(r.transient_for["export"], "main") << "Export Items is a dialog of the main window";
  EXPECT_EQ(r.Text("export", 1057), "Start Export !");
  EXPECT_EQ(r.Text("export", 2), "Exit");
  EXPECT_FALSE(r.Enabled("export", 1066)) << "the date pickers wait for the filter box";

  // 5. Browse: the folder picker; the destination is "Korvane" below it.
  r = ClickControl(program, "export", 1037, "the folder picker", [](const Report& r) { return !r.pickers.empty(); });
  ASSERT_TRUE(Pick(program, "^Select the Temp Path", picked.string()));
  const std::string destination = (picked / "Korvane").string();
  r = program.WaitFor("the destination", [&](const Report& r) { return r.Text("export", 1006) == destination; });
  EXPECT_TRUE(fs::is_directory(destination));

  // 6. Start: busy while it runs; the end message; idle again.
  r = ClickControl(program, "export", 1057, "the run", [](const Report& r) { return r.Export("running") == "1" || !r.log.empty(); });
  if (r.Export("running") == "1") {
    EXPECT_FALSE(r.Enabled("export", 1037)) << "Browse is disabled while the worker runs";
    EXPECT_FALSE(r.Enabled("export", 1052)) << "the output type is fixed while the worker runs";
    Screenshot(r.windows["export"].second, "export-items-running.png", kArtifacts);
  }
  // The end message comes before the dialog returns to idle: the picture
  // shows the full log of the finished run with the busy buttons.
  const std::string kEndBox = "^Tarnwell Exchange Recovery Software$";
  r = program.WaitFor("the end message", [&](const Report& r) { return r.Box(kEndBox) != nullptr; }, 300);
  ASSERT_NE(r.Box(kEndBox), nullptr) << "the end message";
  Screenshot(r.windows["export"].second, "export-items-ending.png", kArtifacts);
  ASSERT_TRUE(AnswerMessageBox(program, kEndBox));
  r = program.WaitFor("idle again", [](const Report& r) { return r.Export("running") == "0" && r.Text("export", 2) == "Exit"; });
  r = program.Fresh();
  Screenshot(r.windows["export"].second, "export-items-after.png", kArtifacts);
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
  r = ClickControl(program, "export", 2, "the dialog closed", [](const Report& r) { return !r.Shown("export"); });
  const std::string kExitBox = "^  Tarnwell Exchange Recovery +$";
  r = ClickControl(program, "main", 2, "Exit's question", [&](const Report& r) { return r.Box(kExitBox) != nullptr; });
  ASSERT_TRUE(AnswerMessageBox(program, kExitBox));
  EXPECT_EQ(program.WaitExit(60), 0);
}

TEST(SaveMailboxWindow, AbortInTheMiddleOfALargeExport) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (the window tests run under xvfb-run)";
  if (!Have("xdotool") || !Have("import")) GTEST_SKIP() << "xdotool and ImageMagick's import are needed";
  const fs::path store = TARNWELL_ABORT_STORE;
  if (!fs::exists(store)) GTEST_SKIP() << "the large store was not built: " << store;

  const fs::path work = tw_test::ScratchDir();
  fs::create_directories(work / "databases");
  fs::create_hard_link(store, work / "databases" / store.filename());
  const fs::path picked = work / "saved";
  fs::create_directories(picked);
  Program program;
  StartOptions options;
  options.scan_start_delay_ms = 0;
  options.own_home = true;
  options.sibling = TARNWELL_SIBLING;
  ASSERT_TRUE(program.Start(work, work / "probe.txt", options));

  // The store, its first mailbox checked (about 20,000 items), Save
  // Mailbox, a destination, Start.
  Report r = OpenThroughSearchAndScan(program, work / "databases" / store.filename());
  ASSERT_EQ(r.worker, "finished");
  size_t mailbox = r.tree.size();
  for (size_t i = 0; i < r.tree.size(); ++i)
    if (r.tree[i].depth == 1 && r.tree[i].text == "Mailbox 1") mailbox = i;
  ASSERT_LT(mailbox, r.tree.size()) << "the first mailbox in the tree";
  ASSERT_TRUE(CheckTreeBox(program, r, mailbox));
  r = ClickControl(program, "main", 1003, "the Export Items dialog", [](const Report& r) { return r.Shown("export"); });
  ASSERT_TRUE(r.Shown("export"));
  r = ClickControl(program, "export", 1037, "the folder picker", [](const Report& r) { return !r.pickers.empty(); });
  ASSERT_TRUE(Pick(program, "^Select the Temp Path", picked.string()));
  r = program.WaitFor("the destination", [&](const Report& r) { return r.Text("export", 1006) == (picked / "Korvane").string(); });
  r = ClickControl(program, "export", 1057, "the run", [](const Report& r) { return r.Export("running") == "1"; });

  // Well under way: items written and logged one line each.
  r = program.WaitFor("500 items under way", [](const Report& r) {
    return std::atoi(r.Export("started").c_str()) >= 500;
  }, 900);
  ASSERT_EQ(r.Text("export", 2), "Abort");
  Screenshot(r.windows["export"].second, "export-items-large-running.png", kArtifacts);

  // Abort asks; Yes sets the flag and writes the grey line in the same
  // turn of the dialog's event loop, so the first report that shows the
  // count taken at the answer also shows the line.
  const std::string kBox = "^Tarnwell Exchange Recovery Software$";
  r = ClickControl(program, "export", 2, "the Abort question", [&](const Report& r) { return r.Box(kBox) != nullptr; }, 120);
  ASSERT_NE(r.Box(kBox), nullptr) << "the click on Abort was lost";
  EXPECT_EQ(r.Box(kBox)->text, "Do you want to stop process ?       ");
  ASSERT_TRUE(AnswerMessageBox(program, kBox));
  r = program.WaitFor("the answer taken", [](const Report& r) { return r.Export("started_at_abort") != "-1"; }, 120);
  const int started_at_answer = std::atoi(r.Export("started_at_abort").c_str());
  ASSERT_GE(started_at_answer, 500);
  bool grey_line = false;
  for (const LogLine& line : r.log) grey_line |= line.text == "Saving Process Aborted By User\r\n" && line.colour == "c8c8c8";
  EXPECT_TRUE(grey_line) << "the grey line comes with the answer";
  Screenshot(r.windows["export"].second, "export-items-large-answered.png", kArtifacts);

  // The run ends aborted; nothing was started after the answer.
  std::string end_text;
  ASSERT_TRUE(AnswerMessageBox(program, kBox, 600, &end_text)) << "the run's end message";
  EXPECT_EQ(end_text, "Abort process has been successfully completed");
  r = program.WaitFor("idle again", [](const Report& r) { return r.Export("running") == "0" && r.Text("export", 2) == "Exit"; });
  EXPECT_EQ(std::atoi(r.Export("started").c_str()), started_at_answer) << "items started after the answer";
  EXPECT_LT(started_at_answer, 19000) << "the export was cut short";
  Screenshot(r.windows["export"].second, "export-items-large-aborted.png", kArtifacts);

  r = ClickControl(program, "export", 2, "the dialog closed", [](const Report& r) { return !r.Shown("export"); });
  const std::string kExitBox = "^  Tarnwell Exchange Recovery +$";
  r = ClickControl(program, "main", 2, "Exit's question", [&](const Report& r) { return r.Box(kExitBox) != nullptr; });
  ASSERT_TRUE(AnswerMessageBox(program, kExitBox));
  EXPECT_EQ(program.WaitExit(60), 0);
}

}  // namespace
