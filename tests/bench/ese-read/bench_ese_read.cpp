// bench-ese-read: how fast the ESE reader reads a large database compared
// with the plain I/O any reader pays, and how much memory it holds, at three
// database sizes in one run so that growth shows.
//
//   bench-ese-read [FOLDER] [--records N] [--reader-only]
//
// Makes FOLDER/bench-large-<n>.edb (FOLDER: the current folder) with the
// test-database writer for n = N/4, N/2 and N records (N: 200,000, about
// 1.6 GiB) unless they exist: one table of message-like records (fixed
// columns, texts, a multi-segment long value per record, compressed and
// multi values). Free disk space is checked before each one is written, from
// the real size per record of the ones written before (an estimate for the
// first). Then, for each size, with the file warm in the page cache, times
//   (a) reading the whole file sequentially, one page per read call,
//   (a') the same with reads of the reader's own I/O size (its read-ahead),
//   (b) reading every record and every value of every table through the
//       reader (long values segment by segment, multi values element by
//       element, compressed values decompressed), in a child process of its
//       own so that its peak resident memory is its own,
// and prints MB/s for each, the peak resident memory of (b), and
// "read_vs_raw=R", the throughput of (b) over (a'), the raw pass at the
// reader's I/O size (and read_vs_raw_page over (a)). A table of the three
// sizes ends the output. --reader-only runs (b) alone on the largest size
// (for a profiler).
//
// A benchmark, not a test: it checks a sample of the values it reads and
// exits 1 when one is wrong, but its figures decide nothing by themselves.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "edbwriter/edb_samples.h"
#include "ese/edb.h"
#include "ese/edb_long_value.h"
#include "ese/edb_multi_value.h"
#include "ese/edb_page_internal.h"

namespace {

constexpr size_t kPageSize = 8192;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long PeakResidentKiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Writes the database in a child process, so that the writer's memory does
// not count as the reader's peak.
bool MakeDatabase(const std::string& path, uint32_t records) {
  std::printf("writing %s (%u records)...\n", path.c_str(), records);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    try {
      tw_edbw::WriteBenchLarge(path, records);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench-ese-read: writing failed: %s\n", e.what());
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  std::printf("written in %.1f s\n", Seconds(start));
  return true;
}

// (a) and the warm-up: the file read in page-sized calls. Returns the bytes
// read, or -1.
int64_t ReadRaw(const std::string& path, size_t chunk) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  std::vector<uint8_t> buffer(chunk);
  int64_t total = 0;
  uint64_t checksum = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      close(fd);
      return -1;
    }
    if (got == 0) break;
    total += got;
    checksum += buffer[0];  // touch the data
  }
  close(fd);
  if (checksum == 1) std::printf(" ");
  return total;
}

struct ReadCounts {
  int64_t records = 0;
  int64_t failed_records = 0;
  int64_t values = 0;
  int64_t failed_values = 0;
  int64_t long_values = 0;
  int64_t long_value_bytes = 0;
  int64_t multi_values = 0;
  int64_t compressed_values = 0;
  int64_t checked = 0;
  int64_t mismatches = 0;
};

