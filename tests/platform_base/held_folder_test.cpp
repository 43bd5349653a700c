// Held folders and files: a second holder refused (another process or this
// one), no lock file left behind, nothing made or opened through a link
// below the held folder, links above it followed, and a folder the system
// refuses to make reported with the system's reason.
#include "platform/base/held_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/folder_opens.h"
#include "common/other_process.h"
#include "platform/base/file.h"
#include "platform/base/paths.h"
#include "common/testdata.h"

namespace {

namespace fs = std::filesystem;

CString Str(const fs::path& path) { return CString::FromUtf8(path.string()); }

TEST(HeldFolder, a_folder_another_process_holds_is_refused_until_it_ends_and_no_lock_file_is_left) {
  const auto dir = tw_test::ScratchDir();
  const CString korvane = Str(dir / "dest" / "Korvane");
  const auto end_other = tw_test::RunInAnotherProcess([&] {
    HeldFolder* held = new HeldFolder;  // kept until the process ends
    CString why;
    return held->Hold(korvane, &why) == HoldOutcome::kHeld;
  });
  HeldFolder mine;
  CString why;
  EXPECT_EQ(mine.Hold(korvane, &why), HoldOutcome::kTakenByAnotherRun);
  EXPECT_EQ(why, AnotherExportIsWritingInto(korvane));
  EXPECT_EQ(why.ToUtf8(), "Another export is writing into " + (dir / "dest" / "Korvane").string() +
                              ". Wait for it to end or choose another destination.");
  EXPECT_FALSE(mine.IsHeld());
  end_other();
  EXPECT_EQ(mine.Hold(korvane, &why), HoldOutcome::kHeld) << why.ToUtf8();
  // A second holder in this process is refused as well.
  HeldFolder second;
  EXPECT_EQ(second.Hold(korvane, &why), HoldOutcome::kTakenByAnotherRun);
  EXPECT_TRUE(fs::is_empty(dir / "dest" / "Korvane")) << "the lock left a file in the user's folder";
}

TEST(HeldFile, a_file_held_elsewhere_is_refused_and_links_fifos_and_missing_files_are_told_apart) {
  const auto dir = tw_test::ScratchDir();
  std::ofstream(dir / "a.pst") << "bytes";
  fs::create_symlink(dir / "a.pst", dir / "link.pst");
  fs::create_symlink(dir / "nowhere.pst", dir / "dangling.pst");
  ASSERT_EQ(mkfifo((dir / "fifo.pst").c_str(), 0600), 0);
  HeldFile first, second;
  CString why;
  EXPECT_EQ(first.Hold(Str(dir / "a.pst"), &why), HoldOutcome::kHeld);
  EXPECT_EQ(second.Hold(Str(dir / "a.pst"), &why), HoldOutcome::kTakenByAnotherRun);
  EXPECT_EQ(why, AnotherExportIsWritingInto(Str(dir / "a.pst")));
  first.Release();
  EXPECT_EQ(second.Hold(Str(dir / "a.pst"), &why), HoldOutcome::kHeld);
  for (const char* name : {"link.pst", "dangling.pst", "fifo.pst"}) {
    HeldFile file;
    EXPECT_EQ(file.Hold(Str(dir / name), &why), HoldOutcome::kNotUsable) << name;
    EXPECT_NE(why.Find(u"not a file of its own"), -1) << name << ": " << why.ToUtf8();
  }
  HeldFile missing;
  EXPECT_EQ(missing.Hold(Str(dir / "absent.pst"), &why), HoldOutcome::kMissing);
}

// Links planted inside the destination lead nowhere: the held folder's own
// level, a level made below it and a file opened below it all refuse a
// link (and make nothing where it points); the user's own choice above the
// held folder is followed.
TEST(HeldFolder, no_level_below_the_destination_is_followed_when_it_is_a_link) {
  const auto dir = tw_test::ScratchDir();
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "real-dest");
  fs::create_symlink(dir / "real-dest", dir / "chosen");  // the user's choice: followed

