// Save Mailbox's checks and the mailbox list it builds from the main tree's
// checked folders: the Outlook checks (missing, 64-bit) with their messages
// and a kept earlier list, the order of the mailboxes (last checked folder
// first), one entry per mailbox, nameless mailboxes left out, the layouts,
// and the button and the menu command answering alike.
#include <gtest/gtest.h>

#include <vector>

#include "app/EDBExportDlg.h"
#include "app/save_mailbox_command.h"
#include "platform/base/registry.h"
#include "platform/base/services.h"
#include "res/resource.h"
#include "res/resources.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "util/util_globals.h"

namespace {

// Keeps list order, so comparing the result with an expected vector checks which mailboxes were
// taken and also their order.
std::vector<CString> Numbers(const std::vector<SaveMailboxSelection>& mailboxes) {
  std::vector<CString> out;
  for (const auto& m : mailboxes) out.push_back(m.number);
  return out;
}

// Reads the number from each pair's second member, in list order, so the global list can be
// compared with the same expected vector as the returned one.
std::vector<CString> SelectedNumbers() {
  std::vector<CString> out;
  for (const PairNode& node : g_SelectedMailboxes) out.push_back(node.second);
  return out;
}

// A tree of three mailboxes as the scan builds it, with the folder lists of
// both layouts. The folder lists interleave the mailboxes, so the order of
// the result shows which checked folder came last.
class SaveMailboxCommandTest : public ::testing::Test {
 protected:
  // One row of the test table. The item stays null there and gets its handle only when SetUp
  // inserts the folder into the tree.
  struct Folder {
    const char16_t* mailbox_number;
    const char16_t* mailbox_name;
    const char16_t* name;
    HTREEITEM item = nullptr;
  };

  // Builds the tree and both folder lists from one table, so a case can switch layouts and still
  // mean the same folders. Default registry answers stand for an installed 32-bit Outlook, which
  // lets the checks pass unless a test sets others.
  void SetUp() override {
    tw_res::InstallResources();
    SetServices(&services);
    SetRegistryAnswers(RegistryAnswers{});
    parent.Create(u"#32770", u"", WS_POPUP, CRect(0, 0, 400, 400), nullptr, 0);
    members.m_wndTree.Create(WS_CHILD | TVS_CHECKBOXES, CRect(0, 0, 200, 300), &parent, 1000);
    HTREEITEM root = members.m_wndTree.InsertFolderItem(TVI_ROOT, u"x.edb", nullptr);
    HTREEITEM anna = members.m_wndTree.InsertFolderItem(root, u"Anna", nullptr);
    HTREEITEM bert = members.m_wndTree.InsertFolderItem(root, u"Bert", nullptr);
    HTREEITEM nameless = members.m_wndTree.InsertFolderItem(root, u"(no name)", nullptr);
    // The nameless mailbox has a label in the tree but an empty mailbox name in the folder lists.
    const std::pair<HTREEITEM, Folder> folders[] = {
        {anna, {u"1", u"Anna", u"Inbox"}}, {bert, {u"2", u"Bert", u"Inbox"}},  {anna, {u"1", u"Anna", u"Sent Items"}},
        {bert, {u"2", u"Bert", u"Calendar"}}, {nameless, {u"3", u"", u"Inbox"}}};
    // These lists are global and outlive a test, so they are emptied before being filled; leftover
    // nodes would carry handles of another test's tree.
    g_FolderList.Clear();
    g_FolderList2007.Clear();
    g_SelectedMailboxes.Clear();
    for (const auto& [mailbox, f] : folders) {
      // The table is const, so a copy takes the tree handle and is kept in folders_ for CheckOnly.
      Folder folder = f;
      folder.item = members.m_wndTree.InsertFolderItem(mailbox, folder.name, u"IPF.Note");
      FolderNode node;
      node.folder_id = CString(folder.mailbox_number) + u"-" + folder.name;
      node.mailbox_number = folder.mailbox_number;
      node.mailbox_name = folder.mailbox_name;
      node.folder_table_name = CString(u"Folders-") + folder.mailbox_number;
      node.display_name = folder.name;
      node.folder_kind = u"Folder";
      // The handle ties a list entry to its check box. Both layouts' nodes get the same one, so a
      // single tick counts for either list.
      node.tree_item = folder.item;
      AppendFolderNode(g_FolderList, node);
      FolderNode2007 node2007;
      node2007.mailbox_number = folder.mailbox_number;
      node2007.mailbox_name = folder.mailbox_name;
      node2007.folder_id = node.folder_id;
      node2007.folder_name = folder.name;
      node2007.folder_kind = u"Folder";
      node2007.folder_key = CString(u"\\") + folder.name;
      node2007.tree_item = folder.item;
      node2007.depth = 2;
      AppendFolderNode2007(g_FolderList2007, node2007);
      folders_.push_back(folder);
    }
  }
  void TearDown() override {
    // The services object is a member of the fixture and dies with it, so the global pointer is
    // dropped here first.
    SetServices(nullptr);
    SetRegistryAnswers(RegistryAnswers{});
    g_FolderList.Clear();
    g_FolderList2007.Clear();
    g_SelectedMailboxes.Clear();
  }
  // Unticks every folder before ticking the given ones, so nothing carries over from an earlier
  // case. Indexes are positions in folders_: {0, 2} ticks Anna/Inbox and Anna/Sent Items. The
  // mailbox rows themselves are not touched.
  void CheckOnly(const std::vector<int>& indexes) {
    for (const Folder& f : folders_) members.m_wndTree.SetCheck(f.item, FALSE);
    for (int i : indexes) members.m_wndTree.SetCheck(folders_[static_cast<size_t>(i)].item, TRUE);
  }

