// What the window shows of a damaged database, in the real program under a
// display. The scan reads no message table of the 2010 layout, so a copy
// of the demo database with a message table's page zeroed scans as whole;
// listing the damaged mailbox must then say that tables could not be read
// whole, in the scan's end box, once. A copy with a body's long-value page
// zeroed must preview that item with a sentence saying its body could not
// be read, not with an empty page. Screenshots go into the build folder
// (tests/app/app-damage-*.png).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/testdata.h"
#include "tests/app/program_driver.h"

namespace {

using namespace tw_program_test;

const std::string kEndBoxCaption = "^  Tarnwell Exchange Recovery :";

// The demo database copied into a folder of its own with its 32 KiB block
// `block` zeroed (the demo's pages are 32 KiB: block 15 is a page of the
// first mailbox's header table, block 30 one of the long value that holds
// that mailbox's "Long report" body); empty when there is no demo.
fs::path DamagedDemoCopy(const fs::path& work, int block) {
  const fs::path demo = fs::path(TARNWELL_BINARY_DIR) / "demo" / "Demo Mailbox Database.edb";
  if (!fs::exists(demo)) return {};
  fs::create_directories(work / "databases");
  const fs::path copy = work / "databases" / demo.filename();
  fs::copy_file(demo, copy);
  std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
  const std::string zeros(32768, '\0');
  file.seekp(static_cast<std::streamoff>(block) * 32768);
  file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  return file.good() ? copy : fs::path();
}

bool WindowTestsCanRun() {
  return std::getenv("DISPLAY") && Have("xdotool") && Have("import");
}

TEST(DamageWindow, a_listing_that_meets_a_damaged_message_table_shows_the_box_once) {
  if (!WindowTestsCanRun()) GTEST_SKIP() << "a display, xdotool and ImageMagick's import are needed";
  const fs::path work = tw_test::ScratchDir();
  const fs::path database = DamagedDemoCopy(work, 15);
  if (database.empty()) GTEST_SKIP() << "the demo database was not built";

  Program program;
  ASSERT_TRUE(program.Start(work, work / "probe.txt", 0));
  Report r = OpenThroughSearchAndScan(program, database);
  ASSERT_TRUE(r.Shown("main"));

  // The first mailbox (whose header table is damaged), then its "Top of
  // Information Store": the first listing of the mailbox reads its tables
  // and ends with the box, the tree and the list enabled again under it.
  std::string mailbox;
  for (const TreeLine& l : r.tree)
    if (l.depth == 1 && mailbox.empty()) mailbox = l.text;
  ASSERT_FALSE(mailbox.empty());
  ASSERT_TRUE(SelectTreeRow(program, r, mailbox, [&](const Report& r) -> const TreeLine* {
    for (const TreeLine& l : r.tree)
      if (l.depth == 1 && l.text == mailbox) return &l;
    return nullptr;
  }));
  const auto box_open = [](const Report& r) { return r.Box(kEndBoxCaption) != nullptr; };
  ASSERT_TRUE(OpenChildAndSelect(program, r, 2, "Top of Information Store", box_open));
  EXPECT_EQ(r.Box(kEndBoxCaption)->text, "1 tables could not be read whole. Items stored in them may be missing.");
  EXPECT_TRUE(r.Enabled("main", 1000)) << "the tree is enabled before the box";
  EXPECT_TRUE(r.Enabled("main", 1001)) << "the list is enabled before the box";
  SaveScreen("app-damage-listing-box.png");
  ASSERT_TRUE(AnswerMessageBox(program, kEndBoxCaption));

  // Another folder of that mailbox: its rows are lost with the table, and
  // the damage is not told again.
  r = program.WaitFor("the tree ready", IdleTree, 120);
  ASSERT_TRUE(OpenChildAndSelect(program, r, 3, "Inbox"));
  EXPECT_EQ(r.list_rows, 0);
  EXPECT_TRUE(r.boxes.empty()) << r.boxes.front().text;

  const std::string kExitBox = "^  Tarnwell Exchange Recovery +$";
  r = ClickControl(program, "main", 2, "Exit's question", [&](const Report& r) { return r.Box(kExitBox) != nullptr; });
  ASSERT_TRUE(AnswerMessageBox(program, kExitBox));
  EXPECT_EQ(program.WaitExit(60), 0);
}

TEST(DamageWindow, an_item_whose_body_cannot_be_read_previews_the_sentence) {
  if (!WindowTestsCanRun()) GTEST_SKIP() << "a display, xdotool and ImageMagick's import are needed";
  const fs::path work = tw_test::ScratchDir();
  const fs::path database = DamagedDemoCopy(work, 30);
  if (database.empty()) GTEST_SKIP() << "the demo database was not built";

  Program program;
  ASSERT_TRUE(program.Start(work, work / "probe.txt", 0));
  Report r = OpenThroughSearchAndScan(program, database);
  ASSERT_TRUE(r.Shown("main"));
  ASSERT_TRUE(SelectFirstMailboxInbox(program, r));
  r = program.WaitFor("the Inbox's rows", [](const Report& r) { return r.list_rows >= 2 && IdleTree(r); }, 120);
  int row = -1;
  for (size_t i = 0; i < r.rows.size(); ++i)
    if (r.rows[i].size() > 5 && r.rows[i][5] == "Long report") row = static_cast<int>(i);
  ASSERT_GE(row, 0) << "no row \"Long report\" in the Inbox";

  const int loaded_before = r.browser_loaded;
  ASSERT_TRUE(ClickListRow(program, r, row));
  r = program.WaitFor("the preview", [&](const Report& r) {
    return r.worker == "finished" && r.browser_loaded > loaded_before && r.browser.find("/Tarnwell/") != std::string::npos;
  }, 120);
  // The body frame's file: the sentence as UTF-16LE units.
  const fs::path body = work / "tmp" / "Tarnwell" / "blank.txt";
  std::ifstream in(body, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string expected;
  for (char c : std::string("The body of this item could not be read from the database.")) {
    expected += c;
    expected += '\0';
  }
  EXPECT_EQ(bytes, expected) << body;
  program.Fresh();
  Screenshot(r.windows["main"].second, "app-damage-unreadable-body.png");

  const std::string kExitBox = "^  Tarnwell Exchange Recovery +$";
  r = ClickControl(program, "main", 2, "Exit's question", [&](const Report& r) { return r.Box(kExitBox) != nullptr; });
  ASSERT_TRUE(AnswerMessageBox(program, kExitBox));
  EXPECT_EQ(program.WaitExit(60), 0);
}

}  // namespace
