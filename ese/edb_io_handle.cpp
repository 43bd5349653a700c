// The file header of an ESE database and the shared file reader.
// Relies on libbfio for file access; never writes.
//
// File header (2048 bytes at offset 0; a backup copy at offset page size),
// the fields we read, all u32 little-endian:
//   offset  size  meaning
//        0     4  checksum: XOR-32 of bytes 4..2047 started from 0x89abcdef
//        4     4  signature ef cd ab 89
//        8     4  format version
//       12     4  file type (0 database)
//      232     4  format revision
//      236     4  page size
//      340     4  creation format version
//      344     4  creation format revision
#include "ese/edb_io_handle_internal.h"

#include <cstring>
#include <new>

#include "ese/edb_byte_view.h"

int edb_io_handle_initialize(edb_io_handle_t** io_handle, edb_error_t** /*error*/) {
  if (io_handle == nullptr || *io_handle != nullptr) return -1;
  *io_handle = new (std::nothrow) edb_io_handle_t();
  return *io_handle ? 1 : -1;
}

int edb_io_handle_free(edb_io_handle_t** io_handle, edb_error_t** /*error*/) {
  if (io_handle == nullptr) return -1;
  delete *io_handle;
  *io_handle = nullptr;
  return 1;
}

int edb_checksum_calculate_little_endian_xor32(uint32_t* checksum, const uint8_t* data, size_t size,
                                               uint32_t initial_value, edb_error_t** /*error*/) {
  if (checksum == nullptr || (data == nullptr && size != 0)) return -1;
  // Every page read is checked, so the words are taken eight bytes at a
  // time (two words on a little-endian host, folded at the end).
  uint64_t pairs = 0;
  size_t offset = 0;
  for (; offset + 8 <= size; offset += 8) {
    uint64_t pair = 0;
    std::memcpy(&pair, data + offset, 8);
    pairs ^= pair;
  }
  uint32_t value = initial_value ^ static_cast<uint32_t>(pairs) ^ static_cast<uint32_t>(pairs >> 32);
  edb::ByteView view(data, size);
  for (; offset + 4 <= size; offset += 4) {
    uint32_t word = 0;
    view.ReadU32(offset, &word);
    value ^= word;
  }
  *checksum = value;
  return 1;
}

namespace {

// A page size is a power of two from 2048 to 32768. A header whose checksum
// passes but states anything else is damaged, not a new page size.
bool IsValidPageSize(uint32_t page_size) {
  return page_size >= 2048 && page_size <= 32768 && (page_size & (page_size - 1)) == 0;
}

// Never asks the handle for bytes past the end of its data: the memory-range
// handle of libbfio copies past its range when asked to.
bool FitsInHandle(libbfio_handle_t* handle, int64_t file_offset, size_t size) {
  size64_t handle_size = 0;
  libbfio_error_t* error = nullptr;
  if (libbfio_handle_get_size(handle, &handle_size, &error) != 1) {
    libbfio_error_free(&error);
    return false;
  }
  return file_offset >= 0 && static_cast<uint64_t>(file_offset) <= handle_size &&
         size <= handle_size - static_cast<uint64_t>(file_offset);
}

bool ReadExactly(libbfio_handle_t* handle, int64_t file_offset, uint8_t* buffer, size_t size) {
  if (!FitsInHandle(handle, file_offset, size)) return false;
  libbfio_error_t* error = nullptr;
  if (libbfio_handle_seek_offset(handle, file_offset, SEEK_SET, &error) != file_offset) {
    libbfio_error_free(&error);
    return false;
  }
  size_t total = 0;
  while (total < size) {
    ssize_t read_count = libbfio_handle_read_buffer(handle, buffer + total, size - total, &error);
    if (read_count <= 0) {
      libbfio_error_free(&error);
      return false;
    }
    total += static_cast<size_t>(read_count);
  }
  return true;
}

}  // namespace

