// bench-export-walk: the export's item walks (WalkFolderItems2010 and
// WalkFolderItems2007) over the large stores, with a writer that only
// counts the items and reads the size of each spooled body file, so that
// the figures are the walk's own: finding each folder's messages, each
// item's record, spooling its body and saving its attachments.
//
//   bench-export-walk [FOLDER] [--messages N]
//
// For each layout (2010, 2007) and n = N/4 and N messages (N: 200,000; the
// writer makes no large store under 10,000, so neither is less)
// makes FOLDER/store-<layout>-large-<n>.edb with make-edb unless it exists
// (FOLDER: the system's temporary folder), scans it headless and walks
// every folder, in a child process of its own so that the peak resident
// memory is its own. Prints items per second, the largest folder's items
// per second against the other folders', and the peak RSS; then the time
// per item at N against N/4 (a linear walk keeps it near 1.0).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "export/item_walk_2007.h"
#include "export/item_walk_2010.h"
#include "export/message_tables_2010.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "tests/tools/store-dump/store_dump.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct WalkFigures {
  bool scanned = false;
  double scan_seconds = 0;
  double walk_seconds = 0;           // the walks, the tables' loading included (2010)
  double load_seconds = 0;           // of which loading and indexing the 2010 mailboxes' tables
  long items = 0;                    // items the writer was handed
  long body_bytes = 0;               // sizes of the spooled body files
  long with_attachments = 0;         // items handed on with saved attachment files
  long largest_folder_items = 0;
  double largest_folder_seconds = 0;
  long peak_kib = 0;
};

// Counts an item and reads its body file's size.
void Count(WalkFigures& figures, const CString& body_file, size_t attachments) {
  ++figures.items;
  figures.with_attachments += attachments > 0;
  if (body_file.IsEmpty()) return;
  std::error_code ec;
  const auto size = fs::file_size(body_file.ToUtf8(), ec);
  if (!ec) figures.body_bytes += static_cast<long>(size);
}

void NoteFolder(WalkFigures& figures, long items, double seconds) {
  if (items > figures.largest_folder_items) {
    figures.largest_folder_items = items;
    figures.largest_folder_seconds = seconds;
  }
}

void Walk2010(CMainDlgMembers& dialog, WalkFigures& figures) {
  // One index per mailbox (per folder in a public store, whose tables are
  // the folder's own), as the export builds it.
  const bool is_public = g_StoreKind == u"public";
  std::map<std::u16string, MailboxMessageTables2010> tables_of;
  const std::vector<FolderNode> folders(g_FolderList.begin(), g_FolderList.end());
  const auto start = Clock::now();
  for (const FolderNode& folder : folders) {
    const std::u16string table_key = (folder.folder_table_name + u"|" + (is_public ? folder.folder_id : CString())).str();
    auto tables = tables_of.find(table_key);
    if (tables == tables_of.end()) {
      const auto load_start = Clock::now();
      tables = tables_of
                   .emplace(table_key, LoadMailboxMessageTables2010(&dialog, g_ExportHandle, folder.folder_table_name,
                                                                    folder.folder_id))
                   .first;
      figures.load_seconds += Seconds(load_start);
    }
    ItemWalkOptions2010 options;
    options.handle = g_ExportHandle;
    const long before = figures.items;
    const auto folder_start = Clock::now();
    WalkFolderItems2010(tables->second, folder.folder_id, options,
                        [&](const ItemToWrite2010& item) { Count(figures, item.body_file, item.attachments.size()); });
    NoteFolder(figures, figures.items - before, Seconds(folder_start));
  }
  figures.walk_seconds = Seconds(start);
}

void Walk2007(WalkFigures& figures) {
  const std::vector<FolderNode2007> folders(g_FolderList2007.begin(), g_FolderList2007.end());
  const auto start = Clock::now();
  for (const FolderNode2007& folder : folders) {
    ItemWalkOptions2007 options;
    options.handle = g_ExportHandle;
    const long before = figures.items;
    const auto folder_start = Clock::now();
    WalkFolderItems2007(folder.folder_id, options,
                        [&](const ExportItem& item) { Count(figures, item.body_file, item.attachments.size()); });
    NoteFolder(figures, figures.items - before, Seconds(folder_start));
  }
  figures.walk_seconds = Seconds(start);
}

