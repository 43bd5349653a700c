// Names on disk of both exports (Save Mailbox's file routes and the list
// export): the two subject rules that name an item's file (or a list
// export attachment folder), the one cleaner every component from a record
// value passes (subjects, tree folder names, attachment names), and the
// book of names one run has handed out, so that nothing is ever
// overwritten, neither this run's files nor an earlier run's.
//
// Pure path work: nothing here writes a file except the folders that
// OutputNames::TakeFolder makes. The files themselves are published under
// the names handed out without ever replacing anything (WorkFile,
// platform/base/file.h): a name taken in between gets the book's next one.
#pragma once
#include <cstddef>
#include <map>
#include <set>
#include <string>

#include "platform/base/CString.h"

// The 2007 subject rule: an empty subject becomes `empty_word` ("None
// Subject" for item files, "NoneSubject" for attachment folders); then
// every \ / : * " < > | ? is removed. Nothing else changes. A subject made
// only of removed characters gives an empty name.
CString MakeSafeSubject2007(const CString& subject, const CString& empty_word);

// The 2010 subject rule: the first 20 UTF-16 units (a surrogate pair at
// the cut is not split: the name then keeps 19), each of \ / : ! ? * < > |
// " made a blank, every blank made a dash, white space trimmed at both
// ends. An empty subject gives an empty name.
CString MakeSafeSubject2010(const CString& subject);

// The longest component the cleaner makes, in UTF-8 bytes, extension
// included (file systems allow 255; room is left for " (NNN)").
constexpr std::size_t kMaxNameBytes = 200;

// One component made safe for the destination folder:
//  - "/" and "\" (separators), control characters (below 0x20, 0x7F and
//    0x80-0x9F) and unpaired surrogates become "_";
//  - "." and ".." and an empty result become `fallback`;
//  - the stem is cut so that stem + extension take at most `max_bytes`
//    bytes of UTF-8, on a character boundary (a surrogate pair is never
//    split); the extension (with its dot, may be empty) is always kept.
// Every other character, blanks and dots included, stays as it is.
CString CleanNameComponent(const CString& stem, const CString& extension = CString(),
                           const CString& fallback = CString(u"untitled"), std::size_t max_bytes = kMaxNameBytes);

// True when `path` resolves to a place inside `folder` (not the folder
// itself): symlinks of the existing part of the path are followed, the
// last component is taken as it stands. False when the folder does not
// resolve.
bool IsPathInsideFolder(const CString& folder, const CString& path);

// The names handed out in one run, per folder. A name is taken when this
// book handed it out before or when anything (file, folder, dangling link)
// stands at that path on disk; a taken name gets " (2)", " (3)", ... before
// its extension. Compared exactly (the destination is a Linux folder).
class OutputNames {
 public:
  // The full path of a new file `stem` + `extension` in `folder` (stem and
  // extension cleaned, then numbered when taken), reserved for this run.
  // "" when no name inside the folder can be made (the folder does not
  // resolve or escapes through a link, or 10,000 numbers are taken).
  CString TakeFile(const CString& folder, const CString& stem, const CString& extension,
                   const CString& fallback = CString(u"untitled"));
  // The same for a new folder, which is created (one level, mode 0777 &
  // ~umask) so that no other writer can take it; "" with `why` set when
  // it cannot be made.
  CString TakeFolder(const CString& folder, const CString& name, CString* why,
                     const CString& fallback = CString(u"untitled"));
  // How many names were handed out in `folder`.
  std::size_t CountIn(const CString& folder) const;

 private:
  CString TakeName(const CString& folder, const CString& stem, const CString& extension, const CString& fallback);
  std::map<std::u16string, std::set<std::u16string>> taken_;
};
