// CMRegex::ReCreateEML: every file it writes must parse with Python's
// email package in strict mode, with no defect on any part or header, and
// give back subject, sender, recipients, date, body and attachments intact.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/mregex.h"
#include "common/testdata.h"
#include "platform/base/dotnet/dotnet_object.h"

namespace {

namespace fs = std::filesystem;

// The independent reader: Python's email package with policy.strict, which
// raises on any message defect; header and part defects are checked too.
const char kStrictReader[] = R"PY(
import sys, json, hashlib, email
from email import policy

def check(eml_path, exp):
    raw = open(eml_path, 'rb').read()
    errors = []
    if raw.count(b'\n') != raw.count(b'\r\n'):
        errors.append('bare line feeds')
    head = raw.split(b'\r\n\r\n', 1)[0]
    if any(b > 127 for b in head):
        errors.append('8-bit bytes in the header')
    if any(len(line) > 998 for line in raw.split(b'\r\n')):
        errors.append('line longer than 998')
    msg = email.message_from_bytes(raw, policy=policy.strict)
    for part in msg.walk():
        if part.defects:
            errors.append('part defects %r' % part.defects)
        for name, value in part.items():
            if getattr(value, 'defects', None):
                errors.append('header %s defects %r' % (name, value.defects))
    # Blanks between encoded words are the reader's business (RFC 2047
    # drops them, some readers keep them): names compare with blank runs
    # collapsed.
    def addrs(name):
        h = msg[name]
        if h is None:
            return []
        out = []
        for g in h.groups:
            if g.display_name is not None and not g.addresses:
                out.append([' '.join(g.display_name.split()), ''])
            for a in g.addresses:
                out.append([' '.join(a.display_name.split()), a.addr_spec])
        return out
    for key in ('from', 'to', 'cc', 'bcc'):
        exp[key] = [[' '.join(n.split()), a] for n, a in exp[key]]
    exp['attachments'] = [[n, hashlib.sha256(open(p, 'rb').read()).hexdigest()] for n, p in exp['attachments']]
    body = msg.get_body(preferencelist=('html', 'plain'))
    text = body.get_content().replace('\r\n', '\n').rstrip('\n') if body is not None else None
    got = {
        'subject': str(msg['subject']) if msg['subject'] is not None else '',
        'from': addrs('from'), 'to': addrs('to'), 'cc': addrs('cc'), 'bcc': addrs('bcc'),
        'date': msg['date'].datetime.isoformat() if msg['date'] is not None else None,
        'body_type': body.get_content_type() if body is not None else None,
        'body': text,
        'attachments': [[p.get_filename(), hashlib.sha256(p.get_content()).hexdigest()] for p in msg.iter_attachments()],
        'has_message_id': msg['message-id'] is not None,
    }
    for key, want in exp.items():
        if got.get(key) != want:
            errors.append('%s: got %r, want %r' % (key, got.get(key), want))
    return errors

failed = False
for case in json.load(open(sys.argv[1], encoding='utf-8')):
    try:
        errors = check(case['eml'], case['expected'])
    except Exception as e:
        errors = ['%s: %s' % (type(e).__name__, e)]
    for e in errors:
        print('%s: %s' % (case['name'], e))
        failed = True
sys.exit(1 if failed else 0)
)PY";

std::string Json(const std::u16string& s) {
  const std::string u8 = CString(s).ToUtf8();
  std::string out = "\"";
  for (unsigned char c : u8) {
    if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
    else if (c < 0x20) { char buf[8]; std::snprintf(buf, sizeof buf, "\\u%04x", c); out += buf; }
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

using Addresses = std::vector<std::pair<std::u16string, std::u16string>>;

std::string Json(const Addresses& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ",";
    out += "[";
    out += Json(list[i].first);
    out += ",";
    out += Json(list[i].second);
    out += "]";
  }
  return out + "]";
}

void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Utf16Le(const std::u16string& s, bool mark) {
  std::string out = mark ? std::string("\xFF\xFE") : std::string();
  for (char16_t c : s) { out += static_cast<char>(c & 0xFF); out += static_cast<char>(c >> 8); }
  return out;
}

struct Attachment {
  std::u16string name;
  std::string bytes;
};

struct EmlCase {
  const char* name;
  std::string body_bytes;  // empty: no body file
  const char16_t* kind;
  const char16_t* from;
  const char16_t* to;
  const char16_t* cc;
  const char16_t* bcc;
  const char16_t* date;
  const char16_t* subject;
  std::vector<Attachment> attachments;
  // Expected
  const char* body_type;
  std::u16string body;
  Addresses from_exp, to_exp, cc_exp, bcc_exp;
  // nullptr: any date, as a message without a readable date gets the
  // moment it is built (the Date line is then not compared either).
  const char* date_iso;
};

class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) { old_ = old; had_ = true; }
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (had_) setenv("TZ", old_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
 private:
  std::string old_;
  bool had_ = false;
};