// Reads one value of any kind completely; false when it fails.
bool ReadValue(edb_record_t* record, int index, uint32_t type, ReadCounts& counts, std::string* long_bytes) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t flags = 0;
  if (edb_record_get_value(record, index, &data, &size, &flags, nullptr) != 1) return false;
  if (data == nullptr) return true;
  ++counts.values;
  if ((flags & EDB_VALUE_FLAG_LONG_VALUE) && !(flags & EDB_VALUE_FLAG_MULTI_VALUE)) {
    ++counts.long_values;
    edb_long_value_t* long_value = nullptr;
    if (edb_record_get_long_value(record, index, &long_value, nullptr) != 1) return false;
    int segments = 0;
    bool ok = edb_long_value_get_number_of_segments(long_value, &segments, nullptr) == 1;
    for (int i = 0; ok && i < segments; ++i) {
      const uint8_t* segment = nullptr;
      size_t segment_size = 0;
      ok = edb_long_value_get_segment_data(long_value, i, &segment, &segment_size, nullptr) == 1;
      if (ok) {
        counts.long_value_bytes += static_cast<int64_t>(segment_size);
        if (long_bytes) long_bytes->append(reinterpret_cast<const char*>(segment), segment_size);
      }
    }
    edb_long_value_free(&long_value, nullptr);
    return ok;
  }
  if (flags & EDB_VALUE_FLAG_MULTI_VALUE) {
    ++counts.multi_values;
    edb_multi_value_t* multi_value = nullptr;
    if (edb_record_get_multi_value(record, index, &multi_value, nullptr) != 1) return false;
    int elements = 0;
    bool ok = edb_multi_value_get_number_of_values(multi_value, &elements, nullptr) == 1;
    for (int i = 0; ok && i < elements; ++i) {
      if (type == EDB_COLUMN_TYPE_TEXT || type == EDB_COLUMN_TYPE_LARGE_TEXT) {
        size_t units = 0;
        ok = edb_multi_value_get_value_utf16_string_size(multi_value, i, &units, nullptr) == 1;
        std::u16string text(units, u'\0');
        ok = ok && edb_multi_value_get_value_utf16_string(multi_value, i, text.data(), units, nullptr) == 1;
      } else {
        uint32_t element_type = 0;
        const uint8_t* element = nullptr;
        size_t element_size = 0;
        ok = edb_multi_value_get_value(multi_value, i, &element_type, &element, &element_size, nullptr) == 1;
      }
    }
    edb_multi_value_free(&multi_value, nullptr);
    return ok;
  }
  if (flags & EDB_VALUE_FLAG_COMPRESSED) ++counts.compressed_values;
  switch (type) {
    case EDB_COLUMN_TYPE_TEXT:
    case EDB_COLUMN_TYPE_LARGE_TEXT: {
      size_t units = 0;
      if (edb_record_get_value_utf16_string_size(record, index, &units, nullptr) != 1) return false;
      std::u16string text(units, u'\0');
      return edb_record_get_value_utf16_string(record, index, text.data(), units, nullptr) == 1;
    }
    case EDB_COLUMN_TYPE_BINARY_DATA:
    case EDB_COLUMN_TYPE_LARGE_BINARY_DATA: {
      size_t binary_size = 0;
      if (edb_record_get_value_binary_data_size(record, index, &binary_size, nullptr) != 1) return false;
      std::vector<uint8_t> bytes(binary_size);
      return edb_record_get_value_binary_data(record, index, bytes.data(), bytes.size(), nullptr) == 1;
    }
    case EDB_COLUMN_TYPE_INTEGER_32BIT_SIGNED:
    case EDB_COLUMN_TYPE_INTEGER_32BIT_UNSIGNED: {
      uint32_t value = 0;
      return edb_record_get_value_32bit(record, index, &value, nullptr) == 1;
    }
    case EDB_COLUMN_TYPE_CURRENCY:
    case EDB_COLUMN_TYPE_INTEGER_64BIT_SIGNED: {
      uint64_t value = 0;
      return edb_record_get_value_64bit(record, index, &value, nullptr) == 1;
    }
    case EDB_COLUMN_TYPE_DATE_TIME: {
      uint64_t value = 0;
      return edb_record_get_value_filetime(record, index, &value, nullptr) == 1;
    }
    case EDB_COLUMN_TYPE_BOOLEAN: {
      uint8_t value = 0;
      return edb_record_get_value_boolean(record, index, &value, nullptr) == 1;
    }
    default:
      return true;  // the raw bytes above are the value
  }
}

