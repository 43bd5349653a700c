// The click dispatch on hand-made list rows, without a database: what a
// preview shows when the item's record cannot be read, hostile row texts,
// the 2013 layout, and two previews in a row.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/base/paths.h"
#include "preview/body_selection.h"
#include "preview/current_item.h"
#include "preview/preview_dispatch.h"
#include "preview_test_support.h"
#include "store/attachment_spool.h"
#include "store/body_spool.h"
#include "store/record_lists.h"
#include "store/table_list.h"
#include "util/spool_lock.h"
#include "util/util_globals.h"

using tw_preview_test::ReadBytes;
using tw_preview_test::ReadUtf16Page;
using tw_preview_test::ScopedTempFolder;

namespace {

// One list row of 11 texts.
void AddRow(CListCtrl& list, std::initializer_list<const char16_t*> texts) {
  // The row goes in at the end with an empty text, and every column is then set by position, so
  // the order of the texts decides their meaning: in the 2013 test the first, "42", comes back as
  // g_ItemKey and the sixth, "Subject", as g_ItemSubject.
  const int row = list.InsertItem(list.GetItemCount(), u"");
  int column = 0;
  for (const char16_t* text : texts) list.SetItemText(row, column++, text);
}

// The preview reads its input from globals as well as from the dialog, so the fixture resets the
// ones an earlier test may have left set and gives each test its own temp folder and dialog.
class DispatchWithoutDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_version_ = g_ExchangeVersion;
    // With both table handles dropped, a table opened by an earlier test cannot supply a record,
    // and a preview has just the row and the body cache to work from.
    g_MsgTableHandle.reset();
    g_CurrentTable.reset();
    g_BodyTextCache.Clear();
    // Eleven columns, one for each text that the tests pass to AddRow.
    for (int column = 0; column < 11; ++column) dialog_.m_wndList.InsertColumn(column, u"c");
  }
  void TearDown() override {
    // The tests overwrite this global with their own layout, so the earlier value is put back for
    // whatever runs next in the process.
    g_ExchangeVersion = saved_version_;
    g_BodyTextCache.Clear();
  }
  // Runs the thread's procedure on the calling thread, so the pages are already written when it
  // returns and no join is needed. The selection mark has to be set first: the procedure gets only
  // the dialog and finds the row through it.
  void Click(int row) {
    dialog_.m_wndList.SetSelectionMark(row);
    PreviewItemThreadProc(&dialog_);
  }
  ScopedTempFolder temp_;
  CMainDlgMembers dialog_;
  CString saved_version_;
};

}  // namespace

TEST_F(DispatchWithoutDatabase, HostileRowTextsShowAsTextAndNoBodyIsCarriedOver) {
  g_ExchangeVersion = u"2007";
  AddRow(dialog_.m_wndList, {u"aa01", u"mail", u"-1", u"", u"Eve <eve@x.org>", u"<script>alert(1)</script>",
                             u"Mon,01 2024", u"", u"a@b.c,d@e.f", u"", u""});
  AddRow(dialog_.m_wndList, {u"bb02", u"task", u"-1", u"", u"", u"second", u"", u"", u"", u"", u""});
  // The cache key equals the first text of row 0. Row 1, "bb02", has no entry, so any body text
  // shown for it could only be left over from the first click.
  PushPairNode(g_BodyTextCache, u"aa01", u"cached body of the first item");

  Click(0);
  CString header = ReadUtf16Page(temp_.File("header.html"));
  // Find gives an index or a negative number, so >= 0 means present and < 0 absent.
  EXPECT_GE(header.Find(u"&lt;script&gt;alert(1)&lt;/script&gt;"), 0);
  EXPECT_LT(header.Find(u"<script>"), 0);
  EXPECT_GE(header.Find(u"Eve &lt;eve@x.org&gt;"), 0);
  // The mail style's five rows exactly as they are laid out.
  EXPECT_GE(header.Find(u"cellspacing='2' cellpadding='2'>"
                        u"  <tr>   <td height='18'><b>From :</b>Eve &lt;eve@x.org&gt;</td>"
                        u"   <td height='18'><b>Date:</b >Mon,01 2024</td> </tr>"
                        u"  <tr>   <td height='18'><b>Subject: </b> &lt;script&gt;alert(1)&lt;/script&gt;</td>"
                        u"    <td height='18'><b>To:</b> a@b.c, d@e.f</td> </tr>"
                        u"<tr>   <td height='18' colspan='2'><b>Cc: </b><span color='red'></span></td> </tr>"
                        u"<tr>   <td height='18' colspan='2'><b>Bcc: </b><span color='red'></span></td> </tr>"
                        u"<tr>   <td height='18' colspan='2'><b>Attachment: </b><span color='red'></span></td> </tr>"
                        u"</table></body></html>"),
            0)
      << header.ToUtf8();
  // One byte per character here, because the mail form writes UTF-8; the item forms write two
  // bytes for each UTF-16 unit.
  EXPECT_EQ(ReadBytes(temp_.File("blank.txt")), "cached body of the first item");
  EXPECT_TRUE(dialog_.m_wndList.IsWindowEnabled());

  Click(1);
  EXPECT_EQ(g_BodyFilePath, PathJoin(g_TempFolder, u"blank.txt"));
  EXPECT_EQ(ReadBytes(temp_.File("blank.txt")), "");  // not the first item's body
  header = ReadUtf16Page(temp_.File("header.html"));
  EXPECT_GE(header.Find(u"<b>Subject: </b> second</td>"), 0);
  // Both clicks write the same header.html, so this also shows that the page was replaced and not
  // appended to.
  EXPECT_LT(header.Find(u"script"), 0);
}

