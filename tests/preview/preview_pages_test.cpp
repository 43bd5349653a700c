// The header and frameset pages: their bytes, the escaping of record values
// and of the body frame's source, and what two previews in a row leave.
#include <gtest/gtest.h>

#include "platform/base/paths.h"
#include "preview/preview_pages.h"
#include "preview_test_support.h"
#include "store/body_spool.h"
#include "util/util_globals.h"

using tw_preview_test::ReadBytes;
using tw_preview_test::ReadUtf16Page;
using tw_preview_test::ScopedTempFolder;

// Each ampersand is escaped whether or not it already begins a reference, so a stored "&amp;"
// becomes "&amp;amp;" and the page shows the value as it was typed. The single quote counts as
// markup too, and text outside ASCII passes through as it is.
TEST(HtmlEscape, EveryMarkupCharacterBecomesAReference) {
  struct Case {
    const char16_t* value;
    const char16_t* escaped;
  } cases[] = {
      {u"", u""},
      {u"plain text \u00e9\u4e2d", u"plain text \u00e9\u4e2d"},
      {u"<script>alert(1)</script>", u"&lt;script&gt;alert(1)&lt;/script&gt;"},
      {u"a&b \"q\" 'x'", u"a&amp;b &quot;q&quot; &#39;x&#39;"},
      {u"&amp;", u"&amp;amp;"},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlEscape(c.value), CString(c.escaped)) << CString(c.value).ToUtf8();
}