std::string LargeBytes(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (auto& c : s) { x ^= x << 13; x ^= x >> 17; x ^= x << 5; c = static_cast<char>(x); }
  return s;
}

std::vector<EmlCase> Cases() {
  std::vector<EmlCase> cases;
  cases.push_back({"plain_ascii", "Hello Mary,\r\nsee you.\r\n", u"txt", u"John Smith[john@example.com,]",
                   u"mary@example.org,bob@example.org,", u"", u"", u"12/17/2026 1:04:05 PM", u"Hello",
                   {}, "text/plain", u"Hello Mary,\nsee you.",
                   {{u"John Smith", u"john@example.com"}}, {{u"", u"mary@example.org"}, {u"", u"bob@example.org"}},
                   {}, {}, "2026-12-17T13:04:05-05:00"});
  cases.push_back({"non_ascii_everywhere",
                   Utf16Le(u"Gr\u00fc\u00dfe aus K\u00f6ln \u2013 \u65e5\u672c\u8a9e\r\nZeile 2 \U0001F600", true),
                   u"txt", u"J\u00fcrgen M\u00fcller, Vertrieb[juergen@example.de,]",
                   u"Zo\u00eb <zoe@example.com>; bob@example.org", u"c@example.com,", u"hidden@example.com,",
                   u"7/4/2021 12:30:00 AM",
                   u"Gr\u00fc\u00dfe \u2013 \u65e5\u672c\u8a9e\u306e\u30c6\u30b9\u30c8 with a rather long subject line that "
                   u"has to be folded over several lines \U0001F600",
                   {{u"\u00dcbersicht M\u00e4rz.pdf", std::string("%PDF-1.4 fake\n\x00\x01\x02\xff", 18)},
                    {u"a very long attachment name that goes on and on beyond the usual limits of a header line "
                     u"\u65e5\u672c.txt",
                     "text"}},
                   "text/plain", u"Gr\u00fc\u00dfe aus K\u00f6ln \u2013 \u65e5\u672c\u8a9e\nZeile 2 \U0001F600",
                   {{u"J\u00fcrgen M\u00fcller, Vertrieb", u"juergen@example.de"}},
                   {{u"Zo\u00eb", u"zoe@example.com"}, {u"", u"bob@example.org"}}, {{u"", u"c@example.com"}},
                   {{u"", u"hidden@example.com"}}, "2021-07-04T00:30:00-04:00"});
  cases.push_back({"html_body_code_page_1252", "<html><body><p>Caf\xe9 \x80 5</p></body></html>", u"html",
                   u"a@example.com,", u"b@example.com,", u"", u"", u"1/2/2012 8:00:00 AM", u"Menu",
                   {}, "text/html", u"<html><body><p>Caf\u00e9 \u20ac 5</p></body></html>",
                   {{u"", u"a@example.com"}}, {{u"", u"b@example.com"}}, {}, {}, "2012-01-02T08:00:00-05:00"});
  cases.push_back({"empty_fields", "", u"txt", u"", u"", u"", u"", u"", u"", {}, "text/plain", u"",
                   {}, {}, {}, {}, nullptr});
  cases.push_back({"sender_without_address_and_unparsable_date", "body", u"txt", u"Display Only",
                   u"Undisclosed recipients ", u"", u"", u"not a date", u"x", {}, "text/plain", u"body",
                   {{u"Display Only", u""}}, {{u"Undisclosed recipients", u""}}, {}, {}, nullptr});
  cases.push_back({"sender_two_addresses_and_unwritable_recipient", "b", u"txt",
                   u"Help Desk[help@example.com,support@example.com,]", u"j\u00f6hn@ex\u00e4mple.com,a@example.com,",
                   u"x@@y, \"quoted\" <bad address@example.com>", u"", u"1/1/2020 12:00:00 PM", u"s", {}, "text/plain", u"b",
                   {{u"Help Desk", u"help@example.com"}, {u"Help Desk", u"support@example.com"}},
                   {{u"", u"a@example.com"}, {u"j\u00f6hn@ex\u00e4mple.com", u""}},
                   {{u"x@@y, quoted bad address@example.com", u""}}, {}, "2020-01-01T12:00:00-05:00"});
  {
    // A long recipient list, with unwritable addresses among them: folded
    // header lines, no line past the limits.
    static std::u16string to;
    Addresses to_exp;
    std::u16string unwritable;
    for (int i = 0; i < 150; ++i) {
      const std::u16string a = u"user" + CString::FromUtf8(std::to_string(i)).str() + u"@example.com";
      to += a + u",";
      to_exp.push_back({u"", a});
    }
    for (int i = 0; i < 30; ++i) {
      const std::u16string a = u"n\u00e4m\u00e9" + CString::FromUtf8(std::to_string(i)).str() + u"@example.com";
      to += a + u",";
      unwritable += (unwritable.empty() ? u"" : u", ") + a;
    }
    to_exp.push_back({unwritable, u""});
    cases.push_back({"many_recipients", "b", u"txt", u"a@example.com", to.c_str(), u"", u"", u"1/1/2020 12:00:00 PM",
                     u"s", {}, "text/plain", u"b", {{u"", u"a@example.com"}}, to_exp, {}, {}, nullptr});
  }
  cases.push_back({"line_ends_in_header_texts_cannot_add_headers", "b", u"txt",
                   u"Eve\r\nX-Evil: 1[eve@example.com,]", u"a@example.com\r\nBcc: evil@example.com", u"", u"",
                   u"1/1/2020 12:00:00 PM", u"Line1\r\nBcc: evil@example.com\x01", {}, "text/plain", u"b",
                   {{u"Eve X-Evil: 1", u"eve@example.com"}}, {{u"a@example.com Bcc: evil@example.com", u""}},
                   {}, {}, nullptr});
  cases.push_back({"large_attachment_utf16_without_mark", Utf16Le(u"see attached \u00e9", false), u"txt",
                   u"a@example.com", u"b@example.com", u"", u"", u"3/1/2024 11:59:59 PM", u"Big",
                   {{u"blob.bin", LargeBytes(6 * 1024 * 1024 + 7)}}, "text/plain", u"see attached \u00e9",
                   {{u"", u"a@example.com"}}, {{u"", u"b@example.com"}}, {}, {}, "2024-03-01T23:59:59-05:00"});
  cases.push_back({"rtf_plain", "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}\\f0 Hello \\'e9t\\'e9\\par World}",
                   u"rtf", u"a@example.com", u"b@example.com", u"", u"", u"3/1/2024 1:00:00 PM", u"R", {},
                   "text/plain", u"Hello \u00e9t\u00e9\nWorld", {{u"", u"a@example.com"}}, {{u"", u"b@example.com"}},
                   {}, {}, nullptr});
  cases.push_back({"rtf_with_html",
                   "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 {\\*\\htmltag19 <html>}{\\*\\htmltag34 <body>}"
                   "\\htmlrtf {\\htmlrtf0 Caf\\'e9{\\*\\htmltag244 <br>}\\htmlrtf \\par\\htmlrtf0}"
                   "{\\*\\htmltag42 </body>}{\\*\\htmltag27 </html>}}",
                   u"rtf", u"a@example.com", u"b@example.com", u"", u"", u"3/1/2024 1:00:00 PM", u"H", {},
                   "text/html", u"<html><body>Caf\u00e9<br></body></html>", {{u"", u"a@example.com"}},
                   {{u"", u"b@example.com"}}, {}, {}, nullptr});
  return cases;
}

