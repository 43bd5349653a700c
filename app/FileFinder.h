// Finding database files on disk: the search criteria, the recursive finder
// and the path splitter the search dialog lists its results with. No windows
// here: the dialog (FindFiles.h) registers a callback that keeps itself
// painted and lets the user stop a running search.
//
// On Linux a regular file counts as having the archive attribute and a
// directory as having the directory attribute only, so the dialog's
// attribute test (archive) lists files and never a directory named "x.edb".
// Directory symlinks are never followed (a link back up the tree would loop).
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>

#include "platform/base/CString.h"
#include "platform/base/collections.h"
#include "platform/base/ctime.h"

constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;

struct FileSearchCriteria {
  // Option flags.
  static constexpr uint32_t kSize = 1;
  static constexpr uint32_t kLastWriteTime = 2;
  static constexpr uint32_t kCreationTime = 4;
  static constexpr uint32_t kLastAccessTime = 8;
  static constexpr uint32_t kAttributes = 16;
  static constexpr uint32_t kContainsText = 32;

  FileSearchCriteria() { Reset(); }
  // Empty folder, mask "*.*", no options, every time range at "now".
  void Reset();

  CString base_folder;
  CString name_mask;
  CString text_to_find;
  int search_subfolders = 0;
  uint32_t options = 0;
  uint64_t size_from = 0, size_to = 0;  // bytes, inclusive
  int64_t creation_from = 0, creation_to = 0;
  int64_t last_write_from = 0, last_write_to = 0;
  int64_t last_access_from = 0, last_access_to = 0;
  uint32_t attribute_mask = 0;
};

struct stat;
class CFileFinder;
// Callback codes: a match was appended, an entry did not match, a folder's
// own entries are about to be examined, progress of the contained-text test.
constexpr int FF_FOUND = 0;
constexpr int FF_DISCARDED = 1;
constexpr int FF_FOLDER = 2;
constexpr int FF_FINDTEXT = 3;
using FileFinderCallback = void (*)(CFileFinder* finder, int code, void* user_value);

// A path split into drive (always empty here), directory (with its leading
// and trailing "/"), name and extension; reads size and times of the file.
class CPath {
 public:
  CPath() = default;
  CPath(const CString& path, bool is_folder = false, bool has_arguments = false);
  virtual ~CPath() = default;
  void SetPath(const CString& path, bool is_folder = false, bool has_arguments = false);

  // Name plus "." and extension (just the name without an extension).
  CString GetFileName() const;
  // "." plus extension, or empty.
  CString GetExtension() const;
  // Drive plus directory (ends with "/").
  CString GetLocation() const;
  CString GetFileTitle() const { return m_name; }
  // The text the object was built from (as_built), or the parts joined.
  CString GetPath(bool with_arguments = false, bool as_built = true) const;
  bool IsRelative() const { return m_relative; }
  operator LPCTSTR();

  // Size in bytes (0 when the file cannot be read), 64-bit.
  uint64_t GetFileSize();
  // 0 creation (the status-change time on Linux), 1 last access, 2 last write.
  CTime GetFileTime(int which);
  bool FillFileInfo();

 private:
  CString m_text;
  CString m_drive;
  CString m_directory;
  CString m_name;
  CString m_extension;
  bool m_relative = false;
  CString m_fullPath;
  struct Info {
    uint32_t attributes = 0;
    int64_t creation = 0, last_access = 0, last_write = 0;
    uint64_t size = 0;
  } m_info;
};

// Appends "\" (or "/" with use_slash) unless the text is empty or already
// ends with either.
CString AddTrailingSeparator(const CString& text, bool use_slash = true);

class CFileFinder {
 public:
  CFileFinder() = default;
  virtual ~CFileFinder() = default;

  // Walks the criteria's base folder (subfolders first when asked) and
  // appends every match; returns the number of paths found so far (the list
  // is not emptied first). Stops early when StopSearch was called.
  int FindFiles(const FileSearchCriteria& criteria);
  void SetCallback(FileFinderCallback callback, void* user_value);
  void StopSearch() { m_stop.store(true); }
  bool IsStopped() const { return m_stop.load(); }
  CString GetSearchingFolder() const { return m_searchingFolder; }
  int GetFileCount() const { return static_cast<int>(m_found.GetSize()); }
  // The path at `index`, or an empty path outside 0 .. count-1.
  CPath GetFilePath(int index) const;
  void RemoveAll() { m_found.RemoveAll(); }
  // Case-insensitive (ASCII letters) search of `text` in the file's bytes.
  bool FindTextInFile(const CString& path, const CString& text);

 private:
  int FindFilesIn(const FileSearchCriteria& criteria, int depth);
  bool Matches(const FileSearchCriteria& criteria, const CString& path, const struct stat& info);
  void Notify(int code);

  CStringArray m_found;
  std::atomic<bool> m_stop{false};
  FileFinderCallback m_callback = nullptr;
  void* m_userValue = nullptr;
  CString m_searchingFolder;
};
