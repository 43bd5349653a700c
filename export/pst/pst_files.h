// The outputs of one mailbox before its folders are walked: the names of
// its PST file (or directory) and store, the instruction file "saving.txt"
// the sibling program reads, the sibling run itself, and the file size the
// split test measures.
//
// Record values (mailbox and folder names, folder kinds) become path parts
// and instruction lines only through the safe-name helper, level by level:
// no separator, control character (CR, LF), "<" or ">" (so no "<br>"),
// "."/"..", trailing dot or blank survives, and the length is bounded. The
// sibling is started with an argument vector, never through a shell.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/base/CString.h"
#include "platform/base/held_folder.h"

// The safe form of one name level of a path (MakeSafeName; "_" when
// nothing is left), with "Deleted Items" written "Deleted-Items".
CString SafePathLevel(const CString& name);

// The safe folder path below the mailbox, levels joined with `separator`
// and each level preceded by it: {"Inbox", "a/b"} -> "\Inbox\a_b".
CString SafeFolderPath(const std::vector<CString>& levels, char16_t separator);

// The safe levels joined into a path, each level preceded by `separator`.
CString JoinFolderLevels(const std::vector<CString>& safe_levels, char16_t separator);

// Hands out the safe folder levels of one mailbox's folders: each level
// made safe (SafePathLevel), and a level whose safe name a sibling folder
// already has (compared without case, as the mailbox names are) made
// distinct by " (2)", " (3)", ... so that two folders never share a PST
// folder or a directory ("." and "..", "a/b" and "a_b" and "A_B").
// Sibling folders are told apart by `identities` (one per level, such as
// the tree items; null or missing: the level's own text). The same folder
// asked again gets the same levels.
class FolderSafePaths {
 public:
  std::vector<CString> Take(const std::vector<CString>& levels, const std::vector<const void*>& identities);

 private:
  struct Level {
    CString safe_name;
    std::set<std::u16string> taken_by_children;  // lower-case safe names
  };
  std::vector<Level> levels_{Level{}};  // [0] is the mailbox itself
  std::map<std::pair<std::size_t, std::u16string>, std::size_t> children_;  // (parent, identity) -> level
};

// Hands out the safe base names of a run's mailboxes: each mailbox's safe
// display name, made distinct from the ones handed out before (compared
// without case, as Windows file names are) by " (2)", " (3)", ...
class MailboxSafeNames {
 public:
  CString Take(const CString& display_name);

 private:
  std::set<std::u16string> taken_;
};

// The safe mailbox name of a PST: base + "(" + suffix + ")" when the split
// suffix is not empty, else base.
CString PstStoreName(const CString& base, const CString& split_suffix);

struct InstructionFolder {
  CString pst_path;  // "\\" + store name + safe folder path ("\"-separated)
  CString kind;      // the folder kind word, made safe
};

// The text of "saving.txt" as the 2007 (layout 2007) or 2010 maker writes
// it: lines ending in CR LF, keys and "<br>" exactly as the sibling reads
// them. `pst_path` and `store_name` must hold no CR, LF or "<br>"
// (InstructionValueIsSafe).
CString SavingInstructionsText(int layout, const CString& pst_path, const CString& store_name,
                               const std::vector<InstructionFolder>& folders);
// False when the value holds a CR, an LF or "<br>" (any case): it would
// end its field early and could add a line.
bool InstructionValueIsSafe(const CString& value);

// The kind word written for a folder: its safe form, "Folder" when empty.
CString SafeFolderKind(const CString& kind);

// Writes `text` as "saving.txt" into `work_folder` (UTF-8 with the mark EF BB
// BF, replaced whole) and runs `sibling` with the one argument "create" in
// that folder, handing it `destination` (the held folder the PST lies in,
// platform/base/handed_folder.h), waiting for it. True only when the
// sibling ran and exited 0; otherwise *why says what went wrong (for the
// red log line).
bool RunSiblingCreate(const CString& sibling, const CString& work_folder, const HeldFolder& destination,
                      const CString& text, CString* why);

// The size of the file at `path` in bytes (64-bit); 0 when the path is
// empty, cannot be examined or is not a regular file.
std::uint64_t MeasureFileSize(const CString& path);

// The split test: true when the PST at `pst_path`, measured now, is larger
// than `threshold` bytes (equal is not enough).
bool PstNeedsSplit(const CString& pst_path, std::uint64_t threshold);
