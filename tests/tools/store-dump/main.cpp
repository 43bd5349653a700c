// store-dump: runs the store scan headless through the program's own code
// and prints which ending it took and the mailbox and folder tree.
//
//   store-dump FILE LAYOUT [--list]   LAYOUT is 2007, 2010 or 2013; --list
//                                     also prints each folder's rows;
//                                     --spool also each row's body and
//                                     attachments (a failed spool exits 1);
//                                     --paths only each folder's path in
//                                     the form export-run --folder takes
//
// Output: see store_dump.h. Exit status: 0 after the success ending, 1
// after the failure ending, 2 for bad arguments, a FILE that does not
// exist or is not a regular file, or a TMPDIR that names no folder.
#include <cstdio>
#include <filesystem>
#include <string>

#include "store/store_globals.h"
#include "tests/tools/store-dump/store_dump.h"

int main(int argc, char** argv) {
  const std::string option = argc == 4 ? argv[3] : "";
  const bool with_rows = option == "--list", with_spool = option == "--spool", with_paths = option == "--paths";
  if (argc != 3 && !with_rows && !with_spool && !with_paths) {
    std::fprintf(stderr, "usage: store-dump FILE 2007|2010|2013 [--list | --spool | --paths]\n");
    return 2;
  }
  const std::string file = argv[1];
  const std::string layout = argv[2];
  if (layout != "2007" && layout != "2010" && layout != "2013") {
    std::fprintf(stderr, "store-dump: unknown layout %s (2007, 2010 or 2013)\n", layout.c_str());
    return 2;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    std::fprintf(stderr, "store-dump: %s is not a regular file\n", file.c_str());
    return 2;
  }
  if (std::string why; !tw_store_dump::TempDirectoryUsable(&why)) {
    std::fprintf(stderr, "store-dump: %s\n", why.c_str());
    return 2;
  }
  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(file), CString::FromUtf8(layout));
  std::fputs((with_paths ? scan.FolderPaths() : scan.Dump(with_rows, with_spool)).c_str(), stdout);
  return g_LastScanEnding == ScanEnding::kSuccess && !scan.SpoolFailed() ? 0 : 1;
}
