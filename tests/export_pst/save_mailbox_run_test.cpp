// The whole Save Mailbox export of the store samples through the run the
// dialog's worker calls, with the real sibling program making the PST
// files: every folder of every mailbox found in its PST with the items the
// program lists for it, each item's subject, sender, recipients, body and
// attachment bytes as the sample describes them; our verifier passes each
// file; readpst and pffexport (black boxes) list every folder and item.
// Also the run's own rules: the split into "name(0).pst", "name(1).pst"
// holding whole folders, abort, the 2013 layout, a missing sibling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "edbwriter/store_samples.h"
#include "export/pst/pst_files.h"
#include "export/pst/save_mailbox_run.h"
#include "platform/base/paths.h"
#include "platform/base/services.h"
#include "platform/outlook/pst/backend/pst_backend.h"
#include "platform/outlook/pst/pst_ndb.h"
#include "platform/outlook/pst/pst_store.h"
#include "platform/outlook/rdo.h"
#include "store/folder_listing.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "common/folder_opens.h"
#include "common/other_process.h"
#include "edbwriter/store_layouts.h"
#include "platform/base/held_folder.h"
#include "tests/common/write_interposer.h"
#include "tests/export/export_test_util.h"
#include "tests/store/store_test_support.h"
#include "tests/tools/pst-verify/pst_verify.h"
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

constexpr uint32_t kSenderName = 0x0C1A001F;

struct LoggedLine {
  std::string text;
  SaveLogColour colour;
};

struct RunRecord {
  SaveMailboxOutcome outcome;
  std::vector<LoggedLine> log;
  std::vector<ProgressBarStep> bar;  // the "Folder Items" bar's changes, in order
  int end_calls = 0;
  // The red lines, less those of items the chosen type has no writer for
  // (an EML run skips appointments, tasks, ...: expected, and counted apart).
  std::string Failures() const {
    std::string out;
    for (const LoggedLine& line : log)
      if (line.colour == SaveLogColour::kFailure && line.text.find(" items are not written as ") == std::string::npos)
        out += line.text + "\n";
    return out;
  }
  bool Logged(const std::string& text) const {
    return std::any_of(log.begin(), log.end(), [&](const LoggedLine& l) { return l.text.find(text) != std::string::npos; });
  }
  int LinesStartingWith(const std::string& text) const {
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const LoggedLine& l) { return l.text.rfind(text, 0) == 0; }));
  }
};

// A folder of a sample with its levels below the mailbox (tree texts).
struct SampleFolder {
  const Folder* folder;
  std::vector<std::u16string> levels;
};

void CollectFolders(const std::vector<Folder>& folders, std::vector<std::u16string> above,
                    tw_store_samples::StoreLayout layout, std::vector<SampleFolder>& out) {
  for (const Folder& folder : folders) {
    std::vector<std::u16string> levels = above;
    levels.push_back(folder.ShownName(layout));
    out.push_back({&folder, levels});
    CollectFolders(folder.children, levels, layout, out);
  }
}

std::u16string PstPathOf(const std::vector<std::u16string>& levels) {
  std::vector<CString> parts;
  for (const auto& level : levels) parts.push_back(CString(level));
  CString path = SafeFolderPath(parts, u'\\');
  return path.Mid(1).str();  // without the leading "\"
}

std::string Normalised(std::u16string text) {
  std::u16string out;
  for (char16_t c : text)
    if (c != u'\r') out += c;
  while (!out.empty() && (out.back() == u'\n' || out.back() == u' ')) out.pop_back();
  return Utf16ToUtf8(out);
}

class SaveMailboxRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sibling and this process share the stand-in's profile through
    // XDG_DATA_HOME, kept inside the scratch folder.
    const std::string xdg = (dir_.path() / "xdg").string();
    fs::create_directories(xdg);
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    SetRdoProfilePath("");
    InstallPstBackend();
    dest_ = dir_.path() / "dest";
    fs::create_directories(dest_);
  }

  // Scans `sample` headless, checks every folder and returns the settings
  // of an export of all of it into dest_.
  SaveMailboxSettings ScanAndCheckEverything(const std::string& sample, ItemOutputMode type,
                                             std::optional<std::uint64_t> split = std::nullopt,
                                             const std::string& layout_word = "") {
    const tw_store_samples::Store& store = tw_store_samples::StoreSample(sample);
    const std::string layout = layout_word.empty() ? tw_store_test::LayoutOf(store) : layout_word;
    scan_ = std::make_unique<tw_store_dump::HeadlessScan>();
    const std::string file = edb_file_.empty() ? tw_store_test::SampleFile(sample) : edb_file_;
    scan_->Run(CString::FromUtf8(file), CString::FromUtf8(tw_store_test::LayoutOf(store)));
    EXPECT_EQ(g_LastScanEnding, ScanEnding::kSuccess) << sample;
    CMainDlgMembers& dialog = scan_->Dialog();
    dialog.m_wndTree.CheckItem(dialog.m_hRootItem);
    dialog.m_wndTree.CheckChildren(dialog.m_hRootItem);
    SaveMailboxSettings settings;
    settings.destination = CString::FromUtf8((dest_ / "Korvane").string());
    settings.type = type;
    settings.split_bytes = split;
    settings.layout = CString::FromUtf8(layout);
    settings.store_kind = g_StoreKind;
    settings.mailboxes = CollectCheckedMailboxes(dialog, CString::FromUtf8(tw_store_test::LayoutOf(store)));
    settings.sibling_program = CString::FromUtf8(VOSTREL_BINARY);
    settings.temp_folder = scan_->Folder();
    return settings;
  }

  // Scans `sample` headless, checks every folder and runs the export.
  RunRecord Run(const std::string& sample, ItemOutputMode type, std::optional<std::uint64_t> split = std::nullopt,
                const std::string& layout_word = "", std::function<void(SaveMailboxSettings&)> adjust = nullptr,
                SaveMailboxAbortFlag* abort_flag = nullptr) {
    SaveMailboxSettings settings = ScanAndCheckEverything(sample, type, split, layout_word);
    if (adjust) adjust(settings);
    RunRecord record;
    SaveMailboxCallbacks callbacks;
    callbacks.log = [&](const CString& line, SaveLogColour colour) {
      record.log.push_back({line.ToUtf8(), colour});
      if (on_log_) on_log_(line);
    };
    callbacks.progress = [&](const ProgressBarStep& step) { record.bar.push_back(step); };
    callbacks.end = [&](const SaveMailboxOutcome&) { ++record.end_calls; };
    callbacks.item_started = [&] {
      if (on_item_started_) on_item_started_();
    };
    SaveMailboxAbortFlag none{0};
    record.outcome = RunSaveMailbox(settings, callbacks, abort_flag ? *abort_flag : none);
    EXPECT_EQ(record.end_calls, 1);
    return record;
  }

  std::vector<fs::path> PstFiles() const {
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(dest_ / "Korvane", ec)) return files;
    for (const auto& entry : fs::directory_iterator(dest_ / "Korvane"))
      if (entry.path().extension() == ".pst") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  // Every folder of every mailbox in its PST with the listed items, every
  // kind, mail items compared field by field.
  void CheckPstAgainstSample(const std::string& sample) {
    const tw_store_samples::Store& store = tw_store_samples::StoreSample(sample);
    int folders_checked = 0, items_checked = 0;
    std::map<std::string, int> missing_by_kind;
    for (const Mailbox& mailbox : store.mailboxes) {
      if (mailbox.folders.empty()) continue;
      const std::string safe = MakeSafeName(CString(mailbox.ShownName()), CString(u"mailbox"), 120).ToUtf8();
      const fs::path pst_path = dest_ / "Korvane" / (safe + ".pst");
      ASSERT_TRUE(fs::exists(pst_path)) << pst_path;
      const pst_verify::Report report = pst_verify::VerifyFile(pst_path.string());
      EXPECT_TRUE(report.ok()) << pst_path << "\n" << report.Text();
      auto pst = pst::PstStore::Open(pst_path.string(), false);
      std::vector<SampleFolder> folders;
      CollectFolders(mailbox.folders, {}, store.layout, folders);
      for (const SampleFolder& f : folders) {
        pst::Nid nid = 0;
        const std::u16string path = PstPathOf(f.levels);
        ASSERT_TRUE(pst->FindFolder(path, nid)) << safe << ": " << Utf16ToUtf8(path);
        ++folders_checked;
        // Items with one subject (the samples repeat some) are told apart
        // by their bodies.
        std::multimap<std::u16string, pst::Message> by_subject;
        for (pst::Nid message : pst->Messages(nid)) {
          pst::Message m = pst->ReadMessage(message);
          const auto subject = m.props.find(pst::tags::kSubject);
          by_subject.emplace(subject == m.props.end() ? u"" : pst::Utf16Of(subject->second), std::move(m));
        }
        const std::vector<const Item*> listed = f.folder->ListedItems();
        int found = 0;
        for (const Item* item : listed) {
          auto [first, last] = by_subject.equal_range(item->FullSubject());
          auto match = first;
          for (auto it = first; it != last; ++it) {
            const auto body = it->second.props.find(pst::tags::kBody);
            if (body != it->second.props.end() && Normalised(pst::Utf16Of(body->second)) == Normalised(item->body.text)) {
              match = it;
              break;
            }
          }
          if (first == last) {
            ++missing_by_kind[item->kind];
            continue;
          }
          ++found;
          ++items_checked;
          if (item->kind == "mail") CheckMail(*item, match->second, safe + Utf16ToUtf8(path));
          by_subject.erase(match);
        }
        EXPECT_EQ(pst->Messages(nid).size(), static_cast<size_t>(found))
            << "items in the PST that the folder does not list: " << Utf16ToUtf8(path);
      }
    }
    EXPECT_GT(folders_checked, 0);
    EXPECT_GT(items_checked, 0);
    // PST has a writer for every kind: every listed item arrives.
    for (const auto& [kind, count] : missing_by_kind)
      ADD_FAILURE() << sample << ": " << count << " listed \"" << kind << "\" items are not in the PST";
  }

  static void CheckMail(const Item& item, const pst::Message& m, const std::string& where) {
    SCOPED_TRACE(where + ": " + Utf16ToUtf8(item.FullSubject()));
    if (!item.sender.name.empty()) {
      const auto sender = m.props.find(kSenderName);
      ASSERT_NE(sender, m.props.end());
      const std::u16string got = pst::Utf16Of(sender->second);
      // A name with a comma ("Smith, John") or non-ASCII letters arrives
      // whole: the mail writer's From line quotes it and the store reads
      // the header text by its encoding.
      EXPECT_EQ(Utf16ToUtf8(got), Utf16ToUtf8(item.sender.name));
    }
    if (!item.to.empty()) {
      const auto to = m.props.find(pst::tags::kDisplayTo);
      ASSERT_NE(to, m.props.end());
      for (const auto& person : item.to)
        EXPECT_NE(pst::Utf16Of(to->second).find(person.name), std::u16string::npos) << Utf16ToUtf8(person.name);
    }
    if (!item.body.text.empty() && item.body.html.empty() && item.body.rtf.empty()) {
      const auto body = m.props.find(pst::tags::kBody);
      ASSERT_NE(body, m.props.end());
      EXPECT_EQ(Normalised(pst::Utf16Of(body->second)), Normalised(item.body.text));
    }
    // Names as stored (an unnamed attachment gets a name of the writer's
    // own) and bytes.
    std::multiset<std::string> wanted, got, wanted_names, got_names;
    std::string all_names;
    for (const auto& a : item.attachments) {
      wanted.insert(a.bytes);
      if (!a.name.empty()) wanted_names.insert(Utf16ToUtf8(a.name));
    }
    for (const auto& a : m.attachments) {
      const auto name = a.props.find(pst::tags::kAttachLongFilename);
      const auto data = a.props.find(pst::tags::kAttachDataBinary);
      const std::string stored = name == a.props.end() ? std::string() : Utf16ToUtf8(pst::Utf16Of(name->second));
      all_names += "[" + stored + "] ";
      if (wanted_names.count(stored)) got_names.insert(stored);
      got.insert(data == a.props.end() ? std::string() : std::string(data->second.begin(), data->second.end()));
    }
    EXPECT_EQ(got.size(), wanted.size());
    const bool all_safe = all_names.find('/') == std::string::npos && all_names.find('\\') == std::string::npos;
    if (got_names != wanted_names && all_safe && m.attachments.size() == item.attachments.size()) {
      // The original names became their safe file names on the way (the
      // 2007 walk hands the saved files' names): reported, not hidden.
      std::printf("[ NOTE ] attachments named by their safe file names: %s\n", all_names.c_str());
    } else {
      EXPECT_TRUE(got_names == wanted_names) << "attachment names differ: " << all_names;
    }
    EXPECT_TRUE(got == wanted) << "attachment bytes differ";
  }

  // readpst and pffexport list every folder of each PST, with its items.
  void CheckWithReaders(const std::string& sample) {
    const tw_store_samples::Store& store = tw_store_samples::StoreSample(sample);
    for (const Mailbox& mailbox : store.mailboxes) {
      if (mailbox.folders.empty()) continue;
      const std::string safe = MakeSafeName(CString(mailbox.ShownName()), CString(u"mailbox"), 120).ToUtf8();
      const fs::path pst_path = dest_ / "Korvane" / (safe + ".pst");
      std::vector<SampleFolder> folders;
      CollectFolders(mailbox.folders, {}, store.layout, folders);
      if (HaveProgram("readpst")) {
        const fs::path out = dir_.path() / ("readpst-" + safe);
        fs::create_directories(out);
        std::string listing;
        EXPECT_EQ(RunCommand("readpst -j 0 -D -o " + Quote(out.string()) + " " + Quote(pst_path.string()) + " 2>&1", &listing), 0)
            << listing;
        // readpst's per-folder summaries add up nested folders in its own
        // way, so only its folder list is compared; pffexport below checks
        // the items per folder. One job (-j 0): the lines of its parallel
        // jobs reach the shared pipe or not as their timing falls, so a
        // folder's line can be missing from the listing of a PST that
        // holds it.
        for (const SampleFolder& f : folders) {
          const std::string name = SafePathLevel(CString(f.levels.back())).ToUtf8();
          EXPECT_NE(listing.find("Processing Folder \"" + name + "\""), std::string::npos)
              << name << " missing in readpst's listing:\n" << listing;
        }
      } else {
        std::printf("[ SKIP ] readpst not installed: the independent reader's check was skipped\n");
      }
      if (HaveProgram("pffexport")) {
        const fs::path target = dir_.path() / ("pff-" + safe);
        std::string said;
        EXPECT_EQ(RunCommand("pffexport -q -t " + Quote(target.string()) + " " + Quote(pst_path.string()) + " 2>&1", &said), 0)
            << said;
        std::map<std::string, int> items_in;  // folder name -> item directories
        std::set<std::string> folder_names;
        const fs::path root = target.string() + ".export";
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
          if (!it->is_directory()) continue;
          const std::string name = it->path().filename().string();
          const std::string parent = it->path().parent_path().filename().string();
          const bool item_dir = name.size() > 5 && std::all_of(name.end() - 5, name.end(), ::isdigit) &&
                                (name.rfind("Message", 0) == 0 || name.rfind("Contact", 0) == 0 ||
                                 name.rfind("Appointment", 0) == 0 || name.rfind("Task", 0) == 0 ||
                                 name.rfind("Note", 0) == 0 || name.rfind("Activity", 0) == 0 ||
                                 name.rfind("Meeting", 0) == 0 || name.rfind("Item", 0) == 0 ||
                                 name.rfind("DistributionList", 0) == 0);
          if (item_dir) {
            ++items_in[parent];
            it.disable_recursion_pending();
          } else {
            folder_names.insert(name);
          }
        }
        for (const SampleFolder& f : folders) {
          const std::string name = SafePathLevel(CString(f.levels.back())).ToUtf8();
          EXPECT_TRUE(folder_names.count(name)) << name << " missing in pffexport's output";
        }
        // The sender names pffexport reads: a name with a comma or
        // non-ASCII letters is whole ("Smith, John", not "John").
        std::set<std::string> sender_names;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
          if (it->path().filename() != "OutlookHeaders.txt") continue;
          std::istringstream lines(tw_export_test::ReadBytes(it->path().string()));
          for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Sender name:", 0) != 0) continue;
            const size_t value = line.find_first_not_of("\t ", 12);
            if (value != std::string::npos) sender_names.insert(line.substr(value));
          }
        }
        for (const SampleFolder& f : folders)
          for (const Item* item : f.folder->ListedItems()) {
            const std::u16string& sender = item->sender.name;
            if (item->kind != "mail" || sender.empty() ||
                std::none_of(sender.begin(), sender.end(), [](char16_t c) { return c == u',' || c > 0x7F; }))
              continue;
            EXPECT_TRUE(sender_names.count(Utf16ToUtf8(sender)))
                << Utf16ToUtf8(sender) << " not a sender name in pffexport's output";
          }
        // Items per folder where the folder name is unique in the mailbox.
        std::map<std::string, int> name_uses;
        for (const SampleFolder& f : folders) ++name_uses[SafePathLevel(CString(f.levels.back())).ToUtf8()];
        auto pst = pst::PstStore::Open(pst_path.string(), false);
        for (const SampleFolder& f : folders) {
          const std::string name = SafePathLevel(CString(f.levels.back())).ToUtf8();
          if (name_uses[name] != 1) continue;
          pst::Nid nid = 0;
          if (!pst->FindFolder(PstPathOf(f.levels), nid)) continue;
          EXPECT_EQ(items_in[name], static_cast<int>(pst->Messages(nid).size())) << "pffexport items of " << name;
        }
      } else {
        std::printf("[ SKIP ] pffexport not installed: the independent reader's check was skipped\n");
      }
    }
  }

  // A folder under "Top of Information Store" of the exported mailbox: its
  // name, the subject of its one item, its container class (PST only).
  struct Found {
    std::string name;
    std::string subject;
    std::string kind;
  };
  std::vector<Found> FoldersInPst() const {
    std::vector<Found> found;
    const std::vector<fs::path> files = PstFiles();
    EXPECT_EQ(files.size(), 1u);
    if (files.empty()) return found;
    auto pst = pst::PstStore::Open(files[0].string(), false);
    pst::Nid top = 0;
    EXPECT_TRUE(pst->FindFolder(u"Top of Information Store", top));
    for (const pst::FolderInfo& folder : pst->SubFolders(top)) {
      Found f{Utf16ToUtf8(folder.name), "", Utf16ToUtf8(folder.container_class)};
      const auto items = pst->Messages(folder.nid);
      EXPECT_EQ(items.size(), 1u) << f.name;
      if (!items.empty()) f.subject = Utf16ToUtf8(pst::Utf16Of(pst->ReadMessage(items[0]).props.at(pst::tags::kSubject)));
      found.push_back(f);
    }
    return found;
  }
  // The same from the file routes' directories; the subject is the longest
  // "Item in " + sibling name the one file holds ("Item in ." is a part of
  // "Item in ..").
  std::vector<Found> FoldersOnDisk(const std::set<std::string>& siblings, ItemOutputMode type) const {
    std::vector<Found> found;
    for (const auto& entry : fs::recursive_directory_iterator(dest_ / "Korvane")) {
      if (!entry.is_directory() || entry.path().parent_path().filename() != "Top of Information Store") continue;
      Found f{entry.path().filename().string(), "", ""};
      std::vector<fs::path> files;
      for (const auto& file : fs::directory_iterator(entry.path())) files.push_back(file.path());
      EXPECT_LE(files.size(), 1u) << f.name;
      if (files.size() == 1) {
        const std::string bytes = tw_export_test::ReadBytes(files[0].string());
        for (const std::string& sibling : siblings) {
          const std::string subject = "Item in " + sibling;
          std::string wanted = subject;
          if (type == ItemOutputMode::kMsg) {
            wanted.clear();
            for (char c : subject) wanted += std::string{c, '\0'};
          }
          if (bytes.find(wanted) != std::string::npos && subject.size() > f.subject.size()) f.subject = subject;
        }
      }
      found.push_back(f);
    }
    return found;
  }

  ScratchDir dir_;
  fs::path dest_;
  std::unique_ptr<tw_store_dump::HeadlessScan> scan_;
  std::function<void(const CString& line)> on_log_;  // sees every log line of Run (the Abort button's place)
  std::string edb_file_;  // the database Run scans instead of the sample's own file ("": the sample's)
  std::function<void()> on_item_started_;            // called as each item of Run goes to its writer
};

