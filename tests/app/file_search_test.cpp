// The search for database files: the finder over a real folder tree (sizes
// past 4 GiB, names in any case, a directory named like a database, a
// symlink loop, the size range) and the search dialog on its models.
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

#include "app/FindFiles.h"
#include "app_test_env.h"
#include "common/testdata.h"
#include "store/store_globals.h"

namespace {

using tw_app_test::U;

// The stream sits in its own scope so that the file exists and is closed before truncate sets its
// length by path. The function returns void because a fatal ASSERT_EQ needs that.
void MakeFile(const std::filesystem::path& path, uint64_t size) {
  { std::ofstream create(path, std::ios::binary); }
  // Sparse: a 5 GiB file costs no disk.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
}

// root/
//   a.edb (10239 B)  b.edb (10240 B)  big.edb (5 GiB)  notes.txt
//   d.edb/ (a directory)  inner.edb (200 KiB) inside it
//   sub/UPPER.EDB (102400 B)  sub/deeper/c.edb (204800 B)
//   loop -> root (a symlink back up)
class SearchTree : public tw_app_test::ShellTest {
 protected:
  // The sizes sit on the edges that the tests probe: 10239 and 10240 bytes lie on either side of
  // 10 KB, 102400 and 204800 are exactly 100 KB and 200 KB, and 5 GiB does not fit in 32 bits.
  // Changing one changes the rows expected below.
  void SetUp() override {
    ShellTest::SetUp();
    root = tw_test::ScratchDir() / "tree";
    std::filesystem::create_directories(root / "d.edb");
    std::filesystem::create_directories(root / "sub" / "deeper");
    MakeFile(root / "a.edb", 10239);
    MakeFile(root / "b.edb", 10240);
    MakeFile(root / "big.edb", 5ull << 30);
    MakeFile(root / "notes.txt", 100);
    MakeFile(root / "d.edb" / "inner.edb", 200 * 1024);
    MakeFile(root / "sub" / "UPPER.EDB", 102400);
    MakeFile(root / "sub" / "deeper" / "c.edb", 204800);
    std::filesystem::create_directory_symlink(root, root / "loop");
    // This path is a global, so a choice left by an earlier test in the same process would
    // otherwise still be in it.
    g_EdbPath.Empty();
  }

  // The dialog's rows as name -> size text.
  static std::map<std::string, std::string> Rows(CFindFiles& dialog) {
    // Keyed by name, so two rows with the same name fold into one; a test that cares about
    // duplicates must also check the row count.
    std::map<std::string, std::string> rows;
    CListCtrl& list = dialog.ResultList();
    for (int i = 0; i < list.GetItemCount(); ++i)
      rows[list.GetItemText(i, 0).ToUtf8()] = list.GetItemText(i, 2).ToUtf8();
    return rows;
  }
  // The cast is unchecked, so the id must belong to a button of this dialog.
  static void Click(CDialog& dialog, int id) { static_cast<CButton*>(dialog.GetDlgItem(id))->Click(); }
  // Callers read the rows straight after this returns, so they rely on the whole search running
  // inside the click on Start.
  void StartSearch(CFindFiles& dialog, bool subfolders) {
    dialog.GetDlgItem(IDC_FIND_PATH)->SetWindowText(U(root));
    static_cast<CButton*>(dialog.GetDlgItem(IDC_FIND_SUBFOLDERS))->SetCheck(subfolders ? 1 : 0);
    Click(dialog, IDC_FIND_START);
  }

