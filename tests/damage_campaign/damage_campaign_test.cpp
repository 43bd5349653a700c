// Damaged copies of the store samples, made from a fixed seed: whatever the
// damage, a Save Mailbox run that ends "Save Successfully" must have written
// every item the undamaged sample's run writes, item for item (same PST
// file and folder, same source key, same body and attachment sizes). A run
// that loses something must say so. export-run's code runs in a child
// process, so a crash or a hang is the copy's failure, bounded in time.
//
// Reproducing a failure: the message names the seed, the sample and the
// damage, and the command that reruns that copy alone. TW_DAMAGE_SEED sets
// another campaign seed (decimal or 0x hex); TW_DAMAGE_COPIES the copies
// per sample and kind of damage (default 6: 192 copies, about two minutes
// of a sanitized build's time on two cores; a deeper search sets more);
// TW_DAMAGE_SECONDS the time limit of one run (default 180). A failing
// copy is kept under the build folder's damage-campaign-failures/.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "edbwriter/store_samples.h"
#include "tests/damage_campaign/export_worker.h"
#include "tests/damage_campaign/page_damage.h"
#include "tests/damage_campaign/pst_items.h"
#include "tests/export/export_test_util.h"
#include "tests/store/store_test_support.h"

namespace {

namespace fs = std::filesystem;
using tw_damage::DamageKind;

constexpr uint64_t kCampaignSeed = 0x36da3a9ec0b1e5ull;
constexpr int kDefaultCopies = 6;
// Far beyond a sanitized run's few seconds: only a hang reaches it.
constexpr int kDefaultSecondsPerCopy = 180;

const char* const kSamples[] = {"store-2007-private", "store-2007-public", "store-2010-private",
                                "store-2010-public"};

uint64_t CampaignSeed() {
  const char* text = std::getenv("TW_DAMAGE_SEED");
  return text && *text ? std::strtoull(text, nullptr, 0) : kCampaignSeed;
}

int SecondsPerCopy() {
  const char* text = std::getenv("TW_DAMAGE_SECONDS");
  const int seconds = text && *text ? std::atoi(text) : kDefaultSecondsPerCopy;
  return seconds > 0 ? seconds : kDefaultSecondsPerCopy;
}

int CopiesPerKind() {
  const char* text = std::getenv("TW_DAMAGE_COPIES");
  const int copies = text && *text ? std::atoi(text) : kDefaultCopies;
  return copies > 0 ? copies : kDefaultCopies;
}

struct Copy {
  std::string sample;
  DamageKind kind;
  int index;
  // The test name's last part: "store_2010_private_zeroed_page_3".
  std::string Name() const {
    std::string name = sample + "_" + tw_damage::DamageKindName(kind) + "_" + std::to_string(index);
    for (char& c : name)
      if (c == '-') c = '_';
    return name;
  }
  // This copy's own seed: the campaign's, mixed with the copy's name
  // (FNV-1a), so that adding a copy changes no other copy.
  uint64_t Seed(uint64_t campaign) const {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : Name()) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return tw_damage::MixSeed(campaign ^ hash);
  }
};

// GoogleTest names the copy by its name rather than its bytes.
void PrintTo(const Copy& copy, std::ostream* out) { *out << copy.Name(); }

