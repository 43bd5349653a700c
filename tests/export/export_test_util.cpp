/*
 * Gives the export tests temporary folders, untranslated file access and a way to run shell
 * commands. ReadEmlWithPython builds on the last: it quotes an embedded script and the mail's
 * path, runs them through RunCommand, and turns the printed lines of key, tab and hex back into a
 * map with Unhex.
 */
#include "export_test_util.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tw_export_test {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tw_export_test_XXXXXX").string();
  // mkdtemp fills in the X's in place, so it needs the string's own writable buffer. If it fails,
  // path_ stays empty and the destructor removes nothing.
  if (mkdtemp(pattern.data())) path_ = pattern;
}
ScratchDir::~ScratchDir() {
  // With an error code, remove_all reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int RunCommand(const std::string& command, std::string* out) {
  // Error output is merged into the captured text, so a failing command's own message reaches the
  // caller.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::array<char, 65536> buf{};
  std::string text;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) text.append(buf.data(), n);
  const int status = pclose(pipe);
  if (out) *out = text;
  // A command ended by a signal has no exit code and also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& text) {
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool HavePython() { return RunCommand("/usr/bin/python3 -c 'import email.policy, html.parser'", nullptr) == 0; }
bool HaveProgram(const std::string& name) { return RunCommand("command -v " + name, nullptr) == 0; }

namespace {

// Prints one "key<TAB>hex of UTF-8 value" line per field; every defect the
// parser or the header registry finds is an error.
const char* const kEmlReader = R"PY(
import sys, email, email.policy
from email.parser import BytesParser
out = {}
try:
    with open(sys.argv[1], 'rb') as f:
        msg = BytesParser(policy=email.policy.strict).parse(f)
    defects = []
    for part in msg.walk():
        defects += [repr(d) for d in part.defects]
        for name, value in part.items():
            defects += ['%s: %r' % (name, d) for d in getattr(value, 'defects', [])]
    out['error'] = '; '.join(defects)
    for key in ('from', 'to', 'cc', 'bcc', 'subject'):
        out[key] = str(msg[key]) if msg[key] is not None else ''
    out['date'] = msg['date'].datetime.isoformat() if msg['date'] is not None else ''
    body = msg.get_body(preferencelist=('plain', 'html'))
    out['body'] = body.get_content() if body is not None else ''
    out['body_type'] = body.get_content_type() if body is not None else ''
    atts = list(msg.iter_attachments())
    out['attachments'] = str(len(atts))
    for i, a in enumerate(atts):
        out['att%d.name' % i] = a.get_filename() or ''
        out['att%d.data' % i] = a.get_content().hex()
except Exception as e:
    out['error'] = '%s: %s' % (type(e).__name__, e)
for k, v in out.items():
    print(k + '\t' + v.encode('utf-8', 'surrogateescape').hex())
)PY";

std::string Unhex(const std::string& hex) {
  std::string bytes;
  // Two digits make one byte, so "c3a9" gives C3 A9; an odd last digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

}  // namespace

std::map<std::string, std::string> ReadEmlWithPython(const std::string& eml_path) {
  std::map<std::string, std::string> fields;
  std::string out;
  const int rc = RunCommand("/usr/bin/python3 -c " + Quote(kEmlReader) + " " + Quote(eml_path), &out);
  // The script catches its own parsing exceptions and prints them as "error", so a nonzero code
  // means that Python itself did not run through.
  if (rc != 0) {
    fields["error"] = "python3 failed: " + out;
    return fields;
  }
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    // Hex keeps tabs and line feeds inside a value from breaking the line format. Attachment data
    // is hex before it is printed, so one decoding leaves it as hex: the byte A arrives as 3431
    // and is stored as "41".
    fields[line.substr(0, tab)] = Unhex(line.substr(tab + 1));
  }
  return fields;
}

}  // namespace tw_export_test
