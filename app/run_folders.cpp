// The folders of a run; see run_folders.h.
#include "app/run_folders.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/base/paths.h"

// Works out folders and titles by cutting path text: the running executable's path is read from
// the kernel's link, and the other functions cut a path at its last separator of either kind or
// close it with a slash.
CString ModulePath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return CString();
  return CString::FromUtf8(std::string(buffer, static_cast<size_t>(n)));
}

CString ProgramFolderFromModulePath(const CString& module_path) {
  const int cut = std::max(module_path.ReverseFind(u'/'), module_path.ReverseFind(u'\\'));
  if (cut < 0) return CString();
  return module_path.Left(cut + 1);
}

CString FileTitleFromPath(const CString& path) {
  const int cut = std::max(path.ReverseFind(u'/'), path.ReverseFind(u'\\'));
  // Without a separator cut is -1, so Mid starts at 0 and keeps the whole text.
  const CString name = path.Mid(cut + 1);
  const int dot = name.ReverseFind(u'.');
  return dot > 0 ? name.Left(dot) : name;
}

CString SystemTempPath() {
  CString tmp = SystemTempDirectory();
  if (tmp != u"/") tmp += u"/";
  return tmp;
}
