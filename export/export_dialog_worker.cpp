// The export dialogs' worker lifecycle; see export_dialog_worker.h.
#include "export/export_dialog_worker.h"

#include <system_error>

#include "platform/base/dispatcher.h"

// Runs work on one thread at a time with cooperative abort; destruction requests the abort, then
// joins, since destroying a joinable std::thread terminates the program.
ExportDialogWorker::~ExportDialogWorker() { Stop(); }

bool ExportDialogWorker::Start(std::function<void()> run) {
  // Join before clearing the flag, or a previous run still working could miss its abort.
  Wait();
  abort_.store(0);
  // Set before the thread exists, so a quick run's MarkEnded is not overwritten.
  running_.store(true);
  try {
    thread_ = std::thread(std::move(run));
  } catch (const std::system_error&) {
    running_.store(false);
    return false;
  }
  return true;
}

void ExportDialogWorker::Wait() {
  // A thread joining itself would deadlock, hence the id check.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ExportDialogWorker::Stop() {
  RequestAbort();
  Wait();
}

void ExportDialogWorker::PostToDialog(std::function<void()> update) const {
  // Held weakly, so a queued update does not keep alive_ from expiring.
  std::weak_ptr<int> alive = alive_;
  UiDispatcher().Post([alive, update = std::move(update)] {
    if (alive.lock()) update();
  });
}
