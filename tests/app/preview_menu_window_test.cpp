// The list's export commands while a preview runs, in the real program
// under a display. A preview reads what a new scan frees, so Browse, File >
// "Open Exchange EDB" and "Save Mailbox" wait for it; the list's "Export to
// EML" and "Export to PST,MSG,HTML,Attachment" never do. The preview is kept
// running by the program's test hold (TARNWELL_TEST_PREVIEW_HOLD) until the
// test removes the hold's file. Then the context menu is opened over a row
// and both commands are shown enabled. Screenshots of the window during the
// preview and of the open menu go into the build folder (tests/app/*.png).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/testdata.h"
#include "tests/app/program_driver.h"

namespace {

using namespace tw_program_test;

constexpr int kOpenExchangeEdb = 32771;
constexpr int kSaveMailbox = 32772;
constexpr int kExportToEml = 32777;
constexpr int kExportToPstMsgHtml = 32778;

TEST(PreviewAndListMenuWindow, ARunningPreviewNeverGreysTheListsExportCommands) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (the window tests run under xvfb-run)";
  if (!Have("xdotool") || !Have("import")) GTEST_SKIP() << "xdotool and ImageMagick's import are needed";
  const fs::path demo = fs::path(TARNWELL_BINARY_DIR) / "demo" / "Demo Mailbox Database.edb";
  if (!fs::exists(demo)) GTEST_SKIP() << "the demo database was not built: " << demo;

  const fs::path work = tw_test::ScratchDir();
  fs::create_directories(work / "databases");
  const fs::path database = work / "databases" / demo.filename();
  fs::copy_file(demo, database);
  const fs::path hold = work / "hold-previews";

  Program program;
  StartOptions options;
  options.scan_start_delay_ms = 0;
  options.preview_hold = hold;
  ASSERT_TRUE(program.Start(work, work / "probe.txt", options));

  // 1. The demo database and its first mailbox's Inbox listed.
  Report r = OpenThroughSearchAndScan(program, database);
  ASSERT_TRUE(r.Shown("main"));
  ASSERT_TRUE(SelectFirstMailboxInbox(program, r));
  r = program.WaitFor("the Inbox's rows", [](const Report& r) { return r.list_rows >= 2 && IdleTree(r); }, 120);
  ASSERT_GE(r.list_rows, 2);

  // 2. From now on a preview waits at its start: a click on the second row
  // starts one that keeps running.
  std::ofstream(hold) << "held";
  ASSERT_TRUE(ClickListRow(program, r, 1));
  r = program.WaitFor("the held preview", [](const Report& r) { return r.previews_held == 1; });
  ASSERT_EQ(r.previews_held, 1);
  EXPECT_EQ(r.worker, "running") << "the preview is the worker Stop acts on";
  r = program.Fresh();
  Screenshot(r.windows["main"].second, "app-main-during-preview.png");
  ExpectTextsFit(r, "main");
  EXPECT_EQ(r.menu_states[kExportToEml], 0u) << "\"Export to EML\" is greyed while a preview runs";
  EXPECT_EQ(r.menu_states[kExportToPstMsgHtml], 0u)
      << "\"Export to PST,MSG,HTML,Attachment\" is greyed while a preview runs";
  // Opening a database and Save Mailbox wait for the preview.
  EXPECT_FALSE(r.Enabled("main", 1007)) << "Browse";
  EXPECT_FALSE(r.Enabled("main", 1003)) << "Save Mailbox";
  EXPECT_NE(r.menu_states[kOpenExchangeEdb], 0u) << "File > Open Exchange EDB";
  EXPECT_NE(r.menu_states[kSaveMailbox], 0u) << "File > Save Mailbox";

  // 3. Let go, the preview ends; Browse and Save Mailbox come back.
  fs::remove(hold);
  r = program.WaitFor("the preview's end", [](const Report& r) {
    return r.previews_held == 0 && IdleTree(r) && r.Enabled("main", 1007) && r.Enabled("main", 1003);
  }, 120);
  EXPECT_TRUE(r.Enabled("main", 1007)) << "Browse after the preview";
  EXPECT_TRUE(r.Enabled("main", 1003)) << "Save Mailbox after the preview";
  EXPECT_EQ(r.menu_states[kOpenExchangeEdb], 0u);

  // 4. The context menu over the selected row shows both commands enabled.
  const auto menu_open = [](const Report& r) { return r.popup_menus > 0 && !r.context_menu.empty(); };
  ASSERT_TRUE(ClickUntil(program, r, "the list's context menu", [](const Report& r, int& x, int& y) {
    const Control* list = r.Find("main", 1001);
    if (!list || !list->enabled || !IdleTree(r) || !r.boxes.empty() || r.popup_menus > 0 || r.row_rects.size() < 2)
      return false;
    const Rect at = r.row_rects[1];
    if (at.h <= 0 || at.y <= 0) return false;
    x = list->rect.x + 2 + at.x + 150;
    y = list->rect.y + 2 + at.cy();
    return true;
  }, menu_open, 60, 0, 3));
  r = program.Fresh();
  SaveScreen("app-list-context-menu.png");
  ASSERT_EQ(r.context_menu.count(kExportToEml), 1u);
  ASSERT_EQ(r.context_menu.count(kExportToPstMsgHtml), 1u);
  EXPECT_EQ(r.context_menu.at(kExportToEml), 0u);
  EXPECT_EQ(r.context_menu.at(kExportToPstMsgHtml), 0u);
  Key("Escape");
  r = program.WaitFor("the menu closed", [](const Report& r) { return r.popup_menus == 0; });

  // 5. Exit asks; Yes ends the program.
  const std::string kExitBox = "^  Tarnwell Exchange Recovery +$";
  r = ClickControl(program, "main", 2, "Exit's question", [&](const Report& r) { return r.Box(kExitBox) != nullptr; });
  ASSERT_TRUE(AnswerMessageBox(program, kExitBox));
  EXPECT_EQ(program.WaitExit(60), 0);
}

}  // namespace
