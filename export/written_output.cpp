/*
 * Records the identity of what a run wrote and later compares it with what stands on disk.
 * WrittenOutputAt takes an identity and holds it open, and StillAtItsPath tests it. WrittenOutputs
 * collects folders, items, files and PSTs that refer to each other by index, with FolderOf giving
 * each distinct path one entry. SetRoot and the Add calls must come while the outputs still stand,
 * because folder identities are read at that moment. Check settles which folders went before it
 * counts items, so that an item is charged to one line only.
 */
#include "export/written_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/base/held_folder.h"
#include "platform/base/paths.h"

// The default member values leave held_descriptor_ at -1 first, so the assignment finds nothing to
// close.
WrittenOutput::WrittenOutput(WrittenOutput&& other) noexcept { *this = std::move(other); }

WrittenOutput& WrittenOutput::operator=(WrittenOutput&& other) noexcept {
  if (this != &other) {
    // The inode held so far is let go before its descriptor is overwritten, or the descriptor
    // would leak.
    if (held_descriptor_ >= 0) ::close(held_descriptor_);
    device = other.device;
    inode = other.inode;
    known = other.known;
    // Ownership passes here: with -1 left in the source, only one of the two objects closes the
    // descriptor.
    held_descriptor_ = std::exchange(other.held_descriptor_, -1);
    // A moved-from object no longer matches anything in StillAtItsPath.
    other.known = false;
  }
  return *this;
}

WrittenOutput::~WrittenOutput() {
  if (held_descriptor_ >= 0) ::close(held_descriptor_);
}

WrittenOutput WrittenOutputAt(const CString& path) {
  WrittenOutput output;
  // O_PATH opens a file or folder of any mode without reading it; the
  // identity is taken from the descriptor, so it is the inode held.
  const int descriptor = ::open(path.ToUtf8().c_str(), O_PATH | O_CLOEXEC);
  // Returned with known false and no descriptor, which StillAtItsPath reads as not there.
  if (descriptor < 0) return output;
  struct stat info;
  if (::fstat(descriptor, &info) != 0) {
    ::close(descriptor);
    return output;
  }
  output.device = info.st_dev;
  output.inode = info.st_ino;
  output.known = true;
  // Handed over only after fstat succeeded; from here the destructor closes it.
  output.held_descriptor_ = descriptor;
  return output;
}

bool StillAtItsPath(const CString& path, const WrittenOutput& made) {
  struct stat now;
  // lstat describes a link itself, so a link put at the path fails even when it points to the held
  // inode. A path that cannot be looked up counts as gone too.
  if (!made.known || ::lstat(path.ToUtf8().c_str(), &now) != 0) return false;
  return now.st_dev == made.device && now.st_ino == made.inode;
}

CString LostWithItText(int items) {
  return u"it is no longer where it was written (deleted or replaced during the run): " +
         CString::FromUtf8(std::to_string(items)) + u" items lost with it";
}

CString FilesLostText(int files, int items) {
  return CString::FromUtf8(std::to_string(files)) +
         u" files written there were deleted or replaced during the run: " +
         CString::FromUtf8(std::to_string(items)) + u" items lost with them";
}

// ---------------------------------------------------------------- WrittenOutputs

