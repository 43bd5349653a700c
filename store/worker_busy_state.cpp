// The main window's busy state; see worker_busy_state.h.
#include "store/worker_busy_state.h"

#include <algorithm>

#include "store/main_dialog_members.h"

// Keeps the main window's commands in step with running work. Tracked threads, counted work and
// the database flag sit in one Shared state under one lock, and a change to them or the end of a
// tracked thread runs Apply, which greys or enables the commands. The check-all counts as work
// through the observer set here. Callbacks hold Shared weakly, so one that comes after this object
// is gone does nothing.
WorkerBusyState::WorkerBusyState(CMainDlgMembers& dialog) : shared_(std::make_shared<Shared>()) {
  shared_->dialog = &dialog;
  // The header's check-all walks the list's rows on a thread of its own.
  std::weak_ptr<Shared> weak = shared_;
  dialog.m_wndList.CheckHeader().SetRunningObserver([weak](bool running) {
    if (auto shared = weak.lock()) shared->ChangeWork(running ? 1 : -1);
  });
}

void WorkerBusyState::Detach() {
  // Taking the lock waits out an Apply under way on another thread, so none uses the dialog once
  // this returns.
  std::lock_guard<std::recursive_mutex> hold(shared_->mutex);
  shared_->dialog = nullptr;
}

bool WorkerBusyState::Shared::IsBusy(bool with_previews) const {
  if (counted_work > 0) return true;
  return std::any_of(workers.begin(), workers.end(), [with_previews](const Worker& worker) {
    return (with_previews || !worker.preview) && !worker.thread->IsFinished();
  });
}

void WorkerBusyState::Shared::Apply() {
  if (!dialog) return;
  // Callers hold the lock. With only a preview running, idle is false and list_exportable true:
  // Browse and Save Mailbox grey, the list's exports stay enabled.
  const bool idle = !IsBusy(true);
  const bool savable = idle && database_ready;
  const bool list_exportable = !IsBusy(false);
  dialog->m_btnBrowse.EnableWindow(idle);
  dialog->EnableMenuCommand(kMenuOpenExchangeEdb, idle ? MF_ENABLED : MF_GRAYED);
  dialog->m_btnSaveMailbox.EnableWindow(savable);
  dialog->EnableMenuCommand(kMenuSaveMailbox, savable ? MF_ENABLED : MF_GRAYED);
  for (UINT command : {kMenuExportToEml, kMenuExportToPstMsgHtml})
    dialog->EnableMenuCommand(command, list_exportable ? MF_ENABLED : MF_GRAYED);
}

void WorkerBusyState::Shared::ChangeWork(int delta) {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  // Held at 0 so that an unmatched end cannot cancel out the next begin.
  counted_work = std::max(0, counted_work + delta);
  Apply();
}

void WorkerBusyState::TrackWorker(CWinThread* worker) { Track(worker, false); }

void WorkerBusyState::TrackPreview(CWinThread* worker) { Track(worker, true); }

void WorkerBusyState::Track(CWinThread* worker, bool preview) {
  if (!worker) return;
  {
    std::lock_guard<std::recursive_mutex> hold(shared_->mutex);
    auto& workers = shared_->workers;
    // Ended workers stay listed until the next Track, so a thread object must outlive its entry:
    // IsFinished is called on it.
    workers.erase(std::remove_if(workers.begin(), workers.end(),
                                 [](const Shared::Worker& w) { return w.thread->IsFinished(); }),
                  workers.end());
    workers.push_back({worker, preview});
    if (shared_->dialog) shared_->dialog->m_pWorkerThread = worker;
    shared_->Apply();
  }
  // The commands come back when the worker ends, also after a stop.
  std::weak_ptr<Shared> weak = shared_;
  worker->WhenFinished([weak] {
    // Delta 0 only reapplies the states, as a tracked thread was never added to counted_work.
    if (auto shared = weak.lock()) shared->ChangeWork(0);
  });
}

void WorkerBusyState::BeginWork() { shared_->ChangeWork(1); }

void WorkerBusyState::EndWork() { shared_->ChangeWork(-1); }

bool WorkerBusyState::IsBusy() const {
  std::lock_guard<std::recursive_mutex> hold(shared_->mutex);
  return shared_->IsBusy(true);
}

bool WorkerBusyState::ListExportsWait() const {
  std::lock_guard<std::recursive_mutex> hold(shared_->mutex);
  return shared_->IsBusy(false);
}

CWinThread* WorkerBusyState::RunningWorker() const {
  std::lock_guard<std::recursive_mutex> hold(shared_->mutex);
  // This is the worker tracked last; an older one may still run when this returns null.
  CWinThread* current = shared_->dialog ? shared_->dialog->m_pWorkerThread : nullptr;
  return current && !current->IsFinished() ? current : nullptr;
}

void WorkerBusyState::StopWorkers(const std::function<void(CWinThread*)>& wait) {
  std::vector<CWinThread*> running;
  {
    std::lock_guard<std::recursive_mutex> hold(shared_->mutex);
    for (const Shared::Worker& worker : shared_->workers)
      if (!worker.thread->IsFinished()) running.push_back(worker.thread);
  }
  // Unlocked while waiting: the workers' own ends take the lock.
  for (CWinThread* worker : running) worker->RequestStop();
  // All are asked to stop before the first wait, so they wind down side by side.
  for (CWinThread* worker : running) wait(worker);
  std::lock_guard<std::recursive_mutex> hold(shared_->mutex);
  // Nothing is paused any more.
  if (shared_->dialog) shared_->dialog->m_btnStop.SetWindowText(u"Stop");
  shared_->Apply();
}

void WorkerBusyState::SetDatabaseReady(bool ready) {
  std::lock_guard<std::recursive_mutex> hold(shared_->mutex);
  // Set while the scan still runs, this leaves Save Mailbox grey until the worker's end applies
  // the states again.
  shared_->database_ready = ready;
  shared_->Apply();
}
