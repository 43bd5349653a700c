// bench-store-list: how fast the folder listing lists the largest folder of
// the large 2010 and 2007 stores (60,000 of 200,000 messages), against a
// plain read of that folder's records.
//
//   bench-store-list [FOLDER] [--messages N]
//
// Makes FOLDER/store-<layout>-large-<N>.edb with make-edb unless it exists
// (the files bench-store-scan makes serve too). A first child scans it
// headless and finds the folder with the most items (a pass over every
// mailbox); a second child, so that this pass is not in its memory, scans
// again and times LoadFolderItems on that folder (2010: the first listing
// of a mailbox reads its header and body tables; a second listing of the
// same folder is timed too), then reads the folder's records plainly
// through the database reader: every value's stored bytes of each of the
// folder's records (2010: the header table's records with the folder's id,
// found by the column the listing uses; 2007: the folder's own table),
// nothing converted. Prints rows, rows per second, the ratio listing/read,
// the listing child's peak RSS and how much of it came with the listing.
// Goal: listing within 2x of the read's time; memory linear in rows.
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

#include "ese/edb.h"
#include "store/column_numbers.h"
#include "store/folder_listing.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "store/store_readers_2010.h"
#include "store/table_list.h"
#include "tests/tools/store-dump/store_dump.h"
#include "util/util_globals.h"
#include "util/value_text.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Figures {
  int folder_index = -1;  // in the scan's folder list (the same in every scan of the file)
  char folder_table[64] = {};  // 2010: the header table; 2007: the folder's own table
  double first = 0, second = 0, read = 0;
  int rows = 0, records_read = 0;
  long scan_peak_kib = 0, peak_kib = 0;
};

long PeakKiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The folder with the most items, as its index in the scan's folder list,
// and the table its records are in.
int LargestFolder(const char* layout, Figures* figures) {
  if (std::string(layout) == "2007") {
    int best = -1, found = -1;
    for (const TableListNode& table : g_TableList) {
      if (table.name.Left(2) != u"1-") continue;
      EdbTablePtr open = OpenTableByIndex(g_ExportHandle, table.table_index);
      int count = 0;
      if (!open || edb_table_get_number_of_records(open.get(), &count, nullptr) != 1 || count <= best) continue;
      int index = 0;
      for (const FolderNode2007& folder : g_FolderList2007) {
        CString key = folder.folder_id;
        key.MakeUpper();
        if (key == table.lookup_key) {
          best = count;
          found = index;
          std::snprintf(figures->folder_table, sizeof figures->folder_table, "%s", table.name.ToUtf8().c_str());
        }
        ++index;
      }
    }
    return found;
  }
  // 2010: count the messages of each folder in the header tables.
  std::map<std::u16string, int> per_folder;
  for (const TableListNode& table : g_TableList)
    if (table.name.Left(10) == u"MsgHeader-") ReadMessageHeaders2010ByName(nullptr, g_ExportHandle, table.name, nullptr);
  for (const MessageNode& message : g_MessageList) ++per_folder[message.folder_id.str()];
  g_MessageList.Clear();
  int best = -1, found = -1, index = 0;
  for (const FolderNode& folder : g_FolderList) {
    const int count = per_folder[folder.folder_id.str()];
    if (count > best) {
      best = count;
      found = index;
      CString headers = folder.folder_table_name;
      headers.Replace(u"Folders", u"MsgHeader");
      std::snprintf(figures->folder_table, sizeof figures->folder_table, "%s", headers.ToUtf8().c_str());
    }
    ++index;
  }
  return found;
}

