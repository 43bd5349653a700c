/*
 * Turns mailbox and folder names into path parts that are cleaned and distinct, builds the
 * instruction text that carries them, and runs the sibling program on that text. Names are cleaned
 * before they are compared, so two that differ only in replaced characters still come out apart.
 * The names already given out live in the two Take classes, so one object has to serve every name
 * that must differ. The text builder only joins what it is given; values are to be checked before
 * they reach it.
 */
#include "export/pst/pst_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/base/file.h"
#include "platform/base/handed_folder.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"

namespace {

// Folder levels and store names stay well below the file-name limit, so
// "name (2)(13).pst" still fits.
constexpr int kMaxLevelUnits = 120;

CString Lowered(CString text) {
  text.MakeLower();
  return text;
}

// `base`, or base + " (2)", " (3)", ... : the first one not in `taken`
// (compared without case), which it is then added to.
CString DistinctName(const CString& base, std::set<std::u16string>& taken) {
  // The insert is both the test and the reservation. With "inbox" taken, "Inbox" fails at n = 1
  // and "Inbox (2)" is tried; if a folder really bears that name, "Inbox (3)" follows. Only the
  // set's key is lowered, the returned name keeps its case.
  for (int n = 1;; ++n) {
    CString candidate = base;
    if (n > 1) {
      CString number;
      number.Format(u" (%d)", n);
      candidate += number;
    }
    if (taken.insert(Lowered(candidate).str()).second) return candidate;
  }
}

}  // namespace

CString SafePathLevel(const CString& name) {
  CString level = MakeSafeName(name, CString(u"_"), kMaxLevelUnits);
  // Runs after the length limit was applied, which still holds because both spellings have 13
  // characters.
  level.Replace(u"Deleted Items", u"Deleted-Items");
  return level;
}

CString SafeFolderPath(const std::vector<CString>& levels, char16_t separator) {
  std::vector<CString> safe_levels;
  for (const CString& level : levels) safe_levels.push_back(SafePathLevel(level));
  return JoinFolderLevels(safe_levels, separator);
}

CString JoinFolderLevels(const std::vector<CString>& safe_levels, char16_t separator) {
  CString path;
  for (const CString& level : safe_levels) {
    path += separator;
    path += level;
  }
  return path;
}

std::vector<CString> FolderSafePaths::Take(const std::vector<CString>& levels,
                                           const std::vector<const void*>& identities) {
  std::vector<CString> safe_levels;
  std::size_t parent = 0;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // The "#" and "=" prefixes keep the two sorts of key apart: a folder whose text is "#12" is
    // stored as "=#12". A folder asked for once with an identity and once without counts as two
    // folders.
    const void* identity = i < identities.size() ? identities[i] : nullptr;
    // A tree item names one folder; without one, the text is all there is.
    const CString key = identity ? CString::FromUtf8("#" + std::to_string(reinterpret_cast<std::uintptr_t>(identity)))
                                 : u"=" + levels[i];
    // levels_.size() is the index the new level gets from the push_back below, so nothing may be
    // added to levels_ in between. Indexes stay valid when the vector grows, unlike pointers.
    auto [found, is_new] = children_.try_emplace({parent, key.str()}, levels_.size());
    if (is_new) {
      const CString name = DistinctName(SafePathLevel(levels[i]), levels_[parent].taken_by_children);
      levels_.push_back(Level{name, {}});
    }
    parent = found->second;
    safe_levels.push_back(levels_[parent].safe_name);
  }
  return safe_levels;
}

CString MailboxSafeNames::Take(const CString& display_name) {
  // Names with nothing usable left become "mailbox", then "mailbox (2)".
  return DistinctName(MakeSafeName(display_name, CString(u"mailbox"), kMaxLevelUnits), taken_);
}

CString PstStoreName(const CString& base, const CString& split_suffix) {
  if (split_suffix.IsEmpty()) return base;
  return base + u"(" + split_suffix + u")";
}

bool InstructionValueIsSafe(const CString& value) {
  return value.Find(u'\r') < 0 && value.Find(u'\n') < 0 && Lowered(value).Find(u"<br>") < 0;
}