// (b): every record and value of every table. false when the file does not open.
bool ReadThroughReader(const std::string& path, ReadCounts& counts) {
  edb_file_t* file = nullptr;
  if (edb_file_initialize(&file, nullptr) != 1) return false;
  if (edb_file_open(file, path.c_str(), EDB_OPEN_READ, nullptr) != 1) {
    edb_file_free(&file, nullptr);
    return false;
  }
  int tables = 0;
  edb_file_get_number_of_tables(file, &tables, nullptr);
  for (int t = 0; t < tables; ++t) {
    edb_table_t* table = nullptr;
    if (edb_file_get_table(file, t, &table, nullptr) != 1) continue;
    int columns = 0;
    edb_table_get_number_of_columns(table, &columns, 0, nullptr);
    int records = 0;
    if (edb_table_get_number_of_records(table, &records, nullptr) != 1) records = 0;
    // Check a sample of the benchmark table's bodies against what was written.
    size_t name_size = 0;
    std::u16string name;
    if (edb_table_get_utf16_name_size(table, &name_size, nullptr) == 1 && name_size > 0) {
      name.assign(name_size, u'\0');
      edb_table_get_utf16_name(table, name.data(), name_size, nullptr);
      name.resize(name_size - 1);
    }
    const bool bench_table = name == u"Messages";
    for (int r = 0; r < records; ++r) {
      edb_record_t* record = nullptr;
      if (edb_table_get_record(table, r, &record, nullptr) != 1) {
        ++counts.failed_records;
        continue;
      }
      ++counts.records;
      int values = 0;
      edb_record_get_number_of_values(record, &values, nullptr);
      const bool check = bench_table && r % 997 == 0;
      for (int v = 0; v < values; ++v) {
        uint32_t type = 0;
        edb_record_get_column_type(record, v, &type, nullptr);
        std::string body;
        const bool is_body = check && v == 8;  // "Body", the long value
        if (!ReadValue(record, v, type, counts, is_body ? &body : nullptr)) ++counts.failed_values;
        if (is_body) {
          ++counts.checked;
          if (body != tw_edbw::BenchBody(static_cast<uint32_t>(r))) ++counts.mismatches;
        }
      }
      edb_record_free(&record, nullptr);
    }
    edb_table_free(&table, nullptr);
  }
  edb_file_free(&file, nullptr);
  return true;
}


// The figures of one size.
struct SizeFigures {
  uint32_t records = 0;
  double file_mib = 0;
  double raw_page_mbs = 0;
  double raw_io_mbs = 0;
  double reader_mbs = 0;
  double peak_mib = 0;
  bool ok = false;
};

