// Round trip: EML files written by the bridge's ReCreateEML import back to
// the values the exporters handed it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "bridge/mregex.h"
#include "common/testdata.h"
#include "../outlook_test_util.h"
#include "platform/outlook/eml_import.h"

using namespace tw_outlook_test;

namespace {
// Runs the body with TZ set, restoring the previous zone after.
template <class F>
void WithTimeZone(const char* tz, F body) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", tz, 1);
  tzset();
  body();
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}
}  // namespace

TEST(EmlRoundTrip, recreated_eml_imports_back_to_the_same_values) {
  auto dir = tw_test::ScratchDir();
  WriteFile(dir / "body.txt", "Hello Zo\xC3\xAB,\r\nthe figures are attached.\r\n");
  WriteFile(dir / "figures.csv", "a,b\r\n1,2\r\n");
  WriteFile(dir / "r\xC3\xA9sum\xC3\xA9.pdf", std::string("%PDF\x00\x01\x02", 7));
  std::string attachments = (dir / "figures.csv").string() + ";" + (dir / "r\xC3\xA9sum\xC3\xA9.pdf").string() + ";";
  WithTimeZone("UTC", [&] {
    CMRegex::ReCreateEML(CString::FromUtf8((dir / "out.eml").string()), CString::FromUtf8((dir / "body.txt").string()),
                         u"Zo\u00eb Smith<zoe@example.com>", u"Ann Lee<ann@example.com>,bob@example.org,",
                         u"carl@example.net,", u"dana@example.org,", u"3/4/2025 2:05:00 PM", u"txt",
                         CString::FromUtf8(attachments), u"Figures for Zo\u00eb");
    CMapiMessage m;
    std::string error;
    ASSERT_TRUE(ImportEmlFile((dir / "out.eml").string(), &m, &error)) << error;
    EXPECT_EQ(m.Subject(), u"Figures for Zo\u00eb");
    EXPECT_EQ(m.props.GetString(PidTagSenderEmailAddress), u"zoe@example.com");
    EXPECT_EQ(m.props.GetString(PidTagSenderName), u"Zo\u00eb Smith");
    std::map<int32_t, std::vector<std::u16string>> by_type;
    for (const auto& r : m.recipients) by_type[r.Type()].push_back(r.Address());
    EXPECT_EQ(by_type[MAPI_TO], (std::vector<std::u16string>{u"ann@example.com", u"bob@example.org"}));
    EXPECT_EQ(by_type[MAPI_CC], (std::vector<std::u16string>{u"carl@example.net"}));
    EXPECT_EQ(by_type[MAPI_BCC], (std::vector<std::u16string>{u"dana@example.org"}));
    EXPECT_EQ(m.props.GetTime(PidTagClientSubmitTime), 133855707000000000ull);  // 2025-03-04 14:05 UTC
    EXPECT_NE(m.props.GetString(PidTagBody).find(u"Hello Zo\u00eb,"), std::u16string::npos);
    ASSERT_EQ(m.attachments.size(), 2u);
    EXPECT_EQ(m.attachments[0].FileName(), u"figures.csv");
    EXPECT_EQ(m.attachments[1].FileName(), u"r\u00e9sum\u00e9.pdf");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(m.attachments[1].data->ReadAll(&bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("%PDF\x00\x01\x02", 7));
    EXPECT_FALSE(m.props.GetString(PidTagInternetMessageId).empty());
  });
}