CString SafeFolderKind(const CString& kind) { return MakeSafeName(kind, CString(u"Folder"), 64); }

CString SavingInstructionsText(int layout, const CString& pst_path, const CString& store_name,
                               const std::vector<InstructionFolder>& folders) {
  const CString line_end = u"\r\n";
  // Both layouts end their head with this line, so 2007 has three lines before the folders and any
  // other layout two.
  const CString pst_and_name = u"PSTFILENAME: " + pst_path + u"<br>MailBoxName: " + store_name + u"<br>" + line_end;
  CString text;
  if (layout == 2007) {
    // The 2007 maker's second line repeats the store name after an empty field.
    text = u"XXPSTFILENAME: " + pst_path + u"<br>" + line_end;
    text += u"<br>MailBoxName: " + store_name + u"<br>" + line_end;
  } else {
    text = u"exPSTFILENAME: " + pst_path + u"<br>" + line_end;
  }
  text += pst_and_name;
  for (const InstructionFolder& folder : folders)
    text += u"FOLDERNAME: " + folder.pst_path + u"<br>type: " + folder.kind + u"<br>" + line_end;
  return text;
}

bool RunSiblingCreate(const CString& sibling, const CString& work_folder, const HeldFolder& destination,
                      const CString& text, CString* why) {
  const CString instructions = PathJoin(work_folder, CString(u"saving.txt"));
  // The file must be in place before the launch, since the sibling reads it from its working
  // folder.
  if (!WriteFileAtomically(instructions, "\xEF\xBB\xBF" + text.ToUtf8())) {
    *why = u"cannot write " + instructions;
    return false;
  }
  if (access(sibling.ToUtf8().c_str(), X_OK) != 0) {
    *why = u"the sibling program " + sibling + u" is missing or cannot run";
    return false;
  }
  // Started in the work folder (where it reads saving.txt), with an argument
  // vector: nothing in a path or name is ever parsed by a shell. Its reason
  // for a refusal goes into the log line.
  const CString errors_file = PathJoin(work_folder, CString(u"vostrel-errors.txt"));
  ProgramLaunch launch{.program = sibling, .arguments = {u"create"}, .look_up_in_path = false,
                       .working_folder = work_folder, .error_file = errors_file};
  HandFolderTo(launch, destination);
  const ProgramEnd end = RunProgram(launch);
  using Outcome = ProgramEnd::Outcome;
  if (end.outcome == Outcome::kNotPrepared || end.outcome == Outcome::kNotStarted) {
    *why = u"cannot start " + sibling + u": " + CString::FromUtf8(std::strerror(end.error_number));
    return false;
  }
  // Without an exit status success cannot be shown, so this counts as failure.
  if (end.outcome == Outcome::kLost) {
    *why = u"lost the sibling program's exit status";
    return false;
  }
  if (end.outcome == Outcome::kExited && end.exit_status == 0) return true;
  CString code;
  if (end.outcome == Outcome::kExited)
    code.Format(u"the sibling program ended with exit status %d", end.exit_status);
  else
    code.Format(u"the sibling program was ended by signal %d", end.signal_number);
  std::string said;
  // The sibling's own words are optional: if they cannot be read, the status alone is reported.
  // Exit status 3 with "disk full" and a line end gives "... exit status 3 (disk full)".
  if (ReadWholeFile(errors_file, said) && !said.empty()) {
    said = said.substr(0, 400);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    code += u" (" + CString::FromUtf8(said) + u")";
  }
  *why = code;
  return false;
}

std::uint64_t MeasureFileSize(const CString& path) {
  if (path.IsEmpty()) return 0;
  struct stat info {};
  // A directory has a size of its own, which must not pass for that of a PST.
  if (stat(path.ToUtf8().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

// A missing file measures 0 and so never asks for a split. At a threshold of 1073741824, one byte
// more is needed.
bool PstNeedsSplit(const CString& pst_path, std::uint64_t threshold) { return MeasureFileSize(pst_path) > threshold; }