// (b) in a child process: the reader's figures come back through a pipe.
bool MeasureReader(const std::string& path, uint64_t file_size, SizeFigures* figures) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    ReadCounts counts;
    const auto start = std::chrono::steady_clock::now();
    if (!ReadThroughReader(path, counts)) _exit(2);
    const double seconds = Seconds(start);
    const double mbs = static_cast<double>(file_size) / 1e6 / seconds;
    std::printf("  reader: %.2f s, %.1f MB/s (records %lld, failed %lld; values %lld, failed %lld; long values %lld, "
                "%.1f MiB; multi values %lld; compressed %lld; bodies checked %lld, wrong %lld)\n",
                seconds, mbs, static_cast<long long>(counts.records), static_cast<long long>(counts.failed_records),
                static_cast<long long>(counts.values), static_cast<long long>(counts.failed_values),
                static_cast<long long>(counts.long_values), counts.long_value_bytes / 1048576.0,
                static_cast<long long>(counts.multi_values), static_cast<long long>(counts.compressed_values),
                static_cast<long long>(counts.checked), static_cast<long long>(counts.mismatches));
    std::fflush(stdout);
    const double result[2] = {mbs, PeakResidentKiB() / 1024.0};
    if (write(pipe_fds[1], result, sizeof(result)) != static_cast<ssize_t>(sizeof(result))) _exit(2);
    _exit(counts.mismatches == 0 && counts.failed_values == 0 && counts.failed_records == 0 ? 0 : 1);
  }
  close(pipe_fds[1]);
  double result[2] = {0, 0};
  const bool got = child > 0 && read(pipe_fds[0], result, sizeof(result)) == static_cast<ssize_t>(sizeof(result));
  close(pipe_fds[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  figures->reader_mbs = result[0];
  figures->peak_mib = result[1];
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Times one raw pass of `chunk`-sized reads; MB/s, or -1.
double RawPass(const std::string& path, size_t chunk) {
  const auto start = std::chrono::steady_clock::now();
  const int64_t bytes = ReadRaw(path, chunk);
  if (bytes < 0) return -1;
  return bytes / 1e6 / Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = ".";
  uint32_t largest = tw_edbw::kBenchDefaultRecords;
  bool reader_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--records") == 0 && i + 1 < argc) {
      largest = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--reader-only") == 0) {
      reader_only = true;
    } else {
      folder = argv[i];
    }
  }
  if (largest < 4) largest = 4;
  const uint32_t sizes[3] = {largest / 4, largest / 2, largest};
  auto path_for = [&](uint32_t records) {
    return (std::filesystem::path(folder) / ("bench-large-" + std::to_string(records) + ".edb")).string();
  };
  std::error_code error;

  // Make the databases that are missing, smallest first: the real size per
  // record of each one written sizes the free-space check of the next.
  double bytes_per_record = 6600;  // an estimate until one is written
  for (uint32_t records : sizes) {
    const std::string path = path_for(records);
    if (std::filesystem::exists(path, error)) {
      const uint64_t size = std::filesystem::file_size(path, error);
      if (!error && records > 0) bytes_per_record = static_cast<double>(size) / records;
      continue;
    }
    const uint64_t needed = static_cast<uint64_t>(bytes_per_record * records) + (64ull << 20);
    struct statvfs disk {};
    const std::string parent = std::filesystem::absolute(path).parent_path().string();
    if (statvfs(parent.c_str(), &disk) == 0) {
      const uint64_t available = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
      std::printf("free disk space in %s: %.1f GiB, needed about %.2f GiB (%.0f bytes per record)\n", parent.c_str(),
                  available / 1073741824.0, needed / 1073741824.0, bytes_per_record);
      if (available < needed) {
        std::printf("too little free disk space for the benchmark database; nothing measured\n");
        return 2;
      }
    }
    if (!MakeDatabase(path, records)) {
      std::fprintf(stderr, "bench-ese-read: could not write %s\n", path.c_str());
      return 2;
    }
    bytes_per_record = static_cast<double>(std::filesystem::file_size(path, error)) / records;
  }

  if (reader_only) {
    const std::string path = path_for(largest);
    ReadCounts counts;
    const auto start = std::chrono::steady_clock::now();
    if (!ReadThroughReader(path, counts)) return 2;
    std::printf("reader: %.2f s\n", Seconds(start));
    return counts.mismatches == 0 && counts.failed_values == 0 && counts.failed_records == 0 ? 0 : 1;
  }

  const size_t reader_io_size = edb::PageSource::kReadAheadBytes;
  std::vector<SizeFigures> all;
  bool all_ok = true;
  for (uint32_t records : sizes) {
    const std::string path = path_for(records);
    SizeFigures figures;
    figures.records = records;
    const uint64_t file_size = std::filesystem::file_size(path, error);
    figures.file_mib = file_size / 1048576.0;
    std::printf("%u records, %s, %.1f MiB\n", records, path.c_str(), figures.file_mib);
    // Warm the page cache, then (a) and (a').
    if (ReadRaw(path, 1 << 20) < 0) {
      std::fprintf(stderr, "bench-ese-read: cannot read %s\n", path.c_str());
      return 2;
    }
    figures.raw_page_mbs = RawPass(path, kPageSize);
    figures.raw_io_mbs = RawPass(path, reader_io_size);
    std::printf("  raw reads of %zu bytes (a page): %.1f MB/s\n", kPageSize, figures.raw_page_mbs);
    std::printf("  raw reads of %zu bytes (the reader's I/O size): %.1f MB/s\n", reader_io_size, figures.raw_io_mbs);
    figures.ok = MeasureReader(path, file_size, &figures);
    all_ok = all_ok && figures.ok;
    std::printf("  peak resident memory of the reader: %.1f MiB\n", figures.peak_mib);
    std::printf("  read_vs_raw=%.3f (read_vs_raw_page=%.3f)\n", figures.reader_mbs / figures.raw_io_mbs,
                figures.reader_mbs / figures.raw_page_mbs);
    all.push_back(figures);
  }
  std::printf("\n%9s %10s %14s %12s %12s %12s %17s %9s\n", "records", "file MiB", "raw page MB/s", "raw io MB/s",
              "reader MB/s", "read_vs_raw", "read_vs_raw_page", "peak MiB");
  for (const SizeFigures& f : all)
    std::printf("%9u %10.1f %14.1f %12.1f %12.1f %12.3f %17.3f %9.1f%s\n", f.records, f.file_mib, f.raw_page_mbs,
                f.raw_io_mbs, f.reader_mbs, f.reader_mbs / f.raw_io_mbs, f.reader_mbs / f.raw_page_mbs, f.peak_mib,
                f.ok ? "" : "  (wrong or failed values)");
  return all_ok ? 0 : 1;
}