// The plain read: every value's stored bytes of each record of the named
// table that belongs to the folder (folder_id empty: every record).
// Returns the records read.
int ReadFolderRecords(const char* table_name, const CString& folder_id) {
  const TableListNode* node = nullptr;
  for (const TableListNode& table : g_TableList)
    if (table.name.ToUtf8() == table_name) node = &table;
  if (!node) return 0;
  EdbTablePtr table = OpenTableByIndex(g_ExportHandle, node->table_index);
  int count = 0;
  if (!table || edb_table_get_number_of_records(table.get(), &count, nullptr) != 1) return 0;
  const bool private_store = g_StoreKind == u"private";
  int read = 0;
  uint64_t bytes = 0;
  for (int r = 0; r < count; ++r) {
    edb_record_t* record = nullptr;
    if (edb_table_get_record(table.get(), r, &record, nullptr) != 1) continue;
    // The folder's records, told by the column and the text the listing
    // compares.
    const bool belongs = folder_id.IsEmpty() ||
                         (private_store ? Int64ValueToHex(record, g_ColHdrQ6748, 'b', nullptr)
                                        : ExchangeIdToText(record, g_ColHdrQ6748, 'b', nullptr)) == folder_id;
    if (belongs) {
      ++read;
      int values = 0;
      edb_record_get_number_of_values(record, &values, nullptr);
      for (int v = 0; v < values; ++v) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        uint8_t flags = 0;
        if (edb_record_get_value(record, v, &data, &size, &flags, nullptr) == 1 && data) bytes += size;
      }
    }
    edb_record_free(&record, nullptr);
  }
  if (bytes == 1) std::printf(" ");  // the bytes are used: the reads stay
  return read;
}

// The n-th entry of a record list, or null.
template <class List>
const auto* NthOf(const List& list, int n) {
  for (const auto& entry : list)
    if (n-- == 0) return &entry;
  return static_cast<decltype(&*list.begin())>(nullptr);
}

// Runs fn(figures) in a child process; the figures come back through a pipe.
template <class Fn>
Figures InChild(Figures figures, Fn fn) {
  int fds[2];
  if (pipe(fds) != 0) return figures;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    fn(figures);
    if (write(fds[1], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  if (read(fds[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) figures = Figures{};
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return figures;
}

Figures FindFolderInChild(const std::string& path, const char* layout) {
  return InChild(Figures{}, [&](Figures& mine) {
    tw_store_dump::HeadlessScan scan;
    scan.Run(CString::FromUtf8(path), CString::FromUtf8(layout));
    mine.folder_index = LargestFolder(layout, &mine);
  });
}

Figures ListInChild(const std::string& path, const char* layout, const Figures& found) {
  return InChild(found, [&](Figures& mine) {
    tw_store_dump::HeadlessScan scan;
    scan.Run(CString::FromUtf8(path), CString::FromUtf8(layout));
    mine.scan_peak_kib = PeakKiB();
    const bool layout_2007 = std::string(layout) == "2007";
    const FolderNode2007* folder_2007 = layout_2007 ? NthOf(g_FolderList2007, mine.folder_index) : nullptr;
    const FolderNode* folder_2010 = layout_2007 ? nullptr : NthOf(g_FolderList, mine.folder_index);
    if (!folder_2007 && !folder_2010) return;
    const HTREEITEM folder = layout_2007 ? folder_2007->tree_item : folder_2010->tree_item;
    auto start = std::chrono::steady_clock::now();
    LoadFolderItems(&scan.Dialog(), folder);
    mine.first = Seconds(start);
    start = std::chrono::steady_clock::now();
    LoadFolderItems(&scan.Dialog(), folder);
    mine.second = Seconds(start);
    mine.rows = scan.Dialog().m_wndList.GetItemCount();
    mine.peak_kib = PeakKiB();
    start = std::chrono::steady_clock::now();
    mine.records_read = ReadFolderRecords(mine.folder_table, layout_2007 ? CString() : folder_2010->folder_id);
    mine.read = Seconds(start);
  });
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
    const Figures found = FindFolderInChild(path, layout);
    if (found.folder_index < 0) {
      std::fprintf(stderr, "bench-store-list: no folder with items in %s\n", path.c_str());
      return 1;
    }
    const Figures list = ListInChild(path, layout, found);
    std::printf("layout=%s messages=%lu folder_rows=%d first_listing_s=%.3f again_s=%.3f rows_per_s=%.0f "
                "records_read=%d read_s=%.3f listing_vs_read=%.2f peak_rss_mib=%.1f listing_rss_mib=%.1f table=%s\n",
                layout, messages, list.rows, list.first, list.second, list.first > 0 ? list.rows / list.first : 0.0,
                list.records_read, list.read, list.read > 0 ? list.first / list.read : 0.0, list.peak_kib / 1024.0,
                (list.peak_kib - list.scan_peak_kib) / 1024.0, list.folder_table);
    std::fflush(stdout);
  }
  return 0;
}
