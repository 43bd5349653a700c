// The 2003/2007 folder tree rebuilt from folder records: which name each
// folder shows (records sharing an id, a missing record, a "/" in a name),
// where a folder whose parent path was never placed hangs, and the same
// tree for a store with thousands of folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/folder_tree_2007.h"
#include "store/record_lists.h"
#include "tests/tools/store-dump/store_dump.h"

namespace {

class FolderTree2007Rebuild : public ::testing::Test {
 protected:
  void SetUp() override { ClearLists(); }
  void TearDown() override { ClearLists(); }

  // The dump also reads the 2010 folder list, which earlier scans may have left.
  static void ClearLists() {
    g_FolderList.Clear();
    g_MailboxList.Clear();
    g_FolderRecords2007.Clear();
    g_FolderList2007.Clear();
  }

  void AddMailbox(const CString& number, const CString& name) {
    CMainDlgMembers& dialog = scan_.Dialog();
    if (!dialog.m_hRootItem) dialog.m_hRootItem = dialog.m_wndTree.InsertFolderItem(TVI_ROOT, u"store", nullptr);
    HTREEITEM item = dialog.m_wndTree.InsertFolderItem(dialog.m_hRootItem, name, nullptr);
    AppendMailboxNode(g_MailboxList, number, number, name, name, item);
  }

  // The rebuilt tree in store-dump's form, without the ending line.
  std::string Rebuild() {
    RebuildFolderTree2007(&scan_.Dialog());
    const std::string dump = scan_.Dump();
    return dump.substr(dump.find('\n') + 1);
  }

  tw_store_dump::HeadlessScan scan_;
};

TEST_F(FolderTree2007Rebuild, names_from_the_last_record_of_an_id_unplaced_parents_leave_folders_at_the_mailbox) {
  AddMailbox(u"1a4", u"Anna");
  AddMailbox(u"1b5", u"Ben");
  struct Record {
    const char16_t* folder_id;
    const char16_t* mailbox_number;
    const char16_t* display_name;
    const char16_t* path_key;
  } records[] = {
      {u"11", u"1a4", u"Top", u"/Top+Folder+1+11"},
      // Two records of one id: both folders show the later record's name.
      {u"12", u"1a4", u"Inbox (old)", u"/Top/Inbox+IPF.Note+2+12"},
      {u"12", u"1a4", u"Inbox", u"/Top/Inbox+IPF.Note+3+12"},
      {u"13", u"1a4", u"A/B", u"/Top/AB+Folder+4+13"},           // "/" leaves the shown name
      {u"14", u"1a4", u"Lost", u"/Top/Gone/Lost+Folder+5+14"},   // "/Top/Gone" is no folder
      {u"15", u"1a4", u"Unused", u"/Top/Plain"},                 // no suffix: the path's name, no kind
      {u"16", u"1a4", u"Unused", u"/Top/Orphan+Folder+7+98"},    // no record has id 98
      {u"17", u"1b5", u"Top of Ben", u"/Top+Folder+8+17"},
      {u"18", u"1b5", u"Unused", u"/Top/Shared+Folder+9+12"},    // another mailbox's id
      {u"19", u"1c6", u"Nobody's", u"/Top+Folder+10+19"},        // a mailbox that is not listed
  };
  for (const Record& r : records)
    AppendFolderRecord2007(g_FolderRecords2007, r.folder_id, r.mailbox_number, r.display_name, r.path_key);

  EXPECT_EQ(Rebuild(),
            "mailbox Anna number=1a4\n"
            "  folder Top kind=Folder\n"
            "    folder AB kind=Folder\n"
            "    folder Inbox kind=IPF_Note\n"
            "    folder Inbox kind=IPF_Note\n"
            "    folder Orphan kind=Folder\n"
            "    folder Plain kind=-\n"
            "  folder Lost kind=Folder\n"
            "mailbox Ben number=1b5\n"
            "  folder Top of Ben kind=Folder\n"
            "    folder Inbox kind=Folder\n");
  EXPECT_EQ(g_FolderList2007.GetCount(), 9u);
}

TEST_F(FolderTree2007Rebuild, thousands_of_folders_each_show_their_name_under_their_parent_in_name_order) {
  AddMailbox(u"1a4", u"Anna");
  constexpr int kParents = 2000;
  auto number = [](int i) {
    std::u16string text = u"0000";
    for (int at = 3; at >= 0; --at, i /= 10) text[static_cast<size_t>(at)] = static_cast<char16_t>(u'0' + i % 10);
    return CString(text);
  };
  // Every id first carries a stale name in a record of an unlisted mailbox.
  for (int i = 0; i < kParents; ++i)
    AppendFolderRecord2007(g_FolderRecords2007, u"p" + number(i), u"9zz", u"Stale", u"/Stale+Folder+0+p" + number(i));
  // Parents and children in a scrambled record order; the path names
  // alternate case, which the sort does not regard.
  for (int k = 0; k < kParents; ++k) {
    const int i = (k * 7919) % kParents;
    const CString path_name = (i % 2 ? u"FOLDER " : u"folder ") + number(i);
    AppendFolderRecord2007(g_FolderRecords2007, u"c" + number(i), u"1a4", u"Child " + number(i),
                           u"/" + path_name + u"/Sub+Folder+1+c" + number(i));
    AppendFolderRecord2007(g_FolderRecords2007, u"p" + number(i), u"1a4", u"Shown " + number(i),
                           u"/" + path_name + u"+Folder+2+p" + number(i));
  }

  std::string expected = "mailbox Anna number=1a4\n";
  for (int i = 0; i < kParents; ++i) {
    const std::string n = number(i).ToUtf8();
    expected += "  folder Shown " + n + " kind=Folder\n    folder Child " + n + " kind=Folder\n";
  }
  EXPECT_EQ(Rebuild(), expected);
}

}  // namespace
