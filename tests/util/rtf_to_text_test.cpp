// RTF to plain text: hand-made documents for each rule, and real Outlook
// messages whose own plain-text body is the expected text.
#include "platform/base/richedit/rtf_to_text.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/testdata.h"
#include "util/rtf_decompress.h"

namespace {

std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

TEST(RtfToPlainText, rules_of_the_format) {
  struct Case { const char* rtf; const char* text; } cases[] = {
      {"{\\rtf1\\ansi hello world}", "hello world"},
      {"{\\rtf1\\ansi one\\par two\\line three\\par}", "one\r\ntwo\r\nthree"},
      {"{\\rtf1 a\\tab b\\cell c\\row}", "a\tb\tc"},
      {"{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\'80}", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"{\\rtf1\\uc1 x\\u8364?y}", "x\xE2\x82\xACy"},
      {"{\\rtf1\\uc2 x\\u8364\\'3f\\'3fy}", "x\xE2\x82\xACy"},
      {"{\\rtf1\\uc0 \\u-3913 z}", "\xEF\x82\xB7z"},  // -3913 + 65536 = U+F0B7
      {"{\\rtf1 {\\uc1 \\u1055 ?}{\\u1088 ?}}", "\xD0\x9F\xD1\x80"},
      {"{\\rtf1 \\\\ \\{ \\} \\~\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}",
       "\\ { } \xC2\xA0\xE2\x80\x94\xE2\x80\x93\xE2\x80\xA2\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D"},
      {"{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}{\\f1 Courier New;}}{\\colortbl;\\red255\\green0\\blue0;}"
       "{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}{\\author A}}\\f0 body}", "body"},
      {"{\\rtf1 a{\\*\\unknown hidden}b{\\*\\htmltag64 <p>}c}", "abc"},
      {"{\\rtf1 a{\\pict\\wmetafile8 0102abcdef}b{\\object\\objemb{\\*\\objdata 01}{\\result x}}c}", "abc"},
      {"{\\rtf1 see {\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}} now}", "see link now"},
      {"{\\rtf1 a\\bin3 {}}b}", "ab"},
      {"{\\rtf1 co\\-op\\_x}", "coop\xE2\x80\x91x"},
      {"not rtf\r\nat all \xe9", "not rtf\r\nat all \xC3\xA9"},
      {"{\\rtf1 cut at end \\'", "cut at end "},
      {"{\\rtf1 unbalanced}}} tail}", "unbalanced tail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtf);
    EXPECT_EQ(U8(RtfToPlainText(c.rtf)), c.text);
  }
}

TEST(RtfToPlainText, font_charset_decides_the_code_page_of_escapes) {
  // Font 1 is Cyrillic, font 2 is GB2312 (double-byte; its trail byte may
  // come as a plain character).
  const char* rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
      "{\\f1\\fnil\\fcharset204 Arial Cyr;}{\\f2\\fnil\\fcharset134 SimSun;}}"
      "\\f0 \\'e9 {\\f1 \\'e9} {\\f2 \\'d6\\'d0\\'ce\\'c4}}";
  EXPECT_EQ(U8(RtfToPlainText(rtf)), "\xC3\xA9 \xD0\xB9 \xE4\xB8\xAD\xE6\x96\x87");
}

TEST(RtfToPlainText, encapsulated_html_shows_its_text_and_gives_its_html) {
  const char* rtf =
      "{\\rtf1\\ansi\\fbidis\\ansicpg1252\\deff0\\fromhtml1 {\\fonttbl{\\f0\\fswiss Arial;}}"
      "{\\*\\htmltag19 <html>}{\\*\\htmltag50 <body>}\\htmlrtf {\\htmlrtf0 "
      "{\\*\\htmltag64 <p>}Hello &\\htmlrtf \\par\\htmlrtf0 {\\*\\htmltag72 </p>}"
      "{\\*\\htmltag84 &nbsp;}\\htmlrtf \\'a0\\htmlrtf0 world\\htmlrtf }\\htmlrtf0 "
      "{\\*\\htmltag58 </body>}{\\*\\htmltag27 </html>}}";
  EXPECT_EQ(U8(RtfToPlainText(rtf)), "Hello &\r\n\xC2\xA0world");
  std::u16string html;
  ASSERT_TRUE(RtfExtractEncapsulatedHtml(rtf, html));
  EXPECT_EQ(U8(html), "<html><body><p>Hello &</p>&nbsp;world</body></html>");
  EXPECT_FALSE(RtfExtractEncapsulatedHtml("{\\rtf1 plain}", html));
  EXPECT_TRUE(html.empty());
}

TEST(RtfToPlainText, deep_nesting_and_garbage_do_not_crash) {
  std::string deep = "{\\rtf1 ";
  deep.append(100000, '{');
  deep += "x";
  deep.append(100000, '}');
  deep += "y}";
  EXPECT_EQ(U8(RtfToPlainText(deep)), "xy");
  std::string garbage = "{\\rtf1 ";
  for (int i = 0; i < 5000; ++i) garbage += char((i * 7919) % 256);
  (void)RtfToPlainText(garbage);
}

// --- Real messages -------------------------------------------------------

std::string Python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Writes each message's compressed RTF and its plain body (as UTF-8) into
// dir/<message name>/ with Python's olefile, all in one run; false when
// olefile is missing.
bool ExtractBodies(const std::vector<std::filesystem::path>& messages, const std::filesystem::path& dir) {
  const std::string script =
      "import olefile,sys,struct,os\n"
      "out=sys.argv[1]\n"
      "for m in sys.argv[2:]:\n"
      "  d=os.path.join(out,os.path.basename(m)); os.makedirs(d,exist_ok=True)\n"
      "  o=olefile.OleFileIO(m)\n"
      "  open(d+'/rtf.bin','wb').write(o.openstream('__substg1.0_10090102').read())\n"
      "  if o.exists('__substg1.0_1000001F'):\n"
      "    t=o.openstream('__substg1.0_1000001F').read().decode('utf-16-le')\n"
      "  else:\n"
      "    cp=1252\n"
      "    p=o.openstream('__properties_version1.0').read()\n"
      "    for i in range(32,len(p)-15,16):\n"
      "      tag=struct.unpack('<I',p[i:i+4])[0]\n"
      "      if tag==0x3FFD0003: cp=struct.unpack('<I',p[i+8:i+12])[0]\n"
      "    t=o.openstream('__substg1.0_1000001E').read().decode('cp%d'%cp,'replace')\n"
      "  open(d+'/plain.txt','w',encoding='utf-8').write(t.rstrip('\\x00'))\n";
  {
    std::ofstream(dir / "extract.py") << script;
  }
  std::string cmd = Python() + " '" + (dir / "extract.py").string() + "' '" + dir.string() + "'";
  for (const auto& m : messages) cmd += " '" + m.string() + "'";
  cmd += " 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

std::vector<std::u16string> Words(const std::u16string& text) {
  std::vector<std::u16string> words;
  std::u16string word;
  for (char16_t c : text) {
    const bool space = c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x00A0 ||
                       c == 0x000B || c == 0x000C;
    if (space) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RtfToPlainText, outlook_messages_give_outlooks_own_plain_words) {
  TW_REQUIRE_TESTDATA("outlook/cyrillic_message.msg");
  const char* messages[] = {
      "58214_with_attachment.msg", "attachment_msg_pdf.msg", "cyrillic_message.msg",
      "example_received_regular.msg", "example_received_unicode.msg", "msgClassAppointment.msg",
      "msgClassContact.msg", "msgClassPost.msg", "msgClassStickyNote.msg", "msgClassTask.msg",
      "testMSG_att_msg.msg",
  };
  const auto scratch = tw_test::ScratchDir();
  std::vector<std::filesystem::path> paths;
  for (const char* name : messages) paths.push_back(tw_test::TestDataDir() / "outlook" / name);
  if (!ExtractBodies(paths, scratch)) GTEST_SKIP() << "python3 with olefile is needed to read the MSG files";
  for (const char* name : messages) {
    SCOPED_TRACE(name);
    const auto dir = scratch / name;
    const std::string blob = ReadText(dir / "rtf.bin");
    size_t length = 0;
    std::unique_ptr<unsigned char, decltype(&std::free)> rtf(
        DecompressRtf(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), &length), &std::free);
    ASSERT_TRUE(rtf);
    const std::u16string ours = RtfToPlainText(std::string_view(reinterpret_cast<char*>(rtf.get()), length - 1));
    const std::u16string outlook = Utf8ToUtf16(ReadText(dir / "plain.txt"));
    const auto ours_words = Words(ours);
    // Outlook's own plain body adds a link's target, as "<http://...>", after
    // the link's text; the control shows only the text.
    std::vector<std::u16string> outlook_words;
    for (const auto& w : Words(outlook)) {
      const bool link_target = w.size() > 2 && w.front() == u'<' && w.back() == u'>' &&
                               (w.find(u"://") != std::u16string::npos || w.find(u"mailto:") == 1);
      if (!link_target) outlook_words.push_back(w);
    }
    EXPECT_EQ(ours_words, outlook_words) << "ours:\n" << U8(ours) << "\noutlook:\n" << U8(outlook);
    for (const char* leak : {"Arial", "Calibri", "Times New Roman", "\\", "{", "}", "colortbl", "fonttbl"}) {
      if (U8(outlook).find(leak) == std::string::npos) {
        EXPECT_EQ(U8(ours).find(leak), std::string::npos) << leak;
      }
    }
  }
}

}  // namespace

namespace {

std::vector<std::pair<std::string, std::string>> RealBodies() {
  std::vector<std::pair<std::string, std::string>> bodies;
  for (const auto& entry : std::filesystem::directory_iterator(tw_test::TestDataDir() / "rtf")) {
    if (entry.path().extension() != ".bin") continue;
    const std::string blob = ReadText(entry.path());
    size_t length = 0;
    std::unique_ptr<unsigned char, decltype(&std::free)> rtf(
        DecompressRtf(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), &length), &std::free);
    if (rtf) bodies.emplace_back(entry.path().filename().string(), std::string(reinterpret_cast<char*>(rtf.get()), length - 1));
  }
  return bodies;
}

TEST(RtfToPlainText, real_bodies_give_text_and_their_encapsulated_html) {
  TW_REQUIRE_TESTDATA("rtf/INDEX.tsv");
  int html_bodies = 0;
  for (const auto& [name, rtf] : RealBodies()) {
    SCOPED_TRACE(name);
    const std::string text = U8(RtfToPlainText(rtf));
    EXPECT_FALSE(text.empty());
    for (const char* leak : {"\\rtf", "\\par", "fonttbl", "colortbl", "htmltag", "MS Sans Serif"})
      EXPECT_EQ(text.find(leak), std::string::npos) << leak;
    std::u16string html;
    const bool from_html = rtf.find("\\fromhtml") != std::string::npos;
    EXPECT_EQ(RtfExtractEncapsulatedHtml(rtf, html), from_html);
    if (!from_html) continue;
    ++html_bodies;
    std::string lower = U8(html);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower.find_first_not_of(" \r\n\t"), lower.find('<'));
    EXPECT_NE(lower.find("</html>"), std::string::npos);
    EXPECT_EQ(lower.find("\\htmlrtf"), std::string::npos);
  }
  EXPECT_GE(html_bodies, 10);
}

TEST(RtfToPlainText, cut_and_flipped_real_bodies_never_crash) {
  TW_REQUIRE_TESTDATA("rtf/INDEX.tsv");
  for (const auto& [name, rtf] : RealBodies()) {
    SCOPED_TRACE(name);
    std::u16string html;
    for (size_t cut = 1; cut < rtf.size(); cut += 1 + rtf.size() / 40) {
      (void)RtfToPlainText(std::string_view(rtf).substr(0, cut));
      (void)RtfExtractEncapsulatedHtml(std::string_view(rtf).substr(0, cut), html);
    }
    for (size_t pos = 6; pos < rtf.size(); pos += 1 + rtf.size() / 40) {
      std::string damaged = rtf;
      damaged[pos] = "{}\\'0"[pos % 5];
      (void)RtfToPlainText(damaged);
      (void)RtfExtractEncapsulatedHtml(damaged, html);
    }
  }
}

}  // namespace
