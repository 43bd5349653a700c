// A fuzz target as a plain program: runs LLVMFuzzerTestOneInput once per
// file, so the normal (g++, ASan/UBSan) build and CTest replay the seed
// corpus and every saved crash input without libFuzzer. A crash fixed once
// stays fixed: its input under tests/fuzz/crashes/<target>/ runs on every
// test run.
//
//   replay_<target> SEED_DIR [DIR_OR_FILE ...]
//
// SEED_DIR must hold at least one input (an empty seed folder means the
// generator broke, and the replay would prove nothing); the other arguments
// may be missing folders (no crash saved yet). Exit status 0 when every
// input ran; a finding aborts with the sanitizer's report.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// Regular files of a folder in name order (a stable order makes a report
// name the same input every run), or the path itself when it is a file.
std::vector<fs::path> InputsOf(const fs::path& path) {
  std::vector<fs::path> inputs;
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return {path};
  if (!fs::is_directory(path, ec)) return inputs;
  for (const auto& entry : fs::directory_iterator(path, ec)) {
    if (entry.is_regular_file(ec) && entry.path().filename().string()[0] != '.') inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

bool RunOne(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An exact-size heap copy, as libFuzzer hands its inputs over: a read one
  // byte past the end is caught here too.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() ? bytes.size() : 1]);
  std::copy(bytes.begin(), bytes.end(), copy.get());
  std::fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
  LLVMFuzzerTestOneInput(copy.get(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SEED_DIR [DIR_OR_FILE ...]\n", argv[0]);
    return 2;
  }
  const std::vector<fs::path> seeds = InputsOf(argv[1]);
  if (seeds.empty()) {
    std::fprintf(stderr, "replay: no seed inputs in %s\n", argv[1]);
    return 1;
  }
  size_t count = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    for (const fs::path& input : i == 1 ? seeds : InputsOf(argv[i])) {
      ok = RunOne(input) && ok;
      ++count;
    }
  }
  std::printf("replay: %zu inputs\n", count);
  return ok ? 0 : 1;
}
