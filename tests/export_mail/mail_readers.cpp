/*
 * Runs small Python scripts over a batch of files and turns what they print into one field map per
 * path. RunReader writes the paths to a list file, joins the shared prelude to one script body and
 * runs both in a single interpreter. Scripts name a file by its position in the list and
 * hex-encode each value, so tabs and line breaks inside a value cannot break the line format. The
 * parser then maps positions back to paths.
 */
#include "tests/export_mail/mail_readers.h"

#include <fstream>
#include <sstream>

#include "tests/export/export_test_util.h"

namespace tw_mail_test {
namespace {

using tw_export_test::Quote;
using tw_export_test::RunCommand;

// Each reader prints "index \t key \t hex(value)" lines; paths come one a
// line from a list file.
const char* const kPrelude = R"PY(
import sys
def emit(i, k, v):
    if isinstance(v, str):
        v = v.encode('utf-8', 'surrogateescape')
    print('%d\t%s\t%s' % (i, k, v.hex()))
paths = open(sys.argv[1], encoding='utf-8').read().split('\n')[:-1]
)PY";

// An exception part-way emits "error" a second time; the later line replaces the earlier one in
// the map, while fields already printed stay. The plain body is preferred over the HTML one. A
// multipart attachment decodes to None, which becomes empty data.
const char* const kMailReader = R"PY(
import email, email.policy
from email.parser import BytesParser
strict = sys.argv[2] == 'strict'
for i, p in enumerate(paths):
    try:
        with open(p, 'rb') as f:
            msg = BytesParser(policy=email.policy.strict if strict else email.policy.default).parse(f)
        defects = []
        if strict:
            for part in msg.walk():
                defects += [repr(d) for d in part.defects]
                for name, value in part.items():
                    defects += ['%s: %r' % (name, d) for d in getattr(value, 'defects', [])]
        emit(i, 'error', '; '.join(defects))
        for key in ('from', 'to', 'cc', 'bcc', 'subject'):
            emit(i, key, str(msg[key]) if msg[key] is not None else '')
        senders = getattr(msg['from'], 'addresses', ()) if msg['from'] is not None else ()
        emit(i, 'from_name', senders[0].display_name if len(senders) == 1 else '')
        d = msg['date']
        emit(i, 'date_unix', str(int(d.datetime.timestamp())) if d is not None and d.datetime is not None else '')
        body = msg.get_body(preferencelist=('plain', 'html'))
        emit(i, 'body', body.get_content() if body is not None else '')
        emit(i, 'body_type', body.get_content_type() if body is not None else '')
        atts = list(msg.iter_attachments())
        emit(i, 'attachments', str(len(atts)))
        for n, a in enumerate(atts):
            emit(i, 'att%d.name' % n, a.get_filename() or '')
            data = a.get_payload(decode=True) or b''
            emit(i, 'att%d.data' % n, data)
    except Exception as e:
        emit(i, 'error', '%s: %s' % (type(e).__name__, e))
)PY";

// close() is needed to flush text the parser still buffers at the end of the page. Invalid UTF-8
// is replaced, so it does not count as an error.
const char* const kHtmlReader = R"PY(
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text, self.tags = [], []
    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
    def handle_data(self, data):
        self.text.append(data)
for i, p in enumerate(paths):
    try:
        parser = P()
        parser.feed(open(p, 'rb').read().decode('utf-8', 'replace'))
        parser.close()
        emit(i, 'text', '\n'.join(parser.text))
        emit(i, 'tags', ' '.join(parser.tags))
        emit(i, 'error', '')
    except Exception as e:
        emit(i, 'error', '%s: %s' % (type(e).__name__, e))
)PY";

// An absent stream reads as an empty string, not as an error. Only storages at the top level
// count, so attachments inside an embedded message are left out. The olefile import stands outside
// the try, so without the module the whole batch fails.
const char* const kMsgReader = R"PY(
import olefile
def text(ole, name):
    if not ole.exists(name):
        return ''
    return ole.openstream(name).read().decode('utf-16-le', 'replace')
for i, p in enumerate(paths):
    try:
        ole = olefile.OleFileIO(p)
        emit(i, 'subject', text(ole, '__substg1.0_0037001F'))
        emit(i, 'class', text(ole, '__substg1.0_001A001F'))
        emit(i, 'body', text(ole, '__substg1.0_1000001F'))
        emit(i, 'sender', text(ole, '__substg1.0_0C1F001F') + ' ' + text(ole, '__substg1.0_5D01001F'))
        emit(i, 'attachments', str(len([e for e in ole.listdir(streams=False, storages=True)
                                       if len(e) == 1 and e[0].startswith('__attach_version1.0_')])))
        emit(i, 'error', '')
    except Exception as e:
        emit(i, 'error', '%s: %s' % (type(e).__name__, e))
)PY";

// Two digits make one byte, so "4869" gives "Hi"; a lone last digit is ignored.
std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A path for which nothing was printed gets no entry. extra goes into the command unquoted, so an
// empty one adds no argument.
std::map<std::string, Fields> RunReader(const char* body, const std::vector<std::string>& paths,
                                        const std::string& extra) {
  std::map<std::string, Fields> result;
  if (paths.empty()) return result;
  const std::string list = paths.front() + ".list";
  {
    // The inner scope closes the file, so the list is flushed before Python opens it.
    std::ofstream out(list, std::ios::binary);
    for (const std::string& path : paths) out << path << '\n';
  }
  std::string out;
  const int rc = RunCommand("/usr/bin/python3 -c " + Quote(std::string(kPrelude) + body) + " " + Quote(list) +
                                " " + extra + " 2>&1",
                            &out);
  // Scripts catch errors of single files and still exit with 0, so another status means the batch
  // as a whole failed. Each path then carries the captured output, stderr included.
  if (rc != 0) {
    for (const std::string& path : paths) result[path]["error"] = "python3 failed: " + out;
    return result;
  }
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab1 = line.find('\t');
    // Without a first tab the second is npos too, so one check drops stray lines such as warnings.
    const size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) continue;
    const size_t index = std::stoul(line.substr(0, tab1));
    // For "0\tsubject\t4869" the tabs are at 1 and 9, so the key is the 7 characters from 2 and
    // the value is "Hi".
    if (index < paths.size()) result[paths[index]][line.substr(tab1 + 1, tab2 - tab1 - 1)] = Unhex(line.substr(tab2 + 1));
  }
  return result;
}

}  // namespace

std::map<std::string, Fields> ReadMails(const std::vector<std::string>& paths, bool strict) {
  // The script reads this word as sys.argv[2] on every run, so it must not be empty.
  return RunReader(kMailReader, paths, strict ? "strict" : "lenient");
}

std::map<std::string, Fields> ReadHtmlPages(const std::vector<std::string>& paths) {
  return RunReader(kHtmlReader, paths, "");
}

std::map<std::string, Fields> ReadMsgFiles(const std::vector<std::string>& paths) {
  return RunReader(kMsgReader, paths, "");
}

// Uses the same interpreter as the readers, so the answer holds for ReadMsgFiles.
bool HaveOlefile() { return RunCommand("/usr/bin/python3 -c 'import olefile' 2>/dev/null", nullptr) == 0; }

}  // namespace tw_mail_test