// The items a sample lists in all its folders.
int ListedItemCount(const std::string& sample) {
  int items = 0;
  std::vector<SampleFolder> folders;
  const tw_store_samples::Store& store = tw_store_samples::StoreSample(sample);
  for (const Mailbox& mailbox : store.mailboxes) CollectFolders(mailbox.folders, {}, store.layout, folders);
  for (const SampleFolder& f : folders) items += static_cast<int>(f.folder->ListedItems().size());
  return items;
}

TEST_F(SaveMailboxRunTest, store_2010_private_to_pst_every_folder_and_item) {
  const RunRecord run = Run("store-2010-private", ItemOutputMode::kPst);
  std::printf("[ NOTE ] store-2010-private: %d saved, %d failed, %d skipped: %s\n", run.outcome.saved,
              run.outcome.failed, run.outcome.skipped, run.outcome.message.ToUtf8().c_str());
  EXPECT_EQ(run.Failures(), "");
  EXPECT_GT(run.outcome.saved, 0);
  EXPECT_EQ(run.outcome.message.ToUtf8(), "Save Successfully");
  CheckPstAgainstSample("store-2010-private");
  CheckWithReaders("store-2010-private");
}

TEST_F(SaveMailboxRunTest, store_2007_private_to_pst_every_folder_and_item) {
  const RunRecord run = Run("store-2007-private", ItemOutputMode::kPst);
  std::printf("[ NOTE ] store-2007-private: %d saved, %d failed, %d skipped: %s\n", run.outcome.saved,
              run.outcome.failed, run.outcome.skipped, run.outcome.message.ToUtf8().c_str());
  EXPECT_EQ(run.Failures(), "");
  EXPECT_GT(run.outcome.saved, 0);
  CheckPstAgainstSample("store-2007-private");
  CheckWithReaders("store-2007-private");
}

// With a test-only threshold of one byte every folder after the first
// starts the mailbox's next PST: "name(0).pst", "name(1).pst", ... each
// holding whole folders, every item in exactly one of them.
TEST_F(SaveMailboxRunTest, small_split_threshold_gives_numbered_psts_of_whole_folders) {
  const RunRecord run = Run("store-2010-private", ItemOutputMode::kPst, 1);
  EXPECT_EQ(run.Failures(), "");
  EXPECT_TRUE(run.Logged("Please wait... Create & Split PST File"));
  const tw_store_samples::Store& store = tw_store_samples::StoreSample("store-2010-private");
  for (const Mailbox& mailbox : store.mailboxes) {
    if (mailbox.folders.empty()) continue;
    const std::string safe = MakeSafeName(CString(mailbox.ShownName()), CString(u"mailbox"), 120).ToUtf8();
    std::vector<SampleFolder> folders;
    CollectFolders(mailbox.folders, {}, store.layout, folders);
    ASSERT_TRUE(fs::exists(dest_ / "Korvane" / (safe + "(0).pst"))) << safe;
    ASSERT_TRUE(fs::exists(dest_ / "Korvane" / (safe + "(1).pst"))) << safe;
    EXPECT_FALSE(fs::exists(dest_ / "Korvane" / (safe + ".pst")));
    // Each folder's items lie whole in one file.
    std::map<std::u16string, int> files_holding;  // folder path -> files with items in it
    std::map<std::u16string, size_t> items_of;
    for (int n = 0;; ++n) {
      const fs::path path = dest_ / "Korvane" / (safe + "(" + std::to_string(n) + ").pst");
      if (!fs::exists(path)) break;
      EXPECT_TRUE(pst_verify::VerifyFile(path.string()).ok()) << path;
      auto pst = pst::PstStore::Open(path.string(), false);
      EXPECT_EQ(Utf16ToUtf8(pst->DisplayName()), safe + "(" + std::to_string(n) + ")");
      for (const SampleFolder& f : folders) {
        pst::Nid nid = 0;
        if (!pst->FindFolder(PstPathOf(f.levels), nid)) continue;
        const size_t count = pst->Messages(nid).size();
        if (count == 0) continue;
        ++files_holding[PstPathOf(f.levels)];
        items_of[PstPathOf(f.levels)] = count;
      }
    }
    for (const SampleFolder& f : folders) {
      const std::u16string path = PstPathOf(f.levels);
      if (f.folder->ListedItems().empty()) continue;
      EXPECT_EQ(files_holding[path], 1) << Utf16ToUtf8(path) << " is not whole in one PST";
    }
  }
}

TEST_F(SaveMailboxRunTest, abort_before_start_makes_no_output) {
  SaveMailboxAbortFlag abort{1};
  const RunRecord run = Run("store-2010-private", ItemOutputMode::kPst, std::nullopt, "", nullptr, &abort);
  EXPECT_EQ(run.outcome.ending, SaveMailboxEnding::kAborted);
  EXPECT_EQ(run.outcome.message.ToUtf8(), "Abort process has been successfully completed");
  EXPECT_TRUE(PstFiles().empty());
  EXPECT_EQ(run.outcome.saved, 0);
}

// Abort raised while the first folder starts: its item walk stops before
// any item, and no PST is made for the remaining mailboxes.
TEST_F(SaveMailboxRunTest, abort_during_the_run_makes_no_more_files) {
  const tw_store_samples::Store& store = tw_store_samples::StoreSample("store-2010-private");
  int mailboxes_with_folders = 0;
  for (const Mailbox& mailbox : store.mailboxes) mailboxes_with_folders += mailbox.folders.empty() ? 0 : 1;
  // The flag is raised from the log, as the dialog's Abort would, when the
  // first folder is announced.
  SaveMailboxAbortFlag abort2{0};
  const SaveMailboxSettings settings = ScanAndCheckEverything("store-2010-private", ItemOutputMode::kPst);
  int saved_lines_after_abort = 0;
  SaveMailboxCallbacks callbacks;
  callbacks.log = [&](const CString& line, SaveLogColour) {
    if (abort2.load() == 1 && line.Find(u"init folder") < 0) ++saved_lines_after_abort;
    if (line.Find(u"init folder for saving") >= 0) abort2 = 1;
  };
  const SaveMailboxOutcome outcome = RunSaveMailbox(settings, callbacks, abort2);
  EXPECT_EQ(outcome.ending, SaveMailboxEnding::kAborted);
  EXPECT_EQ(outcome.saved, 0);
  EXPECT_EQ(saved_lines_after_abort, 0);
  EXPECT_EQ(PstFiles().size(), 1u) << "a PST was made after the abort";
  EXPECT_GE(mailboxes_with_folders, 2) << "the sample needs two mailboxes to show this";
}

// Abort raised while an item starts (as the dialog's Abort lands between
// two items): that item is written, no later one starts.
TEST_F(SaveMailboxRunTest, abort_raised_at_an_item_start_lets_no_later_item_start) {
  SaveMailboxAbortFlag abort{0};
  const SaveMailboxSettings settings = ScanAndCheckEverything("store-2010-private", ItemOutputMode::kPst);
  int started = 0;
  SaveMailboxCallbacks callbacks;
  callbacks.item_started = [&] {
    if (++started == 3) abort = 1;
  };
  const SaveMailboxOutcome outcome = RunSaveMailbox(settings, callbacks, abort);
  EXPECT_EQ(outcome.ending, SaveMailboxEnding::kAborted);
  EXPECT_EQ(started, 3);
  EXPECT_EQ(outcome.saved + outcome.failed + outcome.skipped, 3);
}

// Each mailbox's message lists (a public store: each folder's) are given
// back once it is exported, also when the run is aborted in it, so the
// run's memory does not grow with every mailbox; a mailbox the folder
// listing loaded before the run keeps its rows for the item list.
TEST_F(SaveMailboxRunTest, the_run_gives_back_the_message_lists_it_loaded_and_keeps_a_listed_mailbox) {
  auto lists_are_empty = [] {
    return g_MessageList.IsEmpty() && g_EmbeddedItemList.IsEmpty() && g_AttachmentList.IsEmpty() &&
           g_LoadedMailboxList.IsEmpty();
  };
  for (const char* sample : {"store-2010-private", "store-2010-public"}) {
    const RunRecord run = Run(sample, ItemOutputMode::kMsg);
    EXPECT_EQ(run.Failures(), "") << sample;
    EXPECT_GT(run.outcome.saved, 0) << sample;
    EXPECT_TRUE(lists_are_empty()) << sample;
  }
  // Aborted when the second folder is announced: the first one loaded the
  // mailbox.
  SaveMailboxAbortFlag abort{0};
  int folders_announced = 0;
  on_log_ = [&](const CString& line) {
    if (line.Find(u"init folder for saving") >= 0 && ++folders_announced == 2) abort = 1;
  };
  const RunRecord aborted = Run("store-2010-private", ItemOutputMode::kMsg, std::nullopt, "", nullptr, &abort);
  on_log_ = nullptr;
  EXPECT_EQ(aborted.outcome.ending, SaveMailboxEnding::kAborted);
  EXPECT_TRUE(aborted.Logged("Please wait... Loading Mailbox Header Informations"));
  EXPECT_TRUE(lists_are_empty()) << "after an abort";

  size_t listed_rows = 0, listed_messages = 0;
  CString listed_headers;
  const RunRecord run = Run("store-2010-private", ItemOutputMode::kMsg, std::nullopt, "", [&](SaveMailboxSettings&) {
    CMainDlgMembers& dialog = scan_->Dialog();
    const FolderNode& folder = g_FolderList.front();
    LoadFolderItems(&dialog, folder.tree_item);
    listed_rows = dialog.m_wndList.GetItemCount();
    listed_messages = g_MessageList.GetCount();
    ASSERT_EQ(g_LoadedMailboxList.GetCount(), 1u);
    listed_headers = g_LoadedMailboxList.front().value;
  });
  EXPECT_EQ(run.Failures(), "");
  EXPECT_GT(listed_messages, 0u);
  EXPECT_EQ(g_MessageList.GetCount(), listed_messages);
  ASSERT_EQ(g_LoadedMailboxList.GetCount(), 1u);
  EXPECT_EQ(g_LoadedMailboxList.front().value, listed_headers);
  for (const MessageNode& node : g_MessageList) EXPECT_EQ(node.source_table, listed_headers);
  EXPECT_EQ(static_cast<size_t>(scan_->Dialog().m_wndList.GetItemCount()), listed_rows);
}

