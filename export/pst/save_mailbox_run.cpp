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
// output is made after it; the file routes log their own directories; a
// resumed PST is matched item by item through the source key every item
// carries (across all the mailbox's split files), never by counting what a
// folder holds (a count passes over the wrong items), and a PST an earlier
// run left is checked whole before its keys are trusted or anything is
// added to it (one that fails fails its mailbox and is left as it is); the destination and
// each PST are held against a second run, and nothing below the
// destination is reached through a link (the sibling gets the held
// destination as an inherited descriptor and works only relative to it; a
// new PST gets its name only once whole, and work files a killed run left
// are removed); a PST of the mailbox that cannot be read or used fails the
// mailbox with what to do about it (unless another run holds it); the
// resume reads every PST name of the mailbox, split or not, and the items
// it passed over as being in a file that is gone or replaced by the end
// count failed; the destination is made absolute first (the sibling runs
// in the temporary folder), and a PST the sibling did not make is a
// failure; sibling folders whose safe names meet (without regard to case)
// are numbered apart instead of sharing one PST folder or directory; an
// item file whose name is taken (the 20-character rule meets another
// item's, an earlier run's file) is numbered " (2)", " (3)", never written
// over.
#include "export/pst/save_mailbox_run.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "export/damaged_tables.h"
#include "export/end_message.h"
#include "export/item_export.h"
#include "export/item_frame.h"
#include "export/item_walk_2007.h"
#include "export/item_walk_2010.h"
#include "export/message_tables_2010.h"
#include "export/pst/pst_files.h"
#include "export/pst/pst_resume.h"
#include "platform/base/held_folder.h"
#include "platform/base/part_files.h"
#include "export/written_output.h"
#include "platform/base/paths.h"
#include "platform/base/services.h"
#include "platform/outlook/pst/pst_verify.h"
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
      : settings_(settings), callbacks_(callbacks), abort_(abort), destination_(AbsolutePath(settings.destination)) {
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
    // The PST files of the mailbox an earlier run left that this run has
    // checked whole (each is checked once, before it is first used).
    std::unordered_set<std::u16string> checked_psts;
    // Each folder's safe levels below the mailbox, distinct among siblings.
    std::map<const SaveMailboxFolder*, std::vector<CString>> folder_levels;
  };

  // What could not be made: "PST file " + path, "folder " + path; why;
  // and what the user can do about it (said after the count; empty: nothing).
  struct OutputFailure {
    CString what, why;
    CString remedy = CString();
  };

  // A PST of the mailbox that stands in the destination but cannot be
  // read or used: the run neither trusts nor writes into it, so the
  // mailbox fails, and the line says how to get past it.
  static OutputFailure UnusablePst(const CString& what, const CString& why) {
    return {what, why, u"move it away or delete it, then run again"};
  }
  // What stands at a PST name of the mailbox and could not be held: one
  // another run holds is that run's to finish, nothing to move away;
  // anything else (a link, no regular file) stays in the way until moved.
  static OutputFailure RefusedPst(HoldOutcome outcome, const CString& why) {
    const CString what = u"the PST file cannot be used";
    return outcome == HoldOutcome::kTakenByAnotherRun ? OutputFailure{what, why} : UnusablePst(what, why);
  }

  // A PST the session opened since it last closed them all, with what the
  // run put into it.
  struct OpenedPst {
    CString path;
    const HeldFile* held = nullptr;  // held until the session has closed it
    int saved = 0;
  };

  // A PST of the mailbox an earlier run left, whose keys the resume read:
  // the items passed over as being in it are counted only while it stays
  // the file read.
  struct EarlierPst {
    CString path;
    FileIdentity identity;  // when its keys were read
    int passed_over = 0;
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
  // One item lost.
  void Fail(const CString& what, const CString& why) {
    ++outcome_.failed;
    Log(u"Failed: " + what + u": " + why, SaveLogColour::kFailure);
  }
  // A table of the database read only in part: not an item (how many
  // items it held cannot be told), counted apart and told once: a table
  // the walk met unreadable is not told again with the reader's damage at
  // the end.
  void FailDamagedTable(const CString& table, const CString& what, const CString& why) {
    if (!damaged_tables_told_.insert(table.str()).second) return;
    ++outcome_.damaged_tables;
    Log(u"Failed: " + what + u": " + why, SaveLogColour::kFailure);
  }
  // An output (the destination, a PST, a folder) that could not be made:
  // one red line that says how many items it should have held, each of
  // them failed (one with none to hold is an output not made).
  void FailUnwritten(const CString& what, const CString& why, int items) {
    FailUnwritten(OutputFailure{what, why, CString()}, items);
  }
  void FailUnwritten(const OutputFailure& failure, int items) {
    outcome_.CountOutputFailure(items);
    const CString remedy = failure.remedy.IsEmpty() ? CString() : u"; " + failure.remedy;
    Log(u"Failed: " + failure.what + u": " + failure.why + u": " + Number(items) + u" items not written" + remedy,
        SaveLogColour::kFailure);
  }
  // An output the run wrote that is no longer at its path at the end
  // (deleted, moved away or replaced): its items went with it.
  void FailLost(const CString& what, int items) {
    outcome_.CountOutputFailure(items);
    Log(u"Failed: " + what + u": " + LostWithItText(items), SaveLogColour::kFailure);
  }
  // Files the run wrote into a folder that stays, gone at the end.
  void FailFilesLost(const CString& folder, int files, int items) {
    outcome_.failed += items;
    Log(u"Failed: folder " + folder + u": " + FilesLostText(files, items), SaveLogColour::kFailure);
  }

  bool IsPst() const { return settings_.type == ItemOutputMode::kPst; }
  // An unfiltered 2010 export to PST resumes: it passes over the items any
  // PST file of the mailbox already holds (found by their source keys,
  // which name the database) and goes on in the highest-numbered file. The
  // 2007 walk and a filtered run write every item in range.
  bool ResumesPstFolders() const {
    return IsPst() && layout_ == 2010 && !(settings_.from_day && settings_.to_day);
  }

  void RunRoute() {
    // The destination is held for the whole run: a second run into it is
    // refused before it writes anything, and nothing below it is reached
    // through a link.
    CString why;
    const HoldOutcome held = destination_folder_.Hold(destination_, &why);
    if (held == HoldOutcome::kTakenByAnotherRun) {
      refused_ = true;
      return;
    }
    if (held != HoldOutcome::kHeld) {
      // Nothing can be written: every item of every mailbox fails.
      FailUnwritten(u"the destination folder cannot be used", why, CountMailboxes(0));
      return;
    }
    // PSTs a killed run was making, left under their work names
    // (platform/base/part_files.h): never finished, so nothing of them is
    // kept. This run holds the folder, so no other run is making one now.
    RemoveLeftoverPartFiles(destination_folder_.Descriptor(), ".pst");
    written_.SetRoot(destination_);
    // The file routes' folders all lie below it: its loss is one line.
    if (!IsPst()) written_.AddFolder(destination_);
    if (IsPst() && !StartSession(&why)) {
      FailUnwritten(u"PST session", why, CountMailboxes(0));
      return;
    }
    if (IsPst()) database_tag_ = DatabaseTag(g_ExportHandle);
    for (size_t index = 0; index < settings_.mailboxes.size(); ++index) {
      const SaveMailboxSelection& mailbox = settings_.mailboxes[index];
      if (Aborted()) break;
      if (callbacks_.mailbox_label) callbacks_.mailbox_label(mailbox.display_name);
      if (mailbox.display_name.IsEmpty()) continue;
      ExportMailbox(mailbox);
      const bool closed = !session_ || CloseMailboxPsts(&why);
      NoteClosedPsts();
      held_psts_.clear();  // held until the session has closed them
      if (!closed) {
        FailUnwritten(u"PST session", why, CountMailboxes(index + 1));
        break;
      }
    }
    if (session_) {
      try {
        session_.Logoff();
      } catch (const std::exception& error) {
        // Not an item: the items written stay counted (a file gone at
        // its check below fails them).
        outcome_.CountOutputFailure(0);
        Log(u"Failed: closing the PST files: " + DescribeError(error), SaveLogColour::kFailure);
      }
      session_.Release();
    }
    CheckWrittenOutputs();
  }

  // After the session has closed a mailbox's PSTs: each one's identity as
  // it was written, from the descriptor that has held it since the run
  // first saw the finished file, and each earlier file only read with its
  // identity when read, for the check at the end. A file both read and
  // written into is noted once, as written: its identity when read no
  // longer matches once this run has added to it.
  void NoteClosedPsts() {
    for (const OpenedPst& pst : opened_psts_) {
      int passed_over = 0;
      for (EarlierPst& earlier : earlier_psts_)
        if (earlier.path == pst.path) passed_over += std::exchange(earlier.passed_over, 0);
      written_.AddPst(pst.path, pst.held->Identity(), pst.saved, passed_over);
    }
    for (const EarlierPst& earlier : earlier_psts_)
      if (earlier.passed_over > 0) written_.AddPst(earlier.path, earlier.identity, 0, earlier.passed_over);
    opened_psts_.clear();
    earlier_psts_.clear();
    keys_in_mailbox_.clear();
  }

  // After the last item: every output counted saved (each PST, each item
  // file) must still be the one written at its path; the items of one that
  // is not are lost, and move from saved (or already in the PST) to failed.
  void CheckWrittenOutputs() {
    for (const LostOutput& lost : written_.Check()) {
      outcome_.saved -= lost.saved;
      outcome_.already_present -= lost.already_present;
      switch (lost.kind) {
        case LostOutput::Kind::kPst: FailLost(u"PST file " + lost.path, lost.saved + lost.already_present); break;
        case LostOutput::Kind::kFolder: FailLost(u"folder " + lost.path, lost.saved); break;
        case LostOutput::Kind::kFilesInFolder: FailFilesLost(lost.path, lost.files, lost.saved); break;
      }
    }
  }

  // Once a mailbox is exported: the session keeps every PST it opened until
  // Logoff, each with the engine's index of its whole file in memory, so a
  // run would hold the indexes of every mailbox it passed. Logging off and
  // on again closes them (each file is complete on disk); the next
  // mailbox's PST joins the session as the first one did.
  bool CloseMailboxPsts(CString* why) {
    try {
      session_.Logoff();
      session_.Logon(_variant_t(CString()), _variant_t(CString()), _variant_t(0), _variant_t(1), _variant_t(0),
                     _variant_t(0));
    } catch (const std::exception& error) {
      *why = u"the PST files cannot be closed (" + DescribeError(error) + u")";
      return false;
    }
    return true;
  }

  // The one session of a PST run; each store the sibling makes joins it by
  // its path as soon as it is made.
  bool StartSession(CString* why) {
    if (FAILED(CreateSessionByName(u"Redemption.RDOSession", session_)) || !session_) {
      *why = u"the session cannot be created";
      return false;
    }
    try {
      session_.Logon(_variant_t(CString()), _variant_t(CString()), _variant_t(0), _variant_t(1), _variant_t(0),
                     _variant_t(0));
    } catch (const std::exception& error) {
      *why = DescribeError(error);
      session_.Release();
      return false;
    }
    return true;
  }

  // ---- per mailbox --------------------------------------------------------

  void ExportMailbox(const SaveMailboxSelection& mailbox) {
    MailboxOutput output;
    output.base_name = names_.Take(mailbox.display_name);
    FolderSafePaths folder_names;
    for (const SaveMailboxFolder& folder : mailbox.folders) {
      const std::vector<const void*> identities(folder.level_items.begin(), folder.level_items.end());
      output.folder_levels[&folder] = folder_names.Take(folder.levels, identities);
    }
    std::optional<MailboxMessageTables2010> tables;  // private 2010 store: one index per mailbox
    OutputFailure failure;
    if (!(IsPst() ? ReadEarlierPsts(output, &failure) && MakePst(mailbox, output, &failure) : MakeTree(mailbox, output, &failure))) {
      FailUnwritten(failure, CountFolders(mailbox, 0, tables));
      ReleaseTables(tables);
      return;
    }
    for (size_t index = 0; index < mailbox.folders.size(); ++index) {
      if (Aborted()) break;
      if (IsPst() && !SplitIfNeeded(mailbox, output, &failure)) {
        FailUnwritten(failure, CountFolders(mailbox, index, tables));
        break;
      }
      ExportFolder(mailbox.folders[index], output, tables);
    }
    ReleaseTables(tables);
  }

  // The message lists a mailbox (a public store: a folder) was loaded for,
  // given back once it is exported; lists the folder listing had loaded
  // stay for its item list.
  static void ReleaseTables(std::optional<MailboxMessageTables2010>& tables) {
    if (tables) UnloadMailboxMessageTables2010(*tables);
  }

  // The PST file of the mailbox with split number `number` (none unsplit).
  CString PstPathOf(const MailboxOutput& output, int number) const {
    return PstPathNamed(output.base_name, settings_.split_bytes ? Number(number) : CString());
  }
  // The mailbox's PST "name.pst" (no suffix) or "name(suffix).pst".
  CString PstPathNamed(const CString& base_name, const CString& split_suffix) const {
    return PathJoin(destination_, PstStoreName(base_name, split_suffix) + u".pst");
  }

  // A resumed run: the keys of the items every file of the mailbox an
  // earlier run left holds, "name.pst" and "name(0).pst" ... "name(n).pst"
  // whatever this run's split setting (an earlier run may have had
  // another); split, the run goes on writing in the highest-numbered file
  // ("name(0).pst" when there is none), unsplit in "name.pst". A file
  // whose items cannot be read fails the mailbox: its items would be
  // written twice.
  bool ReadEarlierPsts(MailboxOutput& output, OutputFailure* failure) {
    keys_in_mailbox_.clear();
    earlier_psts_.clear();
    if (!ResumesPstFolders()) return true;
    bool found = false;
    if (!ReadKeysOfEarlierPst(output, PstPathNamed(output.base_name, CString()), &found, failure)) return false;
    constexpr int kMostFiles = 100000;
    int highest = -1;
    for (int number = 0; number < kMostFiles; ++number) {
      if (!ReadKeysOfEarlierPst(output, PstPathNamed(output.base_name, Number(number)), &found, failure)) return false;
      if (!found) break;
      highest = number;
    }
    if (settings_.split_bytes) output.split_counter = std::max(highest, 0);
    return true;
  }

  // Adds the keys of the PST at `path` when there is one (*found), once it
  // has read whole, and notes the file with its identity as read. A key
  // that two files hold is taken as the first one's.
  bool ReadKeysOfEarlierPst(MailboxOutput& output, const CString& path, bool* found, OutputFailure* failure) {
    HeldFile held;
    CString why;
    const HoldOutcome outcome = held.Hold(path, &why);
    *found = outcome != HoldOutcome::kMissing;
    if (!*found) return true;
    if (outcome != HoldOutcome::kHeld) {
      *failure = RefusedPst(outcome, why);
      return false;
    }
    if (!CheckedWhole(output, path, failure)) return false;
    std::unordered_set<std::u16string> keys;
    if (!ReadSourceKeysOfPst(path, keys, &why)) {
      *failure = UnreadablePst(path, why);
      return false;
    }
    const int file = static_cast<int>(earlier_psts_.size());
    earlier_psts_.push_back({path, held.Identity()});
    for (const std::u16string& key : keys) keys_in_mailbox_.emplace(key, file);
    return true;
  }

  // A PST of the mailbox that cannot be read: the run neither takes its
  // keys nor writes into it, and the mailbox fails.
  static OutputFailure UnreadablePst(const CString& path, const CString& why) {
    return UnusablePst(u"PST file " + path, u"its items cannot be read (" + why + u")");
  }

  // A PST an earlier run left is trusted (its items' keys taken as proof
  // that those items are there, folders and items added to it) only once
  // it reads whole: a damaged block, a B-tree that lost entries or a table
  // that disagrees with its folder would pass items over that the file
  // does not hold, or bury new ones in a file no reader opens. False with
  // the first fault found; the file is left as it is.
  bool CheckedWhole(MailboxOutput& output, const CString& path, OutputFailure* failure) {
    if (output.checked_psts.count(path.str())) return true;
    const pst_verify::Report report = pst_verify::VerifyFile(path.ToUtf8());
    if (!report.ok()) {
      *failure = UnreadablePst(path, CString::FromUtf8(report.problems.front()));
      return false;
    }
    output.checked_psts.insert(path.str());
    return true;
  }

  // Writes saving.txt for the mailbox's next PST and has the sibling make
  // it (or add the folders to an earlier run's file). The file is held
  // from then on; a link or anything but a regular file at its name is
  // refused, and no other name is taken (it would meet the split names and
  // the resume).
  bool MakePst(const SaveMailboxSelection& mailbox, MailboxOutput& output, OutputFailure* failure) {
    output.store_name = PstStoreName(output.base_name, settings_.split_bytes ? Number(output.split_counter) : CString());
    output.output_path = PstPathOf(output, output.split_counter);
    output.ready = false;
    Log(layout_ == 2007 ? u"Start create pst file" : u"Create pst file is processing");
    failure->what = u"PST file " + output.output_path;
    if (!InstructionValueIsSafe(output.output_path)) {
      *failure = {u"PST file " + output.output_path, u"the destination path holds a line break or \"<br>\""};
      return false;
    }
    std::vector<InstructionFolder> folders;
    for (const SaveMailboxFolder& folder : mailbox.folders) {
      folders.push_back({PstFolderPath(output, folder), SafeFolderKind(folder.kind)});
      if (layout_ == 2010) Log(FolderPath(output, folder, u'\\'));
    }
    const CString text = SavingInstructionsText(layout_, output.output_path, output.store_name, folders);
    if (layout_ == 2010) {
      CString shown = text;
      shown.TrimRight(u"\r\n");
      Log(shown);
    }
    auto held = std::make_unique<HeldFile>();
    CString why;
    HoldOutcome outcome = held->Hold(output.output_path, &why);
    if (outcome != HoldOutcome::kHeld && outcome != HoldOutcome::kMissing) {
      *failure = RefusedPst(outcome, why);
      return false;
    }
    if (outcome == HoldOutcome::kHeld && !CheckedWhole(output, output.output_path, failure)) return false;
    if (!RunSiblingCreate(sibling_, temp_folder_, destination_folder_, text, &why)) {
      *failure = {u"PST file " + output.output_path, why};
      return false;
    }
    if (outcome == HoldOutcome::kMissing) outcome = held->Hold(output.output_path, &why);
    if (outcome == HoldOutcome::kMissing) {
      *failure = {u"PST file " + output.output_path, u"the sibling program ended without making the file"};
      return false;
    }
    if (outcome != HoldOutcome::kHeld) {
      *failure = RefusedPst(outcome, why);
      return false;
    }
    const HeldFile* held_file = held.get();
    held_psts_.push_back(std::move(held));
    // The items go into the file this run just made, bound here by its
    // path. Found again by display name through the profile, they could go
    // into another file of the same name that another copy of the program,
    // running at the same moment, registered in between.
    try {
      session_.GetStores().AddPstStore(output.output_path, _variant_t(2), _variant_t(output.store_name));
    } catch (const std::exception& error) {
      *failure = {u"PST file " + output.output_path, DescribeError(error)};
      return false;
    }
    opened_psts_.push_back({output.output_path, held_file});
    output.ready = true;
    outcome_.outputs.push_back(output.output_path);
    return true;
  }

  bool MakeTree(const SaveMailboxSelection& mailbox, MailboxOutput& output, OutputFailure* failure) {
    output.output_path = PathJoin(destination_, output.base_name);
    output.ready = false;
    Log(layout_ == 2007 ? u"Create folder tree processing" : u"Create Folder Tree");
    CString why;
    if (destination_folder_.MakeFolders({output.base_name}, &why).IsEmpty()) {
      *failure = {u"the destination folder cannot be used", why};
      return false;
    }
    output.ready = true;
    outcome_.outputs.push_back(output.output_path);
    // A folder whose directory cannot be made here fails when it is walked.
    for (const SaveMailboxFolder& folder : mailbox.folders) destination_folder_.MakeFolders(FolderLevelsOnDisk(output, folder), &why);
    return true;
  }

  // The folder's distinct safe path below the mailbox, levels joined by `separator`.
  static CString FolderPath(const MailboxOutput& output, const SaveMailboxFolder& folder, char16_t separator) {
    const auto levels = output.folder_levels.find(&folder);
    return levels == output.folder_levels.end() ? SafeFolderPath(folder.levels, separator)
                                                : JoinFolderLevels(levels->second, separator);
  }
  static CString PstFolderPath(const MailboxOutput& output, const SaveMailboxFolder& folder) {
    return u"\\\\" + output.store_name + FolderPath(output, folder, u'\\');
  }
  static CString FolderDirectory(const MailboxOutput& output, const SaveMailboxFolder& folder) {
    return output.output_path + FolderPath(output, folder, u'/');
  }
  // The levels of FolderDirectory below the destination: the mailbox's
  // directory, then the folder's safe levels.
  static std::vector<CString> FolderLevelsOnDisk(const MailboxOutput& output, const SaveMailboxFolder& folder) {
    std::vector<CString> levels{output.base_name};
    const auto safe = output.folder_levels.find(&folder);
    if (safe != output.folder_levels.end()) {
      levels.insert(levels.end(), safe->second.begin(), safe->second.end());
    } else {
      for (const CString& level : folder.levels) levels.push_back(SafePathLevel(level));
    }
    return levels;
  }

  // Before a folder: a new PST when the current file, measured now, is
  // larger than the threshold. A folder always goes whole into one PST.
  // False with why when the next PST could not be made (the mailbox ends).
  bool SplitIfNeeded(const SaveMailboxSelection& mailbox, MailboxOutput& output, OutputFailure* failure) {
    if (!settings_.split_bytes) return true;
    if (!PstNeedsSplit(output.output_path, *settings_.split_bytes)) return true;
    ++output.split_counter;
    Log(u"Please wait... Create & Split PST File");
    return MakePst(mailbox, output, failure);
  }

  // ---- per folder ---------------------------------------------------------

  void ExportFolder(const SaveMailboxFolder& folder, MailboxOutput& output,
                    std::optional<MailboxMessageTables2010>& tables) {
    ItemExportContext context;
    context.export_kind = ExportKind::kSaveMailbox;
    context.temp_folder = temp_folder_;
    context.sibling_program = sibling_;
    context.destination_folder = &destination_folder_;
    context.target.mode = settings_.type;
    context.log = [this](const CString& line, bool failure) {
      Log(line, failure ? SaveLogColour::kFailure : SaveLogColour::kStep);
    };
    context.source_database = database_tag_;
    // The folder's directory stays open while its items are written, so
    // that each file is made from it instead of a walk from the destination.
    KeptFolder directory_kept;
    if (IsPst()) {
      const CString path = PstFolderPath(output, folder);
      Log(u"init folder for saving: " + path);
      if (callbacks_.folder_label) callbacks_.folder_label(path);
      try {
        context.target.pst_folder = session_.GetFolderByPath(path);
        context.target.pst_items = context.target.pst_folder.GetItems();
      } catch (const std::exception& error) {
        FailUnwritten(u"PST folder " + path, u"not found (" + DescribeError(error) + u")",
                      CountFolderItems(folder, tables));
        return;
      }
    } else {
      const CString directory = FolderDirectory(output, folder);
      Log(u"init folder for saving: " + directory);
      if (callbacks_.folder_label) callbacks_.folder_label(directory);
      CString why;
      if (destination_folder_.MakeFolders(FolderLevelsOnDisk(output, folder), &why, &directory_kept).IsEmpty()) {
        FailUnwritten(u"the destination folder cannot be used", why, CountFolderItems(folder, tables));
        return;
      }
      context.output_folder = directory;
      context.output_path = SaveMailboxOutputPath(directory);
    }
    if (layout_ == 2007)
      WalkFolder2007(folder, context);
    else
      WalkFolder2010(folder, context, tables);
    if (IsPst() && !opened_psts_.empty()) opened_psts_.back().saved += context.saved;
    outcome_.saved += context.saved;
    outcome_.failed += context.failed;
    outcome_.already_present += context.already_present;
    outcome_.skipped += context.skipped;
    if (callbacks_.progress) callbacks_.progress(ProgressBarStep::At(0));
  }

  // One item to its writer; an item file counted saved is noted for the
  // check at the end (PST items are checked with their PST).
  void WriteItem(const ExportItem& item, ItemExportContext& context) {
    context.written_files.clear();
    const ItemWriteResult result = WriteExportItem(item, context);
    if (result == ItemWriteResult::kSaved && !IsPst()) written_.AddItem(context.output_folder, context.written_files);
  }

  // Items a walk lost that no writer logged, each one a failure line: those
  // it could not read for want of a key, and those whose writer threw.
  static void FailLostItems(ItemExportContext& context, const std::vector<CString>& without_key,
                            const std::vector<CString>& writer_failures) {
    for (const CString& subject : without_key) LogItemFailed(context, subject, u"the item has no key: nothing of it can be read");
    for (const CString& subject : writer_failures) LogItemFailed(context, subject, u"the writer stopped with an error");
  }

  // Rows and tables of a 2007 folder the database could not give: each row
  // an item lost; a table lost whole hides how many items it held, so it
  // is a damaged table.
  void FailUnreadable2007(const SaveMailboxFolder& folder, const ItemWalkResult2007& result) {
    const CString path = SafeFolderPath(folder.levels, u'\\');
    for (int row : result.unreadable_rows)
      Fail(u"row " + Number(row) + u" of " + path, u"the row cannot be read from the database");
    FailUnreadableTables2007(folder, result.unreadable_tables);
  }
  void FailUnreadableTables2007(const SaveMailboxFolder& folder, const std::vector<CString>& tables) {
    for (const CString& table : tables)
      FailDamagedTable(table, u"the items of " + SafeFolderPath(folder.levels, u'\\'),
                       u"the folder's item table cannot be read from the database");
  }

  void WalkFolder2007(const SaveMailboxFolder& folder, ItemExportContext& context) {
    if (Aborted()) return;
    Log(u"Please wait extract folder information ");
    ItemWalkOptions2007 options;
    options.handle = g_ExportHandle;
    options.from_day = settings_.from_day;
    options.to_day = settings_.to_day;
    options.abort = &abort_;
    options.progress = callbacks_.progress;
    const ItemWalkResult2007 result = WalkFolderItems2007(folder.folder_id, options, [&](const ExportItem& item) {
      if (!StartItem()) return;
      WriteItem(item, context);
    });
    FailLostItems(context, result.without_key_subjects, result.writer_failure_subjects);
    FailUnreadable2007(folder, result);
  }

  // The message tables of the folder's mailbox: a private store's mailbox
  // has its own (the same for all its folders); a public store's folder
  // has its own.
  void LoadTables2010(const SaveMailboxFolder& folder, std::optional<MailboxMessageTables2010>& tables) {
    if (settings_.store_kind != u"public" && tables) return;
    ReleaseTables(tables);  // the previous folder's, in a public store
    if (!MailboxTablesLoaded2010(folder.folder_table_name, folder.folder_id)) {
      Log(u"Please wait... Loading Mailbox Header Informations");
      Log(u"Please wait... Loading Mailbox Body Informations");
    }
    tables.emplace(LoadMailboxMessageTables2010(nullptr, g_ExportHandle, folder.folder_table_name, folder.folder_id,
                                                callbacks_.progress));
    // Its messages are in no list, so no walk would meet them: fail them
    // here, once per table (how many there were cannot be told).
    if (!MessageTableReadable2010(g_ExportHandle, tables->HeaderTable()))
      FailDamagedTable(tables->HeaderTable(), u"the items of table " + tables->HeaderTable(),
                       u"the table cannot be read from the database");
  }

  // ---- counting what an output that cannot be made would have held ---------

  // The items of `folder` the run would hand to a writer, walked as a
  // written run walks them (date filter and all) with nothing read or
  // written; each one whose kind the chosen type has no writer for gets
  // its "Skipped: " line and count, as in a written run. Items the walk
  // could not read (no key, an unreadable row) count too: they are lost; a
  // table it could not read at all is a damaged table, told here.
  int CountFolderItems(const SaveMailboxFolder& folder, std::optional<MailboxMessageTables2010>& tables) {
    ItemExportContext context;
    context.export_kind = ExportKind::kSaveMailbox;
    context.target.mode = settings_.type;
    context.log = [this](const CString& line, bool failure) {
      Log(line, failure ? SaveLogColour::kFailure : SaveLogColour::kStep);
    };
    int items = 0;
    const auto count = [&](const ExportItem& item) {
      if (!SkipKindNotWritten(item, context)) ++items;
    };
    if (layout_ == 2007) {
      ItemWalkOptions2007 options;
      options.handle = g_ExportHandle;
      options.from_day = settings_.from_day;
      options.to_day = settings_.to_day;
      options.abort = &abort_;
      options.save_attachments = false;
      options.read_items = false;
      const ItemWalkResult2007 result = WalkFolderItems2007(folder.folder_id, options, count);
      items += result.without_key + static_cast<int>(result.unreadable_rows.size());
      FailUnreadableTables2007(folder, result.unreadable_tables);
    } else {
      LoadTables2010(folder, tables);
      ItemWalkOptions2010 options;  // no database: the walk reads no body row
      options.from_day = settings_.from_day;
      options.to_day = settings_.to_day;
      options.abort = &abort_;
      options.save_attachments = false;
      const ItemWalkResult2010 result = WalkFolderItems2010(
          *tables, folder.folder_id, options, [&](const ItemToWrite2010& item) { count(ExportItemFrom2010(item)); });
      items += result.without_key;
    }
    outcome_.skipped += context.skipped;
    return items;
  }

  // The items of a mailbox's folders from `first` on.
  int CountFolders(const SaveMailboxSelection& mailbox, size_t first,
                   std::optional<MailboxMessageTables2010>& tables) {
    int items = 0;
    for (size_t index = first; index < mailbox.folders.size() && !Aborted(); ++index)
      items += CountFolderItems(mailbox.folders[index], tables);
    return items;
  }

  // The items of every mailbox from `first` on.
  int CountMailboxes(size_t first) {
    int items = 0;
    for (size_t index = first; index < settings_.mailboxes.size() && !Aborted(); ++index) {
      const SaveMailboxSelection& mailbox = settings_.mailboxes[index];
      if (mailbox.display_name.IsEmpty()) continue;
      std::optional<MailboxMessageTables2010> tables;
      items += CountFolders(mailbox, 0, tables);
      ReleaseTables(tables);
    }
    return items;
  }

  void WalkFolder2010(const SaveMailboxFolder& folder, ItemExportContext& context,
                      std::optional<MailboxMessageTables2010>& tables) {
    if (Aborted()) return;  // before loading tables, which takes long on a large mailbox
    LoadTables2010(folder, tables);
    ItemWalkOptions2010 options;
    options.handle = g_ExportHandle;
    options.from_day = settings_.from_day;
    options.to_day = settings_.to_day;
    options.abort = &abort_;
    options.progress = callbacks_.progress;
    // An item whose key is on an item of a PST of the mailbox is there
    // already, counted with the file that holds it.
    if (ResumesPstFolders()) {
      options.already_present = [&](const MessageNode& message) {
        const auto found = keys_in_mailbox_.find(SourceKeyOf(database_tag_, message.key).str());
        if (found == keys_in_mailbox_.end()) return false;
        Log(u"Already in the PST: " + message.subject);
        ++context.already_present;
        ++earlier_psts_[found->second].passed_over;
        return true;
      };
    }
    const ItemWalkResult2010 result =
        WalkFolderItems2010(*tables, folder.folder_id, options, [&](const ItemToWrite2010& item) {
          if (!StartItem()) return;
          WriteItem(ExportItemFrom2010(item), context);
        });
    FailLostItems(context, result.without_key_subjects, result.writer_failure_subjects);
  }

  // ---- the end ------------------------------------------------------------

  // After what the run wrote: each table of the database read only in part
  // (by the scan or by this run) may have held items no walk could meet.
  void FailDamagedTables() {
    for (const DamagedTableFailure& failure : DamagedTableFailures(g_ExportHandle))
      FailDamagedTable(failure.table, failure.place, failure.why);
  }

  SaveMailboxOutcome Finish() {
    if (layout_ != 0 && !Aborted() && !refused_) FailDamagedTables();
    outcome_.style = MB_OK | MB_SYSTEMMODAL;
    if (refused_) {
      outcome_.ending = SaveMailboxEnding::kDestinationBusy;
      outcome_.message = AnotherExportIsWritingInto(destination_);
      outcome_.style |= MB_ICONWARNING;
    } else if (Aborted()) {
      outcome_.ending = SaveMailboxEnding::kAborted;
      outcome_.message = u"Abort process has been successfully completed";
    } else if (layout_ == 0) {
      outcome_.ending = SaveMailboxEnding::kNothingForLayout;
      outcome_.message = u"Nothing to export for this database layout.";
      outcome_.style |= MB_ICONWARNING;
    } else {
      outcome_.message = ExportEndMessage(outcome_);
      if (ExportSucceeded(outcome_)) {
        outcome_.ending = SaveMailboxEnding::kSaved;
      } else {
        outcome_.ending = SaveMailboxEnding::kSavedWithErrors;
        outcome_.style |= MB_ICONWARNING;
      }
    }
    if (callbacks_.end) callbacks_.end(outcome_);
    return outcome_;
  }

  const SaveMailboxSettings& settings_;
  const SaveMailboxCallbacks& callbacks_;
  const SaveMailboxAbortFlag& abort_;
  // Absolute: the sibling program runs in the temporary folder.
  const CString destination_;
  int layout_ = 0;
  CString temp_folder_;
  CString sibling_;
  IRdoSessionWrap session_;
  // The destination, held for the run; every folder and PST is made and
  // opened below it.
  HeldFolder destination_folder_;
  bool refused_ = false;  // another run holds the destination: nothing was written
  // PST: the tag of the database (part of every item's key); resuming: the
  // PST files of the current mailbox an earlier run left, and the keys of
  // the items they hold, each with the file (in earlier_psts_) it is in.
  CString database_tag_;
  std::vector<EarlierPst> earlier_psts_;
  std::unordered_map<std::u16string, int> keys_in_mailbox_;
  // The damaged tables the run has told, by name.
  std::unordered_set<std::u16string> damaged_tables_told_;
  // The PST files of the mailbox being exported, each held (locked) until
  // the session has closed them.
  std::vector<std::unique_ptr<HeldFile>> held_psts_;
  std::vector<OpenedPst> opened_psts_;
  // Every output counted saved, checked once after the last item.
  WrittenOutputs written_;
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
    outcome.message = ExportEndMessage(ExportCounts{0, 1, 0, 0});
    if (callbacks.log) callbacks.log(u"Failed: Save Mailbox: " + DescribeError(error), SaveLogColour::kFailure);
    if (callbacks.end) callbacks.end(outcome);
    return outcome;
  }
}
