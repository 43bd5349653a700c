// Exact counts of both exports, per item kind, over the store samples of
// both layouts (private and public): every item the program lists is
// either written, and read back by an independent reader as an item of
// its kind, or skipped because the chosen output type has no writer for
// its kind, with its red line; nothing else. Save Mailbox runs once per
// output type over every mailbox; the list export runs over every folder
// in each of its modes. Damaged copies (a Body row or "Msg" records gone,
// a table's root page or a long-value page with one changed byte) end with
// the errors message, every lost item counted as failed.
//
// What the expectations rest on is written out here, from the product's
// rules, not taken from the code under test: which kinds each output type
// has no writer for, and the message class each writer makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "edbwriter/edb_writer.h"
#include "edbwriter/store_layouts.h"
#include "edbwriter/store_samples.h"
#include "export/files/list_export_run.h"
#include "export/pst/pst_files.h"
#include "export/pst/save_mailbox_run.h"
#include "platform/base/paths.h"
#include "platform/outlook/pst/backend/pst_backend.h"
#include "platform/outlook/rdo.h"
#include "store/folder_listing.h"
#include "store/store_globals.h"
#include "tests/common/testdata.h"
#include "tests/export/export_test_util.h"
#include "tests/export_files/checked_rows.h"
#include "tests/export_mail/mail_readers.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/store-dump/store_dump.h"
#include "util/util_globals.h"

namespace {

namespace fs = std::filesystem;
using tw_export_test::HaveProgram;
using tw_export_test::Quote;
using tw_export_test::RunCommand;
using tw_export_test::ScratchDir;
using tw_store_samples::Folder;
using tw_store_samples::Item;
using tw_store_samples::Mailbox;
using tw_store_samples::StoreLayout;

using Counts = std::map<std::string, int>;  // what -> how many

// ---- The rules the counts rest on --------------------------------------------

enum class Export { kSaveMailbox, kList };

const char* TypeName(ItemOutputMode mode) {
  switch (mode) {
    case ItemOutputMode::kPst: return "PST";
    case ItemOutputMode::kMsg: return "MSG";
    case ItemOutputMode::kHtml: return "HTML";
    case ItemOutputMode::kEml: return "EML";
  }
  return "?";
}

// The output type of a list export mode (not the attachment mode).
ItemOutputMode ItemModeOf(ListExportMode mode) {
  switch (mode) {
    case ListExportMode::kEml: return ItemOutputMode::kEml;
    case ListExportMode::kPst: return ItemOutputMode::kPst;
    case ListExportMode::kHtml: return ItemOutputMode::kHtml;
    default: return ItemOutputMode::kMsg;
  }
}

// The kind as the skip line names it.
std::string KindName(const std::string& type) {
  static const std::map<std::string, std::string> kNames = {
      {"appointment", "appointment"}, {"task", "task"},       {"notes", "note"},          {"distlist", "distribution list"},
      {"contact", "contact"},         {"activity", "journal entry"}, {"rss", "RSS post"}};
  const auto found = kNames.find(type);
  return found == kNames.end() ? type : found->second;
}

// True when the list export has a writer for items of `type` in one of its
// modes at least (its PST, MSG and HTML modes write every such kind).
bool ListWritesSomewhere(int layout, const std::string& type) {
  if (type == "mail" || type == "contact" || type == "appointment" || type == "notes" || type == "task") return true;
  return (layout == 2007 && type == "activity") || (layout == 2010 && type == "distlist");
}

// True when the export has no writer for items of `type` in `mode`.
bool Skips(Export export_kind, int layout, const std::string& type, ItemOutputMode mode) {
  if (export_kind == Export::kSaveMailbox) {
    if (mode != ItemOutputMode::kEml) return false;
    if (type == "appointment" || type == "task" || type == "notes" || type == "distlist") return true;
    // A 2007 journal entry has no EML form; the 2010 layout keeps journal
    // entries as mail, and its EML type writes them so.
    return layout == 2007 && (type == "activity" || type == "contact");
  }
  if (mode == ItemOutputMode::kEml) return type != "mail";
  return !ListWritesSomewhere(layout, type);
}

// The message class of the item a written listed item becomes: Save
// Mailbox writes RSS posts (and 2010 journal entries) as mail.
std::string WrittenClass(int layout, const std::string& type) {
  if (type == "contact") return "IPM.Contact";
  if (type == "appointment") return "IPM.Appointment";
  if (type == "task") return "IPM.Task";
  if (type == "notes") return "IPM.StickyNote";
  if (type == "distlist") return "IPM.DistList";
  if (type == "activity" && layout == 2007) return "IPM.Activity";
  return "IPM.Note";
}

// The skip line names an export that writes the kind: Save Mailbox's other
// types; for the list export its other dialog when the list writes the
// kind at all, else Save Mailbox, in the same type when it writes the kind
// in it.
std::string SkipLine(Export export_kind, int layout, const std::string& subject, const std::string& type,
                     ItemOutputMode mode) {
  std::string remedy = "choose PST, MSG or HTML";
  if (export_kind == Export::kList) {
    if (ListWritesSomewhere(layout, type)) remedy = "use Export to PST,MSG,HTML,Attachment";
    else if (!Skips(Export::kSaveMailbox, layout, type, mode)) remedy = "Save Mailbox writes them";
    else remedy = "Save Mailbox writes them as PST, MSG or HTML";
  }
  return "Skipped: " + subject + ": " + KindName(type) + " items are not written as " + TypeName(mode) + "; " + remedy;
}

// The end message of a run with these counts: a damaged table is no item,
// counted after them, and still an error.
std::string EndMessage(int saved, int failed, int skipped, int damaged_tables) {
  const std::string s = std::to_string(skipped) + " items skipped";
  const std::string d = std::to_string(damaged_tables) + " damaged tables";
  if (failed > 0 || damaged_tables > 0)
    return "Save completed with errors: " + std::to_string(saved) + " items saved, " + std::to_string(failed) +
           " failed" + (skipped > 0 ? ", " + s : "") + (damaged_tables > 0 ? ", " + d : "") + ". See the log.";
  return skipped > 0 ? "Save Successfully. " + s + ": see the log." : "Save Successfully";
}

// What one folder (or run) should give: written items by message class,
// skip lines, and the written items' names (subjects).
struct Expected {
  Counts written_classes;
  std::multiset<std::string> skip_lines;
  int written = 0;
  int skipped = 0;
  int contacts_through_sibling = 0;  // Save Mailbox EML of a 2010 contact: a .vcf
  void Add(Export export_kind, int layout, const std::string& type, const std::string& subject, ItemOutputMode mode) {
    if (Skips(export_kind, layout, type, mode)) {
      ++skipped;
      skip_lines.insert(SkipLine(export_kind, layout, subject, type, mode));
      return;
    }
    ++written;
    ++written_classes[WrittenClass(layout, type)];
    if (mode == ItemOutputMode::kEml && type == "contact") ++contacts_through_sibling;
  }
};

std::string Describe(const Counts& counts) {
  std::string text;
  for (const auto& [what, n] : counts) text += what + "=" + std::to_string(n) + " ";
  return text;
}

// ---- Independent readers -------------------------------------------------------

// The item directories pffexport makes under each folder of a PST, by the
// folder's path below the store's root ("Inbox/Sub") and by the item's
// kind as pffexport names it ("Message", "Contact", ...). Null when
// pffexport is not installed or fails.
std::unique_ptr<std::map<std::string, Counts>> PffItems(const fs::path& pst, std::string* failure) {
  if (!HaveProgram("pffexport")) return nullptr;
  ScratchDir into;
  const std::string target = (into.path() / "pff").string();
  std::string said;
  if (RunCommand("pffexport -q -t " + Quote(target) + " " + Quote(pst.string()) + " 2>&1", &said) != 0) {
    *failure = said;
    return nullptr;
  }
  auto items = std::make_unique<std::map<std::string, Counts>>();
  const fs::path root = target + ".export";
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_directory()) continue;
    const std::string name = it->path().filename().string();
    size_t digits = 0;
    while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[name.size() - 1 - digits]))) ++digits;
    if (digits < 5 || digits == name.size()) continue;
    const std::string kind = name.substr(0, name.size() - digits);
    if (kind == "Attachment" || kind == "Recipient") continue;
    // The folder path below the store's top folder.
    const fs::path relative = fs::relative(it->path().parent_path(), root);
    auto part = relative.begin();
    if (part != relative.end()) ++part;  // the top folder ("Top of Personal Folders")
    std::string folder;
    for (; part != relative.end(); ++part) folder += (folder.empty() ? "" : "/") + part->string();
    ++(*items)[folder][kind];
    it.disable_recursion_pending();
  }
  return items;
}

