#include "util/string_functions.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/paths.h"
#include "util/util_globals.h"

void SplitString(std::vector<std::string>& list, const std::string& text, const std::string& separator) {
  list.clear();
  if (separator.empty()) {
    list.push_back(text);
    return;
  }
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string::npos) break;
    list.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  list.push_back(text.substr(start));
}

CString TokenAfterSeparator(CString text, CString separator) {
  if (separator.IsEmpty()) return CString();
  const int first = text.Find(separator);
  if (first < 0) return CString();
  const int from = first + separator.GetLength();
  const int second = text.Find(separator, from);
  return second < 0 ? text.Mid(from) : text.Mid(from, second - from);
}

namespace {

// The text lowered as CompareNoCase lowers it, whole: CompareNoCase reads its
// right-hand text only up to a NUL, which is no order at all (two texts that
// differ only after a NUL are each greater than the other).
std::u16string SortKey(const CString& text) {
  CString lowered = text;
  lowered.MakeLower();
  return lowered.str();
}

}  // namespace

BOOL CSortStringArray::CompareAndSwap(INT_PTR i) {
  if (i < 0 || i + 1 >= GetSize()) throw std::out_of_range("CSortStringArray::CompareAndSwap");
  if (SortKey(GetAt(i)) <= SortKey(GetAt(i + 1))) return FALSE;
  const CString held = GetAt(i);
  SetAt(i, GetAt(i + 1));
  SetAt(i + 1, held);
  return TRUE;
}

void CSortStringArray::Sort() {
  const INT_PTR count = GetSize();
  if (count < 2) return;
  // Each text lowered once, then a stable sort: the order the neighbour
  // exchanges of CompareAndSwap end in, in n log n rather than n squared.
  std::vector<std::pair<std::u16string, CString>> keyed;
  keyed.reserve(static_cast<size_t>(count));
  for (INT_PTR i = 0; i < count; ++i) keyed.emplace_back(SortKey(GetAt(i)), GetAt(i));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (INT_PTR i = 0; i < count; ++i) SetAt(i, keyed[static_cast<size_t>(i)].second);
}

CString BuildAttachmentPathList(CString names) {
  CString result;
  const std::u16string& text = names.str();
  size_t start = 0;
  // Every piece ends with ";"; what follows the last ";" is not a name.
  for (size_t end = text.find(u';'); end != std::u16string::npos; start = end + 1, end = text.find(u';', start)) {
    const CString name(text.substr(start, end - start));
    if (name.IsEmpty() || name == u"." || name == u".." || name.FindOneOf(u"/\\") >= 0) continue;
    const CString path = PathJoin(g_TempFolder, name);
    if (access(path.ToUtf8().c_str(), F_OK) == 0) result += path + u";";
  }
  return result;
}

int DeleteAllFilesInFolder(const CString& folder) {
  if (folder.IsEmpty()) return 1;
  const std::string base = folder.ToUtf8();
  DIR* dir = opendir(base.c_str());
  if (!dir) return 1;
  std::vector<std::string> files;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = base + "/" + name;
    struct stat st{};
    // A link is removed as itself, never followed.
    if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) files.push_back(path);
  }
  closedir(dir);
  for (const std::string& path : files) unlink(path.c_str());
  return 1;
}

void FileWriteWideChars(const char16_t* units, size_t count, FILE* stream, bool text_mode) {
  if (!units || count == 0 || !stream) return;
  std::string bytes;
  bytes.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const char16_t unit = units[i];
    if (unit == 0 || unit > 0xFF) continue;
    if (text_mode && unit == u'\n') bytes += '\r';
    bytes += static_cast<char>(unit);
  }
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
}

int FileWriteNonZeroBytes(const unsigned char* bytes, size_t count, FILE* stream, bool text_mode) {
  if (!bytes || !stream) return 1;
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] == 0) continue;
    if (text_mode && bytes[i] == '\n') out += '\r';
    out += static_cast<char>(bytes[i]);
  }
  std::fwrite(out.data(), 1, out.size(), stream);
  return 1;
}

CString CopyString(const CString& text) { return text; }
