// The entry object of the ESE reader: open a database file tolerantly (the
// primary header, its backup, or a probe for a header at the possible page
// sizes), read its catalog, and hand out its tables.
//
// The file, its tables and records share the pages (reader and cache) and the
// catalog through a FileContext; closing the file drops its own reference
// only, so tables and records still alive go on working.
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "ese/edb.h"
#include "ese/edb_catalog_internal.h"
#include "ese/edb_io_handle_internal.h"
#include "ese/edb_table_internal.h"
#include "platform/base/CString.h"
#include "platform/base/file.h"

struct edb_file {
  edb_io_handle_t* io_handle = nullptr;
  libbfio_handle_t* file_io_handle = nullptr;
  bool file_io_handle_created_in_library = false;
  std::shared_ptr<edb::FileContext> context;  // pages and catalog; none until open
};

// A snapshot of the damage log: catalog entry (-1: the catalog) and pages
// noted, in entry order.
struct edb_damaged_tables {
  std::vector<std::pair<int, int>> tables;
};

namespace {

bool AccessFlagsAreValid(int access_flags) {
  return (access_flags & EDB_OPEN_READ) != 0 && (access_flags & EDB_ACCESS_FLAG_WRITE) == 0;
}

// The tolerant open: damaged headers and an unreadable catalog do not fail
// the open (what could not be read shows as zero tables). The one step that
// does is the reader's own clone of the access handle: without it nothing
// can be read, and an empty database would hide an I/O or resource failure.
int edb_file_open_read(edb_file_t* file) {
  if (file == nullptr || file->io_handle == nullptr || file->file_io_handle == nullptr || file->context) return -1;
  edb_io_handle_t* io = file->io_handle;

  size64_t file_size = 0;
  libbfio_error_t* bfio_error = nullptr;
  if (libbfio_handle_get_size(file->file_io_handle, &file_size, &bfio_error) != 1) {
    libbfio_error_free(&bfio_error);
    file_size = 0;
  }
  edb_io_handle_read_file_header(io, file->file_io_handle, 0, nullptr);
  int backup_result = -1;
  if (io->page_size != 0) backup_result = edb_io_handle_read_file_header(io, file->file_io_handle, io->page_size, nullptr);
  if (io->page_size == 0 || backup_result != 1) {
    for (int64_t probe_offset : {2048, 4096, 8192, 16384, 32768}) {
      if (edb_io_handle_read_file_header(io, file->file_io_handle, probe_offset, nullptr) == 1) break;
    }
  }
  edb_io_handle_set_pages_data_range(io, file_size, nullptr);

  // Pages are read through a clone of the access handle that the file,
  // its tables and records share; the caller's handle stays the caller's.
  std::shared_ptr<edb::FileReader> reader = edb::FileReader::CloneFrom(file->file_io_handle);
  if (!reader) return -1;
  auto context = std::make_shared<edb::FileContext>();
  context->pages = std::make_shared<edb::PageSource>(*io, std::move(reader));
  if (io->file_type == 0) {
    auto catalog = std::make_shared<edb_catalog_t>();
    edb_catalog_read(catalog.get(), context->pages, nullptr);
    context->catalog = std::move(catalog);
  }
  file->context = std::move(context);
  return 1;
}

}  // namespace

int edb_file_initialize(edb_file_t** file, edb_error_t** error) {
  if (file == nullptr || *file != nullptr) return -1;
  edb_file_t* made = new (std::nothrow) edb_file_t();
  if (made == nullptr) return -1;
  if (edb_io_handle_initialize(&made->io_handle, error) != 1) {
    delete made;
    return -1;
  }
  *file = made;
  return 1;
}

int edb_file_free(edb_file_t** file, edb_error_t** error) {
  if (file == nullptr) return -1;
  if (*file == nullptr) return 1;
  int result = 1;
  if ((*file)->file_io_handle != nullptr && edb_file_close(*file, error) != 0) result = -1;
  edb_io_handle_free(&(*file)->io_handle, error);
  delete *file;
  *file = nullptr;
  return result;
}

int edb_file_open(edb_file_t* file, const char* utf8_filename, int access_flags, edb_error_t** error) {
  if (file == nullptr || utf8_filename == nullptr || utf8_filename[0] == '\0' || !AccessFlagsAreValid(access_flags))
    return -1;
  if (file->file_io_handle != nullptr) return -1;
  // Only a regular file (or a link to one) is opened: a folder opens at the
  // system level but is no database, and opening a FIFO or a device would
  // block in the file library's open, or read forever.
  if (!IsRegularFileOrLinkToOne(utf8_filename)) return -1;
  libbfio_handle_t* handle = nullptr;
  libbfio_error_t* bfio_error = nullptr;
  if (libbfio_file_initialize(&handle, &bfio_error) != 1) {
    libbfio_error_free(&bfio_error);
    return -1;
  }
  if (libbfio_file_set_name(handle, utf8_filename, std::char_traits<char>::length(utf8_filename), &bfio_error) != 1 ||
      edb_file_open_file_io_handle(file, handle, access_flags, error) != 1) {
    libbfio_error_free(&bfio_error);
    file->file_io_handle = nullptr;
    libbfio_handle_free(&handle, nullptr);
    return -1;
  }
  file->file_io_handle_created_in_library = true;
  return 1;
}

