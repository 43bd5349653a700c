// Damage the reader meets is never passed over in silence: on damaged
// copies of the store samples (a zeroed folder-table root, a file cut
// short, a flipped byte in a message row, a long-value page copied over its
// neighbour) the scan's end box says tables could not be read whole,
// store-dump names them, and Save Mailbox and the list export each fail
// once per damaged table, counted apart from the items (it is not one),
// so that neither ends "Save Successfully".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "edbwriter/edb_writer.h"
#include "edbwriter/store_layouts.h"
#include "edbwriter/store_samples.h"
#include "export/files/list_export_run.h"
#include "export/pst/save_mailbox_run.h"
#include "platform/base/CString.h"
#include "platform/outlook/pst/backend/pst_backend.h"
#include "platform/outlook/rdo.h"
#include "store/folder_listing.h"
#include "store/store_globals.h"
#include "tests/export/export_test_util.h"
#include "tests/export_files/checked_rows.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/store-dump/store_dump.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

size_t PageOffset(const tw_edbw::Layout& layout, uint32_t page) { return static_cast<size_t>(page + 1) * layout.page_size; }

struct DamageCase {
  const char* what;
  const char* sample;
  // Damages the file's bytes; gives the table whose damage must be named.
  std::function<std::string(Bytes&, const tw_edbw::Layout&, const tw_store_samples::Store&)> damage;
  // The place the export's line names (empty: not checked).
  std::function<std::string(const tw_store_samples::Store&)> place;
  // Where the damage is met before an export: by the scan itself (its end
  // box says so), by the listing of the folders' rows (store-dump --list
  // names it), or only when the export reads the items' long values.
  enum class MetBy { kScan, kListing, kExport } met_by = MetBy::kScan;
};

const tw_store_samples::Mailbox& MailboxNumbered(const tw_store_samples::Store& store, uint64_t number) {
  for (const auto& mailbox : store.mailboxes)
    if (mailbox.number == number) return mailbox;
  throw std::logic_error("no such mailbox");
}

// The first byte of the first stored copy of `needle` at or after `from`.
size_t Find(const Bytes& bytes, const Bytes& needle, size_t from) {
  const size_t at = bytes.find(needle, from);
  if (at == Bytes::npos) throw std::logic_error("bytes not found");
  return at;
}

std::vector<DamageCase> Cases() {
  return {
      {"the root page of a mailbox's folder table zeroed", "store-2010-private",
       [](Bytes& bytes, const tw_edbw::Layout& layout, const tw_store_samples::Store&) {
         const uint32_t root = layout.Find("Folders-102")->records.root_page;
         std::memset(bytes.data() + PageOffset(layout, root), 0, layout.page_size);
         return std::string("Folders-102");
       },
       [](const tw_store_samples::Store& store) { return Utf16ToUtf8(MailboxNumbered(store, 102).ShownName()); }},
      {"a 2010 store cut to its first twelve pages of 32 KiB", "store-2010-private",
       [](Bytes& bytes, const tw_edbw::Layout& layout, const tw_store_samples::Store&) {
         bytes.resize(12 * static_cast<size_t>(layout.page_size));
         return std::string("Mailbox");
       },
       [](const tw_store_samples::Store&) { return std::string("the database"); }},
      {"a 2007 store cut inside its catalog", "store-2007-private",
       [](Bytes& bytes, const tw_edbw::Layout& layout, const tw_store_samples::Store&) {
         // The catalog is written last: cut in the middle of its leaves, the
         // tables it still lists read whole and the rest are lost with it.
         const std::vector<uint32_t>& leaves = layout.catalog.leaf_pages;
         bytes.resize(PageOffset(layout, leaves[leaves.size() / 2]) + layout.page_size / 3);
         return std::string("MSysObjects");
       },
       [](const tw_store_samples::Store&) { return std::string("the database"); }},
      {"one byte of a message row's folder id flipped", "store-2010-private",
       [](Bytes& bytes, const tw_edbw::Layout& layout, const tw_store_samples::Store& store) {
         const tw_store_samples::Mailbox& mailbox = MailboxNumbered(store, 101);
         const tw_store_samples::Folder* inbox = tw_store_samples::FindFolder(mailbox, u"Inbox");
         const uint32_t leaf = layout.Find("MsgHeader-101")->records.leaf_pages.front();
         Bytes id(8, '\0');
         for (int i = 0; i < 8; ++i) id[i] = static_cast<char>((inbox->id >> (56 - 8 * i)) & 0xff);
         const size_t at = Find(bytes, id, PageOffset(layout, leaf));
         EXPECT_LT(at, PageOffset(layout, leaf + 1));
         bytes[at + 7] ^= 0x10;
         return std::string("MsgHeader-101");
       },
       [](const tw_store_samples::Store& store) { return Utf16ToUtf8(MailboxNumbered(store, 101).ShownName()); },
       DamageCase::MetBy::kListing},
      {"a long-value page copied over the next one", "store-2010-private",
       [](Bytes& bytes, const tw_edbw::Layout& layout, const tw_store_samples::Store&) {
         for (const tw_edbw::TableLayout& table : layout.tables) {
           if (!table.long_values || table.long_values->leaf_pages.size() < 2) continue;
           const auto& pages = table.long_values->leaf_pages;
           std::memcpy(bytes.data() + PageOffset(layout, pages[1]), bytes.data() + PageOffset(layout, pages[0]),
                       layout.page_size);
           return table.name;
         }
         throw std::logic_error("no long-value tree of two leaves");
       },
       nullptr, DamageCase::MetBy::kExport},
  };
}

