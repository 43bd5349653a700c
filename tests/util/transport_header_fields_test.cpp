// The three rules of finding a transport-header field, side by side on the
// same header texts: where they agree and each place they differ (which
// line wins, letter case, folding, the empty line, blanks and carriage
// returns, a last line without a line feed).
#include "util/transport_header_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace {

std::string Shown(const std::optional<CString>& value) {
  return value ? "\"" + value->ToUtf8() + "\"" : std::string("(none)");
}

TEST(TransportHeaderFields, each_rule_finds_its_own_line) {
  const HeaderFieldRule kRules[] = {HeaderFieldRule::kLastLine, HeaderFieldRule::kFirstLine,
                                    HeaderFieldRule::kFirstUnfolded};
  // Headers, field name, then what each rule finds in kRules order (null:
  // no line).
  const std::array<const char16_t*, 5> cases[] = {
      {u"From: Anna <anna@x.com>\r\nTo: bob@y.org\r\n", u"To", u"bob@y.org", u"bob@y.org\r", u" bob@y.org"},
      // Two "To: " lines, the first folded.
      {u"To: a@x.com,\r\n b@x.com\r\nSubject: s\r\nTo: c@x.com\r\n", u"To", u"c@x.com", u"a@x.com,\r",
       u" a@x.com, b@x.com"},
      {u"Reply-To: r@z.net\nTo: bob@y.org\n", u"To", u"bob@y.org", u"bob@y.org", u" bob@y.org"},
      {u"Reply-To: r@z.net\n", u"To", nullptr, nullptr, nullptr},
      {u"X-Original-From: q@q.q\nFROM: \t Anna <a@x.com>\n", u"From", nullptr, u"Anna <a@x.com>",
       u" \t Anna <a@x.com>"},
      {u"Subject: To: nobody\nTo: bob@y.org\n", u"To", u"bob@y.org", u"bob@y.org", u" bob@y.org"},
      {u"To: bob@y.org", u"To", u"bob@y.org", nullptr, u" bob@y.org"},  // no line feed after the value
      {u"To:   \nCc: c@d.e\n", u"To", u"  ", nullptr, u"   "},          // an empty value
      {u"Subject: x\n\nTo: a@example.com\n", u"To", u"a@example.com", u"a@example.com", nullptr},  // after the block
      {u"To : a@example.com\n", u"To", nullptr, nullptr, u" a@example.com"},
      {u"To: a\r\r\n", u"To", u"a", u"a\r\r", u" a\r"},
      {u"", u"From", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const CString headers(c[0]);
    for (size_t rule = 0; rule < 3; ++rule) {
      const char16_t* expected = c[2 + rule];
      EXPECT_EQ(Shown(FindTransportHeaderField(headers, c[1], kRules[rule])),
                Shown(expected ? std::optional<CString>(CString(expected)) : std::nullopt))
          << headers.ToUtf8() << " rule " << rule;
    }
  }
}

}  // namespace