namespace {

// The folder reached without following a link below the held destination;
// -1 when it cannot be.
int OpenNotedFolder(const std::string& path) { return OpenWithoutFollowingLinks(path, O_RDONLY | O_DIRECTORY); }

// Two unknown identities never match, so a folder that could not be opened when noted counts as
// gone. Size and time are left out because a folder's modification time changes as files are added
// to it.
bool SameFolder(const FileIdentity& noted, int fd) {
  const FileIdentity now = FileIdentityOfDescriptor(fd);
  return noted.known && now.known && noted.device == now.device && noted.inode == now.inode;
}

// True when `leaf` in `folder` is still the regular file `written` was taken of.
bool StillTheFileWritten(int folder, const std::string& leaf, const FileIdentity& written) {
  struct stat now;
  // A link or a folder that took over the name is refused before identities are compared.
  if (::fstatat(folder, leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(now.st_mode)) return false;
  return FileIdentityOf(now).SameFile(written);
}

}  // namespace

// An empty root turns the root test in Check off. With a root that does not exist yet, root_made_
// stays unknown and Check would treat everything as lost, so the folder has to be made first.
void WrittenOutputs::SetRoot(const CString& root) {
  root_ = root;
  root_made_ = WrittenOutputAt(root);
}

int WrittenOutputs::FolderOf(const CString& folder) {
  // Without its trailing slashes "/out/a/" shares the entry of "/out/a", and the prefixes cut in
  // Check match the keys.
  const std::string utf8 = WithoutTrailingSlashes(folder.ToUtf8());
  const auto found = folder_index_.find(utf8);
  // The identity from the first call is kept; taking it again could adopt a folder that replaced
  // the first one.
  if (found != folder_index_.end()) return found->second;
  Folder noted;
  noted.path = CString::FromUtf8(utf8);
  noted.path_utf8 = utf8;
  const int fd = OpenNotedFolder(utf8);
  if (fd >= 0) {
    noted.identity = FileIdentityOfDescriptor(fd);
    ::close(fd);
  }
  folders_.push_back(std::move(noted));
  // Comes after the push_back, so size - 1 is the new entry: with two folders noted before, the
  // third gets index 2. An index stays valid when the vector grows, a reference would not.
  folder_index_.emplace(utf8, static_cast<int>(folders_.size()) - 1);
  return static_cast<int>(folders_.size()) - 1;
}

void WrittenOutputs::AddFolder(const CString& folder) { folders_[FolderOf(folder)].told_even_empty = true; }

void WrittenOutputs::AddItem(const CString& folder, const std::vector<WrittenFile>& files) {
  const int item = static_cast<int>(items_.size());
  // The position in items_ is the item's number, which its files carry in File::item.
  items_.push_back(FolderOf(folder));
  for (const WrittenFile& written : files) {
    const std::string path = written.path.ToUtf8();
    const size_t slash = path.rfind('/');
    // The item stays counted in its folder, but this file is not watched by itself.
    if (slash == std::string::npos) continue;
    File file;
    // "/out/in/1.eml" gives folder "/out/in" and leaf "1.eml"; "/1.eml" gives "/". This folder may
    // differ from the item's own, and the item is lost when either goes.
    file.folder = FolderOf(CString::FromUtf8(slash == 0 ? "/" : path.substr(0, slash)));
    file.item = item;
    file.leaf = path.substr(slash + 1);
    file.identity = written.identity;
    // The size before the push_back below is the index this file is about to get.
    folders_[file.folder].files.push_back(static_cast<int>(files_.size()));
    files_.push_back(std::move(file));
  }
}

void WrittenOutputs::AddPst(const CString& path, const FileIdentity& identity, int saved, int already_present) {
  const std::string utf8 = path.ToUtf8();
  const size_t slash = utf8.rfind('/');
  Pst pst;
  // A bare file name lies in ".". The folder is not marked told_even_empty, so a loss of it that
  // takes no items is told by the PST's line alone.
  pst.folder = FolderOf(CString::FromUtf8(slash == std::string::npos ? "." : slash == 0 ? "/" : utf8.substr(0, slash)));
  pst.path = path;
  pst.leaf = slash == std::string::npos ? utf8 : utf8.substr(slash + 1);
  pst.identity = identity;
  pst.saved = saved;
  pst.already_present = already_present;
  psts_.push_back(std::move(pst));
}

std::vector<LostOutput> WrittenOutputs::Check() const {
  const size_t folder_count = folders_.size();
  const bool root_gone = !root_.IsEmpty() && !StillAtItsPath(root_, root_made_);
  // Each folder opened once: is it still the one noted, and which of its
  // files and PSTs are no longer the ones written.
  std::vector<char> own_gone(folder_count, 0), file_gone(files_.size(), 0), pst_gone(psts_.size(), 0);
  std::vector<std::vector<int>> psts_in(folder_count);
  for (size_t index = 0; index < psts_.size(); ++index) psts_in[psts_[index].folder].push_back(static_cast<int>(index));
  for (size_t index = 0; index < folder_count; ++index) {
    const Folder& folder = folders_[index];
    const int fd = OpenNotedFolder(folder.path_utf8);
    // The files and PSTs of a gone folder keep their 0 flags unread, since gone_with is tested
    // before those flags below.
    if (fd < 0 || !SameFolder(folder.identity, fd)) {
      own_gone[index] = 1;
      if (fd >= 0) ::close(fd);
      continue;
    }
    for (int file : folder.files) file_gone[file] = !StillTheFileWritten(fd, files_[file].leaf, files_[file].identity);
    for (int pst : psts_in[index]) pst_gone[pst] = !StillTheFileWritten(fd, psts_[pst].leaf, psts_[pst].identity);
    ::close(fd);
  }
  // A folder goes with the highest noted folder above it (or itself) that
  // went; with the root gone, everything goes with the highest one noted
  // by AddFolder (else the highest noted at all).
  std::vector<int> gone_with(folder_count, -1);
  for (size_t index = 0; index < folder_count; ++index) {
    const std::string& path = folders_[index].path_utf8;
    int highest_noted = -1;
    // Walks from the top down, so the first match is the highest: "/out/a/b" tries "/out",
    // "/out/a", then itself. The search starts at 1 to pass over a leading slash.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
      const std::string above = end == std::string::npos ? path : path.substr(0, end);
      const auto found = folder_index_.find(above);
      if (found != folder_index_.end()) {
        if (highest_noted < 0) highest_noted = found->second;
        if (root_gone ? folders_[found->second].told_even_empty : own_gone[found->second] != 0) {
          gone_with[index] = found->second;
          break;
        }
      }
      if (end == std::string::npos) break;
    }
    // The folder's own path is tried last and is always in the index, so with the root gone each
    // folder ends up with a value here.
    if (root_gone && gone_with[index] < 0) gone_with[index] = highest_noted;
  }

