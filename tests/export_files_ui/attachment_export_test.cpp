// The attachment mode of the list export on the store samples of both
// layouts: the Inbox is listed through the program's folder listing, and
// every listed row's attachments are exported into a folder of its own.
// The files must hold exactly the bytes the sample describes, hostile
// names must stay inside their folder, a second run must not overwrite the
// first, and an attachment whose long value cannot be read whole must
// leave no file (and be reported).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/testdata.h"
#include "edbwriter/store_samples.h"
#include "export/files/attachment_export.h"
#include "export/output_names.h"
#include "store/folder_listing.h"
#include "store/item_list_row.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/store-dump/store_dump.h"

namespace {

namespace fs = std::filesystem;
using tw_store_dump::HeadlessScan;
namespace samples = tw_store_samples;

// Reads in binary mode up to the end of the file. A file that cannot be opened gives an empty
// string, just as an empty file does, so tests that need the difference check existence or the
// file count.
std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file under `folder`, by path.
std::map<fs::path, std::string> FilesUnder(const fs::path& folder) {
  std::map<fs::path, std::string> files;
  // The directory iterator throws on a missing folder. An empty map is returned instead, so an
  // export that made no folder counts as zero files.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path()] = FileBytes(entry.path());
  return files;
}

// Depth-first search that tests a child before its descendants and returns the first match, or
// nullptr. The starting item itself is not compared.
HTREEITEM FindTreeItem(const CFolderTreeCtrl1& tree, HTREEITEM under, const CString& text) {
  for (HTREEITEM child = tree.GetChildItem(under); child; child = tree.GetNextSiblingItem(child)) {
    if (tree.GetItemText(child) == text) return child;
    if (HTREEITEM found = FindTreeItem(tree, child, text)) return found;
  }
  return nullptr;
}

// Writes the key as lower-case hex without leading zeros, so 255 gives "ff". RowOf compares this
// text with the key column of the list, so the two formats must agree.
CString KeyText(const samples::Item& item) {
  CString key;
  key.Format(u"%llx", static_cast<unsigned long long>(item.key));
  return key;
}

struct Case {
  const char* sample;
  const char16_t* layout;
};

// Runs the scan and the folder listing without a window, then exports by the texts of a listed
// row. ScanAndListInbox has to come first in each test, because RowOf and ExportRow read the list
// it fills. The expected items come from the sample description, not from the scan.
class AttachmentExport : public ::testing::TestWithParam<Case> {
 protected:
  // Scans `path` and lists the first mailbox's Inbox.
  void ScanAndListInbox(const std::string& path) {
    // The ASSERT checks below need a function that returns void; helpers that return a value, such
    // as Inbox, use EXPECT instead.
    scan_.Run(CString::FromUtf8(path), GetParam().layout);
    CMainDlgMembers& dialog = scan_.Dialog();
    HTREEITEM mailbox = dialog.m_wndTree.GetChildItem(dialog.m_hRootItem);
    ASSERT_NE(mailbox, nullptr);
    HTREEITEM inbox = FindTreeItem(dialog.m_wndTree, mailbox, u"Inbox");
    ASSERT_NE(inbox, nullptr);
    LoadFolderItems(&dialog, inbox);
    ASSERT_GT(dialog.m_wndList.GetItemCount(), 0);
  }
  // Takes the described Inbox of mailbox 0, which has to be the same mailbox as the first tree
  // child listed by ScanAndListInbox.
  const samples::Folder& Inbox() const {
    const samples::Folder* inbox = samples::FindFolder(samples::StoreSample(GetParam().sample).mailboxes[0], u"Inbox");
    EXPECT_NE(inbox, nullptr);
    return *inbox;
  }
  // The listed row of `item`; -1 when it is not listed.
  int RowOf(const samples::Item& item) {
    const CListCtrl& list = scan_.Dialog().m_wndList;
    for (int row = 0; row < list.GetItemCount(); ++row)
      if (list.GetItemText(row, kItemColumnKey) == KeyText(item)) return row;
    return -1;
  }
  // Passes on the key and reference exactly as the row shows them. The book of names may be shared
  // between calls, as in the first test, or null.
  AttachmentExportResult ExportRow(int row, const fs::path& folder, OutputNames* names) {
    const CListCtrl& list = scan_.Dialog().m_wndList;
    return SaveListedItemAttachments(&scan_.Dialog(), GetParam().layout, list.GetItemText(row, kItemColumnKey),
                                     list.GetItemText(row, kItemColumnReference), CString::FromUtf8(folder.string()), names);
  }

