// fuzz-seeds: writes the seed corpus of every fuzz target, made by code:
//
//   fuzz-seeds OUT_DIR [TESTDATA_DIR]
//
// OUT_DIR/edb             the small databases of the test-database writer
//                         (its "small-" samples, damaged ones included; each
//                         at most kSmallSampleMaxBytes, the target's -max_len)
// OUT_DIR/store           the store samples of every layout (damaged ones
//                         included, the large ones not), each after the byte
//                         that chooses its layout (see fuzz_store)
// OUT_DIR/rtf_decompress  RTF documents compressed by CompressRtf, a stored
//                         ("MELA") blob, and with TESTDATA_DIR the compressed
//                         bodies of real messages (rtf/*.rtfcomp.bin)
// OUT_DIR/rtf_text        the same documents as RTF, each after one byte that
//                         chooses the streaming piece sizes (see fuzz_rtf_text)
// OUT_DIR/pst             stores written by our PST engine (folders, mails with
//                         recipients and attachments, an embedded message,
//                         named properties, associated items, a permuted
//                         store) and with TESTDATA_DIR the Outlook-made files
//                         (outlook/*.pst)
// OUT_DIR/eml             files of our EML writer and MIME structures the
//                         writer does not make (nesting, encodings, charsets)
//
// The same names are rewritten on every run. Exit status 0 when all were
// written.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "edbwriter/edb_samples.h"
#include "edbwriter/store_layouts.h"
#include "edbwriter/store_samples.h"
#include "platform/base/dotnet/mail_mime.h"
#include "platform/outlook/pst/pst_store.h"
#include "platform/outlook/rtf_compress.h"
#include "pst/pst_fixture.h"
#include "util/rtf_decompress.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out.good()) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ------------------------------------------------------------------ ESE

void WriteEdbSeeds(const fs::path& dir) {
  // Inputs of a few pages run a thousand times a second; the samples of a
  // few MiB ran ten, and reach nothing the small ones do not.
  for (const tw_edbw::SampleInfo& sample : tw_edbw::ListSamples()) {
    if (sample.name.rfind("small-", 0) != 0) continue;
    const fs::path path = dir / (sample.name + ".edb");
    tw_edbw::WriteSample(sample.name, path.string());
    if (fs::file_size(path) > tw_edbw::kSmallSampleMaxBytes)
      throw std::runtime_error(sample.name + " outgrew the edb target's input size");
  }
}

// ------------------------------------------------------------------ store

void WriteStoreSeeds(const fs::path& dir) {
  const fs::path scratch = dir / ".scratch.edb";
  for (const std::string& name : tw_store_samples::StoreSampleNames()) {
    tw_store_samples::WriteStoreSample(name, scratch.string());
    const std::string layout = tw_store_samples::LayoutWord(tw_store_samples::StoreSample(name).layout);
    const char selector = layout == "2007" ? 0 : layout == "2010" ? 1 : 2;
    WriteFile(dir / (name + ".bin"), std::string(1, selector) + ReadFile(scratch));
  }
  fs::remove(scratch);
}

// ------------------------------------------------------------------ RTF

