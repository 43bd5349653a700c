// The main window keeps its shape: the real program under a display, its
// splitters dragged with the mouse (xdotool) to both ends and the window
// shrunk to its minimum size and to 640x480, and after each step every pane
// is checked against its minimum size from the window report, no two panes
// or controls overlap, and GTK has logged no critical. On the way the open
// and search dialogs show whose dialogs they are (transient for their
// parent), a ticked check box draws its tick, and the search results read
// in full. With GDK_SCALE=2 the window opens no larger than the screen.
// Under a window manager (openbox, on an X server of the test's own), the
// size hints the manager applies keep the window's client area at its
// minimum.
// Screenshots go into the build folder (tests/app/shape-*.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "common/testdata.h"
#include "tests/app/program_driver.h"

namespace {

using namespace tw_program_test;

constexpr int kMinPaneWidth = 80;
constexpr int kMinPaneHeight = 60;

// The visible control `id` of the main window (the template's hidden
// placeholders of the splitters share their ids).
const Control* Visible(const Report& r, int id) {
  for (const Control& c : r.controls)
    if (c.window == "main" && c.id == id && c.visible) return &c;
  return nullptr;
}

bool Overlap(const Rect& a, const Rect& b) { return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h; }

// The panes, the bars and the button row as the report places them: each
// pane at least its minimum, all inside the client area, the list/preview
// bar below the buttons, and no two of them over each other.
void ExpectPanesWhole(const Report& r, const std::string& when) {
  SCOPED_TRACE(when);
  const int ids[] = {1000, 1001, 1002, 1050, 1051, 1006, 1007, 1003, 1043, 2};
  std::vector<const Control*> placed;
  for (int id : ids) {
    const Control* c = Visible(r, id);
    ASSERT_NE(c, nullptr) << "control " << id << " is not shown";
    placed.push_back(c);
  }
  const Rect tree = placed[0]->rect, list = placed[1]->rect, preview = placed[2]->rect;
  const Rect bar2 = placed[4]->rect, exit_button = placed[9]->rect;
  EXPECT_GE(tree.w, kMinPaneWidth) << "tree";
  EXPECT_GE(list.w, kMinPaneWidth) << "list";
  EXPECT_GE(preview.w, kMinPaneWidth) << "preview";
  EXPECT_GE(list.h, kMinPaneHeight) << "list";
  EXPECT_GE(preview.h, kMinPaneHeight) << "preview";
  EXPECT_GT(bar2.y, exit_button.y + exit_button.h) << "the list/preview bar is below the button row";
  // The client area fills the window below its menu bar.
  const Rect main = r.windows.at("main").second;
  const Rect client{main.x, main.y + main.h - r.client.h, r.client.w, r.client.h};
  for (const Control* c : placed) {
    EXPECT_GE(c->rect.x, client.x) << c->id << " left of the client area";
    EXPECT_LE(c->rect.x + c->rect.w, client.x + client.w) << c->id << " right of the client area";
    EXPECT_LE(c->rect.y + c->rect.h, client.y + client.h - 25) << c->id << " over the status bar";
  }
  for (size_t i = 0; i < placed.size(); ++i)
    for (size_t j = i + 1; j < placed.size(); ++j)
      EXPECT_FALSE(Overlap(placed[i]->rect, placed[j]->rect)) << placed[i]->id << " and " << placed[j]->id << " overlap";
}

// GTK's criticals and warnings about sizes in what the program logged.
std::string GtkComplaints(const fs::path& log) {
  std::ifstream in(log);
  std::string complaints;
  for (std::string line; std::getline(in, line);)
    if (line.find("CRITICAL") != std::string::npos || line.find("Gtk-WARNING") != std::string::npos) complaints += line + "\n";
  return complaints;
}

// Presses the mouse on the centre of `bar` and releases it at `to`
// (screen coordinates), until the report shows the bar moved. A drag the
// program never saw (input dropped on a starved display) is made again.
Report DragBar(Program& program, int bar_id, int to_x, int to_y) {
  Report r = program.Fresh();
  for (int attempt = 0; attempt < 4; ++attempt) {
    const Control* bar = Visible(r, bar_id);
    if (!bar) break;
    const Rect from = bar->rect;
    const long releases = r.releases;
    std::system(("xdotool mousemove --sync " + std::to_string(from.cx()) + " " + std::to_string(from.cy()) +
                 " mousedown 1 mousemove --sync " + std::to_string((from.cx() + to_x) / 2) + " " +
                 std::to_string((from.cy() + to_y) / 2) + " mousemove --sync " + std::to_string(to_x) + " " +
                 std::to_string(to_y) + " mouseup 1")
                    .c_str());
    if (program.Await([&](const Report& n) {
          const Control* now = Visible(n, bar_id);
          return now && !(now->rect == from) && n.releases > releases;
        }, kInputArrivalSeconds, &r))
      return program.Fresh();
    if (r.releases > releases) return program.Fresh();  // it arrived; the bar was already at that end
    std::printf("note: a drag of bar %d never reached the program; dragging again\n", bar_id);
  }
  ADD_FAILURE() << "bar " << bar_id << " was not dragged";
  return r;
}

// The X window of the main window.
std::string MainWindowId() {
  const std::string ids = Output("xdotool search --onlyvisible --name '^Tarnwell Exchange Recovery Recovery$'");
  return ids.substr(0, ids.find('\n'));
}

// Resizes the main window to `width` x `height` and waits for its report.
Report ResizeMain(Program& program, const std::string& id, int width, int height) {
  std::system(("xdotool windowsize --sync " + id + " " + std::to_string(width) + " " + std::to_string(height)).c_str());
  return program.WaitFor("the window at " + std::to_string(width) + "x" + std::to_string(height), [&](const Report& r) {
    return r.Shown("main") && r.windows.at("main").second.w == width && r.windows.at("main").second.h == height;
  }, 60);
}

// The colours of a block of the screen, row by row.
std::vector<unsigned> ScreenBlock(const Rect& r) {
  std::vector<unsigned> all;
  for (int y = r.y; y < r.y + r.h; ++y) {
    const std::vector<unsigned> row = ScreenPixels(r.x, y, r.w);
    all.insert(all.end(), row.begin(), row.end());
  }
  return all;
}

// How far apart the lightest and darkest pixels inside a check box's box
// are (0 to 255 in luminance), its frame left out: `pixels` holds `width`
// columns of the control's left end, rows top to bottom. A tick shows only
// where it contrasts with the box it is drawn in; an empty box is one colour.
int TickContrast(const std::vector<unsigned>& pixels, int width) {
  const auto luminance = [](unsigned c) { return static_cast<int>(((c >> 16 & 255) * 299 + (c >> 8 & 255) * 587 + (c & 255) * 114) / 1000); };
  if (pixels.empty() || width <= 0) return 0;
  const int height = static_cast<int>(pixels.size()) / width;
  const int background = luminance(pixels[0]);
  // The box: whatever differs from the dialog's background.
  int left = width, right = -1, top = height, bottom = -1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (std::abs(luminance(pixels[static_cast<size_t>(y * width + x)]) - background) > 12) {
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
  int lightest = 0, darkest = 255;
  for (int y = top + 3; y <= bottom - 3; ++y)
    for (int x = left + 3; x <= right - 3; ++x) {
      const int l = luminance(pixels[static_cast<size_t>(y * width + x)]);
      lightest = std::max(lightest, l), darkest = std::min(darkest, l);
    }
  return lightest >= darkest ? lightest - darkest : 0;
}

class WindowShape : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (the window tests run under xvfb-run)";
    if (!Have("xdotool") || !Have("import") || !Have("xprop")) GTEST_SKIP() << "xdotool, xprop and ImageMagick's import are needed";
    demo = fs::path(TARNWELL_BINARY_DIR) / "demo" / "Demo Mailbox Database.edb";
    if (!fs::exists(demo)) GTEST_SKIP() << "the demo database was not built: " << demo;
    work = tw_test::ScratchDir();
  }
  fs::path demo, work;
};

