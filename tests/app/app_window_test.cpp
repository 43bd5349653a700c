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

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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
  // The scan is held at its start long enough for the click on Stop below
  // to reach it on a busy machine (the hold counts only while not paused).
  ASSERT_TRUE(program.Start(work, work / "probe.txt", 15000));
  // A picture for review once the window has been through a few turns of
  // its event loop (two reports written after this call).
  const auto settled = [&] {
    program.Fresh();
    return program.Fresh();
  };

  // 1. The open dialog comes first.
  Report r = program.WaitFor("the open dialog", [](const Report& r) { return r.Shown("open"); });
  ASSERT_TRUE(r.Shown("open"));
  r = settled();
  Screenshot(r.windows["open"].second, "app-open-dialog.png");
  ExpectTextsFit(r, "open");
  EXPECT_FALSE(r.Find("open", 1006)->enabled);
  EXPECT_NE(r.Text("open", 1008).find("Tarnwell"), std::string::npos);

  // 2. "Search EDB file": type the folder, with subfolders, start.
  r = ClickControl(program, "open", 1068, "the search dialog", [](const Report& r) { return r.Shown("search"); });
  ASSERT_TRUE(r.Shown("search"));
  ASSERT_TRUE(TypeIntoEdit(program, "search", 1002, search_root.string())) << "the typed path";
  r = ClickControl(program, "search", 1000, "the box \"Search in subdirectories\"",
                   [](const Report& r) { return r.Find("search", 1000)->check == 1; });
  r = ClickControl(program, "search", 3, "the search's end",
                   [](const Report& r) { return r.Text("search", 1011) == "1 items found"; }, 120);
  r = settled();
  Screenshot(r.windows["search"].second, "app-search-dialog.png");
  ExpectTextsFit(r, "search");
  EXPECT_EQ(r.Text("search", 3), "Search");
  // Select the row (below the list's header) and take it.
  ASSERT_TRUE(PickFoundRow(program, r, found));
  r = ClickControl(program, "search", 1, "the search dialog to close", [](const Report& r) { return !r.Shown("search"); });
  EXPECT_EQ(r.Text("open", 1006), found.string());

  // 3. Layout 2010, "Next...": the scan starts (held at its start for a while).
  r = ClickControl(program, "open", 1053, "layout 2010",
                   [](const Report& r) { return r.globals.count("layout") && r.globals.at("layout") == "2010"; });
  r = ClickControl(program, "open", 1, "the main window with a running worker",
                   [](const Report& r) { return !r.Shown("open") && r.Shown("main") && r.worker == "running"; });
  ASSERT_EQ(r.worker, "running");
  EXPECT_EQ(r.Text("main", 1006), found.string());
  ASSERT_FALSE(r.tree.empty());
  EXPECT_EQ(r.tree[0].text, found.string()) << "the root is the database path";

  // 4. Stop (Yes), the worker waits at its gate; Resume (Yes), it goes on.
  const std::string kStopBox = "^  Tarnwell Exchange Recovery +$";
  r = ClickControl(program, "main", 1043, "Stop's question", [&](const Report& r) { return r.Box(kStopBox) != nullptr; });
  ASSERT_TRUE(AnswerMessageBox(program, kStopBox));
  // Paused: the worker held at its gate (it has really stopped), the
  // "stopped" status page shown.
  r = program.WaitFor("the worker held at its gate", [](const Report& r) {
    return r.worker == "paused" && r.worker_held > 0 && r.Text("main", 1043) == "Resume" &&
           r.browser.find("temp") != std::string::npos;
  });
  EXPECT_EQ(r.worker, "paused");
  EXPECT_GT(r.worker_held, 0) << "the paused worker is held at its gate";
  EXPECT_NE(r.browser.find("temp"), std::string::npos) << "the \"stopped\" status page is shown";
  // Nothing is scanned while it is held, however many turns the program's
  // event loop takes (the next 30 reports, 3 s or more).
  const size_t tree_while_paused = r.tree.size();
  const long paused_at = r.seq;
  r = program.WaitFor("30 more reports while paused", [&](const Report& n) {
    return n.seq >= paused_at + 30 || n.worker != "paused" || n.tree.size() != tree_while_paused;
  });
  EXPECT_EQ(r.worker, "paused");
  EXPECT_EQ(r.tree.size(), tree_while_paused) << "nothing is scanned while paused";
  r = ClickControl(program, "main", 1043, "Resume's question", [&](const Report& r) { return r.Box(kStopBox) != nullptr; });
  ASSERT_TRUE(AnswerMessageBox(program, kStopBox));
  r = program.WaitFor("the resumed worker", [](const Report& r) { return r.Text("main", 1043) == "Stop"; });

  // 5. The scan ends with its message box; the tree holds the mailboxes.
  ASSERT_TRUE(AnswerMessageBox(program, "^  Tarnwell Exchange Recovery :", 600)) << "the scan's closing message";
  r = program.WaitFor("the finished scan", [](const Report& r) { return r.worker == "finished"; });
  EXPECT_GE(CountAtDepth(r, 1), 2) << "two mailboxes under the root";
  // Browse and Save Mailbox come back once the scan's worker has ended
  // (after its message box is answered).
  r = program.WaitFor("the controls enabled again", [](const Report& r) {
    return r.Enabled("main", 1000) && r.Enabled("main", 1007) && r.Enabled("main", 1003);
  }, 120);
  EXPECT_TRUE(r.Find("main", 1007)->enabled) << "Browse is enabled again";
  EXPECT_TRUE(r.Find("main", 1003)->enabled) << "Save Mailbox is enabled again";
  EXPECT_TRUE(r.Find("main", 1000)->enabled) << "the tree is enabled again";
  r = settled();
  Screenshot(r.windows["main"].second, "app-main-after-scan.png");
  ExpectTextsFit(r, "main");

  // 6. Select the first mailbox with a click, open it and its "Top of
  // Information Store" with the Right key, and click its Inbox.
  // (The tree's model does not learn of an expansion made in the view, so
  // the test finds the rows that the expansion shows by where they are drawn.)
  ASSERT_TRUE(SelectFirstMailboxInbox(program, r));
  EXPECT_EQ(SelectedText(r), "Inbox");
  if (r.listing) {
    r = program.WaitFor("the Inbox's rows", [](const Report& r) { return r.list_rows > 0 && r.worker == "finished"; }, 120);
    EXPECT_GT(r.list_rows, 0);
    ASSERT_FALSE(r.rows.empty());
    ASSERT_GE(r.rows[0].size(), 6u);
    EXPECT_FALSE(r.rows[0][4].empty() && r.rows[0][5].empty()) << "a row with its sender or subject";
    r = settled();
    Screenshot(r.windows["main"].second, "app-main-inbox.png");
    // The Date column reads its widest date in full in the desktop's font.
    if (const Control* list = r.Find("main", 1001); list && list->columns.size() > 6) {
      EXPECT_GE(list->columns[6].first, list->columns[6].second + 8) << "the Date column cuts its text";
    }
    // The header's check-all box shows whole in its narrow column: a row of
    // pixels through it crosses both of its sides before the divider.
    if (const Control* list = r.Find("main", 1001)) {
      int sides = 0;
      bool on_side = false;
      for (unsigned colour : ScreenPixels(list->rect.x, list->rect.y + 12, 26)) {
        const bool dark = (colour >> 16 & 0xFF) < 0x80 && (colour >> 8 & 0xFF) < 0x80 && (colour & 0xFF) < 0x80;
        sides += dark && !on_side;
        on_side = dark;
      }
      EXPECT_EQ(sides, 2) << "the check-all box in the list header is cut by its column's edge";
    }

    // A click on the first row previews it: the browser shows a page the
    // preview wrote into the temporary folder (the frameset page, or the
    // body file itself for a note).
    ASSERT_TRUE(ClickListRow(program, r, 0));
    r = program.WaitFor("the first row's preview", [](const Report& r) {
      return r.browser.find("/Tarnwell/") != std::string::npos && r.worker == "finished";
    }, 120);
    EXPECT_NE(r.browser.find("/Tarnwell/"), std::string::npos) << r.browser;
    r = settled();
    Screenshot(r.windows["main"].second, "app-main-preview.png");

    // Then an item of every kind, each with its own pages and nothing
    // fetched from outside.
    ExpectEveryKindPreviews(program, r);
  } else {
    std::printf("note: this build has no folder listing yet; the Inbox's rows are not checked\n");
  }

  // 7. A smaller window: the panes and labels keep their places.
  const std::string ids = Output("xdotool search --onlyvisible --name '^Tarnwell Exchange Recovery Recovery$'");
  if (!ids.empty()) {
    std::system(("xdotool windowsize --sync " + ids.substr(0, ids.find('\n')) + " 1000 700").c_str());
    r = program.WaitFor("the resized window", [](const Report& r) { return r.windows.at("main").second.w <= 1000; }, 30);
    r = settled();
    Screenshot(r.windows["main"].second, "app-main-resized.png");
    ExpectTextsFit(r, "main");
    const Rect main = r.windows["main"].second;
    // The banner stretched with the window: its picture, not the dialog's
    // colour, reaches the right edge.
    if (const Control* banner = r.Find("main", 1042)) {
      for (unsigned colour : ScreenPixels(main.x + main.w - 4, banner->rect.cy(), 3))
        EXPECT_NE(colour, 0x17C3FFu) << "the dialog's background shows right of the banner";
    }
    const Rect tree_after = r.Find("main", 1000)->rect;
    const Rect list_after = r.Find("main", 1001)->rect;
    const Rect exit_after = r.Find("main", 2)->rect;
    EXPECT_EQ(tree_after.y, list_after.y) << "tree and list start on one line";
    EXPECT_LE(exit_after.y + exit_after.h, tree_after.y) << "the buttons stay above the panes";
    EXPECT_LE(exit_after.x + exit_after.w, main.x + main.w) << "Exit stays inside the window";
  }

  // 8. Exit asks; Yes ends the program with code 0.
  r = ClickControl(program, "main", 2, "Exit's question", [&](const Report& r) { return r.Box(kStopBox) != nullptr; });
  ASSERT_TRUE(AnswerMessageBox(program, kStopBox));
  EXPECT_EQ(program.WaitExit(60), 0);
}

}  // namespace
