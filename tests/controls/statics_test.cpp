// Static controls' models and how the browser pane reads local pages.
#include <gtest/gtest.h>

#include "controls/Explorer1.h"
#include "controls/StaticControls.h"
#include "platform/ui/textdecode.h"

namespace {

TEST(FontStatic, StyleFlagsSetBitsAndAlignment) {
  CFontStatic label;
  label.SetFontStatic(u"", 14, RGB(0, 0, 128), 65);  // bold; bit 64 means nothing
  LOGFONT lf = label.GetPaintFont();
  EXPECT_EQ(lf.lfWeight, FW_HEAVY);
  EXPECT_EQ(lf.lfHeight, 14);
  EXPECT_EQ(lf.lfFaceName[0], 0) << "empty face: the system picks";
  EXPECT_EQ(label.GetAlignment(), DT_LEFT);
  EXPECT_EQ(label.m_textColour, RGB(0, 0, 128));
  label.SetFontStyle(FS_ITALIC);
  lf = label.GetPaintFont();
  EXPECT_EQ(lf.lfWeight, FW_HEAVY) << "bits not given are never cleared";
  EXPECT_EQ(lf.lfItalic, 1);
  label.SetFontStyle(FS_CENTER | FS_RIGHT);
  EXPECT_EQ(label.GetAlignment(), DT_CENTER);
  label.SetFontStyle(FS_RIGHT);
  EXPECT_EQ(label.GetAlignment(), DT_RIGHT);
}

TEST(FontStatic, DefaultsAndNotifyStyle) {
  CWnd parent;
  parent.Create(u"#32770", u"", WS_POPUP, CRect(0, 0, 100, 100), nullptr, 0);
  CFontStatic label;
  label.Create(u"A & B", WS_CHILD, CRect(0, 0, 50, 20), &parent);
  EXPECT_TRUE(label.GetStyle() & SS_NOTIFY);
  LOGFONT lf = label.GetPaintFont();
  EXPECT_EQ(CString(lf.lfFaceName), CString(u"MS Sans Serif"));
  EXPECT_EQ(lf.lfHeight, 8);
  EXPECT_EQ(lf.lfWeight, FW_NORMAL);
}

TEST(Explorer, NavigationIsKeptInTheModel) {
  CWnd parent;
  parent.Create(u"#32770", u"", WS_POPUP, CRect(0, 0, 100, 100), nullptr, 0);
  CExplorer1 browser;
  ASSERT_TRUE(browser.Create(nullptr, u"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 50, 50), &parent, 1002));
  browser.Navigate(u"/tmp/Tarnwell/strEmlPath.html");
  EXPECT_EQ(browser.GetLocationURL(), CString(u"/tmp/Tarnwell/strEmlPath.html"));
  EXPECT_EQ(browser.GetClassName(), CString(u"WebBrowser"));
}

TEST(PageEncoding, DetectedPerFile) {
  using tw_ui::DecodeTextToUtf8;
  using tw_ui::DetectTextEncoding;
  using tw_ui::TextEncoding;
  const std::string html = "<html>\xC3\xA9</html>";  // UTF-8 with e-acute
  std::string le_no_bom;
  for (char16_t c : std::u16string(u"<html>\u00e9</html>")) {
    le_no_bom.push_back(static_cast<char>(c & 0xFF));
    le_no_bom.push_back(static_cast<char>(c >> 8));
  }
  struct Case {
    std::string bytes;
    TextEncoding encoding;
  } cases[] = {
      {"\xEF\xBB\xBF" + html, TextEncoding::kUtf8Bom},
      {"\xFF\xFE" + le_no_bom, TextEncoding::kUtf16LeBom},
      {le_no_bom, TextEncoding::kUtf16LeNoBom},
      {html, TextEncoding::kUtf8},
      {"<html>\xE9</html>", TextEncoding::kCp1252},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectTextEncoding(c.bytes), c.encoding);
    EXPECT_EQ(DecodeTextToUtf8(c.bytes), html);
  }
  std::string be = "\xFE\xFF";
  for (char16_t c : std::u16string(u"<html>\u00e9</html>")) {
    be.push_back(static_cast<char>(c >> 8));
    be.push_back(static_cast<char>(c & 0xFF));
  }
  EXPECT_EQ(DecodeTextToUtf8(be), html);
  EXPECT_EQ(DecodeTextToUtf8(""), "");
}

}  // namespace
