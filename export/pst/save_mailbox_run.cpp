// The Save Mailbox run: per mailbox its output (a PST made by the sibling
// program, or a directory tree), then per checked folder the split test,
// the folder's target and the item walk of the layout, each item going to
// WriteExportItem. Failures are logged red and counted; the end message
// says "Save Successfully" only when nothing failed.
//
// Differences from the program this replaces, on purpose: no
// "outlook /cleanfreebusy" (there is no Outlook and no shell here); a
// missing sibling, a PST not made and a folder not found are failures, not
// silence; abort is honoured before every mailbox, folder and item and no
// output is made after it; the file routes log their own directories.
#include "export/pst/save_mailbox_run.h"

#include <exception>
#include <string>

#include "export/item_export.h"
#include "export/item_frame.h"
#include "export/item_walk_2007.h"
#include "export/item_walk_2010.h"
#include "export/message_tables_2010.h"
#include "export/pst/pst_files.h"
#include "platform/base/paths.h"
#include "platform/base/services.h"
#include "platform/outlook/rdo.h"
#include "store/record_lists.h"
#include "store/table_list.h"
#include "util/util_globals.h"

namespace {

CString DescribeError(const std::exception& error) { return DescribeItemError(error); }

CString Number(std::int64_t value) { return CString::FromUtf8(std::to_string(value)); }

class SaveMailboxRun {
 public:
  SaveMailboxRun(const SaveMailboxSettings& settings, const SaveMailboxCallbacks& callbacks,
                 const SaveMailboxAbortFlag& abort)
      : settings_(settings), callbacks_(callbacks), abort_(abort) {
    layout_ = settings.layout == u"2007" ? 2007 : settings.layout == u"2010" ? 2010 : 0;
    temp_folder_ = !settings.temp_folder.IsEmpty() ? settings.temp_folder
                   : !g_TempFolder.IsEmpty()      ? g_TempFolder
                                                  : GetPrivateTempFolder();
    sibling_ = !settings.sibling_program.IsEmpty() ? settings.sibling_program
                                                   : PathJoin(GetProgramFolder(), CString(u"vostrel"));
  }

  SaveMailboxOutcome Run() {
    if (layout_ != 0) RunRoute();
    return Finish();
  }

 private:
  // One mailbox's output while its folders are walked.
  struct MailboxOutput {
    CString base_name;      // safe, distinct within the run
    CString store_name;     // PST: base + "(n)" when splitting
    CString output_path;    // PST file, or the mailbox's directory
    int split_counter = 0;
    bool ready = false;     // the PST or directory exists
  };

  bool Aborted() const { return abort_.load() == 1; }

  // The last look at the abort flag before an item is written (the walk's
  // own look may lie a record read earlier); reports the item's start.
  bool StartItem() {
    if (Aborted()) return false;
    if (callbacks_.item_started) callbacks_.item_started();
    return true;
  }

  void Log(const CString& line, SaveLogColour colour = SaveLogColour::kStep) {
    if (callbacks_.log) callbacks_.log(line, colour);
  }
  void Fail(const CString& what, const CString& why) {
    ++outcome_.failed;
    Log(u"Failed: " + what + u": " + why, SaveLogColour::kFailure);
  }

  bool IsPst() const { return settings_.type == ItemOutputMode::kPst; }

  void RunRoute() {
    if (!CreateFolderPath(settings_.destination)) {
      Fail(u"destination " + settings_.destination, u"the folder cannot be created");
      return;
    }
    if (IsPst() && !StartSession()) return;
    for (const SaveMailboxSelection& mailbox : settings_.mailboxes) {
      if (Aborted()) break;
      if (callbacks_.mailbox_label) callbacks_.mailbox_label(mailbox.display_name);
      if (mailbox.display_name.IsEmpty()) continue;
      ExportMailbox(mailbox);
    }
    if (session_) {
      try {
        session_.Logoff();
      } catch (const std::exception& error) {
        Fail(u"closing the PST files", DescribeError(error));
      }
      session_.Release();
    }
  }

