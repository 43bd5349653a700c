/*
 * Sets up and measures runs over large store files. StartLargeStoreRun parses the command line
 * first, then finds or makes the store, and creates the work folder only once both have succeeded,
 * so a failed start leaves no work folder behind. The memory and rate helpers keep no state
 * between calls and can be used in any order. RewriteThroughEngine works on PST files alone and
 * needs none of that setup.
 */
#include "tests/bench/common/bench_support.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/base/CString.h"
#include "platform/base/paths.h"
#include "platform/outlook/pst/pst_store.h"

namespace tw_bench {

double SecondsSince(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double ItemsPerSecond(double items, double seconds) { return items / (seconds > 0 ? seconds : 1e-9); }

bool ParseStoreArguments(int argc, char** argv, const char* program, std::string* folder, long* messages) {
  *folder = std::filesystem::temp_directory_path().string();
  *messages = 200000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A trailing "--messages" with no number fails this test, and its leading dash fails the next
    // one, so it ends in the usage line.
    if (arg == "--messages" && i + 1 < argc) {
      *messages = std::atol(argv[++i]);
    } else if (!arg.empty() && arg[0] != '-') {
      *folder = arg;
    } else {
      std::fprintf(stderr, "usage: %s [FOLDER] [--messages N]\n", program);
      return false;
    }
  }
  return true;
}

bool StartLargeStoreRun(int argc, char** argv, const char* program, const std::string& make_edb,
                        LargeStoreRun* run, int* exit_code) {
  std::string folder;
  long messages = 0;
  if (!ParseStoreArguments(argc, argv, program, &folder, &messages)) {
    *exit_code = 2;
    return false;
  }
  GetStartFolder();
  run->edb = LargeStoreFile(make_edb, folder, "store-2010-large", messages);
  if (run->edb.empty()) {
    std::fprintf(stderr, "%s: make-edb failed\n", program);
    *exit_code = 1;
    return false;
  }
  // The process id keeps simultaneous runs apart, while the store file directly in the folder is
  // shared between them.
  run->work = std::filesystem::path(folder) / (std::string(program) + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(run->work / "xdg");
  // Programs started after this point inherit the variable; the 1 replaces a value already set.
  setenv("XDG_DATA_HOME", (run->work / "xdg").c_str(), 1);
  return true;
}

std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
  // added and the string reopened: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

long PeakRssKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long CurrentRssKib() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  std::fclose(status);
  return kib;
}

std::string LargeStoreFile(const std::string& make_edb, const std::string& folder, const std::string& sample,
                           long messages) {
  const std::string file = folder + "/" + sample + "-" + std::to_string(messages) + ".edb";
  if (std::filesystem::exists(file)) return file;
  const std::string command = make_edb + " " + sample + " " + ShellQuoted(file) + " " + std::to_string(messages);
  return std::system(command.c_str()) == 0 ? file : std::string();
}

long RewriteThroughEngine(const std::string& source, const std::string& target, double* seconds) {
  auto in = pst::PstStore::Open(source, false);
  auto out = pst::PstStore::Create(target, u"rewrite");
  long written = 0;
  std::vector<pst::Nid> folders = {in->IpmSubtree()};
  while (!folders.empty()) {
    const pst::Nid folder = folders.back();
    folders.pop_back();
    for (const pst::FolderInfo& child : in->SubFolders(folder)) folders.push_back(child.nid);
    // The target is flat: nested source folders all land directly below its subtree root, named by
    // their node id, so equal display names cannot clash.
    const pst::Nid into = out->CreateFolder(out->IpmSubtree(), u"f" + Utf8ToUtf16(std::to_string(folder)));
    for (pst::Nid message : in->Messages(folder)) {
      const pst::Message m = in->ReadMessage(message);
      // The clock starts after the read, and folder creation is left out too. The time is added to
      // *seconds, so the caller must initialise it.
      const auto start = Clock::now();
      out->AddMessage(into, m);
      *seconds += std::chrono::duration<double>(Clock::now() - start).count();
      ++written;
    }
  }
  return written;
}

}  // namespace tw_bench
