// The writer's side of the Exchange store samples: each layout's tables made
// from a store description (store_samples.h), the damaged variants and the
// streamed large stores. Used by make-edb and the writer's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "edbwriter/edb_writer.h"
#include "edbwriter/store_samples.h"

namespace tw_store_samples {

struct StoreSampleInfo {
  std::string name;
  std::string description;
};

// Every store sample make-edb knows, the large ones included.
std::vector<StoreSampleInfo> StoreSampleList();
bool IsStoreSample(const std::string& name);

// The content of an undamaged store (mailboxes, folders, items).
Store BasicStore(const std::string& sample, StoreLayout layout, bool is_public);

// The database description of a store sample (not the large ones).
tw_edbw::Database StoreDatabase(const std::string& name);

// The database of a store description a test made or changed (an item's
// transport headers, say); sets each item's record number in `store`.
tw_edbw::Database StoreDescriptionDatabase(Store& store);

// The name of a 2007 folder's own item table: "1-" + the id's hex
// characters 1 to 14 from the first that is not "0", upper case.
std::string FolderTableName2007(uint64_t id);

// Writes any store sample, the large ones with their default size.
tw_edbw::Layout WriteStoreSample(const std::string& name, const std::string& path);

// The large benchmark stores, streamed in bounded memory: `messages`
// messages in 1,000 folders of 5 mailboxes, one folder holding 30% of them
// (60,000 of the default 200,000), 30% of the messages with an attachment.
constexpr uint32_t kLargeStoreDefaultMessages = 200000;
tw_edbw::Layout WriteLargeStore(StoreLayout layout, const std::string& path,
                                uint32_t messages = kLargeStoreDefaultMessages);

}  // namespace tw_store_samples