// Dialogs: each one transient for the window it was opened from, a ticked
// box drawn ticked, the search results' Modified column read in full.
TEST_F(WindowShape, DialogsAreTransientForTheirParentTicksShowAndResultsReadInFull) {
  Program program;
  ASSERT_TRUE(program.Start(work, work / "probe.txt", 0));
  Report r = program.WaitFor("the open dialog", [](const Report& r) { return r.Shown("open"); });
  ASSERT_TRUE(r.Shown("open"));
  EXPECT_EQ(r.transient_for["open"], "main");
  r = ClickControl(program, "open", 1068, "the search dialog", [](const Report& r) { return r.Shown("search"); });
  ASSERT_TRUE(r.Shown("search"));
  EXPECT_EQ(r.transient_for["search"], "open") << "the search dialog is the open dialog's";
  // The X server's own record of it, as a window manager reads it.
  const std::string search_id = FindWindow("^Search EDB file$", 30);
  if (!search_id.empty()) {
    EXPECT_NE(Output("xprop -id " + search_id + " WM_TRANSIENT_FOR").find("window id"), std::string::npos);
  }

  // "Search in subdirectories": the box's picture before and after a tick.
  ASSERT_NE(r.Find("search", 1000), nullptr);
  const Rect box = r.Find("search", 1000)->rect;
  const Rect tick_area{box.x, box.y, std::min(box.h + 4, box.w), box.h};
  program.Fresh();
  const std::vector<unsigned> unticked = ScreenBlock(tick_area);
  Screenshot(box, "shape-box-unticked.png");
  r = ClickControl(program, "search", 1000, "the box ticked", [](const Report& r) { return r.Find("search", 1000)->check == 1; });
  program.Fresh();
  program.Fresh();
  const std::vector<unsigned> ticked = ScreenBlock(tick_area);
  Screenshot(box, "shape-box-ticked.png");
  ASSERT_FALSE(ticked.empty());
  EXPECT_NE(ticked, unticked) << "a ticked box looks like an unticked one";
  // The tick stands out from its box (a white tick on a white box did not).
  EXPECT_GT(TickContrast(ticked, tick_area.w), 60) << "a ticked box draws no tick that shows";
  EXPECT_LT(TickContrast(unticked, tick_area.w), 30);

  // A search that finds the demo: its Modified time reads in full.
  ASSERT_TRUE(TypeIntoEdit(program, "search", 1002, demo.parent_path().string()));
  r = ClickControl(program, "search", 3, "the search's end", [](const Report& r) { return r.Text("search", 1011) == "1 items found"; }, 120);
  r = program.Fresh();
  const Control* results = r.Find("search", 1006);
  ASSERT_NE(results, nullptr);
  ASSERT_GE(results->columns.size(), 4u);
  EXPECT_GE(results->columns[3].first, results->columns[3].second + 8) << "the Modified column cuts its text";
  Screenshot(r.windows["search"].second, "shape-search.png");
  r = ClickControl(program, "search", 2, "the search dialog closed", [](const Report& r) { return !r.Shown("search"); });
  r = ClickControl(program, "open", 2, "the open dialog closed", [](const Report& r) { return !r.Shown("open"); });
  program.Kill();
  EXPECT_EQ(GtkComplaints(work / "tarnwell.log"), "");
}