// pffexport's word for the kind of an item of a message class.
std::string PffKind(const std::string& message_class) {
  static const std::map<std::string, std::string> kKinds = {
      {"IPM.Note", "Message"},       {"IPM.Contact", "Contact"}, {"IPM.Appointment", "Appointment"},
      {"IPM.Task", "Task"},          {"IPM.StickyNote", "Note"}, {"IPM.Activity", "Activity"},
      {"IPM.DistList", "DistributionList"}};
  return kKinds.at(message_class);
}

Counts PffKinds(const Counts& classes) {
  Counts kinds;
  for (const auto& [message_class, n] : classes) kinds[PffKind(message_class)] += n;
  return kinds;
}

std::vector<std::string> FilesIn(const fs::path& folder, const std::string& extension) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file() && entry.path().extension() == extension) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// The files the file outputs of many runs left, read back in one batch per
// reader (one interpreter each keeps the test fast) and then compared
// folder by folder: .msg files by their message class (olefile), .html
// pages and .eml files (and a 2010 contact's .vcf) by their number, each
// one read without error.
class FileChecks {
 public:
  void Add(const fs::path& folder, ItemOutputMode mode, const Expected& expected, const std::string& where) {
    checks_.push_back({folder, mode, expected, where});
  }

  // Reads every file of the folders added, reports each folder's
  // differences as test failures and forgets them; a missing reader goes
  // into `skipped_readers`.
  void Verify(std::set<std::string>* skipped_readers) {
    std::vector<std::string> msgs, pages, mails;
    for (const Check& check : checks_) {
      std::vector<std::string>& batch = check.mode == ItemOutputMode::kMsg    ? msgs
                                        : check.mode == ItemOutputMode::kHtml ? pages
                                                                              : mails;
      for (const std::string& file : FilesIn(check.folder, Extension(check.mode))) batch.push_back(file);
    }
    const bool olefile = tw_mail_test::HaveOlefile();
    if (!olefile) skipped_readers->insert("olefile");
    read_ = tw_mail_test::ReadHtmlPages(pages);
    for (auto& entry : tw_mail_test::ReadMails(mails, /*strict=*/false)) read_.insert(entry);
    if (olefile)
      for (auto& entry : tw_mail_test::ReadMsgFiles(msgs)) read_.insert(entry);
    for (const Check& check : checks_) EXPECT_EQ(Differences(check, olefile), "") << check.where;
    checks_.clear();
    read_.clear();
  }

