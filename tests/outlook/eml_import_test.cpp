// EML import: what a mail reader shows becomes the item's properties;
// damaged and hostile files import what they can and never crash.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <random>

#include "common/testdata.h"
#include "outlook_test_util.h"
#include "platform/outlook/eml_import.h"
#include "platform/outlook/rdo.h"
#include "sample_items.h"

using namespace tw_outlook_test;

namespace {
constexpr uint64_t kFiletimeOf_2025_03_04_1305_UTC = 133855671000000000ull;

std::string BodyText(const CMapiMessage& m) { return Utf16ToUtf8(m.props.GetString(PidTagBody)); }
std::string HtmlText(const CMapiMessage& m) {
  const CMapiValue* v = m.props.Get(PidTagHtml);
  return v ? std::string(v->bin.begin(), v->bin.end()) : "";
}
std::string Bytes(const CMapiAttachment& a) {
  std::vector<uint8_t> b;
  EXPECT_TRUE(a.data && a.data->ReadAll(&b));
  return std::string(b.begin(), b.end());
}
}  // namespace

TEST(EmlImport, imports_headers_recipients_dates_bodies_attachments_and_nested_messages) {
  auto dir = tw_test::ScratchDir();
  CMapiMessage m;
  m.props.SetString(PidTagMessageClass, u"IPM.Note.Custom");
  std::string error;
  ASSERT_TRUE(ImportEmlFile(WriteSampleEml(dir).string(), &m, &error)) << error;
  EXPECT_EQ(m.MessageClass(), u"IPM.Note.Custom");  // kept
  EXPECT_EQ(Utf16ToUtf8(m.Subject()), "Quarterly r\xC3\xA9sum\xC3\xA9 <&>");
  EXPECT_EQ(Utf16ToUtf8(m.props.GetString(PidTagSenderName)), "J\xC3\xBCrgen M\xC3\xBCller");
  EXPECT_EQ(m.props.GetString(PidTagSenderEmailAddress), u"juergen@example.com");
  EXPECT_EQ(m.props.GetString(PidTagSenderAddressType), u"SMTP");
  ASSERT_EQ(m.recipients.size(), 3u);
  EXPECT_EQ(m.recipients[0].Type(), MAPI_TO);
  EXPECT_EQ(m.recipients[0].DisplayName(), u"Ann Lee");
  EXPECT_EQ(m.recipients[0].Address(), u"ann@example.com");
  EXPECT_EQ(m.recipients[1].DisplayName(), u"bob@example.org");
  EXPECT_EQ(m.recipients[2].Type(), MAPI_CC);
  EXPECT_EQ(m.recipients[2].DisplayName(), u"Carl, Jr.");
  EXPECT_EQ(m.props.GetString(PidTagDisplayTo), u"Ann Lee; bob@example.org");
  EXPECT_EQ(m.props.GetTime(PidTagClientSubmitTime), kFiletimeOf_2025_03_04_1305_UTC);
  EXPECT_EQ(m.props.GetTime(PidTagMessageDeliveryTime), kFiletimeOf_2025_03_04_1305_UTC + 70 * 10000000ull);
  EXPECT_EQ(m.props.GetString(PidTagInternetMessageId), u"<abc.123@example.com>");
  EXPECT_NE(Utf16ToUtf8(m.props.GetString(PidTagTransportMessageHeaders)).find("Received: from mx.example.com"),
            std::string::npos);
  EXPECT_EQ(BodyText(m), "Gr\xC3\xBC\xC3\x9F" "e from the plain body");  // from ISO-8859-1
  EXPECT_NE(HtmlText(m).find("Gr\xC3\xBC\xC3\x9F" "e from the <b>HTML</b> body"), std::string::npos);
  EXPECT_EQ(m.props.GetLong(PidTagInternetCodepage), 65001);
  ASSERT_EQ(m.attachments.size(), 2u);
  EXPECT_EQ(m.attachments[0].FileName(), u"data.bin");
  EXPECT_EQ(Bytes(m.attachments[0]), std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\xFF", 11));
  ASSERT_TRUE(m.attachments[1].IsEmbeddedMessage());
  const CMapiMessage& inner = *m.attachments[1].embedded;
  EXPECT_EQ(inner.Subject(), u"Inner message");
  EXPECT_EQ(BodyText(inner), "Inner body text");
  ASSERT_EQ(inner.recipients.size(), 1u);
  EXPECT_EQ(inner.recipients[0].Address(), u"outer@example.com");
  EXPECT_EQ(m.attachments[1].props.GetString(PidTagDisplayName), u"Inner message");
}

TEST(EmlImport, inline_parts_keep_their_content_id_and_hide_behind_the_html) {
  std::string eml =
      "From: a@example.com\r\nTo: b@example.com\r\nSubject: inline\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/related; boundary=r\r\n\r\n"
      "--r\r\nContent-Type: text/html; charset=windows-1252\r\n\r\n<img src=\"cid:logo@x\"> caf\xE9\r\n"
      "--r\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\nContent-Disposition: inline\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--r--\r\n";
  CMapiMessage m;
  std::string error;
  ASSERT_TRUE(ImportEmlBytes(eml, &m, &error)) << error;
  EXPECT_NE(HtmlText(m).find("caf\xC3\xA9"), std::string::npos);  // windows-1252 to UTF-8
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].props.GetString(PidTagAttachContentId), u"logo@x");
  EXPECT_TRUE(m.attachments[0].props.GetBool(PidTagAttachmentHidden));
  EXPECT_EQ(m.attachments[0].props.GetString(PidTagAttachMimeTag), u"image/png");
  EXPECT_EQ(Bytes(m.attachments[0]), "\x89PNG\r\n\x1a\n");
}

