// The tree control's model (sibling order, deletion, stale handles) and the
// window model lock that replaces the recursive one.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/ui/afxwin.h"

namespace {

// The texts of an item's children, in order, read forwards and checked
// against the backward walk, so a broken link in either direction shows.
std::vector<CString> Children(const CTreeCtrl& tree, HTREEITEM parent) {
  std::vector<CString> forward;
  HTREEITEM last = nullptr;
  for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c)) {
    forward.push_back(tree.GetItemText(c));
    last = c;
  }
  std::vector<CString> backward;
  for (HTREEITEM c = last; c; c = tree.GetPrevSiblingItem(c)) backward.insert(backward.begin(), tree.GetItemText(c));
  EXPECT_EQ(forward, backward) << "next and previous links disagree";
  return forward;
}

std::vector<CString> Texts(std::initializer_list<const char16_t*> texts) {
  std::vector<CString> out;
  for (const char16_t* t : texts) out.emplace_back(t);
  return out;
}

class TreeModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent.Create(u"#32770", u"", WS_POPUP, CRect(0, 0, 400, 400), nullptr, 0);
    tree.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 200, 300), &parent, 1000);
  }
  CWnd parent;
  CTreeCtrl tree;
};

TEST_F(TreeModelTest, InsertPositionsFirstLastAfterAndAfterAStranger) {
  HTREEITEM b = tree.InsertItem(u"b");
  HTREEITEM d = tree.InsertItem(u"d");
  tree.InsertItem(u"a", TVI_ROOT, TVI_FIRST);
  tree.InsertItem(u"c", TVI_ROOT, b);
  tree.InsertItem(u"e", TVI_ROOT, d);  // after the last one
  HTREEITEM child = tree.InsertItem(u"x", b);
  tree.InsertItem(u"f", TVI_ROOT, child);  // `after` under another parent: goes last
  tree.InsertItem(u"y", b, TVI_SORT);
  EXPECT_EQ(Children(tree, TVI_ROOT), Texts({u"a", u"b", u"c", u"d", u"e", u"f"}));
  EXPECT_EQ(Children(tree, b), Texts({u"x", u"y"}));
  EXPECT_EQ(tree.GetCount(), 8u);
  EXPECT_EQ(tree.GetParentItem(child), b);
  EXPECT_EQ(tree.GetRootItem(), tree.GetChildItem(TVI_ROOT));
  EXPECT_TRUE(tree.ItemHasChildren(b));
}

TEST_F(TreeModelTest, DeletingFirstMiddleAndLastKeepsTheRestLinked) {
  struct Case {
    int victim;
    std::vector<CString> left;
  } cases[] = {
      {0, Texts({u"b", u"c", u"d"})},
      {2, Texts({u"a", u"b", u"d"})},
      {3, Texts({u"a", u"b", u"c"})},
  };
  for (const Case& c : cases) {
    tree.DeleteAllItems();
    std::vector<HTREEITEM> items;
    for (const char16_t* t : {u"a", u"b", u"c", u"d"}) items.push_back(tree.InsertItem(t));
    HTREEITEM grandchild = tree.InsertItem(u"g", tree.InsertItem(u"child", items[static_cast<size_t>(c.victim)]));
    tree.SelectItem(grandchild);
    EXPECT_TRUE(tree.DeleteItem(items[static_cast<size_t>(c.victim)]));
    EXPECT_EQ(Children(tree, TVI_ROOT), c.left) << c.victim;
    EXPECT_EQ(tree.GetCount(), 3u) << "the subtree went with it";
    EXPECT_FALSE(tree.IsValidItem(grandchild));
    EXPECT_EQ(tree.GetSelectedItem(), nullptr) << "a deleted selection is no selection";
    // Handles of deleted items find nothing and change nothing.
    EXPECT_FALSE(tree.DeleteItem(items[static_cast<size_t>(c.victim)]));
    EXPECT_EQ(tree.InsertItem(u"z", grandchild), nullptr);
    EXPECT_FALSE(tree.SetItemText(grandchild, u"z"));
  }
}

TEST_F(TreeModelTest, StateIconToggleFlipsOnlyBoxesOneAndTwo) {
  HTREEITEM item = tree.InsertItem(u"a");
  for (auto [from, to] : {std::pair{1u, 2u}, {2u, 1u}, {0u, 0u}, {3u, 3u}}) {
    tree.SetItemState(item, INDEXTOSTATEIMAGEMASK(from) | TVIS_BOLD, TVIS_STATEIMAGEMASK | TVIS_BOLD);
    tree.ToggleStateIcon(item);
    EXPECT_EQ(tree.GetItemState(item, TVIS_STATEIMAGEMASK) >> 12, to) << from;
    EXPECT_TRUE(tree.GetItemState(item, TVIS_BOLD)) << "other state bits stay";
  }
}

// A handler that calls back into its own window while the window's lock is
// held would hang on a plain mutex; the lock stops the process with a
// message instead, so such a mistake cannot pass a test by luck.
TEST(ModelLockDeathTest, TakingAWindowLockTwiceOnOneThreadStopsWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tw_ui::ModelLock lock;
  EXPECT_DEATH(
      {
        std::lock_guard outer(lock);
        std::lock_guard inner(lock);
      },
      "window model lock taken twice");
}

TEST(ModelLock, IsExclusiveAcrossThreadsAndFreeAfterRelease) {
  tw_ui::ModelLock lock;
  {
    std::lock_guard held(lock);
    EXPECT_FALSE(lock.try_lock()) << "not recursive";
    bool other_got_it = true;
    std::thread other([&] { other_got_it = lock.try_lock(); });
    other.join();
    EXPECT_FALSE(other_got_it);
  }
  bool other_got_it = false;
  std::thread other([&] {
    other_got_it = lock.try_lock();
    if (other_got_it) lock.unlock();
  });
  other.join();
  EXPECT_TRUE(other_got_it);
}

}  // namespace