  std::vector<LostOutput> lost;
  for (size_t index = 0; index < psts_.size(); ++index) {
    const Pst& pst = psts_[index];
    if (gone_with[pst.folder] < 0 && !pst_gone[index]) continue;
    lost.push_back({LostOutput::Kind::kPst, pst.path, 0, pst.saved, pst.already_present});
  }
  // Folders gone: each item with the folder its output went with.
  std::vector<char> item_lost(items_.size(), 0);
  std::map<int, int> items_gone_with;  // highest folder gone -> items
  const auto lose_with = [&](int item, int folder) {
    // The first loss wins, so an item with several files in gone folders is counted once.
    if (item_lost[item]) return;
    item_lost[item] = 1;
    ++items_gone_with[folder];
  };
  for (size_t item = 0; item < items_.size(); ++item)
    if (gone_with[items_[item]] >= 0) lose_with(static_cast<int>(item), gone_with[items_[item]]);
  // Runs after the items' own folders, so this only adds items whose folder stays but one of whose
  // files lay in a gone one.
  for (const File& file : files_)
    if (gone_with[file.folder] >= 0) lose_with(file.item, gone_with[file.folder]);
  for (size_t index = 0; index < folder_count; ++index) {
    // Only a folder that heads a loss gets a line; those below it point to that head.
    if (gone_with[index] != static_cast<int>(index)) continue;
    const auto items = items_gone_with.find(static_cast<int>(index));
    const int count = items == items_gone_with.end() ? 0 : items->second;
    // A folder noted only as the place of a PST goes with the PST's own line.
    if (count > 0 || folders_[index].told_even_empty) lost.push_back({LostOutput::Kind::kFolder, folders_[index].path, 0, count, 0});
  }
  // Files gone from folders that stay.
  for (size_t index = 0; index < folder_count; ++index) {
    if (gone_with[index] >= 0) continue;
    int files = 0, items = 0;
    for (int file : folders_[index].files) {
      if (!file_gone[file]) continue;
      ++files;
      // Two lost files of one item give files 2 and items 1. An item already charged to a gone
      // folder or an earlier line adds to files only.
      if (!item_lost[files_[file].item]) {
        item_lost[files_[file].item] = 1;
        ++items;
      }
    }
    if (files > 0) lost.push_back({LostOutput::Kind::kFilesInFolder, folders_[index].path, files, items, 0});
  }
  return lost;
}