  HeadlessScan scan_;
};

TEST_P(AttachmentExport, every_attachment_is_written_whole_and_hostile_names_stay_inside_the_folder) {
  ScanAndListInbox(tw_store_test::SampleFile(GetParam().sample));
  const fs::path out = tw_test::ScratchDir() / "out";
  OutputNames names;
  int items_with_attachments = 0;
  for (const samples::Item& item : Inbox().items) {
    const int row = RowOf(item);
    // Described items that are not listed are skipped; the count at the end keeps the test from
    // passing when too few are left.
    if (row < 0) continue;
    const fs::path folder = out / ("row" + std::to_string(row));
    const AttachmentExportResult result = ExportRow(row, folder, &names);
    SCOPED_TRACE(CString(item.subject.c_str()).ToUtf8());
    EXPECT_EQ(result.failed, 0);
    ASSERT_EQ(result.saved, static_cast<int>(item.attachments.size()));
    const auto files = FilesUnder(folder);
    ASSERT_EQ(files.size(), item.attachments.size()) << "one file per attachment, nothing else";
    // Exported names may be cleaned or numbered, so files are matched to attachments by content.
    // The map is ordered by path and the sample by its own order, hence both lists are sorted
    // before comparing.
    std::vector<std::string> want, got;
    for (const auto& attachment : item.attachments) want.push_back(attachment.bytes);
    for (const auto& [path, bytes] : files) {
      got.push_back(bytes);
      // FilesUnder also descends into subfolders, so a file written one level too deep fails here.
      EXPECT_EQ(path.parent_path(), folder) << path;
      EXPECT_LE(path.filename().string().size(), kMaxNameBytes);
      // No name may still carry the ".part" mark once the export has returned.
      EXPECT_EQ(path.filename().string().find(".part"), std::string::npos);
    }
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "the bytes the sample describes";
    items_with_attachments += !item.attachments.empty();
  }
  EXPECT_GE(items_with_attachments, 3);
  // Names kept where they are safe; the second of two equal names numbered.
  for (const char* name : {"notes.txt", "report.txt", "report (2).txt", "empty.dat", "figures.bin"}) {
    bool found = false;
    for (const auto& [path, bytes] : FilesUnder(out)) found = found || path.filename() == name;
    EXPECT_TRUE(found) << name;
  }
  // Nothing was written outside the row folders ("../../evil.txt" included).
  for (const auto& [path, bytes] : FilesUnder(out))
    EXPECT_EQ(path.parent_path().parent_path(), out) << path;
}

TEST_P(AttachmentExport, a_second_run_into_the_same_folder_overwrites_nothing) {
  ScanAndListInbox(tw_store_test::SampleFile(GetParam().sample));
  // The item wanted has three attachments, the first of them "notes.txt"; the counts expected
  // below depend on that.
  const samples::Item* figures = nullptr;
  for (const samples::Item& item : Inbox().items)
    if (item.attachments.size() == 3 && item.attachments[0].name == u"notes.txt") figures = &item;
  ASSERT_NE(figures, nullptr);
  const int row = RowOf(*figures);
  ASSERT_GE(row, 0);
  const fs::path folder = tw_test::ScratchDir() / "same";
  // An earlier run's file of that name, and two runs (each with its own book of names).
  fs::create_directories(folder);
  std::ofstream(folder / "notes.txt") << "written by an earlier run";
  for (int run = 0; run < 2; ++run) {
    // A new book knows nothing of the previous run, so only the files on disk can show which names
    // are taken.
    OutputNames names;
    EXPECT_EQ(ExportRow(row, folder, &names).saved, 3);
  }
  EXPECT_EQ(FileBytes(folder / "notes.txt"), "written by an earlier run");
  EXPECT_EQ(FileBytes(folder / "notes (2).txt"), figures->attachments[0].bytes);
  EXPECT_EQ(FileBytes(folder / "notes (3).txt"), figures->attachments[0].bytes);
  // One earlier file plus two runs of three attachments makes seven; any overwriting would lower
  // the count.
  EXPECT_EQ(FilesUnder(folder).size(), 7u);
}

// Damages the page that holds the middle of the 300 KiB attachment
// "figures.bin": one segment of its long value can no longer be read.
std::string DamagedCopy(const std::string& sample, const fs::path& folder) {
  // Works on a copy, so the sample file used by the other tests stays intact.
  const std::string original = tw_store_test::SampleFile(sample);
  const fs::path copy = folder / "damaged.edb";
  fs::copy_file(original, copy);
  std::string bytes = FileBytes(copy);
  std::string figures;
  for (const samples::Item& item : samples::FindFolder(samples::StoreSample(sample).mailboxes[0], u"Inbox")->items)
    for (const auto& attachment : item.attachments)
      if (attachment.name == u"figures.bin") figures = attachment.bytes;
  // If the attachment were not found, the needle would be empty and match at offset 0; this check
  // reports that case.
  EXPECT_GT(figures.size(), 100000u);
  // 64 bytes from the middle locate the attachment in the file, which works only while its bytes
  // are stored unchanged and in one piece there.
  const std::string needle = figures.substr(figures.size() / 2, 64);
  const size_t at = bytes.find(needle);
  EXPECT_NE(at, std::string::npos) << "the attachment's bytes are stored as they are";
  // EXPECT does not stop the function, so it returns here before npos is used as an offset; the
  // test is already marked as failed.
  if (at == std::string::npos) return copy.string();
  // A page size of 0 in the sample description stands for 8192 bytes.
  const uint32_t page_size = samples::StoreSample(sample).page_size ? samples::StoreSample(sample).page_size : 8192;
  // Integer division rounds down to the start of the page: offset 20000 with 8192-byte pages gives
  // 2 * 8192 = 16384. The fill below covers one page from there, or less if the file ends sooner.
  const size_t page_start = at / page_size * page_size;
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(page_start),
            bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), page_start + page_size)), '\xEE');
  // The temporary stream closes at the end of this statement, so the bytes are on file before the
  // path is returned and scanned.
  std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
  return copy.string();
}

