// bench-list-export: the list export of the largest folder of the large
// 2010 store ("Mailbox 1/Top of Information Store/Inbox", 60,000 rows of
// the default 200,000 messages) in the modes list-pst and list-eml, through
// the run the export dialogs use, set up as export-run sets it up: the
// folder listed, every row checked and taken as the dialogs take them.
//
//   bench-list-export [FOLDER] [--messages N]
//
// Makes FOLDER/store-2010-large-<N>.edb with make-edb unless it exists
// (bench-export-pst's file serves too). Each mode runs in a process of its
// own (this program with --child), so that one mode's memory is not in the
// other's figures; the child scans, lists the folder and times only the
// export. Prints per mode
// the items saved per second and the peak RSS, with the RSS the export
// started from (after the scan and the listing); for list-pst also the PST
// writer's own rate on the same items (every item of the list PST written
// again straight through the engine, timing only the writes) and the ratio
// export/writer. No goal yet.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "export/files/export_dialog_common.h"
#include "export/files/list_export_run.h"
#include "platform/base/paths.h"
#include "platform/outlook/pst/backend/pst_backend.h"
#include "store/folder_listing.h"
#include "store/store_globals.h"
#include "tests/bench/common/bench_support.h"
#include "tests/tools/store-dump/store_dump.h"

namespace {

namespace fs = std::filesystem;
using tw_bench::Clock;
using tw_bench::ItemsPerSecond;

const char16_t* const kFolderNames[] = {u"Mailbox 1", u"Top of Information Store", u"Inbox"};

// What a child reports back through its pipe (plain data only).
struct Figures {
  bool ran = false;  // the scan worked and the folder was found
  int rows = 0, saved = 0, failed = 0, skipped = 0;
  double export_seconds = 0;
  long start_kib = 0, listed_kib = 0, peak_kib = 0;
  long rewritten = 0;  // list-pst: the items the engine wrote again
  double write_seconds = 0;
};

// The tree item of kFolderNames below the root; null when there is none.
HTREEITEM FindFolder(CMainDlgMembers& dialog) {
  const CTreeCtrl& tree = dialog.m_wndTree;
  HTREEITEM parent = dialog.m_hRootItem;
  for (const char16_t* name : kFolderNames) {
    HTREEITEM found = nullptr;
    for (HTREEITEM child = parent ? tree.GetChildItem(parent) : nullptr; child && !found;
         child = tree.GetNextSiblingItem(child))
      if (tree.GetItemText(child) == CString(name)) found = child;
    if (!found) return nullptr;
    parent = found;
  }
  return parent;
}

// In the child: scans, lists the folder, checks every row and runs the list
// export of `mode` into `work`/dest.
void RunMode(const std::string& edb, ListExportMode mode, const fs::path& work, Figures& figures) {
  figures.start_kib = tw_bench::CurrentRssKib();
  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(edb), u"2010");
  if (g_LastScanEnding != ScanEnding::kSuccess) return;
  CMainDlgMembers& dialog = scan.Dialog();
  HTREEITEM folder = FindFolder(dialog);
  if (!folder) return;
  g_SelectedTreeItem = folder;
  LoadFolderItems(&dialog, folder);
  for (int index = 0; index < dialog.m_wndList.GetItemCount(); ++index) dialog.m_wndList.SetCheck(index, TRUE);
  ListExportSettings settings;
  settings.mode = mode;
  CaptureListRows(dialog, settings);
  CaptureSelectedFolder(dialog, settings);
  settings.layout = u"2010";
  fs::create_directories(work / "dest");
  settings.chosen_folder = CString::FromUtf8((work / "dest").string());
  settings.dialog = &dialog;
  settings.temp_folder = scan.Folder();
  settings.sibling_program = CString::FromUtf8(TW_VOSTREL_PATH);
  figures.ran = true;
  figures.rows = static_cast<int>(settings.rows.size());
  figures.listed_kib = tw_bench::CurrentRssKib();

