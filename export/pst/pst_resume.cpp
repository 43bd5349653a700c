// What a run started again finds of an earlier one; see pst_resume.h.
#include "export/pst/pst_resume.h"

#include <cstdint>
#include <exception>
#include <vector>

#include "ese/edb.h"
#include "platform/outlook/rdo.h"
#include "store/table_list.h"

namespace {

constexpr size_t kDatabaseHeaderBytes = 2048;
// The session name of a file opened only to be read (its own session).
constexpr char16_t kReadStoreName[] = u"Tarnwell-resume";

// FNV-1a, 64 bits: enough to tell a handful of databases apart, and the
// same in every build.
std::uint64_t Fnv1a64(const std::uint8_t* bytes, size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The "\"-paths of `folder`'s sub-folders, at every depth, below `path`.
void CollectFolderPaths(const CMapiFolder& folder, const CString& path, int depth, std::vector<CString>& paths) {
  if (depth > 64) return;  // as deep as the engine reads a folder tree
  for (const auto& child : folder.children) {
    const CString child_path = path + u"\\" + CString(child->Name());
    paths.push_back(child_path);
    CollectFolderPaths(*child, child_path, depth + 1, paths);
  }
}

}  // namespace

CString DatabaseTag(ExportHandle* handle) {
  if (!handle || !handle->file) return CString();
  std::vector<std::uint8_t> header(kDatabaseHeaderBytes);
  const int64_t read = edb_file_read_leading_bytes(handle->file, header.data(), header.size(), nullptr);
  if (read <= 0) return CString();
  CString tag;
  tag.Format(u"%016llx", static_cast<unsigned long long>(Fnv1a64(header.data(), static_cast<size_t>(read))));
  return tag;
}

bool ReadSourceKeysOfPst(const CString& path, std::unordered_set<std::u16string>& keys, CString* why) {
  IRdoSessionWrap session;
  try {
    if (FAILED(CreateSessionByName(u"Redemption.RDOSession", session)) || !session) {
      *why = u"the session cannot be created";
      return false;
    }
    session.Logon();
    const IRdoFolderWrap top = session.GetStores().AddPstStore(path, _variant_t(2), _variant_t(CString(kReadStoreName)));
    std::vector<CString> folders;
    CollectFolderPaths(top.Folder(), u"\\\\" + CString(kReadStoreName), 0, folders);
    for (const CString& folder : folders)
      for (const CString& key : session.GetFolderByPath(folder).GetItems().GetSourceKeys()) keys.insert(key.str());
    session.Logoff();
    return true;
  } catch (const std::exception& error) {
    *why = CString::FromUtf8(error.what());
  }
  try {
    if (session) session.Logoff();
  } catch (const std::exception&) {
    // Nothing was written: a failed log-off loses nothing.
  }
  return false;
}
