// The contact instruction route: the two hand-over files and the run of
// the sibling program in the private temporary folder.
#include "export/contact_route.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/file.h"
#include "platform/base/handed_folder.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"

namespace {

std::string Utf16LeWithMark(const std::u16string& text) {
  std::string bytes = "\xff\xfe";
  bytes.reserve(2 + 2 * text.size());
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xff));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

bool HasLineBreak(const CString& text) { return text.Find(u'\r') >= 0 || text.Find(u'\n') >= 0; }

// Removes the hand-over files on every path out of the route.
struct HandOverFiles {
  std::vector<CString> paths;
  ~HandOverFiles() {
    for (const CString& path : paths) std::remove(path.ToUtf8().c_str());
  }
};

// The first line of the sibling's standard error, at most 300 characters.
CString FirstLine(const CString& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return CString();
  bytes = bytes.substr(0, bytes.find('\n'));
  if (bytes.size() > 300) bytes.resize(300);
  return CString::FromUtf8(bytes);
}

// Runs `program contact` with `folder` as its working folder and its
// standard error in `error_path`. The exit status, 128 + signal for a
// signal; -1 when it could not be started (*why set).
int RunSibling(const CString& program, const CString& folder, const HeldFolder& destination, const CString& error_path,
               CString* why) {
  // The program is a path of ours, never looked up in PATH.
  ProgramLaunch launch{.program = program, .arguments = {u"contact"}, .look_up_in_path = false,
                       .working_folder = folder, .error_file = error_path};
  HandFolderTo(launch, destination);
  const ProgramEnd end = RunProgram(launch);
  switch (end.outcome) {
    case ProgramEnd::Outcome::kNotPrepared:
      *why = u"the sibling program could not be prepared";
      return -1;
    case ProgramEnd::Outcome::kNotStarted:
      *why = CString(u"the sibling program could not be started: ") + CString::FromUtf8(std::strerror(end.error_number));
      return -1;
    case ProgramEnd::Outcome::kLost:
      *why = u"the sibling program could not be waited for";
      return -1;
    default:
      return end.StatusCode();
  }
}

}  // namespace

bool SaveContactThroughSibling(const ContactRouteRequest& request, CString* why) {
  CString reason;
  CString* out = why ? why : &reason;
  if (request.sibling_program.IsEmpty()) {
    *out = u"no sibling program to save the contact";
    return false;
  }
  if (request.work_folder.IsEmpty()) {
    *out = u"no temporary folder for the contact's instruction files";
    return false;
  }
  if (!request.destination || !request.destination->IsHeld()) {
    *out = u"no destination folder is held for the sibling program";
    return false;
  }
  if (request.target_folder.IsEmpty()) {
    *out = u"no folder to save the contact in";
    return false;
  }
  if (HasLineBreak(request.target_folder) || HasLineBreak(request.body_file) || HasLineBreak(request.body_type)) {
    *out = u"a path of the contact holds a line break";
    return false;
  }
  const CString route_path = PathJoin(request.work_folder, u"vostrel.txt");
  const CString values_path = PathJoin(request.work_folder, u"conatctsaving.txt");
  const CString error_path = PathJoin(request.work_folder, u"vostrel-errors.txt");
  HandOverFiles files;
  files.paths = {route_path, values_path, error_path};

  const CString route = CString(u"exFolderPath:") + request.target_folder + u"\r\n" + u"FolderPath:" +
                        request.target_folder + u"\r\n" + u"Body:" + request.body_file + u"\r\n" + u"TYPE:" +
                        request.body_type + u"\r\n";
  if (!WriteFileAtomically(route_path, Utf16LeWithMark(route.str())) ||
      !WriteFileAtomically(values_path, Utf16LeWithMark(EncodeContactValuesText(request.values)))) {
    *out = u"the contact's instruction files could not be written";
    return false;
  }
  const int status = RunSibling(request.sibling_program, request.work_folder, *request.destination, error_path, out);
  if (status < 0) return false;
  if (status != 0) {
    const CString line = FirstLine(error_path);
    *out = CString::FromUtf8("the sibling program ended with status " + std::to_string(status)) +
           (line.IsEmpty() ? CString() : CString(u": ") + line);
    return false;
  }
  return true;
}