TEST(BodyFrameSource, FolderNamesWithQuotesHashesAndPercentStayOnePath) {
  struct Case {
    const char16_t* path;
    const char16_t* src;
  } cases[] = {
      {u"/tmp/Tarnwell/textbody.txt", u"/tmp/Tarnwell/textbody.txt"},
      {u"/tmp/it's #1 50%?/blank.txt", u"/tmp/it%27s%20%231%2050%25%3F/blank.txt"},
      {u"C:\\T\\textbody.txt", u"C%3A/T/textbody.txt"},
      {u"/tmp/\u00e9/x'><script>.html", u"/tmp/%C3%A9/x%27%3E%3Cscript%3E.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(BodyFrameSource(c.path), CString(c.src)) << CString(c.path).ToUtf8();
}

TEST(FramesetPage, ExactMarkupWithTheEncodedBodyPath) {
  EXPECT_EQ(BuildFramesetPage(kMailFrameLayout, u"/t/a b.txt"),
            CString(u"<html><head></head><frameset rows='140px,*' framespacing='1' border='1'>"
                    u"<frame src='header.html'  scrolling='auto' frameborder='1'><frame src='/t/a%20b.txt'>"
                    u"</frameset></html>"));
}

// Find gives the position of a match, so 0 pins the doctype to the very start of the page, and a
// negative result means the text is absent.
TEST(HeaderPage, StylesDifferOnlyInColourSpacingAndRows) {
  HeaderPageBuilder mail(HeaderStyle::kMail);
  mail.Row(kRowOpen, u"   <td height='18'><b>From :</b>", u"a<b>c");
  CString page = mail.Page();
  EXPECT_EQ(page.Find(u"<!DOCTYPE html PUBLIC '-//W3C//DTD XHTML 1.0 Transitional//EN' "
                      u"'http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd'><html "
                      u"xmlns='http://www.w3.org/1999/xhtml'><head>"),
            0);
  EXPECT_GE(page.Find(u"\tcolor: #666666; background:#ebebeb;}"), 0);
  // Only the value is escaped. The label before it is markup and goes in unchanged, its <b>
  // included.
  EXPECT_GE(page.Find(u"<table width='100%' border='0' cellspacing='2' cellpadding='2'>"
                      u"  <tr>   <td height='18'><b>From :</b>a&lt;b&gt;c</td> </tr></table></body></html>"),
            0);
  EXPECT_LT(page.Find(u'\n'), 0);
  EXPECT_LT(page.Find(u'\r'), 0);

  // With no Row call the table closes straight after its opening tag, which leaves the spacing
  // attributes easy to match.
  CString item = HeaderPageBuilder(HeaderStyle::kItem).Page();
  EXPECT_GE(item.Find(u"\tcolor: #666666;}"), 0);
  EXPECT_LT(item.Find(u"background"), 0);
  EXPECT_GE(item.Find(u"cellspacing='0' cellpadding='0'></table>"), 0);
}

TEST(WritePreviewPages, BothPagesAreUtf16WithMarkAndTheBrowserGoesToTheFrameset) {
  // Must come before any use of g_TempFolder, since the constructor points it at the new folder.
  // The name puts a quote, a hash and a percent sign into each path below.
  ScopedTempFolder temp("it's #1 50%");
  CMainDlgMembers dialog;
  // The frameset takes its body frame from this global, so it is set before the pages are written.
  // The body file itself is never created; just its path matters here.
  g_BodyFilePath = PathJoin(g_TempFolder, u"textbody.txt");
  HeaderPageBuilder header(HeaderStyle::kItem);
  header.Row(kRowOpen, u"   <td height='20'><b>Subject: </b> ", u"<script>alert(1)</script>");
  WritePreviewPages(dialog, header.Page(), kSideBySideFrameLayout);

  CString written = ReadUtf16Page(temp.File("header.html"));
  EXPECT_EQ(written, header.Page());
  EXPECT_GE(written.Find(u"&lt;script&gt;alert(1)&lt;/script&gt;"), 0);
  EXPECT_LT(written.Find(u"<script>"), 0);

  CString frameset = ReadUtf16Page(temp.File("strEmlPath.html"));
  EXPECT_EQ(frameset, BuildFramesetPage(kSideBySideFrameLayout, g_BodyFilePath));
  EXPECT_GE(frameset.Find(u"it%27s%20%231%2050%25/textbody.txt'></frameset></html>"), 0);
  // The browser is given the plain file path; percent encoding is for the frame's src alone.
  EXPECT_EQ(dialog.m_wndBrowser.GetLocationURL(), PathJoin(g_TempFolder, u"strEmlPath.html"));
}

TEST(WritePreviewPages, UnwritableFramesetLeavesTheBrowserWhereItWas) {
  ScopedTempFolder temp;
  CMainDlgMembers dialog;
  // A known earlier address tells "left alone" apart from "never navigated".
  dialog.m_wndBrowser.Navigate(u"/earlier/status.html");
  // Unlike a file without write permission, this also stops a test run as root.
  std::filesystem::create_directory(temp.File("strEmlPath.html"));  // a folder cannot be opened as a file
  WritePreviewPages(dialog, HeaderPageBuilder(HeaderStyle::kMail).Page(), kMailFrameLayout);
  EXPECT_EQ(dialog.m_wndBrowser.GetLocationURL(), CString(u"/earlier/status.html"));
  EXPECT_FALSE(ReadBytes(temp.File("header.html")).empty());  // the header page was still written
}

TEST(WritePreviewPages, SecondPreviewLeavesOnlyItsOwnPages) {
  ScopedTempFolder temp;
  CMainDlgMembers dialog;
  HeaderPageBuilder first(HeaderStyle::kItem);
  // The longer subject comes first, so bytes left over from a page not cut to its new length would
  // break the exact comparison below.
  first.Row(kRowOpen, u"   <td height='20'><b>Subject: </b> ", u"a much longer first subject than the second");
  g_BodyFilePath = PathJoin(g_TempFolder, u"blank.html");
  WritePreviewPages(dialog, first.Page(), kSideBySideFrameLayout);
  HeaderPageBuilder second(HeaderStyle::kItem);
  second.Row(kRowOpen, u"   <td height='20'><b>Subject: </b> ", u"short");
  // Body path and layout both change, so a frameset kept from the first preview cannot pass.
  g_BodyFilePath = PathJoin(g_TempFolder, u"blank.txt");
  WritePreviewPages(dialog, second.Page(), kNotesFrameLayout);
  EXPECT_EQ(ReadUtf16Page(temp.File("header.html")), second.Page());
  EXPECT_EQ(ReadUtf16Page(temp.File("strEmlPath.html")), BuildFramesetPage(kNotesFrameLayout, g_BodyFilePath));
}
