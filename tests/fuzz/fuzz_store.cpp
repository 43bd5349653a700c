// libFuzzer target: a mutated store database through the headless scan, the
// listing of every folder and the spooling of every row's body and
// attachments, as store-dump --spool runs them. The damage the edb target
// reaches only inside the reader shows here in the store's readers, which
// trust the tables' columns and values.
//
// Input: one byte that chooses the layout (its value modulo 3: 2007, 2010,
// 2013), then the database file. fuzz-seeds writes the store samples so.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/base/CString.h"
#include "tests/tools/store-dump/store_dump.h"

namespace {

// The file the scan opens: in a folder of this process, rewritten per input.
const std::string& InputPath() {
  static const std::string path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz_store-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    return std::string(made ? made : ".") + "/store.edb";
  }();
  return path;
}

bool WriteInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(InputPath().c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || !WriteInput(data + 1, size - 1)) return 0;
  static const char16_t* const kLayouts[] = {u"2007", u"2010", u"2013"};
  tw_store_dump::HeadlessScan scan;
  scan.Run(CString::FromUtf8(InputPath()), kLayouts[data[0] % 3]);
  scan.Dump(/*with_rows=*/true, /*with_spool=*/true);
  // A scan of no file releases what this one kept open and listed, so that
  // the next input starts as a fresh program would.
  scan.Run(CString::FromUtf8(InputPath() + ".none"), kLayouts[data[0] % 3]);
  return 0;
}