  ScriptedServices services;
  CWnd parent;
  CMainDlgMembers members;
  std::vector<Folder> folders_;  // 0 Anna/Inbox, 1 Bert/Inbox, 2 Anna/Sent Items, 3 Bert/Calendar, 4 nameless/Inbox
};

TEST_F(SaveMailboxCommandTest, MailboxListFromCheckedFolders) {
  struct Case {
    const char* what;
    const char16_t* layout;
    std::vector<int> checked;
    SaveMailboxCheck expected;
    std::vector<CString> numbers;      // export order
    std::vector<size_t> folder_counts;  // per mailbox
  };
  // Example of the order: {1, 2} ticks Bert/Inbox and then Anna/Sent Items. Anna owns the last
  // ticked folder, so the numbers are 1, 2 with one folder each. With {0, 1, 2, 3} the last is
  // Bert/Calendar, giving 2, 1 with two folders each.
  const Case cases[] = {
      {"nothing checked", u"2010", {}, SaveMailboxCheck::kNothingChecked, {}, {}},
      {"two folders of one mailbox give one entry", u"2010", {0, 2}, SaveMailboxCheck::kReady, {u"1"}, {2}},
      {"the mailbox of the last checked folder comes first", u"2010", {0, 1}, SaveMailboxCheck::kReady, {u"2", u"1"}, {1, 1}},
      {"... whichever mailbox that is", u"2010", {1, 2}, SaveMailboxCheck::kReady, {u"1", u"2"}, {1, 1}},
      {"all folders", u"2010", {0, 1, 2, 3}, SaveMailboxCheck::kReady, {u"2", u"1"}, {2, 2}},
      {"a mailbox without a name is never selected", u"2010", {4}, SaveMailboxCheck::kNothingChecked, {}, {}},
      {"... nor does it hide the others", u"2010", {0, 4}, SaveMailboxCheck::kReady, {u"1"}, {1}},
      {"the 2013 layout builds the list too", u"2013", {0, 3}, SaveMailboxCheck::kReady, {u"2", u"1"}, {1, 1}},
      {"the 2007 layout reads its own folder list", u"2007", {2, 3}, SaveMailboxCheck::kReady, {u"2", u"1"}, {1, 1}},
      {"no layout collects nothing", u"", {0, 1}, SaveMailboxCheck::kNothingChecked, {}, {}},
  };
  // The cases share one tree and one g_SelectedMailboxes. A case that expects no numbers after one
  // that had some therefore also shows that the old selection is cleared when nothing is checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckOnly(c.checked);
    std::vector<SaveMailboxSelection> mailboxes;
    EXPECT_EQ(PrepareSaveMailbox(members, c.layout, mailboxes), c.expected);
    EXPECT_EQ(Numbers(mailboxes), c.numbers);
    EXPECT_EQ(SelectedNumbers(), c.numbers) << "g_SelectedMailboxes follows the same order";
    std::vector<size_t> counts;
    for (const auto& m : mailboxes) counts.push_back(m.folders.size());
    EXPECT_EQ(counts, c.folder_counts);
    for (const auto& m : mailboxes) EXPECT_EQ(m.display_name, CString(m.number == u"1" ? u"Anna" : u"Bert"));
  }
  // The bitness is stored by the calls above, from the default registry answers.
  EXPECT_EQ(g_OutlookBitness, CString(u"32BITS"));
}

