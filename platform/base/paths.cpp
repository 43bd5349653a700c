// Paths of a run; see paths.h.
#include "platform/base/paths.h"

#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace fs = std::filesystem;

CString PathJoin(const CString& folder, const CString& name) {
  CString tail(name);
  while (!tail.IsEmpty() && (tail[0] == u'/' || tail[0] == u'\\')) tail = tail.Mid(1);
  if (folder.IsEmpty()) return tail;
  CString head(folder);
  while (head.GetLength() > 1 && head[head.GetLength() - 1] == u'/') head = head.Left(head.GetLength() - 1);
  if (tail.IsEmpty()) return head;
  if (head == u"/") return head + tail;
  return head + u"/" + tail;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

CString GetProgramFolder() {
  static const CString folder = [] {
    char buffer[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) return CString(u".");
    buffer[n] = '\0';
    return CString::FromUtf8(fs::path(buffer).parent_path().string());
  }();
  return folder;
}

CString GetStartFolder() {
  static const CString folder = [] {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    return ec ? CString(u".") : CString::FromUtf8(cwd.string());
  }();
  return folder;
}

namespace {

std::string HomeFolder() {
  if (const char* home = getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

bool IsWritableFolder(const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    fs::create_directories(path, ec);
    if (ec || !fs::is_directory(path, ec)) return false;
  }
  return access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

CString GetUserDataFolder() {
  std::string base;
  if (const char* xdg = getenv("XDG_DATA_HOME"); xdg && *xdg == '/') base = xdg;
  else base = HomeFolder() + "/.local/share";
  const std::string folder = base + "/Tarnwell";
  std::error_code ec;
  fs::create_directories(folder, ec);
  return CString::FromUtf8(folder);
}

CString WritableFolderOr(const CString& folder) {
  const std::string wanted = folder.ToUtf8();
  if (IsWritableFolder(wanted)) return folder;
  // Keep the last component so that two different work folders stay apart.
  const std::string leaf = fs::path(wanted).filename().string();
  CString fallback = GetUserDataFolder();
  if (!leaf.empty() && leaf != "." && leaf != "..") fallback = PathJoin(fallback, CString::FromUtf8(leaf));
  CreateFolderPath(fallback);
  return fallback;
}

namespace {

// The private folders this process works in, each held by an exclusive
// lock on a file inside it for as long as the process lives: a second
// running copy of the program (same user, same default folder) must not
// empty the first one's attachments folder or replace its hand-over files
// to the sibling program, so it finds the lock taken and works elsewhere.
std::mutex g_held_mutex;
std::set<std::string> g_held_folders;

const char kInUseFile[] = ".tarnwell-in-use";

// True when this process holds `path` (already, or from now on); false when
// another running process does. A folder whose lock file cannot be made is
// taken unheld, as before there was a lock.
bool HoldFolder(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_held_mutex);
  if (g_held_folders.count(path)) return true;
  const std::string file = path + "/" + kInUseFile;
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool taken = errno == EWOULDBLOCK;
    close(fd);
    if (taken) return false;
    return true;
  }
  g_held_folders.insert(path);  // the descriptor stays open: the lock lasts the run
  return true;
}

}  // namespace

CString MakePrivateFolder(const CString& wanted) {
  if (wanted.IsEmpty()) return CString();
  const std::string path = wanted.ToUtf8();
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
    struct stat st{};
    // lstat: a symlink planted under a shared folder is refused, as is a
    // folder that belongs to someone else.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()) {
      if ((st.st_mode & 0077) != 0) chmod(path.c_str(), 0700);
      if (HoldFolder(path)) return wanted;
    }
  }
  std::string pattern = path + "-XXXXXX";
  if (mkdtemp(pattern.data())) {
    HoldFolder(pattern);
    return CString::FromUtf8(pattern);
  }
  return CString();
}

CString GetPrivateTempFolder() {
  static std::mutex mutex;
  static CString chosen;
  std::lock_guard<std::mutex> lock(mutex);
  if (!chosen.IsEmpty()) return chosen;
  chosen = MakePrivateFolder(PathJoin(SystemTempDirectory(), CString(u"Tarnwell")));
  return chosen;
}

CString SystemTempDirectory() {
  std::string tmp = "/tmp";
  if (const char* t = getenv("TMPDIR"); t && *t == '/') {
    struct stat st{};
    if (stat(t, &st) == 0 && S_ISDIR(st.st_mode)) tmp = t;
  }
  while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
  return CString::FromUtf8(tmp);
}

bool CreateFolderPath(const CString& path) {
  if (path.IsEmpty()) return false;
  std::error_code ec;
  const fs::path p(path.ToUtf8());
  fs::create_directories(p, ec);
  return fs::is_directory(p, ec);
}

