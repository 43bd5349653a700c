// Previews of every item kind the demo database holds, clicked in the real
// program: an HTML mail, an RTF-only mail, an appointment, a contact and a
// task. Each click must show that item's own pages from the temporary
// folder, and the browser's request log must hold nothing but our own
// pages: no preview reaches the network. A screenshot of each preview goes
// into the build folder (tests/app/app-preview-*.png) for review.
#include "tests/app/preview_clicks.h"

#include <algorithm>
#include <string>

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

void ExpectEveryKindPreviews(Program& program, Report& r) {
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
      // The folders are siblings under "Top of Information Store".
      ASSERT_TRUE(SelectTreeRow(program, r, c.folder, [&](const Report& r) -> const TreeLine* {
        for (const TreeLine& l : r.tree)
          if (l.depth == 3 && l.text == c.folder && l.shown && l.item.y > 0) return &l;
        return nullptr;
      })) << c.folder;
      shown_folder = c.folder;
      const std::string page_before = r.browser;
      r = program.WaitFor("the rows", [](const Report& r) { return r.list_rows > 0 && r.worker == "finished"; }, 120);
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
    const size_t requests_before = r.requests.size();
    const int loaded_before = r.browser_loaded;
    ASSERT_TRUE(ClickListRow(program, r, row));
    // The preview's pages: the browser has loaded a page of the temporary
    // folder since the click, and the header page was asked for.
    const auto header_asked = [&](const Report& r) {
      for (size_t i = requests_before; i < r.requests.size(); ++i)
        if (r.requests[i].find("header.html") != std::string::npos) return true;
      return false;
    };
    r = program.WaitFor("the preview", [&](const Report& r) {
      return r.worker == "finished" && r.requests.size() > requests_before && r.browser_loaded > loaded_before &&
             r.browser.find("/Tarnwell/") != std::string::npos && header_asked(r);
    }, 120);
    for (size_t i = requests_before; i < r.requests.size(); ++i) {
      const std::string& request = r.requests[i];
      EXPECT_TRUE(request.rfind("twfile://", 0) == 0 || request.rfind("about:", 0) == 0)
          << "a preview asked for something not ours: " << request;
      EXPECT_NE(request.find("/Tarnwell/"), std::string::npos) << "not a page of the temporary folder: " << request;
    }
    EXPECT_TRUE(header_asked(r)) << "the header page of the preview was not loaded";
    program.Fresh();
    Screenshot(r.windows["main"].second, c.shot);
  }
}

}  // namespace tw_program_test
