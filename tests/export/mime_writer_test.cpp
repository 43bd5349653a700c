/*
 * Builds EmlMessage values, has WriteEmlFile turn them into a message file in a scratch folder,
 * and checks the result in two ways. Some tests search the raw bytes for exact lines, which pins
 * delimiters, header order and transfer encodings. Others hand the file to Python's email package
 * and compare the decoded fields, which shows that another reader gets the same text back; these
 * skip when Python is missing. Bodies and attachments are read from disk, so a test must create
 * those files before it writes the message.
 */
#include "export/mime_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "export_test_util.h"

using tw_export_test::HavePython;
using tw_export_test::ReadBytes;
using tw_export_test::ReadEmlWithPython;
using tw_export_test::ScratchDir;
using tw_export_test::WriteBytes;

namespace {

// Googletest builds a new fixture object for each test, so each one starts with its own scratch
// folder and files of one test cannot show up in another.
class MimeWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    // Date texts such as "1/2/2012 1:04:05 PM" carry no zone. Fixing the zone to UTC makes the
    // expected offset +0000 on any machine, and tzset makes the C library take up the changed
    // variable.
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  CString Path(const std::string& name) const { return CString::FromUtf8(dir_.File(name)); }
  // Each call writes the same out.eml, so a caller must read the text before it writes again. The
  // check inside is EXPECT because ASSERT cannot be used in a function that returns a value; after
  // a failed write the path is still returned and the caller's own checks run on.
  CString Write(const EmlMessage& message, EmlWriteResult* result = nullptr) {
    const CString target = Path("out.eml");
    const EmlWriteResult r = WriteEmlFile(target, message);
    EXPECT_TRUE(r.written);
    if (result) *result = r;
    return target;
  }
  ScratchDir dir_;
};

std::string Text(const CString& path) { return ReadBytes(path.ToUtf8()); }

TEST_F(MimeWriter, fixed_lines_and_closing_delimiter_are_written) {
  EmlMessage m;
  m.subject = u"Hello";
  const std::string eml = Text(Write(m));
  for (const char* line : {"MIME-Version: 1.0\r\n", "Content-Type: multipart/mixed;\r\n",
                           "\tboundary=\"----=_NextPart_000_000D_01C2A06C.7F8E75B0\"\r\n", "X-Priority: 3\r\n",
                           "X-MSMail-Priority: Normal\r\n",
                           "X-MimeOLE: Produced By PellomirMimeTest mimetest@example.com V0\r\n",
                           "\r\nThis is a multi-part message in MIME format.\r\n",
                           "\r\n------=_NextPart_000_000D_01C2A06C.7F8E75B0--\r\n"})
    EXPECT_NE(eml.find(line), std::string::npos) << line;
  // The closing line has 47 bytes: 2 hyphens, the 41 characters of the boundary value, 2 more
  // hyphens and CR LF. Finding it at size minus 47 proves that nothing follows it.
  EXPECT_EQ(eml.rfind("------=_NextPart_000_000D_01C2A06C.7F8E75B0--\r\n"), eml.size() - 47) << "closing delimiter last";
  EXPECT_EQ(eml.find("From:"), std::string::npos) << "no line for an empty value";
  EXPECT_EQ(eml.find("Date:"), std::string::npos);
}

TEST_F(MimeWriter, header_lines_keep_the_order_from_to_bcc_cc_date_subject) {
  EmlMessage m;
  m.from = u"a@example.com";
  m.to = u"b@example.com,";
  m.bcc = u"c@example.com,";
  m.cc = u"d@example.com,";
  m.date = u"1/2/2012 1:04:05 PM";
  m.subject = u"S";
  const std::string eml = Text(Write(m));
  // Each search starts at the top of the file and must land no earlier than the hit before it,
  // which proves the order. The date text is read month first: 1/2/2012 is 2 January, and 1:04:05
  // PM becomes 13:04:05.
  size_t last = 0;
  for (const char* name : {"From: ", "To: ", "Bcc: ", "Cc: ", "Date: Mon, 02 Jan 2012 13:04:05 +0000\r\n", "Subject: S\r\n"}) {
    const size_t at = eml.find(name);
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GE(at, last) << name;
    last = at;
  }
}

