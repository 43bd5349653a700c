// The list export without its dialog: the checked rows of the main item
// list written as .eml, .msg, .html files, as items of the list PST
// "List-MailBox.pst", or as folders of attachment files. The two export
// dialogs take their settings once at Start, run RunListExport on their
// worker thread and show what comes back through the callbacks; the
// headless export-run tool and the tests call the same function.
//
// Relies on a finished scan (g_ExportHandle, the record lists, the
// temporary folder) and on the item writers behind WriteExportItem. No
// windows here: every line, position and end message goes out through
// ListExportCallbacks, on the worker's own thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "export/end_message.h"
#include "platform/base/CString.h"
#include "platform/outlook/com.h"
#include "store/item_list_row.h"

class CMainDlgMembers;
struct ExportHandle;

enum class ListExportMode { kEml, kPst, kMsg, kHtml, kAttachments };

// The mode of a g_ExportType text ("pst", "msg", "html", "att"; exact) or
// of the EML dialog ("eml"); false for any other text.
bool ListExportModeFromText(const CString& text, ListExportMode* mode);

// One checked row of the main item list, copied when Start is pressed:
// the row's texts and its place in the list.
struct ListExportRow : ItemListRow {
  // The row's index in the list (log colour parity and progress position).
  int list_index = 0;
};

struct ListExportSettings {
  ListExportMode mode = ListExportMode::kMsg;
  // "2007", "2010"; anything else (the "2013" layout) exports nothing.
  CString layout;
  // The checked rows in list order; unchecked rows are not handed in.
  std::vector<ListExportRow> rows;
  // The number of rows of the list, checked or not (progress range).
  int list_row_count = 0;
  // The folder the user picked with Browse. The run writes under
  // chosen_folder + "/Tarnwell" + the selected folder's tree path.
  CString chosen_folder;
  // The folder selected in the main tree: the names of its ancestors below
  // the root (mailbox first) and its own name. Each name passes the name
  // cleaner before it becomes a folder on disk.
  std::vector<CString> selected_folder_parents;
  CString selected_folder_name;
  // The date filter: when on, a row passes only when its "Date" text gives
  // a date on a day from from_day to to_day, both days whole and inclusive
  // (the times of day of the pickers are ignored); a text that gives no
  // date never passes. Not applied in attachment mode.
  bool date_filter = false;
  DATE from_day = 0, to_day = 0;
  // The open database and the dialog whose members the store's spooling
  // services use (progress of attachment saving); null: g_ExportHandle and
  // g_MainDlg.
  ExportHandle* handle = nullptr;
  CMainDlgMembers* dialog = nullptr;
  // The private temporary folder ("": g_TempFolder) and the sibling
  // program of the contact route ("": "vostrel" in the program's folder).
  CString temp_folder;
  CString sibling_program;
};

// Log colours (0x00BBGGRR): rows alternate by list index parity; a
// skipped or failed row is red; the abort line is grey.
constexpr std::uint32_t kListLogEvenColour = 0xFF7D00;
constexpr std::uint32_t kListLogOddColour = 0xFF3399;
constexpr std::uint32_t kListLogFailureColour = 0x0000FF;
constexpr std::uint32_t kListLogAbortColour = 0xC8C8C8;

struct ListExportCallbacks {
  // One log line and its colour. May be null.
  std::function<void(const CString& line, std::uint32_t colour)> log;
  // Progress: position within 0..range, and the text drawn before the
  // percentage ("Saving ", "Completed (5/10)  ", "Completed "...). May be null.
  std::function<void(int position, int range, const CString& text)> progress;
  // The end message, called exactly once per run that reaches its end
  // (also for an aborted run and for the "2013" layout), with its caption.
  // May be null.
  std::function<void(const CString& message, const CString& caption)> end_message;
};

// The counts (export/end_message.h): saved, the outputs written whole
// (files, PST items, attachment folders); failed, the rows not written or
// written with something missing (logged red "Failed: "); skipped, the
// rows whose kind the mode has no writer for (logged red "Skipped: ");
// damaged_tables, the tables of the database read only in part;
// outputs_not_made, the destination or list PST not made, or gone, while
// no row was to go into it. already_present stays 0.
struct ListExportResult : ExportCounts {
  int filtered_out = 0;  // rows outside the date filter (not logged as skipped)
  bool aborted = false;
  bool nothing_for_layout = false;  // the "2013" layout
  // Another run holds the destination (or the list PST): nothing written,
  // the end message says so.
  bool destination_busy = false;
  CString destination;  // the folder the run wrote into ("" when it could not be made)
  CString pst_path;     // pst mode: the list PST written ("" otherwise)
  CString end_message;  // the text given to end_message
};

// The end messages (a finished run's comes from export/end_message.h).
extern const char16_t kListAbortCompleted[];    // "Abort process has been successfully completed"
extern const char16_t kListNothingForLayout[];  // "Nothing to export for this database layout."

// Runs one list export on the calling thread (the dialog's worker). Builds
// and creates the destination, writes every row in settings.rows by the
// mode, logs a line per row, calls end_message once, returns the counts.
// `abort` is polled before every row; 1 ends the run with the abort
// message (rows already written stay). Never raises. "Save Successfully"
// only when no row failed; a destination that cannot be made fails every
// row that would be written there (rows outside the date filter and rows
// whose kind the mode has no writer for count as in a run that writes);
// after the last row, every output counted saved (the list PST, each item
// or attachment file) that is no longer the one written at its path fails
// its rows (export/written_output.h); after the
// rows, each table of the database that could be read only in part is a
// red "Failed: " line, counted as a damaged table (export/damaged_tables.h); a
// destination another run holds ends the run at once, nothing written,
// with "Another export is writing into " + the folder + ". Wait for it to
// end or choose another destination."
ListExportResult RunListExport(const ListExportSettings& settings, const ListExportCallbacks& callbacks,
                               const std::atomic<int>& abort);