// The panes after each splitter is dragged to both ends and after the
// window is shrunk to its minimum size and to 640x480.
TEST_F(WindowShape, PanesKeepTheirMinimumAfterEveryDragAndResize) {
  Program program;
  ASSERT_TRUE(program.Start(work, work / "probe.txt", 0));
  Report r = program.WaitFor("the open dialog", [](const Report& r) { return r.Shown("open"); });
  r = ClickControl(program, "open", 2, "the open dialog closed", [](const Report& r) { return !r.Shown("open"); });
  ASSERT_TRUE(r.Shown("main"));
  // At the window's first size, a message box over the preview, answered
  // No: the preview repaints
  // where the box was (no block of the window's colour stays).
  const std::string kExitBox = "^  Tarnwell Exchange Recovery +$";
  r = ClickControl(program, "main", 2, "Exit's question", [&](const Report& r) { return r.Box(kExitBox) != nullptr; });
  ASSERT_TRUE(AnswerMessageBox(program, kExitBox, 120, nullptr, "Escape"));
  program.Fresh();
  r = program.Fresh();
  ASSERT_NE(Visible(r, 1002), nullptr);
  const Rect preview = Visible(r, 1002)->rect;
  Screenshot(r.windows["main"].second, "shape-after-box.png");
  int background_pixels = 0;
  for (int y = preview.y + 2; y < preview.y + preview.h - 2; y += 8)
    for (unsigned colour : ScreenPixels(preview.x + 2, y, preview.w - 4)) background_pixels += colour == 0x17C3FFu;
  EXPECT_EQ(background_pixels, 0) << "the window's colour stays on the preview where the box was";
  const std::string id = MainWindowId();
  ASSERT_FALSE(id.empty());
  r = ResizeMain(program, id, 1024, 768);
  ASSERT_GT(r.min_client_w, 0) << "the main window has a minimum size";
  ASSERT_GT(r.min_client_h, 0);
  // The X server holds that minimum for a window manager to apply.
  EXPECT_NE(Output("xprop -id " + id + " WM_NORMAL_HINTS").find("minimum size"), std::string::npos);
  ExpectPanesWhole(r, "at 1024x768");

  // Each drag ends with the pane it squeezes at its minimum: the bar went
  // as far as it may.
  const auto drag = [&](int bar_id, int to_x, int to_y, int squeezed_id, bool width, const std::string& what,
                        const std::string& shot) {
    r = DragBar(program, bar_id, to_x, to_y);
    ExpectPanesWhole(r, what);
    if (const Control* pane = Visible(r, squeezed_id)) {
      EXPECT_EQ(width ? pane->rect.w : pane->rect.h, width ? kMinPaneWidth : kMinPaneHeight) << what;
    }
    Screenshot(r.windows["main"].second, shot);
  };
  const Rect main = r.windows["main"].second;
  drag(1050, main.x + 2, main.y + main.h / 2, 1000, true, "the tree/list bar dragged to the left edge", "shape-bar1-left.png");
  drag(1050, main.x + main.w - 2, main.y + main.h / 2, 1001, true, "the tree/list bar dragged to the right edge",
       "shape-bar1-right.png");
  drag(1051, main.x + main.w - 40, main.y + 5, 1001, false, "the list/preview bar dragged to the top", "shape-bar2-top.png");
  drag(1051, main.x + main.w - 40, main.y + main.h + 50, 1002, false, "the list/preview bar dragged below the window",
       "shape-bar2-bottom.png");

  // The window shrunk with the bars at their far ends: they come in.
  const int frame_extra = main.h - r.client.h;
  r = ResizeMain(program, id, r.min_client_w, r.min_client_h + frame_extra);
  r = program.Fresh();
  ExpectPanesWhole(r, "at the minimum size");
  ExpectTextsFit(r, "main");
  Screenshot(r.windows["main"].second, "shape-minimum.png");
  r = ResizeMain(program, id, 640, 480);
  r = program.Fresh();
  ExpectPanesWhole(r, "at 640x480");
  Screenshot(r.windows["main"].second, "shape-640x480.png");
  r = ResizeMain(program, id, 1024, 768);
  r = program.Fresh();
  ExpectPanesWhole(r, "grown again to 1024x768");
  Screenshot(r.windows["main"].second, "shape-grown.png");

  program.Kill();
  EXPECT_EQ(GtkComplaints(work / "tarnwell.log"), "");
}

