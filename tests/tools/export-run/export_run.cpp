// export-run: runs an export headless through the same code the program
// runs, on a database scanned headless with every folder checked
// (export_run_main.cpp is the program; tests that run many exports call
// ExportRunMain in a process of their own making).
//
//   export-run FILE LAYOUT MODE DEST [--split-bytes N] [--from DATE --to DATE]
//   export-run FILE LAYOUT list-* DEST --folder PATH
//
// MODE save-pst, save-msg, save-eml or save-html runs the Save Mailbox
// export of every mailbox into DEST/Korvane (DEST as if picked in the
// dialog); list-eml, list-msg, list-html, list-pst and list-att run the
// list export (list_modes.cpp). DATE is any date text the exports read
// (ISO 8601 "2012-01-31" for instance). The dialog's log lines are printed
// (UTF-8), failures with the prefix "! ", then the end message as
// "end: TEXT".
// Exit status: 0 when the run finished and nothing failed (items skipped
// for their kind or already in the PST do not count), 1 otherwise, 2 bad
// arguments or a TMPDIR that names no folder.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "export/item_dates.h"
#include "export/pst/save_mailbox_run.h"
#include "platform/base/paths.h"
#include "platform/outlook/pst/backend/pst_backend.h"
#include "store/store_globals.h"
#include "store/table_list.h"
#include "tests/tools/export-run/export_run.h"
#include "tests/tools/store-dump/store_dump.h"
#include "util/util_globals.h"

namespace {

int Usage(const char* why) {
  std::fprintf(stderr, "export-run: %s\n", why);
  std::fprintf(stderr,
               "usage: export-run FILE 2007|2010|2013 save-pst|save-msg|save-eml|save-html DEST"
               " [--split-bytes N] [--from DATE --to DATE]\n"
               "       export-run FILE 2007|2010|2013 list-eml|list-msg|list-html|list-pst|list-att DEST"
               " --folder PATH\n");
  return 2;
}

bool IsSaveMode(const std::string& mode) {
  return mode == "save-pst" || mode == "save-msg" || mode == "save-eml" || mode == "save-html";
}
bool IsListMode(const std::string& mode) {
  return mode == "list-eml" || mode == "list-msg" || mode == "list-html" || mode == "list-pst" || mode == "list-att";
}

bool ParseCount(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

// Returns 0 on success, else the usage exit code.
int ParseArguments(int argc, char** argv, ExportRunArguments& out) {
  if (argc < 5) return Usage("too few arguments");
  out.file = argv[1];
  out.layout = argv[2];
  out.mode = argv[3];
  out.dest = argv[4];
  if (out.layout != "2007" && out.layout != "2010" && out.layout != "2013") return Usage("unknown layout");
  if (!IsSaveMode(out.mode) && !IsListMode(out.mode)) return Usage("unknown mode");
  for (int i = 5; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage(("missing value after " + option).c_str());
    const std::string value = argv[++i];
    if (option == "--split-bytes" && IsSaveMode(out.mode)) {
      std::uint64_t bytes = 0;
      if (out.split_bytes || !ParseCount(value, bytes)) return Usage("--split-bytes takes one whole number");
      out.split_bytes = bytes;
    } else if (option == "--from" && IsSaveMode(out.mode) && out.from.empty()) {
      out.from = value;
    } else if (option == "--to" && IsSaveMode(out.mode) && out.to.empty()) {
      out.to = value;
    } else if (option == "--folder" && IsListMode(out.mode) && out.folder.empty()) {
      out.folder = value;
    } else {
      return Usage(("unexpected option " + option).c_str());
    }
  }
  if (out.from.empty() != out.to.empty()) return Usage("--from and --to go together");
  if (IsListMode(out.mode) && out.folder.empty()) return Usage("list modes need --folder PATH");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(out.file, ec)) return Usage("FILE is not a regular file");
  if (!std::filesystem::is_directory(out.dest, ec)) return Usage("DEST is not a directory");
  if (std::string why; !tw_store_dump::TempDirectoryUsable(&why)) {
    std::fprintf(stderr, "export-run: %s\n", why.c_str());
    return 2;
  }
  return 0;
}

ItemOutputMode ModeOf(const std::string& mode) {
  if (mode == "save-msg") return ItemOutputMode::kMsg;
  if (mode == "save-eml") return ItemOutputMode::kEml;
  if (mode == "save-html") return ItemOutputMode::kHtml;
  return ItemOutputMode::kPst;
}

// The sibling program: VOSTREL_PATH when set, else the one built with this
// tool, else the program folder's.
CString SiblingProgram() {
  if (const char* path = std::getenv("VOSTREL_PATH"); path && *path) return CString::FromUtf8(path);
#ifdef TW_VOSTREL_PATH
  return CString::FromUtf8(TW_VOSTREL_PATH);
#else
  return CString();
#endif
}

int RunSaveMode(const ExportRunArguments& arguments) {
  SaveMailboxSettings settings;
  settings.type = ModeOf(arguments.mode);
  settings.split_bytes = arguments.split_bytes;
  if (!arguments.from.empty()) {
    settings.from_day = ParseItemDate(CString::FromUtf8(arguments.from));
    settings.to_day = ParseItemDate(CString::FromUtf8(arguments.to));
    if (!settings.from_day || !settings.to_day) return Usage("--from/--to: not a date");
  }

  InstallPstBackend();
  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(arguments.file), CString::FromUtf8(arguments.layout));
  if (g_LastScanEnding != ScanEnding::kSuccess) {
    std::fprintf(stderr, "export-run: the scan of %s failed\n", arguments.file.c_str());
    return 1;
  }
  CMainDlgMembers& dialog = scan.Dialog();
  if (dialog.m_hRootItem) {
    dialog.m_wndTree.CheckItem(dialog.m_hRootItem);
    dialog.m_wndTree.CheckChildren(dialog.m_hRootItem);
  }

  // As the dialog's Browse does: the picked folder + "Korvane".
  settings.destination = PathJoin(CString::FromUtf8(arguments.dest), CString(u"Korvane"));
  settings.layout = CString::FromUtf8(arguments.layout);
  settings.store_kind = g_StoreKind;
  settings.mailboxes = CollectCheckedMailboxes(dialog, settings.layout);
  settings.sibling_program = SiblingProgram();
  settings.temp_folder = scan.Folder();

  SaveMailboxCallbacks callbacks;
  callbacks.log = [](const CString& line, SaveLogColour colour) {
    std::printf("%s%s\n", colour == SaveLogColour::kFailure ? "! " : "", line.ToUtf8().c_str());
  };
  callbacks.end = [&](const SaveMailboxOutcome& outcome) {
    std::printf("end: %s\n", outcome.message.ToUtf8().c_str());
  };
  SaveMailboxAbortFlag abort{0};
  const SaveMailboxOutcome outcome = RunSaveMailbox(settings, callbacks, abort);
  std::fflush(stdout);
  return outcome.ending == SaveMailboxEnding::kSaved ? 0 : 1;
}

}  // namespace

int ExportRunMain(int argc, char** argv) {
  GetStartFolder();
  ExportRunArguments arguments;
  if (const int bad = ParseArguments(argc, argv, arguments)) return bad;
  if (IsListMode(arguments.mode)) return RunListExportMode(arguments);
  return RunSaveMode(arguments);
}
