#include "vostrel/create_pst.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/base/file.h"
#include "platform/base/part_files.h"
#include "platform/base/paths.h"
#include "platform/outlook/rdo.h"

namespace vostrel {
namespace {

// Tests stop the sibling at a fixed point, as a kill would:
// TARNWELL_TEST_SIBLING_STOP=after-part ends it right after the new PST's
// work file is made. Read only in a build made for tests.
void StopHereForTests([[maybe_unused]] const char* point) {
#if TARNWELL_TEST_HOOKS
  const char* stop = std::getenv("TARNWELL_TEST_SIBLING_STOP");
  if (stop && std::strcmp(stop, point) == 0) std::raise(SIGKILL);
#endif
}

// The folder `name` below `parent`, created with `type` when missing.
IRdoFolderWrap OpenOrCreateChild(IRdoSessionWrap& session, const IRdoFolderWrap& parent, const CString& parent_path,
                                 const std::u16string& name, int type) {
  const CString path = parent_path + u"\\" + CString(name);
  if (parent.Folder().FindChild(name)) return session.GetFolderByPath(path);
  return parent.GetFolders().Add(CString(name), _variant_t(type));
}

// Opens or makes the store at `pst_path` and every folder of the plan in
// it, then closes it. Raises _com_error.
void MakeStoreAndFolders(const SavingInstructions& plan, const std::string& pst_path, bool stop_after_open) {
  IRdoSessionWrap session;
  if (FAILED(CreateSessionByName(u"Redemption.RDOSession", session))) throw _com_error(E_FAIL, "", CString(u"no Redemption session"));
  const CString store_name(plan.mailbox_name);
  try {
    session.Logon();
    IRdoFolderWrap top =
        session.GetStores().AddPstStore(CString::FromUtf8(pst_path), _variant_t(2), _variant_t(store_name));
    if (stop_after_open) StopHereForTests("after-part");
    const CString root_path = u"\\\\" + store_name;
    for (const FolderToCreate& folder : plan.folders) {
      IRdoFolderWrap current = top;
      CString current_path = root_path;
      for (size_t i = 0; i < folder.levels.size(); ++i) {
        const bool last = i + 1 == folder.levels.size();
        current = OpenOrCreateChild(session, current, current_path, folder.levels[i],
                                    last ? FolderTypeOfKind(folder.kind) : 5);
        current_path += u"\\" + CString(folder.levels[i]);
      }
    }
    session.Logoff();  // closes the file; every change is on disk
  } catch (const _com_error&) {
    try {
      session.Logoff();
    } catch (const _com_error&) {
    }
    throw;
  }
}

}  // namespace

bool CreatePstFromInstructions(const SavingInstructions& plan, const HeldFolder& folder, std::string* error) {
  std::error_code ec;
  const std::filesystem::path pst_path = std::filesystem::absolute(plan.pst_path_utf8, ec).lexically_normal();
  const std::string name = pst_path.filename().string();
  if (ec || name.empty() || name == "." || name == ".." ||
      pst_path.parent_path() != std::filesystem::path(folder.Path().ToUtf8()).lexically_normal()) {
    if (error) *error = "the PST " + plan.pst_path_utf8 + " does not lie directly in the handed folder " +
                        folder.Path().ToUtf8();
    return false;
  }
  struct stat info {};
  const bool exists = fstatat(folder.Descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) {
    if (error) *error = "cannot examine " + pst_path.string() + ": " + std::strerror(errno);
    return false;
  }
  // An existing file (an earlier run's) is added to under its own name; a
  // link or anything but a PST there is refused by the engine, untouched.
  // A new one is made whole under a work name and only then gets its name.
  // Paths are spelled from the handed folder's own path, so the engine's
  // opens walk from its descriptor (held_folder.h).
  const std::string folder_path = folder.Path().ToUtf8();
  const auto make = [&](const std::string& path, bool is_new) {
    try {
      MakeStoreAndFolders(plan, path, is_new);
      return true;
    } catch (const _com_error& e) {
      if (error) *error = e.what();
      return false;
    }
  };
  if (exists) {
    if (!make(folder_path + "/" + name, false)) return false;
  } else {
    const MadeWhole made = MakeWholeUnderWorkName(
        folder.Descriptor(), name, [&](const std::string& work_name) { return make(folder_path + "/" + work_name, true); });
    if (made == MadeWhole::kNotMade) return false;
    if (made == MadeWhole::kNotNamed) {
      if (error)
        *error = "cannot give the new PST its name " + pst_path.string() + ": " +
                 (errno == EEXIST ? std::string("a file of that name was made meanwhile") : std::strerror(errno));
      return false;
    }
  }
  if (!RdoProfileAddStore(plan.mailbox_name, folder.Path().ToUtf8() + "/" + name)) {
    if (error) *error = "cannot write the profile " + GetRdoProfilePath();
    return false;
  }
  return true;
}

}  // namespace vostrel
