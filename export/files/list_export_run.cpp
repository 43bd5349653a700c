#include "export/files/list_export_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "export/files/attachment_export.h"
#include "export/files/list_pst.h"
#include "export/files/list_row_items.h"
#include "export/damaged_tables.h"
#include "export/end_message.h"
#include "export/item_dates.h"
#include "export/item_export.h"
#include "export/item_frame.h"
#include "export/item_walk_2010.h"
#include "export/output_names.h"
#include "export/written_output.h"
#include "platform/base/held_folder.h"
#include "platform/base/paths.h"
#include "store/store_globals.h"
#include "store/table_list.h"
#include "util/spool_lock.h"
#include "util/util_globals.h"

const char16_t kListAbortCompleted[] = u"Abort process has been successfully completed";
const char16_t kListNothingForLayout[] = u"Nothing to export for this database layout.";

bool ListExportModeFromText(const CString& text, ListExportMode* mode) {
  static const std::pair<const char16_t*, ListExportMode> kModes[] = {
      {u"eml", ListExportMode::kEml},  {u"pst", ListExportMode::kPst},
      {u"msg", ListExportMode::kMsg},  {u"html", ListExportMode::kHtml},
      {u"att", ListExportMode::kAttachments}};
  for (const auto& [word, value] : kModes)
    if (text == word) {
      *mode = value;
      return true;
    }
  return false;
}

namespace {

constexpr char16_t kCaption[] = u"Tarnwell Exchange Recovery";
constexpr char16_t kCaptionWithBlank[] = u"Tarnwell Exchange Recovery ";

std::optional<ItemOutputMode> OutputModeOf(ListExportMode mode) {
  switch (mode) {
    case ListExportMode::kEml: return ItemOutputMode::kEml;
    case ListExportMode::kPst: return ItemOutputMode::kPst;
    case ListExportMode::kMsg: return ItemOutputMode::kMsg;
    case ListExportMode::kHtml: return ItemOutputMode::kHtml;
    case ListExportMode::kAttachments: break;
  }
  return std::nullopt;
}

// The extension of the file a file mode writes per item ("" for pst).
const char16_t* FileExtensionOf(ListExportMode mode) {
  switch (mode) {
    case ListExportMode::kEml: return u".eml";
    case ListExportMode::kMsg: return u".msg";
    case ListExportMode::kHtml: return u".html";
    default: return u"";
  }
}

class ListExportRunner {
 public:
  ListExportRunner(const ListExportSettings& settings, const ListExportCallbacks& callbacks,
                   const std::atomic<int>& abort)
      : settings_(settings),
        callbacks_(callbacks),
        abort_(abort),
        layout_(settings.layout == u"2007" ? 2007 : settings.layout == u"2010" ? 2010 : 0),
        dialog_(settings.dialog ? settings.dialog : g_MainDlg),
        rows_(layout_, settings.handle ? settings.handle : g_ExportHandle, dialog_) {}

  ListExportResult Run() {
    if (layout_ == 0) {
      // The "2013" layout has no body tables to write items from.
      result_.nothing_for_layout = true;
      End(kListNothingForLayout, kCaption);
      return result_;
    }
    range_ = Range();
    Progress(0, u"Saving ");
    if (MakeDestination()) {
      if (settings_.mode == ListExportMode::kPst) OpenPst();
      if (!result_.destination_busy) {
        PrepareContext();
        WalkRows();
      }
      if (settings_.mode == ListExportMode::kPst) {
        CloseListPst(pst_);
        // A list PST not made that no row was to go into loses no item.
        if (!pst_opened_ && !result_.destination_busy && rows_without_pst_ == 0) result_.CountOutputFailure(0);
      }
      CheckWrittenOutputs();
    }
    if (result_.destination_busy) {
      // Another run writes there: nothing was written, and the run ends at once.
      End(busy_message_, kCaptionWithBlank);
      return result_;
    }
    if (abort_.load() == 1) result_.aborted = true;
    Finish();
    return result_;
  }

 private:
  bool EmlMode() const { return settings_.mode == ListExportMode::kEml; }

