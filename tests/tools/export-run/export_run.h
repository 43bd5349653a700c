// export-run: runs an export headless through the same code the program
// runs. export_run.cpp parses the arguments and runs the Save Mailbox modes
// (save-pst, save-msg, save-eml, save-html); list_modes.cpp runs the list
// export modes (list-eml, list-msg, list-html, list-pst, list-att).
// Exit codes: 0 every item saved, 1 any failure or an end message other
// than "Save Successfully", 2 bad arguments.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

struct ExportRunArguments {
  std::string file;    // the .edb
  std::string layout;  // "2007", "2010" or "2013"
  std::string mode;    // save-* or list-*
  std::string dest;    // as if picked in the dialog
  std::string folder;  // list modes: "Mailbox/Folder/Sub" (names joined with "/")
  std::optional<std::uint64_t> split_bytes;  // --split-bytes N
  std::string from, to;                      // --from DATE --to DATE ("" when not given)
};

// The whole program: its arguments as main() gets them; prints what
// export-run prints and returns its exit status.
int ExportRunMain(int argc, char** argv);

// Runs a list-* mode; prints the dialog's log lines (UTF-8) to stdout and
// returns the exit code.
int RunListExportMode(const ExportRunArguments& arguments);
