// What the benchmarks of the large stores share: the store file, made with
// make-edb when it is missing; resident memory, now and at its peak; the
// PST writer's own rate on the items of a PST file, the measure an export
// to PST is compared with. Nothing here is timed by a test.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>

namespace tw_bench {

using Clock = std::chrono::steady_clock;

// The seconds from `since` to now.
double SecondsSince(Clock::time_point since);
// `items` per second over `seconds` (a zero time counts as a nanosecond).
double ItemsPerSecond(double items, double seconds);

// The process's peak resident memory so far (getrusage), in KiB.
long PeakRssKib();
// The process's resident memory now ("VmRSS" of /proc/self/status), in
// KiB; 0 when it cannot be read.
long CurrentRssKib();

// The command line both store benchmarks take: "[FOLDER] [--messages N]"
// (defaults: the system temporary folder, 200,000 messages). False, after
// printing the usage line with `program`'s name, on anything else.
bool ParseStoreArguments(int argc, char** argv, const char* program, std::string* folder, long* messages);

// The start both export benchmarks share: the command line read, the large
// 2010 store found or made with make-edb, and a work folder of this process
// below FOLDER whose "xdg" folder holds the PST profile of the run and of
// the sibling program it starts. False, after saying why on standard
// error, when the command line is wrong (*exit_code 2) or the store cannot
// be made (1).
struct LargeStoreRun {
  std::string edb;
  std::filesystem::path work;
};
bool StartLargeStoreRun(int argc, char** argv, const char* program, const std::string& make_edb,
                        LargeStoreRun* run, int* exit_code);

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