// Writes every case's file, then runs the strict reader once over all of
// them (one interpreter start instead of one per case).
TEST(ReCreateEml, EveryFileParsesStrictlyWithEverythingIntact) {
  if (std::system("python3 -c 'import email' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not found";
  ScopedTz tz("EST5EDT,M3.2.0,M11.1.0");
  const fs::path root = tw_test::ScratchDir();
  std::string manifest = "[";
  for (const EmlCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root / c.name;
    fs::create_directories(dir);
    fs::path body_path;
    if (std::string(c.name) != "empty_fields") {
      body_path = dir / "body.txt";
      WriteBytes(body_path, c.body_bytes);
    }
    CString attachment_list;
    std::string attachments_json = "[";
    for (size_t i = 0; i < c.attachments.size(); ++i) {
      const fs::path p = dir / CString(c.attachments[i].name).ToUtf8();
      WriteBytes(p, c.attachments[i].bytes);
      attachment_list += CString::FromUtf8(p.string()) + u";";
      if (i) attachments_json += ",";
      // Appended piece by piece: GCC 12 misreads "[" + std::string (-Wrestrict).
      attachments_json += "[";
      attachments_json += Json(c.attachments[i].name);
      attachments_json += ",";
      attachments_json += Json(CString::FromUtf8(p.string()).str());
      attachments_json += "]";
    }
    attachments_json += "]";
    const fs::path eml = dir / "out.eml";
    const CString result = CMRegex::ReCreateEML(CString::FromUtf8(eml.string()), CString::FromUtf8(body_path.string()),
                                                c.from, c.to, c.cc, c.bcc, c.date, c.kind, attachment_list, c.subject);
    EXPECT_EQ(result, CString::FromUtf8(eml.string()));
    ASSERT_TRUE(fs::exists(eml));

    // The subject as a header carries it: control characters as blanks.
    std::u16string subject(c.subject);
    for (auto& ch : subject)
      if (ch < 0x20) ch = u' ';
    while (subject.find(u"  ") != std::u16string::npos) subject.erase(subject.find(u"  "), 1);
    if (!subject.empty() && subject.back() == u' ') subject.pop_back();
    std::string exp = "{\"subject\":" + Json(subject);
    exp += ",\"from\":" + Json(c.from_exp) + ",\"to\":" + Json(c.to_exp) + ",\"cc\":" + Json(c.cc_exp) +
           ",\"bcc\":" + Json(c.bcc_exp);
    exp += ",\"body_type\":\"" + std::string(c.body_type) + "\"";
    exp += ",\"body\":" + Json(c.body);
    exp += ",\"attachments\":" + attachments_json;
    exp += ",\"has_message_id\":true";
    if (c.date_iso) exp += ",\"date\":\"" + std::string(c.date_iso) + "\"";
    exp += "}";
    manifest += std::string(manifest.size() > 1 ? "," : "") + "{\"name\":\"" + c.name + "\",\"eml\":" +
                Json(CString::FromUtf8(eml.string()).str()) + ",\"expected\":" + exp + "}";
  }
  manifest += "]";
  WriteBytes(root / "manifest.json", manifest);
  WriteBytes(root / "reader.py", kStrictReader);

  const std::string cmd =
      "python3 '" + (root / "reader.py").string() + "' '" + (root / "manifest.json").string() + "' 2>&1";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string output;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) output.append(buf, n);
  const int status = pclose(f);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "");
}

