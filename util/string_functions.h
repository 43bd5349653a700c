// Small string and file functions shared by the scan, the body spoolers,
// the previews and the exporters: splitting, a case-insensitive sort,
// attachment paths in the temporary folder, emptying a folder, and writing
// runs of characters or bytes to a C stream. No shared state.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/CString.h"
#include "platform/base/collections.h"

// Replaces `list` with the pieces of `text` between occurrences of
// `separator` (which must not be empty). The piece after the last
// occurrence is always added: "a;b;" gives a, b and an empty piece; an empty
// text gives one empty piece.
void SplitString(std::vector<std::string>& list, const std::string& text, const std::string& separator);

// The pieces of one text, read by index.
class StringTokenizer {
 public:
  StringTokenizer(const std::string& text, const std::string& separator) { SplitString(pieces_, text, separator); }
  size_t size() const { return pieces_.size(); }
  int GetCount() const { return static_cast<int>(pieces_.size()); }
  const std::string& operator[](size_t index) const { return pieces_.at(index); }
  const std::vector<std::string>& pieces() const { return pieces_; }

 private:
  std::vector<std::string> pieces_;
};

// The piece between the first and the second occurrence of `separator` (to
// the end when it occurs once); empty when it does not occur.
CString TokenAfterSeparator(CString text, CString separator);

// A string array with a stable, case-insensitive sort.
class CSortStringArray : public CStringArray {
 public:
  ~CSortStringArray() override = default;
  // Exchanges elements i and i + 1 when element i is greater (compared as
  // CompareNoCase does, but over the whole text, a NUL included); TRUE when
  // it did. Throws std::out_of_range for an index outside the array.
  BOOL CompareAndSwap(INT_PTR i);
  // The order that exchanging neighbours with CompareAndSwap until none is
  // greater ends in: case-insensitive, equal texts in their order before.
  void Sort();
};

// The paths (g_TempFolder + "/" + name, each followed by ";") of the names
// in a ";"-terminated list whose files exist in the temporary folder. Names
// are taken as UTF-16, so every name can be found; a name that holds a path
// separator or is "." or ".." is never looked up outside the folder.
CString BuildAttachmentPathList(CString names);

// Deletes every file directly in `folder` (subfolders stay). Nothing for an
// empty folder text. Always 1.
int DeleteAllFilesInFolder(const CString& folder);

// Writes each non-zero unit up to U+00FF as one byte; units above U+00FF
// are left out. text_mode writes LF as CR LF. Nothing for a null pointer,
// a count of 0 or a null stream.
void FileWriteWideChars(const char16_t* units, size_t count, FILE* stream, bool text_mode = false);
// Writes each non-zero byte unchanged (LF as CR LF in text_mode). Returns 1.
int FileWriteNonZeroBytes(const unsigned char* bytes, size_t count, FILE* stream, bool text_mode = false);

CString CopyString(const CString& text);
