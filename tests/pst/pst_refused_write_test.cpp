// A write the system refuses part-way through a change of the file (a full
// disk; here a file size limit, which fails the same way with EFBIG, or
// each write of a change refused in turn): the change fails with the system's reason and the file is as the last
// completed change left it. It passes our verifier (maps, free counts and
// header agree, nothing leaked), holds exactly the items that were written,
// in our reader and in pffexport, and the same open store goes on writing
// sound items once writes are allowed again, as the sibling program and the
// list export do after a failed item. A process stopped at any write leaves
// a file that reads as of the last completed change and takes more items.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/file_size_limit.h"
#include "tests/common/testdata.h"
#include "tests/common/write_interposer.h"
#include "tests/pst/pst_fixture.h"
#include "tests/tools/pst-verify/pst_verify.h"

using namespace pst;
using namespace pst_test;
namespace fs = std::filesystem;

namespace {

const std::string kRefusal = std::strerror(EFBIG);

// Where the data written so far ends: past it, every new block goes to
// space the file already has but the limit refuses.
uint64_t EndOfWrittenData(const PstStore& store) {
  uint64_t end = 0;
  store.ndb().ForEachBlock([&](const BlockEntry& e) { end = std::max(end, e.ib + BlockDiskSize(e.cb)); });
  return end;
}

// Runs change under the limit; the reason it failed with, or "" when it
// did not fail.
std::string RefusedReason(rlim_t limit_bytes, const std::function<void()>& change) {
  tw_test::FileSizeLimit limit(limit_bytes);
  try {
    change();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

std::vector<std::u16string> SubjectsIn(PstStore& store, Nid folder) {
  std::vector<std::u16string> subjects;
  for (Nid message : store.Messages(folder)) subjects.push_back(Utf16Of(store.ReadMessage(message).props[tags::kSubject]));
  std::sort(subjects.begin(), subjects.end());
  return subjects;
}

struct RefusedChange {
  const char* name;
  // How far the file may grow, from the store as it stands before.
  std::function<rlim_t(PstStore&)> limit;
  std::function<void(PstStore&, Nid inbox)> change;
};

TEST(RefusedPstWrite, a_change_refused_part_way_leaves_the_file_as_the_last_completed_one_and_writing_goes_on) {
  const RefusedChange cases[] = {
      // The item's blocks go past the limit while the map pages and the
      // header, near the start, could still be written.
      {"an item's blocks",
       [](PstStore& s) { return rlim_t(EndOfWrittenData(s)); },
       [](PstStore& s, Nid inbox) { s.AddMessage(inbox, MakeMail(u"refused", std::u16string(40000, u'r'), 2, 20000)); }},
      // The item needs more space than the file has: growing it is refused.
      {"the file's growth",
       [](PstStore& s) { return rlim_t(fs::file_size(s.ndb().path())); },
       [](PstStore& s, Nid inbox) { s.AddMessage(inbox, MakeMail(u"refused", u"body", 1, 400000)); }},
      // Every write past the density list is refused.
      {"a new folder",
       [](PstStore&) { return rlim_t(kFirstAMapOffset); },
       [](PstStore& s, Nid inbox) { s.CreateFolder(inbox, u"refused", u"IPF.Note"); }},
      {"a replaced item",
       [](PstStore& s) { return rlim_t(EndOfWrittenData(s)); },
       [](PstStore& s, Nid inbox) {
         s.ReplaceMessage(inbox, s.Messages(inbox).front(), MakeMail(u"refused", std::u16string(40000, u'r')));
       }},
  };
  const fs::path scratch = tw_test::ScratchDir();
  int case_number = 0;
  for (const RefusedChange& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch / ("case" + std::to_string(++case_number));
    fs::create_directories(dir);
    const std::string path = (dir / "out.pst").string();
    auto store = PstStore::Create(path, u"out");
    const Nid inbox = store->CreateFolder(store->IpmSubtree(), u"Inbox", u"IPF.Note");
    for (const char16_t* subject : {u"one", u"two", u"three"}) store->AddMessage(inbox, MakeMail(subject, u"body", 1, 3000));

    const rlim_t limit = c.limit(*store);
    const std::string first = RefusedReason(limit, [&] { c.change(*store, inbox); });
    EXPECT_NE(first.find(kRefusal), std::string::npos) << first;
    // A second refusal right after the first starts from the rolled-back state.
    const std::string second = RefusedReason(limit, [&] { c.change(*store, inbox); });
    EXPECT_NE(second.find(kRefusal), std::string::npos) << second;
    // Other readers open it while the store is still open, as the run goes on.
    const pst_verify::Report meanwhile = pst_verify::VerifyFile(path);
    EXPECT_TRUE(meanwhile.ok()) << meanwhile.Text();
    EXPECT_EQ(meanwhile.messages, 3u) << meanwhile.Text();

    // Writes allowed again: the same store goes on.
    store->AddMessage(inbox, MakeMail(u"four", u"body after the refusal", 1, 3000));
    const Nid later = store->CreateFolder(store->IpmSubtree(), u"Later", u"IPF.Note");
    store->AddMessage(later, MakeMail(u"five", std::u16string(20000, u'5')));
    store.reset();

    const pst_verify::Report report = pst_verify::VerifyFile(path);
    EXPECT_TRUE(report.ok()) << report.Text();
    EXPECT_EQ(report.leaked_bytes, 0u) << report.Text();
    EXPECT_EQ(report.messages, 5u) << report.Text();
    auto reread = PstStore::Open(path, false);
    Nid found = 0;
    ASSERT_TRUE(reread->FindFolder(u"Inbox", found));
    EXPECT_EQ(SubjectsIn(*reread, found), (std::vector<std::u16string>{u"four", u"one", u"three", u"two"}));
    ASSERT_TRUE(reread->FindFolder(u"Later", found));
    EXPECT_EQ(SubjectsIn(*reread, found), (std::vector<std::u16string>{u"five"}));
    if (HaveReader("pffexport")) {
      EXPECT_EQ(ItemsPffexportFinds(path), 5);
    }
  }
  if (!HaveReader("pffexport")) GTEST_SKIP() << "pffexport not installed: the independent reader's count was skipped";
}

// Each write of a change (an item, a large one that grows the file, a
// folder) refused in turn, the refusal at every point from the first block
// to the header: the change fails, the next one succeeds, and the closed
// file passes our verifier with exactly the items that were written.
TEST(RefusedPstWrite, each_write_of_a_change_refused_in_turn_leaves_a_sound_file) {
  struct Change {
    const char* name;
    std::function<void(PstStore&, Nid inbox)> run;
  };
  const Change changes[] = {
      {"an item", [](PstStore& s, Nid inbox) { s.AddMessage(inbox, MakeMail(u"refused", u"body", 2, 5000)); }},
      {"an item that grows the file",
       [](PstStore& s, Nid inbox) { s.AddMessage(inbox, MakeMail(u"refused", u"body", 1, 600000)); }},
      {"a folder", [](PstStore& s, Nid inbox) { s.CreateFolder(inbox, u"refused", u"IPF.Note"); }},
  };
  const fs::path scratch = tw_test::ScratchDir();
  for (const Change& change : changes) {
    for (const bool closed_at_once : {true, false}) {
      for (int refused_write = 1;; ++refused_write) {
        SCOPED_TRACE(std::string(change.name) + ", write " + std::to_string(refused_write) + " refused" +
                     (closed_at_once ? ", closed at once" : ", another item after it"));
        const std::string path = (scratch / "out.pst").string();
        fs::remove(path);
        auto store = PstStore::Create(path, u"out");
        const Nid inbox = store->CreateFolder(store->IpmSubtree(), u"Inbox", u"IPF.Note");
        for (const char16_t* subject : {u"one", u"two"}) store->AddMessage(inbox, MakeMail(subject, u"body", 1, 3000));
        tw_test::RefuseWrite(refused_write);
        std::string why;
        try {
          change.run(*store, inbox);
        } catch (const std::exception& error) {
          why = error.what();
        }
        tw_test::DisarmWrites();
        if (!tw_test::WriteWasRefused()) break;  // the change made fewer writes: every one has been refused
        EXPECT_NE(why.find(std::strerror(ENOSPC)), std::string::npos) << why;
        std::vector<std::u16string> written = {u"one", u"two"};
        if (!closed_at_once) {
          store->AddMessage(inbox, MakeMail(u"three", u"body after the refusal", 1, 3000));
          written = {u"one", u"three", u"two"};
        }
        store.reset();
        const pst_verify::Report report = pst_verify::VerifyFile(path);
        EXPECT_TRUE(report.ok()) << report.Text();
        EXPECT_EQ(report.leaked_bytes, 0u) << report.Text();
        auto reread = PstStore::Open(path, false);
        Nid found = 0;
        ASSERT_TRUE(reread->FindFolder(u"Inbox", found));
        EXPECT_EQ(SubjectsIn(*reread, found), written);
        EXPECT_TRUE(reread->SubFolders(found).empty());
        if (HasFailure()) return;  // one write point's faults are enough to read
      }
    }
  }
}


std::vector<std::u16string> SubjectsOfInbox(const std::string& path, size_t* subfolders = nullptr) {
  auto store = PstStore::Open(path, false);
  Nid inbox = 0;
  if (!store->FindFolder(u"Inbox", inbox)) return {u"(no Inbox)"};
  if (subfolders) *subfolders = store->SubFolders(inbox).size();
  return SubjectsIn(*store, inbox);
}

Nid MessageWithSubject(PstStore& store, Nid folder, const std::u16string& subject) {
  for (Nid message : store.Messages(folder))
    if (Utf16Of(store.ReadMessage(message).props[tags::kSubject]) == subject) return message;
  return 0;
}

// The process stopped just before each write of a change in turn, and of
// the close after it (the maps settled), nothing rolled back: the file
// passes our verifier (maps left part written are marked not valid and
// rebuilt from the trees), holds exactly the items of the last completed
// change, and the next run writes into it and leaves it whole.
TEST(RefusedPstWrite, a_run_stopped_at_any_write_of_a_change_or_the_close_leaves_the_last_completed_change) {
  struct Change {
    const char* name;
    std::function<void(PstStore&, Nid inbox)> run;
    std::vector<std::u16string> subjects_after;
    size_t subfolders_after;
  };
  const std::vector<std::u16string> before = {u"one", u"two"};
  const Change changes[] = {
      {"an item",
       [](PstStore& s, Nid inbox) { s.AddMessage(inbox, MakeMail(u"new", u"body", 2, 5000)); },
       {u"new", u"one", u"two"},
       0},
      {"an item that grows the file",
       [](PstStore& s, Nid inbox) { s.AddMessage(inbox, MakeMail(u"new", u"body", 1, 600000)); },
       {u"new", u"one", u"two"},
       0},
      {"a folder", [](PstStore& s, Nid inbox) { s.CreateFolder(inbox, u"new", u"IPF.Note"); }, before, 1},
      {"a replaced item",
       [](PstStore& s, Nid inbox) {
         s.ReplaceMessage(inbox, MessageWithSubject(s, inbox, u"one"), MakeMail(u"new", std::u16string(20000, u'n')));
       },
       {u"new", u"two"},
       0},
  };
  const fs::path scratch = tw_test::ScratchDir();
  const std::string path = (scratch / "out.pst").string();
  for (const Change& change : changes) {
    int stops_in_change = 0, stops_in_close = 0;
    for (int stop_at = 1;; ++stop_at) {
      SCOPED_TRACE(std::string(change.name) + ", stopped before write " + std::to_string(stop_at));
      fs::remove(path);
      auto store = PstStore::Create(path, u"out");
      const Nid inbox = store->CreateFolder(store->IpmSubtree(), u"Inbox", u"IPF.Note");
      for (const char16_t* subject : {u"one", u"two"}) store->AddMessage(inbox, MakeMail(subject, u"body", 1, 3000));
      tw_test::StopAtWrite(stop_at);
      bool completed = true;
      try {
        change.run(*store, inbox);
      } catch (const std::exception&) {
        completed = false;  // went on past the stop and read what never reached the file
      }
      completed = completed && tw_test::WritesCountedSinceArmed() < stop_at;
      store.reset();
      tw_test::DisarmWrites();
      if (!tw_test::WritesStopped()) break;  // the change and the close made fewer writes: each has been the stop
      ++(completed ? stops_in_close : stops_in_change);

      const pst_verify::Report stopped = pst_verify::VerifyFile(path);
      EXPECT_TRUE(stopped.ok()) << stopped.Text();
      size_t subfolders = 0;
      std::vector<std::u16string> expected = completed ? change.subjects_after : before;
      EXPECT_EQ(SubjectsOfInbox(path, &subfolders), expected);
      EXPECT_EQ(subfolders, completed ? change.subfolders_after : 0u);

      {
        auto next_run = PstStore::Open(path, true);
        Nid found = 0;
        ASSERT_TRUE(next_run->FindFolder(u"Inbox", found));
        next_run->AddMessage(found, MakeMail(u"next run", u"body", 1, 3000));
      }
      const pst_verify::Report after = pst_verify::VerifyFile(path);
      EXPECT_TRUE(after.ok()) << after.Text();
      EXPECT_TRUE(after.notes.empty()) << after.Text();
      EXPECT_EQ(after.leaked_bytes, 0u) << after.Text();
      expected.push_back(u"next run");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(SubjectsOfInbox(path), expected);
      if (HasFailure()) return;  // one stop point's faults are enough to read
    }
    SCOPED_TRACE(change.name);
    EXPECT_GE(stops_in_change, 3);  // blocks, the header saying the maps are not valid, the maps
    EXPECT_GE(stops_in_close, 2);
  }
}

}  // namespace