int edb_file_open(edb_file_t* file, const char16_t* filename, int access_flags, edb_error_t** error) {
  if (filename == nullptr) return -1;
  const std::string utf8 = Utf16ToUtf8(std::u16string_view(filename));
  return edb_file_open(file, utf8.c_str(), access_flags, error);
}

int edb_file_open_file_io_handle(edb_file_t* file, libbfio_handle_t* file_io_handle, int access_flags,
                                 edb_error_t** /*error*/) {
  if (file == nullptr || file_io_handle == nullptr || file->file_io_handle != nullptr || file->context ||
      !AccessFlagsAreValid(access_flags))
    return -1;
  libbfio_error_t* bfio_error = nullptr;
  int is_open = libbfio_handle_is_open(file_io_handle, &bfio_error);
  if (is_open < 0) {
    libbfio_error_free(&bfio_error);
    return -1;
  }
  if (is_open == 0 && libbfio_handle_open(file_io_handle, LIBBFIO_OPEN_READ, &bfio_error) != 1) {
    libbfio_error_free(&bfio_error);
    return -1;
  }
  file->file_io_handle = file_io_handle;
  if (edb_file_open_read(file) != 1) {
    // The handle goes back as it came (closed when we opened it); it stays
    // the caller's, or edb_file_open's, which frees it.
    file->file_io_handle = nullptr;
    if (is_open == 0 && libbfio_handle_close(file_io_handle, &bfio_error) != 0) libbfio_error_free(&bfio_error);
    return -1;
  }
  return 1;
}

int edb_file_close(edb_file_t* file, edb_error_t** /*error*/) {
  if (file == nullptr || file->file_io_handle == nullptr) return -1;
  int result = 0;
  if (file->file_io_handle_created_in_library) {
    libbfio_error_t* bfio_error = nullptr;
    if (libbfio_handle_close(file->file_io_handle, &bfio_error) != 0) {
      libbfio_error_free(&bfio_error);
      result = -1;
    }
    if (libbfio_handle_free(&file->file_io_handle, &bfio_error) != 1) {
      libbfio_error_free(&bfio_error);
      result = -1;
    }
  }
  file->file_io_handle = nullptr;
  file->file_io_handle_created_in_library = false;
  if (file->context) edb_catalog_release_attach_callback_name(file->context->catalog.get());
  file->context.reset();  // tables and records still alive keep their share
  return result;
}

int edb_file_get_format_version(edb_file_t* file, uint32_t* format_version, uint32_t* format_revision,
                                edb_error_t** /*error*/) {
  if (file == nullptr || file->io_handle == nullptr || format_version == nullptr || format_revision == nullptr)
    return -1;
  *format_version = file->io_handle->format_version;
  *format_revision = file->io_handle->format_revision;
  return 1;
}

int edb_file_get_creation_format_version(edb_file_t* file, uint32_t* format_version, uint32_t* format_revision,
                                         edb_error_t** /*error*/) {
  if (file == nullptr || file->io_handle == nullptr || format_version == nullptr || format_revision == nullptr)
    return -1;
  *format_version = file->io_handle->creation_format_version;
  *format_revision = file->io_handle->creation_format_revision;
  return 1;
}

int edb_file_get_page_size(edb_file_t* file, uint32_t* page_size, edb_error_t** /*error*/) {
  if (file == nullptr || file->io_handle == nullptr || page_size == nullptr) return -1;
  *page_size = file->io_handle->page_size;
  return 1;
}

int64_t edb_file_read_leading_bytes(edb_file_t* file, uint8_t* buffer, size_t size, edb_error_t** /*error*/) {
  if (file == nullptr || buffer == nullptr || !file->context || !file->context->pages) return -1;
  edb::FileReader* reader = file->context->pages->reader();
  return reader ? reader->ReadAt(0, buffer, size) : -1;
}

int edb_file_get_number_of_tables(edb_file_t* file, int* number_of_tables, edb_error_t** /*error*/) {
  if (file == nullptr || number_of_tables == nullptr) return -1;
  *number_of_tables = 0;
  if (file->context && file->context->catalog)
    *number_of_tables = static_cast<int>(file->context->catalog->table_definitions.size());
  return 1;
}