// The samples take turns, one copy each: GoogleTest's sharding deals the
// cases out in turn, so with a shard count that is a multiple of the
// number of samples every shard damages one sample only and exports its
// undamaged copy once.
std::vector<Copy> AllCopies() {
  std::vector<Copy> copies;
  const int per_kind = CopiesPerKind();
  for (int i = 0; i < per_kind; ++i)
    for (DamageKind kind : tw_damage::AllDamageKinds())
      for (const char* sample : kSamples) copies.push_back({sample, kind, i});
  return copies;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// One export-run of Save Mailbox to PST.
struct ExportRun {
  int exit_code = -1;
  std::string crash;              // how it failed to end ("" when it ended)
  std::string output;             // its stdout and stderr
  std::string end;                // the end message ("" when the run never got there)
  bool scan_failed = false;       // the scan ended with its error box: nothing was exported
  std::multiset<std::string> items;  // what the PSTs hold (tw_damage::PstItemLines)
};

// The child that runs the exports, one per process (tw_damage::ExportWorker).
tw_damage::ExportWorker& Worker() {
  static tw_damage::ExportWorker worker(SecondsPerCopy());
  return worker;
}

ExportRun RunSaveMailbox(const std::string& file, const std::string& layout, const fs::path& work) {
  const fs::path dest = work / "out";
  fs::create_directories(dest);
  fs::create_directories(work / "xdg");
  // The stand-in's profile of PST stores lives under XDG_DATA_HOME: one per run.
  const tw_damage::WorkerRun worker_run = Worker().Run({"export-run", file, layout, "save-pst", dest.string()},
                                                       (work / "xdg").string(), (work / "export-run.txt").string());
  ExportRun run;
  run.exit_code = worker_run.exit_code;
  run.output = worker_run.output;
  if (worker_run.timed_out) {
    run.crash = "it did not end within " + std::to_string(SecondsPerCopy()) + " s";
  } else if (worker_run.signal) {
    run.crash = "it was ended by signal " + std::to_string(worker_run.signal);
  } else if (!worker_run.finished) {
    run.crash = "its process ended in the middle of the run (status " + std::to_string(worker_run.died_status) + ")";
  }
  const std::string lines = "\n" + run.output;
  const size_t end = lines.rfind("\nend: ");
  if (end != std::string::npos) run.end = lines.substr(end + 6, lines.find('\n', end + 1) - end - 6);
  run.scan_failed = run.output.find("export-run: the scan of ") != std::string::npos;
  // Only a run that ends saved is compared.
  if (run.end.rfind("Save Successfully", 0) == 0) run.items = tw_damage::PstItemLines(dest.string());
  return run;
}

// What a run may never show, whatever the damage: a sanitizer's report, a
// signal, a hang cut short by the time limit.
std::string CrashOf(const ExportRun& run) {
  if (!run.crash.empty()) return run.crash;
  if (run.output.find("Sanitizer") != std::string::npos || run.output.find("runtime error:") != std::string::npos)
    return "a sanitizer reported an error";
  if (run.exit_code != 0 && run.exit_code != 1) return "it ended with status " + std::to_string(run.exit_code);
  if (run.end.empty() && !run.scan_failed) return "it ended with neither an end message nor a failed scan";
  return "";
}

// The differences of two item lists, at most `limit` lines of each side.
std::string Differences(const std::multiset<std::string>& wanted, const std::multiset<std::string>& got) {
  constexpr int limit = 12;
  std::string text;
  int shown = 0;
  std::multiset<std::string> missing, extra;
  std::set_difference(wanted.begin(), wanted.end(), got.begin(), got.end(), std::inserter(missing, missing.end()));
  std::set_difference(got.begin(), got.end(), wanted.begin(), wanted.end(), std::inserter(extra, extra.end()));
  text += std::to_string(missing.size()) + " items missing or changed, " + std::to_string(extra.size()) +
          " written that the undamaged run does not write\n";
  for (const std::string& line : missing)
    if (shown++ < limit) text += "  missing: " + line + "\n";
  shown = 0;
  for (const std::string& line : extra)
    if (shown++ < limit) text += "  written: " + line + "\n";
  return text;
}

// The undamaged sample's run, once per process.
const ExportRun& UndamagedRun(const std::string& sample) {
  static std::map<std::string, ExportRun> runs;
  static tw_export_test::ScratchDir work;
  auto found = runs.find(sample);
  if (found != runs.end()) return found->second;
  const tw_store_samples::Store& store = tw_store_samples::StoreSample(sample);
  return runs[sample] = RunSaveMailbox(tw_store_test::SampleFile(sample), tw_store_test::LayoutOf(store), work.path() / sample);
}

// How the copies ended, for the closing note.
std::map<std::string, int>& Endings() {
  static std::map<std::string, int> endings;
  return endings;
}

class CampaignNote : public ::testing::Environment {
 public:
  void TearDown() override {
    std::string text;
    for (const auto& [ending, n] : Endings()) text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + ending;
    if (!text.empty()) std::printf("[ NOTE ] damaged copies (campaign seed %s): %s\n", Hex(CampaignSeed()).c_str(), text.c_str());
  }
};
const auto* const kNote = ::testing::AddGlobalTestEnvironment(new CampaignNote);

class DamagedCopies : public ::testing::TestWithParam<Copy> {};

TEST_P(DamagedCopies, a_run_that_ends_saved_wrote_every_item_of_the_undamaged_sample) {
  const Copy& copy = GetParam();
  const tw_store_samples::Store& store = tw_store_samples::StoreSample(copy.sample);
  const std::string layout = tw_store_test::LayoutOf(store);
  const ExportRun& undamaged = UndamagedRun(copy.sample);
  ASSERT_EQ(CrashOf(undamaged), "") << copy.sample << " undamaged:\n" << undamaged.output;
  ASSERT_EQ(undamaged.end, "Save Successfully") << copy.sample << " undamaged:\n" << undamaged.output;
  ASSERT_FALSE(undamaged.items.empty()) << copy.sample << ": the undamaged run wrote nothing";

  const uint64_t campaign = CampaignSeed();
  const uint64_t seed = copy.Seed(campaign);
  std::string bytes = tw_export_test::ReadBytes(tw_store_test::SampleFile(copy.sample));
  std::mt19937_64 random(seed);
  const std::string damage = tw_damage::ApplyDamage(copy.kind, bytes, store.page_size, random);
  const tw_export_test::ScratchDir work;
  const std::string file = work.File("damaged.edb");
  tw_export_test::WriteBytes(file, bytes);
  const ExportRun run = RunSaveMailbox(file, layout, work.path());

  const std::string test_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string where = "sample " + copy.sample + ", damage: " + damage + "\nseed " + Hex(seed) +
                            " (campaign seed " + Hex(campaign) + "); rerun alone: TW_DAMAGE_SEED=" + Hex(campaign) +
                            " test_damage_campaign --gtest_filter='*/" + test_name + "'";
  const std::string crash = CrashOf(run);
  const bool saved = run.end.rfind("Save Successfully", 0) == 0;
  std::string broken;
  if (!crash.empty()) {
    broken = "the run failed to end: " + crash;
  } else if (saved != (run.exit_code == 0)) {
    broken = "the end message \"" + run.end + "\" and exit status " + std::to_string(run.exit_code) + " disagree";
  } else if (saved && run.items != undamaged.items) {
    broken = "the run ended \"" + run.end + "\" but lost items without a sign:\n" + Differences(undamaged.items, run.items);
  }
  ++Endings()[run.scan_failed ? "scans failed" : saved ? "saved" : "saved with errors"];
  if (broken.empty()) return;
  const fs::path kept = fs::path(TARNWELL_BINARY_DIR) / "damage-campaign-failures" / (copy.Name() + ".edb");
  std::error_code ec;
  fs::create_directories(kept.parent_path(), ec);
  fs::copy_file(file, kept, fs::copy_options::overwrite_existing, ec);
  ADD_FAILURE() << broken << "\n" << where << "\nthe damaged copy: " << kept.string() << "\nexport-run said:\n"
                << run.output.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(Copies, DamagedCopies, ::testing::ValuesIn(AllCopies()),
                         [](const ::testing::TestParamInfo<Copy>& info) { return info.param.Name(); });

}  // namespace
