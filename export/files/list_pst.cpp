#include "export/files/list_pst.h"

#include <sys/stat.h>

#include "platform/base/paths.h"

namespace {

constexpr const char16_t* kListPstName = u"List-MailBox";

CString ComErrorText(const _com_error& error) {
  CString text = error.Description();
  if (text.IsEmpty()) text.Format(u"error 0x%08X", static_cast<unsigned>(error.Error()));
  return text;
}

// A regular file (not a link) standing directly in the destination.
bool IsOwnRegularFile(const CString& destination, const CString& path) {
  struct stat info;
  return lstat(path.ToUtf8().c_str(), &info) == 0 && S_ISREG(info.st_mode) && IsPathInsideFolder(destination, path);
}

// Adds the store at `path`; the store's top folder, or empty with `why`.
IRdoFolderWrap AddStore(IRdoSessionWrap& session, const CString& path, CString* why) {
  try {
    IRdoStoresWrap stores = session.GetStores();
    return stores.AddPstStore(path, _variant_t(2), _variant_t(CString(kListPstName)));
  } catch (const _com_error& error) {
    *why = ComErrorText(error);
  } catch (const std::exception& error) {
    *why = CString::FromUtf8(error.what());
  }
  return IRdoFolderWrap();
}

}  // namespace

ListPst OpenListPst(const CString& destination, const CString& folder_name, OutputNames& names) {
  ListPst pst;
  try {
    if (FAILED(CreateSessionByName(u"Redemption.RDOSession", pst.session)) || !pst.session) {
      pst.failure = u"the Redemption session cannot be created";
      return pst;
    }
    pst.session.Logon(_variant_t(u""), _variant_t(u""), _variant_t(0), _variant_t(1), _variant_t(0), _variant_t(0));
  } catch (const _com_error& error) {
    pst.failure = u"the Redemption session cannot log on: " + ComErrorText(error);
    return pst;
  }
  IRdoFolderWrap top;
  CString why;
  const CString usual = PathJoin(destination, CString(kListPstName) + u".pst");
  struct stat info;
  if (lstat(usual.ToUtf8().c_str(), &info) != 0) {
    // Nothing there at all (not even a dangling link): the usual name.
    pst.path = names.TakeFile(destination, kListPstName, u".pst");
    if (!pst.path.IsEmpty()) top = AddStore(pst.session, pst.path, &why);
  } else if (IsOwnRegularFile(destination, usual)) {
    // An earlier run's list PST: appended to when our engine opens it, and
    // never while another run writes into it.
    const HoldOutcome held = pst.held.Hold(usual, &why);
    if (held == HoldOutcome::kTakenByAnotherRun) {
      pst.failure = why;
      pst.taken_by_another_run = true;
      return pst;
    }
    if (held == HoldOutcome::kHeld) top = AddStore(pst.session, usual, &why);
    if (top) pst.path = usual;
    else pst.held.Release();
  }
  if (!top) {
    // Whatever stands at the usual name stays untouched: a new numbered file.
    pst.path = names.TakeFile(destination, kListPstName, u".pst");
    if (pst.path.IsEmpty()) {
      pst.failure = u"no file name for the list PST can be made in " + destination;
      return pst;
    }
    top = AddStore(pst.session, pst.path, &why);
    if (!top) {
      pst.failure = u"the list PST " + pst.path + u" cannot be made: " + why;
      pst.path.Empty();
      return pst;
    }
  }
  if (!pst.held.IsHeld()) {
    // The file this run has just made.
    const HoldOutcome held = pst.held.Hold(pst.path, &why);
    if (held != HoldOutcome::kHeld) {
      pst.failure = why;
      pst.taken_by_another_run = held == HoldOutcome::kTakenByAnotherRun;
      pst.path.Empty();
      return pst;
    }
  }
  try {
    pst.target = top.GetFolders().Add(folder_name, _variant_t(5));
  } catch (const _com_error&) {
    // A folder of that name from an earlier run: the items join it.
    try {
      pst.target = pst.session.GetFolderByPath(CString(u"\\\\") + kListPstName + u"\\" + folder_name);
    } catch (const _com_error& error) {
      pst.failure = u"the folder \"" + folder_name + u"\" cannot be made in the list PST: " + ComErrorText(error);
    }
  }
  return pst;
}

void CloseListPst(ListPst& pst) {
  try {
    if (pst.session) pst.session.Logoff();
  } catch (const std::exception&) {
    // The file is complete after every saved item; a failed log-off loses nothing.
  }
  pst.target = IRdoFolderWrap();
  pst.session.Release();
  pst.closed_identity = pst.held.Identity();
  pst.held.Release();
}