  CString why;
  {
    fs::create_directories(dir / "d1");
    fs::create_symlink(dir / "elsewhere", dir / "d1" / "Korvane");
    std::ofstream(dir / "d1-file");
    HeldFolder held;
    EXPECT_EQ(held.Hold(Str(dir / "d1" / "Korvane"), &why), HoldOutcome::kNotUsable);
    EXPECT_EQ(why, Str(dir / "d1" / "Korvane") + u": not a folder of its own (a link or a file)");
    EXPECT_EQ(held.Hold(Str(dir / "d1-file"), &why), HoldOutcome::kNotUsable);
  }

  HeldFolder held;
  ASSERT_EQ(held.Hold(Str(dir / "chosen" / "Korvane"), &why), HoldOutcome::kHeld) << why.ToUtf8();
  EXPECT_TRUE(fs::is_directory(dir / "real-dest" / "Korvane"));
  const fs::path korvane = dir / "chosen" / "Korvane";
  EXPECT_EQ(held.MakeFolders({u"Mailbox", u"Inbox"}, &why), Str(korvane / "Mailbox" / "Inbox")) << why.ToUtf8();
  fs::create_symlink(dir / "elsewhere", korvane / "Linked");
  EXPECT_TRUE(held.MakeFolders({u"Linked", u"Inbox"}, &why).IsEmpty());
  EXPECT_EQ(why, Str(korvane / "Linked") + u": not a folder of its own (a link or a file)");
  EXPECT_TRUE(held.MakeFolders({u".."}, &why).IsEmpty());

  // Files: a link at the name or at a level above it is never opened; a
  // new file is made where it belongs.
  std::ofstream(dir / "elsewhere" / "target.pst") << "theirs";
  fs::create_symlink(dir / "elsewhere" / "target.pst", korvane / "Mailbox" / "linked.pst");
  errno = 0;
  EXPECT_EQ(OpenWithoutFollowingLinks((korvane / "Mailbox" / "linked.pst").string(), O_RDWR), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(OpenWithoutFollowingLinks((korvane / "Linked" / "new.pst").string(), O_RDWR | O_CREAT | O_EXCL, 0644),
            -1);
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "new.pst"));
  const int made = OpenWithoutFollowingLinks((korvane / "Mailbox" / "new.pst").string(), O_RDWR | O_CREAT | O_EXCL, 0644);
  EXPECT_GE(made, 0);
  if (made >= 0) close(made);
  EXPECT_TRUE(fs::is_regular_file(dir / "real-dest" / "Korvane" / "Mailbox" / "new.pst"));
  // Outside every held folder the levels above the file are followed.
  const int outside = OpenWithoutFollowingLinks((dir / "chosen" / "plain.pst").string(), O_RDWR | O_CREAT, 0644);
  EXPECT_GE(outside, 0);
  if (outside >= 0) close(outside);
  std::ifstream target(dir / "elsewhere" / "target.pst");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "theirs");
}

// ---- a folder the system refuses to make --------------------------------------

bool WriteWhole(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

// Enters a user namespace of this (single-threaded, forked) process's own.
// With `read_only_at`, also a mount namespace in which an empty file
// system is mounted there read-only; the user namespace then maps this
// user to its root, as mounting needs. Without it nothing is mapped: files
// of this user are then another user's, so a folder's mode bits bind even
// where this user is root.
bool EnterOwnNamespaces(const fs::path* read_only_at) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (!read_only_at) return unshare(CLONE_NEWUSER) == 0;
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  if (!WriteWhole("/proc/self/setgroups", "deny") ||
      !WriteWhole("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteWhole("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return false;
  return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", read_only_at->c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
}

// Runs `step` in a forked process that has entered namespaces of its own
// (EnterOwnNamespaces); the text it gives, or nothing when the system
// refuses the namespaces.
std::optional<std::string> InOwnNamespaces(const fs::path* read_only_at, const std::function<std::string()>& step) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    const std::string said = EnterOwnNamespaces(read_only_at) ? "+" + step() : std::string("-");
    (void)!write(pipe_ends[1], said.data(), said.size());
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string said;
  char buffer[512];
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, got);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (said.empty() || said[0] != '+') return std::nullopt;
  return said.substr(1);
}

