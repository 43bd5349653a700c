// The list export modes of export-run: scan the database headless, select
// the folder named by --folder (mailbox and folder names joined with "/",
// in the folder-path form store-dump --paths prints: "%2F" for a "/" and
// "%25" for a "%" inside a name), list it, check every row and run the list
// export into DEST as if DEST had been picked with Browse. The log lines
// are printed as they come (failures with "! "), then "end: " and the end
// message. Exit 0 when the run finished and nothing failed (no row, no
// damaged table, no output not made), else 1.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "export/files/list_capture.h"
#include "export/files/list_export_run.h"
#include "platform/base/paths.h"
#include "platform/outlook/pst/backend/pst_backend.h"
#include "store/folder_listing.h"
#include "store/store_globals.h"
#include "tests/tools/export-run/export_run.h"
#include "tests/tools/store-dump/store_dump.h"

namespace {

// The tree item below the root whose names from the mailbox down are
// `names`; null when there is none.
HTREEITEM FindTreeFolder(CMainDlgMembers& dialog, const std::vector<CString>& names) {
  const CTreeCtrl& tree = dialog.m_wndTree;
  HTREEITEM parent = dialog.m_hRootItem;
  for (const CString& name : names) {
    HTREEITEM found = nullptr;
    for (HTREEITEM child = parent ? tree.GetChildItem(parent) : nullptr; child && !found;
         child = tree.GetNextSiblingItem(child))
      if (tree.GetItemText(child) == name) found = child;
    if (!found) return nullptr;
    parent = found;
  }
  return parent == dialog.m_hRootItem ? nullptr : parent;
}

}  // namespace

int RunListExportMode(const ExportRunArguments& arguments) {
  ListExportSettings settings;
  if (!ListExportModeFromText(CString::FromUtf8(arguments.mode.substr(5)), &settings.mode)) {
    std::fprintf(stderr, "export-run: unknown list mode %s\n", arguments.mode.c_str());
    return 2;
  }
  const std::vector<CString> names = tw_store_dump::DecodeFolderPath(arguments.folder);
  if (names.size() < 2) {
    std::fprintf(stderr, "export-run: --folder takes a mailbox and a folder: \"Mailbox/Folder\"\n");
    return 2;
  }

  InstallPstBackend();
  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(arguments.file), CString::FromUtf8(arguments.layout));
  if (g_LastScanEnding != ScanEnding::kSuccess) {
    std::fprintf(stderr, "export-run: the scan of %s failed\n", arguments.file.c_str());
    return 1;
  }
  CMainDlgMembers& dialog = scan.Dialog();
  HTREEITEM folder = FindTreeFolder(dialog, names);
  if (!folder) {
    std::fprintf(stderr, "export-run: no folder %s in the tree\n", arguments.folder.c_str());
    return 2;
  }
  g_SelectedTreeItem = folder;
  LoadFolderItems(&dialog, folder);

  // Every row checked, then taken as the dialogs take them at Start.
  for (int index = 0; index < dialog.m_wndList.GetItemCount(); ++index) dialog.m_wndList.SetCheck(index, TRUE);
  CaptureListRows(dialog, settings);
  CaptureSelectedFolder(dialog, settings);
  settings.layout = CString::FromUtf8(arguments.layout);
  settings.chosen_folder = CString::FromUtf8(arguments.dest);
  settings.dialog = &dialog;
  settings.temp_folder = scan.Folder();
  if (const char* sibling = std::getenv("VOSTREL_PATH"); sibling && *sibling)
    settings.sibling_program = CString::FromUtf8(sibling);
#ifdef TW_VOSTREL_PATH
  else
    settings.sibling_program = CString::FromUtf8(TW_VOSTREL_PATH);
#endif

  ListExportCallbacks callbacks;
  callbacks.log = [](const CString& line, std::uint32_t colour) {
    std::printf("%s%s\n", colour == kListLogFailureColour ? "! " : "", line.ToUtf8().c_str());
  };
  callbacks.end_message = [](const CString& message, const CString&) {
    std::printf("end: %s\n", message.ToUtf8().c_str());
  };
  const std::atomic<int> abort{0};
  const ListExportResult result = RunListExport(settings, callbacks, abort);
  std::fflush(stdout);
  return ExportSucceeded(result) && !result.aborted && !result.nothing_for_layout && !result.destination_busy ? 0 : 1;
}
