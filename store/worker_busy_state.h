// Whether the main window is busy, and what that allows. The workers of the
// main window (the scan, a folder listing, a preview, the list header's
// check-all) and the exports all read the record lists, the column maps and
// the open tables that a new scan frees. So while any of them runs, or is
// paused by Stop, the commands that open a database or save a mailbox are
// disabled ("Browse", File > "Open Exchange EDB", "Save Mailbox" on the
// button and in the menu), and their handlers refuse them when reached
// anyway. "Save Mailbox" needs a database whose scan ended well, besides.
//
// The list's two export commands wait for the same work except a preview:
// the rows they export are the list's as a listing or the check-all leaves
// them, and an export shares nothing else with a preview but the
// attachments folder, whose lock it waits for. So a preview never greys
// them nor has them refused.
//
// Workers are tracked by their threads (an ended thread no longer counts);
// work that runs on the user-interface thread (an export dialog) or on a
// thread of its own (check-all) is counted by Begin/End. When the last of
// them ends the commands are enabled again.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/thread.h"
#include "platform/base/wintypes.h"

class CMainDlgMembers;

// The main menu's commands that the busy state greys and enables.
constexpr UINT kMenuOpenExchangeEdb = 32771;
constexpr UINT kMenuSaveMailbox = 32772;
// The item list's context-menu export commands.
constexpr UINT kMenuExportToEml = 32777;
constexpr UINT kMenuExportToPstMsgHtml = 32778;

class WorkerBusyState {
 public:
  explicit WorkerBusyState(CMainDlgMembers& dialog);
  ~WorkerBusyState() { Detach(); }
  // From now on a worker that ends no longer reaches the dialog (called by
  // a dialog that is going away).
  void Detach();
  WorkerBusyState(const WorkerBusyState&) = delete;
  WorkerBusyState& operator=(const WorkerBusyState&) = delete;

  // Keeps `worker` as the dialog's current worker (m_pWorkerThread, the one
  // Stop and Resume act on) and counts it until its thread ends.
  void TrackWorker(CWinThread* worker);
  // The same for a preview, which the list's export commands do not wait for.
  void TrackPreview(CWinThread* worker);
  // Work that is not a tracked thread: busy from Begin until the matching End.
  void BeginWork();
  void EndWork();

  // A worker runs or is paused, or counted work is under way.
  bool IsBusy() const;
  // The same, a preview left out: the list's export commands wait meanwhile.
  bool ListExportsWait() const;
  // The dialog's current worker, when its thread has not ended.
  CWinThread* RunningWorker() const;

  // Asks every tracked worker that has not ended to stop (a paused one is
  // let through its gate first) and waits for each with `wait`, which must
  // return only once the thread has ended. The caption of Stop goes back to
  // "Stop". Counted work is not stopped here.
  void StopWorkers(const std::function<void(CWinThread*)>& wait);

  // Set by the scan: whether the database scanned last can be exported.
  // The commands follow at once.
  void SetDatabaseReady(bool ready);

 private:
  // Shared with the end-of-thread calls, which may come after the dialog
  // is gone: `dialog` is null then. One lock guards the state and the
  // applying of it, so two ends never leave a stale state behind.
  struct Shared {
    std::recursive_mutex mutex;
    struct Worker {
      CWinThread* thread;
      bool preview;
    };
    CMainDlgMembers* dialog = nullptr;
    std::vector<Worker> workers;
    int counted_work = 0;
    bool database_ready = false;
    // Whether work runs; a preview counts only when `with_previews`.
    bool IsBusy(bool with_previews) const;
    void Apply();
    // Under the lock: counted work changes by `delta`, and the states follow.
    void ChangeWork(int delta);
  };
  void Track(CWinThread* worker, bool preview);

  std::shared_ptr<Shared> shared_;
};

// Counts as busy work for as long as it lives.
class BusyWork {
 public:
  explicit BusyWork(WorkerBusyState& state) : state_(state) { state_.BeginWork(); }
  ~BusyWork() { state_.EndWork(); }
  BusyWork(const BusyWork&) = delete;
  BusyWork& operator=(const BusyWork&) = delete;

 private:
  WorkerBusyState& state_;
};
