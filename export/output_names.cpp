/*
 * Subjects and other record texts become file and folder names that are free on disk and stay
 * inside the destination. A subject rule shapes the text, CleanNameComponent makes it fit for one
 * path component, and TakeName numbers it until neither the book nor the disk has it. TakeFile and
 * TakeFolder then check the place and enter the name in taken_, the one state kept between calls.
 * TakeFile only reserves a path, whereas TakeFolder also creates the folder and tries again if
 * another process was quicker.
 */
#include "export/output_names.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/base/file.h"
#include "platform/base/held_folder.h"
#include "platform/base/paths.h"

namespace {

// UTF-16 writes a character above U+FFFF as a high unit followed by a low one: U+1F600 is D83D
// DE00. Either half alone is not valid text.
bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool IsUnsafeUnit(char16_t unit) {
  return unit == u'/' || unit == u'\\' || unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}

// Separators, control characters and unpaired surrogates as "_"; pairs kept.
std::u16string ReplaceUnsafe(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // The length test comes before the look at the next unit, so a high surrogate at the very end
    // counts as unpaired and becomes "_".
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      out += unit;
      out += text[++i];
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit) || IsUnsafeUnit(unit)) {
      out += u'_';
    } else {
      out += unit;
    }
  }
  return out;
}

bool AnythingAt(const CString& path) {
  struct stat info;
  // lstat does not follow links, so a dangling link counts as present. An error other than ENOENT,
  // such as a denied search, also counts, so a name that cannot be checked is not handed out.
  return lstat(path.ToUtf8().c_str(), &info) == 0 || errno != ENOENT;
}

CString ResolvedFolder(const CString& folder) {
  char resolved[PATH_MAX];
  if (!realpath(folder.ToUtf8().c_str(), resolved)) return CString();
  return CString::FromUtf8(resolved);
}

}  // namespace

CString MakeSafeSubject2007(const CString& subject, const CString& empty_word) {
  // Reserved characters vanish without a substitute: "Re: plan?" becomes "Re plan".
  CString name = subject.IsEmpty() ? empty_word : subject;
  for (char16_t reserved : {u'\\', u'/', u':', u'*', u'"', u'<', u'>', u'|', u'?'}) name.Remove(reserved);
  return name;
}

CString MakeSafeSubject2010(const CString& subject) {
  std::u16string head = subject.str().substr(0, 20);
  // A cut through a surrogate pair would leave half a character.
  if (head.size() == 20 && IsHighSurrogate(head.back())) head.pop_back();
  CString name(head);
  // Reserved characters turn into blanks first and dashes next, so "Re: plan?" becomes
  // "Re--plan-". The later Trim finds no blanks left, only other white space.
  for (char16_t reserved : {u'\\', u'/', u':', u'!', u'?', u'*', u'<', u'>', u'|', u'"'}) name.Replace(reserved, u' ');
  name.Replace(u' ', u'-');
  name.Trim();
  return name;
}

CString CleanNameComponent(const CString& stem, const CString& extension, const CString& fallback,
                           std::size_t max_bytes) {
  const std::u16string clean_extension = ReplaceUnsafe(extension.str());
  std::u16string name = ReplaceUnsafe(stem.str());
  // Tested after the replacement, and again for the fallback, which may itself be empty or dots.
  if (name.empty() || name == u"." || name == u"..") name = ReplaceUnsafe(fallback.str());
  if (name.empty() || name == u"." || name == u"..") name = u"untitled";
  const std::size_t extension_bytes = Utf8Length(clean_extension);
  // With the default 200 bytes, ".msg" leaves 196 for the stem and " (2).msg" leaves 192. An
  // extension that fills the bound leaves 1, which also keeps the unsigned subtraction from
  // wrapping.
  const std::size_t room = max_bytes > extension_bytes ? max_bytes - extension_bytes : 1;
  name = CutToUtf8Bytes(name, room);
  // A cut that leaves "." or ".." (a long run of dots) is no name either.
  if (name.empty() || name == u"." || name == u"..") name = u"_";
  return CString(name + clean_extension);
}

bool IsPathInsideFolder(const CString& folder, const CString& path) {
  const CString root = ResolvedFolder(folder);
  if (root.IsEmpty()) return false;
  const int slash = path.ReverseFind(u'/');
  if (slash < 0) return false;
  const CString last = path.Mid(slash + 1);
  if (last.IsEmpty() || last == u"." || last == u"..") return false;
  // Only the parent is resolved, because the last component need not exist yet. A slash at
  // position 0 means the parent is the root, where Left would give an empty path.
  const CString parent = ResolvedFolder(slash == 0 ? CString(u"/") : path.Left(slash));
  if (parent.IsEmpty()) return false;
  if (parent == root) return true;
  // The closing slash keeps a sibling out: "/out/ab" starts with "/out/a" but not with "/out/a/".
  const CString prefix = root == u"/" ? root : root + u"/";
  return parent.Left(prefix.GetLength()) == prefix;
}

// Finds a free name without reserving it; the callers insert it into taken_ once the place is
// checked. An empty result means that the plain name and numbers 2 to 10000 were all taken.
CString OutputNames::TakeName(const CString& folder, const CString& stem, const CString& extension,
                              const CString& fallback) {
  auto& taken = taken_[folder.str()];
  const CString first = CleanNameComponent(stem, extension, fallback);
  if (!taken.count(first.str()) && !AnythingAt(PathJoin(folder, first))) return first;
  for (int number = 2; number <= 10000; ++number) {
    CString suffix;
    suffix.Format(u" (%d)", number);
    // The number is part of what the bound allows, so it is never cut off.
    const CString name = CleanNameComponent(stem, suffix + extension, fallback);
    if (!taken.count(name.str()) && !AnythingAt(PathJoin(folder, name))) return name;
  }
  return CString();
}

CString OutputNames::TakeFile(const CString& folder, const CString& stem, const CString& extension,
                              const CString& fallback) {
  const CString name = TakeName(folder, stem, extension, fallback);
  if (name.IsEmpty()) return CString();
  const CString path = PathJoin(folder, name);
  if (!IsPathInsideFolder(folder, path)) return CString();
  taken_[folder.str()].insert(name.str());
  return path;
}

CString OutputNames::TakeFolder(const CString& folder, const CString& name, CString* why,
                                const CString& fallback) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const CString wanted = TakeName(folder, name, CString(), fallback);
    if (wanted.IsEmpty()) break;
    const CString path = PathJoin(folder, wanted);
    if (!IsPathInsideFolder(folder, path)) break;
    // Entered before the folder is made, so that after EEXIST the next TakeName passes over this
    // name and moves to a higher number.
    taken_[folder.str()].insert(wanted.str());
    // Made relative to its parent, reached without following a link.
    if (MakeFolderWithoutFollowingLinks(path.ToUtf8(), false) == 0) return path;
    // Someone made it between the look and the mkdir: take the next number.
    if (errno == EEXIST) continue;
    if (why) *why = FileCannotBeMadeReason(errno);
    return CString();
  }
  if (why) *why = u"no free name inside the destination folder";
  return CString();
}

std::size_t OutputNames::CountIn(const CString& folder) const {
  // Looked up with find, since operator[] would add an entry and cannot be used in a const method.
  auto found = taken_.find(folder.str());
  return found == taken_.end() ? 0 : found->second.size();
}
