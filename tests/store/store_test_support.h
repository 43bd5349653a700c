// Shared by the store tests: sample databases written once per run into a
// private folder, the expected scan listing built from a sample's
// description, and a canonical form of a listing for the layout whose
// sibling order is a sort rather than record order.
#pragma once
#include <string>

#include "edbwriter/edb_writer.h"
#include "edbwriter/store_samples.h"

namespace tw_store_test {

// The folder the tests write their databases into (made once, removed at exit).
const std::string& ScratchFolder();
// The named store sample written to a file (once per run); its path.
std::string SampleFile(const std::string& sample);
// A database description written to ScratchFolder()/file_name; its path.
std::string WriteFile(const tw_edbw::Database& db, const std::string& file_name);

// The store-dump listing the scan should give for a sample's description
// (after "ending success").
std::string ExpectedListing(const tw_store_samples::Store& store);
// The listing with the children of every item sorted by their lines.
std::string SortedSiblings(const std::string& listing);

const char* LayoutOf(const tw_store_samples::Store& store);

}  // namespace tw_store_test
