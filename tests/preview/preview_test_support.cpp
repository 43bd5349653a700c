/*
 * Gives a test its own temporary folder and reads back the files written there. The constructor
 * saves g_TempFolder and redirects it, and the destructor restores it, so nested objects must end
 * in reverse order. ReadUtf16Page builds on ReadBytes, where a file that cannot be opened reads as
 * empty and so fails the mark check.
 */
#include "preview_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "util/util_globals.h"

namespace tw_preview_test {

ScopedTempFolder::ScopedTempFolder(const std::string& name_with_specials) {
  static int counter = 0;
  path_ = std::filesystem::temp_directory_path() /
          ("tw-preview-" + std::to_string(getpid()) + "-" + std::to_string(++counter)) / name_with_specials;
  std::filesystem::create_directories(path_);
  saved_temp_folder_ = g_TempFolder;
  g_TempFolder = CString::FromUtf8(path_.string());
}

ScopedTempFolder::~ScopedTempFolder() {
  g_TempFolder = saved_temp_folder_;
  std::error_code ignored;
  // The parent is the numbered folder made for this object; the error code keeps a failed removal
  // from throwing out of the destructor.
  std::filesystem::remove_all(path_.parent_path(), ignored);
}

std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

CString ReadUtf16Page(const std::filesystem::path& file) {
  std::string bytes = ReadBytes(file);
  EXPECT_GE(bytes.size(), 2u) << file;
  if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE') {
    ADD_FAILURE() << "no FF FE mark: " << file;
    return CString();
  }
  std::u16string text;
  // Low byte first: E9 00 gives 0x00E9. Without the unsigned casts a signed char E9 would extend
  // to 0xFFE9. An odd last byte is dropped.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return CString(std::move(text));
}

}  // namespace tw_preview_test
