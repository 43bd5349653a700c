// The Save Mailbox export without a window: the settings the "Export Items"
// dialog takes once at Start, the callbacks through which the run reports
// (log lines, labels, progress, the end message) and the run itself, which
// the dialog's worker thread calls and export-run calls headless.
//
// One run at a time (it uses the store's open database and lists, the
// private temporary folder and the spool lock): in the program the main
// window's WorkerBusyState (store/worker_busy_state.h) counts the export
// dialog as busy work, which keeps every other worker from starting. The run reads nothing the
// dialog could change while it works: everything comes in
// SaveMailboxSettings, copied at Start. The callbacks are called on the
// run's thread; a window forwards them to its own thread.
//
// The outcome is honest: "Save Successfully" only when nothing failed; a
// missing sibling program, a PST file that could not be made, a target
// folder not found, every item that failed and, at the end, every table of
// the database that could be read only in part are logged in red
// ("Failed: " + what + ": " + why) and counted, each item in exactly one
// count and the damaged tables apart. An output that could not be made
// (the destination, a PST, a folder) fails every item it should have held,
// in one red line that says how many (one that had none to hold is counted
// as an output not made). After the last item every output counted saved
// is checked once (export/written_output.h): a PST, a folder of files or
// files of a folder that stays that are no longer the ones written fail
// their items (and a PST's items already in it), which are then not
// counted as saved or already present. The destination is held for the
// whole run and each PST while it is open
// (platform/base/held_folder.h): a run into a destination another run
// holds writes nothing and ends at once; a link planted below the
// destination, before or during the run, is never followed.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "export/end_message.h"
#include "export/output_mode.h"
#include "export/progress_bar_step.h"
#include "platform/base/CString.h"
#include "platform/base/wintypes.h"
#include "platform/outlook/com.h"
#include "store/main_dialog_members.h"

// ---------------------------------------------------------------- settings

// One checked folder of a mailbox.
struct SaveMailboxFolder {
  // The folder's names from the level below the mailbox down to the folder
  // itself, as the store recorded them (record values: each level is made
  // safe, and distinct from its siblings', by the run before it becomes
  // part of a path).
  std::vector<CString> levels;
  CString kind;               // "Folder", "calendar", "journal", "contact", "task", "note"
  CString folder_id;          // the folder's id (2010: its messages carry it)
  CString folder_table_name;  // 2010: the mailbox's "Folders-..." table (public: "Folders")
  CString folder_key;         // 2007: the key of the folder's message table ("\" + name per level)
  HTREEITEM tree_item = nullptr;  // the folder's item in the main tree (2007 walk; may be null headless)
  // The tree items of `levels`, one per level: they tell sibling folders
  // whose names clean to one text apart. Empty when the levels did not
  // come from the tree (each level is then told by its name).
  std::vector<HTREEITEM> level_items;
};

// One mailbox with at least one checked folder.
struct SaveMailboxSelection {
  CString display_name;  // the mailbox's display name (a record value)
  CString number;        // the mailbox number text
  std::vector<SaveMailboxFolder> folders;  // checked folders in folder-list order
};

struct SaveMailboxSettings {
  // The destination: the folder picked in the dialog + "/Korvane" (the run
  // creates it when missing; a relative one is taken from the working
  // folder as the run starts). Every output lies below it.
  CString destination;
  ItemOutputMode type = ItemOutputMode::kPst;  // pst, msg, html or eml
  // "Split Mailbox PST": a new PST of the mailbox ("name(1).pst", ...) is
  // started before a folder when the current file is larger (not equal)
  // than split_bytes; nothing when unset. Only the PST type splits.
  std::optional<std::uint64_t> split_bytes;
  // "Message Filter": only items dated on a day from from_day to to_day
  // (whole days, both inclusive) are exported; no filter when unset.
  std::optional<DATE> from_day, to_day;
  CString layout;      // "2007", "2010" or "2013" (the scanned database's layout)
  CString store_kind;  // "private" or "public" (the scan's g_StoreKind)
  std::vector<SaveMailboxSelection> mailboxes;  // in export order
  // The sibling program ("vostrel") and the private temporary folder in
  // which its instruction files are written and it is started; empty: the
  // program's folder + "vostrel", and g_TempFolder (GetPrivateTempFolder()
  // when that is empty).
  CString sibling_program;
  CString temp_folder;
};