 private:
  struct Check {
    fs::path folder;
    ItemOutputMode mode;
    Expected expected;
    std::string where;
  };

  static const char* Extension(ItemOutputMode mode) {
    return mode == ItemOutputMode::kMsg ? ".msg" : mode == ItemOutputMode::kHtml ? ".html" : ".eml";
  }

  std::string Differences(const Check& check, bool olefile) const {
    const Expected& expected = check.expected;
    const std::vector<std::string> files = FilesIn(check.folder, Extension(check.mode));
    std::string problems;
    int wanted = expected.written;
    if (check.mode == ItemOutputMode::kEml) {
      wanted -= expected.contacts_through_sibling;
      const auto cards = FilesIn(check.folder, ".vcf");
      if (static_cast<int>(cards.size()) != expected.contacts_through_sibling)
        problems += std::to_string(cards.size()) + " .vcf files, expected " +
                    std::to_string(expected.contacts_through_sibling) + "; ";
    }
    if (static_cast<int>(files.size()) != wanted)
      problems += std::to_string(files.size()) + " " + Extension(check.mode) + " files, expected " +
                  std::to_string(wanted) + "; ";
    Counts classes;
    for (const std::string& file : files) {
      const auto fields = read_.find(file);
      if (fields == read_.end()) continue;  // no reader for it
      const auto error = fields->second.find("error");
      if (error != fields->second.end() && !error->second.empty()) problems += file + ": " + error->second + "; ";
      const auto message_class = fields->second.find("class");
      if (check.mode == ItemOutputMode::kMsg) ++classes[message_class == fields->second.end() ? "?" : message_class->second];
    }
    if (check.mode == ItemOutputMode::kMsg && olefile && classes != expected.written_classes)
      problems += "classes read " + Describe(classes) + "expected " + Describe(expected.written_classes) + "; ";
    return problems;
  }

  std::vector<Check> checks_;
  std::map<std::string, tw_mail_test::Fields> read_;
};

void ReportSkippedReaders(const std::set<std::string>& readers) {
  for (const std::string& reader : readers)
    std::printf("[ SKIP ] %s not installed: that independent reader's checks were skipped\n", reader.c_str());
}

// ---- The sample's side -------------------------------------------------------------

int LayoutNumber(const tw_store_samples::Store& store) { return store.layout == StoreLayout::k2007 ? 2007 : 2010; }

const Folder* FolderByLevels(const tw_store_samples::Store& store, const Mailbox& mailbox,
                             const std::vector<CString>& levels) {
  const std::vector<Folder>* children = &mailbox.folders;
  const Folder* found = nullptr;
  for (const CString& level : levels) {
    found = nullptr;
    for (const Folder& folder : *children)
      if (CString(folder.ShownName(store.layout)) == level) found = &folder;
    if (!found) return nullptr;
    children = &found->children;
  }
  return found;
}

const Mailbox* MailboxNamed(const tw_store_samples::Store& store, const CString& shown) {
  for (const Mailbox& mailbox : store.mailboxes)
    if (CString(mailbox.ShownName()) == shown) return &mailbox;
  return nullptr;
}

// What a damaged copy loses: the items `lost` names (null: none), or, with
// `some_lost`, at least one item the test does not name (every item is
// still either saved or failed).
struct Damage {
  std::function<bool(const Mailbox&, const Item&)> lost;
  bool some_lost = false;
  // The items `lost` names go with a table nothing of which can be read:
  // the run cannot tell how many there were, and fails once per table.
  bool whole_table = false;
  // How many damaged tables the run must count, when the damage says (-1: not checked).
  int damaged_tables = -1;
  bool Lost(const Mailbox& mailbox, const Item& item) const { return lost && lost(mailbox, item); }
};

// ---- The runs -----------------------------------------------------------------------

struct LoggedLine {
  std::string text;
  bool red;
};

// A run's log: its text for messages, its red skip lines, the number of
// its red failure lines and, among those, the lines that name a damaged
// table of the database (each counted as a damaged table, not an item).
struct LogSummary {
  std::string text;
  std::multiset<std::string> skip_lines;
  int failed_lines = 0;
  int damaged_table_lines = 0;
  explicit LogSummary(const std::vector<LoggedLine>& log) {
    for (const LoggedLine& line : log) {
      text += (line.red ? "! " : "  ") + line.text + "\n";
      if (line.red && line.text.rfind("Skipped: ", 0) == 0) skip_lines.insert(line.text);
      if (line.red && line.text.rfind("Failed: ", 0) == 0) ++failed_lines;
      const bool named_damaged = line.text.find(": the database table ") != std::string::npos &&
                                 line.text.find(" pages could not be read); items stored there may be missing") !=
                                     std::string::npos;
      // A message table nothing of which can be read, as the walk meets it.
      const bool met_unreadable = line.text.find(": the folder's item table cannot be read from the database") !=
                                      std::string::npos ||
                                  line.text.find(": the table cannot be read from the database") != std::string::npos;
      if (line.red && (named_damaged || met_unreadable)) ++damaged_table_lines;
    }
  }
};

