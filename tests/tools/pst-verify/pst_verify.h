// Structural verifier of PST files, for tests: checks what the independent
// readers do not (checksums, signatures, tree order and levels, reference
// counts, allocation maps, table rows against their objects). Read-only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pst_verify {

struct Report {
  std::vector<std::string> problems;  // empty: the file passed
  // Oddities that readers and Outlook accept (a block no node uses, left by
  // an interrupted Outlook): shown, never a failure.
  std::vector<std::string> notes;
  size_t nodes = 0;
  size_t blocks = 0;
  size_t folders = 0;
  size_t messages = 0;
  uint64_t leaked_bytes = 0;  // allocated in the maps, used by nothing
  bool ok() const { return problems.empty(); }
  std::string Text() const;
};

// Checks the file. A path that is not a regular file (a FIFO, a device, a
// folder) is never opened: the report holds that one problem.
Report VerifyFile(const std::string& path);
// A readable listing of the file's nodes, folders and items (for people).
// Throws pst::PstError when the file cannot be opened or read.
std::string DumpFile(const std::string& path);

}  // namespace pst_verify
