#include "vostrel/saving_instructions.h"

#include <filesystem>
#include <system_error>

#include "platform/base/file.h"
#include "platform/base/paths.h"

namespace vostrel {
namespace {

std::u16string Lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

// Splits at "<br>" (any case), CR and LF; empty pieces are dropped.
std::vector<std::u16string> SplitFields(const std::u16string& text) {
  std::vector<std::u16string> fields;
  std::u16string current;
  auto flush = [&] {
    if (!current.empty()) fields.push_back(current);
    current.clear();
  };
  for (size_t i = 0; i < text.size();) {
    if (text[i] == u'\r' || text[i] == u'\n') {
      flush();
      ++i;
    } else if (text[i] == u'<' && i + 4 <= text.size() && Lower(text.substr(i, 4)) == u"<br>") {
      flush();
      i += 4;
    } else {
      current.push_back(text[i++]);
    }
  }
  flush();
  return fields;
}

bool HasControlCharacter(const std::u16string& s) {
  for (char16_t c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

bool DecodeInstructionText(const std::string& bytes, std::u16string& text, std::string* error) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF)
    return Fail(error, "big-endian UTF-16 is not an encoding of the instruction file");
  if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    if (bytes.size() % 2 != 0) return Fail(error, "the UTF-16 text has an odd number of bytes");
    text.clear();
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) text.push_back(static_cast<char16_t>(byte(i) | (byte(i + 1) << 8)));
    return true;
  }
  size_t start = bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF ? 3 : 0;
  text = Utf8ToUtf16(std::string_view(bytes).substr(start));
  return true;
}

int FolderTypeOfKind(const std::u16string& kind) {
  const std::u16string k = Lower(kind);
  if (k == u"calendar") return 9;
  if (k == u"contact") return 10;
  if (k == u"journal") return 11;
  if (k == u"note") return 12;
  if (k == u"task") return 13;
  return 5;
}

