#include "vostrel/create_pst.h"

#include <filesystem>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/outlook/rdo.h"

namespace vostrel {
namespace {

// The folder `name` below `parent`, created with `type` when missing.
IRdoFolderWrap OpenOrCreateChild(IRdoSessionWrap& session, const IRdoFolderWrap& parent, const CString& parent_path,
                                 const std::u16string& name, int type) {
  const CString path = parent_path + u"\\" + CString(name);
  if (parent.Folder().FindChild(name)) return session.GetFolderByPath(path);
  return parent.GetFolders().Add(CString(name), _variant_t(type));
}

}  // namespace

bool CreatePstFromInstructions(const SavingInstructions& plan, std::string* error) {
  std::error_code ec;
  std::filesystem::path pst_path = std::filesystem::absolute(plan.pst_path_utf8, ec);
  if (ec) {
    if (error) *error = "bad PST path " + plan.pst_path_utf8 + ": " + ec.message();
    return false;
  }
  pst_path = pst_path.lexically_normal();
  if (pst_path.has_parent_path() && !CreateFolderPath(CString::FromUtf8(pst_path.parent_path().string()))) {
    if (error) *error = "cannot create the folder " + pst_path.parent_path().string();
    return false;
  }

  IRdoSessionWrap session;
  if (FAILED(CreateSessionByName(u"Redemption.RDOSession", session))) {
    if (error) *error = "no Redemption session";
    return false;
  }
  const CString store_name(plan.mailbox_name);
  try {
    session.Logon();
    IRdoFolderWrap top =
        session.GetStores().AddPstStore(CString::FromUtf8(pst_path.string()), _variant_t(2), _variant_t(store_name));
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
    session.Logoff();
  } catch (const _com_error& e) {
    if (error) *error = e.what();
    try {
      session.Logoff();
    } catch (const _com_error&) {
    }
    return false;
  }
  if (!RdoProfileAddStore(plan.mailbox_name, pst_path.string())) {
    if (error) *error = "cannot write the profile " + GetRdoProfilePath();
    return false;
  }
  return true;
}

}  // namespace vostrel