  // The one session of a PST run; the stores the sibling makes are found
  // through the profile after logon.
  bool StartSession() {
    if (FAILED(CreateSessionByName(u"Redemption.RDOSession", session_)) || !session_) {
      Fail(u"PST session", u"the session cannot be created");
      return false;
    }
    try {
      session_.Logon(_variant_t(CString()), _variant_t(CString()), _variant_t(0), _variant_t(1), _variant_t(0),
                     _variant_t(0));
    } catch (const std::exception& error) {
      Fail(u"PST session", DescribeError(error));
      session_.Release();
      return false;
    }
    return true;
  }

  // ---- per mailbox --------------------------------------------------------

  void ExportMailbox(const SaveMailboxSelection& mailbox) {
    MailboxOutput output;
    output.base_name = names_.Take(mailbox.display_name);
    if (IsPst()) {
      MakePst(mailbox, output);
    } else {
      MakeTree(mailbox, output);
    }
    if (!output.ready) return;
    std::optional<MailboxMessageTables2010> tables;  // private 2010 store: one index per mailbox
    for (const SaveMailboxFolder& folder : mailbox.folders) {
      if (Aborted()) return;
      if (IsPst() && !SplitIfNeeded(mailbox, output)) return;
      ExportFolder(mailbox, folder, output, tables);
    }
  }

  // Writes saving.txt for the mailbox's next PST and has the sibling make it.
  void MakePst(const SaveMailboxSelection& mailbox, MailboxOutput& output) {
    const CString suffix = settings_.split_bytes ? Number(output.split_counter) : CString();
    output.store_name = PstStoreName(output.base_name, suffix);
    output.output_path = PathJoin(settings_.destination, output.store_name + u".pst");
    output.ready = false;
    Log(layout_ == 2007 ? u"Start create pst file" : u"Create pst file is processing");
    if (!InstructionValueIsSafe(output.output_path)) {
      Fail(u"PST file " + output.output_path, u"the destination path holds a line break or \"<br>\"");
      return;
    }
    std::vector<InstructionFolder> folders;
    for (const SaveMailboxFolder& folder : mailbox.folders) {
      folders.push_back({PstFolderPath(output, folder), SafeFolderKind(folder.kind)});
      if (layout_ == 2010) Log(SafeFolderPath(folder.levels, u'\\'));
    }
    const CString text = SavingInstructionsText(layout_, output.output_path, output.store_name, folders);
    if (layout_ == 2010) {
      CString shown = text;
      shown.TrimRight(u"\r\n");
      Log(shown);
    }
    CString why;
    if (!RunSiblingCreate(sibling_, temp_folder_, text, &why)) {
      Fail(u"PST file " + output.output_path, why);
      return;
    }
    output.ready = true;
    outcome_.outputs.push_back(output.output_path);
  }

  void MakeTree(const SaveMailboxSelection& mailbox, MailboxOutput& output) {
    output.output_path = PathJoin(settings_.destination, output.base_name);
    output.ready = false;
    Log(layout_ == 2007 ? u"Create folder tree processing" : u"Create Folder Tree");
    if (!CreateFolderPath(output.output_path)) {
      Fail(u"folder " + output.output_path, u"the directory cannot be created");
      return;
    }
    output.ready = true;
    outcome_.outputs.push_back(output.output_path);
    for (const SaveMailboxFolder& folder : mailbox.folders) CreateFolderPath(FolderDirectory(output, folder));
  }

  CString PstFolderPath(const MailboxOutput& output, const SaveMailboxFolder& folder) const {
    return u"\\\\" + output.store_name + SafeFolderPath(folder.levels, u'\\');
  }
  CString FolderDirectory(const MailboxOutput& output, const SaveMailboxFolder& folder) const {
    return output.output_path + SafeFolderPath(folder.levels, u'/');
  }