  // The bar's range: one step per row. The EML export does so for any list
  // of two rows or more; the other modes keep at least 100 steps, so a
  // short list fills the bar in large steps.
  int Range() const {
    const int rows = settings_.list_row_count;
    return EmlMode() ? (rows > 1 ? rows : 100) : (rows > 100 ? rows : 100);
  }

  void Log(const CString& line, std::uint32_t colour) {
    if (callbacks_.log) callbacks_.log(line, colour);
  }
  static std::uint32_t RowColour(const ListExportRow& row) {
    return row.list_index % 2 == 0 ? kListLogEvenColour : kListLogOddColour;
  }
  void Progress(int position, const CString& text) {
    if (callbacks_.progress) callbacks_.progress(position, range_, text);
  }
  void End(const CString& message, const CString& caption) {
    result_.end_message = message;
    if (callbacks_.end_message) callbacks_.end_message(message, caption);
  }

  void LogSkipped(const ListExportRow& row, const CString& why) {
    ++result_.skipped;
    Log(u"Skipped: " + row.subject + u": " + why, kListLogFailureColour);
  }
  void LogFailed(const ListExportRow& row, const CString& why) {
    ++result_.failed;
    Log(u"Failed: " + row.subject + u": " + why, kListLogFailureColour);
  }

  // chosen folder + "/Tarnwell" + the selected folder's tree path, each
  // tree name cleaned into one component. "Tarnwell" is held for the whole
  // run (another run holding it refuses this one); it and the levels below
  // it are made without following a link. A destination that cannot be
  // made, is not writable or leads outside the chosen folder (a link) fails
  // every row that would write there.
  bool MakeDestination() {
    CString why;
    if (settings_.chosen_folder.IsEmpty()) {
      why = u"no destination folder was chosen";
    } else {
      std::vector<CString> levels;
      for (const CString& parent : settings_.selected_folder_parents)
        levels.push_back(CleanNameComponent(parent, CString(), u"Folder"));
      if (!settings_.selected_folder_name.IsEmpty() || settings_.selected_folder_parents.empty())
        levels.push_back(CleanNameComponent(settings_.selected_folder_name, CString(), u"Folder"));
      // Absolute, so every output (and the sibling program, which runs in
      // the temporary folder) lands where the run expects it.
      const HoldOutcome held = tarnwell_.Hold(PathJoin(AbsolutePath(settings_.chosen_folder), u"Tarnwell"), &why);
      if (held == HoldOutcome::kTakenByAnotherRun) {
        result_.destination_busy = true;
        busy_message_ = why;
        return false;
      }
      if (held == HoldOutcome::kHeld) {
        const CString destination = tarnwell_.MakeFolders(levels, &why, &destination_kept_);
        if (!destination.IsEmpty()) {
          result_.destination = destination;
          written_.SetRoot(tarnwell_.Path());
          // The files (and attachment folders) all lie in it: its loss is one line.
          if (settings_.mode != ListExportMode::kPst) written_.AddFolder(destination);
          return true;
        }
      }
    }
    Log(u"Failed: the destination folder cannot be used: " + why, kListLogFailureColour);
    // Nothing can be written: every row that would have been counts as failed.
    result_.CountOutputFailure(CountRowsToWrite());
    return false;
  }

  // The rows a run would hand to a writer, counted as a written run counts
  // the others: those outside the date filter as filtered out, those whose
  // kind the mode has no writer for skipped with their line; in attachment
  // mode the rows with attachments.
  int CountRowsToWrite() {
    int rows = 0;
    for (const ListExportRow& row : settings_.rows) {
      if (settings_.mode == ListExportMode::kAttachments) {
        if (row.att == u"true") ++rows;
      } else if (!PassesDateFilter(row)) {
        ++result_.filtered_out;
      } else if (const std::optional<CString> why = KindNotWritten(row)) {
        LogSkipped(row, *why);
      } else {
        ++rows;
      }
    }
    return rows;
  }