CString AbsolutePath(const CString& path) {
  if (path.IsEmpty()) return path;
  const fs::path given(path.ToUtf8());
  if (given.is_absolute()) return path;
  std::error_code ec;
  const fs::path absolute = fs::absolute(given, ec);
  return ec ? path : CString::FromUtf8(absolute.lexically_normal().string());
}

bool PathExists(const CString& path) {
  std::error_code ec;
  return fs::exists(fs::path(path.ToUtf8()), ec);
}

bool IsFolder(const CString& path) {
  std::error_code ec;
  return fs::is_directory(fs::path(path.ToUtf8()), ec);
}

const std::vector<CString>& ReservedOutputNames() {
  static const std::vector<CString> names = {
      u"temp.html",  u"header.html",  u"strEmlPath.html", u"blank.txt",    u"blank.html",
      u"body.html",  u"htmlbody.html", u"rtfbody.txt",    u"textbody.txt", u"temp.rtf",
      u"ccc.txt",    u"m_S7d.txt",    u"temp.eml",        u"temp.msg",     u"tempbody.txt",
      u"blankbody.txt", u"saving.txt", u"vostrel.txt",    u"conatctsaving.txt", u"files.txt",
  };
  return names;
}

namespace {

bool IsForbidden(char16_t c) {
  return c < 0x20 || c == 0x7F || c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?' ||
         c == u'"' || c == u'<' || c == u'>' || c == u'|';
}

bool IsReserved(const CString& name) {
  for (const CString& r : ReservedOutputNames())
    if (r.CompareNoCase(name) == 0) return true;
  // Names shaped like the numbered status pages ("temp12.html").
  CString lower(name);
  lower.MakeLower();
  if (lower.Left(4) == u"temp" && lower.Right(5) == u".html") {
    const CString digits = lower.Mid(4, lower.GetLength() - 9);
    if (!digits.IsEmpty() && digits.SpanIncluding(u"0123456789") == digits) return true;
  }
  return false;
}

// Cuts to at most `max_units` units without splitting a surrogate pair.
CString CutUnits(const CString& s, int max_units) {
  if (s.GetLength() <= max_units) return s;
  int n = max_units;
  if (n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
  return s.Left(n);
}

}  // namespace

CString MakeSafeName(const CString& wanted, const CString& fallback, int max_units) {
  CString name(wanted);
  for (int i = 0; i < name.GetLength(); ++i)
    if (IsForbidden(name[i])) name.SetAt(i, u'_');
  name.Trim();
  name.Trim(u" .");
  if (max_units < 8) max_units = 8;
  name = CutUnits(name, max_units);
  // The file system counts bytes (255 for a name), not characters: a name
  // of three-byte characters cut at the units alone could not be created.
  // At most one and a half bytes a unit leaves an ASCII name whole and
  // room for what callers add (a number, an extension) below 255.
  name = CString(CutToUtf8Bytes(name.str(), static_cast<size_t>(max_units) * 3 / 2));
  name.TrimRight(u" .");
  if (name.IsEmpty() || name == u"." || name == u"..") {
    name = fallback.IsEmpty() ? CString(u"untitled") : MakeSafeName(fallback, CString(u"untitled"), max_units);
  }
  return name;
}

CString MakeSafeUniqueName(const CString& folder, const CString& wanted, const CString& extension,
                           const CString& fallback, int max_units) {
  static std::mutex mutex;
  static std::map<std::u16string, std::set<std::u16string>> handed_out;
  CString ext = MakeSafeName(extension, CString(), 16);
  if (extension.IsEmpty()) ext.Empty();
  else if (ext[0] != u'.') ext = u"." + ext;
  // Keep an extension that is already in the wanted name apart from the
  // stem, so the numbered variant goes before it.
  CString stem = MakeSafeName(wanted, fallback, max_units);
  CString stem_ext = ext;
  if (ext.IsEmpty()) {
    const int dot = stem.ReverseFind(u'.');
    if (dot > 0 && stem.GetLength() - dot <= 16) {
      stem_ext = stem.Mid(dot);
      stem = stem.Left(dot);
    }
  }
  std::lock_guard<std::mutex> lock(mutex);
  CString folder_key(folder);
  folder_key.TrimRight(u'/');
  auto& used = handed_out[folder_key.str()];
  for (int n = 1; n < 100000; ++n) {
    CString candidate = stem;
    if (n > 1) {
      CString suffix;
      suffix.Format(u" (%d)", n);
      candidate = CutUnits(stem, max_units - suffix.GetLength()) + suffix;
    }
    candidate += stem_ext;
    CString key(candidate);
    key.MakeLower();
    if (IsReserved(candidate) || used.count(key.str()) || PathExists(PathJoin(folder, candidate))) continue;
    used.insert(key.str());
    return candidate;
  }
  return CString();
}
