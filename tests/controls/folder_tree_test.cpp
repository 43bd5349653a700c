// Folder tree: check propagation, bold parents, icons, paths, and handles
// that outlive their items.
#include <gtest/gtest.h>

#include "controls/FolderTreeCtrl1.h"
#include "res/resources.h"

namespace {

class FolderTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tw_res::InstallResources();
    parent.Create(u"#32770", u"", WS_POPUP, CRect(0, 0, 400, 400), nullptr, 0);
    tree.Create(WS_CHILD | WS_VISIBLE | TVS_CHECKBOXES | TVS_HASLINES, CRect(0, 0, 200, 300), &parent, 1000);
    tree.InitImageList();
    root = tree.InsertFolderItem(TVI_ROOT, u"D:\\x.edb", nullptr);
    anna = tree.InsertFolderItem(root, u"Anna", nullptr);
    inbox = tree.InsertFolderItem(anna, u"Inbox", u"IPF.Note");
    sent = tree.InsertFolderItem(anna, u"Sent Items", u"IPF.Note");
    sub = tree.InsertFolderItem(inbox, u"Projects", u"IPF.Note");
  }
  bool Bold(HTREEITEM item) { return (tree.GetItemState(item, TVIS_BOLD) & TVIS_BOLD) != 0; }

  CWnd parent;
  CFolderTreeCtrl1 tree;
  HTREEITEM root, anna, inbox, sent, sub;
};

TEST_F(FolderTreeTest, NewItemsShowAnEmptyBox) {
  EXPECT_EQ(tree.GetItemCheck(inbox), 0);
  CTreeCtrl plain;
  plain.Create(WS_CHILD, CRect(0, 0, 10, 10), &parent, 1001);
  EXPECT_EQ(static_cast<int>((plain.GetItemState(plain.InsertItem(u"x"), 0xF000) >> 12)) - 1, -1)
      << "without check boxes an item has no box";
}

TEST_F(FolderTreeTest, CheckingTheOnlyMailboxChecksItsSubtreeAndTheRoot) {
  tree.OnStateIconClick(anna);
  for (HTREEITEM item : {anna, inbox, sent, sub}) {
    EXPECT_EQ(tree.GetItemCheck(item), 1);
    EXPECT_TRUE(Bold(item));
  }
  EXPECT_EQ(tree.GetItemCheck(root), 1) << "the mailbox is the root's only child";
  EXPECT_TRUE(Bold(root));
}

TEST_F(FolderTreeTest, UncheckingOneFolderUnchecksEveryAncestorButKeepsTheMailboxBold) {
  tree.OnStateIconClick(anna);
  tree.OnStateIconClick(sent);
  EXPECT_EQ(tree.GetItemCheck(sent), 0);
  EXPECT_FALSE(Bold(sent));
  EXPECT_EQ(tree.GetItemCheck(inbox), 1);
  EXPECT_EQ(tree.GetItemCheck(anna), 0);
  EXPECT_TRUE(Bold(anna)) << "it still has a bold child";
  EXPECT_EQ(tree.GetItemCheck(root), 0);
  EXPECT_FALSE(Bold(root)) << "higher partly checked ancestors are plain";
}

TEST_F(FolderTreeTest, CheckingTheLastUncheckedChildChecksTheParents) {
  tree.OnStateIconClick(inbox);  // inbox and its subfolder
  EXPECT_EQ(tree.GetItemCheck(sub), 1);
  EXPECT_EQ(tree.GetItemCheck(anna), 0);
  EXPECT_TRUE(Bold(anna));
  tree.OnStateIconClick(sent);
  EXPECT_EQ(tree.GetItemCheck(anna), 1);
  EXPECT_EQ(tree.GetItemCheck(root), 1);
}

TEST_F(FolderTreeTest, AnItemWithoutABoxIsUncheckedByAClick) {
  tree.SetItemState(sent, 0, TVIS_STATEIMAGEMASK);
  EXPECT_EQ(tree.GetItemCheck(sent), -1);
  tree.OnStateIconClick(sent);
  EXPECT_EQ(tree.GetItemCheck(sent), 0);
}

