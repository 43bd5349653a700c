// The scan of the writer's store samples against their descriptions: trees
// of all three layouts, damaged variants, status texts, message boxes,
// enable states, pauses, a second scan, and the store-dump tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "edbwriter/edb_writer.h"
#include "edbwriter/store_layouts.h"
#include "edbwriter/store_samples.h"
#include "platform/ui/menu.h"
#include "store/record_lists.h"
#include "store/scan_driver.h"
#include "store/store_globals.h"
#include "store/table_list.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/store-dump/store_dump.h"
#include "util/status_page.h"

namespace {

using tw_store_dump::HeadlessScan;
using tw_store_samples::StoreSample;
using namespace tw_store_test;

std::string ScanListing(const std::string& sample, int pause_every_us = 0) {
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile(sample)), CString::FromUtf8(LayoutOf(StoreSample(sample))), pause_every_us);
  return scan.Dump();
}

std::string Comparable(const std::string& listing, const std::string& sample) {
  // The 2007 tree places siblings in the order of their sorted path keys.
  return StoreSample(sample).layout == tw_store_samples::StoreLayout::k2007 ? SortedSiblings(listing) : listing;
}

TEST(ScanSamples, every_layout_private_and_public_scans_into_its_described_tree) {
  for (const char* sample : {"store-2007-private", "store-2007-public", "store-2010-private", "store-2010-public",
                             "store-2013-private", "store-2013-public"}) {
    const std::string expected = "ending success\n" + ExpectedListing(StoreSample(sample));
    EXPECT_EQ(Comparable(ScanListing(sample), sample), Comparable(expected, sample)) << sample;
  }
}

// Folders that the store shows under their mailbox because no folder it
// reaches from a top-level folder is their parent. The samples' description
// leaves them out (it follows the older rule that dropped them).
std::string WithUnplacedFolders(std::string listing, const std::string& mailbox_line, const std::string& extra) {
  size_t at = listing.find(mailbox_line);
  if (at == std::string::npos) return listing;
  size_t next = listing.find("\nmailbox ", at);
  listing.insert(next == std::string::npos ? listing.size() : next + 1, extra);
  return listing;
}

TEST(ScanSamples, damaged_variants_take_the_right_ending_and_show_what_survives) {
  for (const char* sample : {"store-2010-duplicate-folder-id", "store-2010-missing-body", "store-2010-missing-folder",
                             "store-2010-no-body-table", "store-2007-x-and-x-y", "store-2007-deep-path",
                             "store-2007-missing-msg", "store-2010-empty-mailboxes"}) {
    const std::string expected = "ending success\n" + ExpectedListing(StoreSample(sample));
    EXPECT_EQ(Comparable(ScanListing(sample), sample), Comparable(expected, sample)) << sample;
  }
  const std::string first_mailbox =
      "mailbox " + tw_store_dump::EscapeDumpText(CString(StoreSample("store-2010-private").mailboxes[0].ShownName()));
  const std::string loop = WithUnplacedFolders(
      "ending success\n" + ExpectedListing(StoreSample("store-2010-folder-loop")), first_mailbox,
      "  folder Loop A kind=IPF.Note\n    folder Loop B kind=IPF.Note\n");
  EXPECT_EQ(ScanListing("store-2010-folder-loop"), loop);
  const std::string orphan =
      WithUnplacedFolders("ending success\n" + ExpectedListing(StoreSample("store-2010-orphan-folder")),
                          first_mailbox, "  folder Orphan kind=IPF.Note\n");
  EXPECT_EQ(ScanListing("store-2010-orphan-folder"), orphan);
  // Both headers damaged: no table can be listed, so nothing is recovered.
  EXPECT_EQ(ScanListing("store-2010-no-headers"), "ending failure\n");
}

TEST(ScanSamples, x_and_x_y_hang_z_under_x) {
  const std::string listing = ScanListing("store-2007-x-and-x-y");
  EXPECT_NE(listing.find("    folder X kind=IPF_Note\n      folder Z kind=IPF_Note\n    folder X-Y kind=IPF_Note\n"),
            std::string::npos)
      << listing;
}

