// Shared by the preview tests: a private temporary folder set as the run's
// g_TempFolder for one test, and file readers.
#pragma once
#include <filesystem>
#include <string>

#include "platform/base/CString.h"

namespace tw_preview_test {

// Makes a fresh folder, points g_TempFolder at it, and removes it again.
class ScopedTempFolder {
 public:
  explicit ScopedTempFolder(const std::string& name_with_specials = "tw preview");
  ~ScopedTempFolder();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path File(const char* name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  CString saved_temp_folder_;
};

std::string ReadBytes(const std::filesystem::path& file);
// A UTF-16LE file with the mark FF FE back as text; fails the test when the
// mark is missing.
CString ReadUtf16Page(const std::filesystem::path& file);

}  // namespace tw_preview_test