// "1GB" ... "5GB" (the split combo's entries): the number times 2^30;
// nothing for any other text.
std::optional<std::uint64_t> SplitBytesOfEntry(const CString& entry);

// The mailbox list of the main tree's checked folders, as the Save Mailbox
// command collects it from the scan's folder lists (layout "2007":
// g_FolderList2007, "2010"/"2013": g_FolderList): one entry per mailbox with
// at least one checked folder whose mailbox name is not empty, ordered by
// the position of the mailbox's last checked folder in the folder list,
// last first; its folders in folder-list order. Empty when nothing is
// checked (the command then shows its message).
std::vector<SaveMailboxSelection> CollectCheckedMailboxes(const CMainDlgMembers& dialog, const CString& layout);

// ---------------------------------------------------------------- callbacks

// How a log line is coloured: kStep lines alternate green and grey in the
// dialog (its AppendLog), kGrey is the fixed grey 0xC8C8C8, kFailure red.
enum class SaveLogColour { kStep, kGrey, kFailure };

// How the run ended (and so the end message).
enum class SaveMailboxEnding {
  kSaved,             // nothing failed: "Save Successfully" (export/end_message.h)
  kSavedWithErrors,   // something failed: "Save completed with errors: ..." (export/end_message.h)
  kAborted,           // "Abort process has been successfully completed"
  kNothingForLayout,  // "Nothing to export for this database layout."
  // Another run holds the destination: nothing written, "Another export is
  // writing into " + destination + ". Wait for it to end or choose another
  // destination."
  kDestinationBusy,
};

// The counts (export/end_message.h): saved, the items written; failed,
// the items lost (not written, written without something, in an output
// not made or gone); skipped, the items the chosen type has no writer for
// (logged "Skipped: "); already_present, the items a resumed PST already
// holds (an item of one of the mailbox's PST files carries the source
// item's key: unfiltered 2010 PST runs; logged "Already in the PST: ");
// damaged_tables and outputs_not_made, the red lines that lose no item.
struct SaveMailboxOutcome : ExportCounts {
  SaveMailboxEnding ending = SaveMailboxEnding::kSaved;
  CString message;             // the end message's text, exactly as shown
  UINT style = 0;              // its message box style (MB_OK | MB_SYSTEMMODAL, + MB_ICONWARNING with errors)
  std::vector<CString> outputs;  // PST files made, or the mailboxes' directories
};

struct SaveMailboxCallbacks {
  std::function<void(const CString& line, SaveLogColour colour)> log;
  std::function<void(const CString& mailbox)> mailbox_label;  // "MailBox Name :" value
  std::function<void(const CString& folder)> folder_label;    // "Folder Path :" value
  // The "Folder Items" bar: the walks' and loaders' changes as they make
  // them (2007: range 0 .. the rows capped at 50000, per row the position
  // and "Saving Folder - "; 2010: range 0 .. 100 per folder, then "Saving
  // Mailbox " with a position cycling 1..100; loading a 2010 mailbox's
  // tables: "Loading "); position 0 after each folder.
  ProgressBarReport progress;
  // Called just before an item goes to its writer, right after the run's
  // last look at the abort flag for it: once the flag is set, never again.
  std::function<void()> item_started;
  // Called once, last, with the outcome (the dialog shows the message box
  // captioned g_AppTitle, then returns to idle).
  std::function<void(const SaveMailboxOutcome& outcome)> end;
};

// ---------------------------------------------------------------- the run

// The abort flag: the dialog sets it to 1 once Abort is confirmed; the run
// polls it before each mailbox, each folder and each item and creates no
// output after it has seen it.
using SaveMailboxAbortFlag = std::atomic<int>;

// Runs the export of settings.mailboxes over the store's open database
// (g_ExportHandle and the scan's lists), reporting through `callbacks`
// (each may be empty). Never throws. Returns the outcome also given to
// callbacks.end.
SaveMailboxOutcome RunSaveMailbox(const SaveMailboxSettings& settings, const SaveMailboxCallbacks& callbacks,
                                  const SaveMailboxAbortFlag& abort);