// store-2010-private written to `path` with the root page of its first
// mailbox's header table zeroed (the table cannot be read: its folders list
// nothing); the path.
std::string WriteHeaderRootZeroed(const fs::path& path) {
  const std::string file = path.string();
  const tw_edbw::Layout layout = tw_store_samples::WriteStoreSample("store-2010-private", file);
  Bytes bytes = tw_export_test::ReadBytes(file);
  const uint32_t root = layout.Find("MsgHeader-101")->records.root_page;
  std::memset(bytes.data() + PageOffset(layout, root), 0, layout.page_size);
  tw_export_test::WriteBytes(file, bytes);
  return file;
}

// A list export run: its counts, its red lines and its end message.
struct ListRun {
  ListExportResult result;
  std::vector<std::string> red;
  std::string end_message;
};

ListRun RunList(const ListExportSettings& settings) {
  ListRun run;
  ListExportCallbacks callbacks;
  callbacks.log = [&](const CString& line, std::uint32_t colour) {
    if (colour == kListLogFailureColour) run.red.push_back(line.ToUtf8());
  };
  callbacks.end_message = [&](const CString& message, const CString&) { run.end_message = message.ToUtf8(); };
  const std::atomic<int> abort{0};
  run.result = RunListExport(settings, callbacks, abort);
  return run;
}

class DamagedTables : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string xdg = (dir_.path() / "xdg").string();
    fs::create_directories(xdg);
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    SetRdoProfilePath("");
    InstallPstBackend();
  }
  tw_export_test::ScratchDir dir_;
};