// A desktop scaled to twice the size: the window fits the screen, its
// status bar included.
TEST_F(WindowShape, AScaledDesktopOpensTheWindowInsideTheScreen) {
  const std::string geometry = Output("xdotool getdisplaygeometry");
  int screen_w = 0, screen_h = 0;
  if (std::sscanf(geometry.c_str(), "%d %d", &screen_w, &screen_h) != 2 || screen_w < 1280)
    GTEST_SKIP() << "needs a screen of at least 1280 pixels: " << geometry;
  setenv("GDK_SCALE", "2", 1);
  Program program;
  const bool started = program.Start(work, work / "probe.txt", 0);
  unsetenv("GDK_SCALE");
  ASSERT_TRUE(started);
  // (The open dialog stays: a click would need the scaled coordinates.)
  Report r = program.WaitFor("the open dialog", [](const Report& r) { return r.Shown("open"); });
  r = program.Fresh();
  // The report is in the desktop's (scaled) pixels.
  const Rect main = r.windows["main"].second;
  EXPECT_LE(main.x + main.w, screen_w / 2);
  EXPECT_LE(main.y + main.h, screen_h / 2);
  ExpectPanesWhole(r, "scaled");
  SaveScreen("shape-scaled.png");
  program.Kill();
}

// The X window's minimum size from its WM_NORMAL_HINTS (0 x 0 when none).
std::pair<int, int> HintedMinimum(const std::string& id) {
  int width = 0, height = 0;
  const std::string hints = Output("xprop -id " + id + " WM_NORMAL_HINTS");
  const size_t at = hints.find("minimum size:");
  if (at != std::string::npos) std::sscanf(hints.c_str() + at, "minimum size: %d by %d", &width, &height);
  return {width, height};
}

