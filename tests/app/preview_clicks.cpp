// Previews of every item kind the demo database holds, clicked in the real
// program: an HTML mail, an RTF-only mail, an appointment, a contact and a
// task. Each click must show that item's own pages from the temporary
// folder, and the browser's request log must hold nothing but our own
// pages: no preview reaches the network. A screenshot of each preview goes
// into the build folder (tests/app/app-preview-*.png) for review.
#include "tests/app/preview_clicks.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace tw_program_test {

namespace {

struct PreviewCase {
  const char* folder;   // under "Top of Information Store"
  const char* subject;  // the row's "Subject" text starts with this
  const char* shot;     // screenshot name
};

// The row whose subject starts with `subject`, or -1.
int FindRow(const Report& r, const std::string& subject) {
  for (size_t i = 0; i < r.rows.size(); ++i)
    if (r.rows[i].size() > 5 && r.rows[i][5].rfind(subject, 0) == 0) return static_cast<int>(i);
  return -1;
}

}  // namespace

void ExpectEveryKindPreviews(Program& program, Report& r, const fs::path& probe) {
  // Inbox is selected and listed when this starts.
  std::string shown_folder = "Inbox";
  const PreviewCase cases[] = {
      {"Inbox", "HTML newsletter", "app-preview-html-mail.png"},
      {"Inbox", "RTF memo", "app-preview-rtf-mail.png"},
      {"Calendar", "Dentist", "app-preview-appointment.png"},
      {"Contacts", "Lee, Dana", "app-preview-contact.png"},
      {"Tasks", "File the taxes", "app-preview-task.png"},
  };
  for (const PreviewCase& c : cases) {
    SCOPED_TRACE(c.subject);
    if (shown_folder != c.folder) {
      // The folders are siblings under "Top of Information Store": select
      // it again, then the folder.
      if (!shown_folder.empty()) {
        const Rect tree = r.Find("main", 1000)->rect;
        const TreeLine* folder = nullptr;
        for (const TreeLine& l : r.tree)
          if (l.depth == 3 && l.text == c.folder && l.shown && l.item.y > 0) folder = &l;
        ASSERT_NE(folder, nullptr) << c.folder;
        const TreeLine target = *folder;
        ClickTreeItem(tree, target);
        r = program.WaitFor(std::string(c.folder) + " listed",
                            [&](const Report& r) { return SelectedText(r) == c.folder && IdleTree(r); });
      } else {
        ASSERT_TRUE(OpenChildAndSelect(program, r, 3, c.folder));
      }
      shown_folder = c.folder;
      const std::string page_before = r.browser;
      r = program.WaitFor("the rows", [](const Report& r) { return r.list_rows > 0 && r.worker == "finished"; });
      // A new listing draws no row selected until one is clicked, while the
      // preview pane keeps the page of the item clicked before.
      r = program.WaitFor("the new rows drawn unselected", [](const Report& r) {
        return r.list_rows > 0 && !r.row_drawn_selected.empty() &&
               std::none_of(r.row_drawn_selected.begin(), r.row_drawn_selected.end(), [](bool s) { return s; });
      });
      EXPECT_EQ(r.browser, page_before) << "the listing replaced the preview";
      Screenshot(r.windows["main"].second, std::string("app-main-listed-") + c.folder + ".png");
    }
    const int row = FindRow(r, c.subject);
    ASSERT_GE(row, 0) << "no row \"" << c.subject << "\" in " << c.folder;
    const Rect list = r.Find("main", 1001)->rect;
    // Scroll with the wheel until the row shows inside the list.
    for (int turn = 0; turn < 40; ++turn) {
      const Rect at = r.row_rects[static_cast<size_t>(row)];
      if (at.h > 0 && at.y > 0 && at.y + at.h < list.h - 4) break;
      ClickAt(list.x + list.w / 2, list.y + list.h / 2, at.y <= 0 ? 4 : 5);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      r = ReadReport(probe);
    }
    const Rect where = r.row_rects[static_cast<size_t>(row)];
    ASSERT_GT(where.h, 0) << "the row is not drawn";
    ASSERT_LT(where.y + where.h, list.h) << "the row does not show inside the list";
    const size_t requests_before = r.requests.size();
    // Right of the check box, on the row's middle.
    ClickAt(list.x + 2 + where.x + 140, list.y + 2 + where.cy());
    r = program.WaitFor("the preview", [&](const Report& r) {
      return r.worker == "finished" && r.requests.size() > requests_before &&
             r.browser.find("/Tarnwell/") != std::string::npos;
    });
    // Let the frames load, then look at what the view asked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    r = ReadReport(probe);
    bool header_page = false;
    for (size_t i = requests_before; i < r.requests.size(); ++i) {
      const std::string& request = r.requests[i];
      EXPECT_TRUE(request.rfind("twfile://", 0) == 0 || request.rfind("about:", 0) == 0)
          << "a preview asked for something not ours: " << request;
      EXPECT_NE(request.find("/Tarnwell/"), std::string::npos) << "not a page of the temporary folder: " << request;
      header_page |= request.find("header.html") != std::string::npos;
    }
    EXPECT_TRUE(header_page) << "the header page of the preview was not loaded";
    Screenshot(r.windows["main"].second, c.shot);
  }

}

}  // namespace tw_program_test