TEST_F(DamagedTables, the_scan_and_both_exports_report_every_damaged_table) {
  int runs = 0;
  for (const DamageCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    const tw_store_samples::Store& store = tw_store_samples::StoreSample(c.sample);
    const std::string file = (dir_.path() / (std::string(c.sample) + "-" + std::to_string(++runs) + ".edb")).string();
    const tw_edbw::Layout layout = tw_store_samples::WriteStoreSample(c.sample, file);
    Bytes bytes = tw_export_test::ReadBytes(file);
    const std::string table = c.damage(bytes, layout, store);
    tw_export_test::WriteBytes(file, bytes);

    // The scan: its end box, and store-dump's lines after listing every
    // folder's rows.
    tw_store_dump::HeadlessScan scan;
    scan.Run(CString::FromUtf8(file), CString::FromUtf8(tw_store_test::LayoutOf(store)));
    const std::string dump = scan.Dump(true);
    ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess) << dump;
    const auto shown = scan.Services().Messages();
    ASSERT_FALSE(shown.empty());
    const std::string box = shown.back().text.ToUtf8();
    if (c.met_by == DamageCase::MetBy::kScan) {
      EXPECT_EQ(box.rfind("Analysis Completed: ", 0), 0u) << box;
      EXPECT_NE(box.find(" tables could not be read whole. Items stored in them may be missing."), std::string::npos)
          << box;
    }
    if (c.met_by != DamageCase::MetBy::kExport) {
      EXPECT_NE(dump.find("\ntable damaged: " + table + " pages="), std::string::npos) << dump;
      EXPECT_LT(dump.find("\ntable damaged: "), dump.find("\nmailbox ")) << dump;
    }

    // Save Mailbox of everything the scan listed.
    CMainDlgMembers& dialog = scan.Dialog();
    dialog.m_wndTree.CheckItem(dialog.m_hRootItem);
    dialog.m_wndTree.CheckChildren(dialog.m_hRootItem);
    SaveMailboxSettings settings;
    settings.destination = CString::FromUtf8((dir_.path() / ("save" + std::to_string(runs)) / "Korvane").string());
    settings.type = ItemOutputMode::kEml;
    settings.layout = CString::FromUtf8(tw_store_test::LayoutOf(store));
    settings.store_kind = g_StoreKind;
    settings.mailboxes = CollectCheckedMailboxes(dialog, settings.layout);
    settings.sibling_program = CString::FromUtf8(VOSTREL_BINARY);
    settings.temp_folder = scan.Folder();
    std::vector<std::string> red;  // the failure lines
    SaveMailboxCallbacks callbacks;
    callbacks.log = [&](const CString& line, SaveLogColour colour) {
      if (colour == SaveLogColour::kFailure && line.Left(8) == u"Failed: ") red.push_back(line.ToUtf8());
    };
    SaveMailboxAbortFlag abort{0};
    const SaveMailboxOutcome outcome = RunSaveMailbox(settings, callbacks, abort);
    std::string red_text;
    for (const std::string& line : red) red_text += line + "\n";
    EXPECT_EQ(outcome.ending, SaveMailboxEnding::kSavedWithErrors) << red_text;
    EXPECT_EQ(outcome.message.ToUtf8().rfind("Save completed with errors", 0), 0u) << outcome.message.ToUtf8();
    EXPECT_EQ(static_cast<int>(red.size()), outcome.failed + outcome.damaged_tables) << red_text;
    EXPECT_GT(outcome.damaged_tables, 0) << red_text;
    const auto table_line = [&](const std::string& line) {
      return line.rfind("Failed: ", 0) == 0 && line.find(": the database table ") != std::string::npos &&
             line.find(" pages could not be read); items stored there may be missing") != std::string::npos;
    };
    EXPECT_TRUE(std::any_of(red.begin(), red.end(), table_line)) << red_text;
    if (c.met_by == DamageCase::MetBy::kExport) {
      // The item whose long value was cut short says what it was written without.
      EXPECT_TRUE(std::any_of(red.begin(), red.end(),
                              [](const std::string& line) { return line.find(": written without ") != std::string::npos; }))
          << red_text;
    }
    if (!table.empty() && c.place) {
      const std::string wanted = "Failed: " + c.place(store) + ": the database table " + table + " is damaged (";
      EXPECT_TRUE(std::any_of(red.begin(), red.end(), [&](const std::string& line) { return line.rfind(wanted, 0) == 0; }))
          << wanted << "\n" << red_text;
    }

    // The list export of the first listed folder.
    HTREEITEM folder = nullptr;
    for (HTREEITEM mailbox = dialog.m_wndTree.GetChildItem(dialog.m_hRootItem); mailbox && !folder;
         mailbox = dialog.m_wndTree.GetNextSiblingItem(mailbox))
      folder = dialog.m_wndTree.GetChildItem(mailbox);
    if (!folder) continue;  // nothing left to list
    g_SelectedTreeItem = folder;
    LoadFolderItems(&dialog, folder);
    const ListExportSettings list_settings =
        CheckedRowsSettings(dialog, folder, ListExportMode::kMsg, settings.layout,
                            CString::FromUtf8((dir_.path() / ("list" + std::to_string(runs))).string()), scan.Folder());
    const ListRun list = RunList(list_settings);
    EXPECT_GT(list.result.damaged_tables, 0);
    EXPECT_EQ(static_cast<int>(list.red.size()), list.result.failed + list.result.damaged_tables);
    EXPECT_EQ(list.end_message.rfind("Save completed with errors", 0), 0u) << list.end_message;
    EXPECT_TRUE(std::any_of(list.red.begin(), list.red.end(), table_line));
  }
}