// Header values that once broke the message: each case is a value that must
// not add a line, hide an address or lose a character.
TEST_F(MimeWriter, header_values_cannot_inject_lines) {
  EmlMessage m;
  m.from = u"Eve <eve@example.com>\r\nBcc: victim@example.com";
  // CR, LF and the control character U+0007 are dropped without a space in their place, so the
  // three pieces close up to "HiX-Injected: yesend" on one Subject line.
  m.subject = u"Hi\r\nX-Injected: yes\n\u0007end";
  const std::string eml = Text(Write(m));
  // Only "Bcc:" at the start of a line would be a header; the same letters inside the From value
  // do no harm, so the search includes the line break.
  EXPECT_EQ(eml.find("\r\nBcc:"), std::string::npos);
  EXPECT_EQ(eml.find("\nX-Injected"), std::string::npos);
  EXPECT_NE(eml.find("Subject: HiX-Injected: yesend\r\n"), std::string::npos);
}

TEST_F(MimeWriter, list_helpers_keep_every_entry) {
  struct Case {
    const char16_t* list;
    size_t count;
  } cases[] = {{u"", 0}, {u";", 0}, {u"a;b;", 2}, {u"a;b", 2}, {u" a ; ;b;", 2}};
  // Blank entries do not count and a last entry without its terminator does: " a ; ;b;" gives a
  // and b, and "a;b" gives two as well.
  for (const auto& c : cases) EXPECT_EQ(SplitTerminatedList(CString(c.list), u';').size(), c.count) << CString(c.list);
  // The tab turns into a space, CR, LF and U+0085 vanish, and the outer spaces are trimmed, which
  // leaves "a bc".
  EXPECT_EQ(CleanHeaderValue(CString(u" a\tb\r\nc\u0085 ")), CString(u"a bc"));
}

TEST_F(MimeWriter, same_target_twice_leaves_the_second_and_a_failed_write_leaves_none) {
  EmlMessage m;
  m.subject = u"first";
  const CString target = Write(m);
  m.subject = u"second";
  Write(m);
  EXPECT_NE(Text(target).find("Subject: second"), std::string::npos);
  EXPECT_EQ(Text(target).find("first"), std::string::npos);
  // The folder "missing" was never created, so the target cannot be opened and the result must say
  // so.
  EXPECT_FALSE(WriteEmlFile(Path("missing/out.eml"), m).written);
}

// The whole message read back by an independent parser, strictly.
TEST_F(MimeWriter, message_parses_strictly_with_every_value_kept) {
  if (!HavePython()) GTEST_SKIP() << "python3 with the email package missing";
  // The literal is split before the "e" because a hex escape takes in all hex digits that follow;
  // unsplit, \x9F would swallow the letter.
  WriteBytes(dir_.File("textbody.txt"), "Gr\xC3\xBC\xC3\x9F" "e\nzweite Zeile \xE2\x82\xAC\n");
  // The length 7 is given because the data starts with a zero byte, at which a plain C string
  // would end: 3 escaped bytes plus the 4 letters of "data".
  WriteBytes(dir_.File("report.bin"), std::string("\x00\x01\xFF" "data", 7));
  WriteBytes(dir_.File("r\xC3\xA9sum\xC3\xA9.txt"), "cv");
  EmlMessage m;
  m.from = u"J\u00FCrgen M\u00FCller <jm@example.com>";
  m.to = u"Ann <ann@example.com>, bob@example.com,x,";
  m.cc = u"\"Doe, John\" <jd@example.com>";
  m.bcc = u"hidden@example.com,";
  m.date = u"12/17/2026 1:04:05 PM";
  // The subject joins three hard cases: a non-ASCII letter, text that resembles an encoded word,
  // and a run of 120 characters without a space at which the line could be folded.
  m.subject = u"Bericht \u00FCber =?x?= and a long tail " + CString(std::u16string(120, u'x'));
  m.body_kind = u"txt";
  m.body_path = Path("textbody.txt");
  m.attachments = AttachmentFilesFromList(Path("report.bin") + u";" + Path("missing.doc") + u";" +
                                          Path("r\u00E9sum\u00E9.txt") + u";");
  EmlWriteResult result;
  const CString target = Write(m, &result);
  // The missing file is reported and left out while the one after it is still attached, so
  // "résumé.txt", third in the list, reads back as att1.
  ASSERT_EQ(result.skipped_attachments.size(), 1u);
  EXPECT_EQ(result.skipped_attachments[0], Path("missing.doc"));

  auto f = ReadEmlWithPython(target.ToUtf8());
  EXPECT_EQ(f["error"], "");
  EXPECT_EQ(f["from"], "J\xC3\xBCrgen M\xC3\xBCller <jm@example.com>");
  EXPECT_EQ(f["to"], "Ann <ann@example.com>, bob@example.com") << "a 1-character piece is no address";
  EXPECT_EQ(f["cc"], "\"Doe, John\" <jd@example.com>") << "a quoted comma does not split";
  EXPECT_EQ(f["bcc"], "hidden@example.com");
  EXPECT_EQ(f["date"], "2026-12-17T13:04:05+00:00");
  EXPECT_EQ(f["subject"], m.subject.ToUtf8());
  EXPECT_EQ(f["body_type"], "text/plain");
  EXPECT_EQ(f["body"], "Gr\xC3\xBC\xC3\x9F" "e\nzweite Zeile \xE2\x82\xAC\n");
  EXPECT_EQ(f["attachments"], "2");
  EXPECT_EQ(f["att0.name"], "report.bin");
  // Attachment data is compared as hex, two digits a byte: 00 01 ff, then 64 61 74 61 for "data".
  EXPECT_EQ(f["att0.data"], "0001ff64617461");
  EXPECT_EQ(f["att1.name"], "r\xC3\xA9sum\xC3\xA9.txt");
  EXPECT_EQ(f["att1.data"], "6376");
}