TEST(ScanSamples, paused_and_resumed_at_random_points_the_scan_gives_the_same_tree) {
  for (const char* sample : {"store-2010-private", "store-2007-private", "store-2013-private"})
    EXPECT_EQ(ScanListing(sample, 300), ScanListing(sample)) << sample;
}

TEST(ScanSamples, status_texts_pages_message_box_and_enable_states_of_a_2010_scan) {
  HeadlessScan scan;
  CMainDlgMembers& dialog = scan.Dialog();
  scan.Run(CString::FromUtf8(SampleFile("store-2010-private")), u"2010");
  std::vector<CString> lines = dialog.RecordedStatusLines();
  std::vector<CString> expected = {
      u"Status: (Step 1/7) initialize Exchange EDB File (please wait..) ",
      u"Status: (Step 2/7) Scan MsysObject table (please wait..) ",
      u"Status: (Step 3/7) Scan exchange store informations (please wait..) ",
      u"2010",
  };
  // One line per "Folders-" table, in the reverse of catalog order.
  std::vector<CString> folder_tables;
  for (const TableListNode& node : g_TableList)
    if (node.name.Left(8) == u"Folders-") folder_tables.insert(folder_tables.begin(), node.name);
  ASSERT_EQ(folder_tables.size(), 2u);
  for (const CString& name : folder_tables)
    expected.push_back(CString(u"Status: Extract Exchange 2010 Folder Information.  ") + name);
  expected.push_back(u"Status: Analysis Completed ");
  expected.push_back(u"Status: Analysis Completed ");
  expected.push_back(u"");
  EXPECT_EQ(lines, expected);

  const auto shown = scan.Services().Messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, CString(u"Analysis Completed successfully               "));
  EXPECT_EQ(shown[0].caption, CString(u"  Tarnwell Exchange Recovery :             "));
  EXPECT_EQ(shown[0].style, MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL);

  EXPECT_TRUE(dialog.m_wndTree.IsWindowEnabled());
  EXPECT_TRUE(dialog.m_btnBrowse.IsWindowEnabled());
  EXPECT_TRUE(dialog.m_btnSaveMailbox.IsWindowEnabled());
  EXPECT_EQ(dialog.MenuCommandState(kMenuOpenExchangeEdb), MF_ENABLED);
  EXPECT_EQ(dialog.MenuCommandState(kMenuSaveMailbox), MF_ENABLED);
  EXPECT_EQ(dialog.m_wndBrowser.GetLocationURL(), GetStatusPagePath());
  EXPECT_NE(g_StatusHtml.Find(u"Analysis Completed ..."), -1);
  EXPECT_EQ(g_StoreKind, CString(u"private"));
}

TEST(ScanSamples, failed_scan_shows_the_failure_box_and_enables_only_browse) {
  HeadlessScan scan;
  CMainDlgMembers& dialog = scan.Dialog();
  scan.Run(CString::FromUtf8(SampleFile("store-2010-no-headers")), u"2010");
  const auto shown = scan.Services().Messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, CString(u"Unable to Recover Exchange Database               "));
  EXPECT_EQ(shown[0].caption, CString(u"  Tarnwell Exchange Recovery                 "));
  EXPECT_EQ(dialog.m_wndStatusBar.GetPaneText(3), CString(u"Unable to Recover Exchange Database "));
  EXPECT_TRUE(dialog.m_btnBrowse.IsWindowEnabled());
  EXPECT_FALSE(dialog.m_btnSaveMailbox.IsWindowEnabled());
  EXPECT_EQ(dialog.MenuCommandState(kMenuOpenExchangeEdb), MF_ENABLED);
  EXPECT_EQ(dialog.MenuCommandState(kMenuSaveMailbox), MF_GRAYED);
}