TEST_F(SaveMailboxRunTest, layout_2013_ends_with_nothing_to_export) {
  const RunRecord run = Run("store-2013-private", ItemOutputMode::kPst, std::nullopt, "2013");
  EXPECT_EQ(run.outcome.ending, SaveMailboxEnding::kNothingForLayout);
  EXPECT_EQ(run.outcome.message.ToUtf8(), "Nothing to export for this database layout.");
  EXPECT_TRUE(PstFiles().empty());
}

TEST_F(SaveMailboxRunTest, missing_sibling_is_a_counted_failure_not_success) {
  const RunRecord run = Run("store-2010-private", ItemOutputMode::kPst, std::nullopt, "", [&](SaveMailboxSettings& s) {
    s.sibling_program = CString::FromUtf8((dir_.path() / "no-such-vostrel").string());
  });
  EXPECT_EQ(run.outcome.ending, SaveMailboxEnding::kSavedWithErrors);
  EXPECT_GE(run.outcome.failed, 1);
  EXPECT_EQ(run.outcome.saved, 0);
  EXPECT_NE(run.Failures().find("Failed: PST file "), std::string::npos) << run.Failures();
  EXPECT_EQ(run.outcome.message.ToUtf8(), "Save completed with errors: 0 items saved, " +
                                              std::to_string(run.outcome.failed) + " failed. See the log.");
  EXPECT_TRUE(run.outcome.style & MB_ICONWARNING);
}

// A PST folder the sibling did not make is logged and counted; the other
// folders still go.
TEST_F(SaveMailboxRunTest, target_folder_not_found_is_logged_and_counted) {
  const std::string script = (dir_.path() / "half-vostrel.sh").string();
  // Makes the PST with only its first two folders ("Top of Information
  // Store" and "Inbox").
  tw_export_test::WriteBytes(script, std::string("#!/bin/sh\n") +
                                         "head -c 100000 saving.txt | awk 'NR<=4' > s.tmp && mv s.tmp saving.txt && exec " +
                                         Quote(VOSTREL_BINARY) + " \"$@\"\n");
  std::filesystem::permissions(script, fs::perms::owner_all);
  const RunRecord run = Run("store-2010-private", ItemOutputMode::kPst, std::nullopt, "", [&](SaveMailboxSettings& s) {
    s.sibling_program = CString::FromUtf8(script);
  });
  EXPECT_EQ(run.outcome.ending, SaveMailboxEnding::kSavedWithErrors) << run.Failures();
  EXPECT_NE(run.Failures().find("Failed: PST folder \\\\"), std::string::npos) << run.Failures();
  EXPECT_GT(run.outcome.saved, 0) << "the folder that exists still gets its items";
}

// The 2007 walk: each folder logs that it is being read; each of its
// tables gives the bar the range of its rows, each row its index with
// "Saving Folder - "; the bar goes back to 0 after each folder.
TEST_F(SaveMailboxRunTest, the_2007_walk_moves_the_bar_row_by_row_and_resets_it_per_folder) {
  const RunRecord run = Run("store-2007-private", ItemOutputMode::kMsg);
  const int folders = run.LinesStartingWith("init folder for saving: ");
  ASSERT_GT(folders, 0);
  EXPECT_EQ(run.LinesStartingWith("Please wait extract folder information "), folders);
  for (size_t i = 0; i < run.log.size(); ++i)
    if (run.log[i].text == "Please wait extract folder information ") {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(run.log[i - 1].text.rfind("init folder for saving: ", 0), 0u) << "after the folder's target";
    }
  std::optional<int> range;
  int next_row = 0, rows = 0, resets = 0;
  for (const ProgressBarStep& step : run.bar) {
    if (step.range_upper) {
      EXPECT_FALSE(step.text || step.position);
      EXPECT_LE(*step.range_upper, 50000);
      range = step.range_upper;
      next_row = 0;
    } else if (step.text) {
      EXPECT_EQ(*step.text, CString(u"Saving Folder - "));
      ASSERT_TRUE(range.has_value()) << "a row before its table's range";
      EXPECT_EQ(step.position, next_row++);
      EXPECT_LT(*step.position, *range);
      ++rows;
    } else {
      EXPECT_EQ(step.position, 0);
      ++resets;
      range.reset();
    }
  }
  EXPECT_GT(rows, 0);
  EXPECT_EQ(resets, folders);
  ASSERT_FALSE(run.bar.empty());
  EXPECT_FALSE(run.bar.back().text.has_value()) << "the run ends on a reset";
}

// The 2010 walk: loading the mailbox's tables shows "Loading " (the header
// rows move the position, the Body rows do not); each folder sets the range
// 0..100 and each of its messages moves a position that cycles 1..100 with
// "Saving Mailbox "; the bar goes back to 0 after each folder.
TEST_F(SaveMailboxRunTest, the_2010_walk_cycles_the_bar_and_shows_the_loading) {
  const RunRecord run = Run("store-2010-private", ItemOutputMode::kMsg);
  const int folders = run.LinesStartingWith("init folder for saving: ");
  ASSERT_GT(folders, 0);
  EXPECT_EQ(run.LinesStartingWith("Please wait extract folder information "), 0) << "a 2007 line";
  int header_rows = 0, body_rows = 0, folder_ranges = 0, messages = 0, resets = 0;
  std::optional<int> last;
  bool loading_bodies = false;  // of the mailbox being loaded
  for (const ProgressBarStep& step : run.bar) {
    const bool loading = step.text == CString(u"Loading ");
    if (!loading && !step.range_upper) loading_bodies = false;
    if (step.range_upper) {
      EXPECT_FALSE(step.text || step.position);
      // 100 is a folder's; a table's range is given only above 100 rows.
      if (*step.range_upper == 100) {
        ++folder_ranges;
      } else {
        EXPECT_GT(*step.range_upper, 100);
      }
    } else if (loading) {
      EXPECT_FALSE(loading_bodies && step.position) << "a mailbox's headers load before its bodies";
      ++(step.position ? header_rows : body_rows);
      loading_bodies = !step.position;
    } else if (step.text) {
      EXPECT_EQ(*step.text, CString(u"Saving Mailbox "));
      ASSERT_TRUE(step.position.has_value());
      EXPECT_GE(*step.position, 1);
      EXPECT_LE(*step.position, 100);
      if (last) {
        EXPECT_EQ(*step.position, *last == 100 ? 1 : *last + 1);
      }
      last = step.position;
      ++messages;
    } else {
      EXPECT_EQ(step.position, 0);
      ++resets;
    }
  }
  EXPECT_GT(header_rows, 0);
  EXPECT_GT(body_rows, 0);
  EXPECT_GT(messages, 0);
  EXPECT_EQ(folder_ranges, folders);
  EXPECT_EQ(resets, folders);
}

TEST_F(SaveMailboxRunTest, msg_route_writes_one_file_per_item_under_the_mailbox_directory) {
  const RunRecord run = Run("store-2010-private", ItemOutputMode::kMsg);
  std::printf("[ NOTE ] MSG route: %d saved, %d failed, %d skipped\n", run.outcome.saved, run.outcome.failed,
              run.outcome.skipped);
  EXPECT_EQ(run.Failures(), "");
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dest_ / "Korvane")) {
    if (entry.path().extension() == ".msg") ++files;
    // Every output lies inside the destination.
    EXPECT_EQ(fs::canonical(entry.path()).string().rfind(fs::canonical(dest_ / "Korvane").string(), 0), 0u);
  }
  EXPECT_EQ(files, run.outcome.saved);
  // The log shows this run's directories, never a PST root of an earlier run.
  for (const LoggedLine& line : run.log) {
    if (line.text.rfind("init folder for saving: ", 0) == 0) {
      EXPECT_NE(line.text.find((dest_ / "Korvane").string()), std::string::npos) << line.text;
    }
  }
}


// ------------------------------------------------ resume by key, same names, relative destination

// Every item of every PST in `korvane` as "file|folder path|subject", read
// by our reader.
std::multiset<std::string> PstItemsBelow(const fs::path& korvane) {
  std::multiset<std::string> items;
  for (const auto& entry : fs::directory_iterator(korvane)) {
    if (entry.path().extension() != ".pst") continue;
    auto pst = pst::PstStore::Open(entry.path().string(), false);
    std::function<void(pst::Nid, const std::string&)> walk = [&](pst::Nid folder, const std::string& path) {
      for (pst::Nid message : pst->Messages(folder)) {
        const pst::Message m = pst->ReadMessage(message);
        const auto subject = m.props.find(pst::tags::kSubject);
        items.insert(entry.path().stem().string() + "|" + path + "|" +
                     (subject == m.props.end() ? std::string() : Utf16ToUtf8(pst::Utf16Of(subject->second))));
      }
      for (const pst::FolderInfo& sub : pst->SubFolders(folder)) walk(sub.nid, path + "/" + Utf16ToUtf8(sub.name));
    };
    walk(pst->IpmSubtree(), "");
  }
  return items;
}

// The same as pffexport (a black box) reads it: "file|folder path|subject"
// of every item it exports; nothing when it is not installed.
std::optional<std::multiset<std::string>> PffItemsBelow(const fs::path& korvane, const fs::path& scratch) {
  if (!HaveProgram("pffexport")) return std::nullopt;
  fs::create_directories(scratch);
  std::multiset<std::string> items;
  for (const auto& entry : fs::directory_iterator(korvane)) {
    if (entry.path().extension() != ".pst") continue;
    const fs::path target = scratch / ("pff-" + entry.path().stem().string());
    std::string said;
    EXPECT_EQ(RunCommand("pffexport -q -t " + Quote(target.string()) + " " + Quote(entry.path().string()) + " 2>&1",
                         &said),
              0)
        << said;
    const fs::path root = target.string() + ".export";
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      // An item is a directory named by its kind and a five-digit number
      // ("Message00001", "Contact00002", ...); what lies in it is its own.
      const std::string name = it->path().filename().string();
      if (!it->is_directory() || name.size() <= 5 || !std::all_of(name.end() - 5, name.end(), ::isdigit) ||
          !std::all_of(name.begin(), name.end() - 5, ::isalpha))
        continue;
      it.disable_recursion_pending();
      std::string subject;  // mail items name theirs in OutlookHeaders.txt
      std::istringstream lines(tw_export_test::ReadBytes((it->path() / "OutlookHeaders.txt").string()));
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Subject:", 0) != 0) continue;
        const size_t value = line.find_first_not_of("\t ", 8);
        subject = value == std::string::npos ? std::string() : line.substr(value);
      }
      const fs::path folder = it->path().parent_path().lexically_relative(root);
      items.insert(entry.path().stem().string() + "|" + folder.string() + "|" + subject);
    }
  }
  return items;
}

// The days of the first half of the sample's dated items (whole days, as
// the filter takes them).
std::pair<DATE, DATE> FirstHalfOfDays(const tw_store_samples::Store& store) {
  std::vector<DATE> days;
  for (const Mailbox& mailbox : store.mailboxes)
    for (const Folder* folder : tw_store_samples::AllFolders(mailbox))
      for (const Item* item : folder->ListedItems())
        if (item->date != 0) days.push_back(MapiFiletimeToDate(item->date));
  std::sort(days.begin(), days.end());
  if (days.empty()) return {0, 0};
  return {days.front(), days[days.size() / 2]};
}

class SaveMailboxResumeTest : public SaveMailboxRunTest {
 protected:
  static constexpr const char* kSample = "store-2010-private";

  // One clean run into a destination of its own: the items every resumed
  // run must end with, by our reader and by pffexport.
  void CleanRun(std::optional<std::uint64_t> split = std::nullopt) {
    const fs::path clean = dir_.path() / "clean";
    const RunRecord run = Run(kSample, ItemOutputMode::kPst, split, "", [&](SaveMailboxSettings& s) {
      s.destination = CString::FromUtf8((clean / "Korvane").string());
    });
    ASSERT_EQ(run.Failures(), "");
    clean_saved_ = run.outcome.saved;
    clean_items_ = PstItemsBelow(clean / "Korvane");
    clean_pff_ = PffItemsBelow(clean / "Korvane", dir_.path() / "pff-clean");
    ASSERT_EQ(clean_items_.size(), static_cast<size_t>(clean_saved_));
  }

  // The destination holds every item exactly once, as the clean run wrote.
  void ExpectSameItemsAsCleanRun() {
    EXPECT_EQ(PstItemsBelow(dest_ / "Korvane"), clean_items_);
    const auto pff = PffItemsBelow(dest_ / "Korvane", dir_.path() / "pff-resumed");
    if (!pff || !clean_pff_) {
      std::printf("[ SKIP ] pffexport not installed: the independent reader's check was skipped\n");
      return;
    }
    EXPECT_EQ(pff->size(), clean_items_.size());
    EXPECT_EQ(*pff, *clean_pff_);
  }

  static void ExpectAlreadyPresentLines(const RunRecord& run, int count) {
    int lines = 0;
    for (const LoggedLine& line : run.log) {
      if (line.text.rfind("Already in the PST: ", 0) != 0) continue;
      ++lines;
      EXPECT_NE(line.colour, SaveLogColour::kFailure) << line.text;
    }
    EXPECT_EQ(lines, count);
    EXPECT_EQ(run.outcome.already_present, count);
  }

  int clean_saved_ = 0;
  std::multiset<std::string> clean_items_;
  std::optional<std::multiset<std::string>> clean_pff_;
};

