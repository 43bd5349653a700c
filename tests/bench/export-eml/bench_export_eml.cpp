// bench-export-eml: the Save Mailbox export of the large 2010 store to EML
// through the run the program uses, each item a file of its own below the
// held destination; what it measures is chiefly the cost of each item's
// file (its work name, the writer's temporary file, the renames) on top of
// reading and building the message.
//
//   bench-export-eml [FOLDER] [--messages N]
//
// Makes FOLDER/store-2010-large-<N>.edb with make-edb unless it exists
// (the other store benchmarks' file serves too), scans it once and then
// exports every mailbox to EML three times, each into a fresh destination.
// Prints per export the items saved, the wall time, the CPU time of this
// process (user and system) and both per item, then the medians. To compare
// two versions of the program, build this benchmark in both and run them
// in turn on one store file, several times each, on an idle machine.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/outlook/pst/backend/pst_backend.h"
#include "store/store_globals.h"
#include "tests/bench/common/bench_support.h"
#include "tests/bench/common/save_mailbox_bench.h"
#include "tests/tools/store-dump/store_dump.h"

namespace {

namespace fs = std::filesystem;
using tw_bench::Clock;

constexpr int kExports = 3;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  tw_bench::LargeStoreRun run;
  if (int exit_code = 0; !tw_bench::StartLargeStoreRun(argc, argv, "bench-export-eml", TW_MAKE_EDB_PATH, &run, &exit_code))
    return exit_code;
  InstallPstBackend();

  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(run.edb), u"2010");
  if (g_LastScanEnding != ScanEnding::kSuccess) {
    std::fprintf(stderr, "bench-export-eml: the scan failed\n");
    return 1;
  }

  std::vector<double> wall_per_item, cpu_per_item;
  for (int round = 0; round < kExports; ++round) {
    const fs::path destination = run.work / ("dest-" + std::to_string(round));
    const SaveMailboxSettings settings =
        tw_bench::EveryMailboxSettings(scan, (destination / "Korvane").string(), ItemOutputMode::kEml, TW_VOSTREL_PATH);
    const SaveMailboxCallbacks callbacks = tw_bench::FirstFailuresOnStandardError();
    SaveMailboxAbortFlag abort{0};
    const double cpu_start = CpuSeconds();
    const auto start = Clock::now();
    const SaveMailboxOutcome outcome = RunSaveMailbox(settings, callbacks, abort);
    const double wall = tw_bench::SecondsSince(start);
    const double cpu = CpuSeconds() - cpu_start;
    const double items = outcome.saved > 0 ? outcome.saved : 1;
    wall_per_item.push_back(wall / items * 1e6);
    cpu_per_item.push_back(cpu / items * 1e6);
    std::printf("export %d: %d items saved, %d failed in %.2f s (CPU %.2f s): %.1f us/item, CPU %.1f us/item\n",
                round + 1, outcome.saved, outcome.failed, wall, cpu, wall_per_item.back(), cpu_per_item.back());
    std::error_code ec;
    fs::remove_all(destination, ec);
  }
  std::printf("median: %.1f us/item, CPU %.1f us/item\n", Median(wall_per_item), Median(cpu_per_item));
  std::error_code ec;
  fs::remove_all(run.work, ec);
  return 0;
}