TEST_P(AttachmentExport, an_attachment_with_an_unreadable_segment_leaves_no_file_and_is_reported) {
  const fs::path scratch = tw_test::ScratchDir();
  ScanAndListInbox(DamagedCopy(GetParam().sample, scratch));
  const samples::Item* figures = nullptr;
  for (const samples::Item& item : Inbox().items)
    if (item.attachments.size() == 3 && item.attachments[0].name == u"notes.txt") figures = &item;
  ASSERT_NE(figures, nullptr);
  const int row = RowOf(*figures);
  ASSERT_GE(row, 0);
  const fs::path folder = scratch / "out";
  const AttachmentExportResult result = ExportRow(row, folder, nullptr);
  // Failure is counted per attachment: the damaged one is reported, and the other two of the same
  // item are still saved.
  EXPECT_EQ(result.failed, 1);
  EXPECT_EQ(result.saved, 2);
  ASSERT_EQ(result.failures.size(), 1u);
  const auto files = FilesUnder(folder);
  EXPECT_EQ(files.size(), 2u) << "no partial file, no temporary file";
  EXPECT_FALSE(fs::exists(folder / "figures.bin"));
  EXPECT_EQ(FileBytes(folder / "notes.txt"), figures->attachments[0].bytes);
}

TEST_P(AttachmentExport, a_folder_that_cannot_be_made_fails_every_attachment_and_leaves_nothing) {
  ScanAndListInbox(tw_store_test::SampleFile(GetParam().sample));
  const samples::Item* figures = nullptr;
  for (const samples::Item& item : Inbox().items)
    if (item.attachments.size() == 3 && item.attachments[0].name == u"notes.txt") figures = &item;
  ASSERT_NE(figures, nullptr);
  // A file stands where a parent folder should be (works for every user,
  // root included, unlike a read-only folder).
  const fs::path scratch = tw_test::ScratchDir();
  std::ofstream(scratch / "plain-file") << "not a folder";
  // The parent of the target is a regular file, so no directory can be created below it.
  const AttachmentExportResult result = ExportRow(RowOf(*figures), scratch / "plain-file" / "attachments", nullptr);
  EXPECT_EQ(result.saved, 0);
  // One cause, but each of the three attachments is counted and gets its own message, so saved
  // plus failed still equals the number of attachments.
  EXPECT_EQ(result.failed, 3);
  ASSERT_EQ(result.failures.size(), 3u);
  EXPECT_NE(result.failures[0].Find(u"cannot be created"), -1) << result.failures[0].ToUtf8();
  // The one file left is "plain-file" itself.
  EXPECT_EQ(FilesUnder(scratch).size(), 1u);
}

TEST_P(AttachmentExport, a_key_that_matches_no_item_exports_nothing) {
  ScanAndListInbox(tw_store_test::SampleFile(GetParam().sample));
  const fs::path folder = tw_test::ScratchDir() / "none";
  // Tries an empty key, zero and the largest 64-bit value. For 2007 the same text also serves as
  // the reference; for 2010 the reference is the real one of row 0, so there only the key fails to
  // match.
  for (const CString& key : {CString(), CString(u"0"), CString(u"ffffffffffffffff")}) {
    const AttachmentExportResult result =
        SaveListedItemAttachments(&scan_.Dialog(), GetParam().layout, key,
                                  std::u16string(GetParam().layout) == u"2007" ? key : scan_.Dialog().m_wndList.GetItemText(0, kItemColumnReference),
                                  CString::FromUtf8(folder.string()));
    // An unknown key is neither a success nor a failure, so both counts stay at zero.
    EXPECT_EQ(result.saved + result.failed, 0) << key.ToUtf8();
  }
  // The folder must not be created before an item is found, not even empty.
  EXPECT_FALSE(fs::exists(folder));
}

// Runs each test once per layout. The last argument supplies the name suffix, which has to be
// unique and made of letters, digits or underscores, so results read L2007 and L2010 instead of 0
// and 1.
INSTANTIATE_TEST_SUITE_P(Layouts, AttachmentExport,
                         ::testing::Values(Case{"store-2007-private", u"2007"}, Case{"store-2010-private", u"2010"}),
                         [](const auto& info) { return std::string(std::u16string(info.param.layout) == u"2007" ? "L2007" : "L2010"); });

}  // namespace
