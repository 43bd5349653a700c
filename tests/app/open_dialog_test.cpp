// The open dialog on its models: validation messages, the layout radios,
// the temporary folder (default, picked, private), the file title taken on
// "Next...", and a reopened dialog showing the kept choice.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/app_globals.h"
#include "app/browsefile.h"
#include "app/run_folders.h"
#include "app_test_env.h"
#include "common/testdata.h"
#include "store/store_globals.h"
#include "util/util_globals.h"

namespace {

using tw_app_test::U;

class OpenDialogTest : public tw_app_test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    g_EdbPath.Empty();
    g_EdbFileTitle.Empty();
    g_ExchangeVersion.Empty();
    g_OpenConfirmed = 0;
    scratch = tw_test::ScratchDir();
    database = scratch / "Demo Mailbox Database.edb";
    std::ofstream(database) << "not really a database";
  }
  static void Click(CDialog& dialog, int id) { static_cast<CButton*>(dialog.GetDlgItem(id))->Click(); }
  static CString Text(CDialog& dialog, int id) { return dialog.GetDlgItem(id)->GetWindowTextString(); }
  static int Check(CDialog& dialog, int id) { return static_cast<CButton*>(dialog.GetDlgItem(id))->GetCheck(); }

  std::filesystem::path scratch;
  std::filesystem::path database;
};

TEST_F(OpenDialogTest, NextValidatesPathThenLayoutAndStaysOpen) {
  browsefile dialog;
  ASSERT_TRUE(dialog.CreateHeadless());
  Click(dialog, IDOK);  // no path at all
  g_EdbPath = U(scratch / "missing.edb");
  Click(dialog, IDOK);  // a path that does not exist
  g_EdbPath = U(database);
  Click(dialog, IDOK);  // no layout yet
  const auto shown = services.Messages();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].text, CString(u"Please select valid file"));
  EXPECT_EQ(shown[1].text, CString(u"Please select valid file"));
  EXPECT_EQ(shown[2].text, CString(u"Please select which exchange version of edb file"));
  for (const auto& box : shown) {
    EXPECT_EQ(box.caption, CString(u"Tarnwell Exchange Recovery"));
    EXPECT_EQ(box.style, MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
  }
  EXPECT_EQ(g_OpenConfirmed, 0);
  EXPECT_EQ(dialog.GetResult(), -1) << "the dialog stays open";
}

TEST_F(OpenDialogTest, RadiosSetTheLayoutAndNextConfirmsWithTheTitleOfTheChosenFile) {
  const struct {
    int radio;
    const char16_t* layout;
  } cases[] = {{IDC_OPEN_EXCHANGE2007, u"2007"}, {IDC_OPEN_EXCHANGE2010, u"2010"}, {IDC_OPEN_EXCHANGE2013, u"2013"}};
  for (const auto& c : cases) {
    browsefile dialog;
    ASSERT_TRUE(dialog.CreateHeadless());
    Click(dialog, c.radio);
    EXPECT_EQ(g_ExchangeVersion, CString(c.layout));
  }
  // A title left from an earlier database never names the work folder of
  // this one (here the path came from the search dialog, not the picker).
  g_EdbFileTitle = u"Old Database";
  g_EdbPath = U(database);
  browsefile dialog;
  ASSERT_TRUE(dialog.CreateHeadless());
  Click(dialog, IDC_OPEN_EXCHANGE2010);
  Click(dialog, IDOK);
  EXPECT_TRUE(services.Messages().empty());
  EXPECT_EQ(g_OpenConfirmed, 1);
  EXPECT_EQ(dialog.GetResult(), IDOK);
  EXPECT_EQ(g_EdbFileTitle, CString(u"Demo Mailbox Database"));
}

TEST_F(OpenDialogTest, CancelLeavesUnconfirmed) {
  g_OpenConfirmed = 1;
  browsefile dialog;
  ASSERT_TRUE(dialog.CreateHeadless());
  Click(dialog, IDCANCEL);
  EXPECT_EQ(g_OpenConfirmed, 0);
  EXPECT_EQ(dialog.GetResult(), IDCANCEL);
}

TEST_F(OpenDialogTest, BrowsePicksTheDatabaseAndAReopenedDialogShowsTheKeptChoice) {
  {
    browsefile dialog;
    ASSERT_TRUE(dialog.CreateHeadless());
    EXPECT_EQ(Check(dialog, IDC_OPEN_EXCHANGE2007) + Check(dialog, IDC_OPEN_EXCHANGE2010) +
                  Check(dialog, IDC_OPEN_EXCHANGE2013),
              0)
        << "no layout is chosen at first";
    services.QueueFile(CString());  // cancelled picker: nothing changes
    Click(dialog, IDC_OPEN_BROWSE_EDB);
    EXPECT_TRUE(g_EdbPath.IsEmpty());
    services.QueueFile(U(database));
    Click(dialog, IDC_OPEN_BROWSE_EDB);
    EXPECT_EQ(g_EdbPath, U(database));
    EXPECT_EQ(g_EdbFileTitle, CString(u"Demo Mailbox Database"));
    EXPECT_EQ(Text(dialog, IDC_OPEN_EDB_PATH), U(database));
    Click(dialog, IDC_OPEN_EXCHANGE2013);
    Click(dialog, IDOK);
    ASSERT_EQ(g_OpenConfirmed, 1);
  }
  browsefile again;
  ASSERT_TRUE(again.CreateHeadless());
  EXPECT_EQ(Text(again, IDC_OPEN_EDB_PATH), U(database)) << "the kept path is shown";
  EXPECT_EQ(Check(again, IDC_OPEN_EXCHANGE2013), 1) << "the kept layout is shown";
  EXPECT_EQ(Check(again, IDC_OPEN_EXCHANGE2007), 0);
}

