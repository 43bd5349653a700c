// Checkable list: the header image follows the rows, and a click on header
// column 0 checks or unchecks every row on a worker thread.
#include <gtest/gtest.h>

#include "controls/CheckListCtrl.h"
#include "res/resources.h"

namespace {

class CheckListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tw_res::InstallResources();
    parent.Create(u"#32770", u"", WS_POPUP, CRect(0, 0, 600, 400), nullptr, 0);
    list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, CRect(0, 0, 500, 300), &parent, 1001);
    list.InsertColumn(0, u"", LVCFMT_LEFT, 25);
    list.InsertColumn(1, u"Type", LVCFMT_LEFT, 0);
    list.InsertColumn(2, u"From", LVCFMT_LEFT, 300);
    list.SetExtendedStyle(list.GetExtendedStyle() | LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    list.Init();
  }
  void AddRows(int n) {
    for (int i = 0; i < n; ++i) {
      int row = list.InsertItem(list.GetItemCount(), u"key");
      list.SetItemText(row, 2, u"someone@example.com");
    }
  }
  void ClickHeader(int column) {
    list.GetHeaderCtrl()->ClickItem(column);
    list.CheckHeader().WaitForCheckAll();
  }
  int Checked() {
    int n = 0;
    for (int i = 0; i < list.GetItemCount(); ++i) n += list.GetCheck(i) ? 1 : 0;
    return n;
  }

  CWnd parent;
  CCheckListCtrl list;
};

TEST_F(CheckListTest, InitShowsImageOneInColumnZeroAndRunsOnce) {
  HDITEM item;
  item.mask = HDI_FORMAT | HDI_IMAGE;
  ASSERT_TRUE(list.GetHeaderCtrl()->GetItem(0, &item));
  EXPECT_EQ(list.GetHeaderCtrl(), &list.CheckHeader()) << "the header was taken over";
  EXPECT_TRUE(item.fmt & HDF_IMAGE);
  EXPECT_EQ(item.iImage, 1);
  EXPECT_EQ(list.CheckHeader().GetImageList()->GetImageCount(), 3);
  EXPECT_TRUE(list.Init());
  EXPECT_EQ(list.GetHeaderCtrl()->GetItemCount(), 3);
}

TEST_F(CheckListTest, HeaderClickChecksThenUnchecksEveryRow) {
  AddRows(50);
  ClickHeader(0);
  EXPECT_EQ(Checked(), 50);
  EXPECT_EQ(list.GetHeaderImage(), 2);
  EXPECT_TRUE(list.IsWindowEnabled()) << "the thread enables the list again";
  ClickHeader(0);
  EXPECT_EQ(Checked(), 0);
  EXPECT_EQ(list.GetHeaderImage(), 1);
}

TEST_F(CheckListTest, ClicksOnOtherColumnsChangeNothing) {
  AddRows(3);
  ClickHeader(1);
  ClickHeader(2);
  EXPECT_EQ(Checked(), 0);
  EXPECT_EQ(list.GetHeaderImage(), 1);
}

TEST_F(CheckListTest, EmptyListClickOnlySwapsTheImage) {
  ClickHeader(0);
  EXPECT_EQ(list.GetHeaderImage(), 2);
  EXPECT_EQ(list.GetItemCount(), 0);
  ClickHeader(0);
  EXPECT_EQ(list.GetHeaderImage(), 1);
}

TEST_F(CheckListTest, HandChecksMoveTheImage) {
  AddRows(3);
  list.SetCheck(0, TRUE);
  list.SetCheck(1, TRUE);
  EXPECT_EQ(list.GetHeaderImage(), 1);
  list.SetCheck(2, TRUE);
  EXPECT_EQ(list.GetHeaderImage(), 2) << "the last unchecked row was checked";
  list.SetCheck(1, FALSE);
  EXPECT_EQ(list.GetHeaderImage(), 1);
  // A new, unchecked row arrives with an empty box and says so.
  list.SetCheck(1, TRUE);
  AddRows(1);
  EXPECT_EQ(list.GetHeaderImage(), 1);
}

// A new listing empties the list first: the header agrees with the rows
// that stay, so an empty listing shows image 2 (no row unchecked) and a
// row deleted by hand moves the image as a check does.
TEST_F(CheckListTest, DeletedRowsMoveTheImageAndAnEmptiedListShowsTwo) {
  AddRows(3);
  list.SetCheck(0, TRUE);
  list.SetCheck(1, TRUE);
  ASSERT_EQ(list.GetHeaderImage(), 1);
  EXPECT_TRUE(list.DeleteItem(2));
  EXPECT_EQ(list.GetHeaderImage(), 2) << "the only unchecked row went";
  AddRows(1);
  ASSERT_EQ(list.GetHeaderImage(), 1);
  EXPECT_TRUE(list.DeleteItem(0));
  EXPECT_EQ(list.GetHeaderImage(), 1) << "a checked row went; an unchecked one stays";
  EXPECT_TRUE(list.DeleteAllItems());
  EXPECT_EQ(list.GetHeaderImage(), 2) << "an empty list has no unchecked row";
  AddRows(2);
  EXPECT_EQ(list.GetHeaderImage(), 1);
}

TEST_F(CheckListTest, TextChangeAloneLeavesTheImage) {
  AddRows(2);
  HDITEM item;
  item.mask = HDI_IMAGE;
  item.iImage = 2;
  list.GetHeaderCtrl()->SetItem(0, &item);
  list.SetItemText(0, 2, u"other@example.com");
  EXPECT_EQ(list.GetHeaderImage(), 2);
}

TEST_F(CheckListTest, CheckedRowsReadBackByTheStandardQuery) {
  AddRows(4);
  list.SetCheck(1, TRUE);
  list.SetCheck(3, TRUE);
  int checked = 0;
  for (int i = 0; i < list.GetItemCount(); ++i)
    if (((list.GetItemState(i, LVIS_STATEIMAGEMASK) >> 12) - 1) == 1) ++checked;
  EXPECT_EQ(checked, 2);
  EXPECT_EQ(list.CountStateImage(1), 2);
  list.DeleteItem(1);
  EXPECT_EQ(list.CountStateImage(2), 1);
  list.DeleteAllItems();
  EXPECT_EQ(list.CountStateImage(1), 0);
  EXPECT_EQ(list.CountStateImage(2), 0);
}

TEST_F(CheckListTest, DisabledListTakesNoHeaderClick) {
  AddRows(2);
  list.EnableWindow(FALSE);
  ClickHeader(0);
  EXPECT_EQ(Checked(), 0);
  EXPECT_EQ(list.GetHeaderImage(), 1);
}

}  // namespace