// Documents that reach the reader's branches: code pages and font charsets,
// \u with \uc fallbacks, double-byte text, fields, tables, pictures,
// destinations, encapsulated HTML, and text that is not RTF at all.
const std::vector<std::string>& RtfDocuments() {
  static const std::vector<std::string> docs = {
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
      "{\\colortbl;\\red255\\green0\\blue0;}\\pard Hello \\b bold\\b0  world\\par Second line\\line end\\par}",
      "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset204 Times;}{\\f1\\fcharset0 Arial;}}"
      "\\f0 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2 \\f1 caf\\'e9 \\uc1\\u1055?\\u-3913?\\uc0\\u8364 \\~\\emdash\\bullet\\par}",
      "{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0\\fcharset128 MS Mincho;}}\\f0 \\'82\\'a0\\'82\\'a2 abc\\'93\\'fa\\par}",
      "{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset134 SimSun;}{\\f1\\cpg950 MingLiU;}}\\f0 \\'c4\\'e3\\'ba\\'c3\\f1 \\'a7\\'41\\par}",
      "{\\rtf1\\mac \\'8a\\'9a text\\par}{\\rtf1\\pc \\'81\\'94}",
      "{\\rtf1\\ansi {\\field{\\*\\fldinst HYPERLINK \"http://example.com\"}{\\fldrslt link text}} after"
      "\\par\\trowd\\cellx1000\\cellx2000 a\\cell b\\cell\\row\\sect\\page"
      "{\\pict\\wmetafile8\\picw10\\pich10 0102030405}{\\object{\\*\\objdata 0102}}"
      "{\\info{\\title T}{\\author A}}{\\stylesheet{\\s1 Normal;}}{\\*\\listtable{\\list}}"
      "\\tab\\lquote\\rquote\\ldblquote\\rdblquote\\endash\\emspace\\enspace\\zwj\\- x\\_y\\par}",
      "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
      "{\\*\\htmltag19 <html>}{\\*\\htmltag34 <head>}{\\*\\htmltag1 <meta charset=\"x\">}"
      "{\\*\\htmltag50 <body>}\\htmlrtf {\\htmlrtf0 {\\*\\htmltag64 <p>}Hello \\'e9t\\'e9"
      "{\\*\\htmltag72 </p>}\\htmlrtf\\par\\htmlrtf0}{\\*\\htmltag58 </body>}{\\*\\htmltag27 </html>}}",
      "{\\rtf1\\ansi{\\*\\unknowndest skipped}\\unknownword123 {\\bin4 \x01\x02\x03\x04} tail\\par",
      "{\\rtf1\\ansi \\u-1?\\u65536?\\u32768? \\uc5\\u233 abc \\'' \\'4 \\'zz}}}",
      "{\\rtf1\\ansi \\par\\par\\pard\\plain {{{{{{{{{{{{{{deep}}}}}}}}}}}}}} \\par}",
      "Plain text that is not RTF at all,\r\nwith caf\xe9 in code page 1252",
  };
  return docs;
}

std::string AsString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The piece-size byte in front of each rtf_text seed: whole buffers, single
// bytes and a changing mix.
constexpr unsigned char kPieceSelectors[] = {0, 1, 7, 0x55};

void WriteRtfSeeds(const fs::path& decompress_dir, const fs::path& text_dir, const fs::path& testdata) {
  std::vector<std::string> documents = RtfDocuments();
  std::vector<std::pair<std::string, std::string>> blobs;  // name, compressed blob
  for (size_t i = 0; i < RtfDocuments().size(); ++i) {
    const std::string& doc = RtfDocuments()[i];
    blobs.emplace_back("doc" + std::to_string(i),
                       AsString(CompressRtf(reinterpret_cast<const uint8_t*>(doc.data()), doc.size())));
  }
  // A stored blob: the header with "MELA" and the RTF as it is.
  {
    const std::string doc = RtfDocuments()[0];
    std::string stored(16, '\0');
    const uint32_t fields[4] = {uint32_t(doc.size() + 12), uint32_t(doc.size()), kRtfTypeStored, 0};
    for (int f = 0; f < 4; ++f)
      for (int b = 0; b < 4; ++b) stored[size_t(f * 4 + b)] = char((fields[f] >> (8 * b)) & 0xFF);
    blobs.emplace_back("stored", stored + doc);
  }
  // Real compressed bodies, and their RTF for the text target.
  std::error_code ec;
  const fs::path shared = testdata / "rtf";
  if (!testdata.empty() && fs::is_directory(shared, ec)) {
    for (const auto& entry : fs::directory_iterator(shared)) {
      const std::string name = entry.path().filename().string();
      if (name.size() < 12 || name.substr(name.size() - 12) != ".rtfcomp.bin") continue;
      const std::string blob = ReadFile(entry.path());
      blobs.emplace_back(name.substr(0, name.size() - 12), blob);
      size_t length = 0;
      if (unsigned char* rtf = DecompressRtf(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), &length)) {
        documents.emplace_back(reinterpret_cast<const char*>(rtf), length ? length - 1 : 0);
        std::free(rtf);
      }
    }
  }
  for (const auto& [name, blob] : blobs) WriteFile(decompress_dir / (name + ".bin"), blob);
  for (size_t i = 0; i < documents.size(); ++i) {
    const unsigned char selector = kPieceSelectors[i % std::size(kPieceSelectors)];
    WriteFile(text_dir / ("doc" + std::to_string(i) + ".rtf"), std::string(1, char(selector)) + documents[i]);
  }
}

