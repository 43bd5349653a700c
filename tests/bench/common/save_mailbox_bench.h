// What the Save Mailbox benchmarks share: the settings of an export of
// every mailbox of a scanned 2010 store, set up as the dialog sets them up
// with the whole tree checked, and callbacks that show the run's first red
// lines on standard error. Header only: each benchmark links the export.
#pragma once
#include <cstdio>
#include <string>

#include "export/pst/save_mailbox_run.h"
#include "store/store_globals.h"
#include "tests/tools/store-dump/store_dump.h"

namespace tw_bench {

// Checks the whole tree of `scan` and returns the settings of a Save
// Mailbox of every mailbox as `type` into `korvane`, the sibling program
// at `sibling_program`.
inline SaveMailboxSettings EveryMailboxSettings(tw_store_dump::HeadlessScan& scan, const std::string& korvane,
                                                ItemOutputMode type, const char* sibling_program) {
  CMainDlgMembers& dialog = scan.Dialog();
  dialog.m_wndTree.CheckItem(dialog.m_hRootItem);
  dialog.m_wndTree.CheckChildren(dialog.m_hRootItem);
  SaveMailboxSettings settings;
  settings.destination = CString::FromUtf8(korvane);
  settings.type = type;
  settings.layout = u"2010";
  settings.store_kind = g_StoreKind;
  settings.mailboxes = CollectCheckedMailboxes(dialog, u"2010");
  settings.sibling_program = CString::FromUtf8(sibling_program);
  settings.temp_folder = scan.Folder();
  return settings;
}

// Callbacks that print the first five red lines of a run.
inline SaveMailboxCallbacks FirstFailuresOnStandardError() {
  SaveMailboxCallbacks callbacks;
  callbacks.log = [failure_lines = 0](const CString& line, SaveLogColour colour) mutable {
    if (colour == SaveLogColour::kFailure && failure_lines++ < 5) std::fprintf(stderr, "%s\n", line.ToUtf8().c_str());
  };
  return callbacks;
}

}  // namespace tw_bench
