// Named sample databases made with the writer: the ones `make-edb` writes
// and the tests round-trip. Each sample is a description (so a test can
// compare what the reader gives with what was described) except the large
// benchmark database, which is streamed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "edbwriter/edb_writer.h"

namespace tw_edbw {

struct SampleInfo {
  std::string name;
  std::string description;
};

// Every sample `MakeSample` knows, plus "bench-large".
std::vector<SampleInfo> ListSamples();

// The description of a named sample; throws std::invalid_argument for an
// unknown name (and for "bench-large", which is only streamed).
Database MakeSample(const std::string& name);

// Every column type from 1 to 17 as fixed, variable and tagged columns where
// the type allows, with long, multi and compressed values and nulls.
// `small`: long values of a few segments only.
Database AllTypesSample(const Options& options, bool small = false);

// A table large enough for record trees of three levels (with 3,000 rows
// on 4 KiB pages). Record i's body holds body_chars + i % 200 characters.
Database LargeTableSample(const Options& options, int rows, int body_chars = 150);

// The "small-" samples are inputs for fuzzing: each file stays within this
// size, so that a fuzzer reads it whole many times a second.
constexpr uint64_t kSmallSampleMaxBytes = 65536;

// ---------------------------------------------------------------- benchmark
// The large benchmark database: one table "Messages" of message-like records
// (a few fixed columns, texts, a multi-segment long value per record, some
// compressed values), 8 KiB pages. With the default 200,000 records the file
// is above 1 GiB. Streamed: memory stays bounded.
constexpr uint32_t kBenchDefaultRecords = 200000;

// The table's columns and the values of record `index`, so that a benchmark
// can check what it reads.
Table BenchTable();
Row BenchRow(uint32_t index);
Bytes BenchBody(uint32_t index);  // the long value of record `index`

// Writes the benchmark database; returns its layout.
Layout WriteBenchLarge(const std::string& path, uint32_t records = kBenchDefaultRecords);

// Writes a named sample (bench-large included) to `path`.
Layout WriteSample(const std::string& name, const std::string& path);

}  // namespace tw_edbw
