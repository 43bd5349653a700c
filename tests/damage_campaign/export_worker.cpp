/*
 * Forks a child that runs export-run's code and talks to it over two pipes, one carrying requests
 * and the other a 32-bit status for each finished run. Run starts the child when there is none,
 * sends the request, waits for the status under the time limit and sorts the outcome into
 * finished, timed out or died. After the last two the child is reaped and child_ is -1 again, so a
 * later Run forks afresh. Printed text travels through the output file instead.
 */
#include "tests/damage_campaign/export_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/tools/export-run/export_run.h"

namespace tw_damage {
namespace {

bool WriteAll(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// End of file counts as failure too, which is how the child notices that the parent has closed its
// end of the pipe.
bool ReadAll(int fd, void* data, size_t size) {
  char* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A request: its length, then the fields (XDG_DATA_HOME, the output file,
// the arguments), each ended by a zero byte. A reply: the run's status.
[[noreturn]] void ServeRequests(int requests, int replies) {
  for (;;) {
    uint32_t size = 0;
    if (!ReadAll(requests, &size, sizeof size)) ::_exit(0);
    std::string payload(size, '\0');
    if (!ReadAll(requests, payload.data(), size)) ::_exit(0);
    std::vector<std::string> fields;
    for (size_t at = 0; at < payload.size();) {
      const size_t end = payload.find('\0', at);
      fields.push_back(payload.substr(at, end - at));
      at = end + 1;
    }
    if (fields.size() < 3) ::_exit(3);
    const int out = ::open(fields[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) ::_exit(3);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::close(out);
    ::setenv("XDG_DATA_HOME", fields[0].c_str(), 1);
    std::vector<char*> argv;
    for (size_t i = 2; i < fields.size(); ++i) argv.push_back(fields[i].data());
    argv.push_back(nullptr);
    const int32_t status = ExportRunMain(static_cast<int>(argv.size() - 1), argv.data());
    // The parent reads the output file as soon as the status arrives, so text still in a stdio
    // buffer would be missing there and turn up in the next run's file.
    std::fflush(nullptr);
    if (!WriteAll(replies, &status, sizeof status)) ::_exit(0);
  }
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ExportWorker::~ExportWorker() { Stop(); }

bool ExportWorker::Start() {
  // A child that died must not take this process with it on the next write.
  ::signal(SIGPIPE, SIG_IGN);
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) return false;
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return false;
  }
  // Text still buffered at the fork would exist in both processes and could be written twice.
  std::fflush(nullptr);
  child_ = ::fork();
  // Each side closes the ends it does not use; if the parent kept the reply pipe's write end, a
  // dead child would look like a silent one until the time limit.
  if (child_ == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    ServeRequests(to_child[0], from_child[1]);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  requests_ = to_child[1];
  replies_ = from_child[0];
  if (child_ < 0) {
    Stop();
    return false;
  }
  return true;
}

// Works from any state; Start relies on that when fork fails. The test for child_ > 0 matters:
// kill with -1 would signal every process this one may signal.
void ExportWorker::Stop() {
  if (requests_ >= 0) ::close(requests_);
  if (replies_ >= 0) ::close(replies_);
  requests_ = replies_ = -1;
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  child_ = -1;
}

WorkerRun ExportWorker::Run(const std::vector<std::string>& arguments, const std::string& xdg_data_home,
                            const std::string& output_file) {
  WorkerRun run;
  std::string payload = xdg_data_home + '\0' + output_file + '\0';
  for (const std::string& argument : arguments) payload += argument + '\0';
  const auto size = static_cast<uint32_t>(payload.size());
  if (child_ < 0 && !Start()) {
    run.output = "the worker process could not be started";
    return run;
  }
  if (!WriteAll(requests_, &size, sizeof size) || !WriteAll(requests_, payload.data(), payload.size())) {
    // The child was gone before the request: a new one takes it.
    Stop();
    if (!Start() || !WriteAll(requests_, &size, sizeof size) || !WriteAll(requests_, payload.data(), payload.size())) {
      run.output = "the worker process took no request";
      Stop();
      return run;
    }
  }
  pollfd reply{replies_, POLLIN, 0};
  const int ready = ::poll(&reply, 1, seconds_per_run_ * 1000);
  int32_t status = 0;
  // A dead child also makes poll return, because its end of the pipe closes; the read then fails
  // and the last branch finds out how it died.
  if (ready > 0 && ReadAll(replies_, &status, sizeof status)) {
    run.finished = true;
    run.exit_code = status;
  } else if (ready == 0) {
    run.timed_out = true;
    Stop();
  } else {
    // The child ended in the middle of the run.
    int wait_status = 0;
    ::close(requests_);
    requests_ = -1;
    // Waited for here because Stop throws the status away; child_ is then cleared so that Stop
    // cannot kill a process that has since got the same pid.
    if (::waitpid(child_, &wait_status, 0) == child_) {
      if (WIFSIGNALED(wait_status)) run.signal = WTERMSIG(wait_status);
      if (WIFEXITED(wait_status)) run.died_status = WEXITSTATUS(wait_status);
      child_ = -1;
    }
    Stop();
  }
  run.output = ReadText(output_file);
  return run;
}

}  // namespace tw_damage
