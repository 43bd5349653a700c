// The contact values' hand-over text against the sibling's reader, the
// members of a list from entry ids and from the text fallback, and a
// contact or list whose record gives nothing (no date, empty body).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "edbwriter/store_samples.h"
#include "export/contact_values.h"
#include "store/distlist_members.h"
#include "export/item_export.h"
#include "export/item_frame.h"
#include "platform/outlook/mapi_model.h"
#include "platform/outlook/rdo.h"
#include "platform/outlook/rdo_state.h"
#include "tests/export/export_test_util.h"
#include "vostrel/save_contact.h"

namespace {

TEST(ContactValuesText, every_value_comes_back_exactly_through_the_siblings_reader) {
  const std::vector<std::u16string> cases = {
      u"Camacho",        // capital C: no escape word
      u"camara",         // a literal "cama"
      u"cama",
      u"a,b",            // commas become "cama"
      u"a,b<br>c\nd",    // the separator inside a value
      u"x<br>y",
      u"<lt>",           // the escape words themselves
      u"<cama>",
      u"<newlinebreak>",
      u"<,>",            // "<" next to an escaped comma
      u"ca,ma",
      u"cacama,cama",
      u",,,",
      u"line\r\nnext",
      u"M\u00fcller \u00d1\u00fa\u00f1ez",
      u"",
  };
  ContactValues values;
  for (size_t i = 0; i < kContactValueCount; ++i) values[i] = CString(i < cases.size() ? cases[i] : u"filler");
  const std::u16string text = EncodeContactValuesText(values);
  std::array<std::u16string, vostrel::kContactValueCount> parsed;
  std::string error;
  ASSERT_TRUE(vostrel::ParseContactValuesText(text, parsed, &error)) << error;
  for (size_t i = 0; i < kContactValueCount; ++i)
    EXPECT_TRUE(parsed[i] == values[i].str()) << "value " << i + 1 << ": " << values[i].ToUtf8() << " came back as "
                                             << CString(parsed[i]).ToUtf8();
  // Commas never reach the text as commas (the old readers split on them).
  EXPECT_EQ(text.find(u','), std::u16string::npos);
  // Fifty empty values: fifty separators and nothing else.
  const std::u16string empty = EncodeContactValuesText(ContactValues());
  std::u16string fifty;
  for (size_t i = 0; i < kContactValueCount; ++i) fifty += u"<br>";
  EXPECT_TRUE(empty == fifty);
}

std::string Bytes(const tw_store_samples::ListMember& member) { return tw_store_samples::OneOffEntryId(member); }

TEST(DistListMembers, entry_ids_keep_names_and_addresses_exact) {
  const std::vector<tw_store_samples::ListMember> members = {
      {u"J. R. Smith", u"SMTP", u"j.r.smith@example.com"},
      {u"O'Neil, Pat", u"SMTP", u"pat.o'neil@example.com"},
      {u"\u00cfrma \u00d1\u00fa\u00f1ez", u"SMTP", u"irma@partner.example.org"},
      {u"Has SMTP in it", u"SMTP", u"smtp@example.com"},
      {u"", u"EX", u"/o=Org/cn=Someone"},
  };
  for (const auto& m : members) {
    const std::string bytes = Bytes(m);
    const auto parsed = ParseOneOffEntryId(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_TRUE(parsed.has_value()) << CString(m.name).ToUtf8();
    EXPECT_EQ(parsed->name, CString(m.name));
    EXPECT_EQ(parsed->address_type, CString(m.address_type));
    EXPECT_EQ(parsed->address, CString(m.address));
  }
}

TEST(DistListMembers, damaged_or_foreign_ids_are_no_entry_ids) {
  const std::string good = Bytes({u"Ann", u"SMTP", u"ann@example.com"});
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header_only", good.substr(0, 24)},
      {"address_unterminated", good.substr(0, good.size() - 2)},
      {"odd_length", good.substr(0, good.size() - 1)},
      {"other_provider", std::string(4, '\0') + std::string(16, '\x11') + good.substr(20)},
      {"flags_not_zero", "\x01" + good.substr(1)},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(ParseOneOffEntryId(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()).has_value())
        << c.name;
  // 8-bit strings (no Unicode flag) are read as well.
  std::string narrow = good.substr(0, 22) + std::string("\x01\x00", 2) + std::string("Bo\0SMTP\0bo@x.org\0", 17);
  const auto parsed = ParseOneOffEntryId(reinterpret_cast<const uint8_t*>(narrow.data()), narrow.size());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->name, CString(u"Bo"));
  EXPECT_EQ(parsed->address, CString(u"bo@x.org"));
}

TEST(DistListMembers, text_values_fall_back_to_the_split_at_commas_and_smtp) {
  struct Case {
    const char16_t* text;
    std::vector<std::pair<const char16_t*, const char16_t*>> members;
  } cases[] = {
      {u"Ann LeeSMTPann.lee@example.com,Bob.SmithSMTPbob.smith@example.com,",
       {{u"Ann Lee", u"ann.lee@example.com"}, {u"BobSmith", u"bob.smith@example.com"}}},
      {u"no member here,", {}},
      {u"TwoSMTPtimesSMTPx@y,", {}},  // more than one SMTP: left out
      {u",,", {}},
      {u"LastSMTPlast@example.com", {}},  // the piece after the last comma is not used
  };
  for (const Case& c : cases) {
    const std::vector<DistListMember> got = MembersFromText(CString(c.text));
    ASSERT_EQ(got.size(), c.members.size()) << CString(c.text).ToUtf8();
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, CString(c.members[i].first));
      EXPECT_EQ(got[i].address, CString(c.members[i].second));
      EXPECT_EQ(got[i].address_type, CString(u"SMTP"));
    }
  }
}

// A contact handed over with no record, a date text that is no date and no
// body: the item is written with its subject, no dates and an empty body.
TEST(ContactWithoutValues, a_date_that_does_not_parse_sets_no_date_and_no_body_gives_an_empty_body) {
  auto store = std::make_shared<CMapiStore>();
  auto state = std::make_shared<CRdoFolderState>();
  state->store = store;
  state->folder = store->root.get();
  IRdoFolderWrap folder = IRdoFolderWrap(state).GetFolders().Add(u"Contacts", _variant_t::Int(10));
  for (int layout : {2007, 2010}) {
    for (const char* kind : {"contact", "distlist"}) {
      ExportItem item;
      item.layout = layout;
      item.writer_kind = CString::FromUtf8(kind);
      item.subject = u"Nobody";
      item.date_text = u"not a date";
      ItemExportContext context;
      context.target.mode = ItemOutputMode::kPst;
      context.target.pst_folder = folder;
      std::vector<std::string> log;
      context.log = [&log](const CString& line, bool) { log.push_back(line.ToUtf8()); };
      ASSERT_EQ(WriteExportItem(item, context), ItemWriteResult::kSaved) << layout << " " << kind;
      const CMapiMessage& m = *folder.Folder().messages.back();
      EXPECT_EQ(m.props.GetTime(PidTagMessageDeliveryTime), 0u) << "never 30 December 1899";
      EXPECT_EQ(m.props.GetTime(PidTagClientSubmitTime), 0u);
      EXPECT_EQ(m.props.GetTime(PidTagBirthday), 0u);
      if (std::string(kind) == "contact") {
        const CMapiValue* body = m.props.Get(PidTagBody);
        ASSERT_NE(body, nullptr) << "the empty body is put";
        EXPECT_TRUE(body->str.empty());
      }
    }
  }
}

}  // namespace
