// Program runner over posix_spawn; see process.h.
#include "platform/base/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

extern char** environ;

namespace {

// This process's environment with `added` ("NAME=value") put in, each
// replacing an entry of its name.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& added) {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    const std::string name = equals == std::string::npos ? text : text.substr(0, equals + 1);
    bool replaced = false;
    for (const std::string& add : added) replaced = replaced || add.compare(0, name.size(), name) == 0;
    if (!replaced) out.push_back(text);
  }
  out.insert(out.end(), added.begin(), added.end());
  return out;
}

}  // namespace

int ProgramEnd::StatusCode() const {
  if (outcome == Outcome::kExited) return exit_status;
  if (outcome == Outcome::kSignalled) return 128 + signal_number;
  return -1;
}

ProgramEnd RunProgram(const ProgramLaunch& launch) {
  ProgramEnd end;
  if (launch.program.IsEmpty()) return end;
  std::vector<std::string> storage;
  storage.reserve(launch.arguments.size() + 1);
  storage.push_back(launch.program.ToUtf8());
  for (const CString& a : launch.arguments) storage.push_back(a.ToUtf8());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string folder = launch.working_folder.ToUtf8();
  const std::string error_file = launch.error_file.ToUtf8();

  posix_spawn_file_actions_t actions;
  if (const int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
    end.outcome = ProgramEnd::Outcome::kNotPrepared;
    end.error_number = rc;
    return end;
  }
  int rc = 0;
  if (!folder.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  if (rc == 0 && !error_file.empty())
    rc = posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The handed descriptor becomes number 3 (dup2 clears its close-on-exec
  // flag, also when it already has that number).
  if (rc == 0 && launch.handed_descriptor >= 0)
    rc = posix_spawn_file_actions_adddup2(&actions, launch.handed_descriptor, kHandedDescriptorNumber);
  // The program gets the standard three descriptors (and the handed one)
  // and nothing else: not every descriptor of this process is
  // close-on-exec (the database file's is not: its reader's library opens
  // it without the flag).
  const int first_closed = launch.handed_descriptor >= 0 ? kHandedDescriptorNumber + 1 : 3;
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);
  const std::vector<std::string> environment = EnvironmentWith(launch.added_environment);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (rc == 0) {
    rc = launch.look_up_in_path ? posix_spawnp(&pid, storage[0].c_str(), &actions, nullptr, argv.data(), envp.data())
                                : posix_spawn(&pid, storage[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    end.outcome = ProgramEnd::Outcome::kNotStarted;
    end.error_number = rc;
    return end;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      end.outcome = ProgramEnd::Outcome::kLost;
      return end;
    }
  }
  if (WIFEXITED(status)) {
    end.outcome = ProgramEnd::Outcome::kExited;
    end.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.outcome = ProgramEnd::Outcome::kSignalled;
    end.signal_number = WTERMSIG(status);
  } else {
    end.outcome = ProgramEnd::Outcome::kLost;
  }
  return end;
}

void EndOwnProcess(int code) {
  std::fflush(nullptr);
  _exit(code);
}