TEST_F(SaveMailboxCommandTest, OutlookChecksComeFirstAndKeepTheEarlierList) {
  // The first call leaves mailbox 1 selected. Ticking Bert/Inbox as well means a rebuilt list
  // would read 2, 1, so finding just 1 later proves that the refused calls left it alone.
  CheckOnly({0});
  std::vector<SaveMailboxSelection> mailboxes;
  ASSERT_EQ(PrepareSaveMailbox(members, u"2010", mailboxes), SaveMailboxCheck::kReady);
  CheckOnly({0, 1});

  RegistryAnswers missing;
  missing.outlook_installed = false;
  SetRegistryAnswers(missing);
  EXPECT_EQ(PrepareSaveMailbox(members, u"2010", mailboxes), SaveMailboxCheck::kOutlookMissing);
  // The caller's vector still held Anna from the first call; a refusal empties it, unlike the
  // global list.
  EXPECT_TRUE(mailboxes.empty());
  EXPECT_EQ(SelectedNumbers(), std::vector<CString>{u"1"}) << "the earlier list stays";

  RegistryAnswers wide;
  wide.outlook_64bit = true;
  SetRegistryAnswers(wide);
  EXPECT_EQ(GetOutlookBitness(), CString(u"64BITS"));
  EXPECT_EQ(PrepareSaveMailbox(members, u"2010", mailboxes), SaveMailboxCheck::kBitnessMismatch);
  // The bitness is recorded even though the call is refused.
  EXPECT_EQ(g_OutlookBitness, CString(u"64BITS"));
  EXPECT_EQ(SelectedNumbers(), std::vector<CString>{u"1"}) << "the earlier list stays";
}

// The texts are compared whole, so a change in the trailing blanks, or in the caption's leading
// ones, fails the test.
TEST_F(SaveMailboxCommandTest, MessagesKeepTheirBlanks) {
  EXPECT_EQ(SaveMailboxCheckMessage(SaveMailboxCheck::kOutlookMissing),
            CString(u"MS Outlook is not installed !. Please Install MS- Outlook On your machine.                "));
  EXPECT_EQ(SaveMailboxCheckMessage(SaveMailboxCheck::kBitnessMismatch),
            CString(u"Mis Match Outlook Bitness & Software Bitness.                 "));
  EXPECT_EQ(SaveMailboxCheckMessage(SaveMailboxCheck::kNothingChecked),
            CString(u"Please select mailbox to continue the conversion process                "));
  EXPECT_EQ(CString(kSaveMailboxCaption), CString(u"    Tarnwell Exchange Recovery                            "));
}

TEST_F(SaveMailboxCommandTest, ButtonAndMenuCommandAnswerAlike) {
  // The fixture's nodes hold handles of its own tree, not of the dialog's, so they must not be
  // looked up there.
  g_FolderList.Clear();
  CEDBExportDlg dialog;
  // Replaced before the window is created, so that an open dialog run from there returns at once
  // and picks no database.
  dialog.m_runOpenDialog = [] {};
  ASSERT_TRUE(dialog.CreateHeadless());
  // No fixture step resets this global. It is put back before the assertions below, because a
  // failing ASSERT leaves the test at once.
  const CString layout = g_ExchangeVersion;
  g_ExchangeVersion = u"2010";
  // The main window's own tree has no checked folder of the lists.
  static_cast<CButton*>(dialog.GetDlgItem(IDC_SAVE_MAILBOX))->Click();
  // SendMessage returns only after the command is handled, so its message box is already recorded.
  dialog.SendMessage(WM_COMMAND, ID_FILE_SAVEMAILBOX, 0);
  RegistryAnswers missing;
  missing.outlook_installed = false;
  // Still nothing is checked, yet the Outlook message is expected: that check comes first.
  SetRegistryAnswers(missing);
  dialog.SendMessage(WM_COMMAND, ID_FILE_SAVEMAILBOX, 0);
  g_ExchangeVersion = layout;
  const auto shown = services.Messages();
  ASSERT_EQ(shown.size(), 3u);
  for (size_t i = 0; i < 2; ++i)
    EXPECT_EQ(shown[i].text, SaveMailboxCheckMessage(SaveMailboxCheck::kNothingChecked)) << i;
  EXPECT_EQ(shown[2].text, SaveMailboxCheckMessage(SaveMailboxCheck::kOutlookMissing));
  for (const auto& box : shown) {
    EXPECT_EQ(box.caption, CString(kSaveMailboxCaption));
    // 0x1000 is system modal, 0x30 the exclamation icon and 0 the plain OK button.
    EXPECT_EQ(box.style, 0x1030u) << "MB_OK | MB_ICONEXCLAMATION | MB_SYSTEMMODAL";
  }
}

}  // namespace
