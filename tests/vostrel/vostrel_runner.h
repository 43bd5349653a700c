// The sibling program run as the program runs it: the real binary, started
// without a shell, in a temporary working folder, with its own profile and
// the destination "out" (made when missing) handed over as the program
// hands its held folder: descriptor 3, named in TARNWELL_HELD_FOLDER.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "platform/outlook/pst/backend/pst_backend.h"
#include "platform/outlook/pst/pst_store.h"
#include "platform/outlook/rdo.h"
#include "tests/tools/pst-verify/pst_verify.h"

extern char** environ;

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
  // goes to stderr_. Returns the exit status.
  int Run(const std::vector<std::string>& args = {"create"}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    const std::string err_path = (dir_ / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env_strings = {"XDG_DATA_HOME=" + (dir_ / "xdg").string()};
    int handed = -1;
    if (hand_folder_) {
      fs::create_directories(dir_ / "out");
      handed = open((dir_ / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      EXPECT_GE(handed, 0);
      posix_spawn_file_actions_adddup2(&actions, handed, 3);
      env_strings.push_back("TARNWELL_HELD_FOLDER=3:" + (dir_ / "out").string());
      // The fixed point where the folder goes while the program holds it.
      if (after_handing_) after_handing_();
    }
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0 && std::strncmp(*e, "TARNWELL_HELD_FOLDER=", 21) != 0)
        env_strings.push_back(*e);
    for (const std::string& added : added_environment_) env_strings.push_back(added);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings = {VOSTREL_BINARY};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, VOSTREL_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (handed >= 0) close(handed);
    EXPECT_EQ(rc, 0) << "cannot start " << VOSTREL_BINARY;
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    stderr_ = ReadBytes(err_path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
