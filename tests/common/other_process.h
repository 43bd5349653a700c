// Another running process for tests of what two copies of the program do
// at once: it runs a step (taking a lock, say) and keeps what the step
// holds until the test lets it end.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tw_test {

// Forks a process that runs `step`, tells this one whether it succeeded,
// and then waits. The returned function lets it end and waits for its end.
// A test that stops early closes its end of the pipe, which ends the
// process too.
inline std::function<void()> RunInAnotherProcess(const std::function<bool()>& step) {
  int to_parent[2], to_child[2];
  EXPECT_EQ(pipe(to_parent), 0);
  EXPECT_EQ(pipe(to_child), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(to_parent[0]);
    close(to_child[1]);
    char said = step() ? 'y' : 'n', end = 0;
    (void)!write(to_parent[1], &said, 1);
    (void)!read(to_child[0], &end, 1);
    _exit(0);
  }
  close(to_parent[1]);
  close(to_child[0]);
  char said = 0;
  EXPECT_EQ(read(to_parent[0], &said, 1), 1);
  EXPECT_EQ(said, 'y') << "the step failed in the other process";
  close(to_parent[0]);
  return [child, end = to_child[1]] {
    (void)!write(end, "x", 1);
    close(end);
    int status = 0;
    waitpid(child, &status, 0);
  };
}

}  // namespace tw_test
