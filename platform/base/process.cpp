// Program runner over posix_spawnp; see process.h.
#include "platform/base/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

extern char** environ;

bool RunProgramAndWait(const CString& program, const std::vector<CString>& arguments, int* exit_code) {
  if (program.IsEmpty()) return false;
  std::vector<std::string> storage;
  storage.reserve(arguments.size() + 1);
  storage.push_back(program.ToUtf8());
  for (const CString& a : arguments) storage.push_back(a.ToUtf8());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, storage[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  if (exit_code) {
    if (WIFEXITED(status)) *exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) *exit_code = 128 + WTERMSIG(status);
    else *exit_code = -1;
  }
  return true;
}

void EndOwnProcess(int code) {
  std::fflush(nullptr);
  _exit(code);
}
