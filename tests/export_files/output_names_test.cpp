// Names on disk of the list export: the two subject rules, the component
// cleaner every record-made name passes, the path check and the book of
// taken names that keeps a run from overwriting anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "export/output_names.h"
#include "tests/export/export_test_util.h"

namespace {

using tw_export_test::ReadBytes;
using tw_export_test::ScratchDir;
using tw_export_test::WriteBytes;

// Converts UTF-8 test text, mostly paths built as std::string, to the CString the export functions
// take and return.
CString U(const std::string& utf8) { return CString::FromUtf8(utf8); }

// Walks the UTF-16 units and accepts a high surrogate (D800-DBFF) only when a low one (DC00-DFFF)
// follows. The length test comes first, so a high surrogate at the very end returns false without
// reading past the text.
bool ValidUtf16(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      // Steps over the low half just checked; otherwise the next turn would see it as a lone low
      // surrogate and return false.
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

TEST(ListNameRules, both_subject_rules_give_the_documented_names) {
  struct Case {
    const char16_t* subject;
    const char16_t* rule_2007;
    const char16_t* rule_2010;
  };
  const Case cases[] = {
      {u"Re: Q3 figures?", u"Re Q3 figures", u"Re--Q3-figures-"},
      {u"Invoice for the month of March", u"Invoice for the month of March", u"Invoice-for-the-mont"},
      {u"a/b:c", u"abc", u"a-b-c"},
      {u"Hello!", u"Hello!", u"Hello-"},
      {u"", u"None Subject", u""},
      {u"???", u"", u"---"},
      {u"12345678901234567890", u"12345678901234567890", u"12345678901234567890"},
      {u"\tTabbed\t", u"\tTabbed\t", u"Tabbed"},
      {u" dots. ", u" dots. ", u"-dots.-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeSafeSubject2007(c.subject, u"None Subject"), CString(c.rule_2007)) << CString(c.subject).ToUtf8();
    EXPECT_EQ(MakeSafeSubject2010(c.subject), CString(c.rule_2010)) << CString(c.subject).ToUtf8();
  }
  // The fallback text is the caller's and comes back as given, here without the space used in the
  // table.
  EXPECT_EQ(MakeSafeSubject2007(u"", u"NoneSubject"), CString(u"NoneSubject"));
}

TEST(ListNameRules, rule_2010_never_cuts_a_character_in_half) {
  // 19 letters, then an emoji across the 20th unit.
  const CString subject = U(std::string(19, 'a') + "\xF0\x9F\x98\x80" + "tail");
  const CString name = MakeSafeSubject2010(subject);
  // The emoji takes two UTF-16 units, the 20th and 21st. Since only its first half would fit, the
  // whole character goes and 19 units remain, not 20.
  EXPECT_EQ(name, CString(std::u16string(19, u'a')));
  EXPECT_TRUE(ValidUtf16(name.str()));
}

TEST(ListNameCleaner, hostile_components_become_one_safe_component) {
  struct Case {
    CString stem, extension, expected;
  };
  // Each separator, control character or lone surrogate becomes one underscore, so "../../evil"
  // turns into ".._.._evil" and can no longer climb. "untitled" replaces a stem that is empty, "."
  // or "..", judged before the extension is added. Outer spaces and dots are kept.
  const Case cases[] = {
      {u"../../evil", u".eml", u".._.._evil.eml"},
      {u"a/b", u"", u"a_b"},
      {u"a\\b", u".msg", u"a_b.msg"},
      {u".", u".eml", u"untitled.eml"},
      {u"..", u"", u"untitled"},
      {u"", u".html", u"untitled.html"},
      {CString(u"tab\there\x7f") + CString(u"\x85"), u"", u"tab_here__"},
      {CString(std::u16string(1, char16_t(0xD800))) + u"x", u".eml", u"_x.eml"},  // unpaired surrogate
      {u"Budget plan17", u".eml", u"Budget plan17.eml"},
      {u" .hidden. ", u"", u" .hidden. "},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanNameComponent(c.stem, c.extension), c.expected) << c.stem.ToUtf8();
}

TEST(ListNameCleaner, long_names_are_cut_in_utf8_bytes_keeping_the_extension) {
  std::string emoji;
  for (int i = 0; i < 100; ++i) emoji += "\xF0\x9F\x98\x80";
  // The stems hold 300 one-byte letters, 100 four-byte emoji (400 bytes), and 299 letters plus one
  // two-byte letter (301 bytes), so a limit counted in characters would not pass for all of them.
  for (const CString& stem : {CString(std::u16string(300, u'x')), U(emoji), U(std::string(299, 'a') + "\xC3\xA9")}) {
    const CString name = CleanNameComponent(stem, u".eml");
    EXPECT_LE(name.ToUtf8().size(), kMaxNameBytes);
    // A four-byte character that misses the limit by one byte leaves three bytes unused, which is
    // the largest gap a cut between whole characters can cause.
    EXPECT_GE(name.ToUtf8().size(), kMaxNameBytes - 3);  // cut only as far as a character needs
    EXPECT_EQ(name.Right(4), CString(u".eml"));
    EXPECT_TRUE(ValidUtf16(name.str()));
  }
}

TEST(ListNamePaths, a_path_is_inside_only_below_the_resolved_folder) {
  ScratchDir dir;
  const std::string root = dir.File("dest");
  std::filesystem::create_directories(root + "/sub");
  std::filesystem::create_directories(dir.File("outside"));
  std::filesystem::create_directory_symlink(dir.File("outside"), root + "/link");
  const CString folder = U(root);
  EXPECT_TRUE(IsPathInsideFolder(folder, U(root + "/file.eml")));
  EXPECT_TRUE(IsPathInsideFolder(folder, U(root + "/sub/file.eml")));
  // As text this path lies below the folder, but the link leads to the sibling "outside", so the
  // check has to resolve links before comparing.
  EXPECT_FALSE(IsPathInsideFolder(folder, U(root + "/link/file.eml")));
  EXPECT_FALSE(IsPathInsideFolder(folder, U(root + "/../file.eml")));
  // "sub/.." resolves to the folder itself, and the folder does not count as being inside itself,
  // as the next check also shows.
  EXPECT_FALSE(IsPathInsideFolder(folder, U(root + "/sub/..")));
  EXPECT_FALSE(IsPathInsideFolder(folder, U(root)));
  // A folder that does not exist contains nothing, even when the path starts with its name.
  EXPECT_FALSE(IsPathInsideFolder(U(dir.File("missing")), U(dir.File("missing/x"))));
}

TEST(OutputNamesBook, a_taken_name_is_numbered_and_nothing_is_overwritten) {
  ScratchDir dir;
  const CString folder = U(dir.path().string());
  OutputNames names;
  // An earlier run's file, a link to a file outside and a dangling link.
  WriteBytes(dir.File("Report5.eml"), "earlier run");
  WriteBytes(dir.File("../outside-target"), "outside");
  ASSERT_EQ(symlink((dir.path().parent_path() / "outside-target").c_str(), dir.File("Linked1.eml").c_str()), 0);
  // The target does not exist, so a check that follows links would call this name free, and
  // writing to it would then create a file elsewhere. The link itself has to count as taken.
  ASSERT_EQ(symlink("/nonexistent/target", dir.File("Dangling1.eml").c_str()), 0);

  EXPECT_EQ(names.TakeFile(folder, u"Report5", u".eml"), U(dir.File("Report5 (2).eml")));
  // The test writes no file between these two calls, so the name given out first must count as
  // taken without the test's help.
  EXPECT_EQ(names.TakeFile(folder, u"Report5", u".eml"), U(dir.File("Report5 (3).eml")));
  EXPECT_EQ(names.TakeFile(folder, u"Linked1", u".eml"), U(dir.File("Linked1 (2).eml")));
  EXPECT_EQ(names.TakeFile(folder, u"Dangling1", u".eml"), U(dir.File("Dangling1 (2).eml")));
  // Subject and serial number side by side: "A1" + 7 and "A" + 17.
  const CString a1_7 = names.TakeFile(folder, CString(u"A1") + u"7", u".eml");
  // Both stems join to "A17", so the second request must get a numbered name.
  const CString a_17 = names.TakeFile(folder, CString(u"A") + u"17", u".eml");
  EXPECT_NE(a1_7, a_17);
  // The number stays whole when the stem is at the length bound.
  const CString long_one = names.TakeFile(folder, CString(std::u16string(300, u'y')), u".eml");
  const CString long_two = names.TakeFile(folder, CString(std::u16string(300, u'y')), u".eml");
  EXPECT_NE(long_one, long_two);
  // Both stems are cut to the same text, so the number must be added within the limit, not cut off
  // with the tail; " (2).eml" is 8 characters.
  EXPECT_EQ(long_two.Right(8), CString(u" (2).eml"));
  EXPECT_EQ(ReadBytes(dir.File("Report5.eml")), "earlier run");
  EXPECT_EQ(ReadBytes((dir.path().parent_path() / "outside-target").string()), "outside");
  // This file lies beside the scratch folder, not in it, so the test removes it itself.
  std::filesystem::remove(dir.path().parent_path() / "outside-target");
}

TEST(OutputNamesBook, folders_are_made_once_and_numbered_when_taken) {
  ScratchDir dir;
  const CString folder = U(dir.path().string());
  OutputNames names;
  CString why;
  // TakeFolder creates the directory as well as choosing its name, and cleans the name like a file
  // stem, so "../../evil" ends up as one folder directly below the parent.
  const CString first = names.TakeFolder(folder, u"Hello-5", &why);
  const CString second = names.TakeFolder(folder, u"Hello-5", &why);
  const CString hostile = names.TakeFolder(folder, u"../../evil", &why);
  EXPECT_EQ(first, U(dir.File("Hello-5")));
  EXPECT_EQ(second, U(dir.File("Hello-5 (2)")));
  EXPECT_EQ(hostile, U(dir.File(".._.._evil")));
  for (const CString& made : {first, second, hostile}) EXPECT_TRUE(std::filesystem::is_directory(made.ToUtf8()));
  EXPECT_EQ(names.CountIn(folder), 3u);
}

}  // namespace