// The scan and the walks in a child; the figures come back through a pipe.
WalkFigures WalkInChild(const std::string& path, const char* layout) {
  WalkFigures figures;
  int fds[2];
  if (pipe(fds) != 0) return figures;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    WalkFigures mine;
    {
      tw_store_dump::HeadlessScan scan;
      const auto start = Clock::now();
      scan.Run(CString::FromUtf8(path), CString::FromUtf8(layout));
      mine.scan_seconds = Seconds(start);
      mine.scanned = g_LastScanEnding == ScanEnding::kSuccess;
      if (mine.scanned) {
        if (std::string(layout) == "2010") Walk2010(scan.Dialog(), mine);
        else Walk2007(mine);
      }
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      mine.peak_kib = usage.ru_maxrss;
    }
    if (write(fds[1], &mine, sizeof mine) != static_cast<ssize_t>(sizeof mine)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  if (read(fds[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) figures = WalkFigures{};
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return figures;
}

double Rate(long items, double seconds) { return seconds > 0 ? items / seconds : 0.0; }

}  // namespace

int main(int argc, char** argv) {
  std::string folder = fs::temp_directory_path().string();
  unsigned long messages = 200000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--messages" && i + 1 < argc) {
      messages = std::strtoul(argv[++i], nullptr, 10);
    } else if (!arg.empty() && arg[0] != '-') {
      folder = arg;
    } else {
      std::fprintf(stderr, "usage: bench-export-walk [FOLDER] [--messages N]\n");
      return 2;
    }
  }
  constexpr unsigned long kSmallestStore = 10000;  // make-edb's least for a large store
  if (messages < kSmallestStore) messages = kSmallestStore;
  const unsigned long quarter = messages / 4 < kSmallestStore ? kSmallestStore : messages / 4;
  bool all_walked = true;
  for (const char* layout : {"2010", "2007"}) {
    double per_item[2] = {0, 0};
    int run = 0;
    for (unsigned long n : {quarter, messages}) {
      const std::string path = folder + "/store-" + layout + "-large-" + std::to_string(n) + ".edb";
      if (!fs::exists(path)) {
        std::printf("writing %s ...\n", path.c_str());
        std::fflush(stdout);
        const std::string command = std::string(TW_MAKE_EDB_PATH) + " store-" + layout + "-large " + Quote(path) +
                                    " " + std::to_string(n) + " > /dev/null";
        if (std::system(command.c_str()) != 0) {
          std::fprintf(stderr, "bench-export-walk: make-edb failed for %s\n", path.c_str());
          return 1;
        }
      }
      const WalkFigures f = WalkInChild(path, layout);
      all_walked = all_walked && f.scanned && f.items > 0;
      const long other_items = f.items - f.largest_folder_items;
      const double other_seconds = f.walk_seconds - f.load_seconds - f.largest_folder_seconds;
      std::printf("layout=%s messages=%lu scan_s=%.2f walk_s=%.2f (loading tables %.2f) items=%ld items_per_s=%.0f "
                  "largest_folder=%ld items at %.0f/s, other folders at %.0f/s, with_attachments=%ld "
                  "body_mib=%.1f peak_rss_mib=%.1f%s\n",
                  layout, n, f.scan_seconds, f.walk_seconds, f.load_seconds, f.items, Rate(f.items, f.walk_seconds),
                  f.largest_folder_items, Rate(f.largest_folder_items, f.largest_folder_seconds),
                  Rate(other_items, other_seconds), f.with_attachments, f.body_bytes / 1048576.0, f.peak_kib / 1024.0,
                  f.scanned ? "" : " (scan failed)");
      std::fflush(stdout);
      per_item[run++] = f.items > 0 ? f.walk_seconds / f.items : 0;
    }
    std::printf("layout=%s time per item at %lu against %lu: %.2f (linear: near 1.0)\n\n", layout, messages,
                quarter, per_item[0] > 0 ? per_item[1] / per_item[0] : 0.0);
  }
  return all_walked ? 0 : 1;
}