TEST_F(DispatchWithoutDatabase, ItemWithoutBodyRowShowsItsListFieldsAndTheUnreadableSentence) {
  g_ExchangeVersion = u"2010";
  // A stale body file of an earlier preview.
  g_BodyFilePath = PathJoin(g_TempFolder, u"htmlbody.html");
  AddRow(dialog_.m_wndList, {u"cc03", u"mail", u"1", u"Folders-7", u"Anna", u"no body row", u"", u"", u"", u"", u""});
  Click(0);
  // The row's third text is 1, yet the number ends at -1, which marks an item whose record was not
  // found.
  EXPECT_EQ(g_ItemRecordNumber, -1);
  EXPECT_EQ(g_BodyFilePath, PathJoin(g_TempFolder, u"blank.txt"));
  std::string sentence_units;  // UTF-16LE, as the builder writes it
  for (char16_t unit : std::u16string(kUnreadableBodyText)) {
    // Low byte first: a unit such as U+4E2D becomes the bytes 2D 4E.
    sentence_units += static_cast<char>(unit & 0xFF);
    sentence_units += static_cast<char>(unit >> 8);
  }
  EXPECT_EQ(ReadBytes(temp_.File("blank.txt")), sentence_units);
  EXPECT_GE(ReadUtf16Page(temp_.File("header.html")).Find(u"no body row"), 0);
  EXPECT_EQ(dialog_.m_wndBrowser.GetLocationURL(), PathJoin(g_TempFolder, u"strEmlPath.html"));
}

TEST_F(DispatchWithoutDatabase, A2013RowIsCopiedButShowsNothing) {
  g_ExchangeVersion = u"2013";
  // A known address is set beforehand, so finding it unchanged after the click proves that the
  // preview did not navigate.
  dialog_.m_wndBrowser.Navigate(u"/status/temp.html");
  AddRow(dialog_.m_wndList, {u"42", u"mail", u"1", u"", u"From", u"Subject", u"", u"", u"", u"", u""});
  Click(0);
  EXPECT_EQ(g_ItemKey, CString(u"42"));
  EXPECT_EQ(g_ItemSubject, CString(u"Subject"));
  EXPECT_EQ(dialog_.m_wndBrowser.GetLocationURL(), CString(u"/status/temp.html"));
  EXPECT_FALSE(std::filesystem::exists(temp_.File("header.html")));
}

TEST_F(DispatchWithoutDatabase, AClickDisablesTreeAndListBeforeThePreviewThreadRuns) {
  g_ExchangeVersion = u"2007";
  AddRow(dialog_.m_wndList, {u"dd04", u"notes", u"-1", u"", u"", u"note", u"", u"", u"", u"", u""});
  dialog_.m_wndList.SetSelectionMark(0);
  // Hold the spool lock so the preview cannot finish before the check.
  CWinThread* worker = nullptr;
  {
    // The lock must be released before Join below: the worker needs it to finish, so joining
    // inside this block would wait forever.
    CSpoolLock hold;
    worker = StartItemPreview(&dialog_);
    ASSERT_NE(worker, nullptr);
    EXPECT_FALSE(dialog_.m_wndTree.IsWindowEnabled());
    EXPECT_FALSE(dialog_.m_wndList.IsWindowEnabled());
  }
  // The enabled states and the written files can be checked only after the worker has ended; the
  // dialog it uses must also outlive it.
  worker->Join();
  EXPECT_TRUE(dialog_.m_wndTree.IsWindowEnabled());
  EXPECT_TRUE(dialog_.m_wndList.IsWindowEnabled());
  EXPECT_EQ(g_BodyFilePath, PathJoin(g_TempFolder, u"blank.html"));
  EXPECT_GE(ReadUtf16Page(temp_.File("header.html")).Find(u"<b>Subject: </b> note</td>"), 0);
}

// The attachments folder is shared with the exports, which hold the spool
// lock from saving an item's attachments until the item is written: a
// preview must not empty the folder meanwhile.
TEST_F(DispatchWithoutDatabase, APreviewEmptiesTheAttachmentsFolderOnlyUnderTheSpoolLock) {
  g_ExchangeVersion = u"2007";
  AddRow(dialog_.m_wndList, {u"dd04", u"notes", u"-1", u"", u"", u"note", u"", u"", u"", u"", u""});
  dialog_.m_wndList.SetSelectionMark(0);
  ASSERT_TRUE(CreateFolderPath(AttachmentFolder()));
  const std::filesystem::path saved = PathJoin(AttachmentFolder(), u"report.pdf").ToUtf8();
  std::fclose(std::fopen(saved.c_str(), "wb"));
  CWinThread* worker = nullptr;
  {
    // Stands in for an export that has saved its attachments and is still writing the item.
    CSpoolLock export_item;
    worker = StartItemPreview(&dialog_);
    ASSERT_NE(worker, nullptr);
    // Long enough for an unguarded preview to reach the folder.
    for (int waited = 0; waited < 500 && std::filesystem::exists(saved); waited += 5) Sleep(5);
    // The wait ends early only if the file disappears; when the lock is respected it runs its full
    // course, 100 sleeps of 5 ms.
    EXPECT_TRUE(std::filesystem::exists(saved)) << "the export's file is still there while it holds the lock";
  }
  // The lock is free from here on, so the worker can go ahead, and the file must be gone once it
  // ends.
  worker->Join();
  EXPECT_FALSE(std::filesystem::exists(saved)) << "the preview emptied the folder once it had the lock";
}
