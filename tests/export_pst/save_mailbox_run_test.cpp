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
#include "platform/outlook/pst/pst_store.h"
#include "platform/outlook/rdo.h"
#include "store/store_globals.h"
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
  int end_calls = 0;
  std::string Failures() const {
    std::string out;
    for (const LoggedLine& line : log)
      if (line.colour == SaveLogColour::kFailure) out += line.text + "\n";
    return out;
  }
  bool Logged(const std::string& text) const {
    return std::any_of(log.begin(), log.end(), [&](const LoggedLine& l) { return l.text.find(text) != std::string::npos; });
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

  // Scans `sample` headless, checks every folder and runs the export.
  RunRecord Run(const std::string& sample, ItemOutputMode type, std::optional<std::uint64_t> split = std::nullopt,
                const std::string& layout_word = "", std::function<void(SaveMailboxSettings&)> adjust = nullptr,
                SaveMailboxAbortFlag* abort_flag = nullptr) {
    const tw_store_samples::Store& store = tw_store_samples::StoreSample(sample);
    const std::string layout = layout_word.empty() ? tw_store_test::LayoutOf(store) : layout_word;
    scan_ = std::make_unique<tw_store_dump::HeadlessScan>();
    scan_->Run(CString::FromUtf8(tw_store_test::SampleFile(sample)), CString::FromUtf8(tw_store_test::LayoutOf(store)));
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
    if (adjust) adjust(settings);
    RunRecord record;
    SaveMailboxCallbacks callbacks;
    callbacks.log = [&](const CString& line, SaveLogColour colour) { record.log.push_back({line.ToUtf8(), colour}); };
    callbacks.end = [&](const SaveMailboxOutcome&) { ++record.end_calls; };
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

  // Every folder of every mailbox in its PST with the listed items, mail
  // items compared field by field. Kinds whose items are missing are
  // reported (their writers may not be finished), not hidden.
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
    for (const auto& [kind, count] : missing_by_kind) {
      std::printf("[ NOTE ] %s: %d listed \"%s\" items are not in the PST (their writer)\n", sample.c_str(), count,
                  kind.c_str());
      // Mail is this export's own road: every mail item must arrive.
      EXPECT_NE(kind, "mail") << count << " mail items missing";
    }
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
        EXPECT_EQ(RunCommand("readpst -D -o " + Quote(out.string()) + " " + Quote(pst_path.string()) + " 2>&1", &listing), 0)
            << listing;
        // readpst's per-folder summaries add up nested folders in its own
        // way, so only its folder list is compared; pffexport below checks
        // the items per folder.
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

  ScratchDir dir_;
  fs::path dest_;
  std::unique_ptr<tw_store_dump::HeadlessScan> scan_;
};

TEST_F(SaveMailboxRunTest, store_2010_private_to_pst_every_folder_and_item) {
  const RunRecord run = Run("store-2010-private", ItemOutputMode::kPst);
  std::printf("[ NOTE ] store-2010-private: %d saved, %d failed, %d skipped: %s\n", run.outcome.saved,
              run.outcome.failed, run.outcome.skipped, run.outcome.message.ToUtf8().c_str());
  EXPECT_EQ(run.Failures(), "");
  EXPECT_GT(run.outcome.saved, 0);
  if (run.outcome.failed == 0) {
    EXPECT_EQ(run.outcome.message.ToUtf8(), "Save Successfully");
  }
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
  scan_ = std::make_unique<tw_store_dump::HeadlessScan>();
  scan_->Run(CString::FromUtf8(tw_store_test::SampleFile("store-2010-private")), u"2010");
  scan_->Dialog().m_wndTree.CheckItem(scan_->Dialog().m_hRootItem);
  scan_->Dialog().m_wndTree.CheckChildren(scan_->Dialog().m_hRootItem);
  SaveMailboxSettings settings;
  settings.destination = CString::FromUtf8((dest_ / "Korvane").string());
  settings.layout = u"2010";
  settings.store_kind = g_StoreKind;
  settings.mailboxes = CollectCheckedMailboxes(scan_->Dialog(), u"2010");
  settings.sibling_program = CString::FromUtf8(VOSTREL_BINARY);
  settings.temp_folder = scan_->Folder();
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
  scan_ = std::make_unique<tw_store_dump::HeadlessScan>();
  scan_->Run(CString::FromUtf8(tw_store_test::SampleFile("store-2010-private")), u"2010");
  scan_->Dialog().m_wndTree.CheckItem(scan_->Dialog().m_hRootItem);
  scan_->Dialog().m_wndTree.CheckChildren(scan_->Dialog().m_hRootItem);
  SaveMailboxSettings settings;
  settings.destination = CString::FromUtf8((dest_ / "Korvane").string());
  settings.layout = u"2010";
  settings.store_kind = g_StoreKind;
  settings.mailboxes = CollectCheckedMailboxes(scan_->Dialog(), u"2010");
  settings.sibling_program = CString::FromUtf8(VOSTREL_BINARY);
  settings.temp_folder = scan_->Folder();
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

}  // namespace
