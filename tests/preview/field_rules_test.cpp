// Small rules of the builders: month names, the appointment's recipient
// blanks, and which Body row belongs to a 2010 item.
#include <gtest/gtest.h>

#include "preview/item_previews.h"
#include "preview/preview_dispatch.h"
#include "store/record_lists.h"

TEST(MonthNamesToNumbers, NamesBecomeNumbersNumbersStay) {
  EXPECT_EQ(MonthNamesToNumbers(u"Mar 05 2024 10:00"), CString(u"3 05 2024 10:00"));
  EXPECT_EQ(MonthNamesToNumbers(u"Dec,31 2023 Jan"), CString(u"12,31 2023 1"));
  EXPECT_EQ(MonthNamesToNumbers(u"12/31/2023"), CString(u"12/31/2023"));
}

TEST(CollapseRecipientBlanks, PairsBecomeOneBlankSinglesVanishNoMarkerText) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"A n n a  B o b", u"Anna Bob"},
      {u"a   b    c", u"a b  c"},
      {u"XXXXXX  x", u"XXXXXX x"},  // real text that looks like a marker stays as it is
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(CollapseRecipientBlanks(c.in), CString(c.out)) << CString(c.in).ToUtf8();
}

TEST(FindEmbeddedItem, OnlyTheWholeKeyOfTheSameBodyTableMatches) {
  g_EmbeddedItemList.Clear();
  // Pushed newest first: the decoys come before the item in list order.
  PushEmbeddedItemNode(g_EmbeddedItemList, u"1a2b3c", u"the item", 4, u"Body-101", 0);
  PushEmbeddedItemNode(g_EmbeddedItemList, u"1a2b3c", u"other table", 3, u"Body-102", 0);
  PushEmbeddedItemNode(g_EmbeddedItemList, u"1a2b", u"prefix of the key", 2, u"Body-101", 0);
  PushEmbeddedItemNode(g_EmbeddedItemList, u"", u"empty id", 1, u"Body-101", 0);
  ASSERT_EQ(g_EmbeddedItemList.front().record_number, 1);
  const EmbeddedItemNode* node = FindEmbeddedItem(u"Body-101", u"1a2b3c");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->record_number, 4);
  EXPECT_EQ(FindEmbeddedItem(u"Body-101", u""), nullptr);
  EXPECT_EQ(FindEmbeddedItem(u"Body-101", u"ffff"), nullptr);
  // A new listing replaces the rows: the lookup sees the new ones, never
  // the freed nodes of the last listing.
  g_EmbeddedItemList.Clear();
  EXPECT_EQ(FindEmbeddedItem(u"Body-101", u"1a2b3c"), nullptr);
  PushEmbeddedItemNode(g_EmbeddedItemList, u"1a2b3c", u"after a new listing", 9, u"Body-101", 0);
  node = FindEmbeddedItem(u"Body-101", u"1a2b3c");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->record_number, 9);
  g_EmbeddedItemList.Clear();
}