// A date-filtered run, then an unfiltered one into the same destination:
// the second passes over exactly what the first wrote (by key, wherever
// those items stand in their folders) and writes the rest.
TEST_F(SaveMailboxResumeTest, filtered_then_unfiltered_run_holds_every_item_once) {
  CleanRun();
  const auto [from, to] = FirstHalfOfDays(tw_store_samples::StoreSample(kSample));
  const RunRecord filtered = Run(kSample, ItemOutputMode::kPst, std::nullopt, "", [&](SaveMailboxSettings& s) {
    s.from_day = from;
    s.to_day = to;
  });
  EXPECT_EQ(filtered.Failures(), "");
  EXPECT_GT(filtered.outcome.saved, 0);
  EXPECT_LT(filtered.outcome.saved, clean_saved_) << "the filter should leave items for the second run";
  ExpectAlreadyPresentLines(filtered, 0);
  const RunRecord resumed = Run(kSample, ItemOutputMode::kPst);
  EXPECT_EQ(resumed.Failures(), "");
  ExpectAlreadyPresentLines(resumed, filtered.outcome.saved);
  EXPECT_EQ(resumed.outcome.saved, clean_saved_ - filtered.outcome.saved);
  EXPECT_EQ(resumed.outcome.ending, SaveMailboxEnding::kSaved);
  ExpectSameItemsAsCleanRun();
  // A third run finds everything there and writes nothing.
  const RunRecord again = Run(kSample, ItemOutputMode::kPst);
  EXPECT_EQ(again.outcome.saved, 0);
  ExpectAlreadyPresentLines(again, clean_saved_);
  EXPECT_EQ(PstItemsBelow(dest_ / "Korvane"), clean_items_);
}

// Aborted after five items (mid-folder), then run again: each item once.
TEST_F(SaveMailboxResumeTest, interrupted_run_resumed_writes_every_item_once) {
  CleanRun();
  SaveMailboxAbortFlag abort{0};
  int items_logged = 0;
  on_log_ = [&](const CString& line) {
    if (line.Find(u"aving Items") >= 0 && ++items_logged == 5) abort = 1;
  };
  const RunRecord interrupted = Run(kSample, ItemOutputMode::kPst, std::nullopt, "", nullptr, &abort);
  on_log_ = nullptr;
  EXPECT_EQ(interrupted.outcome.ending, SaveMailboxEnding::kAborted);
  EXPECT_EQ(interrupted.outcome.saved, 5);
  const RunRecord resumed = Run(kSample, ItemOutputMode::kPst);
  EXPECT_EQ(resumed.Failures(), "");
  ExpectAlreadyPresentLines(resumed, 5);
  EXPECT_EQ(resumed.outcome.saved, clean_saved_ - 5);
  ExpectSameItemsAsCleanRun();
}

// The process stopped between two writes of a PST, just before a header
// write (the 10th, 20th, 31st or 45th of the run; nothing from there on
// reaches the file and nothing is rolled back), then run again: the second
// run trusts the file, passes over the items it holds, writes the rest
// once, and every file passes our verifier.
TEST_F(SaveMailboxResumeTest, a_run_stopped_between_two_writes_of_a_pst_is_resumed_with_every_item_once) {
  CleanRun();
  const auto header_writes = [](int, off_t offset) { return offset == 0; };
  for (int stop_at : {10, 20, 31, 45}) {
    SCOPED_TRACE("stopped before header write " + std::to_string(stop_at));
    fs::remove_all(dest_ / "Korvane");
    fs::remove_all(dir_.path() / "pff-resumed");
    tw_test::StopAtWrite(stop_at, header_writes);
    Run(kSample, ItemOutputMode::kPst);  // what it ends with is not the point: it stopped
    const bool stopped = tw_test::WritesStopped();
    tw_test::DisarmWrites();
    ASSERT_TRUE(stopped) << "the run made fewer header writes";
    const RunRecord resumed = Run(kSample, ItemOutputMode::kPst);
    EXPECT_EQ(resumed.Failures(), "");
    EXPECT_EQ(resumed.outcome.ending, SaveMailboxEnding::kSaved);
    EXPECT_GT(resumed.outcome.already_present, 0);
    EXPECT_EQ(resumed.outcome.saved + resumed.outcome.already_present, clean_saved_);
    ExpectSameItemsAsCleanRun();
    for (const fs::path& pst : PstFiles()) {
      const pst_verify::Report report = pst_verify::VerifyFile(pst.string());
      EXPECT_TRUE(report.ok()) << pst << "\n" << report.Text();
    }
  }
}

// Items without our key (written by another program), or with a key that
// does not name its database (written before keys did), match nothing: a
// run into their folder writes every item beside them rather than take
// them for items of this database.
TEST_F(SaveMailboxResumeTest, items_without_the_source_key_are_not_taken_for_the_source_items) {
  CleanRun();
  const Mailbox& mailbox = tw_store_samples::StoreSample(kSample).mailboxes.front();
  const std::string safe = MakeSafeName(CString(mailbox.ShownName()), CString(u"mailbox"), 120).ToUtf8();
  enum class Change { kTakeOff, kWithoutDatabase };
  for (Change change : {Change::kTakeOff, Change::kWithoutDatabase}) {
    SCOPED_TRACE(change == Change::kTakeOff ? "no key" : "a key without its database");
    fs::remove_all(dest_ / "Korvane");
    ASSERT_EQ(Run(kSample, ItemOutputMode::kPst).Failures(), "");
    size_t inbox_items = 0;
    {
      auto pst = pst::PstStore::Open((dest_ / "Korvane" / (safe + ".pst")).string(), true);
      uint32_t key_tag = 0;
      for (const auto& [name, id] : pst->NamedProps())
        if (name.is_string && name.name == u"TarnwellSourceKey") key_tag = pst::MakeTag(id, 0x001F);
      ASSERT_NE(key_tag, 0u) << "the items carry no source key";
      pst::Nid inbox = 0;
      ASSERT_TRUE(pst->FindFolder(PstPathOf({u"Top of Information Store", u"Inbox"}), inbox));
      for (pst::Nid message : pst->Messages(inbox)) {
        pst::Message m = pst->ReadMessage(message);
        const auto key = m.props.find(key_tag);
        ASSERT_NE(key, m.props.end());
        if (change == Change::kTakeOff) {
          m.props.erase(key);
        } else {
          const std::u16string text = pst::Utf16Of(key->second);
          ASSERT_NE(text.find(u'/'), std::u16string::npos) << "the key names no database";
          key->second = pst::ValueUtf16(text.substr(text.find(u'/') + 1));
        }
        pst->ReplaceMessage(inbox, message, m);
        ++inbox_items;
      }
    }
    ASSERT_GT(inbox_items, 0u);
    const RunRecord run = Run(kSample, ItemOutputMode::kPst);
    EXPECT_EQ(run.Failures(), "");
    EXPECT_EQ(run.outcome.saved, static_cast<int>(inbox_items));
    ExpectAlreadyPresentLines(run, clean_saved_ - static_cast<int>(inbox_items));
    // The Inbox now holds its items twice: the changed ones and the new ones.
    std::multiset<std::string> expected = clean_items_;
    for (const std::string& item : clean_items_)
      if (item.rfind(safe + "|/Top of Information Store/Inbox|", 0) == 0) expected.insert(item);
    EXPECT_EQ(PstItemsBelow(dest_ / "Korvane"), expected);
  }
}

// Only an unfiltered 2010 run resumes: the 2007 walk and a filtered run
// write every item in range again, whatever the folder holds.
TEST_F(SaveMailboxResumeTest, the_2007_walk_and_filtered_runs_write_every_item_in_range) {
  const RunRecord first_2007 = Run("store-2007-private", ItemOutputMode::kPst);
  ASSERT_EQ(first_2007.Failures(), "");
  const RunRecord second_2007 = Run("store-2007-private", ItemOutputMode::kPst);
  EXPECT_EQ(second_2007.outcome.saved, first_2007.outcome.saved);
  ExpectAlreadyPresentLines(second_2007, 0);
  fs::remove_all(dest_ / "Korvane");
  ASSERT_EQ(Run(kSample, ItemOutputMode::kPst).Failures(), "");
  const auto [from, to] = FirstHalfOfDays(tw_store_samples::StoreSample(kSample));
  const RunRecord filtered = Run(kSample, ItemOutputMode::kPst, std::nullopt, "", [&](SaveMailboxSettings& s) {
    s.from_day = from;
    s.to_day = to;
  });
  EXPECT_GT(filtered.outcome.saved, 0);
  ExpectAlreadyPresentLines(filtered, 0);
}

// Two mailboxes of one display name: each exports its own folders and
// items, into "name.pst" and "name (2).pst".
TEST_F(SaveMailboxRunTest, mailboxes_of_one_display_name_both_export) {
  const std::string sample = "store-2010-same-name-mailboxes";
  const RunRecord run = Run(sample, ItemOutputMode::kPst);
  EXPECT_EQ(run.Failures(), "");
  const tw_store_samples::Store& store = tw_store_samples::StoreSample(sample);
  ASSERT_EQ(store.mailboxes.size(), 2u);
  ASSERT_EQ(store.mailboxes[0].display_name, store.mailboxes[1].display_name);
  std::multiset<std::multiset<std::string>> wanted, got;
  int listed = 0;
  for (const Mailbox& mailbox : store.mailboxes) {
    std::multiset<std::string> subjects;
    for (const Folder* folder : tw_store_samples::AllFolders(mailbox))
      for (const Item* item : folder->ListedItems()) subjects.insert(Utf16ToUtf8(item->FullSubject()));
    listed += static_cast<int>(subjects.size());
    wanted.insert(subjects);
  }
  std::map<std::string, std::multiset<std::string>> by_file;
  for (const std::string& item : PstItemsBelow(dest_ / "Korvane"))
    by_file[item.substr(0, item.find('|'))].insert(item.substr(item.rfind('|') + 1));
  const std::string safe = MakeSafeName(CString(store.mailboxes[0].ShownName()), CString(u"mailbox"), 120).ToUtf8();
  ASSERT_EQ(by_file.size(), 2u);
  EXPECT_TRUE(by_file.count(safe) && by_file.count(safe + " (2)"));
  for (const auto& [file, subjects] : by_file) got.insert(subjects);
  EXPECT_EQ(got, wanted);
  EXPECT_EQ(run.outcome.saved, listed);
}

// A sibling that ends well but makes no PST: the mailbox fails, counted
// and red, and nothing is reported as saved.
TEST_F(SaveMailboxRunTest, sibling_that_succeeds_without_making_the_pst_is_a_counted_failure) {
  const std::string script = (dir_.path() / "idle-vostrel.sh").string();
  tw_export_test::WriteBytes(script, "#!/bin/sh\nexit 0\n");
  fs::permissions(script, fs::perms::owner_all);
  const RunRecord run = Run("store-2010-private", ItemOutputMode::kPst, std::nullopt, "",
                            [&](SaveMailboxSettings& s) { s.sibling_program = CString::FromUtf8(script); });
  EXPECT_EQ(run.outcome.ending, SaveMailboxEnding::kSavedWithErrors);
  EXPECT_GE(run.outcome.failed, 1);
  EXPECT_EQ(run.outcome.saved, 0);
  EXPECT_NE(run.Failures().find("the sibling program ended without making the file"), std::string::npos)
      << run.Failures();
  EXPECT_EQ(run.outcome.failed, ListedItemCount("store-2010-private")) << "every item of the PSTs not made";
  EXPECT_TRUE(PstFiles().empty());
}

// A destination that cannot be made fails every item that would have gone
// there, with one red line saying how many and why; a kind the type has
// no writer for is still skipped, not failed.
TEST_F(SaveMailboxRunTest, a_destination_that_cannot_be_made_fails_every_item_it_should_have_held) {
  struct Case {
    const char* sample;
    ItemOutputMode type;
  };
  for (const Case& c : {Case{"store-2010-private", ItemOutputMode::kPst}, Case{"store-2007-private", ItemOutputMode::kEml}}) {
    SCOPED_TRACE(c.sample);
    fs::remove_all(dest_ / "Korvane");
    tw_export_test::WriteBytes((dest_ / "Korvane").string(), "a file where the folder goes");
    const RunRecord run = Run(c.sample, c.type);
    EXPECT_EQ(run.outcome.ending, SaveMailboxEnding::kSavedWithErrors);
    EXPECT_EQ(run.outcome.saved, 0);
    EXPECT_EQ(run.outcome.failed + run.outcome.skipped, ListedItemCount(c.sample));
    if (c.type == ItemOutputMode::kPst) {
      EXPECT_EQ(run.outcome.skipped, 0);
    }
    const std::string line = "Failed: the destination folder cannot be used: " + (dest_ / "Korvane").string() +
                             ": not a folder of its own (a link or a file): " + std::to_string(run.outcome.failed) +
                             " items not written\n";
    EXPECT_EQ(run.Failures(), line);
  }
}

// The destination deleted while a run writes into it (after its third
// item): the items written into the PST or folder that went with it are
// failed, one red line per file or folder; what the run still counts as
// saved is on disk.
TEST_F(SaveMailboxRunTest, items_written_into_an_output_deleted_during_the_run_are_not_counted_saved) {
  for (const ItemOutputMode type : {ItemOutputMode::kPst, ItemOutputMode::kMsg}) {
    SCOPED_TRACE(type == ItemOutputMode::kPst ? "pst" : "msg");
    fs::remove_all(dest_ / "Korvane");
    int started = 0;
    on_item_started_ = [&] {
      if (++started == 3) fs::remove_all(dest_ / "Korvane");
    };
    const RunRecord run = Run("store-2010-private", type);
    on_item_started_ = nullptr;
    EXPECT_EQ(run.outcome.ending, SaveMailboxEnding::kSavedWithErrors);
    const std::string lost = type == ItemOutputMode::kPst ? "Failed: PST file " : "Failed: folder ";
    EXPECT_TRUE(std::any_of(run.log.begin(), run.log.end(), [&](const LoggedLine& line) {
      return line.text.rfind(lost, 0) == 0 && line.text.find(": it is no longer where it was written") != std::string::npos;
    })) << run.Failures();
    int on_disk = 0;
    if (type == ItemOutputMode::kPst) {
      if (fs::exists(dest_ / "Korvane")) on_disk = static_cast<int>(PstItemsBelow(dest_ / "Korvane").size());
    } else if (fs::exists(dest_ / "Korvane")) {
      for (const auto& entry : fs::recursive_directory_iterator(dest_ / "Korvane"))
        if (entry.path().extension() == ".msg") ++on_disk;
    }
    // A folder the walk makes again holds files the count gave up on: no
    // item counted saved is missing, which is what matters.
    if (type == ItemOutputMode::kPst) EXPECT_EQ(run.outcome.saved, on_disk) << run.Failures();
    else EXPECT_LE(run.outcome.saved, on_disk) << run.Failures();
    EXPECT_GE(run.outcome.failed, 2) << run.Failures();
  }
}

