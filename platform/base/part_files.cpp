// Work names of files made whole before they get their name; see part_files.h.
#include "platform/base/part_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/base/file.h"
#include "platform/base/random.h"

namespace {

constexpr char kPartMark[] = ".part";
constexpr size_t kRandomCharacters = 6;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool IsAlphanumeric(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool EndsWith(const std::string& text, size_t end, const std::string& tail) {
  return end >= tail.size() && text.compare(end - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string NewPartFileName(const std::string& final_name) {
  unsigned char bytes[kRandomCharacters];
  FillRandomBytes(bytes, sizeof bytes);
  std::string name = final_name + kPartMark;
  // 62 letters and digits: the modulo's slight lean is no matter for a name.
  for (unsigned char byte : bytes) name += kAlphabet[byte % (sizeof kAlphabet - 1)];
  return name;
}

bool IsPartFileName(const std::string& name, const std::string& final_extension) {
  const std::string mark = final_extension + kPartMark;
  if (name.size() <= mark.size() + kRandomCharacters) return false;  // something before the extension
  const size_t random_start = name.size() - kRandomCharacters;
  for (size_t i = random_start; i < name.size(); ++i)
    if (!IsAlphanumeric(name[i])) return false;
  return EndsWith(name, random_start, mark);
}

int RemoveLeftoverPartFiles(int folder_fd, const std::string& final_extension) {
  // A copy of the descriptor: closedir closes it, the caller keeps its own.
  const int listing_fd = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return 0;
  DIR* listing = fdopendir(listing_fd);
  if (!listing) {
    close(listing_fd);
    return 0;
  }
  std::vector<std::string> leftovers;
  while (const dirent* entry = readdir(listing))
    if (IsPartFileName(entry->d_name, final_extension)) leftovers.push_back(entry->d_name);
  closedir(listing);
  int removed = 0;
  for (const std::string& name : leftovers) {
    struct stat info {};
    // The name itself, never what a link at it points to.
    if (fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (unlinkat(folder_fd, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

MadeWhole MakeWholeUnderWorkName(int folder_fd, const std::string& name,
                                 const std::function<bool(const std::string& work_name)>& make) {
  const std::string work_name = NewPartFileName(name);
  MadeWhole outcome = MadeWhole::kMade;
  if (!make(work_name)) outcome = MadeWhole::kNotMade;
  else if (!RenameAtWithoutReplacing(folder_fd, work_name, folder_fd, name)) outcome = MadeWhole::kNotNamed;
  if (outcome != MadeWhole::kMade) {
    const int reason = errno;
    unlinkat(folder_fd, work_name.c_str(), 0);
    errno = reason;
  }
  return outcome;
}