// Where the header line that starts with `name` starts, or npos.
size_t HeaderLineStart(const std::string& text, const std::string& name) {
  if (text.rfind(name, 0) == 0) return 0;
  const size_t at = text.find("\r\n" + name);
  return at == std::string::npos ? at : at + 2;
}

// Erases the header line that starts with `name`, its CR LF with it.
void EraseHeaderLine(std::string& text, const std::string& name) {
  const size_t at = HeaderLineStart(text, name);
  if (at == std::string::npos) return;
  const size_t end = text.find("\r\n", at);
  text.erase(at, end == std::string::npos ? end : end + 2 - at);
}

// The text without what differs between two builds of one message: the
// Message-Id line, the multipart boundary and, when `stamped_when_built`
// (a case without an expected date), the Date line: a message without a
// readable date is stamped with the moment it is built, and two builds may
// fall in two different seconds.
std::string WithoutRunValues(std::string text, bool stamped_when_built) {
  EraseHeaderLine(text, "Message-Id: ");
  if (stamped_when_built) EraseHeaderLine(text, "Date: ");
  const size_t quoted = text.find("boundary=\"");
  if (quoted != std::string::npos) {
    const size_t start = quoted + 10;
    const std::string boundary = text.substr(start, text.find('"', start) - start);
    for (size_t at = text.find(boundary); !boundary.empty() && at != std::string::npos; at = text.find(boundary, at))
      text.replace(at, boundary.size(), "BOUNDARY");
  }
  return text;
}