  void OpenPst() {
    pst_ = OpenListPst(result_.destination, settings_.selected_folder_name.IsEmpty() ? CString(u"Folder")
                                                                                     : settings_.selected_folder_name,
                       names_);
    result_.pst_path = pst_.path;
    pst_opened_ = static_cast<bool>(pst_.target);
    if (pst_.taken_by_another_run) {
      result_.destination_busy = true;
      busy_message_ = pst_.failure;
      return;
    }
    // An earlier run's file that is not added to is no failure of this run:
    // its fault is told, and the items go into a new file beside it.
    if (!pst_.left_as_it_is.IsEmpty())
      Log(u"The list PST " + pst_.left_as_it_is + u"; it is left as it is" +
              (pst_.target ? u" and the items go into " + pst_.path : CString()),
          kListLogEvenColour);
    if (!pst_.target) Log(u"Failed: " + pst_.failure, kListLogFailureColour);
  }

  void PrepareContext() {
    context_.export_kind = ExportKind::kListExport;
    context_.output_folder = result_.destination;
    context_.temp_folder = !settings_.temp_folder.IsEmpty() ? settings_.temp_folder
                           : !g_TempFolder.IsEmpty()       ? g_TempFolder
                                                           : GetPrivateTempFolder();
    context_.sibling_program = !settings_.sibling_program.IsEmpty()
                                   ? settings_.sibling_program
                                   : PathJoin(GetProgramFolder(), CString(u"vostrel"));
    if (const auto mode = OutputModeOf(settings_.mode)) context_.target.mode = *mode;
    if (pst_.target) {
      context_.target.pst_folder = pst_.target;
      try {
        context_.target.pst_items = pst_.target.GetItems();
      } catch (const std::exception&) {
        // Left empty: the writers fetch it from the folder and report.
      }
    }
    context_.output_path = [this](const ExportItem& item, const CString& extension) {
      const CString path = names_.TakeFile(result_.destination, OutputStem(item), extension);
      row_paths_[extension.str()] = path;
      return path;
    };
    // Red lines go out at once; the writer's other lines wait for its
    // result, because a saved item gets the list export's own line instead
    // of the writer's saved line (label + subject).
    context_.log = [this](const CString& line, bool failure) {
      if (failure) Log(line, kListLogFailureColour);
      else writer_lines_.push_back(line);
    };
  }

  // The item's file name before its extension: the 2007 subject rule for
  // the mail of a 2007 database, the 2010 rule for every other item, then
  // the serial number (a distribution list: its record number).
  static CString OutputStem(const ExportItem& item) {
    CString serial;
    serial.Format(u"%d", item.writer_kind == u"distlist" ? item.record_number : item.running_number);
    if (item.layout == 2007 && item.writer_kind == u"mail")
      return MakeSafeSubject2007(item.subject, u"None Subject") + serial;
    return MakeSafeSubject2010(item.subject) + serial;
  }

  bool PassesDateFilter(const ListExportRow& row) const {
    if (!settings_.date_filter) return true;
    const std::optional<DATE> date = ParseItemDate(row.date);
    return date && IsDateInRange(*date, settings_.from_day, settings_.to_day);
  }

  void WalkRows() {
    const int count = settings_.list_row_count;
    for (const ListExportRow& row : settings_.rows) {
      if (abort_.load() == 1) break;
      row_colour_ = RowColour(row);
      if (layout_ == 2007 && !EmlMode()) {
        CString text;
        text.Format(u"Completed (%d/%d)  ", row.list_index + 1, count);
        Progress(row.list_index, text);
      }
      if (settings_.mode == ListExportMode::kAttachments) {
        ExportRowAttachments(row);
      } else if (!PassesDateFilter(row)) {
        ++result_.filtered_out;
        Log(u"Outside the date range: " + row.subject, row_colour_);
      } else {
        ExportRow(row);
      }
      if (EmlMode()) Progress(row.list_index + 1, u"Saving ");
      else if (layout_ == 2010) Progress(row.list_index, u"Saving ");
    }
  }

  // Why the mode has no writer for the row's kind (EML takes mail only);
  // nothing when it has one.
  std::optional<CString> KindNotWritten(const ListExportRow& row) const {
    const CString kind = ListWriterKind(layout_, row.type);
    if (!kind.IsEmpty() && !(EmlMode() && kind != u"mail")) return std::nullopt;
    return ListKindNotWrittenReason(layout_, row.type, *OutputModeOf(settings_.mode));
  }

