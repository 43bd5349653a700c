// The per-table damage log of an open file (see edb_damage_internal.h).
#include "ese/edb_damage_internal.h"

#include <new>

namespace edb {

namespace {
thread_local uint64_t t_notes_by_this_thread = 0;
}  // namespace

uint64_t DamageLog::NotesByThisThread() { return t_notes_by_this_thread; }

void DamageLog::Record(uint32_t table_object_identifier, uint32_t page_number) {
  ++t_notes_by_this_thread;
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    pages_[table_object_identifier].insert(page_number);
  } catch (const std::bad_alloc&) {
    // Out of memory: nothing more can be noted (the reader throws nothing).
  }
}

std::vector<std::pair<uint32_t, size_t>> DamageLog::Tables() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<uint32_t, size_t>> tables;
  tables.reserve(pages_.size());
  for (const auto& [table, pages] : pages_) tables.emplace_back(table, pages.size());
  return tables;
}

std::vector<uint32_t> DamageLog::Pages(uint32_t table_object_identifier) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = pages_.find(table_object_identifier);
  if (found == pages_.end()) return {};
  return std::vector<uint32_t>(found->second.begin(), found->second.end());
}

}  // namespace edb
