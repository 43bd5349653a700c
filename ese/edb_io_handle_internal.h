// Inside the ESE reader: the file parameters every reader object shares
// (edb_io_handle_t), the file header reader, and the shared, thread-safe file
// reader through which pages are read. No caller outside ese/ (and its
// tests and tools) includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include <libbfio.h>

#include "ese/edb_error.h"

// The file parameters from the header. Immutable once the open has read the
// headers, so it is shared by every table and record without a lock.
struct edb_io_handle_t {
  uint32_t file_type = 0;
  uint32_t format_version = 0;
  uint32_t format_revision = 0;
  uint32_t creation_format_version = 0;
  uint32_t creation_format_revision = 0;
  int64_t pages_data_offset = 0;
  uint64_t pages_data_size = 0;
  uint32_t page_size = 0;
  uint32_t last_page_number = 0;
  int32_t ascii_codepage = 1252;
};

constexpr size_t EDB_FILE_HEADER_SIZE = 2048;
constexpr uint32_t EDB_FILE_SIGNATURE = 0x89abcdefU;

// A file with large pages (80-byte page header, flags inside values).
inline bool edb_io_handle_has_large_pages(const edb_io_handle_t& io) {
  return io.format_revision >= 0x11 && io.page_size >= 16384;
}

int edb_io_handle_initialize(edb_io_handle_t** io_handle, edb_error_t** error);
int edb_io_handle_free(edb_io_handle_t** io_handle, edb_error_t** error);

// Reads and checks one header (signature, XOR-32 checksum, page size a power
// of two from 2048 to 32768) at `file_offset` and takes its values by the
// rules for a primary (offset 0) or a backup header. 1, or -1.
int edb_io_handle_read_file_header(edb_io_handle_t* io_handle, libbfio_handle_t* file_io_handle,
                                   int64_t file_offset, edb_error_t** error);

// Sets the page range from the file size; -1 and nothing set while the page
// size is 0.
int edb_io_handle_set_pages_data_range(edb_io_handle_t* io_handle, uint64_t file_size, edb_error_t** error);

// XOR of the little-endian 32-bit words of `data` (whole words only),
// starting from `initial_value`.
int edb_checksum_calculate_little_endian_xor32(uint32_t* checksum, const uint8_t* data, size_t size,
                                               uint32_t initial_value, edb_error_t** error);

namespace edb {

// Positioned reads of the database file, safe from several threads at once.
// Owns its access handle, a clone of the file's, and keeps it open until the
// last table, record or file that shares it is gone. There is no fallback to
// the caller's handle: a clone that cannot be made or opened fails the open.
class FileReader {
 public:
  // Clones `source` and opens the clone read-only. nullptr on failure.
  static std::shared_ptr<FileReader> CloneFrom(libbfio_handle_t* source);
  ~FileReader();

  // Reads up to `size` bytes at `file_offset` into `buffer`; the number of
  // bytes read, or -1.
  int64_t ReadAt(int64_t file_offset, uint8_t* buffer, size_t size);
  uint64_t size() const { return size_; }

 private:
  FileReader() = default;
  std::mutex mutex_;
  libbfio_handle_t* handle_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace edb
