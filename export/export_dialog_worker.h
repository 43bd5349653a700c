// The worker lifecycle both export dialogs keep: one run at a time on its
// own thread, an abort flag the run reads, a running state that lasts from
// an accepted Start until the run's end has reached the dialog, and updates
// posted to the user-interface thread that are dropped once the dialog is
// gone. The dialog owns one ExportDialogWorker; nothing here touches a
// window.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class ExportDialogWorker {
 public:
  using AbortFlag = std::atomic<int>;

  ExportDialogWorker() = default;
  ExportDialogWorker(const ExportDialogWorker&) = delete;
  ExportDialogWorker& operator=(const ExportDialogWorker&) = delete;
  // Stop().
  ~ExportDialogWorker();

  // Starts a run: waits for the previous run's thread (whose end has
  // already reached the dialog), clears the abort flag, marks the dialog
  // running and starts `run` on a new thread. False when no thread could be
  // made: nothing runs and the dialog is not marked running.
  bool Start(std::function<void()> run);
  // The run's end has reached the dialog (user-interface thread).
  void MarkEnded() { running_.store(false); }
  bool IsRunning() const { return running_.load(); }

  void RequestAbort() { abort_.store(1); }
  // The flag the run reads (1: stop at the next item).
  const AbortFlag& Abort() const { return abort_; }

  // Waits until the run's thread has ended; does nothing on that thread
  // itself or when no run was started.
  void Wait();
  // Asks a run that still works to stop and waits for it (the dialog is
  // going: the run reports into its members).
  void Stop();

  // Queues `update` for the user-interface thread, where it runs only while
  // this object (and so the dialog that owns it) still lives. Any thread.
  void PostToDialog(std::function<void()> update) const;

 private:
  AbortFlag abort_{0};
  std::atomic<bool> running_{false};
  std::thread thread_;
  // Updates posted by the run hold a weak reference to this.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
