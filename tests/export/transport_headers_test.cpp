/*
 * Checks how transport headers are read: TransportHeaderField returns one unfolded value by header
 * name, TransportHeaderAddresses splits an address field into its entries, and DecodeEncodedWords
 * turns encoded words into text. A shared header block with several traps serves the lookups by
 * name; the remaining checks pass short strings of their own. Results are compared as whole
 * strings, so a lost blank or quote fails a case.
 */
#include "export/transport_headers.h"

#include <gtest/gtest.h>

namespace {

const char16_t* const kHeaders =
    u"Received: from mx.example.com\r\n\tby relay; Mon, 2 Jan 2012\r\n"
    u"X-Cc: wrong@example.com\r\n"
    u"Bcc: hidden@example.com\r\n"
    u"From: \"Doe, Jane\" <jane@example.com>\r\n"
    u"To: Ann <ann@example.com>, bob@example.com,\r\n"
    u" \"Lee, Carl\" <carl@example.com>\r\n"
    u"cc: dave@example.com\x01\r\n"
    u"Subject: hi\r\n"
    u"\r\n"
    u"To: body@example.com\r\n";

// Each case is a field a substring search or a first-">" cut got wrong.
TEST(TransportHeaders, fields_match_by_whole_name_and_keep_every_address) {
  struct Case {
    const char16_t* name;
    std::vector<std::u16string> addresses;
  } cases[] = {
      {u"Cc", {u"dave@example.com"}},  // not X-Cc, not Bcc; control character removed
      {u"Bcc", {u"hidden@example.com"}},
      {u"From", {u"\"Doe, Jane\" <jane@example.com>"}},
      {u"To", {u"Ann <ann@example.com>", u"bob@example.com", u"\"Lee, Carl\" <carl@example.com>"}},
      {u"Reply-To", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> got;
    for (const CString& a : TransportHeaderAddresses(CString(kHeaders), CString(c.name))) got.push_back(a.str());
    EXPECT_EQ(got, c.addresses) << CString(c.name);
  }
}

TEST(TransportHeaders, folded_values_join_and_the_body_is_not_read) {
  EXPECT_EQ(TransportHeaderField(CString(kHeaders), CString(u"Received")),
            CString(u"from mx.example.com by relay; Mon, 2 Jan 2012"));
  // Bare \n line ends count too: the empty line closes the headers before To is reached.
  EXPECT_TRUE(TransportHeaderField(CString(u"Subject: x\n\nTo: a@example.com\n"), CString(u"To")).IsEmpty());
  EXPECT_EQ(TransportHeaderField(CString(u"To : a@example.com\n"), CString(u"to")), CString(u"a@example.com"));
  EXPECT_TRUE(TransportHeaderField(CString(), CString(u"To")).IsEmpty());
}

}  // namespace

namespace {

TEST(TransportHeaders, encoded_words_decode_and_names_stay_one_entry) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"=?utf-8?B?SsO8cmdlbg==?=", u"J\u00FCrgen"},
      {u"=?ISO-8859-1?Q?M=FCller_AG?=", u"M\u00FCller AG"},
      {u"=?utf-8?Q?a?= =?utf-8?Q?b?= c", u"ab c"},  // blanks between words go
      {u"=?koi8-r?B?5w==?=", u"=?koi8-r?B?5w==?="},  // a charset we do not decode stays
      {u"=?utf-8?B?***?=", u"=?utf-8?B?***?="},      // nor does a broken word
      {u"plain =? text", u"plain =? text"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeEncodedWords(CString(c.in)), CString(c.out)) << CString(c.in);

  // =2C decodes to a comma inside the name. The decoded name is put in quotes, so this comma does
  // not split the entry: two addresses come out, not three.
  const auto to = TransportHeaderAddresses(CString(u"To: =?utf-8?Q?Doe=2C_J=C3=BCrgen?= <j@example.com>, b@example.com\r\n"),
                                           CString(u"To"));
  ASSERT_EQ(to.size(), 2u);
  EXPECT_EQ(to[0], CString(u"\"Doe, J\u00FCrgen\" <j@example.com>"));
  EXPECT_EQ(to[1], CString(u"b@example.com"));
}

}  // namespace
