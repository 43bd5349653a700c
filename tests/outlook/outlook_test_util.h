// Helpers of the Outlook stand-in's tests: running the independent readers
// as black boxes, and a small reader of compound files over libgsf that
// lists storages and streams and decodes property streams.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tw_outlook_test {

// Runs a shell command; returns its exit status and puts stdout in *out.
int RunCommand(const std::string& command, std::string* out);
// Single-quoted for the shell.
std::string Quote(const std::string& text);
// True when the program is on PATH (msgconvert) or the module imports
// (python3 -c "import olefile").
bool HaveMsgconvert();
bool HavePythonModule(const std::string& module);
const char* Python();  // the system's python3 (with python3-olefile)

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// A compound file as our tests see it.
struct CfbEntry {
  bool is_storage = false;
  std::string data;  // stream bytes
};
struct CfbFile {
  bool ok = false;
  std::string root_clsid;                 // 16 raw bytes
  std::map<std::string, CfbEntry> entries;  // "a/b/c" paths
};
CfbFile ReadCfb(const std::filesystem::path& path);

// One entry of a property stream.
struct PropEntry {
  uint32_t tag = 0;
  uint32_t flags = 0;
  uint64_t value = 0;  // fixed value, or size in the low 32 bits
};
// Entries after a header of header_size bytes.
std::vector<PropEntry> ParsePropertyStream(const std::string& stream, size_t header_size);

}  // namespace tw_outlook_test