// A store opened with a layout it was not written in holds none of that
// layout's message tables: the scan fails and names the layout, instead of
// "succeeding" with mailboxes that have no folders.
TEST(ScanSamples, a_store_opened_with_another_layout_fails_and_names_the_layout) {
  const struct {
    const char* sample;
    const char16_t* layout;
    const char16_t* label;
  } cases[] = {
      {"store-2010-private", u"2007", u"Exchange Server 5.5/2000/2003/2007"},
      {"store-2010-private", u"2013", u"Exchange Server 2013"},
      {"store-2007-private", u"2010", u"Exchange Server 2010"},
      {"store-2007-public", u"2013", u"Exchange Server 2013"},
      {"store-2013-private", u"2007", u"Exchange Server 5.5/2000/2003/2007"},
      {"store-2013-public", u"2010", u"Exchange Server 2010"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sample) + " as " + CString(c.layout).ToUtf8());
    HeadlessScan scan;
    CMainDlgMembers& dialog = scan.Dialog();
    scan.Run(CString::FromUtf8(SampleFile(c.sample)), c.layout);
    EXPECT_EQ(scan.Dump(), "ending failure\n");
    const auto shown = scan.Services().Messages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text,
              CString(u"This file has no tables of the layout ") + c.label + u". Open it again with another layout.");
    EXPECT_EQ(shown[0].caption, CString(u"  Tarnwell Exchange Recovery                 "));
    EXPECT_EQ(shown[1].text, CString(u"Unable to Recover Exchange Database               "));
    EXPECT_TRUE(dialog.m_btnBrowse.IsWindowEnabled());
    EXPECT_FALSE(dialog.m_btnSaveMailbox.IsWindowEnabled());
  }
  // Message tables without mailboxes are still a store of the layout.
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile("store-2010-empty-mailboxes")), u"2010");
  EXPECT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
  EXPECT_EQ(scan.Services().Messages().size(), 1u);
}

// A note in the catalog that lost no entry (one bit of its root page's
// stored checksum) leaves the catalog whole: the file still tells that it
// holds another layout, and the note is still counted and listed.
TEST(ScanSamples, a_catalog_note_that_lost_no_entry_still_fails_the_wrong_layout) {
  const std::string file = ScratchFolder() + "/store-2007-private-catalog-checksum.edb";
  const tw_edbw::Layout layout = tw_edbw::WriteDatabase(tw_store_samples::StoreDatabase("store-2007-private"), file);
  ASSERT_EQ(layout.catalog.root_page, 4u);
  {
    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    const std::streamoff checksum_at = static_cast<std::streamoff>(layout.catalog.root_page + 1) * layout.page_size;
    bytes.seekg(checksum_at);
    const char first = static_cast<char>(bytes.get());
    bytes.seekp(checksum_at);
    bytes.put(static_cast<char>(first ^ 0x01));
    ASSERT_TRUE(bytes.good());
  }
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(file), u"2010");
  EXPECT_EQ(scan.Dump(), "ending failure\ntable damaged: MSysObjects pages=1\n");
  auto shown = scan.Services().Messages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, CString(u"This file has no tables of the layout Exchange Server 2010. Open it again with "
                                   u"another layout."));

  // Opened with its own layout, the scan reads everything and counts the note.
  HeadlessScan own_layout;
  own_layout.Run(CString::FromUtf8(file), u"2007");
  const std::string dump = own_layout.Dump();
  EXPECT_EQ(dump.rfind("ending success\ntable damaged: MSysObjects pages=1\nmailbox ", 0), 0u) << dump;
  shown = own_layout.Services().Messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text,
            CString(u"Analysis Completed: 1 tables could not be read whole. Items stored in them may be missing."));
}

// One catalog entry that cannot be read costs its own table only: the
// tables after it (here the second mailbox's folders) are still read, and
// the message box counts the table lost and the catalog read in part.
TEST(ScanSamples, an_unreadable_catalog_entry_is_skipped_and_counted) {
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile("store-2010-damaged-catalog-entry")), u"2010");
  EXPECT_EQ(scan.Dump(), "ending success\ntable damaged: MSysObjects pages=1\n" +
                             ExpectedListing(StoreSample("store-2010-damaged-catalog-entry")));
  const auto shown = scan.Services().Messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text,
            CString(u"Analysis Completed: 2 tables could not be read whole. Items stored in them may be missing."));
  EXPECT_EQ(shown[0].caption, CString(u"  Tarnwell Exchange Recovery :             "));
  // Every table of the description but the damaged one is listed.
  std::vector<std::string> listed, described;
  for (const TableListNode& node : g_TableList)
    if (node.name.Left(4) != u"MSys") listed.push_back(node.name.ToUtf8());
  for (const auto& table : tw_store_samples::StoreDatabase("store-2010-damaged-catalog-entry").tables)
    if (table.name != "Body-101") described.push_back(table.name);
  EXPECT_EQ(listed, described);
}

