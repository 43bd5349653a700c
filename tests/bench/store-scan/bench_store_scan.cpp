// bench-store-scan: how long the store scan takes against a plain read of
// every record of the same file, how much memory it holds, and how both grow
// with the number of messages.
//
//   bench-store-scan [FOLDER] [--messages N]
//
// For each layout (2010, 2007) and n = N/4, N/2, N messages (N: 200,000)
// makes FOLDER/store-<layout>-large-<n>.edb with make-edb unless it exists
// (FOLDER: the current folder), then, with the file warm in the page cache:
//   (a) runs the scan headless through the program's code (ScanThreadProc on
//       a worker, the controls' models, the scripted message boxes), in a
//       child process of its own so that its peak resident memory is its own;
//   (b) reads every record of every table once through the database reader:
//       each value's stored bytes and each long value's segments, with no
//       conversion or formatting (what any pass over the records costs).
// Prints seconds for each, their ratio scan/read, the scan's peak RSS, the
// size of what the record lists hold, and a table of the three sizes.
// Goal: scan <= 1.5 x read; RSS < 256 MiB beyond the lists; linear growth.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ese/edb.h"
#include "ese/edb_long_value.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "tests/tools/store-dump/store_dump.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

size_t TextBytes(const CString& text) { return text.str().capacity() * 2 + sizeof(CString); }

// What the record lists of a scan hold (texts and nodes), in bytes.
size_t RecordListBytes() {
  size_t bytes = 0;
  for (const auto& e : g_MsgTableList.Entries()) bytes += TextBytes(e.name) + TextBytes(e.text) + 64;
  for (const auto& e : g_AttachmentTableList.Entries()) bytes += TextBytes(e.name) + TextBytes(e.text) + 64;
  for (const auto& n : g_FolderList) bytes += 8 * 40 + 64;
  for (const auto& n : g_FolderList2007) bytes += 9 * 40 + 64;
  for (const auto& n : g_FolderRecords2007) bytes += TextBytes(n.path_key) + 3 * 40 + 64;
  return bytes;
}

struct ScanFigures {
  double seconds = 0;
  long peak_kib = 0;
  size_t list_bytes = 0;
  bool success = false;
};

