// The whole-file check of a PST: the header (its next block and page ids
// above those in use), the allocation maps, both B-trees, every block's
// trailer and checksum, reference counts, each node's parent, the nodes
// every store has, each table's column descriptors and row index against
// its rows, and the hierarchy and contents tables of every folder against
// the folders and messages they name (each message read). Read-only.
//
// Two callers: the Save Mailbox run checks a PST an earlier run left
// before it trusts the keys of its items or adds anything to it, and the
// pst-verify tool prints the report. The file may be damaged in any way:
// every read is bounded by the file, every walk by a limit of its own, and
// memory grows with the number of blocks and nodes, never with a size a
// field claims.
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
// folder) is never opened: the report holds that one problem; so does a
// file that cannot be opened.
Report VerifyFile(const std::string& path);
// A readable listing of the file's nodes, folders and items (for people).
// Throws pst::PstError when the file cannot be opened or read.
std::string DumpFile(const std::string& path);

}  // namespace pst_verify
