// Helpers of the export tests: a scratch folder, files, and the
// independent readers run as black boxes on our output.
#pragma once
#include <filesystem>
#include <map>
#include <string>

namespace tw_export_test {

// A fresh folder under the system temp folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);

// Runs a shell command; its exit code (-1 when it cannot run) and stdout.
int RunCommand(const std::string& command, std::string* out);
std::string Quote(const std::string& text);
bool HavePython();
bool HaveProgram(const std::string& name);

// Reads an .eml file with Python's email package under policy.strict and
// returns its fields: "error" (empty when the message parsed without any
// defect, in the message, a part or a header), "from", "to", "cc", "bcc",
// "subject", "date" (ISO 8601 with offset), "body" (the first text part's
// content), "body_type", "attachments" (count), "att<i>.name",
// "att<i>.data" (hex of the decoded bytes).
std::map<std::string, std::string> ReadEmlWithPython(const std::string& eml_path);

}  // namespace tw_export_test