// What Hold says of `parent`/"Korvane", then what MakeFolders says of
// "Mailbox" below `parent` held.
std::string WhyNotMade(const fs::path& parent) {
  CString why;
  HeldFolder below;
  if (below.Hold(Str(parent / "Korvane"), &why) == HoldOutcome::kHeld) return "held " + (parent / "Korvane").string();
  std::string said = why.ToUtf8() + "\n";
  HeldFolder held;
  if (held.Hold(Str(parent), &why) != HoldOutcome::kHeld) return said + "not held: " + why.ToUtf8();
  if (!held.MakeFolders({u"Mailbox"}, &why).IsEmpty()) return said + "made " + (parent / "Mailbox").string();
  return said + why.ToUtf8();
}

// A folder the system refuses to make (a read-only file system, a parent
// without write permission) is reported with the make's reason: the open
// that follows the make could only say that the folder is missing ("No
// such file or directory"), which tells the user nothing.
TEST(HeldFolder, a_folder_the_system_refuses_to_make_is_reported_with_the_reason_of_the_make) {
  const auto dir = tw_test::ScratchDir();
  const fs::path read_only = dir / "read-only", locked = dir / "locked";
  fs::create_directories(read_only);
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  struct Case {
    const char* what;
    const fs::path* read_only_at;
    fs::path parent;
    const char* reason;
  };
  const Case cases[] = {
      {"a read-only file system", &read_only, read_only, "Read-only file system"},
      {"a folder without write permission", nullptr, locked, "Permission denied"},
  };
  int refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> said = InOwnNamespaces(c.read_only_at, [&] { return WhyNotMade(c.parent); });
    if (!said) {
      ++refused;
      std::printf("[ SKIP ] %s: no user namespace of the test's own here\n", c.what);
      continue;
    }
    EXPECT_EQ(*said, (c.parent / "Korvane").string() + ": " + c.reason + "\n" + (c.parent / "Mailbox").string() +
                         ": " + c.reason);
  }
  fs::permissions(locked, fs::perms::owner_all);
  if (refused == 2) GTEST_SKIP() << "no user namespace of the test's own here: the refusals cannot be made";
}

// Item files below a held folder: the temporary file, its rename, the
// work file and its publishing, and new folders all go relative to the
// folder's descriptor, opened without following a link. A link swapped in
// for the folder after a file was begun gets nothing: the file lands in the
// folder it was begun in; anything begun after the swap fails with ELOOP
// or ENOTDIR and leaves nothing where the link points.
TEST(HeldFolder, a_link_swapped_in_for_a_folder_below_it_is_never_written_through) {
  const auto dir = tw_test::ScratchDir();
  HeldFolder held;
  CString why;
  ASSERT_EQ(held.Hold(Str(dir / "Tarnwell"), &why), HoldOutcome::kHeld) << why.ToUtf8();
  const fs::path inbox = dir / "Tarnwell" / "Inbox";
  ASSERT_EQ(MakeFolderWithoutFollowingLinks(inbox.string(), false), 0);
  fs::create_directories(dir / "elsewhere");

  AtomicFile begun;
  ASSERT_TRUE(begun.Create((inbox / "begun.eml").string()));
  std::fputs("begun before", begun.stream());
  WorkFile work((inbox / "work.eml").string());
  ASSERT_FALSE(work.path().empty());
  AtomicFile into_work;
  ASSERT_TRUE(into_work.Create(work.path()));
  std::fputs("work", into_work.stream());

  fs::rename(inbox, dir / "Tarnwell" / "moved");
  fs::create_directory_symlink(dir / "elsewhere", inbox);

  ASSERT_TRUE(begun.Commit());
  EXPECT_TRUE(fs::is_regular_file(dir / "Tarnwell" / "moved" / "begun.eml"));
  ASSERT_TRUE(into_work.Commit());
  CString name = Str(inbox / "work.eml");
  EXPECT_TRUE(work.Publish(&name, nullptr, &why)) << why.ToUtf8();
  EXPECT_TRUE(fs::is_regular_file(dir / "Tarnwell" / "moved" / "work.eml"));
  // The identity published is the one the writer took of its descriptor.
  EXPECT_TRUE(work.published().known);
  EXPECT_TRUE(work.published().SameFile(into_work.written()));
  struct stat info {};
  ASSERT_EQ(::stat((dir / "Tarnwell" / "moved" / "work.eml").c_str(), &info), 0);
  EXPECT_TRUE(FileIdentityOf(info).SameFile(work.published()));

  AtomicFile after;
  errno = 0;
  EXPECT_FALSE(after.Create((inbox / "after.eml").string()));
  EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
  errno = 0;
  EXPECT_FALSE(WriteFileAtomically(Str(inbox / "after.html"), "page"));
  EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
  EXPECT_TRUE(WorkFile((inbox / "after.msg").string()).path().empty());
  EXPECT_EQ(MakeFolderWithoutFollowingLinks((inbox / "Attachments").string(), false), -1);
  EXPECT_EQ(MakeFolderWithoutFollowingLinks(inbox.string(), true), -1) << "a link is no folder of its own";
  EXPECT_EQ(MakeFolderPathWithoutFollowingLinks((inbox / "Row 1" / "Attachments").string()), -1);
  EXPECT_EQ(MakeFolderPathWithoutFollowingLinks((dir / "Tarnwell" / "Other" / "Row 1").string()), 0);
  EXPECT_TRUE(fs::is_directory(dir / "Tarnwell" / "Other" / "Row 1"));
  EXPECT_FALSE(RenameWithoutReplacing((dir / "Tarnwell" / "moved" / "begun.eml").string(), (inbox / "x.eml").string()));
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_EQ(FileCannotBeMadeReason(ELOOP), u"a folder on its path is not a folder of its own (a link or a file)");
}