  std::filesystem::path root;
};

TEST_F(SearchTree, SubfoldersFirstAnyCaseNoDirectoriesNoLoop) {
  CFindFiles dialog;
  ASSERT_TRUE(dialog.CreateHeadless());
  StartSearch(dialog, true);
  const auto rows = Rows(dialog);
  // Sizes below 1024 * 10 show here in bytes and the others in KB: 10239 stays "10239 B", 10240 /
  // 1024 gives "10 KB", and 5 GiB gives 5 * 1024 * 1024 = 5242880 KB.
  const std::map<std::string, std::string> want = {
      {"a.edb", "10239 B"},       {"b.edb", "10 KB"},   {"big.edb", "5242880 KB"},
      {"inner.edb", "200 KB"},    {"UPPER.EDB", "100 KB"}, {"c.edb", "200 KB"}};
  EXPECT_EQ(rows, want) << "no \"d.edb\" directory, nothing twice through the loop";
  // The map above would hide a file listed twice, for instance through the symlink; the raw count
  // would not.
  EXPECT_EQ(dialog.ResultList().GetItemCount(), 6);
  // A folder's own files come after those of all its subfolders.
  CListCtrl& list = dialog.ResultList();
  std::vector<std::string> order;
  for (int i = 0; i < list.GetItemCount(); ++i) order.push_back(list.GetItemText(i, 0).ToUtf8());
  // Gives the row index as well as the order, which is why the result can be passed to GetItemText
  // below. A missing name yields the list's size, but the comparison of rows above has already
  // reported that.
  const auto pos = [&](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  EXPECT_LT(pos("c.edb"), pos("UPPER.EDB"));
  EXPECT_LT(pos("UPPER.EDB"), pos("a.edb"));
  EXPECT_LT(pos("inner.edb"), pos("a.edb"));
  EXPECT_EQ(list.GetItemText(pos("c.edb"), 1), U(root / "sub" / "deeper") + u"/");
  EXPECT_EQ(dialog.GetDlgItem(IDC_FIND_STATUS)->GetWindowTextString(), CString(u"6 items found"));
  EXPECT_EQ(dialog.GetDlgItem(IDC_FIND_START)->GetWindowTextString(), CString(u"Search"));
  EXPECT_FALSE(dialog.IsSearching());
}

TEST_F(SearchTree, WithoutSubfoldersOnlyTheFolderItself) {
  CFindFiles dialog;
  ASSERT_TRUE(dialog.CreateHeadless());
  StartSearch(dialog, false);
  std::set<std::string> names;
  for (const auto& [name, size] : Rows(dialog)) names.insert(name);
  // inner.edb is left out too: its folder is named like a database but still counts as a
  // subfolder.
  EXPECT_EQ(names, (std::set<std::string>{"a.edb", "b.edb", "big.edb"}));
}

// The bounds are KB and the comparison is in bytes. For the 5 GiB case 5242880 * 1024 =
// 5368709120, which cut to 32 bits would be 1073741824 and miss big.edb. The range 0 to 9 ends at
// 9216 bytes, below the smallest database file in the tree.
TEST_F(SearchTree, SizeRangeInKilobytesIsInclusiveIn64Bits) {
  const struct {
    const char16_t* from;
    const char16_t* to;
    std::set<std::string> want;
  } cases[] = {
      {u"10", u"10", {"b.edb"}},                                  // 10240 in, 10239 out
      {u"100", u"200", {"UPPER.EDB", "c.edb", "inner.edb"}},      // 102400 .. 204800
      {u"5242880", u"5242880", {"big.edb"}},                      // exactly 5 GiB
      {u"0", u"9", {}},
  };
  for (const auto& c : cases) {
    // A new dialog for each case, so that the size fields are seen disabled at first every time.
    CFindFiles dialog;
    ASSERT_TRUE(dialog.CreateHeadless());
    EXPECT_FALSE(dialog.GetDlgItem(IDC_FIND_SIZE_FROM)->IsWindowEnabled());
    static_cast<CButton*>(dialog.GetDlgItem(IDC_FIND_SIZE_BETWEEN))->SetCheck(1);
    Click(dialog, IDC_FIND_SIZE_BETWEEN);
    EXPECT_TRUE(dialog.GetDlgItem(IDC_FIND_SIZE_FROM)->IsWindowEnabled());
    EXPECT_TRUE(dialog.GetDlgItem(IDC_FIND_SIZE_TO)->IsWindowEnabled());
    dialog.GetDlgItem(IDC_FIND_SIZE_FROM)->SetWindowText(c.from);
    dialog.GetDlgItem(IDC_FIND_SIZE_TO)->SetWindowText(c.to);
    StartSearch(dialog, true);
    std::set<std::string> names;
    for (const auto& [name, size] : Rows(dialog)) names.insert(name);
    EXPECT_EQ(names, c.want) << CString(c.from).ToUtf8() << ".." << CString(c.to).ToUtf8();
  }
}

TEST_F(SearchTree, SelectPutsTheRowsPathIntoTheRunAndValidates) {
  CFindFiles dialog;
  ASSERT_TRUE(dialog.CreateHeadless());
  // Both refusals are provoked before any search has run, and the result of -1 below shows that a
  // refused OK leaves the dialog open for the rest of the test.
  Click(dialog, IDC_FIND_START);  // no search path
  Click(dialog, IDOK);            // nothing selected
  auto shown = services.Messages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, CString(u"Please provide location where you want to search edb file"));
  EXPECT_EQ(shown[1].text, CString(u"Please select edb file from search list"));
  EXPECT_EQ(shown[1].caption, CString(u"Tarnwell Exchange Recovery"));
  EXPECT_EQ(shown[1].style, MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
  EXPECT_EQ(dialog.GetResult(), -1);

  StartSearch(dialog, true);
  CListCtrl& list = dialog.ResultList();
  // The row is looked up by name because its index depends on the order of the walk.
  int upper = -1;
  for (int i = 0; i < list.GetItemCount(); ++i)
    if (list.GetItemText(i, 0) == u"UPPER.EDB") upper = i;
  ASSERT_GE(upper, 0);
  list.ClickRow(upper);
  // The click on the row alone sets the path; OK afterwards only has to accept it.
  EXPECT_EQ(g_EdbPath, U(root / "sub" / "UPPER.EDB"));
  Click(dialog, IDOK);
  EXPECT_EQ(dialog.GetResult(), IDOK);
}

TEST_F(SearchTree, CancelStopsARunningSearchAndEmptiesThePath) {
  CFindFiles dialog;
  ASSERT_TRUE(dialog.CreateHeadless());
  // Starts non-empty, so that the check at the end proves Cancel cleared it.
  g_EdbPath = u"/kept/from/browse.edb";
  // The user presses Cancel while the walk reports its first match.
  static CFindFiles* s_dialog = nullptr;
  // The callback captures nothing, so it reaches the dialog through this static, which has to be
  // set before the search starts.
  s_dialog = &dialog;
  dialog.Finder().SetCallback(
      [](CFileFinder* finder, int code, void* user) {
        // The dialog's own handling goes first, so the match already has its row when Cancel
        // arrives; hence one row and "1 items found" rather than none.
        FinderCallback(finder, code, user);
        if (code == FF_FOUND) s_dialog->OnBnClickedCancel();
      },
      &dialog);
  StartSearch(dialog, true);
  EXPECT_EQ(dialog.ResultList().GetItemCount(), 1) << "the walk stopped at once";
  EXPECT_EQ(dialog.GetDlgItem(IDC_FIND_STATUS)->GetWindowTextString(), CString(u"1 items found"));
  EXPECT_TRUE(g_EdbPath.IsEmpty());
  EXPECT_EQ(dialog.GetResult(), IDCANCEL);
}

TEST(FileFinder, StatusShowsCountAndFolderWhileSearching) {
  const auto root = tw_test::ScratchDir();
  std::ofstream(root / "x.edb") << "x";
  std::ofstream(root / "y.EDB") << "y";
  struct Seen {
    std::vector<std::string> lines;
  } seen;
  CFileFinder finder;
  finder.SetCallback(
      [](CFileFinder* f, int code, void* user) {
        // Other codes are dropped, so the recorded lines hold just the folder and match events.
        if (code != FF_FOUND && code != FF_FOLDER) return;
        CString status;
        status.Format(u"(%d) - %s", f->GetFileCount(), static_cast<LPCTSTR>(f->GetSearchingFolder()));
        static_cast<Seen*>(user)->lines.push_back(status.ToUtf8());
      },
      &seen);
  FileSearchCriteria criteria;
  criteria.base_folder = U(root);
  criteria.name_mask = u"*.edb";
  EXPECT_EQ(finder.FindFiles(criteria), 2);
  const std::string folder = root.string() + "/";
  // The folder is reported before any match, with count 0, and each match is counted before its
  // callback runs, so the first one already shows 1.
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"(0) - " + folder, "(1) - " + folder, "(2) - " + folder}));
  EXPECT_EQ(finder.GetFilePath(5).GetPath(), CString()) << "outside the list: an empty path";
  // Index 0 must be x.edb, so the order of the results matters here and not just their number.
  CPath path = finder.GetFilePath(0);
  EXPECT_EQ(path.GetFileName(), CString(u"x.edb"));
  EXPECT_EQ(path.GetExtension(), CString(u".edb"));
  EXPECT_EQ(path.GetLocation(), CString::FromUtf8(folder));
  EXPECT_EQ(path.GetFileSize(), 1u);
}

TEST(FileFinder, ContainedTextIsFoundAcrossBlocksWithoutRegardToCase) {
  const auto root = tw_test::ScratchDir();
  // The filler is 65533 bytes, so "Mai" fills offsets 65533 to 65535 and "LBox" starts the next 64
  // KiB block. A search that looked at each block by itself would miss the word.
  std::string bytes(64 * 1024 - 3, 'x');
  bytes += "MaiLBox";  // crosses the first block's end
  std::ofstream(root / "with.edb", std::ios::binary) << bytes;
  // Matches the name mask but lacks the text, so a count of 1 shows that the text condition was
  // applied.
  std::ofstream(root / "without.edb", std::ios::binary) << std::string(1000, 'y');
  CFileFinder finder;
  FileSearchCriteria criteria;
  criteria.base_folder = U(root);
  criteria.name_mask = u"*.edb";
  criteria.options = FileSearchCriteria::kContainsText;
  criteria.text_to_find = u"mailbox";
  ASSERT_EQ(finder.FindFiles(criteria), 1);
  EXPECT_EQ(finder.GetFilePath(0).GetFileName(), CString(u"with.edb"));
}

}  // namespace