// The scan in a child; the figures come back through a pipe.
ScanFigures ScanInChild(const std::string& path, const char* layout) {
  int fds[2];
  ScanFigures figures;
  if (pipe(fds) != 0) return figures;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    ScanFigures mine;
    {
      tw_store_dump::HeadlessScan scan;
      const auto start = std::chrono::steady_clock::now();
      scan.Run(CString::FromUtf8(path), CString::FromUtf8(layout));
      mine.seconds = Seconds(start);
      mine.success = g_LastScanEnding == ScanEnding::kSuccess;
      mine.list_bytes = RecordListBytes();
      struct rusage usage {};
      getrusage(RUSAGE_SELF, &usage);
      mine.peak_kib = usage.ru_maxrss;
    }
    if (write(fds[1], &mine, sizeof mine) != static_cast<ssize_t>(sizeof mine)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  if (read(fds[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) figures = ScanFigures{};
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return figures;
}

// (b): every record of every table read once, every value's stored bytes
// and long values segment by segment; nothing converted. Seconds, or -1
// when the file does not open.
double ReadEveryRecord(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  edb_file_t* file = nullptr;
  if (edb_file_initialize(&file, nullptr) != 1) return -1;
  if (edb_file_open(file, path.c_str(), EDB_OPEN_READ, nullptr) != 1) {
    edb_file_free(&file, nullptr);
    return -1;
  }
  uint64_t bytes = 0;
  int tables = 0;
  edb_file_get_number_of_tables(file, &tables, nullptr);
  for (int t = 0; t < tables; ++t) {
    edb_table_t* table = nullptr;
    if (edb_file_get_table(file, t, &table, nullptr) != 1) continue;
    int records = 0;
    if (edb_table_get_number_of_records(table, &records, nullptr) != 1) records = 0;
    for (int r = 0; r < records; ++r) {
      edb_record_t* record = nullptr;
      if (edb_table_get_record(table, r, &record, nullptr) != 1) continue;
      int values = 0;
      edb_record_get_number_of_values(record, &values, nullptr);
      for (int v = 0; v < values; ++v) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        uint8_t flags = 0;
        if (edb_record_get_value(record, v, &data, &size, &flags, nullptr) != 1 || data == nullptr) continue;
        bytes += size;
        if (!(flags & EDB_VALUE_FLAG_LONG_VALUE) || (flags & EDB_VALUE_FLAG_MULTI_VALUE)) continue;
        edb_long_value_t* long_value = nullptr;
        if (edb_record_get_long_value(record, v, &long_value, nullptr) != 1) continue;
        int segments = 0;
        edb_long_value_get_number_of_segments(long_value, &segments, nullptr);
        for (int i = 0; i < segments; ++i) {
          const uint8_t* segment = nullptr;
          size_t segment_size = 0;
          if (edb_long_value_get_segment_data(long_value, i, &segment, &segment_size, nullptr) == 1) bytes += segment_size;
        }
        edb_long_value_free(&long_value, nullptr);
      }
      edb_record_free(&record, nullptr);
    }
    edb_table_free(&table, nullptr);
  }
  edb_file_free(&file, nullptr);
  if (bytes == 1) std::printf(" ");  // the bytes are used: the reads stay
  return Seconds(start);
}

double RunCommand(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  if (status != 0) std::fprintf(stderr, "bench-store-scan: \"%s\" gave %d\n", command.c_str(), status);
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
      std::fprintf(stderr, "usage: bench-store-scan [FOLDER] [--messages N]\n");
      return 2;
    }
  }
  if (messages < 4) messages = 4;
  struct Row {
    std::string layout;
    unsigned long messages;
    double scan, read;
    long peak_kib;
    size_t list_bytes;
  };
  std::vector<Row> rows;
  bool all_succeeded = true;
  for (const char* layout : {"2010", "2007"}) {
    for (unsigned long n : {messages / 4, messages / 2, messages}) {
      const std::string path = folder + "/store-" + layout + "-large-" + std::to_string(n) + ".edb";
      if (!std::filesystem::exists(path)) {
        std::printf("writing %s ...\n", path.c_str());
        std::fflush(stdout);
        if (RunCommand(std::string(TW_MAKE_EDB_PATH) + " store-" + layout + "-large " + Quote(path) + " " +
                       std::to_string(n) + " > /dev/null") < 0)
          return 1;
      }
      ReadEveryRecord(path);  // warms the page cache
      const double read = ReadEveryRecord(path);
      if (read < 0) {
        std::fprintf(stderr, "bench-store-scan: %s does not open\n", path.c_str());
        return 1;
      }
      const ScanFigures scan = ScanInChild(path, layout);
      all_succeeded = all_succeeded && scan.success;
      std::printf("layout=%s messages=%lu scan_s=%.3f read_s=%.3f scan_vs_read=%.2f peak_rss_mib=%.1f lists_mib=%.1f "
                  "rss_beyond_lists_mib=%.1f ending=%s\n",
                  layout, n, scan.seconds, read, read > 0 ? scan.seconds / read : 0.0, scan.peak_kib / 1024.0,
                  scan.list_bytes / 1048576.0, scan.peak_kib / 1024.0 - scan.list_bytes / 1048576.0,
                  scan.success ? "success" : "failure");
      std::fflush(stdout);
      rows.push_back(Row{layout, n, scan.seconds, read, scan.peak_kib, scan.list_bytes});
    }
  }
  std::printf("\n%-6s %10s %10s %10s %8s %12s %10s\n", "layout", "messages", "scan_s", "read_s", "ratio", "peak_rss_mib",
              "lists_mib");
  for (const Row& r : rows)
    std::printf("%-6s %10lu %10.3f %10.3f %8.2f %12.1f %10.1f\n", r.layout.c_str(), r.messages, r.scan, r.read,
                r.read > 0 ? r.scan / r.read : 0.0, r.peak_kib / 1024.0, r.list_bytes / 1048576.0);
  return all_succeeded ? 0 : 1;
}
