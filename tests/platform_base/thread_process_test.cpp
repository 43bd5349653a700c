// The pause gate that stands in for SuspendThread/ResumeThread, and the
// program runner that never goes through a shell.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/testdata.h"
#include "platform/base/process.h"
#include "platform/base/registry.h"
#include "platform/base/services.h"
#include "platform/base/thread.h"

namespace {
using namespace std::chrono_literals;

// A worker's pass count that the test can wait on: the worker signals each
// pass, so no test step guesses with a sleep how far the worker got. The
// limits only keep a broken gate from hanging the run.
class PassCounter {
 public:
  // Counts under the lock, so a waiter between its test and its sleep cannot miss the change. The
  // notify comes after the unlock, so a woken thread need not queue for the mutex.
  void Add() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  int Value() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  // True once the count is at or past the wanted one, at once if it already was; false after 30
  // seconds. It compares with >= because the worker keeps running and may overshoot.
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return count_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};
}  // namespace

TEST(PauseGate, paused_worker_is_held_at_its_next_pause_point_and_resumes) {
  PassCounter passes;
  std::atomic<bool> stop{false};
  CWinThread* t = AfxBeginThread([&]() -> UINT {
    while (!stop) {
      PassPausePoint();
      passes.Add();
    }
    return 7;
  });
  // Three passes prove the worker is in its loop before it is suspended.
  ASSERT_TRUE(passes.WaitFor(3));
  EXPECT_EQ(t->SuspendThread(), 0u);
  EXPECT_EQ(t->SuspendThread(), 1u) << "already suspended";
  // The gate reports the worker held; from then on it makes no pass.
  ASSERT_TRUE(t->Gate().WaitUntilHeld(1, 30s));
  const int held = passes.Value();
  EXPECT_EQ(t->Gate().HeldCount(), 1);
  EXPECT_EQ(passes.Value(), held);
  // Suspends do not stack: after two of them this returns 1, not 2, and the single resume lets the
  // worker go.
  EXPECT_EQ(t->ResumeThread(), 1u);
  ASSERT_TRUE(passes.WaitFor(held + 3)) << "resumed worker goes on";
  EXPECT_EQ(t->Gate().HeldCount(), 0);
  // The flag is read between passes, so the gate must be open by now for the worker to see it. The
  // join must precede the end of the test, as the worker uses its locals by reference.
  stop = true;
  t->Join();
  EXPECT_EQ(t->ExitCode(), 7u);
  // Suspending a finished worker does nothing.
  EXPECT_EQ(t->SuspendThread(), static_cast<DWORD>(-1));
  EXPECT_FALSE(t->Gate().IsClosed());
}

TEST(PauseGate, a_worker_asked_to_stop_ends_at_its_next_pause_point_even_when_paused) {
  PassCounter passes;
  std::atomic<bool> unwound{false};
  // Its destructor sets the flag, which shows that stopping destroys the procedure's locals. The
  // loop has no exit of its own, so the 7 after it is never returned and the exit code is 0.
  struct Unwind {
    std::atomic<bool>& flag;
    ~Unwind() { flag = true; }
  };
  CWinThread* t = AfxBeginThread([&]() -> UINT {
    Unwind unwind{unwound};
    for (;;) {
      PassPausePoint();
      passes.Add();
    }
    return 7;
  });
  PassCounter finished;
  t->WhenFinished([&] { finished.Add(); });
  ASSERT_TRUE(passes.WaitFor(3));
  t->SuspendThread();
  ASSERT_TRUE(t->Gate().WaitUntilHeld(1, 30s));
  t->RequestStop();  // a paused worker is let through its gate to stop
  t->Join();
  EXPECT_TRUE(t->IsFinished());
  EXPECT_TRUE(unwound) << "the procedure unwound";
  EXPECT_EQ(t->ExitCode(), 0u);
  // Read straight after the join with no wait, so the callback must have run before Join returned.
  EXPECT_EQ(finished.Value(), 1);
  // On a finished thread a late callback runs at once.
  t->WhenFinished([&] { finished.Add(); });
  EXPECT_EQ(finished.Value(), 2);
}

