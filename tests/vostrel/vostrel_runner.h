// The sibling program run as the program runs it: the real binary, started
// without a shell, in a temporary working folder, with its own profile and
// the destination "out" (made when missing) held and handed over as the
// program hands its held folder (platform/base/handed_folder.h).
#pragma once
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/handed_folder.h"
#include "platform/base/held_folder.h"
#include "platform/base/process.h"
#include "platform/outlook/pst/backend/pst_backend.h"
#include "platform/outlook/pst/pst_store.h"
#include "platform/outlook/rdo.h"
#include "tests/tools/pst-verify/pst_verify.h"

namespace vostrel_test {

namespace fs = std::filesystem;

inline std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string Utf8WithMark(const std::string& text) { return "\xEF\xBB\xBF" + text; }

// The program's second encoding: UTF-16LE with FF FE (the text here is ASCII
// or UTF-8 turned into UTF-16 units).
inline std::string Utf16WithMark(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (char16_t c : Utf8ToUtf16(utf8)) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// The 2010 maker's lines for a PST, a store name and (path, kind) folders.
inline std::string SavingText2010(const std::string& pst, const std::string& name,
                           const std::vector<std::pair<std::string, std::string>>& folders) {
  std::string t = "exPSTFILENAME: " + pst + "<br>\r\nPSTFILENAME: " + pst + "<br>MailBoxName: " + name + "<br>\r\n";
  for (const auto& [path, kind] : folders) t += "FOLDERNAME: \\\\" + name + path + "<br>type: " + kind + "<br>\r\n";
  return t;
}

// The 2007 maker's lines (its empty "<br>" line before the mailbox name).
inline std::string SavingText2007(const std::string& pst, const std::string& name,
                           const std::vector<std::pair<std::string, std::string>>& folders) {
  std::string t = "XXPSTFILENAME: " + pst + "<br>\r\n<br>MailBoxName: " + name + "<br>\r\nPSTFILENAME: " + pst +
                  "<br>MailBoxName: " + name + "<br>\r\n";
  for (const auto& [path, kind] : folders) t += "FOLDERNAME: \\\\" + name + path + "<br>type: " + kind + "<br>\r\n";
  return t;
}

class VostrelRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vostrel-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    profile_ = dir_ / "xdg" / "Tarnwell" / "profile.txt";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs the binary with `args` in the working folder; its standard error
  // goes to stderr_. Returns the exit status (128 + the signal's number
  // for a program killed).
  int Run(const std::vector<std::string>& args = {"create"}) {
    ProgramLaunch launch;
    launch.program = CString::FromUtf8(VOSTREL_BINARY);
    launch.look_up_in_path = false;
    for (const std::string& arg : args) launch.arguments.push_back(CString::FromUtf8(arg));
    launch.working_folder = CString::FromUtf8(dir_.string());
    const fs::path err_path = dir_ / "stderr.txt";
    launch.error_file = CString::FromUtf8(err_path.string());
    HeldFolder out;
    if (hand_folder_) {
      CString why;
      EXPECT_EQ(out.Hold(CString::FromUtf8((dir_ / "out").string()), &why), HoldOutcome::kHeld) << why.ToUtf8();
      HandFolderTo(launch, out);
      // The fixed point where the folder goes while the program holds it.
      if (after_handing_) after_handing_();
    }
    launch.added_environment.push_back("XDG_DATA_HOME=" + (dir_ / "xdg").string());
    for (const std::string& added : added_environment_) launch.added_environment.push_back(added);
    const ProgramEnd end = RunProgram(launch);
    EXPECT_TRUE(end.outcome == ProgramEnd::Outcome::kExited || end.outcome == ProgramEnd::Outcome::kSignalled)
        << "cannot start " << VOSTREL_BINARY;
    stderr_ = ReadBytes(err_path);
    return end.StatusCode();
  }

  std::string Pst(const std::string& name) const { return (dir_ / "out" / name).string(); }

  // The folder's container class in the file as our engine reads it; empty
  // when the folder is missing.
  static std::string ContainerClass(const std::string& pst, const std::u16string& path) {
    auto store = pst::PstStore::Open(pst, false);
    pst::Nid nid = 0;
    if (!store->FindFolder(path, nid)) return "";
    return Utf16ToUtf8(store->Folder(nid).container_class) + "|";  // "|": found even with no class
  }

  // What the program does after the sibling ends: a session finds the
  // folder by "\\" + store name + path through the profile.
  bool ProgramFindsFolder(const std::u16string& path) {
    SetRdoProfilePath(profile_.string());
    InstallPstBackend();
    IRdoSessionWrap session;
    if (FAILED(CreateSessionByName(u"Redemption.RDOSession", session))) return false;
    session.Logon();
    bool found = true;
    try {
      session.GetFolderByPath(CString(path));
    } catch (const _com_error&) {
      found = false;
    }
    session.Logoff();
    return found;
  }

  fs::path dir_;
  fs::path profile_;
  std::string stderr_;
  bool hand_folder_ = true;                      // false: run it as no program would
  std::vector<std::string> added_environment_;   // "NAME=value" for the run
  std::function<void()> after_handing_;          // run once "out" is opened, before the sibling starts
};

}  // namespace vostrel_test
