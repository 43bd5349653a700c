// Worker threads with a cooperative pause gate. A thread cannot be
// suspended from outside on Linux, so "suspend" closes the worker's gate and
// the worker waits at its next pause point (every dispatch and record loop
// calls PassPausePoint()). Priorities are accepted and ignored.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/wintypes.h"

// A gate that workers pass; closed, it holds them until it opens again.
class PauseGate {
 public:
  void Close();
  void Open();
  bool IsClosed() const;
  // Returns at once when open; otherwise waits until opened.
  void Pass();
  // Waits until at least `count` threads are held at the closed gate, or
  // `limit` has passed; true when they are. Lets a caller know that a
  // paused worker has really stopped, without guessing with a sleep.
  bool WaitUntilHeld(int count, std::chrono::milliseconds limit);
  // How many threads the gate holds now.
  int HeldCount() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  std::condition_variable held_changed_;
  bool closed_ = false;
  int held_ = 0;
};

constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_LOWEST = -2;

using AFX_THREADPROC = UINT (*)(LPVOID);

// A running worker as the program's code sees it (MFC's CWinThread).
// Objects live until the process ends, so a pointer kept by a dialog never
// dangles after the thread has finished.
class CWinThread {
 public:
  // Closes the gate; the worker stops at its next pause point. Returns the
  // previous suspend count (0 when it was running), or (DWORD)-1 when the
  // thread has finished (then nothing happens).
  DWORD SuspendThread();
  // Opens the gate. Returns the previous suspend count.
  DWORD ResumeThread();
  // Asks the worker to end: its gate opens, and its next pause point
  // throws WorkerStopRequested, which unwinds the worker's procedure (the
  // thread then ends normally). A finished thread is left as it is.
  void RequestStop();
  bool StopRequested() const;
  // Runs `done` once the thread has finished: on the worker as its last
  // step, or at once (on the caller) when it has finished already.
  void WhenFinished(std::function<void()> done);
  BOOL SetThreadPriority(int priority);
  int GetThreadPriority() const { return priority_; }
  bool IsFinished() const;
  // Waits for the thread to finish (for tests and shutdown).
  void Join();
  UINT ExitCode() const;

  PauseGate& Gate() { return gate_; }

 private:
  friend CWinThread* AfxBeginThread(std::function<UINT()> body, int priority);
  PauseGate gate_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable finished_cv_;
  bool finished_ = false;
  bool joined_ = false;
  bool stop_requested_ = false;
  std::vector<std::function<void()>> when_finished_;
  UINT exit_code_ = 0;
  int priority_ = THREAD_PRIORITY_NORMAL;
};

// Starts `proc(param)` on a new worker. Never returns nullptr.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL);
CWinThread* AfxBeginThread(std::function<UINT()> body, int priority = THREAD_PRIORITY_NORMAL);

// Thrown by PassPausePoint on a worker asked to stop; AfxBeginThread's
// thread catches it, so a worker's procedure need not.
struct WorkerStopRequested {};

// Called by a worker at each dispatch and in each record loop: waits while
// its thread's gate is closed, and throws WorkerStopRequested once the
// worker was asked to stop. Does nothing on a thread we did not start.
void PassPausePoint();
// The CWinThread of the calling worker, or nullptr.
CWinThread* CurrentWorkerThread();

void Sleep(DWORD milliseconds);
