// Paths of a run: the one join helper, the program's and the current
// folder, the temporary folder, the fallback for folders we cannot write,
// and the safe-name helper for names that come from record values.
// All paths use "/" as the separator; a backslash is never a separator.
#pragma once
#include <string>
#include <vector>

#include "platform/base/CString.h"

// Joins a folder and a name with exactly one "/" between them. A name that
// starts with "/" or "\" (the program's "\name" suffixes) loses that mark.
CString PathJoin(const CString& folder, const CString& name);

// `path` (UTF-8) without the slashes at its end; "/" stays "/". The one
// spelling of a folder's path that folders are looked up and compared by.
std::string WithoutTrailingSlashes(std::string path);

// The folder of the running executable (no trailing "/").
CString GetProgramFolder();
// The process's working folder at start: recorded on the first call (call it
// early in main) and unchanged afterwards.
CString GetStartFolder();

// The user's data folder for this program: $XDG_DATA_HOME, else
// ~/.local/share, followed by "/Tarnwell" (created when missing).
CString GetUserDataFolder();
// `folder` when it exists (or can be created) and is writable; otherwise
// the same relative place under the user's data folder, quietly. `folder`
// is one of the program's own (program folder, start folder or a child).
CString WritableFolderOr(const CString& folder);

// Creates `wanted` with mode 0700 (or takes it when it exists), and returns
// it when it is a real folder of this user (never a symlink, never a folder
// of another owner; a group- or world-accessible one is made private).
// The process then holds the folder for the rest of its run; a folder that
// another running process holds is passed over like a foreign one.
// Otherwise a fresh private folder `wanted` + "-XXXXXX" (mkdtemp) is made and
// returned. Empty when neither can be made.
CString MakePrivateFolder(const CString& wanted);

// The system temporary path: $TMPDIR when it is an absolute path naming a
// folder, else "/tmp" (a TMPDIR that names nothing, or a file, would leave
// the run without any temporary folder). No trailing "/".
CString SystemTempDirectory();

// SystemTempDirectory() + "/Tarnwell", made by MakePrivateFolder on the
// first call and kept for the rest of the run. Empty on failure.
CString GetPrivateTempFolder();

// Creates a folder and its missing parents (mode 0777 & ~umask); true when
// it exists afterwards.
bool CreateFolderPath(const CString& path);
bool PathExists(const CString& path);
// `path` as an absolute path: a relative one is taken from the process's
// working folder (as it is now) and made lexically normal; an absolute one
// is returned as given; an empty one stays empty. A run makes its
// destination absolute before it starts, so that a program it starts in
// another folder writes where the run expects.
CString AbsolutePath(const CString& path);
bool IsFolder(const CString& path);

// Names the program uses for its own files in the temporary and work
// folders; a name from a record value never takes one of them.
const std::vector<CString>& ReservedOutputNames();

// Turns a name that comes from a record value (subject, folder name,
// attachment name) into a file name that stays inside `folder` and does not
// overwrite earlier output:
//  - separators ("/", "\"), control characters and the characters Windows
//    forbids in names (: * ? " < > |) become "_"; leading/trailing blanks
//    and dots are trimmed; "." and ".." and an empty result become
//    `fallback` (or "untitled");
//  - the length is bounded (at most `max_units` UTF-16 units and one and a
//    half UTF-8 bytes a unit, so 120 units give at most 180 bytes and the
//    name with its number and extension fits the file system's 255;
//    extension kept);
//  - a reserved name, a name that already exists in `folder`, or one this
//    process has already handed out for `folder` gets a numbered variant
//    "stem (2).ext", "stem (3).ext", ...
// Returns the final name (not the path); callers must use what it returns.
// `extension` (with its dot, e.g. ".eml") is appended when not empty.
CString MakeSafeUniqueName(const CString& folder, const CString& wanted, const CString& extension = CString(),
                           const CString& fallback = CString(), int max_units = 120);
// Only the cleaning part (no uniqueness): the name a value would get.
CString MakeSafeName(const CString& wanted, const CString& fallback = CString(), int max_units = 120);