  void ExportRow(const ListExportRow& row) {
    const CString& type = row.type;
    const CString kind = ListWriterKind(layout_, type);
    if (const std::optional<CString> why = KindNotWritten(row)) return LogSkipped(row, *why);
    if (settings_.mode == ListExportMode::kPst && !pst_.target) {
      ++rows_without_pst_;
      return LogFailed(row, u"the list PST is not open");
    }
    CSpoolLock spool_lock;
    ExportItem item;
    CString why;
    // A row that names no readable item of the scan is not written: lost.
    if (!rows_.Prepare(row, kind, true, &item, &why)) return LogFailed(row, why);
    row_paths_.clear();
    writer_lines_.clear();
    context_.written_files.clear();
    const int skipped_before = context_.skipped, failed_before = context_.failed;
    ItemWriteResult written = ItemWriteResult::kFailed;
    CString failure;
    try {
      written = WriteExportItem(item, context_);
    } catch (const std::exception& error) {
      failure = CString::FromUtf8(error.what());
    } catch (...) {
      failure = u"unexpected error";
    }
    rows_.Release(&item);
    const CString extension = FileExtensionOf(settings_.mode);
    if (written == ItemWriteResult::kSaved && !extension.IsEmpty()) {
      // A file mode's success is the file: a writer that says saved and
      // left nothing at its path has failed.
      const auto path = row_paths_.find(extension.str());
      if (path == row_paths_.end() || path->second.IsEmpty() || !PathExists(path->second)) {
        written = ItemWriteResult::kFailed;
        failure = u"no " + extension + u" file was written";
      }
    }
    for (const CString& line : writer_lines_) {
      const bool saved_line = written == ItemWriteResult::kSaved && line.Right(item.subject.GetLength()) == item.subject;
      if (!saved_line) Log(line, row_colour_);
    }
    switch (written) {
      case ItemWriteResult::kSaved:
        ++result_.saved;
        // The file modes' files, checked at the end (the list PST with its items).
        if (!extension.IsEmpty()) written_.AddItem(result_.destination, context_.written_files);
        Log(SavedLine(row), row_colour_);
        break;
      case ItemWriteResult::kSkipped:
        if (context_.skipped == skipped_before)
          LogSkipped(row, ListKindNotWrittenReason(layout_, type, context_.target.mode));
        else ++result_.skipped;
        break;
      case ItemWriteResult::kFailed:
        if (context_.failed == failed_before || !failure.IsEmpty())
          LogFailed(row, failure.IsEmpty() ? CString(u"the item could not be written") : failure);
        else ++result_.failed;
        break;
    }
  }

  CString SavedLine(const ListExportRow& row) const {
    if (EmlMode()) {
      const auto path = row_paths_.find(u".eml");
      return u"Export Message to EML: " + (path == row_paths_.end() ? CString() : path->second);
    }
    if (layout_ == 2007) {
      CString line;
      line.Format(u"Export Message: %d - ", row.list_index + 1);
      return line + row.subject;
    }
    return u"Export Message: " + row.subject;
  }

  // "att" mode: a folder of its own per row with attachments, named by
  // the 2007 rule with "NoneSubject", a dash and the serial number. A row
  // without attachments has nothing to write here: no line, no count.
  void ExportRowAttachments(const ListExportRow& row) {
    if (row.att != u"true") return;
    CString why;
    if (!rows_.Check(row, &why)) return LogFailed(row, why);
    const CString name = MakeSafeSubject2007(row.subject, u"NoneSubject") + u"-" + row.number;
    const CString folder = names_.TakeFolder(result_.destination, name, &why);
    if (folder.IsEmpty()) return LogFailed(row, u"the attachment folder cannot be made: " + why);
    const AttachmentExportResult saved =
        SaveListedItemAttachments(dialog_, settings_.layout, row.key, row.reference, folder, nullptr,
                                  &attachment_tables_);
    for (const CString& line : saved.failures) Log(u"Failed: " + row.subject + u": " + line, kListLogFailureColour);
    if (saved.failed > 0) {
      ++result_.failed;
      return;
    }
    if (saved.saved == 0) {
      rmdir(folder.ToUtf8().c_str());
      return LogFailed(row, u"no attachment of the item was found");
    }
    ++result_.saved;
    written_.AddItem(folder, saved.written_files);
    CString names;
    for (const CString& written : saved.written_names) names += written + u";";
    Log(u"Export Message Attachment: " + names + u" - " + row.subject, row_colour_);
  }

