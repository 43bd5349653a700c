#include "export/item_work_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

const std::vector<CString>& ItemWorkFileNames() {
  static const std::vector<CString> names = {
      u"/textbody.txt", u"/htmlbody.html", u"/rtfbody.txt", u"/blank.txt",    u"/blank.html",
      u"/temp.eml",     u"/temp.msg",      u"/tempbody.txt", u"/blankbody.txt", u"/temp.rtf"};
  return names;
}

int RemoveItemWorkFiles(const CString& temp_folder) {
  if (temp_folder.IsEmpty()) return 0;
  const std::string folder = temp_folder.ToUtf8();
  int left = 0;
  // One unlink per name: this runs before every item, and most names are
  // absent. unlink never removes a folder; a failed unlink counts only
  // when a non-folder still stands under the name.
  for (const CString& name : ItemWorkFileNames()) {
    const std::string path = folder + name.ToUtf8();
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) continue;
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;  // gone, unreachable, or a folder
    ++left;
  }
  return left;
}