// A kept folder's files as an item writer makes them (work file, written
// whole over it, removed and written again, published): none opens a
// folder on the way, where each walked every level from the held folder.
// Once let go, a file walks again.
TEST(KeptFolder, files_made_in_it_open_no_folder_on_the_way) {
  const auto dir = tw_test::ScratchDir();
  HeldFolder held;
  CString why;
  ASSERT_EQ(held.Hold(Str(dir / "Korvane"), &why), HoldOutcome::kHeld) << why.ToUtf8();
  KeptFolder kept;
  const CString inbox = held.MakeFolders({u"Mailbox", u"Top", u"Inbox"}, &why, &kept);
  ASSERT_EQ(inbox, Str(dir / "Korvane" / "Mailbox" / "Top" / "Inbox")) << why.ToUtf8();
  ASSERT_TRUE(kept.IsKept());
  EXPECT_EQ(kept.Path(), inbox);

  const long before = tw_test::FolderOpens();
  for (int item = 0; item < 10; ++item) {
    const std::string wanted = (fs::path(inbox.ToUtf8()) / ("item " + std::to_string(item) + ".eml")).string();
    WorkFile work(wanted);
    ASSERT_FALSE(work.path().empty()) << std::strerror(errno);
    ASSERT_TRUE(RemoveFileWithoutFollowingLinks(work.path()));
    ASSERT_TRUE(WriteFileAtomically(CString::FromUtf8(work.path()), "message"));
    CString name = CString::FromUtf8(wanted);
    ASSERT_TRUE(work.Publish(&name, nullptr, &why)) << why.ToUtf8();
  }
  EXPECT_EQ(tw_test::FolderOpens() - before, 0) << "folders opened for 10 files of a kept folder";
  EXPECT_TRUE(fs::is_regular_file(fs::path(inbox.ToUtf8()) / "item 9.eml"));

  kept.Release();
  EXPECT_FALSE(kept.IsKept());
  const long released = tw_test::FolderOpens();
  ASSERT_TRUE(WriteFileAtomically(PathJoin(inbox, u"after.eml"), "message"));
  EXPECT_EQ(tw_test::FolderOpens() - released, 3) << "a file of a folder no longer kept walks its three levels";
}

