// The folders of a run; see run_folders.h.
#include "app/run_folders.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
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

CString MakePrivateFolder(const CString& wanted) {
  if (wanted.IsEmpty()) return CString();
  const std::string path = wanted.ToUtf8();
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
    struct stat st{};
    // lstat: a symlink planted under a shared folder is refused, as is a
    // folder that belongs to someone else.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()) {
      if ((st.st_mode & 0077) != 0) chmod(path.c_str(), 0700);
      return wanted;
    }
  }
  std::string pattern = path + "-XXXXXX";
  if (mkdtemp(pattern.data())) return CString::FromUtf8(pattern);
  return CString();
}
