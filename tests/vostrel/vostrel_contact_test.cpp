// "vostrel contact": the contact the program hands over through
// "vostrel.txt" and "conatctsaving.txt" lands in the PST folder or as a
// .vcf file in the directory, and bad hand-overs are refused.
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/outlook/pst/pst_ltp.h"
#include "platform/outlook/pst/pst_store.h"
#include "tests/tools/pst-verify/pst_verify.h"
#include "tests/vostrel/vostrel_runner.h"
#include "vostrel/save_contact.h"

namespace {

using namespace vostrel_test;
using VostrelContact = VostrelRun;

// The values file as the program writes it: fifty values, each ended by
// "<br>"; inside a value "<" as "<lt>", a literal "cama" as "<cama>", and
// then "," as "cama".
std::string ValuesText(std::vector<std::string> values) {
  // A list shorter than fifty is padded with empty values, so callers give just the leading ones
  // they need; a longer list would be cut at fifty.
  values.resize(50);
  std::string text;
  for (const auto& v : values) {
    for (size_t i = 0; i < v.size();) {
      // "<" is turned first, so escape words inside a value cannot be read back as escapes. The
      // value "<cama>" goes out as "<lt><cama>>": the "<" alone, then the literal "cama", then
      // ">".
      if (v[i] == '<') {
        text += "<lt>";
        ++i;
      } else if (v.compare(i, 4, "cama") == 0) {
        // The whole word is taken before single characters and skipped in one step, which keeps it
        // apart from a comma's "cama". "cacama,cama" becomes "ca<cama>cama<cama>". The match is
        // case-sensitive, so "Camacho" passes unchanged.
        text += "<cama>";
        i += 4;
      } else if (v[i] == ',') {
        text += "cama";
        ++i;
      } else {
        text += v[i++];
      }
    }
    // Empty values get their "<br>" too, since a value is known by its position alone.
    text += "<br>";
  }
  return text;
}

// Text of "vostrel.txt". The same folder goes under both folder keys. The body argument is the
// path of a file that holds the text, not the text itself; the directory tests leave body and type
// empty.
std::string RouteText(const std::string& folder, const std::string& body, const std::string& type) {
  return "exFolderPath:" + folder + "\r\nFolderPath:" + folder + "\r\nBody:" + body + "\r\nTYPE:" + type + "\r\n";
}

// Positions matter here: index 0 is the display name, 1 the given name, 3 the surname, 4 the
// company and 7 the first e-mail address. The comma in the display name also exercises the "cama"
// escape.
const std::vector<std::string> kAnn = {"Smith, Ann", "Ann", "", "Smith", "Korvane Ltd", "Smith, Ann", "", "ann@example.com"};

TEST_F(VostrelContact, a_contact_for_a_pst_folder_is_added_there_with_its_values_and_body) {
  const std::string pst = Pst("Box.pst");
  WriteBytes(dir_ / "saving.txt", Utf8WithMark(SavingText2010(pst, "Box", {{"\\Contacts", "contact"}})));
  // The default command is "create". It has to come first, because it makes the PST with its
  // Contacts folder and registers the store name "Box" that the contact's route refers to.
  ASSERT_EQ(Run(), 0) << stderr_;
  WriteBytes(dir_ / "blank.txt", "Met at the fair,\r\nline two");
  WriteBytes(dir_ / "vostrel.txt", Utf16WithMark(RouteText("\\\\Box\\Contacts", (dir_ / "blank.txt").string(), "txt")));
  WriteBytes(dir_ / "conatctsaving.txt", Utf16WithMark(ValuesText(kAnn)));
  ASSERT_EQ(Run({"contact"}), 0) << stderr_;

  auto store = pst::PstStore::Open(pst, false);
  pst::Nid folder = 0;
  ASSERT_TRUE(store->FindFolder(u"Contacts", folder));
  const auto items = store->Messages(folder);
  ASSERT_EQ(items.size(), 1u);
  const pst::Message m = store->ReadMessage(items[0]);
  EXPECT_TRUE(pst::Utf16Of(m.props.at(pst::tags::kMessageClass)) == u"IPM.Contact");
  EXPECT_TRUE(pst::Utf16Of(m.props.at(pst::tags::kDisplayName)) == u"Smith, Ann") << "the comma did not come back";
  EXPECT_TRUE(pst::Utf16Of(m.props.at(pst::tags::kBody)) == u"Met at the fair,\r\nline two");
  const auto report = pst_verify::VerifyFile(pst);
  EXPECT_TRUE(report.ok()) << report.Text();

  // The skip stands after the checks with our own engine, so those still count on a machine
  // without readpst; just the cross-check below is left out.
  if (std::system("command -v readpst > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "readpst not installed: the independent reader's check was skipped";
  const fs::path out = dir_ / "rp";
  fs::create_directories(out);
  ASSERT_EQ(std::system(("readpst -q -D -o '" + out.string() + "' '" + pst + "' > /dev/null 2>&1").c_str()), 0);
  const std::string cards = ReadBytes(out / "Contacts.contacts");
  EXPECT_NE(cards.find("EMAIL:ann@example.com"), std::string::npos) << cards;
  EXPECT_NE(cards.find("N:Smith;Ann;"), std::string::npos) << cards;
}

TEST_F(VostrelContact, a_contact_for_a_directory_becomes_a_vcf_with_a_safe_name_that_never_overwrites) {
  const fs::path target = dir_ / "out" / "Contacts";
  fs::create_directories(target);  // made by the program before it hands the contact over
  std::vector<std::string> values = kAnn;
  // Taken as a path below out/Contacts, the two ".." steps would lead up to the working folder
  // itself, which is where the check further down looks for a stray file.
  values[0] = "../../evil<Ann>;x";
  WriteBytes(dir_ / "vostrel.txt", Utf16WithMark(RouteText(target.string(), "", "")));
  WriteBytes(dir_ / "conatctsaving.txt", Utf16WithMark(ValuesText(values)));
  ASSERT_EQ(Run({"contact"}), 0) << stderr_;
  // Same hand-over files, same display name: the second run meets the first run's .vcf and has to
  // pick another name.
  ASSERT_EQ(Run({"contact"}), 0) << stderr_;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(target)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order. Which of the two cards is read below does not matter,
  // as both come from the same values.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u) << "the second contact overwrote the first";
  for (const auto& n : names) {
    EXPECT_EQ(n.find('/'), std::string::npos);
    EXPECT_EQ(n.substr(n.size() - 4), ".vcf");
  }
  EXPECT_FALSE(fs::exists(dir_ / "evil<Ann>;x.vcf"));
  const std::string card = ReadBytes(target / names[0]);
  // Inside the card the display name stays as it was given, slashes and angle brackets included;
  // ";" alone gains a backslash, because it separates fields in a vCard.
  EXPECT_NE(card.find("FN:../../evil<Ann>\\;x\r\n"), std::string::npos) << card;
  EXPECT_NE(card.find("EMAIL;TYPE=INTERNET:ann@example.com\r\n"), std::string::npos) << card;
  EXPECT_NE(card.find("ORG:Korvane Ltd;\r\n"), std::string::npos) << card;
}

// The file's name (and the card's FN): the display name, else given name
// and surname joined by a blank, else the company, else the first e-mail
// address, else "contact".
TEST_F(VostrelContact, a_contact_file_is_named_by_the_first_name_it_has) {
  struct Case {
    std::vector<std::string> values;  // 1 display, 2 given, 4 surname, 5 company, 8 first e-mail
    const char* name;
  };
  // Spreads the five names over the first eight positions of the values file and leaves 3, 6 and 7
  // empty; ValuesText pads the rest.
  auto values = [](const char* display, const char* given, const char* surname, const char* company,
                   const char* email) {
    return std::vector<std::string>{display, given, "", surname, company, "", "", email};
  };
  const std::vector<Case> cases = {
      {values("Smith, Ann", "Ann", "Smith", "Korvane Ltd", "ann@example.com"), "Smith, Ann"},
      {values("", "Ann", "Smith", "Korvane Ltd", "ann@example.com"), "Ann Smith"},
      {values("", "", "Smith", "Korvane Ltd", "ann@example.com"), "Smith"},
      {values("", "Ann", "", "", ""), "Ann"},
      {values("", "", "", "Korvane Ltd", "ann@example.com"), "Korvane Ltd"},
      {values("", "", "", "", "ann@example.com"), "ann@example.com"},
      {values("", "", "", "", ""), "contact"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A folder for each case keeps a file from an earlier case from taking the expected name and
    // pushing this one to a numbered name.
    const fs::path target = dir_ / "out" / "named" / std::to_string(i);
    fs::create_directories(target);
    WriteBytes(dir_ / "vostrel.txt", Utf16WithMark(RouteText(target.string(), "", "")));
    WriteBytes(dir_ / "conatctsaving.txt", Utf16WithMark(ValuesText(c.values)));
    ASSERT_EQ(Run({"contact"}), 0) << stderr_;
    const fs::path file = target / (std::string(c.name) + ".vcf");
    ASSERT_TRUE(fs::exists(file));
    const std::string card = ReadBytes(file);
    std::string fn = c.name;
    // Commas are escaped in the card's FN but not in the file name. In "Smith, Ann" the comma is
    // at 5; the insertion moves it to 6, so the search goes on at 7. Resuming any earlier would
    // find the same comma again and never end.
    for (size_t at = fn.find(','); at != std::string::npos; at = fn.find(',', at + 2)) fn.insert(at, "\\");
    EXPECT_NE(card.find("FN:" + fn + "\r\n"), std::string::npos) << card;
  }
}

// Each value in its own field: categories apart, the business, home and
// postal addresses each from their own values.
TEST(VostrelContactValues, each_value_of_a_card_lands_in_its_own_field) {
  // Calls the card writer directly, without the binary. The indices count from zero, so v[22] is
  // the twenty-third value of the file.
  vostrel::ContactRequest contact;
  auto& v = contact.values;
  // The address groups differ in order: business has street, city, region, country, postcode,
  // while home and postal have the region before the city. Distinct texts in each group make a
  // swapped index show up in the ADR lines.
  v[22] = u"Main St 1, 10115 Berlin";
  v[23] = u"Main St 1";
  v[24] = u"Berlin";
  v[25] = u"Land Berlin";
  v[26] = u"Germany";
  v[27] = u"10115";
  v[30] = u"Garden Way 5";
  v[31] = u"Brandenburg";
  v[32] = u"Potsdam";
  v[33] = u"Deutschland";
  v[35] = u"Home Rd 2, 14467 Potsdam";
  v[36] = u"Home Rd 2";
  v[37] = u"BB";
  v[38] = u"Potsdam-West";
  v[39] = u"DE";
  v[40] = u"14467";
  v[41] = u"Customers,Tr\u00e4de fair,a;b";
  const std::string card = vostrel::ContactToVcard(contact, u"");
  // ADR starts with two empty parts, then street, city, region, postcode, country. No postal
  // postcode is set, hence the empty part before "Deutschland". Commas between categories stay
  // bare as separators, while one inside a label is escaped. The last literal is split after \xA4
  // because the following "de" would otherwise be read as more hex digits.
  for (const char* line : {"FN:contact\r\n", "ADR;TYPE=WORK:;;Main St 1;Berlin;Land Berlin;10115;Germany\r\n",
                           "LABEL;TYPE=WORK:Main St 1\\, 10115 Berlin\r\n",
                           "ADR;TYPE=HOME:;;Home Rd 2;Potsdam-West;BB;14467;DE\r\n",
                           "LABEL;TYPE=HOME:Home Rd 2\\, 14467 Potsdam\r\n",
                           "ADR;TYPE=POSTAL:;;Garden Way 5;Potsdam;Brandenburg;;Deutschland\r\n",
                           "CATEGORIES:Customers,Tr\xC3\xA4" "de fair,a\\;b\r\n"})
    EXPECT_NE(card.find(line), std::string::npos) << line << "\n" << card;
}

// A link to nothing at the contact's name is not replaced either (nor
// followed): the contact takes the next name.
TEST_F(VostrelContact, a_contact_file_never_replaces_a_dangling_link_at_its_name) {
  const fs::path target = dir_ / "out" / "Contacts";
  fs::create_directories(target);
  // A check that follows links would report this name as free, since the target does not exist.
  // Neither the link nor its missing folder may change.
  fs::create_symlink(dir_ / "nowhere" / "card.vcf", target / "Smith, Ann.vcf");
  WriteBytes(dir_ / "vostrel.txt", Utf16WithMark(RouteText(target.string(), "", "")));
  WriteBytes(dir_ / "conatctsaving.txt", Utf16WithMark(ValuesText(kAnn)));
  ASSERT_EQ(Run({"contact"}), 0) << stderr_;
  EXPECT_TRUE(fs::is_symlink(target / "Smith, Ann.vcf"));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  const std::string card = ReadBytes(target / "Smith, Ann (2).vcf");
  EXPECT_NE(card.find("EMAIL;TYPE=INTERNET:ann@example.com\r\n"), std::string::npos) << card;
}

// The contact's folder deleted, or replaced by a link, after the program
// handed the destination over: the .vcf is written nowhere, no folder is
// made again, and the sibling fails with the reason. The handed folder
// itself gone or replaced is refused as a hand-over; a level below it is
// refused when the card's folder is opened.
TEST_F(VostrelContact, a_contact_file_is_never_written_through_a_folder_replaced_after_the_hand_over) {
  const fs::path elsewhere = dir_ / "elsewhere";
  // The decoy has its own "Contacts", so with "out" replaced by a link the handed path still
  // resolves to a real folder, and a write through the link would succeed and be seen.
  fs::create_directories(elsewhere / "Contacts");
  struct Case {
    const char* replaced;  // below dir_
    bool link;
    const char* message_part;
  };
  for (const Case& c : {Case{"out", false, "not the folder of that name"}, Case{"out", true, "not the folder of that name"},
                        Case{"out/Contacts", false, "cannot open the folder"},
                        Case{"out/Contacts", true, "cannot open the folder"}}) {
    SCOPED_TRACE(std::string(c.replaced) + (c.link ? " replaced by a link" : " deleted"));
    fs::create_directories(dir_ / "out" / "Contacts");
    WriteBytes(dir_ / "vostrel.txt", Utf16WithMark(RouteText((dir_ / "out" / "Contacts").string(), "", "")));
    WriteBytes(dir_ / "conatctsaving.txt", Utf16WithMark(ValuesText(kAnn)));
    const fs::path replaced = dir_ / c.replaced;
    // Either link makes out/Contacts resolve to elsewhere/Contacts, so one emptiness check serves
    // all cases. The std::string makes this compare text, not pointers.
    const fs::path target = c.replaced == std::string("out") ? elsewhere : elsewhere / "Contacts";
    // Run calls this once "out" is held and handed over, just before the binary starts. It
    // captures this round's locals by reference, so it is cleared right after the run.
    after_handing_ = [&] {
      fs::remove_all(replaced);
      if (c.link) fs::create_directory_symlink(target, replaced);
    };
    EXPECT_EQ(Run({"contact"}), 1);
    after_handing_ = nullptr;
    EXPECT_NE(stderr_.find(c.message_part), std::string::npos) << stderr_;
    // exists() follows links: a link to the decoy counts as present, a deleted folder must still
    // be absent.
    EXPECT_EQ(fs::exists(replaced), c.link) << "the folder was made again";
    EXPECT_TRUE(fs::is_empty(elsewhere / "Contacts")) << "a contact was written through the link";
    // Where "out" is a link this removes the link and not its target, so the decoy is there for
    // the next round.
    fs::remove_all(dir_ / "out");
  }
}

TEST_F(VostrelContact, a_hand_over_it_cannot_use_is_refused_with_a_message) {
  const std::string pst = Pst("Box.pst");
  WriteBytes(dir_ / "saving.txt", Utf8WithMark(SavingText2010(pst, "Box", {{"\\Contacts", "contact"}})));
  ASSERT_EQ(Run(), 0) << stderr_;
  struct Case {
    const char* name;
    std::string route;
    std::string values;
    const char* message_part;
  };
  // Each case spoils one thing and keeps the rest valid, so the expected message can be tied to
  // that cause. All share the PST made above.
  const std::vector<Case> cases = {
      {"folder_not_in_the_pst", RouteText("\\\\Box\\Nowhere", "", "txt"), ValuesText(kAnn), "not saved"},
      {"store_not_known", RouteText("\\\\Other\\Contacts", "", "txt"), ValuesText(kAnn), "not saved"},
      {"too_few_values", RouteText("\\\\Box\\Contacts", "", "txt"), "a<br>b<br>", "fifty"},
      {"unknown_key", RouteText("\\\\Box\\Contacts", "", "txt") + "Run:rm -rf /\r\n", ValuesText(kAnn), "unknown key"},
      {"no_folder", "Body:\r\nTYPE:txt\r\n", ValuesText(kAnn), "no folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir_ / "vostrel.txt", Utf16WithMark(c.route));
    WriteBytes(dir_ / "conatctsaving.txt", Utf16WithMark(c.values));
    EXPECT_EQ(Run({"contact"}), 1);
    EXPECT_NE(stderr_.find(c.message_part), std::string::npos) << stderr_;
  }
  // Checked once after all the cases: a contact stored by any of the refused runs would still be
  // in the folder.
  auto store = pst::PstStore::Open(pst, false);
  pst::Nid folder = 0;
  ASSERT_TRUE(store->FindFolder(u"Contacts", folder));
  EXPECT_TRUE(store->Messages(folder).empty());
}

TEST(VostrelContactValues, every_escaped_value_comes_back_exactly_even_when_it_holds_the_escape_words) {
  // "ca,ma" is a close one: it goes out as "cacamama", where the word starts at the third letter.
  // "<newlinebreak>" must come back as text, not as a line feed.
  const std::vector<std::string> tricky = {"Camacho",      "camara",        "cama",      "a,b",        "x<br>y",
                                           "<lt>",         "<cama>",        "<,>",       "ca,ma",      "line\r\nnext",
                                           "<newlinebreak>", "cacama,cama", ",,,",       "\xc3\x9cml\xc3\xa4ut", ""};
  std::vector<std::string> values = tricky;
  // Filled rather than left empty, so a value lost or split among the tricky ones would shift the
  // others visibly.
  values.resize(50, "filler");
  std::array<std::u16string, vostrel::kContactValueCount> parsed;
  std::string error;
  ASSERT_TRUE(vostrel::ParseContactValuesText(Utf8ToUtf16(ValuesText(values)), parsed, &error)) << error;
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(Utf16ToUtf8(parsed[i]), values[i]) << "value " << i + 1;

  // The older form's line-feed word still reads as a line feed.
  std::string older;
  for (int i = 0; i < 50; ++i) older += i == 0 ? "a<newlinebreak>b<br>" : "<br>";
  ASSERT_TRUE(vostrel::ParseContactValuesText(Utf8ToUtf16(older), parsed, &error)) << error;
  EXPECT_TRUE(parsed[0] == u"a\nb");
  // Text after the fiftieth "<br>" makes the whole file invalid.
  EXPECT_FALSE(vostrel::ParseContactValuesText(Utf8ToUtf16(older + "x"), parsed, &error));
}

}  // namespace
