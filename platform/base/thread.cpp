// Worker threads and the pause gate; see thread.h.
#include "platform/base/thread.h"

#include <chrono>
#include <vector>

void PauseGate::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

void PauseGate::Open() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = false;
  }
  opened_.notify_all();
}

bool PauseGate::IsClosed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

void PauseGate::Pass() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!closed_) return;
  ++held_;
  held_changed_.notify_all();
  opened_.wait(lock, [this] { return !closed_; });
  --held_;
  held_changed_.notify_all();
}

bool PauseGate::WaitUntilHeld(int count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return held_changed_.wait_for(lock, limit, [&] { return held_ >= count; });
}

int PauseGate::HeldCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

namespace {

thread_local CWinThread* t_current_worker = nullptr;

// Threads are kept for the life of the process (see CWinThread) and joined
// at exit, so no std::thread is ever destroyed while joinable.
struct ThreadRegistry {
  std::mutex mutex;
  std::vector<std::unique_ptr<CWinThread>> threads;
  ~ThreadRegistry() {
    std::vector<std::unique_ptr<CWinThread>> all;
    {
      std::lock_guard<std::mutex> lock(mutex);
      all.swap(threads);
    }
    for (auto& t : all) {
      t->Gate().Open();
      t->Join();
    }
  }
};

ThreadRegistry& Registry() {
  static ThreadRegistry registry;
  return registry;
}

}  // namespace

DWORD CWinThread::SuspendThread() {
  if (IsFinished()) return static_cast<DWORD>(-1);
  const bool was_closed = gate_.IsClosed();
  gate_.Close();
  return was_closed ? 1 : 0;
}

DWORD CWinThread::ResumeThread() {
  const bool was_closed = gate_.IsClosed();
  gate_.Open();
  return was_closed ? 1 : 0;
}

void CWinThread::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    stop_requested_ = true;
  }
  gate_.Open();
}

bool CWinThread::StopRequested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_requested_;
}

void CWinThread::WhenFinished(std::function<void()> done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!finished_) {
      when_finished_.push_back(std::move(done));
      return;
    }
  }
  done();
}

BOOL CWinThread::SetThreadPriority(int priority) {
  priority_ = priority;
  return TRUE;
}

bool CWinThread::IsFinished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

void CWinThread::Join() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (joined_) {
    finished_cv_.wait(lock, [this] { return finished_; });
    return;
  }
  joined_ = true;
  lock.unlock();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
      return;
    }
    thread_.join();
  }
}

UINT CWinThread::ExitCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exit_code_;
}

CWinThread* AfxBeginThread(std::function<UINT()> body, int priority) {
  auto owned = std::make_unique<CWinThread>();
  CWinThread* t = owned.get();
  t->priority_ = priority;
  {
    std::lock_guard<std::mutex> lock(Registry().mutex);
    Registry().threads.push_back(std::move(owned));
  }
  t->thread_ = std::thread([t, body = std::move(body)] {
    t_current_worker = t;
    UINT code = 0;
    try {
      PassPausePoint();
      code = body();
    } catch (const WorkerStopRequested&) {
      // Asked to stop: the procedure unwound from its last pause point.
    }
    std::vector<std::function<void()>> when_finished;
    {
      std::lock_guard<std::mutex> lock(t->mutex_);
      t->exit_code_ = code;
      t->finished_ = true;
      when_finished.swap(t->when_finished_);
    }
    t->finished_cv_.notify_all();
    for (auto& done : when_finished) done();
    t_current_worker = nullptr;
  });
  return t;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority) {
  return AfxBeginThread([proc, param] { return proc(param); }, priority);
}

void PassPausePoint() {
  if (!t_current_worker) return;
  t_current_worker->Gate().Pass();
  if (t_current_worker->StopRequested()) throw WorkerStopRequested{};
}

CWinThread* CurrentWorkerThread() { return t_current_worker; }

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