// Without the catalog entries of its message tables a store of the right
// layout is damaged, not of another layout: the scan goes on with the
// mailboxes and folders it can read and counts what it lost.
TEST(ScanSamples, lost_message_table_entries_are_damage_not_another_layout) {
  struct Case {
    const char* sample;
    const char* layout;
    std::vector<std::string> entries;
  };
  const Case cases[] = {{"store-2007-private", "2007", {"Msg"}},
                        {"store-2010-private", "2010", {"MsgHeader-101", "MsgHeader-102"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    tw_edbw::Database db = tw_store_samples::StoreDatabase(c.sample);
    for (const std::string& table : c.entries) db.damages.push_back({tw_edbw::DamageKind::kCatalogTableEntry, table});
    const std::string file = ScratchFolder() + "/" + c.sample + "-without-message-tables.edb";
    tw_edbw::WriteDatabase(db, file);
    HeadlessScan scan;
    scan.Run(CString::FromUtf8(file), CString::FromUtf8(c.layout));
    const std::string dump = scan.Dump();
    EXPECT_EQ(g_LastScanEnding, ScanEnding::kSuccess) << dump;
    EXPECT_NE(dump.find("\ntable damaged: MSysObjects pages="), std::string::npos) << dump;
    EXPECT_NE(dump.find("\nmailbox "), std::string::npos) << dump;
    EXPECT_NE(dump.find("\n  folder "), std::string::npos) << dump;
    const auto shown = scan.Services().Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.ToUtf8().find("tables could not be read whole. Items stored in them may be missing."),
              std::string::npos);
  }
}

TEST(ScanSamples, a_second_scan_starts_from_empty_lists) {
  HeadlessScan scan;
  scan.Run(CString::FromUtf8(SampleFile("store-2007-private")), u"2007");
  ASSERT_GT(g_MsgTableList.GetCount(), 0u);
  ASSERT_GT(g_FolderList2007.GetCount(), 0u);
  AppendValueNode(g_LoadedMailboxList, u"loaded before");
  scan.Run(CString::FromUtf8(SampleFile("store-2010-public")), u"2010");
  EXPECT_EQ(scan.Dump(), "ending success\n" + ExpectedListing(StoreSample("store-2010-public")));
  EXPECT_EQ(g_MsgTableList.GetCount(), 0u);
  EXPECT_EQ(g_AttachmentTableList.GetCount(), 0u);
  EXPECT_EQ(g_FolderList2007.GetCount(), 0u);
  EXPECT_TRUE(g_LoadedMailboxList.IsEmpty());
  EXPECT_EQ(g_MailboxList.GetCount(), 1u);
  EXPECT_EQ(g_StoreKind, CString(u"public"));
}

// ---------------------------------------------------------------- store-dump

struct ToolRun {
  int exit_code = -1;
  std::string output;
};

// `environment` goes before the command ("TMPDIR=/x"); with it the
// tool's error output is read too.
ToolRun RunStoreDump(const std::string& arguments, const std::string& environment = "") {
  ToolRun run;
  const std::string command = environment + " " + std::string(TW_STORE_DUMP_PATH) + " " + arguments +
                              (environment.empty() ? " 2>/dev/null" : " 2>&1");
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  const int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

TEST(StoreDumpTool, exit_codes_and_output_match_the_scan) {
  const ToolRun good = RunStoreDump(Quoted(SampleFile("store-2013-private")) + " 2013");
  EXPECT_EQ(good.exit_code, 0);
  EXPECT_EQ(good.output, "ending success\n" + ExpectedListing(StoreSample("store-2013-private")));
  const ToolRun failed = RunStoreDump(Quoted(SampleFile("store-2010-no-headers")) + " 2010");
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.output, "ending failure\n");
  const ToolRun wrong_layout = RunStoreDump(Quoted(SampleFile("store-2010-private")) + " 2007");
  EXPECT_EQ(wrong_layout.exit_code, 1);
  EXPECT_EQ(wrong_layout.output, "ending failure\n");
  const ToolRun skipped_table = RunStoreDump(Quoted(SampleFile("store-2010-damaged-catalog-entry")) + " 2010");
  EXPECT_EQ(skipped_table.exit_code, 0);
  EXPECT_EQ(skipped_table.output.rfind("ending success\n", 0), 0u);
  EXPECT_EQ(RunStoreDump(Quoted(SampleFile("store-2010-private")) + " 2011").exit_code, 2);
  EXPECT_EQ(RunStoreDump(Quoted(SampleFile("store-2010-private"))).exit_code, 2);
  EXPECT_EQ(RunStoreDump(Quoted(ScratchFolder() + "/no such file.edb") + " 2010").exit_code, 2);
  EXPECT_EQ(RunStoreDump(Quoted(ScratchFolder()) + " 2010").exit_code, 2);
  // A TMPDIR that names no folder is refused with its reason, not an abort.
  const ToolRun no_temp = RunStoreDump(Quoted(SampleFile("store-2010-private")) + " 2010",
                                       "TMPDIR=" + Quoted(ScratchFolder() + "/no such folder"));
  EXPECT_EQ(no_temp.exit_code, 2) << no_temp.output;
  EXPECT_NE(no_temp.output.find("the temporary folder cannot be used: TMPDIR "), std::string::npos) << no_temp.output;
}

// --spool fails (exit code 1) for a body that is there but cannot be read,
// not for bodies that are simply absent (the undamaged samples exit 0).
TEST(StoreDumpTool, spool_exit_code_is_1_when_a_body_cannot_be_read) {
  const auto& store = StoreSample("store-2010-private");
  tw_edbw::Database db = tw_store_samples::StoreDatabase("store-2010-private");
  // The first body row's body values point at a long value that is not in
  // the table: each body spooler finds a value it cannot read.
  tw_edbw::Table* bodies = db.FindTable("Body-" + std::to_string(store.mailboxes[0].number));
  ASSERT_NE(bodies, nullptr);
  int damaged_cells = 0;
  for (auto& row : bodies->rows) {
    for (auto& cell : row)
      if (cell.column.name == "N1009" || cell.column.name == "N1013" || cell.column.name == "S1000") {
        cell.value = tw_edbw::Bin(std::string("\xf0\xff\xff\x7f", 4)).WithFlags(EDB_VALUE_FLAG_LONG_VALUE);
        ++damaged_cells;
      }
    if (damaged_cells > 0) break;
  }
  ASSERT_GT(damaged_cells, 0);
  const std::string path = WriteFile(db, "damaged-body.edb");
  EXPECT_EQ(RunStoreDump(Quoted(SampleFile("store-2010-private")) + " 2010 --spool").exit_code, 0);
  const ToolRun damaged = RunStoreDump(Quoted(path) + " 2010 --spool");
  EXPECT_EQ(damaged.exit_code, 1);
  EXPECT_EQ(damaged.output.rfind("ending success\n", 0), 0u);
  EXPECT_EQ(RunStoreDump(Quoted(path) + " 2010 --list").exit_code, 0);
}

TEST(StoreDumpTool, names_are_escaped_so_every_line_parses) {
  CString name(u" lead\\back\ttab\rcr\nlf\x01" u"bell\x7f");
  EXPECT_EQ(tw_store_dump::EscapeDumpText(name), "\\x20lead\\\\back\\ttab\\rcr\\nlf\\x01bell\\x7f");
  EXPECT_EQ(tw_store_dump::EscapeDumpText(CString(u"\u00c5sa / x")), "\xc3\x85sa / x");
}

}  // namespace
