// Recipient list cleaning and address extraction on raw recipient texts.
#include "util/address_extract.h"

#include <gtest/gtest.h>

namespace {

struct CleanCase {
  const char* name;
  const char16_t* raw;
  const char16_t* expected;
};

class CleanRecipientListCases : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanRecipientListCases, GivesTheAddressesInTextOrder) {
  const CleanCase& c = GetParam();
  EXPECT_EQ(CleanRecipientList(CString(c.raw)), CString(c.expected)) << c.name;
}

const CleanCase kCleanCases[] = {
    {"two_named_addresses_with_semicolon", u"John Smith <John.Smith@Example.com>; Mary Major <mary@example.org>",
     u"john.smith@example.com,mary@example.org,"},
    {"same_address_twice_in_other_case", u"bob@example.com; BOB@EXAMPLE.COM", u"bob@example.com,"},
    {"quoted_display_name_with_comma", u"\"Smith, John\" <jsmith@example.net>", u"jsmith@example.net,"},
    {"smtp_prefix", u"SMTP:alice@example.com", u"alice@example.com,"},
    {"hyphens_kept", u"Jean-Luc <jean-luc@my-company.com>", u"jean-luc@my-company.com,"},
    {"accented_local_part_whole", u"Jos\u00e9 <jos\u00e9.ram\u00edrez@example.com>", u"jos\u00e9.ram\u00edrez@example.com,"},
    {"suffix_outside_table_found", u"user@example.xx", u"user@example.xx,"},
    {"glued_addresses_split", u"bob@example.comalice@example.org", u"bob@example.com,alice@example.org,"},
    // A suffix of the table inside a longer domain never cuts the domain.
    {"company_inside_domain", u"bob@mail.company.com", u"bob@mail.company.com,"},
    {"me_inside_host", u"joe@home.mexico.com", u"joe@home.mexico.com,"},
    {"co_uk_domain", u"ann@shop.co.uk", u"ann@shop.co.uk,"},
    {"glued_after_longer_domain", u"bob@mail.company.comalice@y.org", u"bob@mail.company.com,alice@y.org,"},
    // A suffix inside a local part does not cut the local part either.
    {"suffix_in_local_part", u"first.last@example.com", u"first.last@example.com,"},
    {"underscore_filler", u"_____bob@example.com____", u"bob@example.com,"},
    {"no_address_at_all", u"John Smith", u"John Smith "},
    {"no_address_angle_brackets", u"Undisclosed <recipients>", u"Undisclosed <recipients, "},
    {"x500_address_only_smtp_kept",
     u"/O=EXAMPLE/OU=EXCHANGE ADMINISTRATIVE GROUP/CN=RECIPIENTS/CN=JSMITH SMTP:jsmith@example.com",
     u"jsmith@example.com,"},
    {"empty", u"", u""},
};

INSTANTIATE_TEST_SUITE_P(Raw, CleanRecipientListCases, ::testing::ValuesIn(kCleanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CleanRecipientList, NullInputGivesEmptyWithoutTouchingIt) {
  EXPECT_TRUE(CleanRecipientList(static_cast<LPCTSTR>(nullptr)).IsEmpty());
  const CString input(u"a@b.com");
  const CString out = CleanRecipientList(input);
  EXPECT_EQ(input, CString(u"a@b.com"));  // result is a separate value
  EXPECT_EQ(out, CString(u"a@b.com,"));
}

TEST(ExtractEmailAddresses, EmptyPatternOrTextGivesEmpty) {
  EXPECT_TRUE(ExtractEmailAddresses(CString(), CString(u"a@b.com")).IsEmpty());
  EXPECT_TRUE(ExtractEmailAddresses(CString(kEmailAddressPattern), CString()).IsEmpty());
}

TEST(ExtractEmailAddresses, RefusedPatternGivesEmpty) {
  EXPECT_TRUE(ExtractEmailAddresses(CString(u"(unclosed"), CString(u"a@b.com")).IsEmpty());
}

TEST(ExtractEmailAddresses, FallbackIsPiecesWithoutMatchEachWithBlank) {
  EXPECT_EQ(ExtractEmailAddresses(CString(kEmailAddressPattern), CString(u"one,,two,")), CString(u"one two "));
}

TEST(ExtractEmailAddresses, PiecesWithoutMatchDroppedWhenAnyAddressFound) {
  EXPECT_EQ(ExtractEmailAddresses(CString(kEmailAddressPattern), CString(u"Name,X@Y.COM,x@y.com")), CString(u"x@y.com,"));
}

TEST(ExtractEmailAddresses, SeveralMatchesInOnePieceInOrder) {
  EXPECT_EQ(ExtractEmailAddresses(CString(kEmailAddressPattern), CString(u"a@x.org b@y.org")), CString(u"a@x.org,b@y.org,"));
}

TEST(NormalizeAddressText, RemovesOneBlankBeforeAddressCharacters) {
  EXPECT_EQ(NormalizeAddressText(CString(u"John  Smith <j @ x . com>")), CString(u"John Smith<j@x.com>"));
  EXPECT_EQ(NormalizeAddressText(CString(u"a , b")), CString(u"a ,b"));
  EXPECT_EQ(NormalizeAddressText(CString(u"xSMTP:y")), CString(u"x SMTP :y"));
}

TEST(IsAddressLike, CountsDotsAndAts) {
  EXPECT_FALSE(IsAddressLike(nullptr));
  EXPECT_FALSE(IsAddressLike(u""));
  EXPECT_FALSE(IsAddressLike(u"john@example"));
  EXPECT_TRUE(IsAddressLike(u"john@example.com"));
  EXPECT_FALSE(IsAddressLike(u"a.b"));
  EXPECT_TRUE(IsAddressLike(u"a.b.c"));
}

}  // namespace
