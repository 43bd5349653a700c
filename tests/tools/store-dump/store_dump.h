// The headless scan of store-dump and the tests: a main dialog's members
// without a display, the scripted services recording the message boxes, the
// database path as the tree's root (as the open dialog leaves it), and the
// scan run through ScanThreadProc on a worker thread, as the program runs it.
//
// Output format (UTF-8 lines, stable; outside checks read it):
//   ending success|failure
//   table damaged: NAME pages=P            one per table read only in part
//                                          (the catalog: MSysObjects)
//   mailbox NAME number=N                  one per mailbox item under the root
//     folder NAME kind=KIND                indented two blanks per depth
//       row\tC0\tC1...\tC10                 with --list: the folder's rows
//         body kind=K bytes=N sha256=H       with --spool: what the row spools
//         attachment NAME bytes=N sha256=H
// NAME escaped by EscapeDumpText; KIND "-" when empty.
//
// With --paths, instead of the tree: the ending line, then one line per
// folder, depth first, in the folder-path form that export-run --folder
// takes:
//   path MAILBOX/FOLDER/SUB                 the names joined by "/"; inside
//                                           a name "%" as "%25", "/" as "%2F"
// (then escaped by EscapeDumpText like every name).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/base/CString.h"
#include "platform/base/services.h"
#include "store/main_dialog_members.h"

namespace tw_store_dump {

// "\" as "\\", tab "\t", CR "\r", LF "\n", other control characters
// "\xNN" (lower-case hex), a leading blank "\x20"; everything else as UTF-8.
std::string EscapeDumpText(const CString& text);

// One name of the folder-path form: "%" as "%25", "/" as "%2F".
std::string EncodeFolderPathName(const CString& name);
// The names of a folder path: split at "/" first (empty pieces dropped),
// then in each name "%2F" becomes "/" and "%25" becomes "%", read from the
// left; any other "%" stays as it is.
std::vector<CString> DecodeFolderPath(const std::string& path);

// Whether the tools can make their private folder under the system's
// temporary folder ($TMPDIR, else /tmp); false with the reason ("TMPDIR
// /x: No such file or directory") when it names no folder.
bool TempDirectoryUsable(std::string* why);

// A scan without a display. The constructor installs the scripted services
// (restored by the destructor) and prepares a private folder for the status
// pages and the work folder.
class HeadlessScan {
 public:
  HeadlessScan();
  ~HeadlessScan();
  HeadlessScan(const HeadlessScan&) = delete;
  HeadlessScan& operator=(const HeadlessScan&) = delete;

  // Clears the tree, inserts `path` as its root and runs the scan of `path`
  // in `layout` ("2007", "2010", "2013") on a worker thread; waits for it.
  // When `pause_every` is not 0 the worker is paused and resumed from this
  // thread every `pause_every` microseconds while it runs.
  void Run(const CString& path, const CString& layout, int pause_every_us = 0);

  CMainDlgMembers& Dialog() { return *dialog_; }
  ScriptedServices& Services() { return services_; }
  const CString& Folder() const { return folder_; }
  // The listing in the output format above. With rows, each folder is
  // listed (through the program's folder listing) and its rows follow it,
  // indented one level deeper: "row" and the 11 columns, each after a tab.
  // With spool (rows implied), each row is followed by its body
  // ("body kind=K bytes=N sha256=H", K text/html/rtf/none) and one
  // "attachment NAME bytes=N sha256=H" per saved attachment (a 2013 row:
  // "body kind=none bytes=0", no body tables). A body or attachment that is
  // there but failed to spool sets SpoolFailed(); an absent one does not.
  std::string Dump(bool with_rows = false, bool with_spool = false);
  // The ending line and a "path" line per folder (the --paths form above).
  std::string FolderPaths();
  bool SpoolFailed() const { return spool_failed_; }

 private:
  std::string SpoolRow(CMainDlgMembers* dialog, int row, int depth, bool* failed);

  std::unique_ptr<CMainDlgMembers> dialog_;
  ScriptedServices services_;
  CString folder_;
  bool spool_failed_ = false;
};

}  // namespace tw_store_dump