// A window manager frames the main window and tells the program its edges
// (a title bar): the minimum the manager applies to the X window must
// still give the client area, with the menu bar above it, its own minimum.
// (The hints lost the title bar's height: the manager let the window
// shrink below its minimum, the preview to 35 px.)
TEST_F(WindowShape, UnderAWindowManagerTheSizeHintsKeepTheClientAreasMinimum) {
  if (!Have("openbox") || !Have("Xvfb")) GTEST_SKIP() << "openbox and Xvfb are needed (scripts/deps.sh installs them)";
  OwnDisplay display(1280, 1024);
  ASSERT_TRUE(display.ok());
  Background manager({"openbox", "--sm-disable"});
  ASSERT_TRUE(manager.Running());
  // The manager is up once it names itself on the root window.
  ASSERT_TRUE(AwaitOutput("xprop -root _NET_SUPPORTING_WM_CHECK", "window id", 120)) << "openbox never came up";
  Program program;
  ASSERT_TRUE(program.Start(work, work / "probe.txt", 0));
  Report r = program.WaitFor("the open dialog", [](const Report& r) { return r.Shown("open") && r.min_client_h > 0; });
  const std::string id = FindWindow("^Tarnwell Exchange Recovery Recovery$", 60);
  ASSERT_FALSE(id.empty());
  // The manager has framed the window once it has told it its edges.
  ASSERT_TRUE(AwaitOutput("xprop -id " + id + " _NET_FRAME_EXTENTS", "=", 120)) << "openbox never framed the window";
  r = program.Fresh();
  // Above the client area inside the X window: the menu bar.
  const Rect window = WindowGeometry(id);
  const int above_client = window.h - r.client.h, beside_client = window.w - r.client.w;
  const auto holds = [&](const std::pair<int, int>& hinted) {
    return hinted.first >= r.min_client_w + beside_client && hinted.second >= r.min_client_h + above_client;
  };
  std::pair<int, int> hinted = HintedMinimum(id);
  // The program sets the hints again when it learns the manager's edges:
  // waited for as the program's report comes.
  program.Await([&](const Report&) { return holds(hinted = HintedMinimum(id)); }, 30);
  EXPECT_TRUE(holds(hinted)) << "the hints allow " << hinted.first << "x" << hinted.second << "; the client area needs "
                             << r.min_client_w << "x" << r.min_client_h << " below " << above_client << " px of menu bar";
  SaveScreen("shape-window-manager.png");
  program.Kill();
}

// The geometry of the tooltip the X server shows now (a mapped window the
// toolkit marks as a tooltip), if any.
std::optional<Rect> ShownTooltip() {
  std::istringstream children(Output("xwininfo -root -children 2>/dev/null"));
  for (std::string line; std::getline(children, line);) {
    const size_t start = line.find("0x");
    if (start == std::string::npos || line.find("\"") == std::string::npos) continue;
    const std::string id = line.substr(start, line.find(' ', start) - start);
    if (Output("xprop -id " + id + " _NET_WM_WINDOW_TYPE 2>/dev/null").find("TOOLTIP") == std::string::npos) continue;
    if (Output("xwininfo -id " + id + " 2>/dev/null").find("IsViewable") == std::string::npos) continue;
    return WindowGeometry(id);
  }
  return std::nullopt;
}

