// Sender and recipients of the 2010 mail preview from transport headers and
// the fall-back columns.
#include <gtest/gtest.h>

#include "preview/mail_preview.h"
#include "preview/transport_headers.h"

TEST(FindHeaderLine, MatchesWholeHeaderNamesAtLineStartsOnly) {
  struct Case {
    const char16_t* headers;
    const char16_t* name;
    const char16_t* value;  // null: no match
  } cases[] = {
      {u"From: Anna <anna@x.com>\r\nTo: bob@y.org\r\n", u"To", u"bob@y.org\r"},
      {u"Reply-To: r@z.net\nTo: bob@y.org\n", u"To", u"bob@y.org"},
      {u"Reply-To: r@z.net\n", u"To", nullptr},
      {u"X-Original-From: q@q.q\nFROM: \t Anna <a@x.com>\n", u"From", u"Anna <a@x.com>"},
      {u"Subject: To: nobody\nTo: bob@y.org\n", u"To", u"bob@y.org"},
      {u"To: bob@y.org", u"To", nullptr},       // no line feed after the value
      {u"To:   \nCc: c@d.e\n", u"To", nullptr},  // an empty value takes nothing of the next line
      {u"", u"From", nullptr},
  };
  for (const Case& c : cases) {
    auto found = FindHeaderLine(c.headers, c.name);
    if (!c.value) {
      EXPECT_FALSE(found.has_value()) << CString(c.headers).ToUtf8();
    } else {
      ASSERT_TRUE(found.has_value()) << CString(c.headers).ToUtf8();
      EXPECT_EQ(*found, CString(c.value));
    }
  }
}

TEST(CompleteMailAddresses2010, HeadersFirstThenTheFallBackColumns) {
  CString from = u"Anna", to;
  CompleteMailAddresses2010(u"Reply-To: r@z.net\nFrom: Anna <anna@x.com>\nTo: Bob <bob@y.org>\n", u"", u"", u"",
                            from, to);
  EXPECT_EQ(from, CString(u"Anna[anna@x.com,]"));
  EXPECT_EQ(to, CString(u"bob@y.org,"));

  // No "To: " line and an empty first fall-back: the second one, and the
  // From column in brackets when the list had no sender.
  from.Empty();
  to.Empty();
  CompleteMailAddresses2010(u"Reply-To: r@z.net\n", u"", u"Carl <carl@c.com>", u"dora@d.org", from, to);
  EXPECT_EQ(to, CString(u"carl@c.com,"));
  EXPECT_EQ(from, CString(u"[dora@d.org,]"));
}
