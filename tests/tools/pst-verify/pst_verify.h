// Structural verifier of PST files, for tests: checks what the independent
// readers do not (checksums, signatures, tree order and levels, reference
// counts, allocation maps, table rows against their objects). Read-only.
#pragma once
#include <string>
#include <vector>

namespace pst_verify {

struct Report {
  std::vector<std::string> problems;  // empty: the file passed
  size_t nodes = 0;
  size_t blocks = 0;
  size_t folders = 0;
  size_t messages = 0;
  uint64_t leaked_bytes = 0;  // allocated in the maps, used by nothing
  bool ok() const { return problems.empty(); }
  std::string Text() const;
};

Report VerifyFile(const std::string& path);
// A readable listing of the file's nodes, folders and items (for people).
std::string DumpFile(const std::string& path);

}  // namespace pst_verify