// ------------------------------------------------------------------ PST

using pst_test::MakeMail;

pst::NamedProp NamedLid(uint32_t lid) {
  pst::NamedProp name;
  name.guid = {0x08, 0x20, 0x06, 0x00, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  name.lid = lid;
  return name;
}

pst::NamedProp NamedString(const std::u16string& text) {
  pst::NamedProp name;
  name.guid = {0x29, 0x03, 0x02, 0x00, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  name.is_string = true;
  name.name = text;
  return name;
}

// A small store that still has every structure the reader walks: nested
// folders, a data tree (an attachment above one block), a subnode body
// (above one heap item), an embedded message, named properties by number
// and by name, and an associated item.
void WritePstStore(const fs::path& path, pst::Crypt crypt) {
  using namespace pst;
  fs::remove(path);
  auto store = PstStore::Create(path.string(), u"Fuzz Seed Store", crypt);
  const Nid inbox = store->CreateFolder(store->IpmSubtree(), u"Inbox", u"IPF.Note");
  const Nid deep = store->CreateFolder(store->CreateFolder(inbox, u"Level1", u"IPF.Note"), u"Éléments", u"IPF.Note");
  store->CreateFolder(store->IpmSubtree(), u"Contacts", u"IPF.Contact");

  Message first = MakeMail(u"First subject", u"First body", 2, 12000);
  first.props[(uint32_t(store->NamedPropId(NamedLid(0x8503))) << 16) | 0x000B] = ValueBool(true);
  first.props[(uint32_t(store->NamedPropId(NamedString(u"X-Custom"))) << 16) | 0x001F] = ValueUtf16(u"value");
  store->AddMessage(inbox, first);

  Message outer = MakeMail(u"Outer subject", std::u16string(2500, u'b'));
  Attachment embedded;
  embedded.embedded = std::make_shared<Message>(MakeMail(u"Inner subject", u"Inner body", 1, 300));
  embedded.props[tags::kDisplayName] = ValueUtf16(u"Inner subject");
  outer.attachments.push_back(embedded);
  store->AddMessage(deep, outer);

  Message html = MakeMail(u"Html subject", u"Plain alternative");
  const std::string h = "<html><body><p>Html body</p></body></html>";
  html.props[tags::kBodyHtml] = Bytes(h.begin(), h.end());
  const std::string rtf = RtfDocuments()[0];
  html.props[tags::kRtfCompressed] = CompressRtf(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size());
  store->AddMessage(inbox, html);

  Message view;
  view.props[tags::kMessageClass] = ValueUtf16(u"IPM.Microsoft.FolderDesign.NamedView");
  view.props[tags::kDisplayName] = ValueUtf16(u"My view");
  store->AddMessage(inbox, view, true);
}

void WritePstSeeds(const fs::path& dir, const fs::path& testdata) {
  WritePstStore(dir / "engine.pst", pst::Crypt::None);
  WritePstStore(dir / "engine-permute.pst", pst::Crypt::Permute);
  {
    fs::remove(dir / "empty.pst");
    pst::PstStore::Create((dir / "empty.pst").string(), u"Empty");
  }
  std::error_code ec;
  const fs::path shared = testdata / "outlook";
  if (testdata.empty() || !fs::is_directory(shared, ec)) return;
  for (const auto& entry : fs::directory_iterator(shared))
    if (entry.path().extension() == ".pst") {
      // The shared files are read-only; the copy must be replaceable next run.
      const fs::path copy = dir / entry.path().filename();
      fs::remove(copy);
      fs::copy_file(entry.path(), copy);
      fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    }
}

// ------------------------------------------------------------------ EML

void WriteEmlSeeds(const fs::path& dir) {
  const fs::path scratch = dir / ".scratch";
  fs::create_directories(scratch);
  WriteFile(scratch / "body.html", "<html><body><p>Gr\xC3\xBC\xC3\x9F" "e <b>HTML</b></p></body></html>");
  WriteFile(scratch / "body.txt", "Plain body\r\nwith a very long line " + std::string(200, 'x') + "\r\n");
  WriteFile(scratch / "body.rtf", RtfDocuments()[6]);
  WriteFile(scratch / "report.bin", std::string("\x00\x01\x02\xff binary", 12));
  const std::u16string attachments = (scratch / "report.bin").u16string() + u";";
  struct Writer {
    const char* name;
    const char* body;
    const char16_t* kind;
    const char16_t* from;
    const char16_t* subject;
  };
  const Writer writes[] = {
      {"writer-html.eml", "body.html", u"html", u"Ann Lee[ann@example.com,]", u"Quarterly résumé"},
      {"writer-txt.eml", "body.txt", u"txt", u"Bob <bob@example.org>", u"Plain"},
      {"writer-rtf.eml", "body.rtf", u"rtf", u"Jürgen Müller", u"Encapsulated HTML"},
  };
  for (const Writer& w : writes) {
    orlimb::Mail::Mime::ShowDialog((dir / w.name).u16string(), (scratch / w.body).u16string(), w.from,
                                   u"to@example.com; Carl <carl@example.net>", u"cc@example.com", u"",
                                   u"3/4/2025 2:05:00 PM", w.kind, attachments, w.subject);
  }
  fs::remove_all(scratch);

  // What our writer never makes: nested messages, alternative bodies in
  // other charsets and encodings, RFC 2231 names, broken boundaries.
  WriteFile(dir / "nested.eml",
            "From: =?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?= <juergen@example.com>\r\n"
            "To: Ann Lee <ann@example.com>, bob@example.org\r\n"
            "Cc: \"Carl, Jr.\" <carl@example.net>\r\nBcc: hidden@example.com\r\n"
            "Subject: =?iso-8859-1?Q?Gr=FC=DFe?=\r\nDate: Tue, 04 Mar 2025 14:05:00 +0100\r\n"
            "Message-ID: <abc.123@example.com>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
            "--outer\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
            "--alt\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n\r\nGr=FC=DFe=\r\n soft\r\n"
            "--alt\r\nContent-Type: text/html; charset=windows-1251\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "PGh0bWw+z/Dl4uXyPC9odG1sPg==\r\n--alt--\r\n"
            "--outer\r\nContent-Type: image/png; name*=UTF-8''b%C3%BCro.png\r\n"
            "Content-ID: <img1@example.com>\r\nContent-Disposition: inline\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n"
            "--outer\r\nContent-Type: message/rfc822\r\n\r\n"
            "From: inner@example.com\r\nSubject: Inner\r\nContent-Type: multipart/mixed; boundary=\"in\"\r\n\r\n"
            "--in\r\nContent-Type: text/plain\r\n\r\nInner body\r\n"
            "--in\r\nContent-Type: message/rfc822\r\n\r\nSubject: Innermost\r\n\r\nText\r\n--in--\r\n"
            "--outer--\r\n");
  WriteFile(dir / "broken.eml",
            "Subject: no end\r\nContent-Type: multipart/related; boundary=b\r\nDate: not a date\r\n"
            "From: <>\r\nTo: undisclosed-recipients:;\r\n\r\n--b\r\nContent-Type: text/plain; charset=unknown-8bit\r\n"
            "Content-Transfer-Encoding: x-uuencode\r\n\r\nbegin 644 a\r\n");
  WriteFile(dir / "bare.eml", "Subject: bare\n\nJust a body with LF line ends\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: fuzz-seeds OUT_DIR [TESTDATA_DIR]\n");
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path testdata = argc == 3 ? fs::path(argv[2]) : fs::path();
  try {
    for (const char* target : {"edb", "store", "rtf_decompress", "rtf_text", "pst", "eml"})
      fs::create_directories(out / target);
    WriteEdbSeeds(out / "edb");
    WriteStoreSeeds(out / "store");
    WriteRtfSeeds(out / "rtf_decompress", out / "rtf_text", testdata);
    WritePstSeeds(out / "pst", testdata);
    WriteEmlSeeds(out / "eml");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz-seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