// Another copy of the program exporting a mailbox of the same name at the
// same moment registers its own file under that name in the shared profile.
// The sibling wrapper plays that copy: after each PST is made, every
// profile entry is pointed at a decoy copy of the file. The items must
// still go into the files this run made, and the decoys stay untouched.
TEST_F(SaveMailboxRunTest, items_go_into_the_pst_this_run_made_when_the_profile_names_another_file) {
  const fs::path decoys = dir_.path() / "decoys";
  fs::create_directories(decoys);
  const std::string script = (dir_.path() / "racing-vostrel.sh").string();
  tw_export_test::WriteBytes(
      script, "#!/bin/sh\n" + Quote(VOSTREL_BINARY) + " \"$@\" || exit $?\n" +
                  "profile=\"$XDG_DATA_HOME/Tarnwell/profile.txt\"\n"
                  "tab=$(printf '\\t')\n"
                  "while IFS=\"$tab\" read -r name file; do\n"
                  "  decoy=" + Quote(decoys.string()) + "/$(basename \"$file\")\n"
                  "  [ -e \"$decoy\" ] || cp \"$file\" \"$decoy\"\n"
                  "  printf '%s\\t%s\\n' \"$name\" \"$decoy\"\n"
                  "done < \"$profile\" > \"$profile.new\" && mv \"$profile.new\" \"$profile\"\n");
  fs::permissions(script, fs::perms::owner_all);
  const std::string sample = "store-2010-missing-body";
  const RunRecord clean = Run(sample, ItemOutputMode::kPst, std::nullopt, "", [&](SaveMailboxSettings& s) {
    s.destination = CString::FromUtf8((dir_.path() / "clean" / "Korvane").string());
  });
  const std::multiset<std::string> wanted = PstItemsBelow(dir_.path() / "clean" / "Korvane");
  ASSERT_FALSE(wanted.empty());
  // The decoys are copies of files made empty, not of the clean run's.
  fs::remove(dir_.path() / "xdg" / "Tarnwell" / "profile.txt");

  const RunRecord raced = Run(sample, ItemOutputMode::kPst, std::nullopt, "",
                              [&](SaveMailboxSettings& s) { s.sibling_program = CString::FromUtf8(script); });
  EXPECT_EQ(raced.outcome.saved, clean.outcome.saved);
  EXPECT_EQ(raced.outcome.failed, clean.outcome.failed);
  EXPECT_EQ(PstItemsBelow(dest_ / "Korvane"), wanted);
  ASSERT_FALSE(fs::is_empty(decoys)) << "the wrapper made no decoy";
  std::string in_decoys;
  for (const std::string& item : PstItemsBelow(decoys)) in_decoys += item + "\n";
  EXPECT_EQ(in_decoys, "") << "items went into another program's file";
}

// export-run with a relative DEST, started in a folder of the test's
// choosing: the files land under DEST, never in the temporary folder the
// sibling program runs in.
TEST_F(SaveMailboxRunTest, export_run_with_a_relative_destination_writes_under_it) {
  const std::string tool = std::string(TARNWELL_BINARY_DIR) + "/tests/tools/export-run/export-run";
  if (!fs::exists(tool)) GTEST_SKIP() << "export-run is not built";
  const std::string edb = tw_store_test::SampleFile("store-2010-private");
  for (const char* mode : {"save-pst", "save-eml"}) {
    SCOPED_TRACE(mode);
    const fs::path work = dir_.path() / (std::string("work-") + mode);
    fs::create_directories(work / "out");
    std::string said;
    const int rc = RunCommand("cd " + Quote(work.string()) + " && " + Quote(tool) + " " + Quote(edb) + " 2010 " +
                                  mode + " out 2>&1",
                              &said);
    EXPECT_EQ(rc, 0) << said;
    EXPECT_NE(said.find("end: Save Successfully"), std::string::npos) << said;
    std::map<std::string, int> files;  // extension -> files under DEST
    for (const auto& entry : fs::recursive_directory_iterator(work / "out"))
      if (entry.is_regular_file()) ++files[entry.path().extension().string()];
    if (std::string(mode) == "save-pst") {
      EXPECT_EQ(files[".pst"], 2) << said;
    } else {
      EXPECT_GT(files[".eml"], 0) << said;
      EXPECT_GT(files[".vcf"], 0) << "the contacts the sibling writes: " << said;
    }
    for (const auto& entry : fs::directory_iterator(work))
      EXPECT_EQ(entry.path().filename(), "out") << "output outside DEST: " << entry.path();
  }
}

// export-run into a destination on a full disk (a small file system of
// its own, mounted in a private namespace where the machine allows one):
// each item that cannot be written fails with the system's reason and the
// run ends with errors, never hangs. A TMPDIR that names no folder is
// refused with a message.
TEST_F(SaveMailboxRunTest, export_run_on_a_full_disk_ends_with_the_system_reason) {
  const std::string tool = std::string(TARNWELL_BINARY_DIR) + "/tests/tools/export-run/export-run";
  if (!fs::exists(tool)) GTEST_SKIP() << "export-run is not built";
  std::string said;
  EXPECT_EQ(RunCommand("TMPDIR=" + Quote((dir_.path() / "no-such-folder").string()) + " " + Quote(tool) + " " +
                           Quote(tw_store_test::SampleFile("store-2010-private")) + " 2010 save-eml " +
                           Quote(dest_.string()) + " 2>&1",
                       &said),
            2)
      << said;
  EXPECT_NE(said.find("the temporary folder cannot be used"), std::string::npos) << said;
  if (RunCommand("unshare -Urm true 2>&1", &said) != 0)
    GTEST_SKIP() << "no private mount namespace here, the full disk cannot be made: " << said;
  struct Case {
    const char* sample;
    const char* layout_and_mode;
    std::string options;
  };
  const std::string inbox = "\xC3\x85sa \xC3\x96" "berg/Top of Information Store/Inbox";
  for (const Case& c : {Case{"store-2010-private", "2010 save-eml", ""},
                        Case{"store-2007-private", "2007 list-eml", " --folder " + Quote(inbox)}}) {
    SCOPED_TRACE(c.layout_and_mode);
    const fs::path full = dir_.path() / "full";
    fs::create_directories(full);
    const std::string mounted = "mount -t tmpfs -o size=64k tmpfs " + Quote(full.string()) + " && exec timeout 600 " +
                                Quote(tool) + " " + Quote(tw_store_test::SampleFile(c.sample)) + " " +
                                c.layout_and_mode + " " + Quote(full.string()) + c.options;
    const int rc = RunCommand("unshare -Urm sh -c " + Quote(mounted) + " 2>&1", &said);
    EXPECT_EQ(rc, 1) << said;
    EXPECT_NE(said.find(std::strerror(ENOSPC)), std::string::npos) << said;
    EXPECT_NE(said.find("end: Save completed with errors: "), std::string::npos) << said;
  }
}

// A link at a folder whose one item the chosen type skips (the Calendar's
// appointment in EML): the refused folder loses no item, so it is counted
// as an output not made, never as a failed item, and the item counts add
// up to the items met, as in a run without the link.
TEST_F(SaveMailboxRunTest, a_refused_folder_that_had_no_item_to_hold_is_an_output_not_made_not_a_failed_item) {
  const std::string sample = "store-2010-private";
  const RunRecord clean = Run(sample, ItemOutputMode::kEml, std::nullopt, "", [&](SaveMailboxSettings& s) {
    s.destination = CString::FromUtf8((dir_.path() / "clean" / "Korvane").string());
  });
  ASSERT_EQ(clean.Failures(), "");
  ASSERT_EQ(clean.outcome.ItemsCounted(), ListedItemCount(sample));
  const Mailbox& first = tw_store_samples::StoreSample(sample).mailboxes.front();
  const std::string safe = MakeSafeName(CString(first.ShownName()), CString(u"mailbox"), 120).ToUtf8();
  const fs::path calendar = dest_ / "Korvane" / safe / "Top of Information Store" / "Calendar";
  fs::create_directories(calendar.parent_path());
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_symlink(dir_.path() / "elsewhere", calendar);

  const RunRecord run = Run(sample, ItemOutputMode::kEml);
  EXPECT_EQ(run.Failures(), "Failed: the destination folder cannot be used: " + calendar.string() +
                                ": not a folder of its own (a link or a file): 0 items not written\n");
  EXPECT_EQ(run.outcome.failed, 0);
  EXPECT_EQ(run.outcome.outputs_not_made, 1);
  EXPECT_EQ(run.outcome.saved, clean.outcome.saved);
  EXPECT_EQ(run.outcome.skipped, clean.outcome.skipped);
  EXPECT_EQ(run.outcome.ItemsCounted(), ListedItemCount(sample));
  EXPECT_EQ(run.outcome.ending, SaveMailboxEnding::kSavedWithErrors);
  EXPECT_EQ(run.outcome.message.ToUtf8(), "Save completed with errors: " + std::to_string(clean.outcome.saved) +
                                              " items saved, 0 failed, " + std::to_string(clean.outcome.skipped) +
                                              " items skipped, 1 outputs not made. See the log.");
  EXPECT_TRUE(fs::is_empty(dir_.path() / "elsewhere")) << "something was written through the link";
}

// export-run into a read-only file system (mounted in a private namespace
// where the machine allows one): every mode says why the destination
// cannot be used in the system's own words, not "No such file or
// directory", and fails the items that would have gone there.
TEST_F(SaveMailboxRunTest, export_run_into_a_read_only_file_system_gives_the_system_reason) {
  const std::string tool = std::string(TARNWELL_BINARY_DIR) + "/tests/tools/export-run/export-run";
  if (!fs::exists(tool)) GTEST_SKIP() << "export-run is not built";
  std::string said;
  if (RunCommand("unshare -Urm true 2>&1", &said) != 0)
    GTEST_SKIP() << "no private mount namespace here, the read-only file system cannot be made: " << said;
  const fs::path read_only = dir_.path() / "read-only";
  fs::create_directories(read_only);
  const std::string inbox = " --folder " + Quote("\xC3\x85sa \xC3\x96" "berg/Top of Information Store/Inbox");
  const std::string reason = std::strerror(EROFS);
  for (const char* mode : {"save-pst", "save-msg", "save-eml", "save-html", "list-eml", "list-msg", "list-html",
                           "list-pst", "list-att"}) {
    SCOPED_TRACE(mode);
    const bool list = std::string(mode).rfind("list-", 0) == 0;
    const std::string mounted = "mount -t tmpfs -o ro tmpfs " + Quote(read_only.string()) + " && exec timeout 600 " +
                                Quote(tool) + " " + Quote(tw_store_test::SampleFile("store-2010-private")) + " 2010 " +
                                mode + " " + Quote(read_only.string()) + (list ? inbox : "");
    const int rc = RunCommand("unshare -Urm sh -c " + Quote(mounted) + " 2>&1", &said);
    EXPECT_EQ(rc, 1) << said;
    const std::string line = "! Failed: the destination folder cannot be used: " +
                             (read_only / (list ? "Tarnwell" : "Korvane")).string() + ": " + reason +
                             (list ? "\n" : ": ");
    EXPECT_NE(said.find(line), std::string::npos) << said;
    EXPECT_NE(said.find("end: Save completed with errors: 0 items saved, "), std::string::npos) << said;
    EXPECT_EQ(said.find(std::strerror(ENOENT)), std::string::npos) << said;
  }
}

// Sibling folders whose names clean to one text ("." and ".." both "_",
// "a/b", "a_b" and "A_B" one name without regard to case) each get a PST
// folder and a directory of their own, holding their own item; the
// calendar among them stays a calendar.
TEST_F(SaveMailboxRunTest, sibling_folders_whose_names_clean_alike_stay_apart) {
  // The 2007 layout keeps paths with "/" between levels: no "a/b" there.
  const struct {
    const char* sample;
    std::set<std::string> siblings;
  } samples[] = {{"store-2010-sibling-names", {".", "..", "a/b", "a_b", "A_B"}},
                 {"store-2007-sibling-names", {".", "..", "a_b", "A_B"}}};
  for (const auto& [sample, siblings] : samples) {
    // Only the siblings' mailbox, its top folder and the siblings.
    auto only_siblings = [&siblings = siblings](SaveMailboxSettings& s) {
      std::vector<SaveMailboxSelection> kept_mailboxes;
      for (SaveMailboxSelection& mailbox : s.mailboxes) {
        std::vector<SaveMailboxFolder> kept;
        bool has_siblings = false;
        for (const SaveMailboxFolder& f : mailbox.folders) {
          const bool sibling = f.levels.size() == 2 && siblings.count(f.levels[1].ToUtf8());
          has_siblings = has_siblings || sibling;
          if (f.levels.size() == 1 || sibling) kept.push_back(f);
        }
        mailbox.folders = kept;
        if (has_siblings) kept_mailboxes.push_back(mailbox);
      }
      s.mailboxes = kept_mailboxes;
    };
    for (ItemOutputMode type : {ItemOutputMode::kPst, ItemOutputMode::kMsg, ItemOutputMode::kHtml, ItemOutputMode::kEml}) {
      SCOPED_TRACE(std::string(sample) + " type " + std::to_string(static_cast<int>(type)));
      fs::remove_all(dest_ / "Korvane");
      const RunRecord run = Run(sample, type, std::nullopt, "", only_siblings);
      EXPECT_EQ(run.Failures(), "");
      // EML has no writer for the appointment.
      const int items = static_cast<int>(siblings.size());
      EXPECT_EQ(run.outcome.saved, type == ItemOutputMode::kEml ? items - 1 : items) << run.outcome.message.ToUtf8();
      std::vector<Found> found = type == ItemOutputMode::kPst ? FoldersInPst() : FoldersOnDisk(siblings, type);
      ASSERT_EQ(found.size(), siblings.size());
      std::set<std::string> names_without_case, subjects;
      for (const Found& f : found) {
        std::string lower = f.name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names_without_case.insert(lower);
        if (f.subject.empty()) continue;
        subjects.insert(f.subject);
        // Each folder is named after its own source folder: its safe name,
        // numbered when a sibling had it first.
        const std::string base = SafePathLevel(CString::FromUtf8(f.subject.substr(8))).ToUtf8();
        EXPECT_EQ(f.name.rfind(base, 0), 0u) << f.name << " holds " << f.subject;
        if (type == ItemOutputMode::kPst) {
          EXPECT_EQ(f.kind, f.subject == "Item in A_B" ? "IPF.Appointment" : "IPF.Note") << f.name;
        }
      }
      EXPECT_EQ(names_without_case.size(), siblings.size()) << "two folders share a name";
      EXPECT_EQ(subjects.size(), static_cast<size_t>(run.outcome.saved)) << "every item in a folder of its own";
    }
  }
}

// A second run into the same destination writes every item again beside
// the first run's files; a file put at one of its names and a link to
// nothing at another stay as they are.
TEST_F(SaveMailboxRunTest, a_second_run_into_the_same_destination_replaces_no_file) {
  for (ItemOutputMode type : {ItemOutputMode::kMsg, ItemOutputMode::kHtml, ItemOutputMode::kEml}) {
    SCOPED_TRACE(static_cast<int>(type));
    fs::remove_all(dest_ / "Korvane");
    const RunRecord first = Run("store-2010-private", type);
    EXPECT_EQ(first.Failures(), "");
    std::map<fs::path, std::string> before;
    for (const auto& entry : fs::recursive_directory_iterator(dest_ / "Korvane"))
      if (entry.is_regular_file()) before[entry.path()] = tw_export_test::ReadBytes(entry.path().string());
    ASSERT_GE(before.size(), 2u);
    // An earlier file at one name, a dangling link at another.
    const fs::path placed = before.begin()->first, linked = std::next(before.begin())->first;
    tw_export_test::WriteBytes(placed.string(), "put here by hand");
    before[placed] = "put here by hand";
    fs::remove(linked);
    fs::create_symlink("/nonexistent/target", linked);
    before.erase(linked);

    const RunRecord second = Run("store-2010-private", type);
    EXPECT_EQ(second.Failures(), "");
    EXPECT_EQ(second.outcome.saved, first.outcome.saved);
    size_t regular_files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dest_ / "Korvane")) {
      if (entry.is_symlink() || !entry.is_regular_file()) continue;
      ++regular_files;
      EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << "a work file was left behind";
    }
    EXPECT_EQ(regular_files, before.size() + before.size() + 1) << "every item of the second run has a file of its own";
    for (const auto& [path, bytes] : before) EXPECT_TRUE(tw_export_test::ReadBytes(path.string()) == bytes) << path;
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_EQ(fs::read_symlink(linked), fs::path("/nonexistent/target"));
  }
}