// Runs the list export; its log lines and end messages.
ListExportResult RunList(const ListExportSettings& settings, std::vector<LoggedLine>* log,
                         std::vector<std::string>* end_messages) {
  ListExportCallbacks callbacks;
  callbacks.log = [&](const CString& line, std::uint32_t colour) {
    log->push_back({line.ToUtf8(), colour == kListLogFailureColour});
  };
  callbacks.end_message = [&](const CString& message, const CString&) { end_messages->push_back(message.ToUtf8()); };
  const std::atomic<int> abort{0};
  return RunListExport(settings, callbacks, abort);
}

class KindCounts : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string xdg = (dir_.path() / "xdg").string();
    fs::create_directories(xdg);
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    SetRdoProfilePath("");
    InstallPstBackend();
  }

  void Scan(const std::string& file, const tw_store_samples::Store& store) {
    scan_ = std::make_unique<tw_store_dump::HeadlessScan>();
    scan_->Run(CString::FromUtf8(file), CString::FromUtf8(tw_store_test::LayoutOf(store)));
    ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess) << file;
  }

  // Save Mailbox of every mailbox in `mode` into a fresh destination;
  // checks the counts, the log and the outputs against the sample
  // (`damage` names what a damaged copy loses).
  void CheckSaveMailbox(const tw_store_samples::Store& store, ItemOutputMode mode, const Damage& damage = {}) {
    SCOPED_TRACE(std::string("Save Mailbox ") + TypeName(mode));
    const int layout = LayoutNumber(store);
    CMainDlgMembers& dialog = scan_->Dialog();
    dialog.m_wndTree.CheckItem(dialog.m_hRootItem);
    dialog.m_wndTree.CheckChildren(dialog.m_hRootItem);
    const fs::path dest = dir_.path() / ("save-" + std::string(TypeName(mode)) + std::to_string(++runs_));
    SaveMailboxSettings settings;
    settings.destination = CString::FromUtf8((dest / "Korvane").string());
    settings.type = mode;
    settings.layout = CString::FromUtf8(tw_store_test::LayoutOf(store));
    settings.store_kind = g_StoreKind;
    settings.mailboxes = CollectCheckedMailboxes(dialog, settings.layout);
    settings.sibling_program = CString::FromUtf8(VOSTREL_BINARY);
    settings.temp_folder = scan_->Folder();
    std::vector<LoggedLine> log;
    SaveMailboxCallbacks callbacks;
    callbacks.log = [&](const CString& line, SaveLogColour colour) {
      log.push_back({line.ToUtf8(), colour == SaveLogColour::kFailure});
    };
    SaveMailboxAbortFlag abort{0};
    const SaveMailboxOutcome outcome = RunSaveMailbox(settings, callbacks, abort);
    const LogSummary summary(log);
    const std::string& log_text = summary.text;

    Expected all;
    int lost = 0, folders = 0;
    std::set<std::string> skipped_readers;
    ASSERT_EQ(outcome.outputs.size(), settings.mailboxes.size()) << log_text;
    for (size_t m = 0; m < settings.mailboxes.size(); ++m) {
      const SaveMailboxSelection& selection = settings.mailboxes[m];
      const Mailbox* mailbox = MailboxNamed(store, selection.display_name);
      ASSERT_TRUE(mailbox) << selection.display_name.ToUtf8();
      const fs::path output = outcome.outputs[m].ToUtf8();
      std::string pff_failure;
      const auto pff = mode == ItemOutputMode::kPst ? PffItems(output, &pff_failure) : nullptr;
      if (mode == ItemOutputMode::kPst && !pff) {
        EXPECT_EQ(pff_failure, "") << "pffexport cannot read " << output;
        if (pff_failure.empty()) skipped_readers.insert("pffexport");
      }
      for (const SaveMailboxFolder& selected : selection.folders) {
        const Folder* folder = FolderByLevels(store, *mailbox, selected.levels);
        ASSERT_TRUE(folder) << SafeFolderPath(selected.levels, u'/').ToUtf8();
        Expected expected;
        for (const Item* item : folder->ListedItems()) {
          if (damage.whole_table && damage.Lost(*mailbox, *item)) {
            ++lost;  // never read: neither written nor skipped
            continue;
          }
          const std::string subject = Utf16ToUtf8(item->FullSubject());
          expected.Add(Export::kSaveMailbox, layout, item->kind, subject, mode);
          all.Add(Export::kSaveMailbox, layout, item->kind, subject, mode);
          if (!Skips(Export::kSaveMailbox, layout, item->kind, mode) && damage.Lost(*mailbox, *item)) ++lost;
        }
        ++folders;
        const std::string where = SafeFolderPath(selected.levels, u'/').ToUtf8();
        if (mode == ItemOutputMode::kPst) {
          if (!pff || damage.lost || damage.some_lost) continue;
          const std::string key = where.substr(1);
          const auto found = pff->find(key);
          const Counts got = found == pff->end() ? Counts() : found->second;
          EXPECT_EQ(Describe(got), Describe(PffKinds(expected.written_classes))) << "pffexport, folder " << key;
        } else if (!damage.lost && !damage.some_lost) {
          file_checks_.Add(output.string() + where, mode, expected, where);
        }
      }
    }
    file_checks_.Verify(&skipped_readers);
    ReportSkippedReaders(skipped_readers);
    EXPECT_GT(folders, 0);
    EXPECT_GT(all.written, 0);
    EXPECT_EQ(summary.skip_lines, all.skip_lines) << log_text;
    EXPECT_EQ(outcome.skipped, all.skipped) << log_text;
    std::printf("[ NOTE ] Save Mailbox %s: %s\n", TypeName(mode), outcome.message.ToUtf8().c_str());
    if (damage.lost) {
      EXPECT_GT(lost, 0) << "the damage loses no item of this sample";
    }
    // Every item the run met is in exactly one item count; a damaged table
    // is counted apart, once.
    EXPECT_EQ(outcome.ItemsCounted(), all.written + all.skipped) << log_text;
    EXPECT_EQ(outcome.damaged_tables, summary.damaged_table_lines) << log_text;
    if (damage.damaged_tables >= 0) {
      EXPECT_EQ(outcome.damaged_tables, damage.damaged_tables) << log_text;
    }
    EXPECT_EQ(outcome.outputs_not_made, 0) << log_text;
    if (damage.some_lost) {
      EXPECT_GT(outcome.failed, 0) << log_text;
      EXPECT_EQ(outcome.saved + outcome.failed, all.written) << log_text;
    } else if (damage.whole_table) {
      EXPECT_EQ(outcome.failed, 0) << "the table's items were never met: " << log_text;
      EXPECT_GT(outcome.damaged_tables, 0) << log_text;
      EXPECT_EQ(outcome.saved, all.written) << log_text;
    } else {
      EXPECT_EQ(outcome.failed, lost) << log_text;
      EXPECT_EQ(outcome.saved, all.written - lost) << log_text;
    }
    EXPECT_EQ(summary.failed_lines, outcome.failed + outcome.damaged_tables) << log_text;
    EXPECT_EQ(outcome.message.ToUtf8(),
              EndMessage(outcome.saved, outcome.failed, outcome.skipped, outcome.damaged_tables));
  }

  // The list export of every folder of every mailbox, each mode.
  void CheckListExport(const tw_store_samples::Store& store, const std::vector<ListExportMode>& modes,
                       const Damage& damage = {}) {
    const int layout = LayoutNumber(store);
    CMainDlgMembers& dialog = scan_->Dialog();
    int folders = 0;
    std::set<std::string> skipped_readers;
    for (const Mailbox& mailbox : store.mailboxes) {
      HTREEITEM mailbox_item = nullptr;
      for (HTREEITEM child = dialog.m_wndTree.GetChildItem(dialog.m_hRootItem); child;
           child = dialog.m_wndTree.GetNextSiblingItem(child))
        if (dialog.m_wndTree.GetItemText(child) == CString(mailbox.ShownName())) mailbox_item = child;
      ASSERT_TRUE(mailbox_item) << Utf16ToUtf8(mailbox.ShownName());
      for (const Folder* folder : tw_store_samples::AllFolders(mailbox)) {
        const std::vector<const Item*> listed = folder->ListedItems();
        if (listed.empty()) continue;
        const HTREEITEM tree_item = FindTreeItem(mailbox_item, CString(folder->ShownName(store.layout)));
        ASSERT_TRUE(tree_item) << Utf16ToUtf8(folder->name);
        g_SelectedTreeItem = tree_item;
        LoadFolderItems(&dialog, tree_item);
        ++folders;
        for (ListExportMode mode : modes)
          CheckListFolder(store, mailbox, *folder, tree_item, mode, layout, damage, &skipped_readers);
      }
    }
    file_checks_.Verify(&skipped_readers);
    ReportSkippedReaders(skipped_readers);
    EXPECT_GT(folders, 0);
    if (damage.lost || damage.some_lost) {
      EXPECT_GT(list_failed_, 0) << "no list export failed on the damaged copy";
    }
  }

  HTREEITEM FindTreeItem(HTREEITEM parent, const CString& name) {
    const CTreeCtrl& tree = scan_->Dialog().m_wndTree;
    for (HTREEITEM child = tree.GetChildItem(parent); child; child = tree.GetNextSiblingItem(child)) {
      if (tree.GetItemText(child) == name) return child;
      if (HTREEITEM below = FindTreeItem(child, name)) return below;
    }
    return nullptr;
  }

  void CheckListFolder(const tw_store_samples::Store& store, const Mailbox& mailbox, const Folder& folder,
                       HTREEITEM tree_item, ListExportMode list_mode, int layout, const Damage& damage,
                       std::set<std::string>* skipped_readers) {
    static const char* const kModeNames[] = {"eml", "pst", "msg", "html", "att"};
    SCOPED_TRACE("list export " + std::string(kModeNames[static_cast<int>(list_mode)]) + " of " +
                 Utf16ToUtf8(mailbox.ShownName()) + "/" + Utf16ToUtf8(folder.name));
    const fs::path dest = dir_.path() / ("list" + std::to_string(++runs_));
    const ListExportSettings settings =
        CheckedRowsSettings(scan_->Dialog(), tree_item, list_mode, CString::FromUtf8(tw_store_test::LayoutOf(store)),
                            CString::FromUtf8(dest.string()), scan_->Folder());

    // The rows are the sample's listed items, kind for kind.
    const std::vector<const Item*> listed = folder.ListedItems();
    Counts listed_types, row_types;
    for (const Item* item : listed) ++listed_types[item->kind];
    for (const ListExportRow& row : settings.rows) ++row_types[row.type.ToUtf8()];
    ASSERT_EQ(Describe(row_types), Describe(listed_types));

    std::vector<LoggedLine> log;
    std::vector<std::string> end_messages;
    const ListExportResult result = RunList(settings, &log, &end_messages);
    const LogSummary summary(log);
    const std::string& log_text = summary.text;

    Expected expected;
    int lost = 0;
    std::multiset<std::string> attachment_bytes;
    for (const Item* item : listed) {
      const bool lost_item = damage.Lost(mailbox, *item);
      if (list_mode == ListExportMode::kAttachments) {
        if (!item->HasAttachments()) continue;
        ++expected.written;
        lost += lost_item;
        for (const auto& attachment : item->attachments) attachment_bytes.insert(attachment.bytes);
        continue;
      }
      const ItemOutputMode mode = ItemModeOf(list_mode);
      expected.Add(Export::kList, layout, item->kind, Utf16ToUtf8(item->FullSubject()), mode);
      if (!Skips(Export::kList, layout, item->kind, mode)) lost += lost_item;
    }
    ASSERT_EQ(end_messages.size(), 1u) << log_text;
    EXPECT_EQ(summary.skip_lines, expected.skip_lines) << log_text;
    EXPECT_EQ(result.skipped, expected.skipped) << log_text;
    EXPECT_EQ(result.ItemsCounted(), expected.written + expected.skipped) << log_text;
    EXPECT_EQ(result.damaged_tables, summary.damaged_table_lines) << log_text;
    EXPECT_EQ(result.outputs_not_made, 0) << log_text;
    if (damage.some_lost) {
      EXPECT_EQ(result.saved + result.failed, expected.written) << log_text;
    } else {
      EXPECT_EQ(result.failed, lost) << log_text;
      EXPECT_EQ(result.saved, expected.written - lost) << log_text;
    }
    EXPECT_EQ(summary.failed_lines, result.failed + result.damaged_tables) << log_text;
    EXPECT_EQ(end_messages[0], EndMessage(result.saved, result.failed, result.skipped, result.damaged_tables));
    list_failed_ += result.failed + result.damaged_tables;
    if (damage.lost || damage.some_lost) return;  // the outputs of a damaged copy are not compared

    const fs::path out = result.destination.ToUtf8();
    switch (list_mode) {
      case ListExportMode::kAttachments: {
        int folders = 0;
        std::multiset<std::string> written;
        for (const auto& entry : fs::directory_iterator(out)) {
          if (!entry.is_directory()) continue;
          ++folders;
          for (const auto& file : fs::directory_iterator(entry.path()))
            written.insert(tw_export_test::ReadBytes(file.path().string()));
        }
        EXPECT_EQ(folders, expected.written);
        EXPECT_TRUE(written == attachment_bytes) << "attachment bytes differ";
        break;
      }
      case ListExportMode::kPst: {
        std::string failure;
        const auto pff = PffItems(result.pst_path.ToUtf8(), &failure);
        EXPECT_EQ(failure, "") << "pffexport cannot read " << result.pst_path.ToUtf8();
        if (!pff) {
          if (failure.empty()) skipped_readers->insert("pffexport");
          break;
        }
        const std::string key = settings.selected_folder_name.ToUtf8();
        const auto found = pff->find(key);
        const Counts got = found == pff->end() ? Counts() : found->second;
        EXPECT_EQ(Describe(got), Describe(PffKinds(expected.written_classes))) << "pffexport, folder " << key;
        break;
      }
      default: {
        file_checks_.Add(out, ItemModeOf(list_mode), expected, "list export of " + out.string());
      }
    }
  }

  // The list export of the listed folder `tree_item` in `list_mode` (MSG
  // or EML) with the rows as the truth.
  void CheckListedRows(int layout, HTREEITEM tree_item, ListExportMode list_mode) {
    CMainDlgMembers& dialog = scan_->Dialog();
    SCOPED_TRACE(dialog.m_wndTree.GetItemText(tree_item).ToUtf8());
    const ItemOutputMode mode = ItemModeOf(list_mode);
    const ListExportSettings settings = CheckedRowsSettings(
        dialog, tree_item, list_mode, CString::FromUtf8(std::to_string(layout)),
        CString::FromUtf8((dir_.path() / ("real" + std::to_string(++runs_))).string()), scan_->Folder());
    Expected expected;
    for (const ListExportRow& row : settings.rows)
      expected.Add(Export::kList, layout, row.type.ToUtf8(), row.subject.ToUtf8(), mode);
    std::vector<LoggedLine> log;
    std::vector<std::string> end_messages;
    const ListExportResult result = RunList(settings, &log, &end_messages);
    const LogSummary summary(log);
    EXPECT_EQ(summary.skip_lines, expected.skip_lines) << summary.text;
    EXPECT_EQ(result.skipped, expected.skipped);
    EXPECT_EQ(result.saved + result.failed, expected.written);
    EXPECT_EQ(result.ItemsCounted(), static_cast<int>(settings.rows.size()));
    EXPECT_EQ(summary.failed_lines, result.failed + result.damaged_tables);
    EXPECT_EQ(result.end_message.ToUtf8(),
              EndMessage(result.saved, result.failed, result.skipped, result.damaged_tables));
    const auto files = FilesIn(fs::path(result.destination.ToUtf8()), mode == ItemOutputMode::kEml ? ".eml" : ".msg");
    // A failed item may still be on disk, written without what was lost.
    EXPECT_GE(static_cast<int>(files.size()), result.saved);
    EXPECT_LE(static_cast<int>(files.size()), result.saved + result.failed);
  }

  ScratchDir dir_;
  std::unique_ptr<tw_store_dump::HeadlessScan> scan_;
  int runs_ = 0;
  int list_failed_ = 0;  // failures of the list exports so far
  FileChecks file_checks_;
};

