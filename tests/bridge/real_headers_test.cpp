// Sender and recipient lines of transport headers that Outlook stored in
// real messages, taken through RegexFindAll and CleanRecipientList as the
// previews and exporters do.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/testdata.h"
#include "platform/base/CString.h"
#include "util/address_extract.h"
#include "util/regex_find.h"

namespace {

namespace fs = std::filesystem;

// The Debian interpreter carries olefile; another python3 on PATH may not.
std::string PythonWithOlefile() {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    const std::string cmd = std::string(candidate) + " -c 'import olefile' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) return candidate;
  }
  return "";
}

// Writes each message's transport headers (the Unicode or the 8-bit
// property stream) as UTF-8 to <out>/<name>.txt.
const char kDumpHeaders[] = R"PY(
import sys, os, olefile
out = sys.argv[1]
for path in sys.argv[2:]:
    ole = olefile.OleFileIO(path)
    text = None
    if ole.exists('__substg1.0_007D001F'):
        text = ole.openstream('__substg1.0_007D001F').read().decode('utf-16-le')
    elif ole.exists('__substg1.0_007D001E'):
        text = ole.openstream('__substg1.0_007D001E').read().decode('cp1252')
    if text is not None:
        name = os.path.splitext(os.path.basename(path))[0]
        open(os.path.join(out, name + '.txt'), 'w', encoding='utf-8', newline='').write(text.rstrip('\0'))
)PY";

TEST(RealTransportHeaders, SenderAndRecipientsComeOutWhole) {
  TW_REQUIRE_TESTDATA("outlook/example_received_unicode.msg");
  const std::string python = PythonWithOlefile();
  if (python.empty()) GTEST_SKIP() << "python3 with olefile not found";
  const fs::path dir = tw_test::ScratchDir();
  const fs::path data = tw_test::TestDataDir() / "outlook";
  struct Case {
    const char* message;
    const char16_t* from;
    const char16_t* to;
  } cases[] = {
      {"58214_with_attachment", u"bertrand.beyssac@c6.eu,", u"bertrand.beyssac@c6.eu,"},
      // ".com" inside "pof.com.au" must not cut the domain short.
      {"attachment_msg_pdf", u"nick.booth@pof.com.au,", u"nick.booth@pof.com.au,"},
      {"cyrillic_message", u"no-reply@niips.ru,", u"sviridov@niips.ru,"},
      {"example_received_regular", u"mike.farman@alfresco.com,", u"ashutosh.dandavate@alfresco.com,"},
      {"example_received_unicode", u"mike.farman@alfresco.com,", u"ashutosh.dandavate@alfresco.com,"},
  };
  std::string cmd = python + " - '" + dir.string() + "'";
  for (const auto& c : cases) cmd += " '" + (data / (std::string(c.message) + ".msg")).string() + "'";
  FILE* p = popen(cmd.c_str(), "w");
  ASSERT_NE(p, nullptr);
  std::fputs(kDumpHeaders, p);
  ASSERT_EQ(pclose(p), 0);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::ifstream in(dir / (std::string(c.message) + ".txt"), std::ios::binary);
    ASSERT_TRUE(in);
    const std::u16string headers =
        CString::FromUtf8(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())).str();
    std::vector<std::u16string> rows;
    ASSERT_TRUE(RegexFindAll(u"From: \\b*{.+?}\n", false, 1, headers, rows, false));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(CleanRecipientList(CString(rows[0])), CString(c.from));
    ASSERT_TRUE(RegexFindAll(u"To: \\b*{.+?}\n", false, 1, headers, rows, false));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(CleanRecipientList(CString(rows[0])), CString(c.to));
  }
}

}  // namespace