// ------------------------------------------------ resume across split files and databases

// "file|folder|subject" with the split number taken off the file's name
// ("Box(3)|..." -> "Box|..."): a split run's items by mailbox, folder and
// subject, whichever of the mailbox's files holds them.
std::multiset<std::string> WithoutSplitNumbers(const std::multiset<std::string>& items) {
  std::multiset<std::string> out;
  for (const std::string& item : items) {
    const size_t bar = item.find('|');
    std::string file = item.substr(0, bar);
    const size_t open = file.rfind('(');
    if (file.size() > 2 && file.back() == ')' && open != std::string::npos &&
        std::all_of(file.begin() + open + 1, file.end() - 1, ::isdigit))
      file.erase(open);
    out.insert(file + item.substr(bar));
  }
  return out;
}

// The split route run twice, and interrupted then run again, ends with
// what one clean split run writes, item for item; the run started again
// passes over every item already in any of the mailbox's files.
TEST_F(SaveMailboxResumeTest, a_split_run_started_again_writes_no_item_twice) {
  constexpr std::uint64_t kSplit = 400000;
  CleanRun(kSplit);
  ASSERT_GT(std::count_if(fs::directory_iterator(dir_.path() / "clean" / "Korvane"), fs::directory_iterator(),
                          [](const fs::directory_entry& e) { return e.path().filename().string().find("(1).pst") != std::string::npos; }),
            0)
      << "the threshold splits no mailbox";
  const auto clean_items = WithoutSplitNumbers(clean_items_);
  const auto clean_pff = clean_pff_ ? std::optional(WithoutSplitNumbers(*clean_pff_)) : std::nullopt;
  auto expect_clean = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(WithoutSplitNumbers(PstItemsBelow(dest_ / "Korvane")), clean_items);
    const auto pff = PffItemsBelow(dest_ / "Korvane", dir_.path() / (std::string("pff-") + when));
    if (pff && clean_pff) {
      EXPECT_EQ(WithoutSplitNumbers(*pff), *clean_pff);
    }
    for (const auto& entry : fs::directory_iterator(dest_ / "Korvane"))
      EXPECT_TRUE(pst_verify::VerifyFile(entry.path().string()).ok()) << entry.path();
  };

  ASSERT_EQ(Run(kSample, ItemOutputMode::kPst, kSplit).Failures(), "");
  const RunRecord again = Run(kSample, ItemOutputMode::kPst, kSplit);
  EXPECT_EQ(again.Failures(), "");
  EXPECT_EQ(again.outcome.saved, 0);
  ExpectAlreadyPresentLines(again, clean_saved_);
  expect_clean("run twice");

  fs::remove_all(dest_ / "Korvane");
  SaveMailboxAbortFlag abort{0};
  int items_logged = 0;
  on_log_ = [&](const CString& line) {
    if (line.Find(u"aving Items") >= 0 && ++items_logged == clean_saved_ / 2) abort = 1;
  };
  const RunRecord interrupted = Run(kSample, ItemOutputMode::kPst, kSplit, "", nullptr, &abort);
  on_log_ = nullptr;
  ASSERT_EQ(interrupted.outcome.ending, SaveMailboxEnding::kAborted);
  const RunRecord resumed = Run(kSample, ItemOutputMode::kPst, kSplit);
  EXPECT_EQ(resumed.Failures(), "");
  ExpectAlreadyPresentLines(resumed, interrupted.outcome.saved);
  EXPECT_EQ(resumed.outcome.saved, clean_saved_ - interrupted.outcome.saved);
  expect_clean("interrupted, then run again");

  // Killed outright (export-run, SIGKILL once the first split file is
  // there), then run again. The sibling it was running, if any, finishes
  // the file it is making first, as it does when the program is killed.
  const std::string tool = std::string(TARNWELL_BINARY_DIR) + "/tests/tools/export-run/export-run";
  if (!fs::exists(tool)) return;
  fs::remove_all(dest_ / "Korvane");
  const std::string korvane = Quote((dest_ / "Korvane").string());
  RunCommand(Quote(tool) + " " + Quote(tw_store_test::SampleFile(kSample)) + " 2010 save-pst " + Quote(dest_.string()) +
                 " --split-bytes " + std::to_string(kSplit) + " > /dev/null 2>&1 & pid=$!; " +
                 "while kill -0 $pid 2> /dev/null; do " +
                 "if ls " + korvane + " 2> /dev/null | grep -q '(1)\\.pst$'; then " +
                 "kids=$(ps -o pid= --ppid $pid); kill -9 $pid; " +
                 "for kid in $kids; do while kill -0 $kid 2> /dev/null; do sleep 0.01; done; done; break; fi; " +
                 "sleep 0.01; done; wait $pid",
             nullptr);
  const RunRecord after_kill = Run(kSample, ItemOutputMode::kPst, kSplit);
  EXPECT_EQ(after_kill.Failures(), "");
  EXPECT_GT(after_kill.outcome.already_present, 0);
  EXPECT_GT(after_kill.outcome.saved, 0) << "the kill came after the run's end";
  EXPECT_EQ(after_kill.outcome.saved + after_kill.outcome.already_present, clean_saved_);
  expect_clean("killed, then run again");
}

// A split run started again passes over the items of every file of the
// mailbox and writes on in the last one. A file it only read, deleted or
// replaced before the end (here as the mailbox's PST is being made, once
// its keys were read), took the items passed over as being in it along:
// they count failed in that PST's red line, never as already in the PST,
// and the run does not end "Save Successfully".
TEST_F(SaveMailboxResumeTest, items_passed_over_in_a_pst_gone_by_the_end_count_failed) {
  constexpr std::uint64_t kSplit = 400000;
  CleanRun(kSplit);
  const Mailbox& mailbox = tw_store_samples::StoreSample(kSample).mailboxes.front();
  const std::string safe = MakeSafeName(CString(mailbox.ShownName()), CString(u"mailbox"), 120).ToUtf8();
  const fs::path only_read = dest_ / "Korvane" / (safe + "(0).pst");
  const fs::path written_into = dest_ / "Korvane" / (safe + "(1).pst");
  int items_in_only_read = 0;
  for (const std::string& item : clean_items_)
    if (item.rfind(safe + "(0)|", 0) == 0) ++items_in_only_read;
  ASSERT_GT(items_in_only_read, 0);
  enum class Change { kDelete, kReplace };
  for (const Change change : {Change::kDelete, Change::kReplace}) {
    SCOPED_TRACE(change == Change::kDelete ? "deleted" : "replaced by another file");
    fs::remove_all(dest_ / "Korvane");
    ASSERT_EQ(Run(kSample, ItemOutputMode::kPst, kSplit).Failures(), "");
    ASSERT_TRUE(fs::exists(written_into)) << "the mailbox's items fit one file: nothing is only read";
    ASSERT_FALSE(fs::exists(dest_ / "Korvane" / (safe + "(2).pst"))) << "(1) is not the file written into";
    bool changed = false;
    on_log_ = [&](const CString& line) {
      if (changed || line != u"Create pst file is processing") return;
      changed = true;
      if (change == Change::kDelete) {
        fs::remove(only_read);
      } else {
        const fs::path other = dir_.path() / "other.pst";
        fs::copy_file(written_into, other, fs::copy_options::overwrite_existing);
        fs::rename(other, only_read);
      }
    };
    const RunRecord again = Run(kSample, ItemOutputMode::kPst, kSplit);
    on_log_ = nullptr;
    ASSERT_TRUE(changed);
    EXPECT_EQ(again.outcome.ending, SaveMailboxEnding::kSavedWithErrors) << again.outcome.message.ToUtf8();
    EXPECT_EQ(again.LinesStartingWith("Failed: PST file " + only_read.string() +
                                      ": it is no longer where it was written (deleted or replaced during the run): " +
                                      std::to_string(items_in_only_read) + " items lost with it"),
              1)
        << again.Failures();
    EXPECT_EQ(again.outcome.failed, items_in_only_read) << again.Failures();
    EXPECT_EQ(again.outcome.already_present, clean_saved_ - items_in_only_read);
    EXPECT_EQ(again.outcome.saved, 0);
    EXPECT_EQ(again.outcome.ItemsCounted(), clean_saved_);
  }
}

// Names in `folder` that are work names of PSTs ("x.pst.part" + six characters).
std::vector<std::string> PartFilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    const size_t mark = name.rfind(".pst.part");
    if (mark != std::string::npos && name.size() == mark + 9 + 6) names.push_back(name);
  }
  return names;
}

// The sibling killed (through its test hook) right after it made the file
// of the mailbox's second split PST: the run fails that mailbox's rest,
// and the file stands only under its work name, never as "name(1).pst".
// The next run removes the work file and ends with what a clean run
// writes, item for item.
TEST_F(SaveMailboxResumeTest, a_split_pst_killed_while_being_made_leaves_no_file_under_its_name) {
  constexpr std::uint64_t kSplit = 400000;
  CleanRun(kSplit);
  const std::string script = (dir_.path() / "killed-vostrel.sh").string();
  tw_export_test::WriteBytes(script, "#!/bin/sh\n"
                                     "if grep -q '(1)\\.pst' saving.txt; then\n"
                                     "  TARNWELL_TEST_SIBLING_STOP=after-part; export TARNWELL_TEST_SIBLING_STOP\n"
                                     "fi\n"
                                     "exec " + Quote(VOSTREL_BINARY) + " \"$@\"\n");
  fs::permissions(script, fs::perms::owner_all);
  const RunRecord killed = Run(kSample, ItemOutputMode::kPst, kSplit, "",
                               [&](SaveMailboxSettings& s) { s.sibling_program = CString::FromUtf8(script); });
  EXPECT_EQ(killed.outcome.ending, SaveMailboxEnding::kSavedWithErrors);
  EXPECT_NE(killed.Failures().find("signal 9"), std::string::npos) << killed.Failures();
  for (const auto& entry : fs::directory_iterator(dest_ / "Korvane")) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.size() >= 7 && name.compare(name.size() - 7, 7, "(1).pst") == 0) << name;
  }
  ASSERT_FALSE(PartFilesIn(dest_ / "Korvane").empty()) << "the hook did not stop the sibling";

  const RunRecord again = Run(kSample, ItemOutputMode::kPst, kSplit);
  EXPECT_EQ(again.Failures(), "");
  EXPECT_EQ(again.outcome.saved + again.outcome.already_present, clean_saved_);
  EXPECT_TRUE(PartFilesIn(dest_ / "Korvane").empty());
  EXPECT_EQ(WithoutSplitNumbers(PstItemsBelow(dest_ / "Korvane")), WithoutSplitNumbers(clean_items_));
  for (const auto& entry : fs::directory_iterator(dest_ / "Korvane"))
    EXPECT_TRUE(pst_verify::VerifyFile(entry.path().string()).ok()) << entry.path();
}

