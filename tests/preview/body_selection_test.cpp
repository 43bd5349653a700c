// The body file a preview shows when the record gives no body: the cached
// body fallback of the 2003/2007 layout and the 2010 forms without a record.
#include <gtest/gtest.h>

#include "platform/base/paths.h"
#include "preview/body_selection.h"
#include "preview_test_support.h"
#include "store/body_spool.h"
#include "store/record_lists.h"
#include "util/util_globals.h"

using tw_preview_test::ReadBytes;
using tw_preview_test::ScopedTempFolder;

namespace {

std::string Utf16Bytes(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

class CachedBody : public ::testing::Test {
 protected:
  void SetUp() override {
    g_BodyTextCache.Clear();
    PushPairNode(g_BodyTextCache, u"00000000000000ab", u"second\n");
    PushPairNode(g_BodyTextCache, u"00000000000000AB", u"other case");
    PushPairNode(g_BodyTextCache, u"00000000000000cd", u"not this item");
    PushPairNode(g_BodyTextCache, u"00000000000000ab", u"first \u4e2d ");
  }
  void TearDown() override { g_BodyTextCache.Clear(); }
  ScopedTempFolder temp_;
};

}  // namespace

TEST_F(CachedBody, OnlyExactKeysInListOrderPerForm) {
  // Pushes put the newest node first: "first" comes before "second".
  WriteCachedBodyFallback(u"00000000000000ab", CachedBodyForm::kItemText);
  EXPECT_EQ(g_BodyFilePath, PathJoin(g_TempFolder, u"blank.txt"));
  EXPECT_EQ(ReadBytes(temp_.File("blank.txt")), Utf16Bytes(u"first \u4e2d second\n"));

  WriteCachedBodyFallback(u"00000000000000ab", CachedBodyForm::kItemHtml);
  EXPECT_EQ(g_BodyFilePath, PathJoin(g_TempFolder, u"blank.html"));
  EXPECT_EQ(ReadBytes(temp_.File("blank.html")), Utf16Bytes(u"first \u4e2d second\n"));

  // The mail form keeps characters above U+00FF (UTF-8) and writes CR LF.
  WriteCachedBodyFallback(u"00000000000000ab", CachedBodyForm::kMailText);
  EXPECT_EQ(ReadBytes(temp_.File("blank.txt")), "first \xE4\xB8\xAD second\r\n");
}

TEST_F(CachedBody, NoMatchingKeyOrAnEmptyKeyLeavesAnEmptyFileNotTheLastOne) {
  WriteCachedBodyFallback(u"00000000000000ab", CachedBodyForm::kItemText);
  ASSERT_FALSE(ReadBytes(temp_.File("blank.txt")).empty());
  WriteCachedBodyFallback(u"00000000000000ef", CachedBodyForm::kItemText);
  EXPECT_EQ(ReadBytes(temp_.File("blank.txt")), "");
  g_BodyTextCache.Clear();
  PushPairNode(g_BodyTextCache, u"", u"keyless text");
  WriteCachedBodyFallback(u"", CachedBodyForm::kMailText);
  EXPECT_EQ(ReadBytes(temp_.File("blank.txt")), "");
}

TEST(SelectBody2007, NoRecordGoesToTheCachedFallback) {
  ScopedTempFolder temp;
  g_BodyTextCache.Clear();
  PushPairNode(g_BodyTextCache, u"k1", u"cached");
  g_BodyKind = 3;
  SelectBody2007(nullptr, u"k1", CachedBodyForm::kItemText);
  EXPECT_EQ(g_BodyKind, 0);
  EXPECT_EQ(ReadBytes(temp.File("blank.txt")), Utf16Bytes(u"cached"));
  g_BodyTextCache.Clear();
}

// Every listed 2010 item has its Body row: one without it (missing,
// unreadable, or in a table that cannot be opened) has lost its body, and
// says so in every form, never with an earlier item's body or an empty page.
TEST(SelectBody2010, NoRecordShowsTheUnreadableSentenceNeverTheEarlierBody) {
  ScopedTempFolder temp;
  struct Case {
    BodyForm2010 form;
    const char16_t* empty_text;
  } cases[] = {
      {BodyForm2010::kSpooled, u""},
      {BodyForm2010::kWritten, u""},
      {BodyForm2010::kWritten, u"......"},  // the task builder's empty body
  };
  for (const Case& c : cases) {
    g_BodyFilePath = PathJoin(g_TempFolder, u"htmlbody.html");  // an earlier item's body
    EXPECT_EQ(SelectBody2010(nullptr, c.form, true, c.empty_text), BodyResult2010::kShown);
    EXPECT_EQ(g_BodyKind, 0);
    EXPECT_EQ(g_BodyFilePath, PathJoin(g_TempFolder, u"blank.txt"));
    EXPECT_EQ(ReadBytes(temp.File("blank.txt")), Utf16Bytes(kUnreadableBodyText));
  }
}