int edb_file_get_table(edb_file_t* file, int table_entry, edb_table_t** table, edb_error_t** error) {
  if (file == nullptr || table == nullptr || *table != nullptr || !file->context || !file->context->catalog) return -1;
  const edb_catalog_t& catalog = *file->context->catalog;
  if (table_entry < 0 || static_cast<size_t>(table_entry) >= catalog.table_definitions.size()) return -1;
  const edb_table_definition_t* definition = catalog.table_definitions[table_entry].get();
  if (definition == nullptr || !definition->table_catalog_definition) return -1;

  const edb_table_definition_t* template_definition = nullptr;
  const edb_catalog_definition_t& table_catalog_definition = *definition->table_catalog_definition;
  if (table_catalog_definition.has_template_name && !table_catalog_definition.template_name.empty()) {
    const std::string& template_name = table_catalog_definition.template_name;
    if (edb_catalog_get_table_definition_by_name(&catalog, reinterpret_cast<const uint8_t*>(template_name.data()),
                                                 template_name.size(), &template_definition, error) != 1)
      return -1;
  }
  std::shared_ptr<edb::TableContext> context;
  if (edb::MakeTableContext(file->context, definition, template_definition, &context) != 1) return -1;
  edb_table_t* made = new (std::nothrow) edb_table_t();
  if (made == nullptr) return -1;
  made->context = std::move(context);
  *table = made;
  return 1;
}

int edb_file_get_damaged_tables(edb_file_t* file, edb_damaged_tables_t** damaged_tables, edb_error_t** /*error*/) {
  if (file == nullptr || damaged_tables == nullptr || *damaged_tables != nullptr) return -1;
  auto snapshot = std::unique_ptr<edb_damaged_tables_t>(new (std::nothrow) edb_damaged_tables_t());
  if (!snapshot) return -1;
  if (file->context && file->context->pages) {
    const edb_catalog_t* catalog = file->context->catalog.get();
    // The log's own lock covers its copy; the catalog does not change after
    // the open.
    for (const auto& [object_identifier, pages] : file->context->pages->damage().Tables()) {
      int entry = -1;
      if (object_identifier != EDB_CATALOG_OBJECT_IDENTIFIER && catalog != nullptr) {
        for (size_t index = 0; index < catalog->table_definitions.size() && entry < 0; ++index) {
          const edb_table_definition_t* definition = catalog->table_definitions[index].get();
          if (definition != nullptr && definition->table_catalog_definition &&
              definition->table_catalog_definition->identifier == object_identifier)
            entry = static_cast<int>(index);
        }
        // Only trees of listed tables are read: a table no entry names any
        // more is not one the caller can be told about.
        if (entry < 0) continue;
      }
      snapshot->tables.emplace_back(entry, static_cast<int>(std::min<size_t>(pages, INT32_MAX)));
    }
  }
  std::sort(snapshot->tables.begin(), snapshot->tables.end());
  *damaged_tables = snapshot.release();
  return 1;
}

int edb_damaged_tables_free(edb_damaged_tables_t** damaged_tables, edb_error_t** /*error*/) {
  if (damaged_tables == nullptr) return -1;
  delete *damaged_tables;
  *damaged_tables = nullptr;
  return 1;
}

int edb_damaged_tables_get_number_of_tables(const edb_damaged_tables_t* damaged_tables, int* number_of_tables,
                                            edb_error_t** /*error*/) {
  if (damaged_tables == nullptr || number_of_tables == nullptr) return -1;
  *number_of_tables = static_cast<int>(damaged_tables->tables.size());
  return 1;
}

int edb_damaged_tables_get_table(const edb_damaged_tables_t* damaged_tables, int damaged_index, int* table_entry,
                                 int* number_of_pages, edb_error_t** /*error*/) {
  if (damaged_tables == nullptr || table_entry == nullptr || number_of_pages == nullptr || damaged_index < 0 ||
      static_cast<size_t>(damaged_index) >= damaged_tables->tables.size())
    return -1;
  *table_entry = damaged_tables->tables[static_cast<size_t>(damaged_index)].first;
  *number_of_pages = damaged_tables->tables[static_cast<size_t>(damaged_index)].second;
  return 1;
}

int edb_file_get_catalog_losses(edb_file_t* file, int* number_of_dropped_records, int* number_of_skipped_pages,
                                edb_error_t** /*error*/) {
  if (file == nullptr || number_of_dropped_records == nullptr || number_of_skipped_pages == nullptr || !file->context)
    return -1;
  *number_of_dropped_records = 0;
  *number_of_skipped_pages = 0;
  const edb_catalog_t* catalog = file->context->catalog.get();
  if (catalog == nullptr) return 0;
  *number_of_dropped_records = catalog->number_of_damaged_definitions;
  *number_of_skipped_pages = catalog->number_of_skipped_pages;
  return 1;
}