TEST_F(FolderTreeTest, SpaceBarToggleTouchesOnlyTheFocusedBox) {
  tree.ToggleStateIcon(anna);
  EXPECT_EQ(tree.GetItemCheck(anna), 1);
  EXPECT_EQ(tree.GetItemCheck(inbox), 0);
  EXPECT_FALSE(Bold(anna));
  EXPECT_EQ(tree.GetItemCheck(root), 0);
}

TEST(FolderTreeImages, ImageComesFromNameOrContainerClass) {
  struct Case {
    const char16_t* name;
    const char16_t* cls;
    int image;
  } cases[] = {
      {u"Inbox", u"IPF.Note", 7},        {u"Kalender", u"IPF.Appointment", 3},
      {u"Calendar", u"ipf.appointment", 3}, {u"Mine", u"ipf.appointment", 0},
      {u"contacts", nullptr, 4},         {u"Deleted Items", u"", 5},
      {u"Drafts", nullptr, 6},           {u"x", u"IPM_Activity", 8},
      {u"Junk E-mails", nullptr, 9},     {u"x", u"IPF.StickyNote", 10},
      {u"Outbox", nullptr, 11},          {u"sent items", nullptr, 12},
      {u"x", u"IPF.Task", 13},           {u"Sync Issues", nullptr, 14},
      {u"Junk E-mail", nullptr, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CFolderTreeCtrl1::ChooseFolderImage(c.name, c.cls), c.image) << CString(c.name);
}

TEST_F(FolderTreeTest, ItemsUnderTheRootGetImageZeroOthersTheirOwn) {
  int image = -1, selected = -1;
  HTREEITEM calendar_root = tree.InsertFolderItem(TVI_ROOT, u"Calendar", u"IPF.Appointment");
  tree.GetItemImage(calendar_root, image, selected);
  EXPECT_EQ(image, 0);
  HTREEITEM mailbox = tree.InsertFolderItem(root, u"Calendar", nullptr);
  tree.GetItemImage(mailbox, image, selected);
  EXPECT_EQ(image, 3) << "a mailbox item is chosen like a folder";
  EXPECT_EQ(selected, 3);
  tree.GetItemImage(inbox, image, selected);
  EXPECT_EQ(image, 7);
}

TEST_F(FolderTreeTest, AncestorPathRunsFromTheRootDown) {
  EXPECT_EQ(tree.GetAncestorPath(inbox), CString(u"D:\\x.edb\\Anna\\"));
  EXPECT_EQ(tree.GetAncestorPath(sub), CString(u"D:\\x.edb\\Anna\\Inbox\\"));
  EXPECT_EQ(tree.GetAncestorPath(root), CString(u""));
}

TEST_F(FolderTreeTest, RememberedRootIsExpandedAfterEveryInsertion) {
  EXPECT_EQ(tree.GetRememberedRoot(), root);
  EXPECT_TRUE(tree.GetItemState(root, TVIS_EXPANDED) & TVIS_EXPANDED);
}

TEST_F(FolderTreeTest, DeletingAllItemsForgetsTheRememberedRoot) {
  tree.DeleteAllItems();
  EXPECT_EQ(tree.GetRememberedRoot(), nullptr);
  EXPECT_EQ(tree.GetCount(), 0u);
  // Stale handles find nothing and change nothing.
  EXPECT_EQ(tree.InsertFolderItem(anna, u"Late", nullptr), nullptr);
  EXPECT_FALSE(tree.Expand(root, TVE_EXPAND));
  tree.OnStateIconClick(inbox);
  EXPECT_EQ(tree.GetItemCheck(inbox), -1);
  HTREEITEM fresh = tree.InsertFolderItem(TVI_ROOT, u"E:\\y.edb", nullptr);
  EXPECT_NE(fresh, root) << "ids are never reused";
  EXPECT_EQ(tree.GetRememberedRoot(), fresh);
}

TEST_F(FolderTreeTest, ClickBesideEveryItemDoesNothing) {
  // Without a view nothing is ever hit.
  tree.OnLButtonDown(0, CPoint(5, 5));
  EXPECT_EQ(tree.GetItemCheck(anna), 0);
  EXPECT_EQ(tree.GetSelectedItem(), nullptr);
}

}  // namespace
