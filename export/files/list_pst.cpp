#include "export/files/list_pst.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/file.h"
#include "platform/base/part_files.h"
#include "platform/base/paths.h"
#include "platform/outlook/pst/pst_verify.h"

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

// An earlier run's list PST is added to only once it reads whole: a
// damaged block or a table that lost a row would have the engine bury the
// new items in a file that readers no longer open in full. False with the
// first fault found.
bool ReadsWhole(const CString& path, CString* fault) {
  const pst_verify::Report report = pst_verify::VerifyFile(path.ToUtf8());
  if (report.ok()) return true;
  *fault = CString::FromUtf8(report.problems.front());
  return false;
}

// The destination's descriptor, reached without following a link (below
// the run's held folder: relative to it); -1 with errno.
int OpenDestination(const CString& destination) {
  return OpenWithoutFollowingLinks(destination.ToUtf8(), O_RDONLY | O_DIRECTORY);
}

// Makes a new list PST at `path` whole, with the sub-folder `folder_name`,
// under a work name beside it, and gives it its name (never replacing
// anything) only once it is closed: a run killed meanwhile leaves only a
// work file, which the next run removes. False with *why.
bool MakeListPstWhole(const CString& destination, const CString& path, const CString& folder_name, CString* why) {
  const int folder = OpenDestination(destination);
  if (folder < 0) {
    *why = destination + u": " + CString::FromUtf8(std::strerror(errno));
    return false;
  }
  const auto make = [&](const std::string& work_name) {
    bool made = false;
    IRdoSessionWrap session;
    try {
      if (SUCCEEDED(CreateSessionByName(u"Redemption.RDOSession", session)) && session) {
        session.Logon();
        IRdoFolderWrap top = AddStore(session, PathJoin(destination, CString::FromUtf8(work_name)), why);
        if (top) {
          // A name the new store has already (its "Deleted Items") is the folder.
          if (!top.Folder().FindChild(folder_name.str())) top.GetFolders().Add(folder_name, _variant_t(5));
          made = true;
        }
        session.Logoff();  // closes the file: every change is on disk
      } else {
        *why = u"the Redemption session cannot be created";
      }
    } catch (const _com_error& error) {
      made = false;
      *why = ComErrorText(error);
      try {
        session.Logoff();
      } catch (const _com_error&) {
      }
    }
    return made;
  };
  const std::string name = path.Mid(path.ReverseFind(u'/') + 1).ToUtf8();
  const MadeWhole made = MakeWholeUnderWorkName(folder, name, make);
  if (made == MadeWhole::kNotNamed) *why = path + u": " + CString::FromUtf8(std::strerror(errno));
  close(folder);
  return made == MadeWhole::kMade;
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
  // List PSTs a killed run was making, left under their work names: never
  // finished, so nothing of them is kept. The run holds the destination,
  // so no other run is making one now.
  if (const int folder = OpenDestination(destination); folder >= 0) {
    RemoveLeftoverPartFiles(folder, ".pst");
    close(folder);
  }
  const CString usual = PathJoin(destination, CString(kListPstName) + u".pst");
  struct stat info;
  if (lstat(usual.ToUtf8().c_str(), &info) != 0) {
    // Nothing there at all (not even a dangling link): the usual name.
    pst.path = names.TakeFile(destination, kListPstName, u".pst");
    if (!pst.path.IsEmpty() && MakeListPstWhole(destination, pst.path, folder_name, &why))
      top = AddStore(pst.session, pst.path, &why);
  } else if (IsOwnRegularFile(destination, usual)) {
    // An earlier run's list PST: appended to when it reads whole and our
    // engine opens it, and never while another run writes into it (it is
    // held before it is checked).
    const HoldOutcome held = pst.held.Hold(usual, &why);
    if (held == HoldOutcome::kTakenByAnotherRun) {
      pst.failure = why;
      pst.taken_by_another_run = true;
      return pst;
    }
    if (held == HoldOutcome::kHeld && ReadsWhole(usual, &why)) top = AddStore(pst.session, usual, &why);
    if (top) {
      pst.path = usual;
    } else {
      pst.held.Release();
      pst.left_as_it_is = usual + u": " + why;
    }
  }
  if (!top) {
    // Whatever stands at the usual name stays untouched: a new numbered file.
    pst.path = names.TakeFile(destination, kListPstName, u".pst");
    if (pst.path.IsEmpty()) {
      pst.failure = u"no file name for the list PST can be made in " + destination;
      return pst;
    }
    if (MakeListPstWhole(destination, pst.path, folder_name, &why)) top = AddStore(pst.session, pst.path, &why);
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
