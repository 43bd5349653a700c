// "vostrel create" on a table of instruction files, through the real
// binary started without a shell in a temporary working folder.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/outlook/pst/pst_store.h"
#include "tests/tools/pst-verify/pst_verify.h"
#include "tests/vostrel/vostrel_runner.h"

namespace {

using namespace vostrel_test;
using VostrelCreate = VostrelRun;

struct FolderExpectation {
  std::string path_in_file;  // below the store's top, "\" separated
  std::string container_class;
};

struct GoodCase {
  const char* name;
  bool utf16;
  bool layout2007;
  std::string mailbox;
  std::vector<std::pair<std::string, std::string>> folders;
  std::vector<FolderExpectation> expected;
};

TEST_F(VostrelCreate, every_folder_of_either_encoding_and_layout_is_made_with_its_class_and_found_by_path) {
  const std::vector<GoodCase> cases = {
      {"utf8_2010", false, false, "Ann Reader",
       {{"\\Inbox", "Folder"}, {"\\Inbox\\Projects", "Folder"}, {"\\Calendar", "calendar"},
        {"\\Contacts", "contact"}, {"\\Journal", "journal"}, {"\\Tasks", "task"}, {"\\Notes", "note"},
        {"\\Deleted-Items", "Folder"}},
       {{"Inbox", "IPF.Note"}, {"Inbox\\Projects", "IPF.Note"}, {"Calendar", "IPF.Appointment"},
        {"Contacts", "IPF.Contact"}, {"Journal", "IPF.Journal"}, {"Tasks", "IPF.Task"}, {"Notes", "IPF.StickyNote"},
        {"Deleted-Items", "IPF.Note"}}},
      // A child listed without its parent: the parent is made as a mail folder.
      {"utf16_2007", true, true, "Bj\xC3\xB6rn (2)",
       {{"\\Archive\\2019\\Q1", "contact"}, {"\\Archive", "Folder"}},
       {{"Archive", "IPF.Note"}, {"Archive\\2019", "IPF.Note"}, {"Archive\\2019\\Q1", "IPF.Contact"}}},
      // No checked folder: only the store.
      {"no_folders", false, true, "Empty Box", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pst = Pst(c.mailbox + ".pst");
    const std::string text = c.layout2007 ? SavingText2007(pst, c.mailbox, c.folders)
                                          : SavingText2010(pst, c.mailbox, c.folders);
    WriteBytes(dir_ / "saving.txt", c.utf16 ? Utf16WithMark(text) : Utf8WithMark(text));
    ASSERT_EQ(Run(), 0) << stderr_;
    ASSERT_TRUE(fs::is_regular_file(pst));
    EXPECT_TRUE(pst::PstStore::Open(pst, false)->DisplayName() == Utf8ToUtf16(c.mailbox));
    for (const auto& e : c.expected) {
      EXPECT_EQ(ContainerClass(pst, Utf8ToUtf16(e.path_in_file)), e.container_class + "|") << e.path_in_file;
      EXPECT_TRUE(ProgramFindsFolder(Utf8ToUtf16("\\\\" + c.mailbox + "\\" + e.path_in_file))) << e.path_in_file;
    }
    const auto report = pst_verify::VerifyFile(pst);
    EXPECT_TRUE(report.ok()) << report.Text();

    // A second run with the same file changes nothing.
    const std::string before = ReadBytes(pst);
    const std::string profile_before = ReadBytes(profile_);
    ASSERT_EQ(Run(), 0) << stderr_;
    EXPECT_TRUE(ReadBytes(pst) == before) << "the second run changed the PST";
    EXPECT_EQ(ReadBytes(profile_), profile_before);
  }
}

TEST_F(VostrelCreate, an_existing_pst_keeps_its_items_and_folders_and_gains_the_new_ones) {
  const std::string pst = Pst("Kept.pst");
  fs::create_directories(dir_ / "out");
  {
    auto store = pst::PstStore::Create(pst, u"Kept");
    const pst::Nid inbox = store->CreateFolder(store->IpmSubtree(), u"Inbox", u"IPF.Note");
    pst::Message m;
    m.props[pst::tags::kSubject] = pst::ValueUtf16(u"kept mail");
    m.props[pst::tags::kMessageClass] = pst::ValueUtf16(u"IPM.Note");
    store->AddMessage(inbox, m);
  }
  const auto size_before = fs::file_size(pst);
  WriteBytes(dir_ / "saving.txt",
             Utf8WithMark(SavingText2010(pst, "Kept", {{"\\Inbox", "Folder"}, {"\\Inbox\\New", "task"}})));
  ASSERT_EQ(Run(), 0) << stderr_;
  EXPECT_GE(fs::file_size(pst), size_before);
  auto store = pst::PstStore::Open(pst, false);
  pst::Nid inbox = 0, added = 0;
  ASSERT_TRUE(store->FindFolder(u"Inbox", inbox));
  ASSERT_EQ(store->Messages(inbox).size(), 1u);
  EXPECT_TRUE(store->ReadMessage(store->Messages(inbox)[0]).props.count(pst::tags::kSubject));
  ASSERT_TRUE(store->FindFolder(u"Inbox\\New", added));
  EXPECT_TRUE(store->Folder(added).container_class == u"IPF.Task");
  const auto top = store->SubFolders(store->IpmSubtree());
  EXPECT_EQ(std::count_if(top.begin(), top.end(), [](const pst::FolderInfo& f) { return f.name == u"Inbox"; }), 1)
      << "the Inbox was duplicated";
  const auto report = pst_verify::VerifyFile(pst);
  EXPECT_TRUE(report.ok()) << report.Text();
  EXPECT_TRUE(ProgramFindsFolder(u"\\\\Kept\\Inbox\\New"));
}

struct RefusedCase {
  const char* name;
  std::string saving;        // the instruction file's bytes; empty: none
  std::string existing_pst;  // bytes of a file already at out/Box.pst; empty: none
  const char* message_part;  // expected in the message on standard error
};

TEST_F(VostrelCreate, a_file_it_cannot_use_is_refused_with_a_message_and_nothing_is_touched) {
  const std::string pst = (fs::path("out") / "Box.pst").string();  // relative to the working folder
  const std::string foreign(8192, 'x');
  const std::vector<RefusedCase> cases = {
      {"foreign_file_at_the_pst_path", Utf8WithMark(SavingText2010(pst, "Box", {{"\\Inbox", "Folder"}})),
       "This is a text file, not a PST.\n" + foreign, "not made"},
      {"one_byte_file_at_the_pst_path", Utf8WithMark(SavingText2010(pst, "Box", {{"\\Inbox", "Folder"}})), std::string(1, '\0'),
       "not made"},
      {"no_instruction_file", "", "", "refused"},
      {"unknown_key", Utf8WithMark(SavingText2010(pst, "Box", {}) + "DELETE: everything<br>\r\n"), "", "unknown key"},
      {"no_pst_name", Utf8WithMark("MailBoxName: Box<br>\r\n"), "", "PSTFILENAME"},
      {"big_endian_text", "\xFE\xFF", "", "big-endian"},
      // "<br>" inside a folder name cannot add a folder of another store.
      {"br_in_folder_name", Utf8WithMark(SavingText2010(pst, "Box", {{"\\Inbox<br>FOLDERNAME: \\\\Other\\Evil", "Folder"}})),
       "", "not in the store"},
      // A line break inside a folder name likewise.
      {"crlf_in_folder_name", Utf8WithMark(SavingText2010(pst, "Box", {{"\\In\r\nPSTFILENAME: /tmp/x.pst", "Folder"}})),
       "", "two different PST files"},
      {"file_name_climbs_out", Utf8WithMark(SavingText2010("out/..", "Box", {})), "", "not a safe file name"},
      {"file_name_not_safe", Utf8WithMark(SavingText2010("out/a:b?.pst", "Box", {})), "", "not a safe file name"},
      {"not_a_pst_name", Utf8WithMark(SavingText2010("out/.bashrc", "Box", {})), "", "not a safe file name"},
      {"separator_in_store_name", Utf8WithMark(SavingText2010(pst, "Bo\\x", {})), "", "separator"},
      {"tab_in_store_name", Utf8WithMark(SavingText2010(pst, "Bo\tx", {})), "", "control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(dir_ / "out", ec);
    fs::remove(dir_ / "saving.txt", ec);
    fs::remove_all(dir_ / "xdg", ec);
    if (!c.saving.empty()) WriteBytes(dir_ / "saving.txt", c.saving);
    if (!c.existing_pst.empty()) {
      fs::create_directories(dir_ / "out");
      WriteBytes(dir_ / pst, c.existing_pst);
    }
    EXPECT_EQ(Run(), 1);
    EXPECT_NE(stderr_.find(c.message_part), std::string::npos) << stderr_;
    if (!c.existing_pst.empty()) EXPECT_TRUE(ReadBytes(dir_ / pst) == c.existing_pst) << "the foreign file was changed";
    else EXPECT_TRUE(fs::is_empty(dir_ / "out")) << "output was made from a refused file";
    EXPECT_FALSE(fs::exists(profile_)) << "a refused file registered a store";
  }
}

// A link at the PST's name (planted inside the destination) is never
// opened: the PST it points to keeps its bytes and no store is registered.
TEST_F(VostrelCreate, a_link_at_the_pst_name_is_refused_and_the_file_it_points_to_is_untouched) {
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directories(dir_ / "out");
  const std::string theirs = (dir_ / "elsewhere" / "Theirs.pst").string();
  pst::PstStore::Create(theirs, u"Theirs");
  const std::string before = ReadBytes(theirs);
  for (const std::string& target : {theirs, (dir_ / "elsewhere" / "none.pst").string()}) {
    SCOPED_TRACE(target);
    const std::string pst = Pst("Box.pst");
    fs::remove(pst);
    fs::create_symlink(target, pst);
    WriteBytes(dir_ / "saving.txt", Utf8WithMark(SavingText2010(pst, "Box", {{"\\Inbox", "Folder"}})));
    EXPECT_EQ(Run(), 1);
    EXPECT_NE(stderr_.find("a link"), std::string::npos) << stderr_;
    EXPECT_TRUE(ReadBytes(theirs) == before) << "the linked PST was changed";
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "none.pst")) << "a PST was made where the link points";
    EXPECT_FALSE(fs::exists(profile_)) << "a refused file registered a store";
  }
}

// The sibling works only below the destination the program holds and
// hands over: started without it (as no program of ours starts it) it
// refuses, with a message and exit status 1, and makes nothing.
TEST_F(VostrelCreate, without_a_handed_folder_it_refuses_and_makes_nothing) {
  fs::create_directories(dir_ / "out");
  const std::string pst = Pst("Box.pst");
  WriteBytes(dir_ / "saving.txt", Utf8WithMark(SavingText2010(pst, "Box", {{"\\Inbox", "Folder"}})));
  hand_folder_ = false;
  for (const char* command : {"create", "contact"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Run({command}), 1);
    EXPECT_NE(stderr_.find("TARNWELL_HELD_FOLDER"), std::string::npos) << stderr_;
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
    EXPECT_FALSE(fs::exists(profile_));
  }
}

// The handed folder deleted, moved away with another folder made in its
// place, or replaced by a link, after the program opened it and before the
// sibling runs: the descriptor is no longer the folder its path names, so
// the sibling refuses it with the reason, and nothing is made anew at the
// path, in the folder moved away, nor where the link points.
TEST_F(VostrelCreate, a_handed_folder_deleted_moved_or_replaced_before_the_run_is_refused_and_nothing_is_made) {
  const fs::path elsewhere = dir_ / "elsewhere";
  const fs::path moved = dir_ / "moved";
  fs::create_directories(elsewhere);
  struct Case {
    const char* name;
    std::function<void()> replace;
    bool out_stands;
  };
  const std::vector<Case> cases = {
      {"deleted", [&] { fs::remove_all(dir_ / "out"); }, false},
      {"moved_and_another_made",
       [&] {
         fs::rename(dir_ / "out", moved);
         fs::create_directory(dir_ / "out");
       },
       true},
      {"replaced_by_a_link",
       [&] {
         fs::remove_all(dir_ / "out");
         fs::create_directory_symlink(elsewhere, dir_ / "out");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir_ / "saving.txt", Utf8WithMark(SavingText2010(Pst("Box.pst"), "Box", {{"\\Inbox", "Folder"}})));
    after_handing_ = c.replace;
    EXPECT_EQ(Run(), 1);
    after_handing_ = nullptr;
    EXPECT_NE(stderr_.find("refused"), std::string::npos) << stderr_;
    EXPECT_NE(stderr_.find("not the folder of that name"), std::string::npos) << stderr_;
    EXPECT_EQ(fs::exists(dir_ / "out"), c.out_stands) << "the folder was made again";
    if (fs::is_directory(dir_ / "out")) {
      EXPECT_TRUE(fs::is_empty(dir_ / "out")) << "a file was made at the path";
    }
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "a file was made through the link";
    EXPECT_TRUE(!fs::exists(moved) || fs::is_empty(moved)) << "a file was made in the folder moved away";
    EXPECT_FALSE(fs::exists(profile_));
    fs::remove_all(dir_ / "out");
    fs::remove_all(moved);
  }
}

// Killed right after the new PST's file was made (a test hook stops it
// there): the file stands only under its work name "Box.pst.part" + six
// characters, never under "Box.pst", and no store is registered. A whole
// run leaves only "Box.pst".
TEST_F(VostrelCreate, a_pst_killed_while_being_made_is_never_under_its_name) {
  const std::string pst = Pst("Box.pst");
  WriteBytes(dir_ / "saving.txt", Utf8WithMark(SavingText2010(pst, "Box", {{"\\Inbox", "Folder"}})));
  added_environment_ = {"TARNWELL_TEST_SIBLING_STOP=after-part"};
  EXPECT_EQ(Run(), 128 + 9);
  added_environment_.clear();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / "out")) names.push_back(entry.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("Box.pst.part", 0), 0u) << names[0];
  EXPECT_EQ(names[0].size(), std::string("Box.pst.part").size() + 6) << names[0];
  EXPECT_FALSE(fs::exists(profile_));

