// The finder, the criteria and the path splitter; see FileFinder.h.
#include "app/FileFinder.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A walk deeper than this is a file system we do not want to descend
// anyway; it also bounds the recursion when symlinks are not involved.
constexpr int kMaxDepth = 256;

// A directory reports only its directory bit, even without write permission. A regular file with
// mode 0444 gives archive plus read-only, and one with 0644 gives archive alone.
uint32_t AttributesOf(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  uint32_t attributes = S_ISREG(info.st_mode) ? FILE_ATTRIBUTE_ARCHIVE : 0u;
  if (!(info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

// Both ends count as inside; a range whose start lies after its end accepts nothing.
bool InRange(int64_t value, int64_t from, int64_t to) { return from <= value && value <= to; }

}  // namespace

// ---- criteria ------------------------------------------------------------------------------

void FileSearchCriteria::Reset() {
  base_folder.Empty();
  name_mask = u"*.*";
  text_to_find.Empty();
  search_subfolders = 0;
  // With no option bit set, Matches skips its tests and the name mask alone decides.
  options = 0;
  size_from = size_to = 0;
  // One clock reading fills both ends of the date ranges, so a caller that switches on a date test
  // has to set its range too.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  creation_from = creation_to = now;
  last_write_from = last_write_to = now;
  last_access_from = last_access_to = now;
  attribute_mask = 0;
}

// ---- CPath -------------------------------------------------------------------------------

CString AddTrailingSeparator(const CString& text, bool use_slash) {
  // Empty text stays empty; a separator added here would turn "no folder" into the root.
  if (text.IsEmpty()) return text;
  const char16_t last = text[text.GetLength() - 1];
  if (last == u'/' || last == u'\\') return text;
  return text + (use_slash ? u"/" : u"\\");
}

CPath::CPath(const CString& path, bool is_folder, bool has_arguments) { SetPath(path, is_folder, has_arguments); }

// Splits without touching the disk: "/data/store/mail.old.edb" becomes directory "/data/store/",
// name "mail.old" and extension "edb". The drive part stays empty.
void CPath::SetPath(const CString& path, bool is_folder, bool /*has_arguments: never used by the search*/) {
  m_text = path;
  m_drive.Empty();
  m_directory.Empty();
  m_name.Empty();
  m_extension.Empty();
  m_fullPath.Empty();
  CString work = path;
  // Only the working copy loses its quotes; m_text keeps the path exactly as given.
  work.Trim(u"\"");
  // Directory: everything up to and including the last separator.
  const int slash = std::max(work.ReverseFind(u'/'), work.ReverseFind(u'\\'));
  CString name = work;
  // ReverseFind gives -1 for a missing separator, so the maximum is the last one of either kind,
  // or -1 when the whole text is a name.
  if (slash >= 0) {
    m_directory = work.Left(slash + 1);
    name = work.Mid(slash + 1);
  }
  m_directory.Replace(u"\\", u"/");
  m_relative = !m_directory.IsEmpty() && m_directory[0] != u'/';
  if (is_folder) {
    // The last part of a folder path joins the directory, leaving name and extension empty whether
    // or not the path ended in a separator.
    if (!name.IsEmpty()) m_directory = AddTrailingSeparator(AddTrailingSeparator(m_directory) + name);
    return;
  }
  // A leading dot starts a hidden name, not an extension.
  const int dot = name.ReverseFind(u'.');
  if (dot > 0) {
    m_name = name.Left(dot);
    m_extension = name.Mid(dot + 1);
  } else {
    m_name = name;
  }
  if (m_name.IsEmpty()) m_extension.Empty();
}

CString CPath::GetFileName() const {
  return m_extension.IsEmpty() ? m_name : m_name + u"." + m_extension;
}

CString CPath::GetExtension() const { return m_extension.IsEmpty() ? CString() : u"." + m_extension; }

CString CPath::GetLocation() const { return m_drive + m_directory; }

// The as-built form is the caller's text, quotes and backslashes included; the other is put
// together from the split parts.
CString CPath::GetPath(bool /*with_arguments*/, bool as_built) const {
  if (as_built) return m_text;
  return m_drive + m_directory + GetFileName();
}

// The text is kept in m_fullPath because the returned pointer must outlive this call; the next
// conversion or SetPath invalidates it.
CPath::operator LPCTSTR() {
  m_fullPath = GetPath(false, true);
  return m_fullPath;
}

// The record is zeroed first, so a failed stat leaves zeros rather than the previous file's
// values.
bool CPath::FillFileInfo() {
  m_info = Info{};
  struct stat info{};
  if (stat(GetPath(false, false).ToUtf8().c_str(), &info) != 0) return false;
  m_info.attributes = AttributesOf(info);
  m_info.size = static_cast<uint64_t>(info.st_size);
  // On POSIX systems st_ctime moves with inode changes such as a new mode or owner; Matches
  // compares the same value for its creation range.
  m_info.creation = static_cast<int64_t>(info.st_ctime);
  m_info.last_access = static_cast<int64_t>(info.st_atime);
  m_info.last_write = static_cast<int64_t>(info.st_mtime);
  return true;
}

uint64_t CPath::GetFileSize() {
  // The file is examined anew on each call, and one that cannot be examined counts as size 0.
  FillFileInfo();
  return m_info.size;
}

CTime CPath::GetFileTime(int which) {
  FillFileInfo();
  switch (which) {
    case 0: return CTime(static_cast<time_t>(m_info.creation));
    case 1: return CTime(static_cast<time_t>(m_info.last_access));
    default: return CTime(static_cast<time_t>(m_info.last_write));
  }
}

// ---- CFileFinder ----------------------------------------------------------------------------

void CFileFinder::SetCallback(FileFinderCallback callback, void* user_value) {
  m_callback = callback;
  m_userValue = user_value;
}

CPath CFileFinder::GetFilePath(int index) const {
  // A bad index yields a path built from empty text instead of reading outside m_found.
  if (index < 0 || index >= GetFileCount()) return CPath(CString());
  return CPath(m_found[index]);
}

// Runs on the searching thread, so the search waits until the callback returns.
void CFileFinder::Notify(int code) {
  if (m_callback) m_callback(this, code, m_userValue);
}

int CFileFinder::FindFiles(const FileSearchCriteria& criteria) {
  // The stop flag is cleared here and not in the recursion, so a stop raised inside a subfolder
  // ends the outer levels too. Finds are appended to what m_found already holds, and the result is
  // that total.
  m_stop.store(false);
  return FindFilesIn(criteria, 0);
}

int CFileFinder::FindFilesIn(const FileSearchCriteria& criteria, int depth) {
  const CString base = AddTrailingSeparator(criteria.base_folder);
  const std::string base_utf8 = base.ToUtf8();
  // Read the folder's entries once; a folder that cannot be read adds nothing.
  std::vector<std::string> names;
  if (DIR* dir = opendir(base_utf8.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir promises no order; sorting by bytes makes the order of results repeatable.
  std::sort(names.begin(), names.end());

  if (criteria.search_subfolders && depth < kMaxDepth) {
    for (const std::string& name : names) {
      if (m_stop.load()) break;
      struct stat link_info{};
      // lstat: a symlink to a directory is not descended into.
      if (lstat((base_utf8 + name).c_str(), &link_info) != 0 || !S_ISDIR(link_info.st_mode)) continue;
      // Each subfolder gets its own copy, so the base folder of this level stays intact for the
      // next sibling.
      FileSearchCriteria sub = criteria;
      sub.base_folder = base + CString::FromUtf8(name);
      FindFilesIn(sub, depth + 1);
    }
  }

  // Set after the recursion, which overwrites it, so that the FF_FOLDER callback sees this folder
  // and not its last subfolder.
  m_searchingFolder = base;
  Notify(FF_FOLDER);
  // Under FNM_PERIOD a leading dot must be written out in the mask: "*.edb" does not find
  // ".old.edb".
  const std::string mask = criteria.name_mask.ToUtf8();
  for (const std::string& name : names) {
    if (m_stop.load()) break;
    // "*.edb" finds "UPPER.EDB" too: names are compared without regard to case.
    if (fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
    const CString path = base + CString::FromUtf8(name);
    struct stat info{};
    // stat follows links where the descent above does not: a link is judged by its target, and a
    // dangling one is discarded.
    bool matched = stat((base_utf8 + name).c_str(), &info) == 0 && Matches(criteria, path, info);
    // The trailing separator marks a found folder, and makes CPath read it as a directory without
    // a name.
    if (matched) m_found.Add(S_ISDIR(info.st_mode) ? AddTrailingSeparator(path) : path);
    // Names that fail the mask are skipped silently; FF_DISCARDED reports those that passed it but
    // failed here.
    Notify(matched ? FF_FOUND : FF_DISCARDED);
  }
  return GetFileCount();
}

// Each option bit switches on one test, and all those switched on must pass. The text search comes
// last because it has to read the file.
bool CFileFinder::Matches(const FileSearchCriteria& c, const CString& path, const struct stat& info) {
  // One shared bit is enough: a mask of archive and read-only accepts a writable regular file. An
  // empty mask accepts nothing.
  if ((c.options & FileSearchCriteria::kAttributes) && !(AttributesOf(info) & c.attribute_mask)) return false;
  if (c.options & FileSearchCriteria::kSize) {
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size < c.size_from || size > c.size_to) return false;
  }
  if ((c.options & FileSearchCriteria::kLastWriteTime) &&
      !InRange(info.st_mtime, c.last_write_from, c.last_write_to))
    return false;
  if ((c.options & FileSearchCriteria::kCreationTime) && !InRange(info.st_ctime, c.creation_from, c.creation_to))
    return false;
  if ((c.options & FileSearchCriteria::kLastAccessTime) &&
      !InRange(info.st_atime, c.last_access_from, c.last_access_to))
    return false;
  // Only regular files are opened, since reading a pipe, for instance, could block the search.
  if ((c.options & FileSearchCriteria::kContainsText) &&
      (!S_ISREG(info.st_mode) || !FindTextInFile(path, c.text_to_find)))
    return false;
  return true;
}

bool CFileFinder::FindTextInFile(const CString& path, const CString& text) {
  std::string needle = text.ToUtf8();
  // Empty text counts as found without the file being opened.
  if (needle.empty()) return true;
  for (char& ch : needle) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::ifstream in(path.ToUtf8(), std::ios::binary);
  if (!in) return false;
  // Blocks with an overlap of the needle's length, so a match across two
  // blocks is found; progress is reported every 10 blocks.
  constexpr size_t kBlock = 64 * 1024;
  std::string window;
  std::vector<char> block(kBlock);
  // A short last read ends the stream but its bytes are still searched before the loop condition
  // sees that. A stop also leaves the loop, and the file then counts as not matching.
  for (int blocks = 1; in && !m_stop.load(); ++blocks) {
    in.read(block.data(), static_cast<std::streamsize>(kBlock));
    const size_t got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i)
      window.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(block[i]))));
    if (window.find(needle) != std::string::npos) return true;
    // For a needle of 5 bytes the last 5 stay, so a match with 1 to 4 bytes in this block
    // completes in the next. The window thus never exceeds one block plus the needle.
    if (window.size() > needle.size()) window.erase(0, window.size() - needle.size());
    if (blocks % 10 == 0) Notify(FF_FINDTEXT);
  }
  return false;
}