namespace {

// The keyed lines of an instruction text, before they are checked.
struct InstructionLines {
  std::u16string pst_path;                   // PSTFILENAME
  std::u16string first_line_path;            // XXPSTFILENAME / exPSTFILENAME
  std::vector<std::u16string> folder_paths;  // FOLDERNAME, one per folder entry
};

// Reads every field as "key: value" into `lines` and `out` (the mailbox
// name, a folder entry per FOLDERNAME with the kind of the "type" line that
// follows it). Fails on a line without a key, an unknown key, a "type" with
// no FOLDERNAME before it, or two different PST files or mailbox names.
bool ReadInstructionLines(const std::u16string& text, InstructionLines& lines, SavingInstructions& out,
                          std::string* error) {
  bool kind_open = false;  // the last FOLDERNAME still waits for its "type"
  for (const std::u16string& field : SplitFields(text)) {
    const size_t colon = field.find(u':');
    if (colon == std::u16string::npos)
      return Fail(error, "a line has no key: \"" + Utf16ToUtf8(field.substr(0, 80)) + "\"");
    const std::u16string key = field.substr(0, colon);
    std::u16string value = field.substr(colon + 1);
    if (!value.empty() && value[0] == u' ') value.erase(0, 1);
    if (key == u"XXPSTFILENAME" || key == u"exPSTFILENAME") {
      lines.first_line_path = value;
    } else if (key == u"PSTFILENAME") {
      if (!lines.pst_path.empty() && lines.pst_path != value) return Fail(error, "two different PST files are named");
      lines.pst_path = value;
    } else if (key == u"MailBoxName") {
      if (!out.mailbox_name.empty() && out.mailbox_name != value)
        return Fail(error, "two different mailbox names are given");
      out.mailbox_name = value;
    } else if (key == u"FOLDERNAME") {
      lines.folder_paths.push_back(value);
      out.folders.push_back({{}, u"Folder"});
      kind_open = true;
    } else if (key == u"type") {
      if (!kind_open) return Fail(error, "a \"type\" line does not follow a FOLDERNAME line");
      out.folders.back().kind = value;
      kind_open = false;
    } else {
      return Fail(error, "unknown key \"" + Utf16ToUtf8(key.substr(0, 40)) + "\"");
    }
  }
  return true;
}

// The PST path the lines agree on (PSTFILENAME, else the first line's) into
// `pst_path`, with the mailbox name checked. Fails when none is given, two
// differ, or a name holds what it must not.
bool CheckPathAndMailboxName(const InstructionLines& lines, const SavingInstructions& out, std::u16string& pst_path,
                             std::string* error) {
  pst_path = lines.pst_path.empty() ? lines.first_line_path : lines.pst_path;
  if (pst_path.empty()) return Fail(error, "no PSTFILENAME is given");
  if (!lines.first_line_path.empty() && lines.first_line_path != pst_path)
    return Fail(error, "two different PST files are named");
  if (out.mailbox_name.empty()) return Fail(error, "no MailBoxName is given");
  if (HasControlCharacter(out.mailbox_name) || out.mailbox_name.find_first_of(u"\\/") != std::u16string::npos)
    return Fail(error, "the mailbox name holds a separator or a control character");
  if (HasControlCharacter(pst_path)) return Fail(error, "the PST path holds a control character");
  return true;
}

// The file name is the part from the mailbox's name: it must be one the
// safe-name helper would make, so it can neither climb out of the
// destination nor be a name the system reserves. Backslashes are no
// separators here.
bool CheckPstFileName(const std::u16string& pst_path, std::string* error) {
  const size_t slash = pst_path.rfind(u'/');
  const std::u16string file_name = slash == std::u16string::npos ? pst_path : pst_path.substr(slash + 1);
  if (file_name.empty() || MakeSafeName(CString(file_name), CString(u"mailbox.pst"), 255).str() != file_name)
    return Fail(error, "the PST file name is not a safe file name: \"" + Utf16ToUtf8(file_name.substr(0, 120)) + "\"");
  if (file_name.size() < 5 || Lower(file_name.substr(file_name.size() - 4)) != u".pst")
    return Fail(error, "the PST file name does not end in .pst");
  return true;
}

// FOLDERNAME: "\\" + store name, then the folder's levels, into each
// folder's levels. Fails on a control character or a path outside the store.
bool SplitFolderPaths(const std::vector<std::u16string>& folder_paths, SavingInstructions& out, std::string* error) {
  const std::u16string store_key = Lower(out.mailbox_name);
  for (size_t i = 0; i < folder_paths.size(); ++i) {
    const std::u16string& path = folder_paths[i];
    if (HasControlCharacter(path)) return Fail(error, "a folder path holds a control character");
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (start < path.size() && path[start] == u'\\') ++start;
    while (start <= path.size()) {
      size_t end = path.find(u'\\', start);
      if (end == std::u16string::npos) end = path.size();
      if (end > start) parts.push_back(path.substr(start, end - start));
      start = end + 1;
    }
    if (parts.empty() || Lower(parts[0]) != store_key)
      return Fail(error, "the folder \"" + Utf16ToUtf8(path.substr(0, 200)) + "\" is not in the store \"" +
                             Utf16ToUtf8(out.mailbox_name) + "\"");
    out.folders[i].levels.assign(parts.begin() + 1, parts.end());
  }
  return true;
}

}  // namespace

bool ParseSavingInstructions(const std::u16string& text, SavingInstructions& out, std::string* error) {
  out = SavingInstructions();
  InstructionLines lines;
  if (!ReadInstructionLines(text, lines, out, error)) return false;
  std::u16string pst_path;
  if (!CheckPathAndMailboxName(lines, out, pst_path, error)) return false;
  if (!CheckPstFileName(pst_path, error)) return false;
  out.pst_path_utf8 = Utf16ToUtf8(pst_path);
  if (!SplitFolderPaths(lines.folder_paths, out, error)) return false;
  // A FOLDERNAME of the store itself names nothing to create.
  std::erase_if(out.folders, [](const FolderToCreate& f) { return f.levels.empty(); });
  return true;
}

bool ReadSavingInstructions(const CString& path, SavingInstructions& out, std::string* error) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path.ToUtf8(), ec);
  if (ec) return Fail(error, "cannot read " + path.ToUtf8() + ": " + ec.message());
  if (size > kMaxInstructionBytes) return Fail(error, path.ToUtf8() + " is too large for an instruction file");
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return Fail(error, "cannot read " + path.ToUtf8());
  std::u16string text;
  if (!DecodeInstructionText(bytes, text, error)) return false;
  return ParseSavingInstructions(text, out, error);
}

}  // namespace vostrel