const std::vector<ItemOutputMode> kSaveTypes = {ItemOutputMode::kPst, ItemOutputMode::kMsg, ItemOutputMode::kEml,
                                                ItemOutputMode::kHtml};
const std::vector<ListExportMode> kListModes = {ListExportMode::kEml, ListExportMode::kMsg, ListExportMode::kHtml,
                                                ListExportMode::kPst, ListExportMode::kAttachments};

// Every output of both exports, one sample per case (one scan each).
class EverySample : public KindCounts, public ::testing::WithParamInterface<const char*> {};

TEST_P(EverySample, both_exports_write_or_skip_every_listed_item_by_its_kind) {
  const std::string sample = GetParam();
  const tw_store_samples::Store& store = tw_store_samples::StoreSample(sample);
  Scan(tw_store_test::SampleFile(sample), store);
  for (ItemOutputMode mode : kSaveTypes) CheckSaveMailbox(store, mode);
  CheckListExport(store, kListModes);
}

INSTANTIATE_TEST_SUITE_P(StoreSamples, EverySample,
                         ::testing::Values("store-2007-private", "store-2007-public", "store-2010-private",
                                           "store-2010-public"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// ---- Damaged copies ------------------------------------------------------------------

// One changed byte in a page of a written sample: the high byte of the
// page's tag count, so that its tag array reaches past the page's end and
// nothing on the page can be read.
void BreakPage(const std::string& path, const tw_edbw::Layout& layout, uint32_t page_number) {
  std::string bytes = tw_export_test::ReadBytes(path);
  const size_t at = static_cast<size_t>(page_number + 1) * layout.page_size + 35;
  ASSERT_LT(at, bytes.size());
  bytes[at] = static_cast<char>(0x7f);
  tw_export_test::WriteBytes(path, bytes);
}

enum class BrokenPage { kNone, kRoot, kFirstLongValue };

struct DamagedCase {
  const char* name;
  const char* sample;
  BrokenPage page;
  const char* table;  // the table whose page is broken
  Damage damage;
  // A change to the sample's database before it is written (none: null).
  std::function<void(tw_edbw::Database&)> edit;
};

// The first listed mail of the sample's first mailbox's Inbox.
const Item& FirstInboxMail(const std::string& sample) {
  const Mailbox& mailbox = tw_store_samples::StoreSample(sample).mailboxes.front();
  for (const Item* item : tw_store_samples::FindFolder(mailbox, u"Inbox")->ListedItems())
    if (item->kind == "mail") return *item;
  throw std::logic_error("no mail in the Inbox of " + sample);
}

// Takes the key off the row the listing shows for the item with `key` (the
// 2007 per-folder row, the 2010 header row); its record and attachments
// stay.
void DropListedKey(tw_edbw::Database& db, uint64_t key) {
  for (tw_edbw::Table& table : db.tables) {
    if (table.name == "Msg" || table.name == "Attachment" || table.name.rfind("Body", 0) == 0) continue;
    for (tw_edbw::Row& row : table.rows)
      row.erase(std::remove_if(row.begin(), row.end(),
                               [&](const tw_edbw::Cell& cell) {
                                 if (cell.column.name != "N67b0") return false;
                                 uint64_t stored = 0;
                                 for (char byte : cell.value.data) stored = (stored << 8) | static_cast<unsigned char>(byte);
                                 return stored == key;
                               }),
                row.end());
  }
}

bool RecordGone(const Mailbox&, const Item& item) { return item.record < 0; }

TEST_F(KindCounts, damaged_copies_end_with_the_errors_message_and_count_every_lost_item) {
  const DamagedCase cases[] = {
      {"a Body row missing", "store-2010-missing-body", BrokenPage::kNone, "", {RecordGone}, {}},
      {"two Msg records missing", "store-2007-missing-msg", BrokenPage::kNone, "", {RecordGone}, {}},
      {"a mailbox's Body table missing", "store-2010-no-body-table", BrokenPage::kNone, "", {RecordGone}, {}},
      {"the Body table's root page broken", "store-2010-private", BrokenPage::kRoot, "Body-101",
       {[](const Mailbox& mailbox, const Item&) { return mailbox.number == 101; }}, {}},
      {"the Msg table's root page broken", "store-2007-private", BrokenPage::kRoot, "Msg",
       {[](const Mailbox&, const Item&) { return true; }}, {}},
      {"an attachment's long-value page broken (2010)", "store-2010-private", BrokenPage::kFirstLongValue, "Body-101",
       {nullptr, true}, {}},
      {"an attachment's long-value page broken (2007)", "store-2007-private", BrokenPage::kFirstLongValue,
       "Attachment", {nullptr, true}, {}},
  };
  // A listed row without its key, in each layout: nothing of the item can be found.
  std::vector<DamagedCase> keyless;
  for (const char* sample : {"store-2010-private", "store-2007-private"}) {
    const uint64_t key = FirstInboxMail(sample).key;
    keyless.push_back({"a listed row without its key", sample, BrokenPage::kNone, "",
                       {[key](const Mailbox&, const Item& item) { return item.key == key; }},
                       [key](tw_edbw::Database& db) { DropListedKey(db, key); }});
  }
  std::vector<const DamagedCase*> all;
  for (const DamagedCase& c : cases) all.push_back(&c);
  for (const DamagedCase& c : keyless) all.push_back(&c);
  for (const DamagedCase* damaged : all) {
    const DamagedCase& c = *damaged;
    SCOPED_TRACE(std::string(c.name) + " (" + c.sample + ")");
    const tw_store_samples::Store& store = tw_store_samples::StoreSample(c.sample);
    std::string file = tw_store_test::SampleFile(c.sample);
    if (c.page != BrokenPage::kNone || c.edit) {
      file = (dir_.path() / (std::string(c.sample) + "-damaged.edb")).string();
      tw_edbw::Database db = tw_store_samples::StoreDatabase(c.sample);
      if (c.edit) c.edit(db);
      const tw_edbw::Layout layout = tw_edbw::WriteDatabase(db, file);
      if (c.page != BrokenPage::kNone) {
        const tw_edbw::TableLayout* table = layout.Find(c.table);
        ASSERT_TRUE(table) << c.table;
        if (c.page == BrokenPage::kRoot) {
          BreakPage(file, layout, table->records.root_page);
        } else {
          ASSERT_TRUE(table->long_values && !table->long_values->leaf_pages.empty()) << c.table;
          BreakPage(file, layout, table->long_values->leaf_pages.front());
        }
      }
    }
    Scan(file, store);
    list_failed_ = 0;
    for (ItemOutputMode mode : {ItemOutputMode::kEml, ItemOutputMode::kMsg}) CheckSaveMailbox(store, mode, c.damage);
    CheckListExport(store, {ListExportMode::kMsg, ListExportMode::kAttachments}, c.damage);
  }
}

// A table nothing of which can be read: a 2007 folder's own item table
// (the folder lists nothing, and Save Mailbox cannot read its rows), or a
// 2010 mailbox's message table (none of its messages reaches the lists).
// Their items are lost, and the run must say so rather than end "Save
// Successfully".
TEST_F(KindCounts, a_message_table_that_cannot_be_read_is_a_counted_failure) {
  struct Case {
    const char* sample;
    const char* folder;  // 2007: the folder whose own table breaks; 2010: none
    const char* table;   // 2010: the mailbox's header table that breaks
    int mailbox_number;  // 2010: the mailbox it belongs to
  };
  const Case cases[] = {{"store-2007-private", "Inbox", nullptr, 0}, {"store-2010-private", nullptr, "MsgHeader-101", 101}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    const tw_store_samples::Store& store = tw_store_samples::StoreSample(c.sample);
    const std::string file = (dir_.path() / (std::string(c.sample) + "-table-broken.edb")).string();
    const tw_edbw::Layout layout = tw_edbw::WriteDatabase(tw_store_samples::StoreDatabase(c.sample), file);
    std::function<bool(const Mailbox&, const Item&)> lost;
    std::string table_name;
    if (c.folder) {
      const Mailbox& mailbox = store.mailboxes.front();
      const tw_store_samples::Folder* folder = tw_store_samples::FindFolder(mailbox, Utf8ToUtf16(c.folder));
      ASSERT_TRUE(folder);
      table_name = tw_store_samples::FolderTableName2007(folder->id);
      const std::vector<const Item*> items = folder->ListedItems();
      lost = [number = mailbox.number, items](const Mailbox& m, const Item& item) {
        return m.number == number && std::find(items.begin(), items.end(), &item) != items.end();
      };
    } else {
      table_name = c.table;
      lost = [number = uint64_t(c.mailbox_number)](const Mailbox& m, const Item&) { return m.number == number; };
    }
    const tw_edbw::TableLayout* table = layout.Find(table_name);
    ASSERT_TRUE(table) << table_name;
    BreakPage(file, layout, table->records.root_page);
    Scan(file, store);
    // One table, told once although the walk meets it and the reader noted it.
    const Damage damage{lost, false, true, 1};
    for (ItemOutputMode mode : {ItemOutputMode::kEml, ItemOutputMode::kMsg}) CheckSaveMailbox(store, mode, damage);
  }
}

// ---- Real stores ---------------------------------------------------------------------

// Exchange stores made by real servers, when the shared test data holds
// some (exchange/2007/*.edb, exchange/2010/*.edb): the list export of every
// folder in MSG and EML, its rows as the truth. Every row is written,
// skipped with its line when its kind has no writer in the mode, or failed
// with its line; the saved ones are the files on disk.
TEST_F(KindCounts, real_stores_write_or_skip_every_listed_item_by_its_kind) {
  TW_REQUIRE_TESTDATA("exchange");
  int stores = 0;
  for (const char* layout_word : {"2007", "2010"}) {
    const fs::path folder = tw_test::TestDataDir() / "exchange" / layout_word;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (entry.path().extension() != ".edb") continue;
      SCOPED_TRACE(entry.path().string());
      ++stores;
      scan_ = std::make_unique<tw_store_dump::HeadlessScan>();
      scan_->Run(CString::FromUtf8(entry.path().string()), CString::FromUtf8(layout_word));
      ASSERT_EQ(g_LastScanEnding, ScanEnding::kSuccess);
      CMainDlgMembers& dialog = scan_->Dialog();
      std::vector<HTREEITEM> pending{dialog.m_hRootItem};
      while (!pending.empty()) {
        const HTREEITEM item = pending.back();
        pending.pop_back();
        for (HTREEITEM child = dialog.m_wndTree.GetChildItem(item); child;
             child = dialog.m_wndTree.GetNextSiblingItem(child))
          pending.push_back(child);
        if (item == dialog.m_hRootItem) continue;
        g_SelectedTreeItem = item;
        LoadFolderItems(&dialog, item);
        if (dialog.m_wndList.GetItemCount() == 0) continue;
        for (ListExportMode mode : {ListExportMode::kMsg, ListExportMode::kEml})
          CheckListedRows(std::atoi(layout_word), item, mode);
      }
    }
  }
  if (stores == 0) GTEST_SKIP() << "no Exchange store in ../shared/testdata/exchange/2007 or /2010";
}

}  // namespace
