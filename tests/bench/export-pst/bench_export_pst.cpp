// bench-export-pst: the Save Mailbox export of the large 2010 store
// (200,000 messages by default) to PST through the run the program uses,
// against the PST writer's own rate for the same items in the same run:
// every message of the exported files written again straight through the
// engine (the pst-write benchmark's path), timing only the writes.
//
//   bench-export-pst [FOLDER] [--messages N]
//
// Makes FOLDER/store-2010-large-<N>.edb with make-edb unless it exists.
// Prints items per second of both, their ratio and the peak RSS.
// Goal: the export at least half the writer's own rate; memory below 512 MiB.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "export/pst/save_mailbox_run.h"
#include "platform/base/paths.h"
#include "platform/outlook/pst/backend/pst_backend.h"
#include "platform/outlook/pst/pst_store.h"
#include "platform/outlook/rdo.h"
#include "store/store_globals.h"
#include "tests/tools/store-dump/store_dump.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

long PeakRssKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Writes every message of `source`'s folders into a fresh PST through the
// engine; returns the messages written and adds the write time to *seconds.
long RewriteThroughEngine(const fs::path& source, const fs::path& target, double* seconds) {
  auto in = pst::PstStore::Open(source.string(), false);
  auto out = pst::PstStore::Create(target.string(), u"rewrite");
  long written = 0;
  std::vector<pst::Nid> folders = {in->IpmSubtree()};
  while (!folders.empty()) {
    const pst::Nid folder = folders.back();
    folders.pop_back();
    for (const pst::FolderInfo& child : in->SubFolders(folder)) folders.push_back(child.nid);
    const pst::Nid into = out->CreateFolder(out->IpmSubtree(), u"f" + Utf8ToUtf16(std::to_string(folder)));
    for (pst::Nid message : in->Messages(folder)) {
      const pst::Message m = in->ReadMessage(message);
      const auto start = Clock::now();
      out->AddMessage(into, m);
      *seconds += Seconds(start);
      ++written;
    }
  }
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = fs::temp_directory_path().string();
  long messages = 200000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--messages" && i + 1 < argc) {
      messages = std::atol(argv[++i]);
    } else if (!arg.empty() && arg[0] != '-') {
      folder = arg;
    } else {
      std::fprintf(stderr, "usage: bench-export-pst [FOLDER] [--messages N]\n");
      return 2;
    }
  }
  GetStartFolder();
  const std::string edb = folder + "/store-2010-large-" + std::to_string(messages) + ".edb";
  if (!fs::exists(edb)) {
    const std::string command =
        std::string(TW_MAKE_EDB_PATH) + " store-2010-large " + Quote(edb) + " " + std::to_string(messages);
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "bench-export-pst: make-edb failed\n");
      return 1;
    }
  }
  const fs::path work = fs::path(folder) / ("bench-export-pst-" + std::to_string(getpid()));
  fs::create_directories(work / "xdg");
  setenv("XDG_DATA_HOME", (work / "xdg").c_str(), 1);
  InstallPstBackend();

  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(edb), u"2010");
  if (g_LastScanEnding != ScanEnding::kSuccess) {
    std::fprintf(stderr, "bench-export-pst: the scan failed\n");
    return 1;
  }
  CMainDlgMembers& dialog = scan.Dialog();
  dialog.m_wndTree.CheckItem(dialog.m_hRootItem);
  dialog.m_wndTree.CheckChildren(dialog.m_hRootItem);
  SaveMailboxSettings settings;
  settings.destination = CString::FromUtf8((work / "Korvane").string());
  settings.layout = u"2010";
  settings.store_kind = g_StoreKind;
  settings.mailboxes = CollectCheckedMailboxes(dialog, u"2010");
  settings.sibling_program = CString::FromUtf8(TW_VOSTREL_PATH);
  settings.temp_folder = scan.Folder();
  SaveMailboxCallbacks callbacks;
  int failure_lines = 0;
  callbacks.log = [&](const CString& line, SaveLogColour colour) {
    if (colour == SaveLogColour::kFailure && failure_lines++ < 5) std::fprintf(stderr, "%s\n", line.ToUtf8().c_str());
  };
  SaveMailboxAbortFlag abort{0};
  const auto start = Clock::now();
  const SaveMailboxOutcome outcome = RunSaveMailbox(settings, callbacks, abort);
  const double export_seconds = Seconds(start);
  const long export_rss = PeakRssKib();

  double write_seconds = 0;
  long rewritten = 0;
  for (const CString& output : outcome.outputs)
    rewritten += RewriteThroughEngine(output.ToUtf8(), work / "rewrite.pst", &write_seconds), fs::remove(work / "rewrite.pst");

  const double export_rate = outcome.saved / (export_seconds > 0 ? export_seconds : 1e-9);
  const double write_rate = rewritten / (write_seconds > 0 ? write_seconds : 1e-9);
  std::printf("export: %d items saved, %d failed in %.1f s: %.0f items/s\n", outcome.saved, outcome.failed,
              export_seconds, export_rate);
  std::printf("writer: %ld items in %.1f s: %.0f items/s\n", rewritten, write_seconds, write_rate);
  std::printf("ratio export/writer: %.2f (goal >= 0.50)\n", write_rate > 0 ? export_rate / write_rate : 0.0);
  std::printf("peak RSS: %.1f MiB after the export, %.1f MiB at the end (goal < 512)\n", export_rss / 1024.0,
              PeakRssKib() / 1024.0);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