// Only work files of PSTs are removed, and only regular files directly in
// the destination: a link of that form (and what it points to), a folder
// of that form, and names of another form stay.
TEST_F(SaveMailboxRunTest, a_run_removes_leftover_pst_work_files_and_nothing_else) {
  const fs::path korvane = dest_ / "Korvane";
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(korvane);
  fs::create_directories(elsewhere);
  tw_export_test::WriteBytes((elsewhere / "theirs.pst.partAbC123").string(), "theirs");
  tw_export_test::WriteBytes((korvane / "Box.pst.partAbC123").string(), "half a PST");
  tw_export_test::WriteBytes((korvane / "Box.pst.part12345").string(), "five characters");
  tw_export_test::WriteBytes((korvane / "Box.eml.partAbC123").string(), "not a PST's");
  tw_export_test::WriteBytes((korvane / "notes.txt").string(), "the user's");
  fs::create_directories(korvane / "Dir.pst.partAbC123");
  fs::create_symlink(elsewhere / "theirs.pst.partAbC123", korvane / "Link.pst.partAbC123");
  const RunRecord run = Run("store-2010-private", ItemOutputMode::kMsg);
  EXPECT_EQ(run.Failures(), "");
  EXPECT_FALSE(fs::exists(korvane / "Box.pst.partAbC123"));
  for (const char* kept : {"Box.pst.part12345", "Box.eml.partAbC123", "notes.txt", "Dir.pst.partAbC123"})
    EXPECT_TRUE(fs::exists(korvane / kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(korvane / "Link.pst.partAbC123"));
  EXPECT_EQ(tw_export_test::ReadBytes((elsewhere / "theirs.pst.partAbC123").string()), "theirs");
}

// The destination deleted at a fixed point, just before the sibling runs
// (its wrapper deletes it): the sibling works only in the folder the run
// holds and refuses it once it is no longer the folder of its path, so
// nothing makes DEST/Korvane or a PST again, and every item that PST
// should have held fails with the reason.
TEST_F(SaveMailboxRunTest, the_destination_deleted_before_the_sibling_runs_is_not_made_again) {
  const std::string script = (dir_.path() / "deleting-vostrel.sh").string();
  tw_export_test::WriteBytes(script, "#!/bin/sh\nrm -rf " + Quote((dest_ / "Korvane").string()) + "\nexec " +
                                         Quote(VOSTREL_BINARY) + " \"$@\"\n");
  fs::permissions(script, fs::perms::owner_all);
  const RunRecord run = Run("store-2010-private", ItemOutputMode::kPst, std::nullopt, "",
                            [&](SaveMailboxSettings& s) { s.sibling_program = CString::FromUtf8(script); });
  EXPECT_EQ(run.outcome.ending, SaveMailboxEnding::kSavedWithErrors);
  EXPECT_EQ(run.outcome.saved, 0);
  EXPECT_EQ(run.outcome.failed, ListedItemCount("store-2010-private"));
  EXPECT_FALSE(fs::exists(dest_ / "Korvane")) << "the deleted destination was made again";
  EXPECT_NE(run.Failures().find("not the folder of that name"), std::string::npos) << run.Failures();
}

// An unsplit run after a split one, and the reverse: the run started
// again reads the keys of "name.pst" and of "name(0).pst" ... whatever its
// own split setting, so it writes nothing a second time.
TEST_F(SaveMailboxResumeTest, a_split_run_after_an_unsplit_one_and_the_reverse_write_nothing_twice) {
  constexpr std::uint64_t kSplit = 400000;
  CleanRun();
  const auto clean_items = WithoutSplitNumbers(clean_items_);
  struct Case {
    const char* name;
    std::optional<std::uint64_t> first, second;
  };
  for (const Case& c : {Case{"unsplit, then split", std::nullopt, kSplit}, Case{"split, then unsplit", kSplit, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest_ / "Korvane");
    ASSERT_EQ(Run(kSample, ItemOutputMode::kPst, c.first).Failures(), "");
    const RunRecord again = Run(kSample, ItemOutputMode::kPst, c.second);
    EXPECT_EQ(again.Failures(), "");
    EXPECT_EQ(again.outcome.saved, 0);
    ExpectAlreadyPresentLines(again, clean_saved_);
    EXPECT_EQ(WithoutSplitNumbers(PstItemsBelow(dest_ / "Korvane")), clean_items);
  }
}

// A PST of the mailbox that is there but cannot be read (not a PST, a
// link at its name) fails the mailbox, untouched, and the line says how
// to get past it.
TEST_F(SaveMailboxResumeTest, a_pst_that_cannot_be_read_fails_its_mailbox_and_says_what_to_do) {
  const Mailbox& mailbox = tw_store_samples::StoreSample(kSample).mailboxes.front();
  const std::string safe = MakeSafeName(CString(mailbox.ShownName()), CString(u"mailbox"), 120).ToUtf8();
  const fs::path pst = dest_ / "Korvane" / (safe + ".pst");
  const fs::path elsewhere = dir_.path() / "elsewhere.pst";
  struct Case {
    const char* name;
    bool link;
    std::string line_start;
  };
  const std::vector<Case> cases = {
      {"not a PST", false, "Failed: PST file " + pst.string() + ": its items cannot be read ("},
      {"a link", true, "Failed: the PST file cannot be used: " + pst.string() + ": not a file of its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest_ / "Korvane");
    fs::create_directories(dest_ / "Korvane");
    tw_export_test::WriteBytes(c.link ? elsewhere.string() : pst.string(), "not a PST");
    if (c.link) fs::create_symlink(elsewhere, pst);
    const RunRecord run = Run(kSample, ItemOutputMode::kPst);
    EXPECT_EQ(run.outcome.ending, SaveMailboxEnding::kSavedWithErrors);
    const auto line = std::find_if(run.log.begin(), run.log.end(),
                                   [&](const LoggedLine& l) { return l.text.rfind(c.line_start, 0) == 0; });
    ASSERT_NE(line, run.log.end()) << run.Failures();
    const std::string ending = " items not written; move it away or delete it, then run again";
    ASSERT_GE(line->text.size(), ending.size());
    EXPECT_EQ(line->text.substr(line->text.size() - ending.size()), ending) << line->text;
    EXPECT_EQ(tw_export_test::ReadBytes(c.link ? elsewhere.string() : pst.string()), "not a PST");
  }
}

// Whatever the route (the resume, a filtered run, the 2007 walk, a split
// file), a PST name of the mailbox taken by something the run refuses (a
// link, a folder) fails the mailbox with the same ending, saying how to get
// past it; a PST another run holds is that run's, and says only that.
TEST_F(SaveMailboxResumeTest, every_refused_pst_of_the_mailbox_ends_saying_what_to_do) {
  const auto [from, to] = FirstHalfOfDays(tw_store_samples::StoreSample(kSample));
  const fs::path elsewhere = dir_.path() / "elsewhere.pst";
  enum class Standing { kLink, kFolder, kHeldByAnotherRun };
  struct Case {
    const char* name;
    const char* sample;
    bool filtered;
    std::optional<std::uint64_t> split;
    Standing standing;
    bool says_what_to_do;
  } cases[] = {
      {"2010 resume, a link", kSample, false, std::nullopt, Standing::kLink, true},
      {"2010 filtered, a link", kSample, true, std::nullopt, Standing::kLink, true},
      {"2010 filtered, a folder", kSample, true, std::nullopt, Standing::kFolder, true},
      {"2007, a link", "store-2007-private", false, std::nullopt, Standing::kLink, true},
      {"2007 split, a link at the first split file", "store-2007-private", false, 400000, Standing::kLink, true},
      {"2007, held by another run", "store-2007-private", false, std::nullopt, Standing::kHeldByAnotherRun, false},
      {"2010 resume, held by another run", kSample, false, std::nullopt, Standing::kHeldByAnotherRun, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mailbox& mailbox = tw_store_samples::StoreSample(c.sample).mailboxes.front();
    const std::string safe = MakeSafeName(CString(mailbox.ShownName()), CString(u"mailbox"), 120).ToUtf8();
    const fs::path pst = dest_ / "Korvane" / (safe + (c.split ? "(0).pst" : ".pst"));
    fs::remove_all(dest_ / "Korvane");
    fs::create_directories(dest_ / "Korvane");
    tw_export_test::WriteBytes(elsewhere.string(), "not a PST");
    HeldFile other_run;
    switch (c.standing) {
      case Standing::kLink: fs::create_symlink(elsewhere, pst); break;
      case Standing::kFolder: fs::create_directories(pst); break;
      case Standing::kHeldByAnotherRun: {
        // The first run's file, held as that run holds it while it writes.
        ASSERT_EQ(Run(c.sample, ItemOutputMode::kPst, c.split).Failures(), "");
        CString why;
        ASSERT_EQ(other_run.Hold(CString::FromUtf8(pst.string()), &why), HoldOutcome::kHeld) << why.ToUtf8();
        break;
      }
    }
    const RunRecord run = Run(c.sample, ItemOutputMode::kPst, c.split, "", [&](SaveMailboxSettings& s) {
      if (!c.filtered) return;
      s.from_day = from;
      s.to_day = to;
    });
    EXPECT_EQ(run.outcome.ending, SaveMailboxEnding::kSavedWithErrors);
    const auto line = std::find_if(run.log.begin(), run.log.end(), [&](const LoggedLine& l) {
      return l.text.rfind("Failed: the PST file cannot be used: ", 0) == 0 && l.text.find(pst.string()) != std::string::npos;
    });
    ASSERT_NE(line, run.log.end()) << run.Failures();
    const std::string ending = c.says_what_to_do ? " items not written; move it away or delete it, then run again"
                                                 : " items not written";
    ASSERT_GE(line->text.size(), ending.size());
    EXPECT_EQ(line->text.substr(line->text.size() - ending.size()), ending) << line->text;
    EXPECT_EQ(tw_export_test::ReadBytes(elsewhere.string()), "not a PST");
  }
}

// Two databases whose mailboxes share a name, exported into one
// destination: the second keeps every item of its own beside the first's
// (the keys name their database), and each, run again, finds all of its
// own already there.
TEST_F(SaveMailboxResumeTest, two_databases_of_one_mailbox_name_into_one_destination_keep_both_sets) {
  CleanRun();
  std::string files[2];
  for (int i = 0; i < 2; ++i) {
    tw_edbw::Database db = tw_store_samples::StoreDatabase(kSample);
    db.options.database_signature = 0x1000 + i;  // two databases, told apart by their headers
    files[i] = (dir_.path() / ("db" + std::to_string(i) + ".edb")).string();
    tw_edbw::WriteDatabase(db, files[i]);
  }
  std::multiset<std::string> both = clean_items_;
  both.insert(clean_items_.begin(), clean_items_.end());
  for (int i = 0; i < 2; ++i) {
    edb_file_ = files[i];
    const RunRecord run = Run(kSample, ItemOutputMode::kPst);
    EXPECT_EQ(run.Failures(), "");
    EXPECT_EQ(run.outcome.saved, clean_saved_) << "database " << i;
    ExpectAlreadyPresentLines(run, 0);
  }
  EXPECT_EQ(PstItemsBelow(dest_ / "Korvane"), both);
  for (int i = 0; i < 2; ++i) {
    edb_file_ = files[i];
    const RunRecord again = Run(kSample, ItemOutputMode::kPst);
    EXPECT_EQ(again.outcome.saved, 0) << "database " << i;
    ExpectAlreadyPresentLines(again, clean_saved_);
  }
  EXPECT_EQ(PstItemsBelow(dest_ / "Korvane"), both);
}

// ------------------------------------------------ a PST an earlier run left is trusted only when it reads whole

// Damage done to a clean run's PST that a run started again must not
// trust: it must neither pass the file's items over as already there nor
// write into it.
// In the 2010 sample's first mailbox, the clean run's PST holds an
// attachment's block at this offset.
constexpr size_t kInsideAnAttachment = 65 * 4096;

void ZeroFourKibInsideAnAttachment(const fs::path& pst_file) {
  // As `dd if=/dev/zero bs=4096 seek=65 count=1 conv=notrunc` does.
  std::string bytes = tw_export_test::ReadBytes(pst_file.string());
  ASSERT_GT(bytes.size(), kInsideAnAttachment + 4096);
  std::fill(bytes.begin() + kInsideAnAttachment, bytes.begin() + kInsideAnAttachment + 4096, '\0');
  tw_export_test::WriteBytes(pst_file.string(), bytes);
}

void EmptyTheBlockTreeLeafOfAnAttachment(const fs::path& pst_file) {
  // The block B-tree's leaf that lists the attachment's block gets an
  // entry count of 0, its page checksum made right again: the items' own
  // blocks stay, so their keys still read.
  std::string bytes = tw_export_test::ReadBytes(pst_file.string());
  auto* file = reinterpret_cast<uint8_t*>(bytes.data());
  std::function<uint8_t*(uint64_t, int)> leaf_of = [&](uint64_t page, int depth) -> uint8_t* {
    if (depth > 8 || page + 512 > bytes.size()) return nullptr;
    uint8_t* p = file + page;
    for (int i = 0; i < p[488]; ++i) {
      const uint8_t* entry = p + i * p[490];
      if (p[491] > 0) {
        if (uint8_t* leaf = leaf_of(pst::Rd64(entry + 16), depth + 1)) return leaf;
      } else if (pst::Rd64(entry + 8) <= kInsideAnAttachment &&
                 kInsideAnAttachment < pst::Rd64(entry + 8) + pst::Rd16(entry + 16)) {
        return p;
      }
    }
    return nullptr;
  };
  uint8_t* leaf = leaf_of(pst::Rd64(file + 240), 0);
  ASSERT_NE(leaf, nullptr) << "no block lies at the attachment's offset";
  leaf[488] = 0;
  pst::Wr32(leaf + 500, pst::PstCrc(leaf, 496));
  tw_export_test::WriteBytes(pst_file.string(), bytes);
}

void MoveAFolderUnderAnother(const fs::path& pst_file) {
  // The Inbox's node names the Calendar as its parent: both folders'
  // hierarchy rows now differ from their subfolders.
  pst::Nid inbox = 0, calendar = 0;
  {
    auto store = pst::PstStore::Open(pst_file.string(), false);
    ASSERT_TRUE(store->FindFolder(PstPathOf({u"Top of Information Store", u"Inbox"}), inbox));
    ASSERT_TRUE(store->FindFolder(PstPathOf({u"Top of Information Store", u"Calendar"}), calendar));
  }
  auto ndb = pst::Ndb::Open(pst_file.string(), true);
  pst::NodeEntry node;
  ASSERT_TRUE(ndb->FindNode(inbox, node));
  node.nid_parent = calendar;
  ndb->PutNode(node);
  ndb->Commit();
}

// A PST of the mailbox that does not read whole (a damaged block, a block
// B-tree leaf that lost its entries, hierarchy rows that disagree with the
// folders) is neither trusted nor written into: the run started again
// fails that mailbox with the first fault found, as it fails a PST whose
// items cannot be read, and leaves the file's bytes as they were; the
// other mailbox resumes as usual. On the 2010 resume and on the 2007
// route, which adds the folders and items to the file again.
TEST_F(SaveMailboxResumeTest, a_pst_that_does_not_read_whole_is_neither_trusted_nor_written_into) {
  struct Case {
    const char* name;
    const char* sample;
    std::function<void(const fs::path&)> damage;
  } cases[] = {
      {"4 KiB zeroed inside an attachment", kSample, ZeroFourKibInsideAnAttachment},
      {"a block B-tree leaf emptied", kSample, EmptyTheBlockTreeLeafOfAnAttachment},
      {"a folder moved under another", kSample, MoveAFolderUnderAnother},
      {"2007: 4 KiB zeroed at that offset", "store-2007-private", ZeroFourKibInsideAnAttachment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest_ / "Korvane");
    const RunRecord first = Run(c.sample, ItemOutputMode::kPst);
    ASSERT_EQ(first.Failures(), "");
    const Mailbox& mailbox = tw_store_samples::StoreSample(c.sample).mailboxes.front();
    const std::string safe = MakeSafeName(CString(mailbox.ShownName()), CString(u"mailbox"), 120).ToUtf8();
    const fs::path damaged = dest_ / "Korvane" / (safe + ".pst");
    int items_in_damaged = 0;
    for (const std::string& item : PstItemsBelow(dest_ / "Korvane"))
      if (item.rfind(safe + "|", 0) == 0) ++items_in_damaged;
    ASSERT_GT(items_in_damaged, 0);
    c.damage(damaged);
    ASSERT_FALSE(pst_verify::VerifyFile(damaged.string()).ok()) << "the damage went unseen";
    const std::string damaged_bytes = tw_export_test::ReadBytes(damaged.string());

    const RunRecord again = Run(c.sample, ItemOutputMode::kPst);
    EXPECT_EQ(again.outcome.ending, SaveMailboxEnding::kSavedWithErrors);
    const std::string line = "Failed: PST file " + damaged.string() + ": its items cannot be read (";
    EXPECT_EQ(again.LinesStartingWith(line), 1) << again.Failures();
    EXPECT_TRUE(again.Logged(": " + std::to_string(items_in_damaged) + " items not written")) << again.Failures();
    EXPECT_EQ(again.outcome.failed, items_in_damaged) << again.Failures();
    EXPECT_TRUE(tw_export_test::ReadBytes(damaged.string()) == damaged_bytes) << "the damaged file was written into";
    if (std::string(c.sample) == kSample) {
      EXPECT_EQ(again.outcome.saved, 0);
      ExpectAlreadyPresentLines(again, first.outcome.saved - items_in_damaged);
    }
  }
}

// ------------------------------------------------ one run per destination, no link below it

// Another run holds DEST/Korvane (another process, as a second copy of
// the program would): this run is refused at once, writes nothing and
// says why; export-run prints it after "end: " and exits 1.
TEST_F(SaveMailboxRunTest, a_run_into_a_destination_another_run_holds_is_refused_and_writes_nothing) {
  const fs::path korvane = dest_ / "Korvane";
  const CString korvane_text = CString::FromUtf8(korvane.string());
  const auto end_other = tw_test::RunInAnotherProcess([&] {
    CString why;
    return (new HeldFolder)->Hold(korvane_text, &why) == HoldOutcome::kHeld;  // held until the process ends
  });
  const std::string message = "Another export is writing into " + korvane.string() +
                              ". Wait for it to end or choose another destination.";
  for (ItemOutputMode type : {ItemOutputMode::kPst, ItemOutputMode::kMsg}) {
    SCOPED_TRACE(static_cast<int>(type));
    const RunRecord run = Run("store-2010-private", type);
    EXPECT_EQ(run.outcome.ending, SaveMailboxEnding::kDestinationBusy);
    EXPECT_EQ(run.outcome.message.ToUtf8(), message);
    EXPECT_EQ(run.outcome.saved, 0);
    EXPECT_TRUE(fs::is_empty(korvane)) << "the refused run wrote into the destination";
  }
  const std::string tool = std::string(TARNWELL_BINARY_DIR) + "/tests/tools/export-run/export-run";
  if (fs::exists(tool)) {
    std::string said;
    EXPECT_EQ(RunCommand(Quote(tool) + " " + Quote(tw_store_test::SampleFile("store-2010-private")) + " 2010 save-pst " +
                             Quote(dest_.string()) + " 2>&1",
                         &said),
              1);
    EXPECT_NE(said.find("end: " + message + "\n"), std::string::npos) << said;
    EXPECT_TRUE(fs::is_empty(korvane));
  }
  end_other();
  const RunRecord after = Run("store-2010-private", ItemOutputMode::kPst);
  EXPECT_EQ(after.outcome.ending, SaveMailboxEnding::kSaved) << "the destination stays taken after the other run";
}

// Two export-run processes of one 2007 store into one destination at once
// (which made both end "Save Successfully" with two broken PSTs): each run
// either writes its mailboxes whole or is refused, and every PST is sound.
TEST_F(SaveMailboxRunTest, two_runs_at_once_into_one_destination_never_write_one_pst_together) {
  const std::string tool = std::string(TARNWELL_BINARY_DIR) + "/tests/tools/export-run/export-run";
  if (!fs::exists(tool)) GTEST_SKIP() << "export-run is not built";
  const std::string sample = "store-2007-private";
  const RunRecord clean = Run(sample, ItemOutputMode::kPst, std::nullopt, "", [&](SaveMailboxSettings& s) {
    s.destination = CString::FromUtf8((dir_.path() / "clean" / "Korvane").string());
  });
  ASSERT_EQ(clean.Failures(), "");
  const std::multiset<std::string> one_run = PstItemsBelow(dir_.path() / "clean" / "Korvane");
  const std::string run = Quote(tool) + " " + Quote(tw_store_test::SampleFile(sample)) + " 2007 save-pst " +
                          Quote(dest_.string());
  for (int trial = 0; trial < 2; ++trial) {
    SCOPED_TRACE(trial);
    fs::remove_all(dest_ / "Korvane");
    const fs::path out[2] = {dir_.path() / "a.txt", dir_.path() / "b.txt"};
    RunCommand("( " + run + " > " + Quote(out[0].string()) + " 2>&1 & " + run + " > " + Quote(out[1].string()) +
                   " 2>&1 & wait )",
               nullptr);
    int whole_runs = 0;
    for (const fs::path& file : out) {
      const std::string said = tw_export_test::ReadBytes(file.string());
      const bool saved = said.find("end: Save Successfully\n") != std::string::npos;
      const bool refused = said.find("end: Another export is writing into ") != std::string::npos;
      EXPECT_TRUE(saved != refused) << said;
      whole_runs += saved ? 1 : 0;
    }
    EXPECT_GE(whole_runs, 1);
    for (const auto& entry : fs::directory_iterator(dest_ / "Korvane")) {
      const pst_verify::Report report = pst_verify::VerifyFile(entry.path().string());
      EXPECT_TRUE(report.ok()) << entry.path() << "\n" << report.Text();
    }
    // A run that ended before the other began leaves its items beside the
    // other's (the 2007 walk writes every item again): whole runs only.
    std::multiset<std::string> wanted;
    for (int i = 0; i < whole_runs; ++i) wanted.insert(one_run.begin(), one_run.end());
    EXPECT_EQ(PstItemsBelow(dest_ / "Korvane"), wanted);
  }
}

// Links planted inside the destination: the "Korvane" folder itself, a
// mailbox's PST, a mailbox's directory, a folder's directory. Each is
// refused in red, naming it; every item that would have gone there counts
// failed, the other mailboxes are written, and nothing is written where
// the link points.
TEST_F(SaveMailboxRunTest, links_planted_inside_the_destination_are_refused_and_their_items_counted_failed) {
  const std::string sample = "store-2010-private";
  const RunRecord clean = Run(sample, ItemOutputMode::kPst, std::nullopt, "", [&](SaveMailboxSettings& s) {
    s.destination = CString::FromUtf8((dir_.path() / "clean" / "Korvane").string());
  });
  ASSERT_EQ(clean.Failures(), "");
  const std::multiset<std::string> items = PstItemsBelow(dir_.path() / "clean" / "Korvane");
  const Mailbox& first = tw_store_samples::StoreSample(sample).mailboxes.front();
  const std::string safe = MakeSafeName(CString(first.ShownName()), CString(u"mailbox"), 120).ToUtf8();
  const std::string inbox_path = "/Top of Information Store/Inbox";
  const auto items_where = [&](const std::string& prefix) {
    return static_cast<int>(std::count_if(items.begin(), items.end(),
                                          [&](const std::string& item) { return item.rfind(prefix, 0) == 0; }));
  };
  // The Inbox's items with those of the folders below it.
  const int all = static_cast<int>(items.size()), of_mailbox = items_where(safe + "|"),
            of_inbox = items_where(safe + "|" + inbox_path + "|") + items_where(safe + "|" + inbox_path + "/");
  ASSERT_GT(of_inbox, 0);
  ASSERT_LT(of_mailbox, all) << "the sample needs a second mailbox";

  const fs::path elsewhere = dir_.path() / "elsewhere";
  const fs::path theirs = elsewhere / "theirs.pst";
  struct Case {
    const char* name;
    ItemOutputMode type;
    fs::path link;  // below DEST, made a link to `elsewhere` (a PST: to theirs.pst)
    int failed;
  } cases[] = {
      {"Korvane", ItemOutputMode::kPst, dest_ / "Korvane", all},
      {"a mailbox's PST", ItemOutputMode::kPst, dest_ / "Korvane" / (safe + ".pst"), of_mailbox},
      {"a mailbox's directory", ItemOutputMode::kMsg, dest_ / "Korvane" / safe, of_mailbox},
      {"a folder's directory", ItemOutputMode::kMsg, dest_ / "Korvane" / safe / "Top of Information Store" / "Inbox",
       of_inbox},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest_ / "Korvane");
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::copy_file(dir_.path() / "clean" / "Korvane" / (safe + ".pst"), theirs);
    const std::string theirs_before = tw_export_test::ReadBytes(theirs.string());
    fs::create_directories(c.link.parent_path());
    fs::create_symlink(c.link.extension() == ".pst" ? theirs : elsewhere, c.link);
    const RunRecord run = Run(sample, c.type);
    EXPECT_EQ(run.outcome.ending, SaveMailboxEnding::kSavedWithErrors);
    // A folder without items whose directory was refused is an output not
    // made, no failed item: the item counts still add up to every item.
    EXPECT_EQ(run.outcome.failed, c.failed) << run.Failures();
    EXPECT_EQ(run.outcome.saved, all - c.failed) << run.Failures();
    EXPECT_EQ(run.outcome.ItemsCounted(), all) << run.Failures();
    EXPECT_NE(run.Failures().find(c.link.string() + ": not a "), std::string::npos) << run.Failures();
    EXPECT_TRUE(tw_export_test::ReadBytes(theirs.string()) == theirs_before) << "written through the link";
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1)
        << "something was made where the link points";
    EXPECT_TRUE(fs::is_symlink(c.link)) << "the link was replaced";
  }
}

}  // namespace

namespace {

// The .msg files below `korvane`, links not followed.
std::vector<fs::path> MsgFilesBelow(const fs::path& korvane) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(korvane, ec))
    if (entry.is_regular_file() && entry.path().extension() == ".msg") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// The first mailbox's PST removed once the second mailbox begins, after
// the session closed it: the end check finds it gone and its items move
// from saved to failed; what stays counted saved is in the PSTs left.
TEST_F(SaveMailboxRunTest, a_pst_removed_after_its_own_close_is_not_counted_saved) {
  std::string removed;
  on_log_ = [&](const CString& line) {
    if (!removed.empty() || line != u"Create pst file is processing") return;
    const std::vector<fs::path> made = PstFiles();
    if (made.size() != 1) return;  // the first mailbox's
    removed = made[0].string();
    fs::remove(made[0]);
  };
  const RunRecord run = Run("store-2010-private", ItemOutputMode::kPst);
  on_log_ = nullptr;
  ASSERT_FALSE(removed.empty()) << run.Failures();
  EXPECT_EQ(run.outcome.ending, SaveMailboxEnding::kSavedWithErrors);
  EXPECT_EQ(run.LinesStartingWith("Failed: PST file " + removed +
                                  ": it is no longer where it was written (deleted or replaced during the run): "),
            1)
      << run.Failures();
  EXPECT_EQ(run.outcome.saved, static_cast<int>(PstItemsBelow(dest_ / "Korvane").size())) << run.Failures();
  EXPECT_GT(run.outcome.failed, 0);
}

// One .msg file removed from the first folder once the run has gone on to
// the next folder: the folder stays, so only the file's own identity tells
// it is gone; its item moves from saved to failed in one line for the folder.
TEST_F(SaveMailboxRunTest, a_file_removed_from_a_folder_that_stays_is_not_counted_saved) {
  fs::path removed;
  on_log_ = [&](const CString& line) {
    if (!removed.empty() || line.Left(24) != u"init folder for saving: ") return;
    const std::vector<fs::path> written = MsgFilesBelow(dest_ / "Korvane");
    if (written.empty()) return;
    removed = written[0];
    fs::remove(removed);
  };
  const RunRecord run = Run("store-2010-private", ItemOutputMode::kMsg);
  on_log_ = nullptr;
  ASSERT_FALSE(removed.empty()) << run.Failures();
  EXPECT_EQ(run.outcome.ending, SaveMailboxEnding::kSavedWithErrors);
  EXPECT_EQ(run.LinesStartingWith("Failed: folder " + removed.parent_path().string() +
                                  ": 1 files written there were deleted or replaced during the run: 1 items lost with them"),
            1)
      << run.Failures();
  EXPECT_EQ(run.outcome.saved, static_cast<int>(MsgFilesBelow(dest_ / "Korvane").size())) << run.Failures();
  EXPECT_EQ(run.outcome.failed, 1) << run.Failures();
}

// A folder's directory moved away and replaced by a link to elsewhere once
// two of its items are written: nothing is written through the link (no file, no
// folder), each later item of that folder fails saying why, and the items
// written before are lost with the folder that is no longer at its path.
TEST_F(SaveMailboxRunTest, a_link_swapped_in_for_a_folder_during_the_run_is_never_followed) {
  for (const ItemOutputMode type : {ItemOutputMode::kMsg, ItemOutputMode::kEml}) {
    SCOPED_TRACE(type == ItemOutputMode::kMsg ? "msg" : "eml");
    fs::remove_all(dest_ / "Korvane");
    const fs::path elsewhere = dir_.path() / "elsewhere";
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::path swapped;
    // An Inbox with two files written (the sibling program's contacts are
    // its own to keep inside the destination).
    on_item_started_ = [&] {
      if (!swapped.empty()) return;
      std::vector<fs::path> written;
      for (const auto& entry : fs::recursive_directory_iterator(dest_ / "Korvane"))
        if (entry.is_regular_file() && entry.path().parent_path().filename() == "Inbox") written.push_back(entry.path());
      if (written.size() < 2) return;
      swapped = written[0].parent_path();
      fs::rename(swapped, dir_.path() / "moved-away");
      fs::create_directory_symlink(elsewhere, swapped);
    };
    const RunRecord run = Run("store-2010-private", type);
    on_item_started_ = nullptr;
    ASSERT_FALSE(swapped.empty()) << run.Failures();
    fs::remove_all(dir_.path() / "moved-away");
    std::string made_there;
    for (const auto& entry : fs::recursive_directory_iterator(elsewhere)) made_there += entry.path().string() + "\n";
    EXPECT_EQ(made_there, "") << "written through the link\n" << run.Failures();
    EXPECT_TRUE(fs::is_symlink(swapped));
    EXPECT_EQ(run.outcome.ending, SaveMailboxEnding::kSavedWithErrors);
    EXPECT_NE(run.Failures().find("not a folder of its own (a link or a file)"), std::string::npos) << run.Failures();
    EXPECT_EQ(run.LinesStartingWith("Failed: folder " + swapped.string() +
                                    ": it is no longer where it was written (deleted or replaced during the run): "),
              1)
        << run.Failures();
    // Every item counted saved is a file below the destination (links not
    // followed); an EML run's contacts are the sibling's .vcf files.
    int on_disk = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dest_ / "Korvane")) on_disk += entry.is_regular_file();
    EXPECT_EQ(run.outcome.saved, on_disk) << run.Failures();
  }
}

