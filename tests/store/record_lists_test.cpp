// Record lists, the 2003/2007 indexes, table-name keys, item types and
// folder kinds.
#include <gtest/gtest.h>

#include "store/folder_tree_2007.h"
#include "store/item_types.h"
#include "store/record_lists.h"
#include "store/store_globals.h"
#include "store/table_list.h"

namespace {

// Checks the scan's in-memory lists and its text-mapping functions directly, with no store file
// opened. List tests fill a list and read it back, here through a front-to-back walk, so the
// result shows the order as well as the content. The export list and the message and attachment
// indexes are global, so the tests that fill them have to empty them again. The mapping tests run
// tables of inputs and expected texts through one call each.
std::vector<CString> Seconds(RecordList<PairNode>& list) {
  std::vector<CString> out;
  for (const PairNode& node : list) out.push_back(node.second);
  return out;
}

TEST(RecordLists, push_reads_newest_first_append_reads_record_order) {
  RecordList<PairNode> pushed, appended;
  for (const char16_t* v : {u"A", u"B", u"C"}) {
    PushPairNode(pushed, u"k", v);
    AppendItemNode(g_ExportItemList, v, u"", u"", u"", u"", u"");
  }
  EXPECT_EQ(Seconds(pushed), (std::vector<CString>{u"C", u"B", u"A"}));
  std::vector<CString> keys;
  // The comparison below is exact, so the global export list has to be empty when the test starts.
  for (const ExportItemNode& node : g_ExportItemList) keys.push_back(node.key);
  EXPECT_EQ(keys, (std::vector<CString>{u"A", u"B", u"C"}));
  g_ExportItemList.Clear();
}

TEST(RecordLists, nodes_keep_their_own_copy_of_each_text) {
  RecordList<PairNode> list;
  CString text = u"original";
  PushPairNode(list, text, text);
  // If the node shared this text's buffer, the replacement would show up in it.
  text.Replace(u"original", u"changed");
  EXPECT_EQ(list.front().first, CString(u"original"));
  list.Clear();  // releasing the nodes releases only their own texts
  EXPECT_EQ(text, CString(u"changed"));
}

TEST(RecordLists, remove_duplicate_pairs_keeps_first_of_each_second_value) {
  RecordList<PairNode> list;
  for (const char16_t* v : {u"9", u"5", u"7", u"5", u"7"}) PushPairNode(list, u"name", v);  // reads 7 5 7 5 9
  // The copy nearest the front stays: 7 5 7 5 9 loses its second 7 and second 5. The first values
  // are equal in all five nodes, so the second value alone decides.
  RemoveDuplicatePairs(list);
  EXPECT_EQ(Seconds(list), (std::vector<CString>{u"7", u"5", u"9"}));
  RecordList<PairNode> empty;
  RemoveDuplicatePairs(empty);
  EXPECT_TRUE(empty.IsEmpty());
}

// A Finder part is refused as the first folder of the path and also as the last, below /Top/X. A
// refused record returns 0 and adds no node, which leaves the count at 1.
TEST(RecordLists, search_folder_paths_are_refused) {
  RecordList<FolderRecord2007> list;
  EXPECT_EQ(AppendFolderRecord2007(list, u"1", u"1a4", u"Inbox", u"/Top/Inbox+Folder+3+1"), 1);
  EXPECT_EQ(AppendFolderRecord2007(list, u"2", u"1a4", u"Search", u"/Finder/Search+Folder+4+2"), 0);
  EXPECT_EQ(AppendFolderRecord2007(list, u"3", u"1a4", u"Deep", u"/Top/X/Finder+Folder+5+3"), 0);
  EXPECT_EQ(list.GetCount(), 1u);
}

// The fixture clears the global indexes after each of its tests. A leftover entry would win over a
// later one with the same key, because lookups return the first entry added.
class MsgIndexTest : public ::testing::Test {
 protected:
  void TearDown() override {
    g_MsgTableList.RemoveAll();
    g_AttachmentTableList.RemoveAll();
    g_ItemAttachmentKey.Empty();
  }
};

TEST_F(MsgIndexTest, first_entry_of_a_key_wins_and_absent_keys_give_null) {
  EXPECT_EQ(FindMsgTable(u"abc"), nullptr);
  AddMsgTable(u"abc", 4, u"first");
  AddMsgTable(u"abc", 9, u"second");
  ASSERT_NE(FindMsgTable(u"abc"), nullptr);
  EXPECT_EQ(FindMsgTable(u"abc")->number, 4);
  // Keys match whole and by case, so neither the prefix nor the upper-case form finds abc.
  EXPECT_EQ(FindMsgTable(u"ab"), nullptr);
  EXPECT_EQ(FindMsgTable(u"ABC"), nullptr);
}

TEST_F(MsgIndexTest, record_zero_is_found_and_absent_key_is_not_record_zero) {
  AddMsgTable(u"k0", 0, u"att0");
  g_ItemAttachmentKey = u"before";
  // Record 0 is a real record, so absence is -1, and a caller has to compare with that and not
  // with zero.
  EXPECT_EQ(FindMessageRecordNumber(u"missing"), -1);
  // A failed lookup leaves the attachment key as it was, while a found one overwrites it. After -1
  // the key still belongs to an earlier item.
  EXPECT_EQ(g_ItemAttachmentKey, CString(u"before"));
  EXPECT_EQ(FindMessageRecordNumber(u"k0"), 0);
  EXPECT_EQ(g_ItemAttachmentKey, CString(u"att0"));
}

TEST_F(MsgIndexTest, attachment_in_text_is_the_one_first_in_the_index) {
  EXPECT_EQ(FindAttachmentTable(u"anything"), nullptr);
  AddAttachmentTable(u"bbbb", 1, u"second.txt");
  AddAttachmentTable(u"aaaa", 0, u"first.txt");
  // The text names aaaa first, but bbbb was added to the index first.
  const _AttachmentTable* found = FindAttachmentTable(u"xxaaaabbbbyy");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->text, CString(u"second.txt"));
  // The text has to contain a whole index key; aaab holds neither aaaa nor bbbb.
  EXPECT_EQ(FindAttachmentTable(u"aaab"), nullptr);
}