  // Before a folder: a new PST when the current file, measured now, is
  // larger than the threshold. A folder always goes whole into one PST.
  // False when the next PST could not be made (the mailbox ends).
  bool SplitIfNeeded(const SaveMailboxSelection& mailbox, MailboxOutput& output) {
    if (!settings_.split_bytes) return true;
    if (!PstNeedsSplit(output.output_path, *settings_.split_bytes)) return true;
    ++output.split_counter;
    Log(u"Please wait... Create & Split PST File");
    MakePst(mailbox, output);
    return output.ready;
  }

  // ---- per folder ---------------------------------------------------------

  void ExportFolder(const SaveMailboxSelection& mailbox, const SaveMailboxFolder& folder, MailboxOutput& output,
                    std::optional<MailboxMessageTables2010>& tables) {
    ItemExportContext context;
    context.export_kind = ExportKind::kSaveMailbox;
    context.temp_folder = temp_folder_;
    context.sibling_program = sibling_;
    context.target.mode = settings_.type;
    context.log = [this](const CString& line, bool failure) {
      Log(line, failure ? SaveLogColour::kFailure : SaveLogColour::kStep);
    };
    long items_in_target = 0;
    if (IsPst()) {
      const CString path = PstFolderPath(output, folder);
      Log(u"init folder for saving: " + path);
      if (callbacks_.folder_label) callbacks_.folder_label(path);
      try {
        context.target.pst_folder = session_.GetFolderByPath(path);
        context.target.pst_items = context.target.pst_folder.GetItems();
        items_in_target = context.target.pst_items.GetCount();
      } catch (const std::exception& error) {
        Fail(u"PST folder " + path, u"not found (" + DescribeError(error) + u")");
        return;
      }
    } else {
      const CString directory = FolderDirectory(output, folder);
      Log(u"init folder for saving: " + directory);
      if (callbacks_.folder_label) callbacks_.folder_label(directory);
      if (!CreateFolderPath(directory)) {
        Fail(u"folder " + directory, u"the directory cannot be created");
        return;
      }
      context.output_folder = directory;
      context.output_path = SaveMailboxOutputPath(directory);
    }
    if (layout_ == 2007)
      WalkFolder2007(folder, context);
    else
      WalkFolder2010(mailbox, folder, context, tables, items_in_target);
    outcome_.saved += context.saved;
    outcome_.failed += context.failed;
    outcome_.skipped += context.skipped;
    if (callbacks_.progress) callbacks_.progress(0);
  }

  void Progress(int done, int total) {
    if (!callbacks_.progress) return;
    callbacks_.progress(total > 0 ? static_cast<int>(std::int64_t(done) * 100 / total) : done % 100 + 1);
  }

  // What a walk passed over that is lost data rather than a choice (the
  // writers log their own items).
  void CountWalkLosses(const CString& folder, int writer_failures, int unreadable) {
    if (writer_failures > 0)
      Fail(Number(writer_failures) + u" items of " + folder, u"the writer stopped with an error");
    if (unreadable > 0) {
      Fail(Number(unreadable) + u" rows of " + folder, u"the rows cannot be read from the database");
    }
  }

  void WalkFolder2007(const SaveMailboxFolder& folder, ItemExportContext& context) {
    if (Aborted()) return;
    ItemWalkOptions2007 options;
    options.handle = g_ExportHandle;
    options.from_day = settings_.from_day;
    options.to_day = settings_.to_day;
    options.abort = &abort_;
    int done = 0;
    const ItemWalkResult2007 result = WalkFolderItems2007(folder.folder_id, options, [&](const ExportItem& item) {
      if (!StartItem()) return;
      WriteExportItem(item, context);
      Progress(++done, 0);
    });
    CountWalkLosses(SafeFolderPath(folder.levels, u'\\'), result.writer_failures,
                    result.unreadable_rows + (result.unreadable_columns ? 1 : 0));
  }