// A damaged table an export told of (its red line, counted in its end
// message) is not told again by the listing that reads it next: Save
// Mailbox first, over a copy whose first mailbox's header table lost its
// root page, then that mailbox's Inbox listed.
TEST_F(DamagedTables, a_table_an_export_told_of_is_not_told_again_by_a_listing) {
  const std::string file = WriteHeaderRootZeroed(dir_.path() / "msgheader-root-zeroed-told.edb");
  const tw_store_samples::Store& store = tw_store_samples::StoreSample("store-2010-private");

  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(file), u"2010");
  ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
  const size_t after_scan = scan.Services().Messages().size();
  CMainDlgMembers& dialog = scan.Dialog();
  dialog.m_wndTree.CheckItem(dialog.m_hRootItem);
  dialog.m_wndTree.CheckChildren(dialog.m_hRootItem);
  SaveMailboxSettings settings;
  settings.destination = CString::FromUtf8((dir_.path() / "told" / "Korvane").string());
  settings.type = ItemOutputMode::kEml;
  settings.layout = u"2010";
  settings.store_kind = g_StoreKind;
  settings.mailboxes = CollectCheckedMailboxes(dialog, settings.layout);
  settings.sibling_program = CString::FromUtf8(VOSTREL_BINARY);
  settings.temp_folder = scan.Folder();
  std::vector<std::string> red;
  SaveMailboxCallbacks callbacks;
  callbacks.log = [&](const CString& line, SaveLogColour colour) {
    if (colour == SaveLogColour::kFailure) red.push_back(line.ToUtf8());
  };
  SaveMailboxAbortFlag abort{0};
  const SaveMailboxOutcome outcome = RunSaveMailbox(settings, callbacks, abort);
  std::string red_text;
  for (const std::string& line : red) red_text += line + "\n";
  ASSERT_EQ(outcome.damaged_tables, 1) << red_text;
  ASSERT_TRUE(std::any_of(red.begin(), red.end(), [](const std::string& line) {
    return line.rfind("Failed: ", 0) == 0 && line.find("MsgHeader-101") != std::string::npos;
  })) << red_text;

  const FolderNode* inbox = nullptr;
  for (const FolderNode& node : g_FolderList)
    if (node.display_name == u"Inbox" && node.mailbox_name == CString(store.mailboxes[0].ShownName())) inbox = &node;
  ASSERT_NE(inbox, nullptr);
  LoadFolderItems(&dialog, inbox->tree_item);
  const auto shown = scan.Services().Messages();
  EXPECT_EQ(shown.size(), after_scan) << shown.back().text.ToUtf8();
}

// A folder whose message table's root page is zeroed lists nothing: the
// list export met no item, so it fails none, and the damaged table is
// counted apart in the end message, which still reports errors.
TEST_F(DamagedTables, a_damaged_table_is_counted_apart_and_never_as_a_failed_item) {
  const std::string file = WriteHeaderRootZeroed(dir_.path() / "msgheader-root-zeroed.edb");

  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(file), u"2010");
  ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
  CMainDlgMembers& dialog = scan.Dialog();
  const HTREEITEM mailbox = dialog.m_wndTree.GetChildItem(dialog.m_hRootItem);
  ASSERT_TRUE(mailbox);
  HTREEITEM inbox = nullptr;
  const CTreeCtrl& tree = dialog.m_wndTree;
  for (HTREEITEM top = tree.GetChildItem(mailbox); top && !inbox; top = tree.GetNextSiblingItem(top))
    for (HTREEITEM child = tree.GetChildItem(top); child; child = tree.GetNextSiblingItem(child))
      if (tree.GetItemText(child) == u"Inbox") inbox = child;
  ASSERT_TRUE(inbox);
  g_SelectedTreeItem = inbox;
  LoadFolderItems(&dialog, inbox);
  const ListExportSettings settings = CheckedRowsSettings(
      dialog, inbox, ListExportMode::kEml, u"2010", CString::FromUtf8((dir_.path() / "list").string()), scan.Folder());
  const ListRun list = RunList(settings);
  const ListExportResult& result = list.result;
  const std::vector<std::string>& red = list.red;
  std::string red_text;
  for (const std::string& line : red) red_text += line + "\n";
  EXPECT_EQ(result.failed, 0) << red_text;
  EXPECT_EQ(result.damaged_tables, 1) << red_text;
  EXPECT_EQ(result.ItemsCounted(), static_cast<int>(settings.rows.size())) << red_text;
  ASSERT_EQ(red.size(), 1u) << red_text;
  EXPECT_NE(red[0].find(": the database table MsgHeader-101 is damaged ("), std::string::npos) << red_text;
  EXPECT_EQ(list.end_message, "Save completed with errors: " + std::to_string(result.saved) + " items saved, 0 failed" +
                             (result.skipped > 0 ? ", " + std::to_string(result.skipped) + " items skipped" : "") +
                             ", 1 damaged tables. See the log.");
}

}  // namespace