TEST_F(MsgIndexTest, lookups_stay_fast_against_a_million_messages) {
  // 1,000,000 entries, then 60,000 lookups: linear walks would take minutes.
  for (int i = 0; i < 1000000; ++i) {
    CString key;
    // The factor keeps the keys distinct, and the largest value, 999999 * 7 + 1 = 6999994, fits an
    // int.
    key.Format(u"%x", i * 7 + 1);
    AddMsgTable(key, i, CString());
  }
  int found = 0;
  for (int i = 0; i < 60000; ++i) {
    CString key;
    // Rebuilds the keys of the last 60,000 entries, from 999999 down to 940000, the ones farthest
    // from the first entry.
    key.Format(u"%x", (999999 - i) * 7 + 1);
    found += FindMessageRecordNumber(key) == 999999 - i;
  }
  EXPECT_EQ(found, 60000);
}

// With the prefix 1 the second piece is filled with zeros to fourteen digits; one of sixteen stays
// as it is. An empty prefix and the four-letter Long get no zeros, and a name that does not split
// into exactly two pieces gives an empty key.
TEST(TableLookupKey, pads_short_prefixes_to_fourteen_digits) {
  struct Case {
    const char16_t* name;
    const char16_t* key;
  } cases[] = {
      {u"1-24", u"100000000000024"},           // 1 + 12 zeros + 24
      {u"1-ABCDEF0123456789", u"1ABCDEF0123456789"},
      {u"Folders-1-2", u""},                    // three pieces
      {u"Msg", u""},                            // one piece
      {u"Long-77", u"Long77"},                 // prefix longer than 3
      {u"-77", u"77"},                          // empty prefix
  };
  for (const Case& c : cases) EXPECT_EQ(TableLookupKey(c.name), CString(c.key)) << CString(c.name);
}