int edb_io_handle_read_file_header(edb_io_handle_t* io_handle, libbfio_handle_t* file_io_handle,
                                   int64_t file_offset, edb_error_t** error) {
  if (io_handle == nullptr || file_io_handle == nullptr || file_offset < 0) return -1;
  uint8_t header[EDB_FILE_HEADER_SIZE];
  if (!ReadExactly(file_io_handle, file_offset, header, sizeof(header))) return -1;
  edb::ByteView view(header, sizeof(header));

  uint32_t stored_checksum = 0, signature = 0;
  view.ReadU32(0, &stored_checksum);
  view.ReadU32(4, &signature);
  if (signature != EDB_FILE_SIGNATURE) return -1;
  uint32_t checksum = 0;
  if (edb_checksum_calculate_little_endian_xor32(&checksum, header + 4, sizeof(header) - 4, EDB_FILE_SIGNATURE,
                                                 error) != 1 ||
      checksum != stored_checksum)
    return -1;

  uint32_t format_version = 0, file_type = 0, format_revision = 0, page_size = 0;
  uint32_t creation_format_version = 0, creation_format_revision = 0;
  view.ReadU32(8, &format_version);
  view.ReadU32(12, &file_type);
  view.ReadU32(232, &format_revision);
  view.ReadU32(236, &page_size);
  view.ReadU32(340, &creation_format_version);
  view.ReadU32(344, &creation_format_revision);
  if (!IsValidPageSize(page_size)) return -1;

  io_handle->file_type = file_type;
  if (file_offset == 0) {
    io_handle->format_version = format_version;
    io_handle->format_revision = format_revision;
    io_handle->creation_format_version = creation_format_version;
    io_handle->creation_format_revision = creation_format_revision;
    io_handle->page_size = page_size;
    return 1;
  }
  if (io_handle->format_version == 0) io_handle->format_version = format_version;
  if (io_handle->format_revision == 0) io_handle->format_revision = format_revision;
  if (io_handle->page_size == 0) {
    io_handle->page_size = page_size;
  } else if (io_handle->page_size != page_size) {
    // A valid header found where the known page size does not put it: the
    // offset it was found at is the page size (the header holds the place
    // of page 0's backup, which lies one page into the file).
    uint32_t offset_as_page_size = static_cast<uint32_t>(file_offset & 0xffffffff);
    if (IsValidPageSize(offset_as_page_size)) io_handle->page_size = offset_as_page_size;
  }
  return 1;
}

int edb_io_handle_set_pages_data_range(edb_io_handle_t* io_handle, uint64_t file_size, edb_error_t** /*error*/) {
  if (io_handle == nullptr || io_handle->page_size == 0) return -1;
  io_handle->pages_data_offset = 2 * static_cast<int64_t>(io_handle->page_size);
  uint64_t data_offset = static_cast<uint64_t>(io_handle->pages_data_offset);
  io_handle->pages_data_size = file_size > data_offset ? file_size - data_offset : 0;
  uint64_t last_page = io_handle->pages_data_size / io_handle->page_size;
  io_handle->last_page_number = last_page > 0xffffffffULL ? 0xffffffffU : static_cast<uint32_t>(last_page);
  return 1;
}

namespace edb {

std::shared_ptr<FileReader> FileReader::CloneFrom(libbfio_handle_t* source) {
  if (source == nullptr) return nullptr;
  std::shared_ptr<FileReader> reader(new (std::nothrow) FileReader());
  if (!reader) return nullptr;
  libbfio_error_t* error = nullptr;
  if (libbfio_handle_clone(&reader->handle_, source, &error) != 1) {
    libbfio_error_free(&error);
    reader->handle_ = nullptr;
    return nullptr;
  }
  int is_open = libbfio_handle_is_open(reader->handle_, &error);
  if (is_open < 0) libbfio_error_free(&error);
  if (is_open != 1 && libbfio_handle_open(reader->handle_, LIBBFIO_OPEN_READ, &error) != 1) {
    libbfio_error_free(&error);
    return nullptr;  // the destructor frees the clone
  }
  size64_t size = 0;
  if (libbfio_handle_get_size(reader->handle_, &size, &error) != 1) {
    libbfio_error_free(&error);
    size = 0;
  }
  reader->size_ = size;
  return reader;
}

FileReader::~FileReader() {
  if (handle_ == nullptr) return;
  libbfio_error_t* error = nullptr;
  int is_open = libbfio_handle_is_open(handle_, &error);
  if (is_open < 0) libbfio_error_free(&error);
  if (is_open == 1 && libbfio_handle_close(handle_, &error) != 0) libbfio_error_free(&error);
  if (libbfio_handle_free(&handle_, &error) != 1) libbfio_error_free(&error);
}

int64_t FileReader::ReadAt(int64_t file_offset, uint8_t* buffer, size_t size) {
  if (file_offset < 0 || buffer == nullptr || handle_ == nullptr) return -1;
  // Reads stop at the end of the data (see FitsInHandle).
  if (static_cast<uint64_t>(file_offset) >= size_) return 0;
  if (size > size_ - static_cast<uint64_t>(file_offset)) size = static_cast<size_t>(size_ - file_offset);
  std::lock_guard<std::mutex> lock(mutex_);
  libbfio_error_t* error = nullptr;
  // Pages are mostly read in file order: a read that starts where the last
  // one ended needs no seek (the handle knows its offset without asking the
  // system).
  off64_t current_offset = -1;
  if (libbfio_handle_get_offset(handle_, &current_offset, &error) != 1) {
    libbfio_error_free(&error);
    current_offset = -1;
  }
  if (current_offset != file_offset &&
      libbfio_handle_seek_offset(handle_, file_offset, SEEK_SET, &error) != file_offset) {
    libbfio_error_free(&error);
    return -1;
  }
  size_t total = 0;
  while (total < size) {
    ssize_t read_count = libbfio_handle_read_buffer(handle_, buffer + total, size - total, &error);
    if (read_count < 0) {
      libbfio_error_free(&error);
      return -1;
    }
    if (read_count == 0) break;
    total += static_cast<size_t>(read_count);
  }
  return static_cast<int64_t>(total);
}

}  // namespace edb