  void WalkFolder2010(const SaveMailboxSelection& mailbox, const SaveMailboxFolder& folder,
                      ItemExportContext& context, std::optional<MailboxMessageTables2010>& tables,
                      long items_in_target) {
    if (Aborted()) return;  // before loading tables, which takes long on a large mailbox
    const bool is_public = settings_.store_kind == u"public";
    const CString loaded_key = is_public ? folder.folder_id : mailbox.display_name;
    if (is_public || !tables) {
      bool loaded = false;
      for (const ValueNode& node : g_LoadedMailboxList) loaded = loaded || node.value == loaded_key;
      if (!loaded) {
        Log(u"Please wait... Loading Mailbox Header Informations");
        Log(u"Please wait... Loading Mailbox Body Informations");
      }
      tables.emplace(LoadMailboxMessageTables2010(nullptr, g_ExportHandle, folder.folder_table_name,
                                                  folder.folder_id, loaded_key));
    }
    ItemWalkOptions2010 options;
    options.handle = g_ExportHandle;
    options.from_day = settings_.from_day;
    options.to_day = settings_.to_day;
    options.abort = &abort_;
    // The PST route resumes a folder an earlier run has partly filled.
    if (!(options.from_day && options.to_day)) options.skip_first = static_cast<int>(items_in_target);
    const int total = static_cast<int>(tables->MessagesOfFolder(folder.folder_id).size());
    int done = 0;
    const ItemWalkResult2010 result =
        WalkFolderItems2010(*tables, folder.folder_id, options, [&](const ItemToWrite2010& item) {
          if (!StartItem()) return;
          WriteExportItem(ExportItemFrom2010(item), context);
          Progress(++done, total);
        });
    CountWalkLosses(SafeFolderPath(folder.levels, u'\\'), result.writer_failures, 0);
  }

  // ---- the end ------------------------------------------------------------

  SaveMailboxOutcome Finish() {
    outcome_.style = MB_OK | MB_SYSTEMMODAL;
    if (Aborted()) {
      outcome_.ending = SaveMailboxEnding::kAborted;
      outcome_.message = u"Abort process has been successfully completed";
    } else if (layout_ == 0) {
      outcome_.ending = SaveMailboxEnding::kNothingForLayout;
      outcome_.message = u"Nothing to export for this database layout.";
      outcome_.style |= MB_ICONWARNING;
    } else if (outcome_.failed > 0) {
      outcome_.ending = SaveMailboxEnding::kSavedWithErrors;
      outcome_.message = u"Save completed with errors: " + Number(outcome_.saved) + u" items saved, " +
                         Number(outcome_.failed) + u" failed. See the log.";
      outcome_.style |= MB_ICONWARNING;
    } else {
      outcome_.ending = SaveMailboxEnding::kSaved;
      outcome_.message = u"Save Successfully";
    }
    if (callbacks_.end) callbacks_.end(outcome_);
    return outcome_;
  }

  const SaveMailboxSettings& settings_;
  const SaveMailboxCallbacks& callbacks_;
  const SaveMailboxAbortFlag& abort_;
  int layout_ = 0;
  CString temp_folder_;
  CString sibling_;
  IRdoSessionWrap session_;
  MailboxSafeNames names_;
  SaveMailboxOutcome outcome_;
};

}  // namespace

SaveMailboxOutcome RunSaveMailbox(const SaveMailboxSettings& settings, const SaveMailboxCallbacks& callbacks,
                                  const SaveMailboxAbortFlag& abort) {
  try {
    return SaveMailboxRun(settings, callbacks, abort).Run();
  } catch (const std::exception& error) {
    // Nothing below is meant to throw; should it, the run still ends with
    // an honest message instead of taking the worker thread down.
    SaveMailboxOutcome outcome;
    outcome.ending = SaveMailboxEnding::kSavedWithErrors;
    outcome.failed = 1;
    outcome.style = MB_OK | MB_SYSTEMMODAL | MB_ICONWARNING;
    outcome.message = u"Save completed with errors: 0 items saved, 1 failed. See the log.";
    if (callbacks.log) callbacks.log(u"Failed: Save Mailbox: " + DescribeError(error), SaveLogColour::kFailure);
    if (callbacks.end) callbacks.end(outcome);
    return outcome;
  }
}
