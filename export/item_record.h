// The record of an item for one writer's call: the one the walk read, else
// read here from the item's table (and freed with the holder). A record the
// walk already found missing (ExportItem::record_missing) is not read again:
// that loss is the walk's to report (item_frame.h ItemReadLosses).
#pragma once
#include "export/item_export.h"
#include "store/column_map.h"

class ItemRecordHolder {
 public:
  explicit ItemRecordHolder(const ExportItem& item) : record_(item.record) {
    if (record_ || item.record_missing || !item.table || item.record_number < 0) return;
    // A 2010 Body table is mapped for its own columns before the read; the
    // 2007 "Msg" table was mapped by the scan.
    if (item.layout != 2007) MapMessageColumns(item.table, nullptr);
    if (edb_table_get_record(item.table, item.record_number, &owned_, nullptr) == 1 && owned_) record_ = owned_;
    else read_failed_ = true;
  }
  ~ItemRecordHolder() {
    if (owned_) edb_record_free(&owned_, nullptr);
  }
  ItemRecordHolder(const ItemRecordHolder&) = delete;
  ItemRecordHolder& operator=(const ItemRecordHolder&) = delete;
  // Null when the item has no record or it could not be read.
  edb_record_t* get() const { return record_; }
  // The item names a record that could not be read here (the writer
  // reports it: the walk did not).
  bool read_failed() const { return read_failed_; }

 private:
  edb_record_t* record_ = nullptr;
  edb_record_t* owned_ = nullptr;
  bool read_failed_ = false;
};