TEST(PauseGate, one_open_releases_every_held_thread_and_an_open_gate_holds_none) {
  PauseGate gate;
  gate.Pass();  // open: returns at once
  EXPECT_EQ(gate.HeldCount(), 0);
  // A zero limit only asks for the present state.
  EXPECT_FALSE(gate.WaitUntilHeld(1, 0ms));
  gate.Close();
  PassCounter passed;
  std::thread a([&] { gate.Pass(); passed.Add(); });
  std::thread b([&] { gate.Pass(); passed.Add(); });
  // Both threads must be waiting before the gate opens; a late one would find it open and prove
  // nothing about release.
  ASSERT_TRUE(gate.WaitUntilHeld(2, 30s));
  EXPECT_EQ(passed.Value(), 0);
  gate.Open();
  EXPECT_TRUE(passed.WaitFor(2));
  a.join();
  b.join();
  EXPECT_EQ(gate.HeldCount(), 0);
}

TEST(ProcessRunner, arguments_with_blanks_and_quotes_arrive_unchanged) {
  const auto dir = tw_test::ScratchDir();
  const std::string out = (dir / "args.txt").string();
  // After -c and the script, sh takes the next argument as $0, here the output file, and the rest
  // as "$@". printf repeats its format for each, giving one line per argument. The last would lose
  // its literal text if a shell parsed it again.
  const std::vector<CString> args = {u"-c", u"printf '%s\\n' \"$@\" > \"$0\"", CString::FromUtf8(out),
                                     u"two words", u"it's \"quoted\"", u"$(touch /tmp/tw-pwned); *"};
  ProgramLaunch launch;
  launch.program = u"/bin/sh";
  launch.arguments = args;
  ProgramEnd end = RunProgram(launch);
  ASSERT_EQ(end.outcome, ProgramEnd::Outcome::kExited);
  EXPECT_EQ(end.exit_status, 0);
  std::ifstream in(out);
  std::string a, b, c;
  std::getline(in, a);
  std::getline(in, b);
  std::getline(in, c);
  EXPECT_EQ(a, "two words");
  EXPECT_EQ(b, "it's \"quoted\"");
  EXPECT_EQ(c, "$(touch /tmp/tw-pwned); *");
  launch = ProgramLaunch();
  launch.program = u"/nonexistent/program";
  // A program that cannot be started has an outcome of its own, rather than an exit status such as
  // a shell's 127.
  EXPECT_EQ(RunProgram(launch).outcome, ProgramEnd::Outcome::kNotStarted);
  launch.program = u"false";  // looked up in PATH
  end = RunProgram(launch);
  ASSERT_EQ(end.outcome, ProgramEnd::Outcome::kExited);
  EXPECT_EQ(end.exit_status, 1);
}

TEST(ProcessRunner, a_launch_runs_in_its_folder_with_its_error_file_and_reports_how_it_ended) {
  const auto dir = tw_test::ScratchDir();
  const CString folder = CString::FromUtf8(dir.string());
  const CString errors = CString::FromUtf8((dir / "errors.txt").string());
  // The old text has no line end, so appending to it would make the first line read "...must
  // gorefused" and fail the comparison below.
  std::ofstream(dir / "errors.txt") << "an earlier run's text that must go";
  ProgramEnd end = RunProgram({.program = u"/bin/sh",
                               .arguments = {u"-c", u"pwd > here.txt; echo refused >&2; exit 3"},
                               .look_up_in_path = false,
                               .working_folder = folder,
                               .error_file = errors});
  EXPECT_EQ(end.outcome, ProgramEnd::Outcome::kExited);
  EXPECT_EQ(end.StatusCode(), 3);
  std::string here, said;
  std::getline(std::ifstream(dir / "here.txt"), here);
  std::getline(std::ifstream(dir / "errors.txt"), said);
  EXPECT_EQ(here, dir.string());
  EXPECT_EQ(said, "refused");

  ProgramLaunch launch;
  launch.program = u"/bin/sh";
  launch.arguments = {u"-c", u"kill -9 $$"};
  // The shell kills itself: $$ is its own process id. StatusCode then follows the shell
  // convention, 128 + 9 = 137.
  end = RunProgram(launch);
  EXPECT_EQ(end.outcome, ProgramEnd::Outcome::kSignalled);
  EXPECT_EQ(end.signal_number, 9);
  EXPECT_EQ(end.StatusCode(), 128 + 9);

  // A bare name is a path of ours when PATH is not to be searched.
  launch = ProgramLaunch();
  launch.program = u"true";
  EXPECT_EQ(RunProgram(launch).outcome, ProgramEnd::Outcome::kExited);
  launch.look_up_in_path = false;
  end = RunProgram(launch);
  EXPECT_EQ(end.outcome, ProgramEnd::Outcome::kNotStarted);
  EXPECT_NE(end.error_number, 0);
  EXPECT_EQ(end.StatusCode(), -1);

  launch.program = u"/bin/true";
  // The program exists, so only the missing working folder can keep it from starting.
  launch.working_folder = folder + u"/no-such-folder";
  EXPECT_EQ(RunProgram(launch).outcome, ProgramEnd::Outcome::kNotStarted);
}

