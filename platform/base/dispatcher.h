// The one way from a worker to the user-interface thread. Post queues an
// update (in order; the window layer may merge progress and status updates);
// Invoke runs a call there and waits for it, only where a result is needed
// (a message box's answer). The user-interface thread never waits for a
// worker. Tests and code without windows use the in-thread dispatcher.
#pragma once
#include <functional>

class IUiDispatcher {
 public:
  virtual ~IUiDispatcher() = default;
  virtual void Post(std::function<void()> update) = 0;
  virtual void Invoke(const std::function<void()>& call) = 0;
  virtual bool IsUiThread() const = 0;
};

// Runs everything at once on the calling thread.
class InThreadDispatcher : public IUiDispatcher {
 public:
  void Post(std::function<void()> update) override { update(); }
  void Invoke(const std::function<void()>& call) override { call(); }
  bool IsUiThread() const override { return true; }
};

// The installed dispatcher (the in-thread one until the window layer
// installs its own).
IUiDispatcher& UiDispatcher();
void SetUiDispatcher(IUiDispatcher* dispatcher);