  // After the last row: every output counted saved (the list PST, each
  // item file, each attachment file) must still be the one written at its
  // path; the items of one that is not are lost, and move to failed.
  void CheckWrittenOutputs() {
    if (settings_.mode == ListExportMode::kPst && pst_opened_)
      written_.AddPst(pst_.path, pst_.closed_identity, result_.saved, 0);
    for (const LostOutput& lost : written_.Check()) {
      result_.saved -= lost.saved;
      switch (lost.kind) {
        case LostOutput::Kind::kPst: FailLost(u"the list PST " + lost.path, lost.saved); break;
        case LostOutput::Kind::kFolder:
          FailLost(CString(lost.path == result_.destination ? u"the destination folder " : u"folder ") + lost.path,
                   lost.saved);
          break;
        case LostOutput::Kind::kFilesInFolder:
          result_.failed += lost.saved;
          Log(u"Failed: folder " + lost.path + u": " + FilesLostText(lost.files, lost.saved), kListLogFailureColour);
          break;
      }
    }
  }
  // An output the run wrote that is no longer at its path: its items went with it.
  void FailLost(const CString& what, int items) {
    result_.CountOutputFailure(items);
    Log(u"Failed: " + what + u": " + LostWithItText(items), kListLogFailureColour);
  }

  // After the rows: each table of the database read only in part (by the
  // scan or by this run) may have held items no row shows.
  void FailDamagedTables() {
    for (const DamagedTableFailure& failure :
         DamagedTableFailures(settings_.handle ? settings_.handle : g_ExportHandle)) {
      ++result_.damaged_tables;
      Log(u"Failed: " + failure.place + u": " + failure.why, kListLogFailureColour);
    }
  }

  void Finish() {
    if (!result_.aborted) FailDamagedTables();
    const bool message_caption_blank =
        !EmlMode() || (layout_ == 2007) != result_.aborted;  // the EML captions swap by layout
    const CString caption = message_caption_blank ? kCaptionWithBlank : kCaption;
    if (result_.aborted) {
      Progress(range_, u"Aborted Saving ");
      End(kListAbortCompleted, caption);
    } else {
      Progress(range_, u"Completed ");
      End(ExportEndMessage(result_), caption);
    }
  }

  const ListExportSettings& settings_;
  const ListExportCallbacks& callbacks_;
  const std::atomic<int>& abort_;
  const int layout_;
  CMainDlgMembers* dialog_;
  ListRowItems rows_;
  OutputNames names_;
  // Body tables the attachment mode reads, opened once per run.
  AttachmentTables2010 attachment_tables_;
  HeldFolder tarnwell_;  // the run's "Tarnwell" folder, held for the run
  // The destination below it, kept open for the run: each file is made
  // from it instead of a walk from "Tarnwell".
  KeptFolder destination_kept_;
  CString busy_message_;  // why the run was refused, when another run holds its destination
  ListPst pst_;
  // Every output counted saved, checked once after the last row.
  WrittenOutputs written_;
  bool pst_opened_ = false;
  int rows_without_pst_ = 0;  // rows failed because the list PST was not made
  ItemExportContext context_;
  ListExportResult result_;
  int range_ = 100;
  std::uint32_t row_colour_ = kListLogEvenColour;
  std::vector<CString> writer_lines_;
  std::map<std::u16string, CString> row_paths_;
};

}  // namespace

ListExportResult RunListExport(const ListExportSettings& settings, const ListExportCallbacks& callbacks,
                               const std::atomic<int>& abort) {
  try {
    ListExportRunner runner(settings, callbacks, abort);
    return runner.Run();
  } catch (const std::exception& error) {
    // Nothing above should raise; if it does, the run still ends once, as failed.
    ListExportResult result;
    result.failed = static_cast<int>(settings.rows.size());
    result.end_message = ExportEndMessage(ExportCounts{0, result.failed, 0, 0});
    if (callbacks.log) callbacks.log(u"Failed: " + CString::FromUtf8(error.what()), kListLogFailureColour);
    if (callbacks.end_message) callbacks.end_message(result.end_message, kCaptionWithBlank);
    return result;
  }
}
