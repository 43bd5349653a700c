#include "export/item_work_files.h"

#include <filesystem>
#include <system_error>

const std::vector<CString>& ItemWorkFileNames() {
  static const std::vector<CString> names = {
      u"/textbody.txt", u"/htmlbody.html", u"/rtfbody.txt", u"/blank.txt",    u"/blank.html",
      u"/temp.eml",     u"/temp.msg",      u"/tempbody.txt", u"/blankbody.txt", u"/temp.rtf"};
  return names;
}

int RemoveItemWorkFiles(const CString& temp_folder) {
  if (temp_folder.IsEmpty()) return 0;
  int left = 0;
  for (const CString& name : ItemWorkFileNames()) {
    const std::filesystem::path path((temp_folder + name).ToUtf8());
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || status.type() == std::filesystem::file_type::not_found) continue;
    if (status.type() == std::filesystem::file_type::directory) continue;
    if (!std::filesystem::remove(path, error) || error) ++left;
  }
  return left;
}
