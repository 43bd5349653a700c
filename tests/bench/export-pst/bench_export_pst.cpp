// bench-export-pst: the Save Mailbox export of the large 2010 store
// (200,000 messages by default) to PST through the run the program uses,
// against the PST writer's own rate for the same items in the same run:
// every message of the exported files written again straight through the
// engine (the pst-write benchmark's path), timing only the writes.
//
//   bench-export-pst [FOLDER] [--messages N]
//
// Makes FOLDER/store-2010-large-<N>.edb with make-edb unless it exists.
// Prints items per second of both, their ratio and the peak RSS, with the
// resident memory before the scan and after it (what the export starts
// from: the process's own libraries, then the scanned store).
// Goal: the export at least half the writer's own rate; the peak by the
// end of the export below 256 MiB.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "export/pst/save_mailbox_run.h"
#include "platform/base/paths.h"
#include "platform/outlook/pst/backend/pst_backend.h"
#include "platform/outlook/rdo.h"
#include "store/store_globals.h"
#include "tests/bench/common/bench_support.h"
#include "tests/bench/common/save_mailbox_bench.h"
#include "tests/tools/store-dump/store_dump.h"

namespace {

namespace fs = std::filesystem;
using tw_bench::Clock;
using tw_bench::CurrentRssKib;
using tw_bench::ItemsPerSecond;
using tw_bench::PeakRssKib;

}  // namespace

int main(int argc, char** argv) {
  const long start_rss = CurrentRssKib();
  tw_bench::LargeStoreRun run;
  if (int exit_code = 0; !tw_bench::StartLargeStoreRun(argc, argv, "bench-export-pst", TW_MAKE_EDB_PATH, &run, &exit_code))
    return exit_code;
  const std::string& edb = run.edb;
  const fs::path& work = run.work;
  InstallPstBackend();

  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(edb), u"2010");
  if (g_LastScanEnding != ScanEnding::kSuccess) {
    std::fprintf(stderr, "bench-export-pst: the scan failed\n");
    return 1;
  }
  const long scanned_rss = CurrentRssKib();
  const SaveMailboxSettings settings =
      tw_bench::EveryMailboxSettings(scan, (work / "Korvane").string(), ItemOutputMode::kPst, TW_VOSTREL_PATH);
  const SaveMailboxCallbacks callbacks = tw_bench::FirstFailuresOnStandardError();
  SaveMailboxAbortFlag abort{0};
  const auto start = Clock::now();
  const SaveMailboxOutcome outcome = RunSaveMailbox(settings, callbacks, abort);
  const double export_seconds = tw_bench::SecondsSince(start);
  const long export_rss = PeakRssKib();

  double write_seconds = 0;
  long rewritten = 0;
  for (const CString& output : outcome.outputs) {
    rewritten += tw_bench::RewriteThroughEngine(output.ToUtf8(), (work / "rewrite.pst").string(), &write_seconds);
    fs::remove(work / "rewrite.pst");
  }

  const double export_rate = ItemsPerSecond(outcome.saved, export_seconds);
  const double write_rate = ItemsPerSecond(rewritten, write_seconds);
  std::printf("export: %d items saved, %d failed in %.1f s: %.0f items/s\n", outcome.saved, outcome.failed,
              export_seconds, export_rate);
  std::printf("writer: %ld items in %.1f s: %.0f items/s\n", rewritten, write_seconds, write_rate);
  std::printf("ratio export/writer: %.2f (goal >= 0.50)\n", write_rate > 0 ? export_rate / write_rate : 0.0);
  std::printf("peak RSS: %.1f MiB after the export (goal < 256), %.1f MiB at the end\n", export_rss / 1024.0,
              PeakRssKib() / 1024.0);
  std::printf("RSS before the export: %.1f MiB at start, %.1f MiB after the scan\n", start_rss / 1024.0,
              scanned_rss / 1024.0);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
