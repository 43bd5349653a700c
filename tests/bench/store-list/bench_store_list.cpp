// bench-store-list: how fast the folder listing lists the largest folder of
// the large 2010 and 2007 stores (60,000 of 200,000 messages), against
// edb-dump reading the tables the listing reads.
//
//   bench-store-list [FOLDER] [--messages N]
//
// Makes FOLDER/store-<layout>-large-<N>.edb with make-edb unless it exists
// (the files bench-store-scan makes serve too). Scans it headless, finds the
// folder with the most items, and times LoadFolderItems on it (2010: the
// first listing of a mailbox reads its header and body tables; a second
// listing of the same folder is timed too), then `edb-dump FILE TABLE` of
// those tables. Prints rows, rows per second, the ratio listing/dump and
// the peak RSS (the listing runs in a child process of its own).
// Goal: listing within 2x of the dump's time; memory linear in rows.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "store/folder_listing.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "store/store_readers_2010.h"
#include "store/table_list.h"
#include "tests/tools/store-dump/store_dump.h"
#include "util/util_globals.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Figures {
  double first = 0, second = 0;
  int rows = 0;
  long peak_kib = 0;
  char tables[4][64] = {};  // the tables the listing read
};

// The tree item of the folder with the most items, and the tables behind it.
HTREEITEM LargestFolder(const char* layout, Figures* figures) {
  if (std::string(layout) == "2007") {
    int best = -1;
    HTREEITEM item = nullptr;
    for (const TableListNode& table : g_TableList) {
      if (table.name.Left(2) != u"1-") continue;
      EdbTablePtr open = OpenTableByIndex(g_ExportHandle, table.table_index);
      int count = 0;
      if (!open || edb_table_get_number_of_records(open.get(), &count, nullptr) != 1 || count <= best) continue;
      for (const FolderNode2007& folder : g_FolderList2007) {
        CString key = folder.folder_id;
        key.MakeUpper();
        if (key == table.lookup_key) {
          best = count;
          item = folder.tree_item;
          std::snprintf(figures->tables[0], sizeof figures->tables[0], "%s", table.name.ToUtf8().c_str());
        }
      }
    }
    std::snprintf(figures->tables[1], sizeof figures->tables[1], "Msg");
    return item;
  }
  // 2010: count the messages of each folder in the header tables.
  std::map<std::u16string, int> per_folder;
  for (const TableListNode& table : g_TableList)
    if (table.name.Left(10) == u"MsgHeader-") ReadMessageHeaders2010ByName(nullptr, g_ExportHandle, table.name, nullptr);
  for (const MessageNode& message : g_MessageList) ++per_folder[message.folder_id.str()];
  g_MessageList.Clear();
  int best = -1;
  HTREEITEM item = nullptr;
  for (const FolderNode& folder : g_FolderList) {
    const int count = per_folder[folder.folder_id.str()];
    if (count <= best) continue;
    best = count;
    item = folder.tree_item;
    CString headers = folder.folder_table_name, bodies = folder.folder_table_name;
    headers.Replace(u"Folders", u"MsgHeader");
    bodies.Replace(u"Folders", u"Body");
    std::snprintf(figures->tables[0], sizeof figures->tables[0], "%s", headers.ToUtf8().c_str());
    std::snprintf(figures->tables[1], sizeof figures->tables[1], "%s", bodies.ToUtf8().c_str());
  }
  return item;
}

Figures ListInChild(const std::string& path, const char* layout) {
  int fds[2];
  Figures figures;
  if (pipe(fds) != 0) return figures;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    Figures mine;
    {
      tw_store_dump::HeadlessScan scan;
      scan.Run(CString::FromUtf8(path), CString::FromUtf8(layout));
      const HTREEITEM folder = LargestFolder(layout, &mine);
      auto start = std::chrono::steady_clock::now();
      LoadFolderItems(&scan.Dialog(), folder);
      mine.first = Seconds(start);
      start = std::chrono::steady_clock::now();
      LoadFolderItems(&scan.Dialog(), folder);
      mine.second = Seconds(start);
      mine.rows = scan.Dialog().m_wndList.GetItemCount();
      struct rusage usage {};
      getrusage(RUSAGE_SELF, &usage);
      mine.peak_kib = usage.ru_maxrss;
    }
    if (write(fds[1], &mine, sizeof mine) != static_cast<ssize_t>(sizeof mine)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  if (read(fds[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) figures = Figures{};
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return figures;
}

double RunCommand(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bench-store-list: \"%s\" failed\n", command.c_str());
  return Seconds(start);
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

}  // namespace

int main(int argc, char** argv) {
  std::string folder = ".";
  unsigned long messages = 200000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--messages" && i + 1 < argc) {
      messages = std::strtoul(argv[++i], nullptr, 10);
    } else if (!arg.empty() && arg[0] != '-') {
      folder = arg;
    } else {
      std::fprintf(stderr, "usage: bench-store-list [FOLDER] [--messages N]\n");
      return 2;
    }
  }
  for (const char* layout : {"2010", "2007"}) {
    const std::string path = folder + "/store-" + layout + "-large-" + std::to_string(messages) + ".edb";
    if (!std::filesystem::exists(path))
      RunCommand(std::string(TW_MAKE_EDB_PATH) + " store-" + layout + "-large " + Quote(path) + " " +
                 std::to_string(messages) + " > /dev/null");
    const Figures list = ListInChild(path, layout);
    double dump = 0;
    for (const char* table : list.tables)
      if (table[0]) dump += RunCommand(std::string(TW_EDB_DUMP_PATH) + " " + Quote(path) + " " + Quote(table) + " > /dev/null");
    std::printf("layout=%s messages=%lu folder_rows=%d first_listing_s=%.3f again_s=%.3f rows_per_s=%.0f "
                "dump_s=%.3f listing_vs_dump=%.2f peak_rss_mib=%.1f tables=%s,%s\n",
                layout, messages, list.rows, list.first, list.second, list.first > 0 ? list.rows / list.first : 0.0,
                dump, dump > 0 ? list.first / dump : 0.0, list.peak_kib / 1024.0, list.tables[0], list.tables[1]);
    std::fflush(stdout);
  }
  return 0;
}