TEST(EmlImport, damaged_and_hostile_files_import_what_they_can) {
  struct Case {
    const char* name;
    std::string eml;
    bool imports;
    std::string subject;  // expected, UTF-8
    std::string body_has;
  };
  std::string deep = "Subject: level0\r\nContent-Type: message/rfc822\r\n\r\n";
  for (int i = 1; i < 60; ++i) deep += "Subject: level" + std::to_string(i) + "\r\nContent-Type: message/rfc822\r\n\r\n";
  deep += "Subject: bottom\r\n\r\nbottom text\r\n";
  std::string many_parts = "Subject: parts\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (int i = 0; i < 3000; ++i) many_parts += "--b\r\nContent-Type: text/plain\r\n\r\npart " + std::to_string(i) + "\r\n";
  const Case cases[] = {
      {"unknown charset label", "Subject: x\r\nContent-Type: text/plain; charset=bogus-42\r\n\r\ncaf\xE9\r\n", true, "x",
       "caf\xC3\xA9"},
      {"charset that lies", "Subject: y\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nna\xC3\xAFve\r\n", true,
       "y", "na"},
      {"missing closing boundary",
       "Subject: z\r\nContent-Type: multipart/mixed; boundary=q\r\n\r\n--q\r\nContent-Type: text/plain\r\n\r\nkept text\r\n",
       true, "z", "kept text"},
      {"boundary never used", "Subject: w\r\nContent-Type: multipart/mixed; boundary=nothere\r\n\r\nloose text\r\n", true,
       "w", ""},
      {"cut base64", "Subject: v\r\nContent-Type: multipart/mixed; boundary=q\r\n\r\n--q\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
       "--q\r\nContent-Type: application/pdf; name=a.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLj",
       true, "v", "body"},
      {"header injection in an encoded subject", "Subject: =?UTF-8?Q?a=0D=0ABcc:_evil@example.com?=\r\n\r\nb\r\n", true,
       "a  Bcc: evil@example.com", "b"},
      {"header injection in a display name", "From: =?UTF-8?Q?Eve=0D=0ATo:_x@y?= <eve@example.com>\r\nSubject: n\r\n\r\nb\r\n",
       true, "n", "b"},
      {"raw 8-bit subject in latin-1", "Subject: caf\xE9 cr\xE8me\r\n\r\nb\r\n", true, "caf\xC3\xA9 cr\xC3\xA8me", "b"},
      {"nested sixty deep", deep, true, "level0", ""},
      {"three thousand parts", many_parts, true, "parts", "part 0"},
      {"binary junk", std::string("\x00\xFF\xFE\x01garbage\x00\x00", 13), false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMapiMessage m;
    std::string error;
    bool ok = ImportEmlBytes(c.eml, &m, &error);
    EXPECT_EQ(ok, c.imports) << error;
    if (!ok) continue;
    EXPECT_EQ(Utf16ToUtf8(m.Subject()), c.subject);
    EXPECT_NE(BodyText(m).find(c.body_has), std::string::npos) << BodyText(m);
    for (char16_t ch : m.Subject()) EXPECT_FALSE(ch == u'\r' || ch == u'\n');
    for (const auto& r : m.recipients) EXPECT_EQ(r.DisplayName().find(u'\n'), std::u16string::npos);
    EXPECT_EQ(m.props.GetString(PidTagSenderName).find(u'\n'), std::u16string::npos);
  }
}

TEST(EmlImport, missing_file_fails_and_leaves_the_item_unchanged) {
  CMapiMessage m;
  m.SetSubject(u"kept");
  std::string error;
  EXPECT_FALSE(ImportEmlFile("/nonexistent/x.eml", &m, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  EXPECT_EQ(m.Subject(), u"kept");
  IRdoMailWrap item = RdoCreateDetachedItem(u"IPM.Note");
  try {
    item.ImportEmlFile(u"/nonexistent/x.eml", _variant_t::Int(1024));
    ADD_FAILURE() << "no COM error";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), MAPI_E_CORRUPT_DATA);
  }
}

// The text of a file imported from memory gives the item the file's content.
TEST(EmlImport, text_in_memory_imports_as_its_file_does) {
  auto dir = tw_test::ScratchDir();
  const std::filesystem::path path = WriteSampleEml(dir);
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  IRdoMailWrap from_file = RdoCreateDetachedItem(u"IPM.Note");
  IRdoMailWrap from_text = RdoCreateDetachedItem(u"IPM.Note");
  from_file.ImportEmlFile(CString(path.u16string()), _variant_t::Int(1024));
  from_text.ImportEmlText(text, _variant_t::Int(1024));
  const CMapiMessage& a = from_file.Message();
  const CMapiMessage& b = from_text.Message();
  EXPECT_EQ(a.Subject(), b.Subject());
  EXPECT_EQ(a.props.GetString(PidTagSenderEmailAddress), b.props.GetString(PidTagSenderEmailAddress));
  EXPECT_EQ(BodyText(a), BodyText(b));
  EXPECT_EQ(HtmlText(a), HtmlText(b));
  EXPECT_EQ(a.recipients.size(), b.recipients.size());
  ASSERT_EQ(a.attachments.size(), b.attachments.size());
  for (size_t i = 0; i < a.attachments.size(); ++i)
    if (!a.attachments[i].embedded) {
      EXPECT_EQ(Bytes(a.attachments[i]), Bytes(b.attachments[i]));
    }
  EXPECT_THROW(from_text.ImportEmlText(text, _variant_t::Int(3)), _com_error);
}

// A FIFO (or a folder) chosen as the file used to block the import
// forever in open(). It is refused before opening, with the reason; a
// symbolic link to a real file still imports.
TEST(EmlImport, a_fifo_or_folder_is_refused_and_a_link_to_a_file_imports) {
  auto dir = tw_test::ScratchDir();
  const std::string fifo = (dir / "pipe.eml").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, dir.string()}) {
    SCOPED_TRACE(path);
    CMapiMessage m;
    m.SetSubject(u"kept");
    std::string error;
    EXPECT_FALSE(ImportEmlFile(path, &m, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_EQ(m.Subject(), u"kept");
  }
  WriteFile(dir / "real.eml", "Subject: linked\r\nFrom: a@example.com\r\n\r\nbody\r\n");
  std::filesystem::create_symlink(dir / "real.eml", dir / "link.eml");
  CMapiMessage m;
  std::string error;
  ASSERT_TRUE(ImportEmlFile((dir / "link.eml").string(), &m, &error)) << error;
  EXPECT_EQ(m.Subject(), u"linked");
}

TEST(EmlImport, a_100_MB_attachment_imports_whole) {
  auto dir = tw_test::ScratchDir();
  const size_t kSize = 100u << 20;
  std::string eml =
      "From: a@example.com\r\nSubject: big\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=q\r\n\r\n"
      "--q\r\nContent-Type: text/plain\r\n\r\nsee attachment\r\n"
      "--q\r\nContent-Type: application/octet-stream; name=big.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  // 100 MiB of 0x41 bytes: "QUFB" per three bytes, 76 characters a line.
  std::string line(76, ' ');
  for (size_t i = 0; i < 76; i += 4) line.replace(i, 4, "QUFB");
  size_t lines = kSize / 57;
  eml.reserve(eml.size() + lines * 78 + 100);
  for (size_t i = 0; i < lines; ++i) eml += line + "\r\n";
  size_t rest = kSize - lines * 57;  // 100 MiB is not a multiple of 57
  std::string tail;
  for (size_t i = 0; i < rest / 3; ++i) tail += "QUFB";
  if (rest % 3 == 1) tail += "QQ==";
  if (rest % 3 == 2) tail += "QUE=";
  eml += tail + "\r\n--q--\r\n";
  auto path = dir / "big.eml";
  WriteFile(path, eml);
  eml.clear();
  eml.shrink_to_fit();
  CMapiMessage m;
  std::string error;
  ASSERT_TRUE(ImportEmlFile(path.string(), &m, &error)) << error;
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].DataSize(), kSize);
  char probe[3] = {};
  ASSERT_TRUE(m.attachments[0].data->ReadAt(kSize - 3, probe, 3));
  EXPECT_EQ(std::string(probe, 3), "AAA");
}

TEST(EmlImport, flipped_and_truncated_files_never_crash) {
  auto dir = tw_test::ScratchDir();
  const std::string good = ReadFile(WriteSampleEml(dir));
  std::mt19937 rng(11);
  int imported = 0;
  for (int round = 0; round < 400; ++round) {
    std::string bad = good;
    if (round % 2) {
      bad.resize(rng() % bad.size());
    } else {
      for (int k = 0; k < 8; ++k) bad[rng() % bad.size()] = static_cast<char>(rng() & 0xFF);
    }
    CMapiMessage m;
    std::string error;
    if (ImportEmlBytes(bad, &m, &error)) {
      ++imported;
      // Whatever was read is well formed for the writers.
      for (const auto& a : m.attachments) EXPECT_TRUE(a.data || a.embedded);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
  EXPECT_GT(imported, 200);
}