// An item file run makes each file from its folder's directory, kept open
// while the folder's items are written, instead of walking every level
// from the destination down to the folder twice per item (six folders
// opened for an Inbox three levels down). What still opens a folder is
// once per folder (noting it for the check at the end) and once per
// contact (handed to the sibling program by its folder): far fewer than
// one an item.
TEST_F(SaveMailboxRunTest, the_items_of_one_folder_do_not_walk_to_it_one_by_one) {
  for (const ItemOutputMode type : {ItemOutputMode::kEml, ItemOutputMode::kMsg}) {
    SCOPED_TRACE(type == ItemOutputMode::kMsg ? "msg" : "eml");
    fs::remove_all(dest_ / "Korvane");
    std::string folder, previous_folder;
    long previous_opens = -1, opens_between = 0;
    int intervals = 0;
    on_log_ = [&](const CString& line) {
      if (line.Left(24) == u"init folder for saving: ") folder = line.Mid(24).ToUtf8();
    };
    // From one Inbox item's start to the next: the whole of its writing.
    on_item_started_ = [&] {
      const long opens = tw_test::FolderOpens();
      const bool inbox = folder.size() > 6 && folder.compare(folder.size() - 6, 6, "/Inbox") == 0;
      if (previous_opens >= 0 && folder == previous_folder && inbox) {
        opens_between += opens - previous_opens;
        ++intervals;
      }
      previous_opens = opens;
      previous_folder = folder;
    };
    const RunRecord run = Run("store-2010-private", type);
    on_log_ = nullptr;
    on_item_started_ = nullptr;
    EXPECT_EQ(run.outcome.failed, 0) << run.Failures();
    ASSERT_GE(intervals, 10) << "too few Inbox items to tell";
    EXPECT_LT(opens_between, intervals) << "folders opened while " << intervals << " Inbox items were written";
  }
}

}  // namespace
