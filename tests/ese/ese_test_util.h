// Helpers of the ESE reader tests: open a database, dump everything the
// reader reads as text (so that two readings can be compared), copy a real
// file into a scratch folder before damaging it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ese/edb.h"

namespace ese_test {

// An open file that closes itself.
class OpenFile {
 public:
  explicit OpenFile(const std::filesystem::path& path);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  edb_file_t* get() const { return file_; }
  bool ok() const { return opened_; }

 private:
  edb_file_t* file_ = nullptr;
  bool opened_ = false;
};

struct TableSummary {
  std::string name;
  int columns = 0;
  int records = 0;
  int failed = 0;  // records that could not be read or had a value that failed
};

std::vector<TableSummary> Summarize(edb_file_t* file);

// Every table with its columns and every record with its values, as text.
std::string DumpAll(edb_file_t* file);
std::string DumpTable(edb_table_t* table);

std::string TableName(edb_table_t* table);
// Opens the first table named `name`; nullptr when there is none.
edb_table_t* OpenTable(edb_file_t* file, const std::string& name);

// Copies `source` to a fresh scratch file and returns its path.
std::filesystem::path CopyToScratch(const std::filesystem::path& source, const std::string& name);
std::vector<uint8_t> ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Recomputes the XOR-32 checksum of the header at `offset` in `bytes`.
void FixHeaderChecksum(std::vector<uint8_t>& bytes, size_t offset);
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t offset);

}  // namespace ese_test
