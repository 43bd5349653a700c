// Inside the ESE reader: the damage a file's readers met, per table. Every
// tree of the file (the catalog, each table's records and long values)
// notes here the pages it needed and could not use or found wrong, under
// the table it belongs to; a page is noted once, however often it is met.
// A table is opened many times over a run (each open walks its trees
// anew), so the log lives with the file's pages, not with a table.
// Thread-safe: tables of one file are read from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace edb {

class DamageLog {
 public:
  // Notes `page_number` as damaged for the table whose records tree is
  // object `table_object_identifier` (the catalog: its own object, 2).
  void Record(uint32_t table_object_identifier, uint32_t page_number);

  // How many notes the calling thread has made so far, in any file's log
  // (a page noted again counts again). A reader that takes it before a
  // read and compares after knows whether the read noted damage itself.
  static uint64_t NotesByThisThread();

  // Every table with damage, by object identifier (ascending), and the
  // number of distinct pages noted for it.
  std::vector<std::pair<uint32_t, size_t>> Tables() const;

  // The pages noted for one table, ascending.
  std::vector<uint32_t> Pages(uint32_t table_object_identifier) const;

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, std::set<uint32_t>> pages_;
};

}  // namespace edb