// Whatever becomes of a kept folder's levels, a file made afterwards goes
// where a walk from the held folder would take it: into the folder that
// stands at the path now, or nowhere when a level is a link or no folder;
// never through a link and never into a folder moved away or deleted.
TEST(KeptFolder, a_level_moved_removed_or_replaced_is_walked_as_if_nothing_were_kept) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& korvane, const fs::path& elsewhere)> change;
    bool lands_in_the_folder_standing_there;
  };
  const std::vector<Case> cases = {
      {"the folder replaced by a link",
       [](const fs::path& korvane, const fs::path& elsewhere) {
         fs::rename(korvane / "Mailbox" / "Inbox", korvane / "moved");
         fs::create_directory_symlink(elsewhere, korvane / "Mailbox" / "Inbox");
       },
       false},
      {"a level above it replaced by a link",
       [](const fs::path& korvane, const fs::path& elsewhere) {
         fs::rename(korvane / "Mailbox", korvane / "moved");
         fs::create_directories(elsewhere / "Inbox");
         fs::create_directory_symlink(elsewhere, korvane / "Mailbox");
       },
       false},
      {"the folder replaced by a file",
       [](const fs::path& korvane, const fs::path&) {
         fs::rename(korvane / "Mailbox" / "Inbox", korvane / "moved");
         std::ofstream(korvane / "Mailbox" / "Inbox") << "not a folder";
       },
       false},
      {"the folder removed",
       [](const fs::path& korvane, const fs::path&) { fs::remove_all(korvane / "Mailbox" / "Inbox"); }, false},
      {"the folder moved away and another made in its place",
       [](const fs::path& korvane, const fs::path&) {
         fs::rename(korvane / "Mailbox" / "Inbox", korvane / "moved");
         fs::create_directory(korvane / "Mailbox" / "Inbox");
       },
       true},
      {"the folder removed and made again",
       [](const fs::path& korvane, const fs::path&) {
         fs::remove_all(korvane / "Mailbox" / "Inbox");
         fs::create_directory(korvane / "Mailbox" / "Inbox");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = tw_test::ScratchDir();
    const fs::path korvane = dir / "Korvane", elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    HeldFolder held;
    CString why;
    ASSERT_EQ(held.Hold(Str(korvane), &why), HoldOutcome::kHeld) << why.ToUtf8();
    KeptFolder kept;
    const CString inbox = held.MakeFolders({u"Mailbox", u"Inbox"}, &why, &kept);
    ASSERT_FALSE(inbox.IsEmpty()) << why.ToUtf8();
    ASSERT_TRUE(WriteFileAtomically(PathJoin(inbox, u"before.eml"), "message"));

    c.change(korvane, elsewhere);
    errno = 0;
    const bool written = WriteFileAtomically(PathJoin(inbox, u"after.eml"), "message");
    const int error = errno;
    WorkFile work(PathJoin(inbox, u"work.eml").ToUtf8());
    const bool work_made = !work.path().empty();
    const bool made_folder = MakeFolderWithoutFollowingLinks(PathJoin(inbox, u"Attachments").ToUtf8(), false) == 0;

    EXPECT_EQ(written, c.lands_in_the_folder_standing_there) << std::strerror(error);
    EXPECT_EQ(work_made, c.lands_in_the_folder_standing_there);
    EXPECT_EQ(made_folder, c.lands_in_the_folder_standing_there);
    if (c.lands_in_the_folder_standing_there) {
      EXPECT_TRUE(fs::is_regular_file(korvane / "Mailbox" / "Inbox" / "after.eml"));
      EXPECT_TRUE(fs::is_directory(korvane / "Mailbox" / "Inbox" / "Attachments"));
    } else {
      EXPECT_TRUE(error == ELOOP || error == ENOTDIR || error == ENOENT) << std::strerror(error);
    }
    EXPECT_FALSE(fs::exists(korvane / "moved" / "after.eml")) << "written into the folder moved away";
    EXPECT_FALSE(fs::exists(korvane / "moved" / "Inbox" / "after.eml")) << "written into the folder moved away";
    std::string made_there;
    for (const auto& entry : fs::recursive_directory_iterator(elsewhere)) made_there += entry.path().string() + "\n";
    EXPECT_EQ(made_there, c.name == std::string("a level above it replaced by a link") ? (elsewhere / "Inbox").string() + "\n" : "")
        << "written through the link";
  }
}

}  // namespace
