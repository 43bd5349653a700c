// Sender and recipients of the 2010 mail preview from transport headers and
// the fall-back columns (the preview's header rule itself:
// tests/util/transport_header_fields_test.cpp).
#include <gtest/gtest.h>

#include "preview/mail_preview.h"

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