// Matching is by exact text and case: IPM.Note.Custom and ipm.note miss IPM.Note and come back
// unchanged. An empty class counts as mail. The layout can change the answer, as for
// IPM.Configuration.ELC, which keeps its name in 2007 but is hidden in 2010 and 2013.
TEST(ItemTypes, classes_map_to_words_hidden_classes_and_layout_differences) {
  struct Case {
    const char16_t* cls;
    const char16_t* layout;
    const char16_t* type;  // empty: hidden
  } cases[] = {
      {u"", u"2010", u"mail"},
      {u"IPM.Note", u"2007", u"mail"},
      {u"IPM.Note.Custom", u"2007", u"IPM.Note.Custom"},
      {u"IPM.Contact", u"2013", u"contact"},
      {u"IPF.DistList", u"2010", u"distlist"},
      {u"IPM.Activity", u"2010", u"activity"},
      {u"IPM.TaskRequest", u"2007", u"task"},
      {u"IPM.Post.Rss", u"2013", u"rss"},
      {u"REPORT.IPM.Note.NDR", u"2007", u""},
      {u"REPORT.REPORT.IPM.Note.NDR.NDR", u"2010", u"mail"},
      {u"IPM.Configuration.ELC", u"2007", u"IPM.Configuration.ELC"},
      {u"IPM.Configuration.ELC", u"2010", u""},
      {u"IPM.Configuration.ELC", u"2013", u""},
      {u"IPM.InkNotes", u"2007", u"notes"},
      {u"IPM.InkNotes", u"2010", u"IPM.InkNotes"},
      {u"REPORT.REPORT.IPF.Note.NDR.NDR", u"2010", u"REPORT.REPORT.IPF.Note.NDR.NDR"},
      {u"REPORT.REPORT.IPF.Note.NDR.NDR", u"2013", u"mail"},
      {u"REPORT.IPM.Note.Relayed.DR", u"2010", u"mail"},
      {u"REPORT.IPM.Note.Relayed.DR", u"2013", u"REPORT.IPM.Note.Relayed.DR"},
      {u"srvinfo.expiry", u"2013", u"mail"},
      {u"srvinfo.expiry", u"2007", u"srvinfo.expiry"},
      {u"IPM.Microsoft.FolderDesign.NamedView", u"2010", u""},
      {u"ipm.note", u"2010", u"ipm.note"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MapMessageClassToItemType(c.cls, c.layout), CString(c.type)) << CString(c.cls) << " " << CString(c.layout);
}

// An empty or unknown class falls back to Folder, and so does ipf.note, because case counts.
// IPF.Note is its own kind.
TEST(FolderKinds, container_classes_map_to_kinds) {
  struct Case {
    const char16_t* cls;
    const char16_t* kind;
  } cases[] = {
      {u"", u"Folder"},          {u"Custom", u"Folder"},         {u"IPF.Appointment", u"calendar"},
      {u"IPM.Journal", u"journal"}, {u"IPF.Contact", u"contact"}, {u"IPM.TaskRequest", u"task"},
      {u"IPF.StickyNote", u"note"}, {u"IPF.Note", u"IPF.Note"},   {u"ipf.note", u"Folder"},
  };
  for (const Case& c : cases) EXPECT_EQ(FolderKindFromContainerClass(c.cls), CString(c.kind)) << CString(c.cls);
}

TEST(ItemTypes, attachments_are_collected_for_three_types_with_a_longer_key_text) {
  const CString key_and_one(u"0000000000001a0000000000000042");  // the item's key, then one attachment key
  const CString bare(u"0000000000001a");                          // the item's key alone: 14 characters
  struct Case {
    const char16_t* type;
    const CString* key_text;
    bool collects;
  } cases[] = {
      {u"mail", &key_and_one, true},      {u"activity", &key_and_one, true}, {u"appointment", &key_and_one, true},
      {u"contact", &key_and_one, false},  {u"task", &key_and_one, false},    {u"notes", &key_and_one, false},
      {u"Mail", &key_and_one, false},     {u"mail", &bare, false},           {u"appointment", &bare, false},
  };
  // Both conditions have to hold: "Mail" fails on case despite its long text, and appointment
  // fails with the bare 14 characters.
  for (const Case& c : cases)
    EXPECT_EQ(ItemCollectsAttachments(c.type, *c.key_text), c.collects) << CString(c.type).ToUtf8() << " " << c.key_text->ToUtf8();
  // The boundary: one character beyond the bare length is enough.
  EXPECT_TRUE(ItemCollectsAttachments(u"mail", CString(u'0', kBareAttachmentKeyLength + 1)));
}

// Here %26 becomes &, but %41 is not decoded and keeps its digits behind an underscore. The dot
// also turns into an underscore, while the comma, question mark and parentheses drop out. Slashes
// and the + suffix come through unchanged.
TEST(FolderTree2007, path_keys_are_cleaned_before_sorting) {
  EXPECT_EQ(CleanFolderPathKey(u"/A%26B/C%41.d,e?(f)+Folder+1+2"), CString(u"/A&B/C_41_def+Folder+1+2"));
}

}  // namespace