  fs::remove(dir_ / "out" / names[0]);
  ASSERT_EQ(Run(), 0) << stderr_;
  names.clear();
  for (const auto& entry : fs::directory_iterator(dir_ / "out")) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Box.pst"});
  EXPECT_TRUE(pst_verify::VerifyFile(pst).ok());
  EXPECT_NE(ReadBytes(profile_).find("Box\t" + pst + "\n"), std::string::npos) << ReadBytes(profile_);
}

TEST_F(VostrelCreate, a_bad_command_line_exits_2) {
  EXPECT_EQ(Run({}), 2);
  EXPECT_EQ(Run({"delete"}), 2);
}

bool HaveReader(const std::string& program) {
  return std::system(("command -v " + program + " > /dev/null 2>&1").c_str()) == 0;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Every folder name the reader wrote out as a directory below `root`.
std::vector<std::string> DirectoryNames(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_directory()) names.push_back(it->path().filename().string());
  return names;
}

class VostrelReaders : public VostrelCreate {
 protected:
  // Makes the test PST through the binary; returns its path.
  std::string MakePst() {
    const std::string pst = Pst("Reader Box.pst");
    WriteBytes(dir_ / "saving.txt",
               Utf8WithMark(SavingText2010(pst, "Reader Box",
                                           {{"\\Inbox", "Folder"}, {"\\Inbox\\Sub Folder", "Folder"},
                                            {"\\Calendar", "calendar"}, {"\\Deleted-Items", "Folder"}})));
    EXPECT_EQ(Run(), 0) << stderr_;
    return pst;
  }
  const std::vector<std::string> wanted_ = {"Inbox", "Sub Folder", "Calendar", "Deleted-Items"};
};