TEST_F(OpenDialogTest, SearchResultIsShownAndACancelledSearchEmptiesThePath) {
  browsefile dialog;
  ASSERT_TRUE(dialog.CreateHeadless());
  dialog.m_runSearchDialog = [&] { g_EdbPath = U(database); };
  Click(dialog, IDC_OPEN_SEARCH_EDB);
  EXPECT_EQ(Text(dialog, IDC_OPEN_EDB_PATH), U(database));
  dialog.m_runSearchDialog = [] { g_EdbPath.Empty(); };
  Click(dialog, IDC_OPEN_SEARCH_EDB);
  EXPECT_TRUE(Text(dialog, IDC_OPEN_EDB_PATH).IsEmpty()) << "the edit never shows a path Next would not use";
}

TEST_F(OpenDialogTest, TemporaryFolderDefaultPickedAndPrivate) {
  browsefile dialog;
  ASSERT_TRUE(dialog.CreateHeadless());
  // The default: the system temporary path + "Tarnwell" (or the platform's
  // private fallback), shown in the edit.
  EXPECT_EQ(g_SystemTempPath, SystemTempPath());
  EXPECT_EQ(Text(dialog, IDC_OPEN_TEMP_PATH), g_TempFolder);
  EXPECT_TRUE(g_TempFolder.Find(u"Tarnwell") >= 0);

  // A picked folder gets "/Tarnwell" below it, made private.
  services.QueueFolder(U(scratch));
  Click(dialog, IDC_OPEN_BROWSE_TEMP);
  EXPECT_EQ(g_TempFolder, U(scratch / "Tarnwell"));
  EXPECT_EQ(Text(dialog, IDC_OPEN_TEMP_PATH), g_TempFolder);
  struct stat st{};
  ASSERT_EQ(lstat((scratch / "Tarnwell").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A symlink planted where "Tarnwell" would be is never used.
  const auto other = scratch / "other";
  const auto trap = scratch / "trap";
  std::filesystem::create_directories(other);
  std::filesystem::create_directories(trap);
  std::filesystem::create_directory_symlink(other, trap / "Tarnwell");
  services.QueueFolder(U(trap));
  Click(dialog, IDC_OPEN_BROWSE_TEMP);
  EXPECT_NE(g_TempFolder, U(trap / "Tarnwell"));
  ASSERT_EQ(lstat(g_TempFolder.ToUtf8().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << "a real folder, not the link";
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A cancelled picker keeps the folder.
  const CString kept = g_TempFolder;
  services.QueueFolder(CString());
  Click(dialog, IDC_OPEN_BROWSE_TEMP);
  EXPECT_EQ(g_TempFolder, kept);

  // Each opening starts from the default again.
  browsefile again;
  ASSERT_TRUE(again.CreateHeadless());
  EXPECT_EQ(g_TempFolder, GetPrivateTempFolder());
}

TEST(RunFolders, ProgramFolderIsCutAtTheLastSeparator) {
  const struct {
    const char16_t* module;
    const char16_t* folder;
  } cases[] = {
      {u"/opt/tarnwell/bin/tarnwell", u"/opt/tarnwell/bin/"},
      // The file name also occurs inside the folder: replacing it there
      // would mangle the folder.
      {u"/srv/tarnwell/tarnwell/tarnwell", u"/srv/tarnwell/tarnwell/"},
      {u"/tarnwell", u"/"},
      {u"tarnwell", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramFolderFromModulePath(c.module), CString(c.folder)) << CString(c.module).ToUtf8();
}

TEST(RunFolders, FileTitleIsTheNameWithoutItsLastExtension) {
  EXPECT_EQ(FileTitleFromPath(u"/d/Demo Mailbox Database.edb"), CString(u"Demo Mailbox Database"));
  EXPECT_EQ(FileTitleFromPath(u"/d/priv1.backup.EDB"), CString(u"priv1.backup"));
  EXPECT_EQ(FileTitleFromPath(u"/d/.hidden"), CString(u".hidden"));
  EXPECT_EQ(FileTitleFromPath(u"/d/noext"), CString(u"noext"));
}

}  // namespace
