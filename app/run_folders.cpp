// The folders of a run; see run_folders.h.
#include "app/run_folders.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>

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
  const CString name = path.Mid(cut + 1);
  const int dot = name.ReverseFind(u'.');
  return dot > 0 ? name.Left(dot) : name;
}

CString SystemTempPath() {
  std::string tmp = "/tmp";
  if (const char* t = getenv("TMPDIR"); t && *t == '/') tmp = t;
  while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
  if (tmp != "/") tmp += '/';
  return CString::FromUtf8(tmp);
}