TEST_F(MimeWriter, body_kinds_and_odd_bodies_parse_strictly) {
  if (!HavePython()) GTEST_SKIP() << "python3 with the email package missing";
  // A lone byte E9 is not valid UTF-8, so the writer has to fall back to the code page; the é is
  // expected back as the UTF-8 pair C3 A9.
  WriteBytes(dir_.File("page.html"), "<p>caf\xE9</p>");  // code page 1252
  WriteBytes(dir_.File("long.txt"), std::string(3000, 'a'));
  WriteBytes(dir_.File("crlf.txt"), "one\r\ntwo\rthree");
  // Lines that read as this writer's delimiter and closing delimiter.
  const std::string delimiter = "------=_NextPart_000_000D_01C2A06C.7F8E75B0";
  WriteBytes(dir_.File("delimiter.txt"), "before\r\n" + delimiter + "\r\nafter");
  WriteBytes(dir_.File("closing.txt"), "before\n" + delimiter + "-- tail\nafter");
  // Ordinary bodies come back with each line end as a single LF, so "one\r\ntwo\rthree" reads as
  // three lines. The two bodies that hold a delimiter line keep their own line ends, CR LF in one
  // and LF in the other. The file none.txt is never created and must yield an empty body, not an
  // error.
  struct Case {
    const char* name;
    const char16_t* kind;
    std::string file;
    std::string type;
    std::string body;
  } cases[] = {
      {"html_in_cp1252", u"html", "page.html", "text/html", "<p>caf\xC3\xA9</p>"},
      {"line_longer_than_998", u"txt", "long.txt", "text/plain", std::string(3000, 'a')},
      {"mixed_line_ends", u"txt", "crlf.txt", "text/plain", "one\ntwo\nthree"},
      {"unknown_kind_is_plain_text", u"", "crlf.txt", "text/plain", "one\ntwo\nthree"},
      {"missing_body_file", u"txt", "none.txt", "text/plain", ""},
      {"line_holding_the_delimiter", u"txt", "delimiter.txt", "text/plain",
       "before\r\n" + delimiter + "\r\nafter"},
      {"line_holding_the_closing_delimiter", u"html", "closing.txt", "text/html",
       "before\n" + delimiter + "-- tail\nafter"},
  };
  for (const auto& c : cases) {
    EmlMessage m;
    m.subject = u"s";
    m.body_kind = c.kind;
    m.body_path = Path(c.file);
    auto f = ReadEmlWithPython(Write(m).ToUtf8());
    EXPECT_EQ(f["error"], "") << c.name;
    EXPECT_EQ(f["body_type"], c.type) << c.name;
    EXPECT_EQ(f["body"], c.body) << c.name;
  }
}

// Without a reader at hand: the body's own delimiter-like line must not
// stand in the file as a line, and a body that only holds the text inside
// a line stays readable.
TEST_F(MimeWriter, a_body_line_that_reads_as_the_delimiter_is_sent_base64) {
  const std::string delimiter = "------=_NextPart_000_000D_01C2A06C.7F8E75B0";
  // Counts the delimiter only where it begins a line, at the file start or after LF. The closing
  // delimiter starts with the same text and is counted too, so a message with one part gives 2; a
  // third hit would come from the body.
  auto delimiter_lines = [&](const std::string& eml) {
    int count = 0;
    for (size_t at = eml.find(delimiter); at != std::string::npos; at = eml.find(delimiter, at + 1))
      if (at == 0 || eml[at - 1] == '\n') ++count;
    return count;
  };
  EmlMessage m;
  m.subject = u"s";
  m.body_kind = u"txt";
  m.body_path = Path("body.txt");
  WriteBytes(dir_.File("body.txt"), "first\r\n" + delimiter + "--\r\nlast");
  std::string eml = Text(Write(m));
  EXPECT_EQ(delimiter_lines(eml), 2) << "the part's delimiter and the closing one only";
  EXPECT_NE(eml.find("Content-Transfer-Encoding: base64"), std::string::npos);
  // With "see " in front, the text no longer starts a line, so the body needs no base64 and stands
  // in the file as it is.
  WriteBytes(dir_.File("body.txt"), "first\r\nsee " + delimiter + "\r\nlast");
  eml = Text(Write(m));
  EXPECT_NE(eml.find("Content-Transfer-Encoding: 7bit"), std::string::npos);
  EXPECT_NE(eml.find("\r\nsee " + delimiter + "\r\n"), std::string::npos);
}

}  // namespace