  const std::atomic<int> abort{0};
  const auto start = Clock::now();
  const ListExportResult result = RunListExport(settings, ListExportCallbacks{}, abort);
  figures.export_seconds = tw_bench::SecondsSince(start);
  figures.peak_kib = tw_bench::PeakRssKib();
  figures.saved = result.saved;
  figures.failed = result.failed;
  figures.skipped = result.skipped;
  if (mode == ListExportMode::kPst && !result.pst_path.IsEmpty())
    figures.rewritten = tw_bench::RewriteThroughEngine(result.pst_path.ToUtf8(), (work / "rewrite.pst").string(),
                                                       &figures.write_seconds);
}

// The child's report: one line on its standard output.
constexpr char kFiguresFormat[] = "figures %d %d %d %d %d %lf %ld %ld %ld %ld %lf\n";

// Runs RunMode in a fresh process of this program (not a fork, whose
// memory would start from this one's), which prints its figures.
Figures InChild(const std::string& edb, const char* mode, const fs::path& work) {
  Figures f;
  using tw_bench::ShellQuoted;
  const std::string command = ShellQuoted(fs::read_symlink("/proc/self/exe").string()) + " --child " + mode + " " +
                              ShellQuoted(edb) + " " + ShellQuoted(work.string());
  FILE* child = popen(command.c_str(), "r");
  if (!child) return f;
  char line[512];
  while (std::fgets(line, sizeof line, child)) {
    int ran = 0;
    if (std::sscanf(line, kFiguresFormat, &ran, &f.rows, &f.saved, &f.failed, &f.skipped, &f.export_seconds,
                    &f.start_kib, &f.listed_kib, &f.peak_kib, &f.rewritten, &f.write_seconds) == 11)
      f.ran = ran != 0;
  }
  pclose(child);
  return f;
}

// The child's side: runs one mode and prints its figures.
int ChildMain(const std::string& mode_text, const std::string& edb, const fs::path& work) {
  ListExportMode mode;
  if (!ListExportModeFromText(CString::FromUtf8(mode_text.substr(5)), &mode)) return 2;
  InstallPstBackend();
  Figures f;
  try {
    RunMode(edb, mode, work, f);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench-list-export: %s\n", error.what());
  }
  std::printf(kFiguresFormat, f.ran ? 1 : 0, f.rows, f.saved, f.failed, f.skipped, f.export_seconds, f.start_kib,
              f.listed_kib, f.peak_kib, f.rewritten, f.write_seconds);
  return f.ran ? 0 : 1;
}

void Print(const char* mode, const Figures& f) {
  std::printf("%s: %d rows, %d saved, %d failed, %d skipped in %.1f s: %.0f items/s\n", mode, f.rows, f.saved,
              f.failed, f.skipped, f.export_seconds, ItemsPerSecond(f.saved, f.export_seconds));
  std::printf("%s: peak RSS %.1f MiB; before the export %.1f MiB (%.1f MiB at start)\n", mode, f.peak_kib / 1024.0,
              f.listed_kib / 1024.0, f.start_kib / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") {
    GetStartFolder();
    return ChildMain(argv[2], argv[3], argv[4]);
  }
  tw_bench::LargeStoreRun run;
  if (int exit_code = 0; !tw_bench::StartLargeStoreRun(argc, argv, "bench-list-export", TW_MAKE_EDB_PATH, &run, &exit_code))
    return exit_code;
  const std::string& edb = run.edb;
  const fs::path& work = run.work;

  int status = 0;
  for (const char* mode : {"list-pst", "list-eml"}) {
    const fs::path mode_work = work / mode;
    const Figures figures = InChild(edb, mode, mode_work);
    if (!figures.ran) {
      std::fprintf(stderr, "bench-list-export: %s: the scan failed or the folder is missing\n", mode);
      status = 1;
      continue;
    }
    Print(mode, figures);
    if (std::string(mode) == "list-pst") {
      const double write_rate = ItemsPerSecond(figures.rewritten, figures.write_seconds);
      std::printf("writer: %ld items in %.1f s: %.0f items/s\n", figures.rewritten, figures.write_seconds, write_rate);
      std::printf("ratio list-pst/writer: %.2f\n",
                  write_rate > 0 ? ItemsPerSecond(figures.saved, figures.export_seconds) / write_rate : 0.0);
    }
    std::error_code ec;
    fs::remove_all(mode_work, ec);
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return status;
}
