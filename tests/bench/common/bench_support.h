// What the benchmarks of the large stores share: the store file, made with
// make-edb when it is missing; resident memory, now and at its peak; the
// PST writer's own rate on the items of a PST file, the measure an export
// to PST is compared with. Nothing here is timed by a test.
#pragma once
#include <string>

namespace tw_bench {

// The process's peak resident memory so far (getrusage), in KiB.
long PeakRssKib();
// The process's resident memory now ("VmRSS" of /proc/self/status), in
// KiB; 0 when it cannot be read.
long CurrentRssKib();

// `text` in single quotes for the shell, each quote inside escaped.
std::string ShellQuoted(const std::string& text);

// FOLDER/<sample>-<messages>.edb, written by the make-edb at `make_edb`
// ("make-edb SAMPLE OUT MESSAGES") unless the file exists, so that the
// benchmarks share one file per size. "" when make-edb fails.
std::string LargeStoreFile(const std::string& make_edb, const std::string& folder, const std::string& sample,
                           long messages);

// Writes every message of every folder of the PST `source` into a fresh
// PST `target` through the engine, one folder of `target` per folder of
// `source`, and adds the time of the writes alone (not the reads) to
// *seconds. Returns the messages written. Throws what the engine throws.
long RewriteThroughEngine(const std::string& source, const std::string& target, double* seconds);

}  // namespace tw_bench