TEST_F(VostrelReaders, readpst_lists_every_folder) {
  if (!HaveReader("readpst")) GTEST_SKIP() << "readpst not installed: the independent reader's check was skipped";
  const std::string pst = MakePst();
  const fs::path out = dir_ / "rp";
  fs::create_directories(out);
  // readpst makes directories only for folders with items; its progress
  // lines name every folder it walks.
  const fs::path listing = dir_ / "readpst.txt";
  ASSERT_EQ(std::system(("readpst -D -o " + Quote(out.string()) + " " + Quote(pst) + " > " + Quote(listing.string()) +
                         " 2>&1").c_str()),
            0);
  const std::string text = ReadBytes(listing);
  for (const auto& w : wanted_)
    EXPECT_NE(text.find("Processing Folder \"" + w + "\""), std::string::npos) << w << " missing in readpst's listing";
}

TEST_F(VostrelReaders, pffexport_lists_every_folder) {
  if (!HaveReader("pffexport")) GTEST_SKIP() << "pffexport not installed: the independent reader's check was skipped";
  const std::string pst = MakePst();
  ASSERT_EQ(std::system(("cd " + Quote(dir_.string()) + " && pffexport -q -t pe " + Quote(pst) + " > /dev/null 2>&1").c_str()), 0);
  const auto names = DirectoryNames(dir_ / "pe.export");
  for (const auto& w : wanted_)
    EXPECT_NE(std::find(names.begin(), names.end(), w), names.end()) << w << " missing in pffexport's output";
}

}  // namespace