// The text kept in memory for an import is the file's text, byte for byte.
TEST(ReCreateEml, TextInMemoryIsTheFilesText) {
  ScopedTz tz("EST5EDT,M3.2.0,M11.1.0");
  const fs::path root = tw_test::ScratchDir();
  for (const EmlCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root / c.name;
    fs::create_directories(dir);
    CString body_path;
    if (std::string(c.name) != "empty_fields") {
      WriteBytes(dir / "body.txt", c.body_bytes);
      body_path = CString::FromUtf8((dir / "body.txt").string());
    }
    CString attachment_list;
    for (const auto& attachment : c.attachments) {
      const fs::path p = dir / CString(attachment.name).ToUtf8();
      WriteBytes(p, attachment.bytes);
      attachment_list += CString::FromUtf8(p.string()) + u";";
    }
    const fs::path eml = dir / "out.eml";
    CMRegex::ReCreateEML(CString::FromUtf8(eml.string()), body_path, c.from, c.to, c.cc, c.bcc, c.date, c.kind,
                         attachment_list, c.subject);
    std::ifstream in(eml, std::ios::binary);
    const std::string file_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string text =
        CMRegex::ReCreateEMLText(body_path, c.from, c.to, c.cc, c.bcc, c.date, c.kind, attachment_list, c.subject);
    ASSERT_NE(HeaderLineStart(file_text, "Message-Id: "), std::string::npos);
    ASSERT_NE(HeaderLineStart(file_text, "Date: "), std::string::npos);
    const bool stamped_when_built = c.date_iso == nullptr;
    EXPECT_EQ(WithoutRunValues(text, stamped_when_built), WithoutRunValues(file_text, stamped_when_built));
  }
}

TEST(ReCreateEml, MissingAttachmentThrowsAndLeavesNoFile) {
  const fs::path dir = tw_test::ScratchDir();
  WriteBytes(dir / "body.txt", "x");
  const fs::path eml = dir / "out.eml";
  EXPECT_THROW(CMRegex::ReCreateEML(CString::FromUtf8(eml.string()), CString::FromUtf8((dir / "body.txt").string()),
                                    u"a@example.com", u"b@example.com", u"", u"", u"", u"txt",
                                    CString::FromUtf8((dir / "gone.pdf").string()) + u";", u"s"),
               dotnet::Exception);
  EXPECT_FALSE(fs::exists(eml));
  EXPECT_THROW(CMRegex::ReCreateEMLText(CString::FromUtf8((dir / "body.txt").string()), u"a@example.com",
                                        u"b@example.com", u"", u"", u"", u"txt",
                                        CString::FromUtf8((dir / "gone.pdf").string()) + u";", u"s"),
               dotnet::Exception);
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find("out.eml.part"), std::string::npos);
}

TEST(ReCreateEml, MissingFolderOrBodyThrows) {
  const fs::path dir = tw_test::ScratchDir();
  EXPECT_THROW(CMRegex::ReCreateEML(CString::FromUtf8((dir / "nowhere" / "x.eml").string()), u"", u"a@example.com",
                                    u"", u"", u"", u"", u"txt", u"", u"s"),
               dotnet::Exception);
  EXPECT_THROW(CMRegex::ReCreateEML(CString::FromUtf8((dir / "x.eml").string()),
                                    CString::FromUtf8((dir / "nobody.txt").string()), u"a@example.com", u"", u"", u"",
                                    u"", u"txt", u"", u"s"),
               dotnet::Exception);
  EXPECT_FALSE(fs::exists(dir / "x.eml"));
}

TEST(ReCreateEml, ExistingFileIsReplacedWhole) {
  const fs::path dir = tw_test::ScratchDir();
  const fs::path eml = dir / "out.eml";
  WriteBytes(eml, std::string(100000, 'z'));
  CMRegex::ReCreateEML(CString::FromUtf8(eml.string()), u"", u"a@example.com", u"", u"", u"", u"", u"txt", u"", u"s");
  EXPECT_LT(fs::file_size(eml), 2000u);
}

}  // namespace
