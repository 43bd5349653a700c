// Dialogs on a screen too small for them: the real program on an X server
// of its own (Xvfb at 640x480, and at 1920x1080 with the desktop scaled to
// twice the size), the demo database opened, a mailbox checked and Save
// Mailbox pressed. "Export Items" is taller than such a screen: it opens
// inside it with its client area scrollable, scrolled with the mouse wheel
// "Start Export !" and "Exit" come into view and take clicks. The open
// dialog, which fits, opens at its own size with nothing scrolling.
// Screenshots go into the build folder (tests/app/small-*.png).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/testdata.h"
#include "platform/ui/resources.h"
#include "res/resource.h"
#include "res/resources.h"
#include "tests/app/program_driver.h"

namespace {

using namespace tw_program_test;

bool Inside(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

struct SmallScreen {
  const char* name;  // for the screenshots
  int width, height;  // the screen's pixels
  int scale;          // the desktop's (GDK_SCALE)
};

void OpenExportItemsOnASmallScreen(const SmallScreen& screen) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (the window tests run under xvfb-run)";
  if (!Have("xdotool") || !Have("import") || !Have("Xvfb")) GTEST_SKIP() << "xdotool, ImageMagick's import and Xvfb are needed";
  const fs::path demo = fs::path(TARNWELL_BINARY_DIR) / "demo" / "Demo Mailbox Database.edb";
  if (!fs::exists(demo)) GTEST_SKIP() << "the demo database was not built: " << demo;
  OwnDisplay display(screen.width, screen.height);
  ASSERT_TRUE(display.ok()) << "no X server of " << screen.width << "x" << screen.height;
  const fs::path work = tw_test::ScratchDir();
  const std::string shot = std::string("small-") + screen.name;
  const Rect desktop{0, 0, screen.width / screen.scale, screen.height / screen.scale};

  Program program;
  StartOptions options;
  options.scan_start_delay_ms = 0;
  options.own_home = true;
  if (screen.scale > 1) setenv("GDK_SCALE", std::to_string(screen.scale).c_str(), 1);
  const bool started = program.Start(work, work / "probe.txt", options);
  unsetenv("GDK_SCALE");
  ASSERT_TRUE(started);

  // The open dialog fits: its own size, nothing scrolls.
  Report r = program.WaitFor("the open dialog", [](const Report& r) { return r.Shown("open"); });
  ASSERT_TRUE(r.Shown("open"));
  EXPECT_FALSE(r.scrolls["open"]) << "a dialog that fits scrolls";
  tw_res::InstallResources();
  const tw_ui::DlgTemplate* open_template = tw_ui::FindDialogTemplate(IDD_FILE_OPEN);
  ASSERT_NE(open_template, nullptr);
  const Control* open_ok = r.Find("open", IDOK);
  ASSERT_NE(open_ok, nullptr);
  EXPECT_TRUE(Inside(open_ok->rect, r.windows["open"].second)) << "the open dialog's OK is cut off";
  EXPECT_GE(r.windows["open"].second.h, tw_ui::DluToPixelsY(open_template->cy)) << "a dialog that fits was shrunk";

  r = OpenThroughSearchAndScan(program, demo);
  ASSERT_EQ(r.worker, "finished");
  size_t mailbox = r.tree.size();
  for (size_t i = 0; i < r.tree.size() && mailbox == r.tree.size(); ++i)
    if (r.tree[i].depth == 1) mailbox = i;
  ASSERT_LT(mailbox, r.tree.size());
  ASSERT_TRUE(CheckTreeBox(program, r, mailbox));
  r = ClickControl(program, "main", IDC_SAVE_MAILBOX, "the Export Items dialog", [](const Report& r) { return r.Shown("export"); });
  ASSERT_TRUE(r.Shown("export"));
  r = program.Fresh();
  SaveScreen(shot + "-opened.png");

  // Inside the screen, scrolling.
  const Rect dialog = r.windows["export"].second;
  EXPECT_TRUE(Inside(dialog, desktop)) << "Export Items runs off the screen: " << dialog.x << "," << dialog.y << " "
                                       << dialog.w << "x" << dialog.h;
  EXPECT_TRUE(r.scrolls["export"]) << "Export Items does not fit and does not scroll";
  const auto buttons_in_view = [&](const Report& n) {
    const Control* start = n.Find("export", IDC_EXPORT_START);
    const Control* exit_button = n.Find("export", IDCANCEL);
    const Rect now = n.windows.at("export").second;
    return start && exit_button && Inside(start->rect, now) && Inside(exit_button->rect, now) &&
           Inside(start->rect, desktop) && Inside(exit_button->rect, desktop);
  };
  // The mouse wheel over the dialog's own background (left of its group
  // boxes), until both buttons show.
  for (int turn = 0; turn < 40 && !buttons_in_view(r); ++turn) {
    const Rect start_at = r.Find("export", IDC_EXPORT_START)->rect;
    const Rect now = r.windows["export"].second;
    ClickAt(now.x + 4, now.y + now.h / 2, 5);
    program.Await([&](const Report& n) { return !(n.Find("export", IDC_EXPORT_START)->rect == start_at); },
                  kInputArrivalSeconds, &r);
    r = program.Fresh();
  }
  ASSERT_TRUE(buttons_in_view(r)) << "the wheel does not bring \"Start Export !\" and \"Exit\" into view";
  SaveScreen(shot + "-scrolled.png");

  // Both take clicks: Start asks for a destination, Exit closes the dialog.
  const std::string kBox = "^Tarnwell Exchange Recovery Software$";
  r = ClickControl(program, "export", IDC_EXPORT_START, "Start's question", [&](const Report& r) { return r.Box(kBox) != nullptr; });
  std::string text;
  ASSERT_TRUE(AnswerMessageBox(program, kBox, 120, &text));
  EXPECT_EQ(text, "Please select destination path?");
  r = ClickControl(program, "export", IDCANCEL, "the dialog closed", [](const Report& r) { return !r.Shown("export"); });
  EXPECT_FALSE(r.Shown("export"));
  program.Kill();
}

TEST(SmallScreen, ExportItemsOpensInsideA640x480ScreenAndScrollsToItsButtons) {
  OpenExportItemsOnASmallScreen({"640x480", 640, 480, 1});
}

TEST(SmallScreen, ExportItemsOpensInsideADoubleScaledScreenAndScrollsToItsButtons) {
  OpenExportItemsOnASmallScreen({"scaled", 1920, 1080, 2});
}

}  // namespace