// A descriptor this process opened without close-on-exec (the database
// file's is one: its reader's library opens it so) never reaches a program
// started here; its standard three do, standard error redirected or not.
TEST(ProcessRunner, a_started_program_inherits_only_the_standard_descriptors) {
  const auto dir = tw_test::ScratchDir();
  const int held = open("/dev/null", O_RDONLY);
  // A number below 3 would be a standard descriptor, which the program is meant to inherit.
  ASSERT_GE(held, 3);
  CString check;
  // The exit status tells the cases apart: 2 when a standard descriptor is missing, 1 when the
  // held one is visible, 0 when neither. With descriptor 5 held, the script looks for
  // /proc/$$/fd/5.
  check.Format(u"for fd in 0 1 2; do [ -e /proc/$$/fd/$fd ] || exit 2; done; [ -e /proc/$$/fd/%d ] && exit 1; exit 0",
               held);
  ProgramLaunch launch;
  launch.program = u"/bin/sh";
  launch.arguments = {u"-c", check};
  for (const bool redirected : {false, true}) {
    launch.error_file = redirected ? CString::FromUtf8((dir / "errors.txt").string()) : CString();
    const ProgramEnd end = RunProgram(launch);
    EXPECT_EQ(end.outcome, ProgramEnd::Outcome::kExited);
    EXPECT_EQ(end.exit_status, 0) << (redirected ? "with an error file" : "") << ": 1 is the held descriptor seen";
  }
  close(held);
}

TEST(Services, scripted_double_answers_and_records) {
  ScriptedServices scripted;
  SetServices(&scripted);
  // One answer for two boxes: the first takes IDNO, the second finds none queued and gets IDOK.
  scripted.QueueAnswer(IDNO);
  EXPECT_EQ(MessageBox(nullptr, u"Are you sure?", u"Caption", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(AfxMessageBox(u"Done"), IDOK);
  ASSERT_EQ(scripted.Messages().size(), 2u);
  EXPECT_EQ(scripted.Messages()[0].caption, u"Caption");
  CString path;
  EXPECT_FALSE(Services().PickFolder(u"t", u"", path));
  // The double lives on this test's stack, so it must be uninstalled before it is destroyed.
  SetServices(nullptr);
}

TEST(Registry, answers_as_a_32bit_outlook_machine_and_can_be_told_otherwise) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Outlook.exe", 0,
                         KEY_READ, &key), ERROR_SUCCESS);
  char16_t buffer[260];
  // The size goes in as bytes, not characters: 260 of two bytes each make 520. The null value name
  // asks for the key's default value.
  DWORD size = sizeof buffer;
  ASSERT_EQ(RegQueryValueEx(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
  // SCS_32BIT_BINARY is 0, so starting from 99 shows that the call really wrote the type.
  DWORD type = 99;
  ASSERT_TRUE(GetBinaryType(buffer, &type));
  EXPECT_EQ(type, SCS_32BIT_BINARY);
  RegCloseKey(key);
  RegistryAnswers answers = GetRegistryAnswers();
  // The answers are shared by the process, so this copy is put back at the end. Changing the local
  // copy has no effect until it is set.
  const RegistryAnswers saved = answers;
  answers.outlook_installed = false;
  SetRegistryAnswers(answers);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Outlook.exe", 0,
                         KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  SetRegistryAnswers(saved);
}
