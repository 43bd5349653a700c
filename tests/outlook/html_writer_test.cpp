// HTML writer: every item type renders a page that Python's html.parser
// reads, with the values escaped and the bodies shown as a person expects.
#include <gtest/gtest.h>

#include "common/testdata.h"
#include "outlook_test_util.h"
#include "platform/outlook/html_writer.h"
#include "platform/outlook/rdo.h"
#include "platform/outlook/rtf_compress.h"
#include "sample_items.h"

using namespace tw_outlook_test;

namespace {
// Prints the text content of the page (entities decoded) and one line per
// element that is not one the page itself uses.
const char* kHtmlFacts = R"PY(
import sys
from html.parser import HTMLParser
own = {"html","head","meta","title","style","body","table","tr","th","td","hr","div","pre","ul","li"}
class P(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True); self.text=[]; self.tags=[]; self.charset=""
    def handle_starttag(self, tag, attrs):
        if tag == "meta":
            for k, v in attrs:
                if k == "charset": self.charset = v
        if tag not in own: self.tags.append(tag)
    def handle_data(self, d): self.text.append(d)
p = P(); p.feed(open(sys.argv[1], encoding="utf-8").read()); p.close()
print("CHARSET " + p.charset)
print("TAGS " + " ".join(p.tags))
print("TEXT " + "".join(p.text).replace("\n", " ").replace("\r", " "))
)PY";

std::string HtmlFacts(const std::filesystem::path& page, const std::filesystem::path& dir) {
  WriteFile(dir / "html_facts.py", kHtmlFacts);
  std::string out;
  EXPECT_EQ(RunCommand(std::string(Python()) + " " + Quote((dir / "html_facts.py").string()) + " " + Quote(page.string()), &out),
            0);
  return out;
}
}  // namespace

TEST(HtmlWriter, every_item_type_parses_and_shows_its_values_escaped) {
  if (!HavePythonModule("html.parser")) GTEST_SKIP() << "python3 missing";
  auto dir = tw_test::ScratchDir();
  for (const std::string& kind : SampleKinds()) {
    SCOPED_TRACE(kind);
    IRdoSessionWrap session;
    ASSERT_EQ(CreateSessionByName(u"Redemption.RDOSession", session), S_OK);
    IRdoMailWrap item = session.CreateMsgFileItem(CString((dir / "temp.msg").u16string()),
                                                  _variant_t(CString(ClassOfSample(kind))), _variant_t::Int(3));
    SampleItem sample = FillSample(kind, item, dir);
    auto page = dir / (kind + ".html");
    item.SaveAsFile(CString(page.u16string()), _variant_t::Int(5));
    EXPECT_FALSE(std::filesystem::exists(dir / "temp.msg"));  // SaveAsFile does not save the item
    std::string raw = ReadFile(page);
    std::string facts = HtmlFacts(page, dir);
    EXPECT_NE(facts.find("CHARSET utf-8"), std::string::npos) << facts;
    EXPECT_NE(facts.find("TEXT "), std::string::npos);
    // The subject's "<tag>" is text, never an element.
    EXPECT_NE(facts.find(sample.subject), std::string::npos) << facts;
    if (kind == "mail") {
      EXPECT_NE(facts.find("TAGS p b"), std::string::npos) << facts;  // the HTML body kept as HTML
      EXPECT_NE(facts.find("From:J\xC3\xBCrgen M\xC3\xBCller <juergen@example.com>"), std::string::npos) << facts;
      EXPECT_NE(facts.find("To:Ann Lee <ann@example.com>; bob@example.org"), std::string::npos) << facts;
      EXPECT_NE(facts.find("Cc:Carl, Jr. <carl@example.net>"), std::string::npos) << facts;
      EXPECT_NE(facts.find("Sent:"), std::string::npos);
      EXPECT_NE(facts.find("Attachments:data.bin; Inner message; report <1>.txt"), std::string::npos) << facts;
    } else {
      EXPECT_NE(facts.find("TAGS \n"), std::string::npos) << facts;  // nothing but the page's own elements
      if (!sample.body.empty()) {
        EXPECT_NE(facts.find("second line <not a tag>"), std::string::npos) << facts;
        EXPECT_NE(raw.find("second line &lt;not a tag&gt;"), std::string::npos);
      }
    }
    if (kind == "contact") {
      EXPECT_NE(facts.find("Company:Acme <Corp>"), std::string::npos) << facts;
      EXPECT_NE(facts.find("E-mail:ann@example.com"), std::string::npos) << facts;
      EXPECT_NE(facts.find("Business City:Springfield"), std::string::npos) << facts;
      EXPECT_NE(facts.find("Categories:Business; VIP"), std::string::npos) << facts;
      EXPECT_NE(facts.find("Birthday:"), std::string::npos) << facts;
    }
    if (kind == "appointment") {
      EXPECT_NE(facts.find("Location:Room 4 & 5"), std::string::npos) << facts;
      EXPECT_NE(facts.find("Start:"), std::string::npos);
      EXPECT_NE(facts.find("End:"), std::string::npos);
    }
    if (kind == "task") {
      EXPECT_NE(facts.find("Due Date:"), std::string::npos) << facts;
      EXPECT_NE(facts.find("Status:Not Started"), std::string::npos) << facts;
    }
    if (kind == "distlist") {
      EXPECT_NE(facts.find("Ann Lee <ann@example.com>"), std::string::npos) << facts;
      EXPECT_NE(facts.find("Bob <bob@example.org>"), std::string::npos) << facts;
    }
  }
}

TEST(HtmlWriter, an_rtf_body_is_shown_as_its_text) {
  IRdoMailWrap item = RdoCreateDetachedItem(u"IPM.Note");
  item.PutSubject40(u"rtf");
  item.PutRtfBody(u"{\\rtf1\\ansi First \\b bold\\b0  line\\par <second>}");
  std::string page = RenderItemHtml(item.Message());
  EXPECT_NE(page.find("First bold line\r\n&lt;second&gt;"), std::string::npos) << page;
  EXPECT_EQ(page.find("\\rtf1"), std::string::npos);
}