// A tooltip of the tree (a folder name cut off by the narrow pane, shown
// in full) over the preview's header: once it goes, the header shows its
// Cc and Bcc labels again, not the tooltip's block in the window's colour.
// WebKit runs as it does for a user: a view it composites drew only when
// its page changed, never for an expose.
TEST_F(WindowShape, ATreeTooltipOverThePreviewLeavesNoBlockWhenItGoes) {
  fs::create_directories(work / "databases");
  const fs::path database = work / "databases" / demo.filename();
  fs::copy_file(demo, database);
  Program program;
  StartOptions options;
  options.scan_start_delay_ms = 0;
  options.webkit_as_installed = true;
  ASSERT_TRUE(program.Start(work, work / "probe.txt", options));
  Report r = OpenThroughSearchAndScan(program, database);
  ASSERT_TRUE(r.Shown("main"));
  ASSERT_TRUE(SelectFirstMailboxInbox(program, r));
  r = program.WaitFor("the Inbox's rows", [](const Report& r) { return r.list_rows > 0 && IdleTree(r); }, 120);
  ASSERT_GT(r.list_rows, 0);
  // A mail (its header page names Cc and Bcc) previewed.
  int mail_row = -1;
  for (size_t i = 0; i < r.rows.size() && mail_row < 0; ++i)
    if (r.rows[i].size() > 5 && r.rows[i][5].rfind("RTF memo", 0) == 0) mail_row = static_cast<int>(i);
  ASSERT_GE(mail_row, 0) << "no \"RTF memo\" in the Inbox";
  const int loaded = r.browser_loaded;
  ASSERT_TRUE(ClickListRow(program, r, mail_row));
  r = program.WaitFor("the mail's preview", [&](const Report& r) {
    return r.browser.find("/Tarnwell/") != std::string::npos && r.worker == "finished" && r.browser_loaded > loaded;
  }, 120);

  // The tree at its narrowest cuts its folder names; the preview as high as it goes.
  const Rect main = r.windows["main"].second;
  r = DragBar(program, 1050, main.x + 2, main.y + main.h / 2);
  r = DragBar(program, 1051, main.x + main.w - 40, main.y + 5);
  r = program.Fresh();
  const Control* tree = Visible(r, 1000);
  const Control* preview = Visible(r, 1002);
  ASSERT_TRUE(tree && preview);
  // The header's labels: the left of the preview's first rows.
  const Rect labels{preview->rect.x, preview->rect.y, std::min(preview->rect.w, 240), std::min(preview->rect.h, 120)};
  const std::vector<unsigned> before = ScreenBlock(labels);
  SaveScreen("shape-tooltip-before.png");

  // The pointer rests on a cut-off folder name a row above the labels' middle.
  const TreeLine* target = nullptr;
  for (const TreeLine& l : r.tree)
    if (l.shown && l.item.x + l.item.w > tree->rect.w &&
        (!target || std::abs(l.item.cy() - (labels.cy() - 30 - tree->rect.y)) <
                        std::abs(target->item.cy() - (labels.cy() - 30 - tree->rect.y))))
      target = &l;
  ASSERT_NE(target, nullptr) << "no folder name is cut off in the narrow tree";
  const int x = tree->rect.x + tree->rect.w - 12, y = tree->rect.y + 2 + target->item.cy();
  std::system(("xdotool mousemove --sync " + std::to_string(x - 4) + " " + std::to_string(y) + " mousemove --sync " +
               std::to_string(x) + " " + std::to_string(y)).c_str());
  std::optional<Rect> tip;
  program.Await([&](const Report&) { return (tip = ShownTooltip()).has_value(); }, 30);
  SaveScreen("shape-tooltip-shown.png");
  ASSERT_TRUE(tip.has_value()) << "no tooltip over the cut-off name \"" << target->text << "\"";
  ASSERT_TRUE(Overlap(*tip, labels)) << "the tooltip is not over the preview's header";

  // The pointer leaves for the button row: the tooltip goes.
  const Control* exit_button = Visible(r, 2);
  ASSERT_NE(exit_button, nullptr);
  std::system(("xdotool mousemove --sync " + std::to_string(exit_button->rect.x - 20) + " " +
               std::to_string(exit_button->rect.cy())).c_str());
  program.Await([&](const Report&) { return !ShownTooltip().has_value(); }, 30);
  ASSERT_FALSE(ShownTooltip().has_value()) << "the tooltip stays";
  program.Fresh();
  program.Fresh();
  const std::vector<unsigned> after = ScreenBlock(labels);
  SaveScreen("shape-tooltip-after.png");
  EXPECT_EQ(after, before) << "the preview's header is not repainted where the tooltip was";
  program.Kill();
}

}  // namespace