namespace {

// Header values the store really holds that a careless writer turns into
// defects: each must still parse strictly and keep its text.
TEST_F(MimeWriter, odd_header_values_parse_strictly) {
  if (!HavePython()) GTEST_SKIP() << "python3 with the email package missing";
  // A value without a usable address is expected back as a group with no members, such as "John
  // Doe:;", which keeps the text and still parses. The To value "abc," reads back as empty,
  // whereas "xyz@" is kept as a group. Subjects that look like encoded words must return
  // literally, not decoded.
  struct Case {
    const char* name;
    const char16_t* from;
    const char16_t* to;
    const char16_t* subject;
    std::string want_from, want_to, want_subject;
  } cases[] = {
      {"display_name_without_address_is_an_empty_group", u"John Doe", u"abc,", u"", "John Doe:;", "", ""},
      {"quote_in_name", u"Ann \"The Boss\" Lee <ann@example.com>", u"", u"=?utf-8?Q?x?=",
       "\"Ann \\\"The Boss\\\" Lee\" <ann@example.com>", "", "=?utf-8?Q?x?="},
      {"escaped_quotes_from_transport_headers", u"\"Ann \\\"Boss\\\" Lee\" <ann@example.com>", u"", u"x",
       "\"Ann \\\"Boss\\\" Lee\" <ann@example.com>", "", "x"},
      {"broken_addresses_keep_their_text", u"Ann <not an address>", u"xyz@, Bob <b@x@y>", u"x",
       "\"Ann <not an address>\":;", "\"xyz@\":;, \"Bob <b@x@y>\":;", "x"},
      {"non_ascii_bare_name", u"M\u00FCller", u"\u00FCber@example.com,", u"\u65E5\u672C\u8A9E",
       "M\xC3\xBCller:;", "\"\xC3\xBC" "ber@example.com\":;", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
  };
  for (const auto& c : cases) {
    EmlMessage m;
    m.from = c.from;
    m.to = c.to;
    m.subject = c.subject;
    auto f = ReadEmlWithPython(Write(m).ToUtf8());
    EXPECT_EQ(f["error"], "") << c.name;
    EXPECT_EQ(f["from"], c.want_from) << c.name;
    EXPECT_EQ(f["to"], c.want_to) << c.name;
    EXPECT_EQ(f["subject"], c.want_subject) << c.name;
  }
}

}  // namespace

namespace {

// The store saves attachments under safe names and keeps the originals: the
// message must show the original names, and two attachments of one name
// must both arrive.
TEST_F(MimeWriter, attachments_from_the_folder_keep_their_original_names) {
  if (!HavePython()) GTEST_SKIP() << "python3 with the email package missing";
  WriteBytes(dir_.File("a.txt"), "first");
  WriteBytes(dir_.File("a(1).txt"), "second");
  EmlMessage m;
  m.subject = u"s";
  // Each pair holds the saved name and the original one. "a(1).txt" therefore arrives as a second
  // "a.txt", and the data checks below tell the two apart: 6669727374 is "first", 7365636f6e64 is
  // "second".
  m.attachments = AttachmentFilesInFolder(CString::FromUtf8(dir_.path().string()),
                                          {{u"a.txt", u"a.txt"}, {u"a(1).txt", u"a.txt"}, {u"../escape", u"x"}});
  ASSERT_EQ(m.attachments.size(), 2u) << "a saved name that leaves the folder is no attachment";
  auto f = ReadEmlWithPython(Write(m).ToUtf8());
  EXPECT_EQ(f["error"], "");
  EXPECT_EQ(f["attachments"], "2");
  EXPECT_EQ(f["att0.name"], "a.txt");
  EXPECT_EQ(f["att0.data"], "6669727374");
  EXPECT_EQ(f["att1.name"], "a.txt");
  EXPECT_EQ(f["att1.data"], "7365636f6e64");
}

}  // namespace
