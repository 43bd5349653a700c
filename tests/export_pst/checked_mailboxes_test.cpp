// The mailbox list Save Mailbox builds from the main tree's checked
// folders, in both folder-list layouts: one entry per mailbox with a
// checked folder, ordered by its last checked folder (last first), folders
// in list order with their levels below the mailbox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/pst/save_mailbox_run.h"
#include "store/record_lists.h"

namespace {

class CheckedMailboxes : public ::testing::Test {
 protected:
  void SetUp() override {
    g_FolderList2007.Clear();
    g_FolderList.Clear();
    root_ = tree().InsertFolderItem(TVI_ROOT, u"/data/db.edb", nullptr);
  }
  void TearDown() override {
    g_FolderList2007.Clear();
    g_FolderList.Clear();
  }
  CFolderTreeCtrl1& tree() { return dialog_.m_wndTree; }

  HTREEITEM Mailbox(const char16_t* name) { return tree().InsertFolderItem(root_, name, nullptr); }
  // A 2010 folder node under `parent`; checked or not.
  HTREEITEM Folder2010(HTREEITEM parent, const char16_t* mailbox, const char16_t* number, const char16_t* name,
                       bool checked, const char16_t* table = u"Folders-1") {
    HTREEITEM item = tree().InsertFolderItem(parent, name, nullptr);
    if (checked) tree().CheckItem(item);
    else tree().UncheckItem(item);
    FolderNode node;
    node.folder_id = CString(u"id-") + name;
    node.mailbox_number = number;
    node.mailbox_name = mailbox;
    node.folder_table_name = table;
    node.display_name = name;
    node.folder_kind = u"Folder";
    node.tree_item = item;
    AppendFolderNode(g_FolderList, node);
    return item;
  }
  HTREEITEM Folder2007(HTREEITEM parent, const char16_t* mailbox, const char16_t* number, const char16_t* name,
                       const char16_t* key, bool checked) {
    HTREEITEM item = tree().InsertFolderItem(parent, name, nullptr);
    if (checked) tree().CheckItem(item);
    else tree().UncheckItem(item);
    FolderNode2007 node;
    node.mailbox_number = number;
    node.mailbox_name = mailbox;
    node.folder_id = CString(u"1") + name;
    node.folder_name = name;
    node.folder_kind = u"Folder";
    node.tree_item = item;
    node.folder_key = key;
    AppendFolderNode2007(g_FolderList2007, node);
    return item;
  }

  static std::string Describe(const std::vector<SaveMailboxSelection>& list) {
    std::string out;
    for (const SaveMailboxSelection& m : list) {
      out += m.display_name.ToUtf8() + "[";
      for (const SaveMailboxFolder& f : m.folders) {
        std::string path;
        for (const CString& level : f.levels) path += "/" + level.ToUtf8();
        out += path + ";";
      }
      out += "]";
    }
    return out;
  }

  CMainDlgMembers dialog_;
  HTREEITEM root_ = nullptr;
};

TEST_F(CheckedMailboxes, layout_2010_table_of_cases) {
  HTREEITEM ann = Mailbox(u"Ann");
  HTREEITEM bob = Mailbox(u"Bob");
  HTREEITEM cy = Mailbox(u"Cy");
  HTREEITEM inbox = Folder2010(ann, u"Ann", u"1a", u"Inbox", true);
  Folder2010(inbox, u"Ann", u"1a", u"Sub/1", true);       // a record value with a separator stays one level
  Folder2010(bob, u"Bob", u"2b", u"Inbox", true);
  Folder2010(ann, u"Ann", u"1a", u"Sent Items", false);   // unchecked: not taken
  Folder2010(cy, u"Cy", u"3c", u"Inbox", false);          // no checked folder: no entry
  Folder2010(ann, u"", u"1a", u"Orphan", true);           // empty mailbox name never selects
  Folder2010(ann, u"Ann", u"1a", u"No table", true, u""); // no table: not a folder the walk takes
  Folder2010(ann, u"Ann", u"1a", u"Notes", true);
  // Ann's last checked folder comes after Bob's: Ann first.
  EXPECT_EQ(Describe(CollectCheckedMailboxes(dialog_, u"2010")), "Ann[/Inbox;/Inbox/Sub/1;/Notes;]Bob[/Inbox;]");
  EXPECT_EQ(Describe(CollectCheckedMailboxes(dialog_, u"2013")), "Ann[/Inbox;/Inbox/Sub/1;/Notes;]Bob[/Inbox;]");
  EXPECT_EQ(Describe(CollectCheckedMailboxes(dialog_, u"2007")), "");  // other list
  EXPECT_EQ(Describe(CollectCheckedMailboxes(dialog_, u"5.5")), "");
  const auto list = CollectCheckedMailboxes(dialog_, u"2010");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].number.str(), u"1a");
  ASSERT_EQ(list[0].folders[1].levels.size(), 2u);
  EXPECT_EQ(list[0].folders[1].levels[1].str(), u"Sub/1");
  EXPECT_EQ(list[0].folders[1].folder_table_name.str(), u"Folders-1");
}

TEST_F(CheckedMailboxes, layout_2007_order_and_nothing_checked) {
  HTREEITEM ann = Mailbox(u"Ann");
  HTREEITEM bob = Mailbox(u"Bob");
  EXPECT_TRUE(CollectCheckedMailboxes(dialog_, u"2007").empty());
  HTREEITEM inbox = Folder2007(ann, u"Ann", u"1a", u"Inbox", u"\\Inbox", true);
  Folder2007(bob, u"Bob", u"2b", u"Inbox", u"\\Inbox", true);
  Folder2007(inbox, u"Ann", u"1a", u"Deep", u"\\Inbox\\Deep", false);
  Folder2007(bob, u"Bob", u"2b", u"Empty key", u"", true);  // no path below the mailbox
  // Bob's last checked folder comes last: Bob first.
  EXPECT_EQ(Describe(CollectCheckedMailboxes(dialog_, u"2007")), "Bob[/Inbox;]Ann[/Inbox;]");
  for (FolderNode2007& node : g_FolderList2007)
    if (node.folder_name == u"Deep") tree().CheckItem(node.tree_item);
  EXPECT_EQ(Describe(CollectCheckedMailboxes(dialog_, u"2007")), "Ann[/Inbox;/Inbox/Deep;]Bob[/Inbox;]");
}

}  // namespace
