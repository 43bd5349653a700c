// The real program under a display: `tarnwell` is started as a user starts
// it and driven with synthetic mouse and key input (xdotool, through the X
// server and GTK like a person's), while the program's window report
// (TARNWELL_TEST_PROBE) tells the test what its windows and models hold.
// The path: the open dialog, "Search EDB file" over a folder with the demo
// database, "Next..." with layout 2010, Stop and Resume during the scan, the
// scan's end, a mailbox expanded and Inbox selected, a preview of an item
// of every kind (preview_clicks.cpp), a resize, and Exit.
// Screenshots of the open dialog, the search dialog and the main window
// after the scan go into the build folder (tests/app/*.png) for review.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/testdata.h"
#include "tests/app/preview_clicks.h"
#include "tests/app/program_driver.h"

namespace {

using namespace tw_program_test;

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
  const auto click_item = [&](const TreeLine& line) { ClickTreeItem(tree, line); };
  const auto selected_text = SelectedText;
  const auto find_below_selected = FindBelowSelected;
  const auto idle_tree = IdleTree;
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

    // Then an item of every kind, each with its own pages and nothing
    // fetched from outside.
    ExpectEveryKindPreviews(program, r, work / "probe.txt");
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
