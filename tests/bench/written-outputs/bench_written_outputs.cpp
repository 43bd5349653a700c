// What the end check of a run costs at 200,000 item files: the files are
// made once in a scratch folder below a held destination (200 folders of
// 1,000, the way a large Save Mailbox run lays them out, plus one PST),
// each noted with its identity; then the check runs again and again over
// them with nothing changed, and once more with every tenth file gone.
// Prints the time per check; nothing is timed as a test.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "export/written_output.h"
#include "platform/base/file.h"
#include "platform/base/held_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 1000;

// A file as small as an item file can be; its identity from its descriptor.
WrittenFile MakeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return {CString::FromUtf8(path), FileIdentity()};
  const bool written = ::write(fd, "item", 4) == 4;
  const FileIdentity identity = written ? FileIdentityOfDescriptor(fd) : FileIdentity();
  ::close(fd);
  return {CString::FromUtf8(path), identity};
}

struct Outputs {
  std::string scratch;
  HeldFolder held;
  WrittenOutputs written;
  std::vector<std::string> every_tenth;

  Outputs() {
    std::string pattern = (fs::temp_directory_path() / "bench-written-XXXXXX").string();
    scratch = mkdtemp(pattern.data()) ? pattern : std::string();
    const std::string root = scratch + "/Korvane";
    CString why;
    held.Hold(CString::FromUtf8(root), &why);
    written.SetRoot(CString::FromUtf8(root));
    written.AddFolder(CString::FromUtf8(root));
    for (int folder = 0; folder < kFolders; ++folder) {
      const std::string directory = root + "/Mailbox/Folder " + std::to_string(folder);
      fs::create_directories(directory);
      for (int file = 0; file < kFilesPerFolder; ++file) {
        const std::string path = directory + "/Message about the budget " + std::to_string(file) + ".eml";
        written.AddItem(CString::FromUtf8(directory), {MakeFile(path)});
        if (file % 10 == 0) every_tenth.push_back(path);
      }
    }
    const WrittenFile pst = MakeFile(root + "/Mailbox.pst");
    written.AddPst(pst.path, pst.identity, 0, 0);
  }
  ~Outputs() {
    std::error_code ignored;
    if (!scratch.empty()) fs::remove_all(scratch, ignored);
  }
};

Outputs& TheOutputs() {
  static Outputs outputs;
  return outputs;
}

void BM_CheckNothingChanged(benchmark::State& state) {
  Outputs& outputs = TheOutputs();
  for (auto _ : state) {
    const std::vector<LostOutput> lost = outputs.written.Check();
    if (!lost.empty()) state.SkipWithError("an output was found gone");
    benchmark::DoNotOptimize(lost);
  }
  state.counters["items"] = static_cast<double>(outputs.written.ItemCount());
}
BENCHMARK(BM_CheckNothingChanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs after the one above (registration order): every tenth file removed.
void BM_CheckEveryTenthFileGone(benchmark::State& state) {
  Outputs& outputs = TheOutputs();
  for (const std::string& path : outputs.every_tenth) ::unlink(path.c_str());
  for (auto _ : state) {
    const std::vector<LostOutput> lost = outputs.written.Check();
    if (lost.size() != static_cast<size_t>(kFolders)) state.SkipWithError("not one line per folder");
    benchmark::DoNotOptimize(lost);
  }
}
BENCHMARK(BM_CheckEveryTenthFileGone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
